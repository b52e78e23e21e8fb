#pragma once
#include "cli/arguments.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

// zentrav-cli's commands, one file each. A command takes its own arguments
// (after the command's name), prints errors to stderr in plain words and
// returns the exit status: 0 done, 1 refused or failed, 2 wrong arguments.
struct CliCommand {
    QString name;                 // "tally"
    QString summary;              // one line for the list of commands
    QString usage;                // how to call it: printed by --help and after wrong arguments
    QList<CliOption> options;     // every option it knows (its manual page names each)
    QStringList subcommands;      // stocktake's open, scan, …
    std::function<int(const QStringList &args)> run;
};

CliCommand initCommand();        // initcmd.cpp
CliCommand reportCommand();      // report.cpp
CliCommand tallyCommand();       // tallycmd.cpp
CliCommand checkCommand();       // checkcmd.cpp
CliCommand generateCommand();    // generate.cpp
CliCommand backupCommand();      // backupcmd.cpp
CliCommand restoreCommand();     // backupcmd.cpp
CliCommand stocktakeCommand();   // stocktakecmd.cpp
CliCommand importMdbCommand();   // importcmd.cpp
CliCommand importItemsCommand(); // importcmd.cpp
CliCommand saveBillCommand();    // savebillcmd.cpp
CliCommand pgRolesCommand();     // pgrolescmd.cpp

// Every command, by name.
const QList<CliCommand> &cliCommands();

// Runs zentrav-cli with its arguments (without the program's name). Besides
// the commands: --help, -h and help print the list of commands; --version
// the version; COMMAND --help a command's usage, all on standard output.
int runCli(const QStringList &args);

// "zentrav-cli 1.8.0"
QString cliVersionLine();

class QTextStream;
// The one stream each for standard output and standard error, shared by all
// commands so their lines come out in order.
QTextStream &cliOut();
QTextStream &cliErr();
