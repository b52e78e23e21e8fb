#include "cli/commands.h"

#include <QGuiApplication>
#include <QStringList>

#include <cstdio>

namespace {
// The command line speaks for itself on stdout and stderr (cliOut, cliErr).
// Qt's own notes ("QStandardPaths: XDG_RUNTIME_DIR not set", font and
// platform remarks) mean nothing to a clerk or a script reading stderr, so
// they are dropped; only a fatal one is still told before the process ends.
void quietQt(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type != QtFatalMsg)
        return;
    std::fputs(msg.toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
}
} // namespace

int main(int argc, char *argv[])
{
    qInstallMessageHandler(quietQt);
    // Reports are painted to PDF, which needs fonts and so a GUI application;
    // without a display it runs on the offscreen platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zentrav-cli"));
    return runCli(QCoreApplication::arguments().mid(1));
}
