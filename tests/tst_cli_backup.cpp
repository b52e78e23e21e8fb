/*
 * Tests backing up and restoring a SQLite register, both through RegisterBackup directly and
 * through the command-line program, while other connections or processes read, tally or hold the
 * file open. Each test slot gets a fresh SQLite TestDb from init and drops it in cleanup. Helpers
 * seed untallied bills and filler rows, then read state back through talliedBills, marker and
 * journalFlags. Progress callbacks passed to backup and restore run work between copy steps:
 * tallies, CLI calls or cancellation. Restore tests close the test's own connection first, because
 * a restore of a register that is still open is expected to be refused.
 */
#include "bills/tally.h"
#include "data/connection.h"
#include "data/registerbackup.h"
#include "data/schema.h"
#include "support/cli.h"
#include "login/passwordhash.h"
#include "support/filelocks.h"
#include "support/testdb.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <memory>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QProcessEnvironment>
#include <QTest>
#include <unistd.h>

// Backup and restore of a SQLite register: the copy is one instant of the
// register while others tally, it is checked, and a restore replaces the
// register only when nobody has it open, keeping the old one beside it.
// Another program in the middle of a write to the SQLite database `file`
// (rollback-journal mode): it holds SQLite's lock bytes until it goes.
class WriterInTransaction {
public:
    // Registers a Qt SQLite connection under `name` and opens the file. It creates a table and
    // starts an IMMEDIATE transaction, which takes SQLite's reserved lock and keeps it until
    // finish. The && chain stops at the first failure, so `ok` is true only if all three steps
    // worked. If the file already has a table `t`, the CREATE fails and `ok` stays false.
    WriterInTransaction(const QString &file, const QString &name) : m_name(name)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        QSqlQuery q(db);
        ok = db.open() && q.exec(QStringLiteral("CREATE TABLE t (x)")) && q.exec(QStringLiteral("BEGIN IMMEDIATE"));
    }
    // finish runs first and lets its local QSqlDatabase handle go out of scope, so removeDatabase
    // is called with no handle to the connection still alive.
    ~WriterInTransaction()
    {
        finish();
        QSqlDatabase::removeDatabase(m_name);
    }
    // The writer gives up its transaction and goes; false when the rollback failed.
    bool finish()
    {
        // Passing false asks Qt not to open the connection, so a connection that is already closed
        // stays closed. A second call, such as the destructor after an explicit finish, returns
        // true and does nothing.
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        if (!db.isOpen())
            return true;
        // The rollback ends the transaction and drops the lock. The connection is closed whether
        // or not the rollback worked, and only the rollback's result is reported.
        const bool rolledBack = QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        db.close();
        return rolledBack;
    }
    // Set by the constructor; tests check it before relying on the lock being held.
    bool ok = false;

private:
    // Qt connection name, reused by finish and by removeDatabase.
    QString m_name;
};

// Each private slot is a test case run by QTest. init and cleanup run around every slot, so no
// test sees another test's register or files.
class BackupTest : public QObject {
    Q_OBJECT
private:
    // Recreated for every test in init; owns the register file, its folder and the test's own
    // connection.
    std::unique_ptr<TestDb> db;
    // Joins the directory from an environment variable with a program name; an unset variable
    // gives "/name".
    QString bin(const char *name) const { return qEnvironmentVariable("ZENTRAV_BIN_DIR") + QLatin1Char('/') + QLatin1String(name); }
    // Absolute path of the register file that backup reads and restore replaces.
    QString path() const { return db->params().sqlitePath; }
    // Resolves a name inside the test's folder. Names with subfolders such as "copies/hand.db"
    // work if the subfolder exists.
    QString file(const QString &name) const { return QDir(db->folder()).filePath(name); }

    using Run = CliRun;
    // Runs the CLI with a two-minute timeout (120000 ms), giving exit code and output.
    Run cli(const QStringList &args) { return runCli(args, 120000); }

    // Untallied acquisition bills of `units` items each; their ids in order.
    QList<qint64> acquisitionBills(int count, int units)
    {
        // The asset type row is inserted only when missing, so calling this twice does not insert
        // it twice.
        QList<qint64> ids;
        if (db->conn().scalar(QStringLiteral("SELECT count(*) FROM AssetType WHERE Id = '0001'")).toInt() == 0)
            db->conn().exec(QStringLiteral("INSERT INTO AssetType (Id, Code, Name, Parent_Id) VALUES ('00','00','全部','0'), ('0001','01','椅子','00')"));
        // All inserts share one transaction, so max(Id) read right after each insert on the same
        // connection is that bill's id.
        Transaction tx(db->conn());
        for (int i = 0; i < count; ++i) {
            // Each bill starts with State 0 (untallied) and AddNumber `units`. The code is a fixed
            // prefix plus i mod 100 padded to two digits: i=7 and i=107 both end in "07", so codes
            // repeat past 100 bills.
            db->conn().exec(QStringLiteral("INSERT INTO Asset_Add (Code, Type, Name, AddNumber, State) VALUES (?, '0001', '椅子', ?, 0)"),
                            QVariantList{QStringLiteral("20240315%1").arg(i % 100, 2, 10, QLatin1Char('0')), units});
            ids << db->conn().scalar(QStringLiteral("SELECT max(Id) FROM Asset_Add")).toLongLong();
        }
        tx.commit();
        return ids;
    }
    // Ledger rows enough for a copy that takes many steps.
    void ballast(int rows)
    {
        // One transaction for all rows keeps seeding fast. Each row carries a 200-character
        // Makeof, so a few thousand rows make the file span many pages and the copy take many
        // steps.
        Transaction tx(db->conn());
        for (int i = 0; i < rows; ++i)
            db->conn().exec(QStringLiteral("INSERT INTO Asset (Code, Name, Type, State, Makeof) VALUES (?, '书柜', '0002', 1, ?)"),
                            QVariantList{QStringLiteral("B%1").arg(i), QString(200, QLatin1Char('x'))});
        tx.commit();
    }
    // Which bills a register holds as tallied. A bill whose state and ledger
    // rows disagree (tallied with missing items, or items of an untallied
    // bill) is named in `broken`.
    QList<qint64> talliedBills(Connection &c, int units, QString *broken)
    {
        // `broken` is appended to, never cleared, and must not be null. Callers can therefore
        // collect faults over several calls and check it once.
        QList<qint64> tallied;
        // The subquery counts the ledger rows whose Add_Id points at each bill. ORDER BY Id makes
        // the returned list match the order acquisitionBills produced.
        QSqlQuery q = c.query(QStringLiteral("SELECT b.Id, b.State, (SELECT count(*) FROM Asset a WHERE a.Add_Id = b.Id) FROM Asset_Add b ORDER BY b.Id"));
        while (q.next()) {
            const int state = q.value(1).toInt(), items = q.value(2).toInt();
            // Only two shapes count as whole: state 0 with no items, or state 1 with exactly
            // `units` items. For units=12, state 1 with 5 items, or state 0 with 12 items, is
            // reported.
            if (!((state == 0 && items == 0) || (state == 1 && items == units)))
                *broken += QStringLiteral("bill %1: state %2 with %3 items; ").arg(q.value(0).toLongLong()).arg(state).arg(items);
            if (state == 1)
                tallied << q.value(0).toLongLong();
        }
        return tallied;
    }
    std::unique_ptr<Connection> openCopy(const QString &p)
    {
        // AllowReadOnly lets a copy be opened even where it cannot be written.
        auto c = std::make_unique<Connection>();
        c->open(ConnectionParams::sqlite(p), Connection::AllowReadOnly);
        return c;
    }
    QByteArray journalFlags(const QString &p)
    {
        QFile f(p);
        // Bytes 18 and 19 of a SQLite header are the file format write and read versions: 1,1
        // means rollback-journal mode and 2,2 means WAL mode. A file that cannot be opened gives
        // an empty array.
        return f.open(QIODevice::ReadOnly) ? f.read(20).mid(18, 2) : QByteArray();
    }
    QString marker(Connection &c)
    {
        // Department names in Id order, joined by commas; two departments added in turn read back
        // as "first,second". Tests use it to tell which state of the register a file holds.
        return c.scalar(QStringLiteral("SELECT group_concat(Name, ',') FROM (SELECT Name FROM Department ORDER BY Id)")).toString();
    }
    void addDepartment(Connection &c, const QString &name)
    {
        // The new Id comes from the current row count: "00" plus n+1 as two uppercase hex digits.
        // For n=0 that is "0001"; for n=10 it is "000B". The Code is n+1 in decimal. Both depend
        // on no rows having been deleted.
        const int n = c.scalar(QStringLiteral("SELECT count(*) FROM Department")).toInt();
        c.exec(QStringLiteral("INSERT INTO Department (Id, Code, Name) VALUES (?, ?, ?)"),
               QVariantList{QStringLiteral("00%1").arg(n + 1, 2, 16, QLatin1Char('0')).toUpper(), QString::number(n + 1), name});
    }
    // Registers set aside by restore, matched by the name prefix restore gives them.
    QStringList keptFiles() const { return QDir(db->folder()).entryList({QStringLiteral("Zentrav.db.before-restore-*")}, QDir::Files); }

private slots:
    // SQLite engine only; every test here works on the file directly.
    void init() { db = std::make_unique<TestDb>(Engine::SQLite); }
    // Resets the TestDb, which closes its connection and removes the test's files.
    void cleanup() { db.reset(); }

    // Tallies commit between the copy's steps on another connection: the
    // copy holds the register as it was when the copy began, whole.
    void copyIsOneInstantWhileTalliesCommit()
    {
        // 4000 filler rows make the copy long enough for many tallies to land between its steps.
        ballast(4000);
        const QList<qint64> bills = acquisitionBills(30, 12);
        auto other = db->openAnother();
        int next = 0;
        QString tallyFailed;
        // The callback runs after each copy step. While the copy is unfinished, it tallies the
        // next bill on a second connection and commits it. It stops tallying after the first
        // failure and returns true to go on copying.
        const BackupOutcome o = RegisterBackup::backup(path(), file(QStringLiteral("copy.db")), [&](qint64 done, qint64 total) {
            if (done < total && next < bills.size() && tallyFailed.isEmpty()) {
                const TallyOutcome t = tallyAcquisition(*other, bills[next++]);
                if (!t.ok)
                    tallyFailed = t.message + t.detail;
            }
            return true;
        }, 8);
        QVERIFY2(tallyFailed.isEmpty(), qPrintable(tallyFailed));
        QVERIFY2(o.ok, qPrintable(o.message + o.detail));
        // Fewer than 10 tallies would mean the copy finished too fast to show anything.
        QVERIFY2(next >= 10, "the copy should have spanned many tallies");
        QString broken;
        // Every tally done in the callback reached the register itself.
        QCOMPARE(talliedBills(db->conn(), 12, &broken).size(), next);
        auto copy = openCopy(file(QStringLiteral("copy.db")));
        QCOMPARE(copy->scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        // None of those tallies appear in the copy. The copy holds the register as it was before
        // the first tally committed, and no bill is half tallied.
        QCOMPARE(talliedBills(*copy, 12, &broken), QList<qint64>{});
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        // All filler rows came through, so the copy is complete and not only consistent.
        QCOMPARE(copy->scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt(), 4000);
        // One self-contained file: no log beside it, the header says so.
        QCOMPARE(journalFlags(file(QStringLiteral("copy.db"))), QByteArray("\x01\x01", 2));
        // No WAL file next to the copy, and no temporary part files left in the folder.
        QVERIFY(!QFile::exists(file(QStringLiteral("copy.db-wal"))));
        QVERIFY(QDir(db->folder()).entryList({QStringLiteral("*.part-*")}).isEmpty());
        QVERIFY(o.message.contains(QStringLiteral("备份完成")));
    }

    // zentrav-cli backup while other processes tally one bill after another:
    // the copy holds the first k bills tallied, for some k, each one whole.
    void cliBackupDuringTallyLoop()
    {
        // Filler rows and 40 bills with 10 items each give the shell loop enough work to overlap
        // the four backups.
        ballast(3000);
        const QList<qint64> bills = acquisitionBills(40, 10);
        QProcess loop;
        QStringList script;
        for (qint64 id : bills)
            script << QStringLiteral("'%1' tally acquisition %2 --db '%3' --user Admin || exit 1").arg(bin("zentrav-cli")).arg(id).arg(path());
        loop.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script.join(QLatin1Char('\n'))});
        QVERIFY(loop.waitForStarted());
        QList<int> seen;
        // Four backups taken while the loop runs, each into its own file, so different copies can
        // catch different numbers of tallies.
        for (int round = 0; round < 4; ++round) {
            const QString out = file(QStringLiteral("loop%1.db").arg(round));
            const Run r = cli({QStringLiteral("backup"), QStringLiteral("--db"), path(), QStringLiteral("--to"), out});
            QVERIFY2(r.code == 0, qPrintable(r.err));
            auto copy = openCopy(out);
            QCOMPARE(copy->scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
            QString broken;
            const QList<qint64> tallied = talliedBills(*copy, 10, &broken);
            QVERIFY2(broken.isEmpty(), qPrintable(broken));
            // The copy's tallied bills must be a prefix of the order in which the loop tallied
            // them. If a copy holds 3 tallied bills, they must be bills[0], bills[1] and bills[2].
            QCOMPARE(tallied, bills.mid(0, tallied.size()));
            seen << int(tallied.size());
        }
        // Waits for the loop so the final check sees every bill tallied.
        QVERIFY(loop.waitForFinished(120000));
        QCOMPARE(loop.exitCode(), 0);
        QString broken;
        QCOMPARE(talliedBills(db->conn(), 10, &broken), bills);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        // The counts vary with timing, so they are only logged, never compared.
        qInfo() << "bills tallied in the four copies:" << seen;
    }

    void restoreReplacesAndKeepsTheOld()
    {
        // The backup holds one department and the register ends with two, so marker tells
        // afterwards which file is which.
        addDepartment(db->conn(), QStringLiteral("财务处"));
        QVERIFY(RegisterBackup::backup(path(), file(QStringLiteral("b.db"))).ok);
        addDepartment(db->conn(), QStringLiteral("后勤处"));
        // Closed because restore refuses a register that any connection keeps open.
        db->conn().close();

        const QDate day(2024, 5, 10);
        // The date is passed in so the kept file's name can be predicted exactly.
        BackupOutcome o = RegisterBackup::restore(path(), file(QStringLiteral("b.db")), day);
        QVERIFY2(o.ok, qPrintable(o.message + o.detail));
        QCOMPARE(QFileInfo(o.keptPath).fileName(), QStringLiteral("Zentrav.db.before-restore-2024-05-10"));
        QVERIFY(o.message.contains(QFileInfo(o.keptPath).fileName()));
        {
            Connection c;
            c.open(db->params());
            QCOMPARE(marker(c), QStringLiteral("财务处"));
            // The restored register is in WAL mode.
            QCOMPARE(c.scalar(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
            auto kept = openCopy(o.keptPath);
            QCOMPARE(marker(*kept), QStringLiteral("财务处,后勤处"));
            // The set-aside register still holds the pre-restore state and passes checkCopy
            // itself.
            QVERIFY(RegisterBackup::checkCopy(o.keptPath).ok);
        }
        // Twice on one day: the first kept register stays.
        o = RegisterBackup::restore(path(), file(QStringLiteral("b.db")), day);
        QVERIFY(o.ok);
        QCOMPARE(QFileInfo(o.keptPath).fileName(), QStringLiteral("Zentrav.db.before-restore-2024-05-10-2"));
        QCOMPARE(keptFiles().size(), 2);
    }

    // Another connection of this process, another process, and the program
    // itself each keep the register open: the restore is refused, nothing
    // changes, no kept copy is made; once they are gone it goes through.
    void restoreRefusedWhileOpen_data()
    {
        // Each row names who holds the register open while the restore is tried.
        QTest::addColumn<QString>("holder");
        QTest::newRow("a connection of this process") << "connection";
        QTest::newRow("the sqlite3 shell") << "sqlite3";
        QTest::newRow("the program") << "zentrav";
    }
    void restoreRefusedWhileOpen()
    {
        QFETCH(QString, holder);
        // As in the plain restore test, backup and register differ by one department.
        addDepartment(db->conn(), QStringLiteral("财务处"));
        QVERIFY(RegisterBackup::backup(path(), file(QStringLiteral("b.db"))).ok);
        addDepartment(db->conn(), QStringLiteral("后勤处"));
        // The test's own connection is closed; only the holder from this row keeps the register
        // open.
        db->conn().close();

        std::unique_ptr<Connection> conn;
        QProcess proc;
        if (holder == QLatin1String("connection")) {
            conn = std::make_unique<Connection>();
            conn->open(db->params());
        } else if (holder == QLatin1String("sqlite3")) {
            // Runs the sqlite3 shell on the register and sends it a query. Waiting for the answer,
            // two departments, shows the shell has the file open before the restore is tried.
            proc.start(QStringLiteral("sqlite3"), {path()});
            QVERIFY(proc.waitForStarted());
            proc.write("SELECT count(*) FROM Department;\n");
            QVERIFY(proc.waitForReadyRead(10000));
            QCOMPARE(proc.readAllStandardOutput().trimmed(), QByteArray("2"));
        } else {
            proc.start(bin("zentrav"), {QStringLiteral("--db"), path()});
            QVERIFY(proc.waitForStarted());
            // Open means: the program's SQLite connection holds its lock on the file.
            QTRY_VERIFY_WITH_TIMEOUT(sqliteLocksHeld(proc.processId(), path()) > 0, 20000);
        }

        const BackupOutcome o = RegisterBackup::restore(path(), file(QStringLiteral("b.db")), QDate(2024, 5, 10));
        // The refusal must leave no kept copy, and must use the in-use message.
        QVERIFY(!o.ok);
        QCOMPARE(o.message, QString::fromUtf8(BackupMessages::InUse));
        QVERIFY(keptFiles().isEmpty());

        if (conn) {
            // The holder's connection still reads the unchanged register with both departments.
            QCOMPARE(marker(*conn), QStringLiteral("财务处,后勤处"));
            conn.reset();
        } else {
            // Closing stdin makes the sqlite3 shell exit; the program is asked to quit with
            // terminate.
            if (holder == QLatin1String("sqlite3"))
                proc.closeWriteChannel();
            else
                proc.terminate();
            QVERIFY(proc.waitForFinished(20000));
        }
        // With the holder gone, the same restore now goes through and the register holds only the
        // backup's department.
        const BackupOutcome again = RegisterBackup::restore(path(), file(QStringLiteral("b.db")), QDate(2024, 5, 10));
        QVERIFY2(again.ok, qPrintable(again.message + again.detail));
        Connection c;
        c.open(db->params());
        QCOMPARE(marker(c), QStringLiteral("财务处"));
    }

    // While a restore holds the register, nobody else gets in.
    void othersWaitOutARestore()
    {
        // Filler rows make the restore take several steps, so the callback fires while the restore
        // is under way.
        ballast(3000);
        QVERIFY(RegisterBackup::backup(path(), file(QStringLiteral("b.db"))).ok);
        db->conn().close();
        bool tried = false;
        QString refusal;
        const BackupOutcome o = RegisterBackup::restore(path(), file(QStringLiteral("b.db")), QDate(2024, 5, 10), [&](qint64 done, qint64) {
            // Runs only once, at the first step after copying has begun. `tried` keeps later steps
            // from running the CLI again.
            if (done > 0 && !tried) {
                tried = true;
                const Run r = cli({QStringLiteral("report"), QStringLiteral("category-list"), QStringLiteral("--db"), path(),
                                   QStringLiteral("--csv"), file(QStringLiteral("x.csv"))});
                // Empty when the report succeeded. The check below then fails, because the report
                // was expected to be locked out.
                refusal = r.code == 0 ? QString() : r.err;
            }
            return true;
        });
        QVERIFY2(o.ok, qPrintable(o.message));
        QVERIFY(tried);
        // Accepts either message text, depending on which layer reported the lock.
        QVERIFY2(refusal.contains(QStringLiteral("锁定")) || refusal.contains(QStringLiteral("locked")), qPrintable(refusal));
    }

    void badBackupsAreRefused_data()
    {
        // `kind` picks how the bad source is made; `says` is a fragment the refusal message must
        // contain.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("says");
        QTest::newRow("text file") << "text" << "不是数据库";
        QTest::newRow("someone else's database") << "foreign" << "不是 Zentrav 数据库";
        QTest::newRow("damaged copy") << "damaged" << "完整性检查";
        QTest::newRow("from a newer program") << "newer" << "较新版本";
        QTest::newRow("the register itself") << "self" << "数据库文件本身";
        QTest::newRow("the register's log") << "wal" << "数据库文件本身";
    }
    void badBackupsAreRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, says);
        addDepartment(db->conn(), QStringLiteral("财务处"));
        // The ledger rows give the damaged case a middle page to overwrite. They also let the
        // final check confirm that the register kept all 500 rows.
        ballast(500);
        QString bad = file(QStringLiteral("bad.db"));
        if (kind == QLatin1String("text")) {
            QFile f(bad);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("Code,Name\n1,书柜\n");
        } else if (kind == QLatin1String("foreign")) {
            Connection c;
            // A valid SQLite file whose tables are not the register's schema.
            c.open(ConnectionParams::sqlite(bad));
            c.exec(QStringLiteral("CREATE TABLE Customers (Id INTEGER, Name TEXT)"));
        } else if (kind == QLatin1String("damaged") || kind == QLatin1String("newer")) {
            // A real backup, spoiled afterwards, so only the spoiling step differs from a valid
            // source.
            QVERIFY(RegisterBackup::backup(path(), bad).ok);
            if (kind == QLatin1String("newer")) {
                Connection c;
                c.open(ConnectionParams::sqlite(bad));
                c.exec(QStringLiteral("UPDATE SchemaVersion SET Version = 99"));
            } else {
                // A page of the ledger in the middle of the file overwritten from its start.
                QFile f(bad);
                QVERIFY(f.open(QIODevice::ReadWrite));
                // Halfway through the file, rounded down to a multiple of 4096. A 1,000,000-byte
                // file gives 500,000 / 4096 = 122, so the write starts at 499,712.
                f.seek(f.size() / 2 / 4096 * 4096);
                f.write(QByteArray(600, '\x5a'));
            }
        } else if (kind == QLatin1String("self")) {
            bad = path();
        } else {
            bad = path() + QStringLiteral("-wal");
            // The register's WAL file exists here because the test's own connection keeps the
            // register open.
            QVERIFY(QFile::exists(bad));
        }
        const BackupOutcome o = RegisterBackup::restore(path(), bad, QDate(2024, 5, 10));
        QVERIFY(!o.ok);
        QVERIFY2(o.message.contains(says), qPrintable(o.message));
        // Nothing was set aside and the register still has its department and all its rows, so the
        // refusal happened before anything was touched.
        QVERIFY(keptFiles().isEmpty());
        QCOMPARE(marker(db->conn()), QStringLiteral("财务处"));
        QCOMPARE(db->conn().scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt(), 500);
    }

    void backupRefusals_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("says");
        // SELF is replaced by the register's path. OTHER becomes the file of a second TestDb that
        // stays open for the whole test.
        QTest::newRow("onto the register") << "SELF" << "数据库文件本身";
        QTest::newRow("onto its log") << "SELF-wal" << "数据库文件本身";
        QTest::newRow("into a missing folder") << "nowhere/b.db" << "文件夹不存在";
        QTest::newRow("over another open register") << "OTHER" << "正在使用的数据库";
    }
    void backupRefusals()
    {
        QFETCH(QString, target);
        QFETCH(QString, says);
        addDepartment(db->conn(), QStringLiteral("财务处"));
        target.replace(QStringLiteral("SELF"), path());
        std::unique_ptr<TestDb> other;
        if (target == QLatin1String("OTHER")) {
            other = std::make_unique<TestDb>(Engine::SQLite);
            target = other->params().sqlitePath;
        }
        // Relative targets are taken inside the test folder; absolute ones are used as they are.
        const BackupOutcome o = RegisterBackup::backup(path(), QFileInfo(target).isAbsolute() ? target : file(target));
        QVERIFY(!o.ok);
        QVERIFY2(o.message.contains(says), qPrintable(o.message));
        QCOMPARE(marker(db->conn()), QStringLiteral("财务处"));
        // The source is still intact, and the other register received no departments, so nothing
        // was written over it.
        QCOMPARE(db->conn().scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        if (other)
            QCOMPARE(other->conn().scalar(QStringLiteral("SELECT count(*) FROM Department")).toInt(), 0);
    }

    // A failed copy leaves an earlier backup of the same name as it was.
    void cancelledBackupKeepsTheEarlierFile()
    {
        ballast(2000);
        const QString out = file(QStringLiteral("b.db"));
        // The first, complete backup whose bytes must survive the cancelled one.
        QVERIFY(RegisterBackup::backup(path(), out).ok);
        const QByteArray before = [&] { QFile f(out); f.open(QIODevice::ReadOnly); return f.readAll(); }();
        // More rows, so a finished second copy would differ from the first.
        ballast(10);
        // The callback returns false once `done` reaches 40, which cancels the backup partway.
        const BackupOutcome o = RegisterBackup::backup(path(), out, [](qint64 done, qint64) { return done < 40; }, 16);
        QVERIFY(!o.ok);
        QCOMPARE(o.message, QString::fromUtf8(BackupMessages::Cancelled));
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        // Only the earlier file is left: the cancelled copy left no part or journal file beside
        // it.
        QCOMPARE(QDir(db->folder()).entryList({QStringLiteral("b.db*")}), QStringList{QStringLiteral("b.db")});
    }

    // zentrav-cli given the register through a link, aimed at the files of
    // a live database by any name or link (dangling ones too): each is
    // refused, nothing is made or written, every database stays whole.
    void cliBackupRefusesLiveFiles()
    {
        addDepartment(db->conn(), QStringLiteral("财务处"));
        // link.db points at the register and is used as the --db for every case. x.db points at
        // the register's WAL file. dangling.db points at a journal file that does not exist,
        // because the register is in WAL mode.
        QVERIFY(QFile::link(path(), file(QStringLiteral("link.db"))));
        QVERIFY(QFile::link(path() + QStringLiteral("-wal"), file(QStringLiteral("x.db"))));
        QVERIFY(QFile::link(path() + QStringLiteral("-journal"), file(QStringLiteral("dangling.db"))));
        // Another register this test holds open: another program's, to zentrav-cli.
        TestDb other(Engine::SQLite);
        addDepartment(other.conn(), QStringLiteral("后勤处"));
        const QString otherPath = other.params().sqlitePath;
        // A database in rollback-journal mode in the middle of another program's transaction.
        const QString plain = file(QStringLiteral("plain.db"));
        // A database with a writer still inside its transaction, held by this process.
        auto holder = std::make_unique<WriterInTransaction>(plain, QStringLiteral("holder"));
        QVERIFY(holder->ok);
        const struct {
            QString target, says;
        } cases[] = {
            {path() + QStringLiteral("-wal"), QStringLiteral("数据库文件本身")},
            {file(QStringLiteral("x.db")), QStringLiteral("数据库文件本身")},
            {file(QStringLiteral("dangling.db")), QStringLiteral("数据库文件本身")},
            {otherPath + QStringLiteral("-wal"), QStringLiteral("的日志文件")},
            {otherPath + QStringLiteral("-journal"), QStringLiteral("的日志文件")},
            {otherPath, QStringLiteral("其他程序正在使用的数据库")},
            {plain, QStringLiteral("其他程序正在使用的数据库")},
        };
        // Every target must be refused with exit code 1 and its expected message, and without the
        // completion text.
        for (const auto &k : cases) {
            const Run r = cli({QStringLiteral("backup"), QStringLiteral("--db"), file(QStringLiteral("link.db")), QStringLiteral("--to"), k.target});
            QVERIFY2(r.code == 1, qPrintable(k.target + r.out));
            QVERIFY2(r.err.contains(k.says), qPrintable(k.target + QLatin1Char(' ') + r.err));
            QVERIFY(!r.out.contains(QStringLiteral("备份完成")));
        }
        // No journal file was created next to either register while the targets were refused.
        QVERIFY(!QFile::exists(path() + QStringLiteral("-journal")));
        QVERIFY(!QFile::exists(otherPath + QStringLiteral("-journal")));
        QCOMPARE(db->conn().scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        QCOMPARE(marker(db->conn()), QStringLiteral("财务处"));
        QCOMPARE(other.conn().scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        QCOMPARE(marker(other.conn()), QStringLiteral("后勤处"));
        // The rollback succeeding shows the writer's transaction was still live through all the
        // refusals.
        QVERIFY(holder->finish());
        holder.reset();

        // Through the link, a plain file is backed up as ever.
        const Run r = cli({QStringLiteral("backup"), QStringLiteral("--db"), file(QStringLiteral("link.db")), QStringLiteral("--to"), file(QStringLiteral("b.db"))});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(marker(*openCopy(file(QStringLiteral("b.db")))), QStringLiteral("财务处"));
    }

    // Copies that killed backups and restores left are found by their one
    // name and removed by the next backup; a copy another program is still
    // making (it holds SQLite's locks) is left alone.
    void leftoversOfKilledAttemptsAreRemoved()
    {
        addDepartment(db->conn(), QStringLiteral("财务处"));
        // Leftovers with several base names, including a kept-register name, each 4096 bytes of
        // filler. The backup below writes only b.db, so removing the others shows cleanup goes by
        // the shared suffix.
        for (const char *name : {"b.db.zentrav-part", "b.db.zentrav-part-journal", "old.db.zentrav-part",
                                 "Zentrav.db.before-restore-2024-05-10.zentrav-part", "Zentrav.db.before-restore-2024-05-10.zentrav-part-journal"}) {
            QFile f(file(QString::fromUtf8(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4096, 'x'));
        }
        const QString busy = file(QStringLiteral("busy.db.zentrav-part"));
        // A part file that a live SQLite writer holds locked; cleanup must skip it.
        WriterInTransaction holder(busy, QStringLiteral("maker"));
        QVERIFY(holder.ok);
        const Run r = cli({QStringLiteral("backup"), QStringLiteral("--db"), path(), QStringLiteral("--to"), file(QStringLiteral("b.db"))});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // Exactly the locked part file remains after the backup.
        QCOMPARE(QDir(db->folder()).entryList({QStringLiteral("*.zentrav-part*")}, QDir::Files), QStringList{QStringLiteral("busy.db.zentrav-part")});
        QVERIFY(RegisterBackup::checkCopy(file(QStringLiteral("b.db"))).ok);
        // The writer's transaction was still intact after the backup ran.
        QVERIFY(holder.finish());
    }

    // A restore from a copy in write-ahead-log mode (a register copied by
    // hand) leaves nothing beside the register, its kept copy and the source.
    void restoreLeavesNothingBehind()
    {
        addDepartment(db->conn(), QStringLiteral("财务处"));
        QVERIFY(QDir(db->folder()).mkdir(QStringLiteral("copies")));
        const QString copy = file(QStringLiteral("copies/hand.db"));
        // VACUUM INTO writes a compacted copy of the register into the subfolder.
        db->conn().exec(QStringLiteral("VACUUM INTO ?"), QVariantList{copy});
        {
            // A raw Qt connection switches the copy to WAL mode. It lives in its own scope so the
            // QSqlDatabase handle is gone before removeDatabase.
            QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("walcopy"));
            c.setDatabaseName(copy);
            QVERIFY(c.open());
            QSqlQuery q(c);
            QVERIFY(q.exec(QStringLiteral("PRAGMA journal_mode=WAL")));
            q.finish();
            c.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("walcopy"));
        // The header now marks WAL mode.
        QCOMPARE(journalFlags(copy), QByteArray("\x02\x02", 2));
        addDepartment(db->conn(), QStringLiteral("后勤处"));
        db->conn().close();
        // The folder's files before the restore, so anything new can be spotted.
        const QStringList before = QDir(db->folder()).entryList(QDir::Files);

        const BackupOutcome o = RegisterBackup::restore(path(), copy, QDate(2024, 5, 10));
        QVERIFY2(o.ok, qPrintable(o.message + o.detail));
        // The only new file in the register's folder is the kept register.
        QCOMPARE(QDir(db->folder()).entryList(QDir::Files), QStringList(before) << QStringLiteral("Zentrav.db.before-restore-2024-05-10"));
        // No WAL or shared-memory file was left beside the source copy.
        QCOMPARE(QDir(file(QStringLiteral("copies"))).entryList(QDir::Files), QStringList{QStringLiteral("hand.db")});
        Connection c;
        c.open(db->params());
        QCOMPARE(marker(c), QStringLiteral("财务处"));
    }

    // A register on read-only media (a folder and file this user cannot
    // write, so SQLite cannot make the log's shared memory) is backed up.
    void readOnlyRegisterIsBackedUp()
    {
        // Root bypasses file permissions, so as root the CLI has to run as another user through
        // runuser. The test is skipped when runuser is missing.
        const bool root = ::geteuid() == 0;
        const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"));
        if (root && runuser.isEmpty())
            QSKIP("running as root without runuser: no user for whom a folder is read-only");
        addDepartment(db->conn(), QStringLiteral("财务处"));
        QVERIFY(QDir(db->folder()).mkdir(QStringLiteral("ro")) && QDir(db->folder()).mkdir(QStringLiteral("out")));
        const QString reg = file(QStringLiteral("ro/Zentrav.db"));
        // The register under test is a copy in the subfolder that will be made read-only.
        db->conn().exec(QStringLiteral("VACUUM INTO ?"), QVariantList{reg});
        {
            Connection c;
            c.open(ConnectionParams::sqlite(reg));
            // The connection closes at the end of this block. The check that follows shows no WAL
            // file was left.
            c.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        }
        QVERIFY(!QFile::exists(reg + QStringLiteral("-wal")));
        const auto ro = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        const auto x = QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
        // The register becomes read-only for everyone, and its folder readable and searchable but
        // not writable. The test folder is writable by its owner only, and the output folder by
        // everyone, so the other user can still write the backup.
        QVERIFY(QFile::setPermissions(reg, ro));
        QVERIFY(QFile::setPermissions(file(QStringLiteral("ro")), ro | x));
        QVERIFY(QFile::setPermissions(db->folder(), ro | x | QFileDevice::WriteOwner));
        QVERIFY(QFile::setPermissions(file(QStringLiteral("out")), ro | x | QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther));
        const QString out = file(QStringLiteral("out/b.db"));
        QProcess p;
        if (root)
            p.start(runuser, {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"), cliProgram(), QStringLiteral("backup"),
                              QStringLiteral("--db"), reg, QStringLiteral("--to"), out});
        else
            p.start(cliProgram(), {QStringLiteral("backup"), QStringLiteral("--db"), reg, QStringLiteral("--to"), out});
        // Two-minute limit, the same as cli().
        QVERIFY(p.waitForFinished(120000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(p.exitCode() == 0, qPrintable(err));
        QVERIFY(QString::fromUtf8(p.readAllStandardOutput()).contains(QStringLiteral("备份完成")));
        QVERIFY(RegisterBackup::checkCopy(out).ok);
        QCOMPARE(marker(*openCopy(out)), QStringLiteral("财务处"));
        // The backup left no WAL or shared-memory file in the read-only folder.
        QCOMPARE(QDir(file(QStringLiteral("ro"))).entryList(QDir::Files), QStringList{QStringLiteral("Zentrav.db")});
        // Gives the owner write access to the folder again so the test folder can be removed in
        // cleanup.
        QFile::setPermissions(file(QStringLiteral("ro")), ro | x | QFileDevice::WriteOwner);
    }

    void cliCommands()
    {
        addDepartment(db->conn(), QStringLiteral("财务处"));
        const QString out = file(QStringLiteral("cli.db"));
        Run r = cli({QStringLiteral("backup"), QStringLiteral("--db"), path(), QStringLiteral("--to"), out});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(r.out.contains(QStringLiteral("备份完成")));
        // The register now differs from the backup, so the restore's effect can be seen.
        addDepartment(db->conn(), QStringLiteral("后勤处"));

        // Refused while this test's own connection is open …
        r = cli({QStringLiteral("restore"), QStringLiteral("--db"), path(), QStringLiteral("--from"), out, QStringLiteral("--user"), QStringLiteral("Admin")});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QString::fromUtf8(BackupMessages::InUse)), qPrintable(r.err));
        // … and done once it is closed.
        db->conn().close();
        r = cli({QStringLiteral("restore"), QStringLiteral("--db"), path(), QStringLiteral("--from"), out, QStringLiteral("--user"), QStringLiteral("Admin")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(r.out.contains(QStringLiteral("before-restore-")));
        // Exactly one register was set aside by the successful CLI restore.
        QCOMPARE(keptFiles().size(), 1);

        // A file that is not ours is neither backed up nor restored over.
        const QString foreign = file(QStringLiteral("foreign.db"));
        {
            Connection c;
            c.open(ConnectionParams::sqlite(foreign));
            c.exec(QStringLiteral("CREATE TABLE Customers (Id INTEGER)"));
        }
        // A SQLite file with a different schema must not be backed up, and no output file may be
        // made.
        r = cli({QStringLiteral("backup"), QStringLiteral("--db"), foreign, QStringLiteral("--to"), file(QStringLiteral("f.db"))});
        QCOMPARE(r.code, 1);
        QVERIFY(r.err.contains(QStringLiteral("不是 Zentrav 数据库")));
        QVERIFY(!QFile::exists(file(QStringLiteral("f.db"))));
        // Restoring over a file that is not one of these registers is refused too, even from a
        // valid backup.
        r = cli({QStringLiteral("restore"), QStringLiteral("--db"), foreign, QStringLiteral("--from"), out, QStringLiteral("--user"), QStringLiteral("Admin")});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("不是 Zentrav 数据库")), qPrintable(r.err));

        // Usage errors.
        QCOMPARE(cli({QStringLiteral("backup"), QStringLiteral("--db"), path()}).code, 2);
        QCOMPARE(cli({QStringLiteral("restore"), QStringLiteral("--from"), out}).code, 2);
        // A PostgreSQL connection is a usage error for backup, and the message points the user to
        // the dump command instead.
        r = cli({QStringLiteral("backup"), QStringLiteral("--pg"), QStringLiteral("host=db1 port=5433 dbname=zentrav user=clerk"),
                 QStringLiteral("--to"), out});
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(QStringLiteral("pg_dump --format=custom")), qPrintable(r.err));
    }

    // restore logs its user in to the register it replaces, with the rights
    // of 系统管理, as tally does; for anyone else nothing is replaced.
    void restoreAsksWhoRestores_data()
    {
        // `user` is the extra CLI arguments, `code` the expected exit code, and `says` a fragment
        // of stderr. The success row uses an empty fragment, which any output contains.
        QTest::addColumn<QStringList>("user");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");
        QTest::newRow("no user") << QStringList() << 2 << "--user CODE";
        QTest::newRow("unknown user") << QStringList{"--user", "nobody"} << 1 << "没有登录编号为 nobody 的职员";
        QTest::newRow("rights 2") << QStringList{"--user", "clerk2"} << 1 << "职员 clerk2 的操作权限不够（恢复数据库需要“系统管理”权限），没有恢复数据库。";
        // RIGHT and WRONG are placeholders that the test replaces with paths to password files.
        QTest::newRow("wrong password") << QStringList{"--user", "boss", "--password-file", "WRONG"} << 1 << "密码错误";
        QTest::newRow("rights 3") << QStringList{"--user", "boss", "--password-file", "RIGHT"} << 0 << "";
    }
    void restoreAsksWhoRestores()
    {
        QFETCH(QStringList, user);
        QFETCH(int, code);
        QFETCH(QString, says);
        Connection &c = db->conn();
        const QString staff = QStringLiteral("INSERT INTO Staffer (Code, Name, czqx, Pass) VALUES (?,?,?,?)");
        // A staffer with rights 2 and an empty password, and one with rights 3 whose password is
        // stored as a hash.
        c.exec(staff, QVariantList{QStringLiteral("clerk2"), QStringLiteral("丙"), 2, QString(QLatin1String(""))});
        c.exec(staff, QVariantList{QStringLiteral("boss"), QStringLiteral("甲"), 3, PasswordHash::make(QStringLiteral("对的"))});
        addDepartment(c, QStringLiteral("财务处"));
        const QString backup = file(QStringLiteral("b.db"));
        QVERIFY(RegisterBackup::backup(path(), backup).ok);
        addDepartment(c, QStringLiteral("后勤处"));
        c.close();
        // Writes each password file. The anchored pattern replaces only arguments that are exactly
        // the placeholder, not arguments that merely contain it.
        for (const auto &[name, text] : {std::pair{QStringLiteral("RIGHT"), QStringLiteral("对的")}, std::pair{QStringLiteral("WRONG"), QStringLiteral("错的")}}) {
            QFile f(file(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text.toUtf8() + "\n");
            user.replaceInStrings(QRegularExpression(QStringLiteral("^%1$").arg(name)), f.fileName());
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removed from the child's environment so a value in the test's own environment cannot
        // reach the CLI.
        env.remove(QStringLiteral("ZENTRAV_PASSWORD"));
        const Run r = runCli(QStringList{QStringLiteral("restore"), QStringLiteral("--db"), path(), QStringLiteral("--from"), backup} + user, 120000, env);
        QVERIFY2(r.code == code, qPrintable(r.err));
        QVERIFY2(r.err.contains(says), qPrintable(r.err));
        Connection after;
        after.open(db->params());
        // On success the register is the backup and one register was kept. On any refusal the
        // register is untouched and nothing was kept.
        QCOMPARE(marker(after), code == 0 ? QStringLiteral("财务处") : QStringLiteral("财务处,后勤处"));
        QCOMPARE(keptFiles().size(), code == 0 ? 1 : 0);
    }

    void postgresqlCommands()
    {
        const ConnectionParams plain = ConnectionParams::fromPgString(QStringLiteral("host=db1 port=5433 dbname=zentrav user=clerk"));
        // The expected commands are fixed strings built from the parameters and the date, so any
        // change in quoting or option order shows up here.
        QCOMPARE(RegisterBackup::postgresqlBackupCommand(plain, QDate(2024, 5, 10)),
                 QStringLiteral("pg_dump --format=custom --file=zentrav-2024-05-10.dump --dbname='host=db1 port=5433 dbname=zentrav user=clerk'"));
        QCOMPARE(RegisterBackup::postgresqlRestoreCommand(plain, QDate(2024, 5, 10)),
                 QStringLiteral("pg_restore --clean --if-exists --single-transaction --dbname='host=db1 port=5433 dbname=zentrav user=clerk' "
                                "zentrav-2024-05-10.dump"));

        // Blanks and quotes survive the shell and libpq: the shell hands the
        // tool the words we meant, and libpq reads back the same values.
        ConnectionParams odd = plain;
        // A database name with a blank, and a user name with a single quote and a backslash, test
        // the quoting.
        odd.database = QStringLiteral("资产 登记");
        odd.user = QStringLiteral("o'neil\\x");
        for (const QString &command : {RegisterBackup::postgresqlBackupCommand(odd, QDate(2024, 5, 10)),
                                       RegisterBackup::postgresqlRestoreCommand(odd, QDate(2024, 5, 10))}) {
            QProcess sh;
            // Shell functions stand in for pg_dump and pg_restore and print each argument on its
            // own line. This shows how the shell splits the command without either tool installed.
            sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("pg_dump() { printf '%s\\n' \"$@\"; }; pg_restore() { pg_dump \"$@\"; }; ") + command});
            QVERIFY(sh.waitForFinished(10000));
            const QStringList words = QString::fromUtf8(sh.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            // The dump file name must come through as one word, either alone or after --file=.
            QVERIFY2(words.contains(QStringLiteral("资产 登记-2024-05-10.dump")) || words.contains(QStringLiteral("--file=资产 登记-2024-05-10.dump")),
                     qPrintable(words.join(QLatin1Char('|'))));
            QString dbname;
            // Takes the last --dbname= argument and strips its 9-character prefix.
            for (const QString &w : words)
                if (w.startsWith(QLatin1String("--dbname=")))
                    dbname = w.mid(9);
            // Parsing the connection string again must give back the same database, user and port.
            const ConnectionParams back = ConnectionParams::fromPgString(dbname);
            QCOMPARE(back.database, odd.database);
            QCOMPARE(back.user, odd.user);
            QCOMPARE(back.port, 5433);
        }
    }
};

// Runs the tests without a GUI. The moc include below is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(BackupTest)
#include "tst_cli_backup.moc"
