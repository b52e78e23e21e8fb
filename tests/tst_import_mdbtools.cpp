// The one step that runs mdbtools: which programs, with which options and
// environment, how their output and failures come back. Stand-in programs
// print what the real ones print; a real .mdb is read when
// ZENTRAV_TEST_MDB names one.
#include "data/connection.h"
#include "import/legacyimport.h"
#include "import/mdbformat.h"
#include "import/mdbsource.h"
#include "support/mdbfixture.h"
#include "support/testdb.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

namespace {

void writeFile(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    if (executable)
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Whether the process `pid` (read from a file the stand-in wrote) has ended.
bool ended(const QString &pidFile)
{
    QFile f(pidFile);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const pid_t pid = f.readAll().trimmed().toInt();
    return pid > 0 && ::kill(pid, 0) != 0;
}

// A stand-in for a program upset by a damaged file. None runs longer than
// 20 s, so a reader that waits on it to the end fails instead of hanging.
const char *const WarnForever = "while [ $SECONDS -lt 20 ]; do echo 'mdb_read_table: Page 2 [size=4096] is not a valid table definition page' >&2; done\n";
const char *const QuietForever = "while [ $SECONDS -lt 20 ]; do sleep 0.05; done\n";

} // namespace

class TestImportMdbtools : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir;
    QByteArray savedPath;
    QString tools, output, log;

    // mdb-schema and mdb-export that log their arguments and the environment
    // mdbtools reads, then print the fixture's texts (or fail as told).
    void standInPrograms()
    {
        tools = dir.filePath(QStringLiteral("bin"));
        output = dir.filePath(QStringLiteral("printed"));
        log = dir.filePath(QStringLiteral("calls.log"));
        QDir().mkpath(tools);
        MdbFixture::oldRegister().write(output);
        const QByteArray logLine = "printf '%s|MDBICONV=%s|MDB_JET3_CHARSET=%s|LC_ALL=%s\\n' \"$(basename \"$0\") $*\" \"$MDBICONV\" "
                                   "\"${MDB_JET3_CHARSET-unset}\" \"$LC_ALL\" >> '" + QFile::encodeName(log) + "'\n";
        writeFile(QDir(tools).filePath(QStringLiteral("mdb-schema")),
                  "#!/bin/sh\n" + logLine + "cat '" + QFile::encodeName(output) + "/schema.txt'\n", true);
        // The table is the last argument; a file named "broken" fails as a damaged file does.
        writeFile(QDir(tools).filePath(QStringLiteral("mdb-export")),
                  "#!/bin/sh\n" + logLine +
                      "for a; do file=\"$table\"; table=\"$a\"; done\n"
                      "case \"$file\" in *broken*) echo 'Error: Table Asset does not exist in this database.' >&2; exit 1;; esac\n"
                      "cat '" + QFile::encodeName(output) + "'/\"$table\".csv\n",
                  true);
        savedPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(tools) + ':' + savedPath);
    }
    // One program on the front of PATH, running `body` in bash; it writes
    // its process id to PROGRAM.pid first.
    QString standIn(const QString &program, const QByteArray &body)
    {
        tools = dir.filePath(QStringLiteral("bin"));
        QDir().mkpath(tools);
        const QString pidFile = dir.filePath(program + QStringLiteral(".pid"));
        QFile::remove(pidFile);
        writeFile(QDir(tools).filePath(program), "#!/bin/bash\necho $$ > '" + QFile::encodeName(pidFile) + "'\n" + body, true);
        if (savedPath.isEmpty()) {
            savedPath = qgetenv("PATH");
            qputenv("PATH", QFile::encodeName(tools) + ':' + savedPath);
        }
        return pidFile;
    }
    QString jet4File()
    {
        const QString mdb = dir.filePath(QStringLiteral("damaged.mdb"));
        writeFile(mdb, MdbFixture::fileHeader(1));
        return mdb;
    }
    QStringList calls()
    {
        QFile f(log);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private slots:
    void cleanup()
    {
        if (!savedPath.isEmpty())
            qputenv("PATH", savedPath);
        savedPath.clear();
        QFile::remove(log);
    }

    void runsTheProgramsWithTheChosenOptions()
    {
        standInPrograms();
        const QString mdb = dir.filePath(QStringLiteral("old.mdb"));
        writeFile(mdb, MdbFixture::fileHeader(1));
        MdbToolsSource source(mdb);
        QCOMPARE(source.codePageOf(QStringLiteral("Asset")), QStringLiteral("UTF-8"));
        const QByteArray schema = source.schema();
        QVERIFY(schema.contains("CREATE TABLE [Asset]"));
        QByteArray printed;
        source.exportTable(QStringLiteral("Units"), [&](QByteArrayView piece) {
            printed += piece;
            return true;
        });
        QCOMPARE(printed, MdbFixture::oldRegister().exportText(MdbFixture::oldRegister().table(QStringLiteral("Units"))));
        QCOMPARE(calls(), (QStringList{
                              QStringLiteral("mdb-schema --no-drop-table --no-not-null --no-default-values --no-indexes --no-relations --no-comments %1 access"
                                             "|MDBICONV=UTF-8|MDB_JET3_CHARSET=unset|LC_ALL=C.UTF-8")
                                  .arg(mdb),
                              QStringLiteral("mdb-export -D %Y-%m-%d %H:%M:%S -T %Y-%m-%d %H:%M:%S -b hex %1 Units|MDBICONV=UTF-8|MDB_JET3_CHARSET=unset|LC_ALL=C.UTF-8")
                                  .arg(mdb)}));
        QCOMPARE(MdbFormat::exportArguments(mdb, QStringLiteral("Units")).last(), QStringLiteral("Units"));
    }

    void jet3BytesPassThroughToBeReadInTheirCodePage()
    {
        standInPrograms();
        const QString mdb = dir.filePath(QStringLiteral("old97.mdb"));
        writeFile(mdb, MdbFixture::fileHeader(0));
        MdbToolsSource source(mdb);
        QCOMPARE(source.codePageOf(QStringLiteral("Asset")), QStringLiteral("GB18030"));
        source.schema();
        QVERIFY2(calls().value(0).endsWith(QStringLiteral("|MDBICONV=ISO-8859-1|MDB_JET3_CHARSET=ISO-8859-1|LC_ALL=C.UTF-8")),
                 qPrintable(calls().value(0)));
    }

    void aFailingProgramIsReported()
    {
        standInPrograms();
        const QString mdb = dir.filePath(QStringLiteral("broken.mdb"));
        writeFile(mdb, MdbFixture::fileHeader(1));
        MdbToolsSource source(mdb);
        try {
            source.exportTable(QStringLiteral("Asset"), [](QByteArrayView) { return true; });
            QFAIL("a failing mdb-export was taken for an empty table");
        } catch (const ImportError &e) {
            QCOMPARE(e.message(), QStringLiteral("mdb-export 读取旧数据库失败（文件可能已损坏）。"));
            QCOMPARE(e.detail(), QStringLiteral("Error: Table Asset does not exist in this database."));
        }
    }

    void missingProgramsAreNamed()
    {
        savedPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(dir.filePath(QStringLiteral("nothing-here"))));
        const QString mdb = dir.filePath(QStringLiteral("old.mdb"));
        writeFile(mdb, MdbFixture::fileHeader(1));
        QVERIFY(!MdbToolsSource::available());
        try {
            MdbToolsSource(mdb).schema();
            QFAIL("ran without mdbtools");
        } catch (const ImportError &e) {
            QVERIFY(e.message().contains(QStringLiteral("请安装 Debian 软件包 mdbtools")));
        }
    }

    void wholeImportThroughThePrograms()
    {
        standInPrograms();
        const QString mdb = dir.filePath(QStringLiteral("old.mdb"));
        writeFile(mdb, MdbFixture::fileHeader(1));
        TestDb db(Engine::SQLite);
        MdbToolsSource source(mdb);
        const LegacyImportOutcome o = LegacyImport::run(db.conn(), source, {});
        QVERIFY2(o.ok, qPrintable(o.message + o.detail));
        QCOMPARE(db.conn().scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt(), 4);
        // One mdb-export per table of the old file, each run once.
        QCOMPARE(calls().filter(QStringLiteral("mdb-export")).size(), MdbFixture::oldRegister().tables.size());
    }

    // A damaged file can make mdbtools loop, print warnings without end or
    // stall. The program is stopped once it has printed nothing for a while,
    // and of what it said only the first lines are kept, said to be so.
    void aStuckOrComplainingProgramIsStopped_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("detailStart");
        QTest::addColumn<int>("detailLines");
        QTest::addColumn<int>("idleMs"); // short only where being stuck is the case
        const QString stuck = QStringLiteral("mdb-schema 运行了 2 秒仍没有读出任何内容，已停止。旧数据库文件可能已损坏。");
        const QString failed = QStringLiteral("mdb-schema 读取旧数据库失败（文件可能已损坏）。");
        const QString warning = QStringLiteral("mdb_read_table: Page 2 [size=4096] is not a valid table definition page");
        QTest::newRow("warnings without end") << QByteArray(WarnForever) << stuck << QStringLiteral("mdb-schema 的错误输出共 ") << 21 << 2000;
        QTest::newRow("silent") << QByteArray(QuietForever) << stuck << QString() << 0 << 2000;
        QTest::newRow("a flood of warnings, then failing")
            << QByteArray("yes 'mdb_read_table: Page 2 [size=4096] is not a valid table definition page' | head -n 200000 >&2\nexit 1\n") << failed
            << QStringLiteral("mdb-schema 的错误输出共 200000 行，以下是前 20 行：\n") + warning << 21 << 600000;
        QTest::newRow("one endless line, then failing") << QByteArray("head -c 3000000 /dev/zero | tr '\\0' x >&2\nexit 1\n") << failed
                                                         << QString(300, QLatin1Char('x')) + QStringLiteral("…") << 1 << 600000;
        QTest::newRow("a few lines, then failing") << QByteArray("echo 'Unable to read table MSysObjects' >&2\necho 'File does not appear to be an Access database' >&2\nexit 1\n")
                                                   << failed << QStringLiteral("Unable to read table MSysObjects\nFile does not appear to be an Access database") << 2 << 600000;
    }
    void aStuckOrComplainingProgramIsStopped()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(QString, detailStart);
        QFETCH(int, detailLines);
        QFETCH(int, idleMs);
        const QString pid = standIn(QStringLiteral("mdb-schema"), body);
        MdbToolsSource source(jet4File());
        source.setIdleLimit(idleMs);
        try {
            source.schema();
            QFAIL("the damaged file was read as if it were sound");
        } catch (const ImportError &e) {
            QCOMPARE(e.message(), message);
            QVERIFY2(e.detail().startsWith(detailStart), qPrintable(e.detail().left(400)));
            QCOMPARE(e.detail().split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), detailLines);
            QVERIFY(e.detail().size() < 21 * (MdbToolsSource::ErrorLineLength + 2) + 100);
        }
        QVERIFY2(ended(pid), "the stuck program was left running");
    }

    // A damaged file can send mdbtools allocating without end: each program
    // runs with its address space capped.
    void theProgramsMemoryIsCapped()
    {
        standIn(QStringLiteral("mdb-schema"), "ulimit -v\n");
        MdbToolsSource source(jet4File());
        QCOMPARE(source.schema().trimmed().toLongLong() * 1024, MdbToolsSource::MemoryLimit);
    }

    // While a program prints nothing the reader is asked, a few times a
    // second, whether to go on: the window paints and its 取消 stops the
    // program, whether it reads the list of tables or a table.
    void cancelWhileAProgramIsQuiet_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("table"); // what the progress names while it waits
        QTest::newRow("mdb-schema") << QStringLiteral("mdb-schema") << QString();
        QTest::newRow("mdb-export") << QStringLiteral("mdb-export") << QStringLiteral("PopedomItem");
    }
    void cancelWhileAProgramIsQuiet()
    {
        QFETCH(QString, program);
        QFETCH(QString, table);
        standInPrograms();
        const QString pid = standIn(program, QByteArray(WarnForever));
        MdbToolsSource source(jet4File());
        TestDb db(Engine::SQLite);
        QStringList asked;
        const LegacyImportOutcome o = LegacyImport::run(db.conn(), source, {}, [&](const QString &t, qint64) {
            asked << t;
            return asked.count(t) < 3;
        });
        QCOMPARE(o.message, QStringLiteral("导入已取消，没有写入任何数据。"));
        QVERIFY(!o.written);
        QCOMPARE(asked.last(), table);
        QVERIFY2(ended(pid), "the cancelled program was left running");
        QVERIFY(LegacyImport::registerIsEmpty(db.conn()));
    }

    // A real database of the old program, when one is at hand: checked
    // (nothing written) into an empty register.
    void realOldDatabase()
    {
        const QString mdb = qEnvironmentVariable("ZENTRAV_TEST_MDB");
        if (mdb.isEmpty())
            QSKIP("ZENTRAV_TEST_MDB not set: no .mdb of the old program to read; skipped");
        QVERIFY2(MdbToolsSource::available(), "mdbtools is not installed (scripts/setup installs it)");
        MdbToolsSource source(mdb);
        QString error;
        const QList<MdbFormat::JetTable> tables = MdbFormat::parseSchema(QString::fromUtf8(source.schema()), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(std::any_of(tables.cbegin(), tables.cend(), [](const MdbFormat::JetTable &t) { return t.name.compare(QStringLiteral("Asset"), Qt::CaseInsensitive) == 0; }));
        TestDb db(Engine::SQLite);
        LegacyImportOptions check;
        check.dryRun = true;
        const LegacyImportOutcome o = LegacyImport::run(db.conn(), source, check);
        for (const QString &line : o.reportLines())
            qInfo().noquote() << line;
        QVERIFY2(o.ok, qPrintable(o.message + o.detail));
        QVERIFY(o.rowsRead() > 0);
        QVERIFY(LegacyImport::registerIsEmpty(db.conn()));
    }
};

QTEST_GUILESS_MAIN(TestImportMdbtools)
#include "tst_import_mdbtools.moc"
