#include "app/brandforms.h"
#include "app/mainwindow.h"
#include "app/singlecopy.h"
#include "app/translations.h"
#include "common/prompter.h"
#include "data/errors.h"
#include "data/settings.h"

#include "zentravversion.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <new>

namespace {
// The default error report: an error no window caught ends the operation
// that raised it and is shown in a message box with its text.
class ZentravApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const DataError &e) {
            Prompter::instance().report(e);
        } catch (const std::bad_alloc &) {
            Prompter::instance().error(QStringLiteral("内存不足，操作没有完成。请关闭其他窗口或程序后再试。"));
        } catch (const std::exception &e) {
            Prompter::instance().error(QString::fromLocal8Bit(e.what()));
        }
        return false;
    }
};
const char *const Help =
    "用法: zentrav [--db FILE | --config FILE]\n"
    "Zentrav 物品登记管理：物品台帐、单据、查询、统计报表。\n"
    "\n"
    "  --db FILE       打开这个 SQLite 数据库（读取它旁边的 zentrav.ini）\n"
    "  --config FILE   按这个 zentrav.ini 设置文件打开数据库（SQLite 或 PostgreSQL）\n"
    "  -h, --help      显示本说明\n"
    "  -v, --version   显示版本\n"
    "\n"
    "没有参数时打开程序旁边的 Zentrav.db。不用窗口的命令见 zentrav-cli --help；详见 man zentrav。\n";

void print(FILE *to, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fflush(to);
}
} // namespace

int main(int argc, char *argv[])
{
    QCommandLineParser parser;
    const QCommandLineOption helpOpt(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption versionOpt(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption dbOpt(QStringLiteral("db"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption configOpt(QStringLiteral("config"), QString(), QStringLiteral("FILE"));
    // For bench/run: quit as soon as the main window is ready for a login.
    const QCommandLineOption readyOpt(QStringLiteral("exit-when-ready"));
    parser.addOptions({helpOpt, versionOpt, dbOpt, configOpt, readyOpt});
    // "-reverse", "-stylesheet" and Qt's other one-dash options are words, not runs of letters such as -h and -v.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);

    // Help and the version are answered before the QApplication, which needs
    // a display: they work over ssh and in scripts. Qt's own options
    // (-platform, -style …) are not known here yet, so only these two are asked.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    parser.parse(arguments);
    if (parser.isSet(helpOpt)) {
        print(stdout, QString::fromUtf8(Help));
        return 0;
    }
    if (parser.isSet(versionOpt)) {
        print(stdout, QStringLiteral("zentrav " ZENTRAV_VERSION "\n"));
        return 0;
    }

    ZentravApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zentrav"));
    QApplication::setApplicationVersion(QStringLiteral(ZENTRAV_VERSION));
    QApplication::setOrganizationName(QStringLiteral("Zentrav"));
    installQtTranslations(app);

    // The rest, once the QApplication has taken its own options away.
    if (!parser.parse(app.arguments())) {
        const QStringList unknown = parser.unknownOptionNames();
        print(stderr, (unknown.isEmpty() ? QStringLiteral("zentrav: 参数有误：%1").arg(parser.errorText())
                                         : QStringLiteral("zentrav: 不认识的参数 %1%2")
                                               .arg(QLatin1String(unknown.first().size() > 1 ? "--" : "-"), unknown.first()))
                          + QStringLiteral("\n用 zentrav --help 查看用法。\n"));
        return 2;
    }

    const Settings settings = parser.isSet(dbOpt)       ? Settings::forDatabase(parser.value(dbOpt))
                              : parser.isSet(configOpt) ? Settings::load(parser.value(configOpt))
                                                        : Settings::defaults();

    // One copy per register: a second start brings the running copy forward
    // and ends without showing anything.
    Settings::setCurrent(settings);
    SingleCopy guard(SingleCopy::keyFor(settings.connection()));
    if (guard.acquire() == SingleCopy::RunningElsewhere) {
        guard.notifyRunningCopy();
        return 0;
    }

    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("Noto Serif CJK SC"),
                      QStringLiteral("AR PL UMing CN")});
    font.setPixelSize(13);
    QApplication::setFont(font);

    SplashForm splash;
    splash.show();
    splash.repaint();
    QApplication::processEvents();

    MainWindow w(settings);
    QObject::connect(&guard, &SingleCopy::raiseRequested, &w, &MainWindow::bringToFront);
    if (w.connectDatabase(&splash))
        waitForNextWholeSecond();
    splash.close();
    w.show();
    if (parser.isSet(readyOpt))
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
