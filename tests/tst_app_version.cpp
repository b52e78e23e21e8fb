// The program's version, set once by project() in CMakeLists.txt, as the
// splash and About windows show it and as `zentrav --version` prints it; and
// `zentrav --help`, which like --version needs no display.
#include "app/brandforms.h"
#include "support/cli.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

class AppVersionTest : public QObject {
    Q_OBJECT
    struct Run {
        int code = -1;
        QString out, err;
    };
    // zentrav where no window can open: no display, and a platform that needs one.
    static Run zentrav(const QStringList &args)
    {
        // Removing both display variables while forcing the xcb platform means any attempt to open
        // a window fails, so a zero exit shows the option was answered before a display was
        // needed.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QDir(qEnvironmentVariable("ZENTRAV_BIN_DIR")).filePath(QStringLiteral("zentrav")), args);
        // After 60 seconds without finishing, a default Run with code -1 is returned, so the
        // exit-code check fails instead of the test hanging.
        if (!p.waitForFinished(60000))
            return {};
        // A crash also reports -1, not the exit code left over from the process.
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

private slots:
    void windowsShowTheProjectsVersion()
    {
        const QString v = projectVersion();
        QVERIFY2(!v.isEmpty(), "no project(Zentrav VERSION …) in CMakeLists.txt");
        // The windows show only the first two parts of the version: "2.5.1" gives "Version 2.5".
        QCOMPARE(BrandPicture::versionText(), QStringLiteral("Version ") + v.section(QLatin1Char('.'), 0, 1));
    }

    void answersWithoutADisplay_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("start");
        // --version must print the full project version, such as "zentrav 2.5.1" and a newline.
        const QString version = QStringLiteral("zentrav %1\n").arg(projectVersion());
        const QString help = QStringLiteral("用法: zentrav [--db FILE | --config FILE]\n");
        QTest::newRow("--version") << QStringList{"--version"} << version;
        QTest::newRow("-v") << QStringList{"-v"} << version;
        QTest::newRow("--help") << QStringList{"--help"} << help;
        QTest::newRow("-h") << QStringList{"-h"} << help;
        // Help must be answered even when it follows other options, not only as the first
        // argument.
        QTest::newRow("--help after --db") << QStringList{"--db", "x.db", "--help"} << help;
    }
    void answersWithoutADisplay()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, start);
        if (!QFile::exists(QDir(qEnvironmentVariable("ZENTRAV_BIN_DIR")).filePath(QStringLiteral("zentrav"))))
            QSKIP("zentrav is not built beside the tests (run through ctest after building zentrav)");
        const Run r = zentrav(args);
        QCOMPARE(r.code, 0);
        // Stderr must be empty, so no platform warning may be printed on the way.
        QCOMPARE(r.err, QString());
        QVERIFY2(r.out.startsWith(start), qPrintable(r.out));
        // Only rows with the literal "--help" check the option list; the "-h" row checks just the
        // first line.
        if (args.contains(QStringLiteral("--help")))
            for (const char *option : {"--db", "--config", "--help", "--version"})
                QVERIFY2(r.out.contains(QLatin1String(option)), option);
    }
};

QTEST_MAIN(AppVersionTest)
#include "tst_app_version.moc"
