/*
 * Checks how the command-line tool and the library behave on a SQLite register that is damaged and
 * on one that cannot be written. makeRegister builds a file with the schema, one category, 400
 * items and an untallied write-off bill, and checkpoints the log into the main file. damageItems
 * then overwrites a run of raw pages after the last root page. damageIsNamed compares the check
 * command before and after that damage, then expects opening the item table to throw a Damaged
 * error, tallying to be refused and a report to leave no CSV. readOnlyRegisterIsReported makes the
 * file immutable or mounts its folder read-only (skipping when the host forbids it), and expects
 * reads to work while writing commands refuse.
 */
#include "bills/tally.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "data/engineerror.h"
#include "data/schema.h"
#include "support/cli.h"
#include "support/testdb.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Registers a clerk may meet that are not in good order: a damaged file, and
// a file that cannot be written (an immutable file, a read-only mount).
class CliDamagedTest : public QObject {
    Q_OBJECT
private:
    using Run = CliRun;
    // Runs the tool through runCli with 120000 as its second argument; the returned CliRun
    // supplies the exit code and the stdout and stderr text the tests inspect.
    static Run cli(const QStringList &args) { return runCli(args, 120000); }
    static bool run(const QString &program, const QStringList &args)
    {
        QProcess p;
        p.start(program, args);
        // Gives true only for a normal exit with code 0 within 30 seconds; a timeout, crash or
        // nonzero code all give false, which the callers treat as "not allowed here" and skip.
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    // A register with a category, 400 items and an untallied write-off bill,
    // checkpointed into its main file.
    static void makeRegister(const QString &path)
    {
        Connection c;
        c.open(ConnectionParams::sqlite(path));
        Schema::create(c);
        c.exec(QStringLiteral("INSERT INTO AssetType (Id, Code, Name, Parent_Id) VALUES ('0001','01','电脑',NULL)"));
        // The 400 inserts and the bill share one transaction, so the file holds either all of them
        // or none.
        Transaction tx(c);
        // Codes run from 00010000 to 00010399: the index is padded to four digits after the
        // category code (i = 7 gives "00010007"). The 200-character Makeof value makes the items
        // fill many pages beyond the schema's own.
        for (int i = 0; i < 400; ++i)
            c.exec(QStringLiteral("INSERT INTO Asset (Code, Name, Type, Price, State, BuyDate, Makeof) VALUES (?,?,?,?,1,?,?)"),
                   QVariantList{QStringLiteral("0001%1").arg(i, 4, 10, QLatin1Char('0')), QStringLiteral("台式机"), QStringLiteral("0001"), 4999.5,
                                QDate(2024, 3, 1), QString(200, QLatin1Char('x'))});
        // The tally calls below refer to this untallied write-off bill as bill 1.
        c.exec(QStringLiteral("INSERT INTO Asset_Discard (Code, AssetId, DecDate, State) VALUES ('2024031501', 1, ?, 0)"),
               QVariantList{QDate(2024, 5, 1)});
        tx.commit();
        // A TRUNCATE checkpoint copies the write-ahead log into the main file and empties the log.
        // Without it, the raw page writes in damageItems could hit stale pages while the log still
        // held the live rows.
        c.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }

    // Overwrites a few pages of the items with noise: the pages after the
    // schema's own hold the rows added later (the items and their indexes);
    // the bills' tables keep their single pages.
    static void damageItems(const QString &path)
    {
        // Both values are read inside a scope, so the connection is closed before the file is
        // written byte by byte.
        int pageSize = 0, lastRoot = 0;
        {
            Connection c;
            c.open(ConnectionParams::sqlite(path), Connection::NoFlags);
            pageSize = c.scalar(QStringLiteral("PRAGMA page_size")).toInt();
            lastRoot = c.scalar(QStringLiteral("SELECT max(rootpage) FROM sqlite_master")).toInt();
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Seven pages, lastRoot + 2 through lastRoot + 8, are overwritten. Page numbers start at
        // 1, hence the offset (page - 1) * pageSize. With lastRoot 10 and a page size of 4096,
        // pages 12 to 18 are hit and the first write starts at byte 45056.
        for (int page = lastRoot + 2; page <= lastRoot + 8; ++page) {
            QVERIFY(f.seek(qint64(page - 1) * pageSize));
            QVERIFY(f.write(QByteArray(pageSize, '\xA5')) == pageSize);
        }
    }

private slots:
    void initTestCase()
    {
        // Fails the whole suite at once if the executable is missing, instead of letting every
        // test fail on its own run.
        QVERIFY2(QFile::exists(cliProgram()),
                 "zentrav-cli must be built before this suite runs");
    }

    // Damage is named in Chinese with what to do, the engine's text kept as
    // detail; the check command finds it; this process writes no more into the file.
    void damageIsNamed()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Zentrav.db"));
        makeRegister(path);
        Run r = cli({QStringLiteral("check"), QStringLiteral("--db"), path});
        // The undamaged file must pass the check with exit code 0 before the damage is applied, so
        // a later failure comes only from the overwritten pages.
        QVERIFY2(r.code == 0 && r.out.contains(QStringLiteral("数据库完好")), qPrintable(r.out + r.err));
        damageItems(path);

        r = cli({QStringLiteral("check"), QStringLiteral("--db"), path});
        // After the damage the same command must exit with 1 and report the damage on stderr.
        QVERIFY2(r.code == 1 && r.err.contains(QStringLiteral("数据库已损坏")), qPrintable(r.out + r.err));

        Connection c;
        c.open(ConnectionParams::sqlite(path), Connection::NoFlags);
        Dataset ledger(&c);
        ledger.setTable(QStringLiteral("Asset"));
        try {
            ledger.open();
            QFAIL("a damaged table must not read as whole");
        } catch (const DataError &e) {
            // Opening the table must throw rather than return partial rows. The kind is Damaged,
            // the message is the shared damage text, and the engine's own wording is kept in
            // detail.
            QCOMPARE(e.kind(), DataError::Damaged);
            QCOMPARE(e.message(), EngineError::damagedMessage());
            QVERIFY2(e.detail().contains(QStringLiteral("malformed")), qPrintable(e.detail()));
        }
        // The write-off bill lies on an undamaged page, but nothing more is written here.
        const TallyOutcome o = tallyBill(c, BillKind::WriteOff, 1);
        // The bill's page is untouched, yet the tally must still fail and name the damage.
        QVERIFY(!o.ok);
        QVERIFY2(o.detail.contains(EngineError::damagedMessage()), qPrintable(o.detail));

        const QString csv = dir.filePath(QStringLiteral("list.csv"));
        r = cli({QStringLiteral("report"), QStringLiteral("category-list"), QStringLiteral("--db"), path, QStringLiteral("--csv"), csv});
        QVERIFY2(r.code == 1 && r.err.contains(QStringLiteral("数据库文件已损坏")), qPrintable(r.err));
        // A report that fails on the damaged file must not leave a CSV behind.
        QVERIFY(!QFile::exists(csv));
    }

    // The engine's other failures a clerk can act on, by SQLite result code
    // and by PostgreSQL SQLSTATE.
    void engineFailuresAreTranslated()
    {
        const struct {
            int sqlite;
            const char *pgState;
            DataError::Kind kind;
        } cases[] = {
            {5 /* SQLITE_BUSY */, "55P03", DataError::Busy},
            {11 /* SQLITE_CORRUPT */, "XX001", DataError::Damaged},
            {13 /* SQLITE_FULL */, "53100", DataError::DiskFull},
            {8 /* SQLITE_READONLY */, "25006", DataError::ReadOnly},
            {1 /* SQLITE_ERROR */, "40P01", DataError::Engine},
        };
        // Each case's SQLite result code must map to the expected kind, and the engine text must
        // appear in fullText. Detail is empty only for the plain Engine kind, so in every other
        // case the engine text travels in detail.
        for (const auto &k : cases) {
            const DataError s = EngineError::fromSqlite(k.sqlite, QStringLiteral("engine text"));
            QCOMPARE(s.kind(), k.kind);
            QCOMPARE(s.detail().isEmpty(), k.kind == DataError::Engine);
            QCOMPARE(s.fullText().contains(QStringLiteral("engine text")), true);
        }
        QCOMPARE(EngineError::fromPostgres(QStringLiteral("55P03"), QStringLiteral("x")).kind(), DataError::Busy);
        // Both 40P01 and 40001 map to Deadlock.
        QCOMPARE(EngineError::fromPostgres(QStringLiteral("40P01"), QStringLiteral("x")).kind(), DataError::Deadlock);
        QCOMPARE(EngineError::fromPostgres(QStringLiteral("40001"), QStringLiteral("x")).kind(), DataError::Deadlock);
        QCOMPARE(EngineError::fromPostgres(QStringLiteral("53100"), QStringLiteral("x")).kind(), DataError::DiskFull);
        // For a SQLSTATE that has no case of its own, the engine's text becomes the message.
        QCOMPARE(EngineError::fromPostgres(QStringLiteral("23505"), QStringLiteral("duplicate key")).message(), QStringLiteral("duplicate key"));
    }

    // A register that cannot be written is reported and queried; every
    // writing command refuses with a clear message and changes nothing.
    void readOnlyRegisterIsReported_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("immutable file") << "immutable";
        QTest::newRow("read-only mount") << "mount";
    }
    void readOnlyRegisterIsReported()
    {
        QFETCH(QString, how);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("register")));
        QString folder = dir.filePath(QStringLiteral("register"));
        makeRegister(folder + QStringLiteral("/Zentrav.db"));
        // The destructor runs the undo command on every way out of the test, including QSKIP and a
        // failed check, so neither the immutable flag nor the mount outlives the test.
        struct Undo {
            QStringList command;
            ~Undo()
            {
                if (!command.isEmpty())
                    run(command.first(), command.mid(1));
            }
        } undo;
        if (how == QLatin1String("immutable")) {
            // Setting chattr +i needs privileges the host may not grant; without them this row is
            // skipped.
            if (!run(QStringLiteral("chattr"), {QStringLiteral("+i"), folder + QStringLiteral("/Zentrav.db")}))
                QSKIP("chattr +i is not allowed here");
            undo.command = {QStringLiteral("chattr"), QStringLiteral("-i"), folder + QStringLiteral("/Zentrav.db")};
        } else {
            const QString mounted = dir.filePath(QStringLiteral("mounted"));
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("mounted")));
            // The register's folder is bind-mounted read-only, and folder is then pointed at the
            // mount so every later path goes through it.
            if (!run(QStringLiteral("mount"), {QStringLiteral("--bind"), QStringLiteral("-o"), QStringLiteral("ro"), folder, mounted}))
                QSKIP("a read-only bind mount is not allowed here");
            undo.command = {QStringLiteral("umount"), mounted};
            folder = mounted;
        }
        const QString path = folder + QStringLiteral("/Zentrav.db");
        // The test depends on writes being refused, so it skips when the file and its folder both
        // still report as writable.
        if (QFileInfo(path).isWritable() && QFileInfo(folder).isWritable())
            QSKIP("the register is still writable here");

        const QString csv = dir.filePath(QStringLiteral("list.csv"));
        Run r = cli({QStringLiteral("report"), QStringLiteral("category-list"), QStringLiteral("--db"), path, QStringLiteral("--date"),
                     QStringLiteral("2024-06-01"), QStringLiteral("--csv"), csv});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QFile f(csv);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // More than 400 newlines means the report listed at least every item.
        QVERIFY(f.readAll().count('\n') > 400);
        r = cli({QStringLiteral("check"), QStringLiteral("--db"), path});
        QVERIFY2(r.code == 0, qPrintable(r.err));

        r = cli({QStringLiteral("tally"), QStringLiteral("writeoff"), QStringLiteral("1"), QStringLiteral("--db"), path, QStringLiteral("--user"),
                 QStringLiteral("Admin")});
        // The writing command must exit with 1 and name the read-only state on stderr.
        QVERIFY2(r.code == 1 && r.err.contains(QStringLiteral("只读")), qPrintable(r.err));

        Connection c;
        // AllowReadOnly lets the connection open a file it cannot write, and isReadOnly must then
        // report it.
        c.open(ConnectionParams::sqlite(path), Connection::AllowReadOnly);
        QVERIFY(c.isReadOnly());
        Schema::ensure(c); // ours, used as it is
        QCOMPARE(c.scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt(), 400);
        // The tally must fail inside the library too, with the shared read-only text in its
        // detail.
        const TallyOutcome o = tallyBill(c, BillKind::WriteOff, 1);
        QVERIFY(!o.ok);
        QVERIFY2(o.detail.contains(EngineError::readOnlyMessage()), qPrintable(o.detail));
    }
};

QTEST_GUILESS_MAIN(CliDamagedTest)
#include "tst_cli_damaged.moc"
