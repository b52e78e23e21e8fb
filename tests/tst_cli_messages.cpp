#include "support/cli.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

// zentrav-cli run from a script or a root shell, where XDG_RUNTIME_DIR is
// not set: what it prints on stderr is its own and nothing else.
class CliMessagesTest : public QObject {
    Q_OBJECT
    using Run = CliRun;
    static Run cli(const QStringList &args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM")); // as from a plain shell
        return runCli(args, 120000, env);
    }

private slots:
    void onlyItsOwnMessages()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("r.db"));
        // Work that goes well says nothing on stderr, a print-out (fonts, a painter) included.
        for (const QStringList &args :
             {QStringList{"init", "--db", dir.filePath(QStringLiteral("new.db"))}, QStringList{"generate", "--db", db, "--items", "40", "--bills", "10"},
              QStringList{"report", "category-list", "--db", db, "--pdf", dir.filePath(QStringLiteral("l.pdf"))}}) {
            const Run r = cli(args);
            QVERIFY2(r.code == 0 && r.err.isEmpty(), qPrintable(args.first() + QStringLiteral(": ") + r.err));
        }
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("l.pdf"))));
        // A refusal says what is wrong, in its own words alone.
        QFile foreign(dir.filePath(QStringLiteral("foreign.db")));
        QVERIFY(foreign.open(QIODevice::WriteOnly));
        foreign.write("not a register");
        foreign.close();
        const Run r = cli({"report", "category-list", "--db", foreign.fileName(), "--pdf", dir.filePath(QStringLiteral("x.pdf"))});
        QVERIFY(r.code != 0);
        // What failed, on which file, and why: the engine's own words last.
        QCOMPARE(r.err.trimmed().split(QLatin1Char('\n')),
                 (QStringList{QStringLiteral("无法打开数据库 %1：该文件不是 Zentrav 数据库，或文件头已损坏。").arg(QFileInfo(foreign.fileName()).absoluteFilePath()),
                              QStringLiteral("file is not a database")}));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("x.pdf"))));
        QVERIFY2(!r.err.contains(QLatin1String("QStandardPaths")) && !r.err.contains(QLatin1String("qt.")), qPrintable(r.err));
    }
};

QTEST_MAIN(CliMessagesTest)
#include "tst_cli_messages.moc"
