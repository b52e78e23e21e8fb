#pragma once
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// zentrav-cli as a user runs it, from the build's bin folder (ZENTRAV_BIN_DIR).
QString cliProgram();

struct CliRun {
    int code = -1; // -1 when it crashed or did not finish in time
    QString out, err;
};
// Runs zentrav-cli with `args` to its end (at most `timeoutMs`); a run that
// does not finish in time gives code -1 and err "timeout". `env`, when not
// empty, replaces the environment the process starts with.
CliRun runCli(const QStringList &args, int timeoutMs = 120000, const QProcessEnvironment &env = QProcessEnvironment());

// The version project() sets in the source tree's CMakeLists.txt
// (ZENTRAV_SOURCE_DIR), the one place it is written; empty when not found.
QString projectVersion();
