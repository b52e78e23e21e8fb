/*
 * Dispatches the command line to one of the registered commands. Help and version requests are
 * answered first. The first argument then selects a command by exact name. A --help or -h anywhere
 * among that command's own arguments prints its usage instead of running it. Exceptions a command
 * throws become one line on standard error with exit 1. An unknown or missing command prints the
 * list and exits 2.
 */
#include "cli/commands.h"
#include "cli/report.h"
#include "data/errors.h"
#include "zentravversion.h"

#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <new>

namespace {

bool asksForHelp(const QString &arg)
{
    return arg == QLatin1String("--help") || arg == QLatin1String("-h");
}

// The list of commands, on standard output when asked for and on standard
// error after a command it does not know.
void usage(QTextStream &to)
{
    to << "用法: zentrav-cli COMMAND [参数]" << Qt::endl << Qt::endl;
    for (const CliCommand &c : cliCommands())
        to << "  " << c.name.leftJustified(14) << c.summary << Qt::endl;
    to << Qt::endl
       << "zentrav-cli COMMAND --help 显示一个命令的用法；zentrav-cli --version 显示版本。" << Qt::endl
       << "详见 man zentrav-cli。" << Qt::endl;
}

// A command's --help: what it does, then how to call it.
int help(const CliCommand &c)
{
    cliOut() << "zentrav-cli " << c.name << " — " << c.summary << Qt::endl << c.usage << Qt::endl;
    return 0;
}

} // namespace

QTextStream &cliErr()
{
    // A function-local static is built on first use, so every caller writes through the same
    // stream and buffer.
    static QTextStream s(stderr);
    return s;
}

QTextStream &cliOut()
{
    static QTextStream s(stdout);
    return s;
}

QString cliVersionLine()
{
    return QStringLiteral("zentrav-cli " ZENTRAV_VERSION);
}

const QList<CliCommand> &cliCommands()
{
    static const QList<CliCommand> all = [] {
        QList<CliCommand> list{initCommand(),    reportCommand(),      tallyCommand(),      checkCommand(),
                               generateCommand(), backupCommand(),     restoreCommand(),    stocktakeCommand(),
                               importMdbCommand(), importItemsCommand(), saveBillCommand(),   pgRolesCommand()};
        // Sorting makes the list alphabetical. Lookup is a linear find by exact name, so the order
        // does not change which command runs.
        std::sort(list.begin(), list.end(), [](const CliCommand &a, const CliCommand &b) { return a.name < b.name; });
        return list;
    }();
    return all;
}

int runCli(const QStringList &args)
{
    if (args.isEmpty()) {
        usage(cliOut());
        // No arguments at all prints the list on standard output but still exits 2, as wrong
        // arguments do.
        return 2;
    }
    if (asksForHelp(args[0]) || args[0] == QLatin1String("help")) {
        // "help COMMAND" is COMMAND --help.
        if (args[0] == QLatin1String("help") && args.size() > 1)
            return runCli({args[1], QStringLiteral("--help")});
        usage(cliOut());
        return 0;
    }
    if (args[0] == QLatin1String("--version")) {
        cliOut() << cliVersionLine() << Qt::endl;
        return 0;
    }
    const QList<CliCommand> &all = cliCommands();
    const auto it = std::find_if(all.cbegin(), all.cend(), [&](const CliCommand &c) { return c.name == args[0]; });
    if (it == all.cend()) {
        cliErr() << "不认识的命令：" << args[0] << Qt::endl;
        usage(cliErr());
        return 2;
    }
    const QStringList rest = args.mid(1);
    // --help anywhere after the command name, even as an option's value, prints the usage and
    // exits 0 without running the command.
    if (std::any_of(rest.cbegin(), rest.cend(), asksForHelp))
        return help(*it);
    try {
        return it->run(rest);
    } catch (const DataError &e) {
        cliErr() << e.fullText() << Qt::endl;
        return 1;
    } catch (const std::bad_alloc &) {
        cliErr() << QStringLiteral("内存不足，操作没有完成。") << Qt::endl;
        return 1;
    } catch (const std::exception &e) {
        cliErr() << QString::fromLocal8Bit(e.what()) << Qt::endl;
        return 1;
    }
}
