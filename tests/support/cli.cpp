/*
 * Runs zentrav-cli as a separate process for the suites and reads the project version from the
 * source tree, both located through environment variables the test harness sets.
 */
#include "support/cli.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

QString cliProgram() { return qEnvironmentVariable("ZENTRAV_BIN_DIR") + QStringLiteral("/zentrav-cli"); }

CliRun runCli(const QStringList &args, int timeoutMs, const QProcessEnvironment &env)
{
    QProcess p;
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    p.start(cliProgram(), args);
    if (!p.waitForFinished(timeoutMs))
        return {-1, {}, QStringLiteral("timeout")};
    // A crash gives code -1 instead of whatever exitCode() holds after an abnormal exit; both
    // streams are read only once the process has ended.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

QString projectVersion()
{
    QFile f(qEnvironmentVariable("ZENTRAV_SOURCE_DIR") + QStringLiteral("/CMakeLists.txt"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression project(QStringLiteral(R"(project\(Zentrav VERSION (\d+\.\d+\.\d+))"));
    return project.match(QString::fromUtf8(f.readAll())).captured(1);
}
