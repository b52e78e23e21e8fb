/*
 * Tests the generate command, which builds a synthetic register from item and bill counts, a seed
 * and a reference day. Results are compared through hashes of table contents and through per-row
 * text dumps. These checks show that equal seeds give equal registers, that a PostgreSQL target
 * receives the same rows as a SQLite file and keeps counting Ids after them, and that bill dates
 * stop at the reference day. The tests also read the progress lines on stderr and the refusals: an
 * existing file or a database that already has tables is not overwritten, and bad arguments create
 * no file.
 */
#include "data/connection.h"
#include "data/dialect.h"
#include "support/cli.h"
#include "support/testdb.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// The synthetic register the benchmarks use.
class CliGenerateTest : public QObject {
    Q_OBJECT
private:
    // Keeps only the exit code of a run whose stdout and stderr these tests don't need.
    static int cli(const QStringList &args) { return runCli(args, 120000).code; }
    static QByteArray fileDigest(const QString &path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        // Returns SHA-256 of the file's bytes; an unreadable file gives an empty array, so equal
        // digests prove equal contents only when the file opened.
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }
    static QByteArray digest(Connection &c)
    {
        QCryptographicHash h(QCryptographicHash::Sha256);
        // Tables are hashed in a fixed order and rows in Id order, so equal registers give equal
        // hashes whatever order the rows were inserted in.
        for (const char *t : {"Asset", "Asset_Add", "Asset_Move", "Asset_Move_Item", "Asset_Loan", "Asset_Service", "Asset_Discard", "Staffer"}) {
            QSqlQuery q = c.query(QStringLiteral("SELECT * FROM %1 ORDER BY Id").arg(QLatin1String(t)));
            while (q.next())
                for (int i = 0; i < 8; ++i)
                    h.addData(q.value(i).toString().toUtf8());
        }
        return h.result();
    }

    // Every row of a table in Id order, each value as text: dates in the
    // canonical form whatever the engine hands back.
    static QStringList rowsOf(Connection &c, const char *table)
    {
        QStringList rows;
        // The table name is quoted by the connection, so the same call works on SQLite and
        // PostgreSQL.
        QSqlQuery q = c.query(QStringLiteral("SELECT * FROM %1 ORDER BY Id").arg(c.quote(QLatin1String(table))));
        while (q.next()) {
            QStringList values;
            for (int i = 0; i < q.record().count(); ++i) {
                const QVariant v = q.value(i);
                // Null is written as "(null)" so it can't match an empty string. A date-time is
                // printed in canonical form, so a SQLite text value and a PostgreSQL timestamp
                // compare as equal.
                values << (v.isNull() ? QStringLiteral("(null)")
                                      : v.typeId() == QMetaType::QDateTime ? Dialect::canonicalDateTime(v.toDateTime())
                                                                           : v.toString());
            }
            rows << values.join(QLatin1Char('|'));
        }
        return rows;
    }

private slots:
    // On a server the generator writes, through COPY, the register it writes
    // into a SQLite file, row for row; the server's autonumbers go on after
    // its rows, and a database that already holds tables is left alone.
    void sameRegisterOnTheServer()
    {
        // The test runs only when a PostgreSQL server is available.
        SKIP_UNLESS_PG_SERVER();
        // One shape is used for both targets, so the file and the server should receive identical
        // rows.
        const QStringList shape{QStringLiteral("--items"), QStringLiteral("3000"), QStringLiteral("--bills"), QStringLiteral("1500"),
                                QStringLiteral("--seed"), QStringLiteral("5"), QStringLiteral("--today"), QStringLiteral("2026-06-30")};
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("g.db"));
        QCOMPARE(cli(QStringList{QStringLiteral("generate"), QStringLiteral("--db"), path} + shape), 0);
        TestDb server(Engine::PostgreSQL, false);
        QCOMPARE(cli(QStringList{QStringLiteral("generate")} + server.cliArgs() + shape), 0);
        Connection file;
        file.open(ConnectionParams::sqlite(path), Connection::NoFlags);
        Connection &pg = server.conn();
        for (const char *t : {"Units", "Positions", "AddMode", "DecMode", "Factory", "Firm", "AssetType", "Department", "Staffer", "Asset",
                              "Asset_Add", "Asset_Move", "Asset_Move_Item", "Asset_Loan", "Asset_Service", "Asset_Discard"}) {
            const QStringList expected = rowsOf(file, t);
            // Each table must have rows in the file, so a table that stayed empty on both sides
            // can't pass the comparison.
            QVERIFY2(!expected.isEmpty(), t);
            QCOMPARE(rowsOf(pg, t), expected);
        }
        for (const char *t : {"Asset", "Asset_Add", "Staffer"}) {
            const qint64 highest = pg.scalar(QStringLiteral("SELECT max(Id) FROM %1").arg(pg.quote(QLatin1String(t)))).toLongLong();
            pg.exec(QStringLiteral("INSERT INTO %1 (Code) VALUES ('new')").arg(pg.quote(QLatin1String(t))));
            // An insert that gives only Code must receive the next Id after the generated rows:
            // 3000 generated items give Id 3001.
            QCOMPARE(pg.scalar(QStringLiteral("SELECT Id FROM %1 WHERE Code = 'new'").arg(pg.quote(QLatin1String(t)))).toLongLong(), highest + 1);
        }

        const CliRun again = runCli(QStringList{QStringLiteral("generate")} + server.cliArgs() + shape);
        QCOMPARE(again.code, 1);
        QCOMPARE(again.err.trimmed(), QStringLiteral("数据库里已有数据表，不会覆盖：") + server.params().describe());
        // The second generate exits with 1 and names the target. The count stays 3001 (3000
        // generated plus the one inserted above), so nothing was overwritten.
        QCOMPARE(pg.scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt(), 3001);
    }

    void sameSeedSameRegister()
    {
        QTemporaryDir dir;
        QByteArray digests[3];
        // Two runs use the same seed and one uses another: equal seeds must give equal digests,
        // and a different seed a different digest.
        const char *seeds[] = {"5", "5", "6"};
        for (int i = 0; i < 3; ++i) {
            const QString path = dir.filePath(QStringLiteral("g%1.db").arg(i));
            QCOMPARE(cli({QStringLiteral("generate"), QStringLiteral("--db"), path, QStringLiteral("--items"), QStringLiteral("3000"),
                          QStringLiteral("--bills"), QStringLiteral("1500"), QStringLiteral("--seed"), QString::fromLatin1(seeds[i]),
                          QStringLiteral("--today"), QStringLiteral("2026-06-30")}),
                     0);
            Connection c;
            c.open(ConnectionParams::sqlite(path), Connection::NoFlags);
            digests[i] = digest(c);
            QCOMPARE(c.scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt(), 3000);
            // Every item state and every kind of bill in more than one state.
            QCOMPARE(c.scalar(QStringLiteral("SELECT count(DISTINCT State) FROM Asset")).toInt(), 5);
            // Acquisition, transfer and write-off bills each have exactly two states, while loans
            // and services have at least three.
            for (const char *t : {"Asset_Add", "Asset_Move", "Asset_Discard"})
                QCOMPARE(c.scalar(QStringLiteral("SELECT count(DISTINCT State) FROM %1").arg(QLatin1String(t))).toInt(), 2);
            for (const char *t : {"Asset_Loan", "Asset_Service"})
                QVERIFY(c.scalar(QStringLiteral("SELECT count(DISTINCT State) FROM %1").arg(QLatin1String(t))).toInt() >= 3);
            // Bill codes never repeat within a table; item codes never repeat.
            for (const char *t : {"Asset_Add", "Asset_Move", "Asset_Loan", "Asset_Service", "Asset_Discard", "Asset"})
                QCOMPARE(c.scalar(QStringLiteral("SELECT count(*) - count(DISTINCT Code) FROM %1").arg(QLatin1String(t))).toInt(), 0);
            // Every transfer line belongs to a transfer.
            QCOMPARE(c.scalar(QStringLiteral("SELECT count(*) FROM Asset_Move_Item WHERE MoveId NOT IN (SELECT Id FROM Asset_Move)")).toInt(), 0);
        }
        QCOMPARE(digests[0], digests[1]);
        QVERIFY(digests[0] != digests[2]);
    }

    // A demo register looks worked in: bills of every kind reach up to its
    // day (today unless --today names one) and none lies after it, and an
    // item's name says what its category is.
    void billsReachTodayAndNamesFollowTheirCategory_data()
    {
        QTest::addColumn<QString>("today"); // empty: the machine's date
        QTest::newRow("today") << QString();
        QTest::newRow("a fixed day") << QStringLiteral("2025-03-10");
    }
    void billsReachTodayAndNamesFollowTheirCategory()
    {
        QFETCH(QString, today);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("demo.db"));
        QStringList args{QStringLiteral("generate"), QStringLiteral("--db"), path, QStringLiteral("--items"), QStringLiteral("3000"),
                         QStringLiteral("--bills"), QStringLiteral("600")};
        if (!today.isEmpty())
            args << QStringLiteral("--today") << today;
        QCOMPARE(cli(args), 0);
        // An empty row means the machine's own date, which must match what the tool used when no
        // --today is given.
        const QDate day = today.isEmpty() ? QDate::currentDate() : QDate::fromString(today, Qt::ISODate);
        Connection c;
        c.open(ConnectionParams::sqlite(path), Connection::NoFlags);
        struct Dated { const char *table, *column; };
        for (const Dated &t : {Dated{"Asset_Move", "MoveDate"}, Dated{"Asset_Loan", "LoanDate"}, Dated{"Asset_Service", "ServiceDate"},
                               Dated{"Asset_Discard", "DecDate"}, Dated{"Asset_Add", "BuildDate"}}) {
            // %1 is the table and %2 its date column. Only the count is checked, and it counts
            // rows in the 31 days up to the reference day. For 2025-03-10 the window runs from
            // 2025-02-07 up to, but not including, 2025-03-11.
            const QString sql = QStringLiteral("SELECT max(%2), count(*) FROM %1 WHERE %2 >= ? AND %2 < ?")
                                    .arg(QLatin1String(t.table), QLatin1String(t.column));
            // Some in the month before the day, for the windows open on it.
            QSqlQuery q = c.query(sql, {Dialect::canonicalDate(day.addDays(-31)), Dialect::canonicalDate(day.addDays(1))});
            QVERIFY(q.next());
            QVERIFY2(q.value(1).toInt() > 0, t.table);
            // No bill may be dated on or after the day following the reference day.
            QVERIFY2(c.scalar(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 >= ?").arg(QLatin1String(t.table), QLatin1String(t.column)),
                              {Dialect::canonicalDate(day.addDays(1))})
                             .toInt() == 0,
                     t.table);
        }
        // At least one transfer tallied (State 1) within those 31 days must exist.
        QVERIFY(c.scalar(QStringLiteral("SELECT count(*) FROM Asset_Move WHERE State = 1 AND MoveDate >= ?"),
                         {Dialect::canonicalDate(day.addDays(-31))})
                    .toInt() > 0);
        // 计算机（甲型） under 甲型计算机, and so for every item and acquisition bill.
        for (const char *t : {"Asset", "Asset_Add"}) {
            // The expected name is the category name minus its first two characters, followed by
            // those two characters in full-width brackets. Because the sum must equal the count,
            // every row has to match.
            const QString sql = QStringLiteral("SELECT count(*), sum(CASE WHEN a.Name = substr(t.Name, 3) || '（' || substr(t.Name, 1, 2) || '）' "
                                               "THEN 1 ELSE 0 END) FROM %1 a JOIN AssetType t ON t.Id = a.Type")
                                    .arg(QLatin1String(t));
            QSqlQuery q = c.query(sql);
            QVERIFY(q.next());
            QVERIFY(q.value(0).toInt() > 0);
            // A count of zero would pass this equality, so it is ruled out just above.
            QCOMPARE(q.value(1).toInt(), q.value(0).toInt());
        }
    }

    // A long run tells on stderr how far it is, table by table, and what it
    // does after the rows; here told at every 1024 rows instead of every
    // few seconds. A run over before the first interval says nothing there.
    void longRunShowsProgress_data()
    {
        QTest::addColumn<bool>("server");
        QTest::newRow("sqlite") << false;
        QTest::newRow("postgresql") << true;
    }
    void longRunShowsProgress()
    {
        QFETCH(bool, server);
        QTemporaryDir dir;
        std::unique_ptr<TestDb> pg;
        QStringList where{QStringLiteral("--db"), dir.filePath(QStringLiteral("p.db"))};
        if (server) {
            SKIP_UNLESS_PG_SERVER();
            // The server database lives in a unique_ptr so it outlasts the branch and stays up
            // until the test ends.
            pg = std::make_unique<TestDb>(Engine::PostgreSQL, false);
            where = pg->cliArgs();
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The variable is set only in the environment passed to this child process.
        env.insert(QStringLiteral("ZENTRAV_PROGRESS_MS"), QStringLiteral("0"));
        const CliRun r = runCli(QStringList{QStringLiteral("generate")} + where +
                                    QStringList{QStringLiteral("--items"), QStringLiteral("3000"), QStringLiteral("--bills"), QStringLiteral("1500")},
                                120000, env);
        QCOMPARE(r.code, 0);
        // Each stderr line is cut at its first full-width bracket, so the exact order and wording
        // can be compared.
        QStringList lines = r.err.trimmed().split(QLatin1Char('\n'));
        for (QString &l : lines)
            l = l.section(QStringLiteral("（"), 0, 0); // the seconds apart
        // Progress is reported at each multiple of 1024 and at the final count: 1024, 2048 and
        // 3000 for items, and 1024 and 1500 for bills, followed by the commit line.
        QStringList expected{QStringLiteral("已写入物品 1024 / 3000"), QStringLiteral("已写入物品 2048 / 3000"), QStringLiteral("已写入物品 3000 / 3000"),
                             QStringLiteral("已写入单据 1024 / 1500"), QStringLiteral("已写入单据 1500 / 1500"), QStringLiteral("正在提交……")};
        if (server)
            expected << QStringLiteral("正在整理数据库（VACUUM ANALYZE）……").section(QStringLiteral("（"), 0, 0);
        QCOMPARE(lines, expected);
        // The summary on stdout repeats the counts that were asked for.
        QVERIFY(r.out.startsWith(QStringLiteral("已生成 3000 件物品、1500 张单据")));
    }

    // A register already there is left byte for byte as it was, and bad
    // arguments make no file; each refusal says why on stderr.
    void refusesToOverwriteOrBadArguments()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("g.db"));
        // A first run with 10 items creates the file that the second run must refuse to replace.
        QCOMPARE(cli({QStringLiteral("generate"), QStringLiteral("--db"), path, QStringLiteral("--items"), QStringLiteral("10")}), 0);
        const QByteArray before = fileDigest(path);
        const QStringList filesBefore = QDir(dir.path()).entryList(QDir::Files);
        CliRun r = runCli({QStringLiteral("generate"), QStringLiteral("--db"), path, QStringLiteral("--items"), QStringLiteral("20")});
        QCOMPARE(r.code, 1);
        QCOMPARE(r.err.trimmed(), QStringLiteral("文件已存在，不会覆盖：") + path);
        QCOMPARE(fileDigest(path), before);
        // Both the file's bytes and the folder's file list must be unchanged, so the refused run
        // left no side file behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), filesBefore);
        {
            Connection c;
            c.open(ConnectionParams::sqlite(path), Connection::NoFlags);
            // The original 10 items are still there.
            QCOMPARE(c.scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt(), 10);
        }

        const QString other = dir.filePath(QStringLiteral("h.db"));
        r = runCli({QStringLiteral("generate"), QStringLiteral("--db"), other, QStringLiteral("--items"), QStringLiteral("x")});
        // A non-numeric --items value exits with 2, names the bad option and creates no file.
        QCOMPARE(r.code, 2);
        QCOMPARE(r.err.trimmed(), QStringLiteral("generate: 参数有误：--items"));
        QVERIFY(!QFileInfo::exists(other));
        r = runCli({QStringLiteral("generate"), QStringLiteral("--items"), QStringLiteral("10")});
        QCOMPARE(r.code, 2);
        QCOMPARE(r.err.trimmed(), QStringLiteral("用法: zentrav-cli generate (--db FILE | --pg \"host=… dbname=… user=…\") --items N [--bills M] [--seed S] [--today YYYY-MM-DD]"));
        // With no --db or --pg the command prints its usage, exits with 2 and adds no file.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), filesBefore);
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(CliGenerateTest)
#include "tst_cli_generate.moc"
