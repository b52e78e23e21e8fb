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
