// The old program's database brought into a new register, on both engines:
// from what mdbtools prints (tests/support/mdbfixture), every table and
// value arrives as it was; rows that cannot be kept are refused with their
// reason, and nothing or everything is written.
#include "data/connection.h"
#include "data/dialect.h"
#include "import/legacyimport.h"
#include "import/mdbsource.h"
#include "support/enginesuite.h"
#include "support/fixtures.h"
#include "support/mdbfixture.h"
#include "support/testdb.h"

#include <QFile>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

// Registered so that Engine values can travel inside QVariant, which Qt's data-driven test columns
// require.
Q_DECLARE_METATYPE(Engine)

using Mutation = std::function<void(MdbFixture &)>;
// Registered so that a fixture-editing lambda can be a QTest data column, as `mutate` is in the
// refusal and not-the-old-database tables.
Q_DECLARE_METATYPE(Mutation)

namespace {

// The field `column` of the row `table` holds for that key.
void setField(MdbFixture &f, const QString &table, int row, const QString &column, const QByteArray &value)
{
    // `row` is a position in the fixture's row list, not the row's Id key. A column name that
    // matches nothing leaves the fixture unchanged.
    MdbFixture::Table &t = f.table(table);
    for (int i = 0; i < t.columns.size(); ++i)
        if (t.columns[i].name == column)
            t.rows[row][i] = value;
}

} // namespace

// Each test slot runs once per database engine, and the checks below hold on SQLite and PostgreSQL
// alike.
class TestImportLegacy : public EngineSuite {
    Q_OBJECT
private:
    // Holds every dump folder and left-out list written during the run. It is shared by all test
    // functions, so the names written into it must not collide.
    QTemporaryDir dir;

    // Returns the row as a map keyed by lower-cased column names, so the checks do not depend on
    // how an engine cases its identifiers. If no row has that Id the map is empty, which is how
    // the tests assert that a key is absent.
    QVariantMap row(const QString &table, const QVariant &id)
    {
        QSqlQuery q = c().query(QStringLiteral("SELECT * FROM %1 WHERE %2 = ?").arg(c().quote(table), c().quote(QStringLiteral("Id"))), QVariantList{id});
        QVariantMap m;
        if (q.next())
            for (int i = 0; i < q.record().count(); ++i)
                m.insert(q.record().fieldName(i).toLower(), q.value(i));
        return m;
    }
    // Table names are quoted through the connection's dialect, matching how row() builds its
    // query.
    qint64 count(const QString &table) { return c().scalar(QStringLiteral("SELECT count(*) FROM %1").arg(c().quote(table))).toLongLong(); }

    // Writes the fixture out as a fresh dump, reads it back through MdbDumpSource and runs the
    // real import on it. The progress callback defaults to empty, meaning no cancellation.
    LegacyImportOutcome import(const MdbFixture &f, const LegacyImportOptions &options, const LegacyImport::Progress &progress = {})
    {
        // Pre-incrementing gives dump-1, dump-2 and so on. Every call gets its own folder, so
        // files from an earlier dump can never mix into a later one.
        const QString folder = dir.filePath(QStringLiteral("dump-%1").arg(++m_dumps));
        f.write(folder);
        MdbDumpSource source(folder);
        return LegacyImport::run(c(), source, options, progress);
    }
    // Counts dumps across the whole test object. refusedRows also reuses it to give each data
    // row's left-out file a distinct name.
    int m_dumps = 0;

private slots:
    // Runs before every test function and every data row. On PostgreSQL the test is skipped when
    // no server is reachable.
    void init()
    {
        // Importing an old register fills a whole new one, its staff and their Staffer.Pass included: the owner's work.
        if (TestDb::currentEngine() == Engine::PostgreSQL)
            SKIP_UNLESS_PG_SERVER();
        db = TestDb::forCurrentRow(TestDb::As::Owner);
    }

    // The same old register is imported with its texts encoded either way, and every Chinese value
    // checked below must come out identical.
    void theOldRegisterArrivesWhole_data()
    {
        QTest::addColumn<bool>("gbk");
        QTest::newRow("texts in UTF-8 (a Jet 4 file)") << false;
        QTest::newRow("texts in GBK") << true;
    }
    void theOldRegisterArrivesWhole()
    {
        QFETCH(bool, gbk);
        const MdbFixture f = MdbFixture::oldRegister(gbk);
        const LegacyImportOutcome o = import(f, {});
        // On failure, prints the message, the detail and the full per-table report, so the reason
        // the import stopped is visible.
        QVERIFY2(o.ok, qPrintable(o.message + QLatin1Char('\n') + o.detail + QLatin1Char('\n') + o.reportLines().join(QLatin1Char('\n'))));
        QVERIFY(o.written);
        QVERIFY(o.badRows.isEmpty());

        // Every row of every table, and nothing of the new register's seed.
        for (const MdbFixture::Table &t : f.tables)
            if (t.name != QLatin1String("Depreciate"))
                QCOMPARE(count(t.name), qint64(t.rows.size()));
        // The report says Depreciate read 1 row and wrote 0, so it is left out of the per-table
        // count check and must stay empty.
        QCOMPARE(count(QStringLiteral("Depreciate")), 0);
        // The new register's seeded 'Admin' staffer is gone. Here the imported staff replace it,
        // unlike withoutAnAdministratorTheNewRegistersStays, where it is kept.
        QCOMPARE(c().scalar(QStringLiteral("SELECT count(*) FROM Staffer WHERE Code = 'Admin'")).toInt(), 0);
        // Key 3 of PopedomItem carries the old file's name, showing that imported rows replace the
        // new register's own rows there.
        QCOMPARE(row(QStringLiteral("PopedomItem"), 3).value(QStringLiteral("name")).toString(), QStringLiteral("管理"));

        // Keys as they were, gaps included.
        QCOMPARE(row(QStringLiteral("Units"), 5).value(QStringLiteral("name")).toString(), QStringLiteral("套"));
        // Units keys 5 present and 3 absent: imported Ids are kept as they were, not renumbered
        // into a dense sequence.
        QVERIFY(row(QStringLiteral("Units"), 3).isEmpty());
        // A CSV field holding both quotes and a comma must reach the column unsplit and unescaped.
        QCOMPARE(row(QStringLiteral("Department"), QStringLiteral("0001")).value(QStringLiteral("summary")).toString(), QStringLiteral("负责\"综合\"事务, 及文书"));
        // Key and parent key are text codes, so the category tree is rebuilt from the codes
        // themselves.
        QCOMPARE(row(QStringLiteral("AssetType"), QStringLiteral("000102")).value(QStringLiteral("parent_id")).toString(), QStringLiteral("0001"));

        // The staff member: Chinese name, memo with its quotes and Windows
        // line breaks, the picture byte for byte with its format byte, the
        // password as typed (hashed at the first login), dates and heights.
        const QVariantMap staff = row(QStringLiteral("Staffer"), 3);
        QCOMPARE(staff.value(QStringLiteral("name")).toString(), QStringLiteral("张三"));
        QCOMPARE(staff.value(QStringLiteral("work_summary")).toString(), QStringLiteral("1990年入职\r\n\"优秀\"员工, 多次获奖\r\n第三行"));
        // The picture is compared as raw bytes: 8 leading bytes followed by 300 repeated bytes,
        // 308 in all. Any text decoding of the hex export would break the comparison.
        QCOMPARE(staff.value(QStringLiteral("photo")).toByteArray(), QByteArray("\x02\x00\x22\x2C\x0A\x0D\xFF\xD8", 8) + QByteArray(300, '\x5A'));
        // The password is stored exactly as typed. No hashing happens at import time.
        QCOMPARE(staff.value(QStringLiteral("pass")).toString(), QStringLiteral("Secret1"));
        QCOMPARE(dateText(staff.value(QStringLiteral("birthday"))), QStringLiteral("1970-01-02 00:00:00"));
        QCOMPARE(staff.value(QStringLiteral("height")).toDouble(), 175.5);
        QCOMPARE(staff.value(QStringLiteral("czqx")).toInt(), 3);
        // An empty picture field comes in as SQL NULL, not as an empty byte array.
        QVERIFY(row(QStringLiteral("Staffer"), 7).value(QStringLiteral("photo")).isNull());

        // The ledger: money exactly as typed, Byte and Integer fields, a date
        // mdbtools printed as 24:00:00, texts with commas and quotes.
        const QVariantMap item = row(QStringLiteral("Asset"), 100);
        // Currency values are compared as doubles. 99.99 and 0.3 (checked below) must survive
        // without rounding drift.
        QCOMPARE(item.value(QStringLiteral("price")).toDouble(), 99.99);
        QCOMPARE(dateText(item.value(QStringLiteral("manufacturedate"))), QStringLiteral("2003-04-01 00:00:00"));
        QCOMPARE(dateText(item.value(QStringLiteral("buydate"))), QStringLiteral("2003-04-05 00:00:00"));
        QCOMPARE(item.value(QStringLiteral("makeof")).toString(), QStringLiteral("P4 2.4G, 512M \"内存\""));
        QCOMPARE(item.value(QStringLiteral("numberofyear")).toInt(), 60);
        QCOMPARE(item.value(QStringLiteral("state")).toInt(), 2);
        QCOMPARE(item.value(QStringLiteral("depretype")).toInt(), 1);
        QCOMPARE(item.value(QStringLiteral("spare")).toDouble(), 5.0);
        QCOMPARE(item.value(QStringLiteral("add_id")).toLongLong(), 10);
        // An empty memo field stays NULL rather than becoming an empty string.
        QVERIFY(item.value(QStringLiteral("summary")).isNull());
        QCOMPARE(row(QStringLiteral("Asset"), 105).value(QStringLiteral("price")).toDouble(), 0.3);

        // Bills and their lines point at the same rows as before.
        QCOMPARE(row(QStringLiteral("Asset_Move"), 1987654321).value(QStringLiteral("code")).toString(), QStringLiteral("2003050101"));
        const QVariantMap line = row(QStringLiteral("Asset_Move_Item"), 1);
        // 1987654321 is also the Asset_Move key checked just above, so the line still points at
        // the same bill.
        QCOMPARE(line.value(QStringLiteral("moveid")).toLongLong(), 1987654321);
        QCOMPARE(line.value(QStringLiteral("assetid")).toLongLong(), 101);
        QCOMPARE(row(QStringLiteral("Asset_Loan"), 4).value(QStringLiteral("assetid")).toLongLong(), 100);
        QCOMPARE(row(QStringLiteral("Asset_Service"), 2).value(QStringLiteral("fee")).toDouble(), 150.5);
        QCOMPARE(row(QStringLiteral("Asset_Discard"), 9).value(QStringLiteral("assetid")).toLongLong(), 106);

        // The report names the column the register does not keep and the one the old table lacked.
        for (const LegacyTableReport &t : o.tables) {
            // Only Asset and Staffer have column differences. Their lists must hold exactly the
            // one extra or missing column each.
            if (t.table == QLatin1String("Asset"))
                QCOMPARE(t.ignoredColumns, QStringList{QStringLiteral("OldBarcode")});
            if (t.table == QLatin1String("Staffer"))
                QCOMPARE(t.missingColumns, QStringList{QStringLiteral("IdCard")});
            // Depreciate's single row is read and reported but never written, which matches the
            // zero count checked earlier.
            if (t.table == QLatin1String("Depreciate")) {
                QCOMPARE(t.read, 1);
                QCOMPARE(t.written, 0);
            }
        }

        // New rows are numbered on after the imported keys on either engine.
        c().exec(QStringLiteral("INSERT INTO Units (Name) VALUES ('箱')"));
        // Units' highest imported key is 5, so the next insert gets 6. Asset's highest key is 106
        // (the discarded item), giving 107. Staffer has key 7, giving 8. This shows each engine's
        // key generator was moved past the imported keys.
        QCOMPARE(c().scalar(QStringLiteral("SELECT Id FROM Units WHERE Name = '箱'")).toLongLong(), 6);
        c().exec(QStringLiteral("INSERT INTO Asset (Code, Name, Type, State) VALUES ('X', 'X', '000101', 1)"));
        QCOMPARE(c().scalar(QStringLiteral("SELECT Id FROM Asset WHERE Code = 'X'")).toLongLong(), 107);
        c().exec(QStringLiteral("INSERT INTO Staffer (Name) VALUES ('王五')"));
        QCOMPARE(c().scalar(QStringLiteral("SELECT Id FROM Staffer WHERE Name = '王五'")).toLongLong(), 8);
    }

    // Each case spoils one field of the sound fixture. Every listed key must be refused, and the
    // first refusal's reason must contain the given text.
    void refusedRows_data()
    {
        QTest::addColumn<Mutation>("mutate");
        QTest::addColumn<QStringList>("refused"); // "Table:Id" of each refused row
        QTest::addColumn<QString>("reason");      // in the first refused row's reason
        // Ten Chinese characters plus one more gives 11, against a column of 10. Row position 1 of
        // Units is the row keyed 2.
        QTest::newRow("text longer than its column") << Mutation([](MdbFixture &f) {
            setField(f, QStringLiteral("Units"), 1, QStringLiteral("Name"), MdbFixture::text(QStringLiteral("一二三四五六七八九十一")));
        }) << QStringList{QStringLiteral("Units:2")} << QStringLiteral("“计量单位”（Name）有 11 个字符，超过 10 个字符");
        QTest::newRow("a date that is not a date") << Mutation([](MdbFixture &f) {
            // Day 00 is not a valid date. Position 0 of Asset_Loan is the loan keyed 4.
            setField(f, QStringLiteral("Asset_Loan"), 0, QStringLiteral("LoanDate"), MdbFixture::date(QStringLiteral("1900-01-00 00:00:00")));
        }) << QStringList{QStringLiteral("Asset_Loan:4")} << QStringLiteral("“借出日期”（LoanDate）不是有效的日期：1900-01-00 00:00:00");
        QTest::newRow("a bill naming an item that does not exist") << Mutation([](MdbFixture &f) {
            // No asset has Id 999, so the service bill keyed 2 loses its item reference.
            setField(f, QStringLiteral("Asset_Service"), 0, QStringLiteral("AssetId"), MdbFixture::number(999));
        }) << QStringList{QStringLiteral("Asset_Service:2")} << QStringLiteral("AssetId 999 在物品台帐中不存在");
        QTest::newRow("a transfer line naming a bill that does not exist") << Mutation([](MdbFixture &f) {
            setField(f, QStringLiteral("Asset_Move_Item"), 0, QStringLiteral("MoveId"), MdbFixture::number(42));
        }) << QStringList{QStringLiteral("Asset_Move_Item:1")} << QStringLiteral("MoveId 42 在物品调拨单中不存在");
        QTest::newRow("a duplicate key") << Mutation([](MdbFixture &f) {
            // Appends a second Units row with Id 2. The refused key is the duplicate, reported
            // under its Id.
            f.addRow(QStringLiteral("Units"), {MdbFixture::number(2), MdbFixture::text(QStringLiteral("双"))});
        }) << QStringList{QStringLiteral("Units:2")} << QStringLiteral("Id 2 重复");
        QTest::newRow("a text neither UTF-8 nor GBK") << Mutation([](MdbFixture &f) {
            // A single lone lead byte cannot be decoded in either encoding, so the row's text is
            // unreadable.
            setField(f, QStringLiteral("Positions"), 0, QStringLiteral("Name"), MdbFixture::bytes(QByteArray("\xD5", 1)));
        }) << QStringList{QStringLiteral("Positions:1")} << QStringLiteral("的文字无法按 GB18030 读出");
        QTest::newRow("a Byte out of range") << Mutation([](MdbFixture &f) {
            setField(f, QStringLiteral("Asset"), 1, QStringLiteral("State"), MdbFixture::number(300));
        }) << QStringList{QStringLiteral("Asset:101"), QStringLiteral("Asset_Move_Item:1")} << QStringLiteral("超出范围（0 到 255）：300");
        // An item refused takes the bill lines that name it with it.
        QTest::newRow("an item that cannot be kept, and its bill") << Mutation([](MdbFixture &f) {
            // Position 2 of Asset is the item keyed 105. A price with two decimal points is not a
            // number, and the service bill naming that item goes with it.
            setField(f, QStringLiteral("Asset"), 2, QStringLiteral("Price"), MdbFixture::number(QStringLiteral("1.2.3")));
        }) << QStringList{QStringLiteral("Asset:105"), QStringLiteral("Asset_Service:2")} << QStringLiteral("“物品原值”（Price）不是有效的数字：1.2.3");
    }
    // The same spoiled fixture is imported three times: as a dry run, as a real import, and as an
    // import that skips bad rows. Each pass must refuse the same keys.
    void refusedRows()
    {
        QFETCH(Mutation, mutate);
        QFETCH(QStringList, refused);
        QFETCH(QString, reason);
        MdbFixture f = MdbFixture::oldRegister();
        mutate(f);
        // Builds "Table:Id" strings in the order the import reported them. The QCOMPARE against
        // `refused` therefore checks order as well as membership.
        const auto refusedKeys = [](const LegacyImportOutcome &o) {
            QStringList keys;
            for (const LegacyBadRow &b : o.badRows)
                keys << b.table + QLatin1Char(':') + b.key;
            return keys;
        };

        // A dry run says what would be refused and why, and writes nothing.
        LegacyImportOptions dry;
        dry.dryRun = true;
        LegacyImportOutcome o = import(f, dry);
        // A dry run counts as successful even with bad rows; it only reports them.
        QVERIFY2(o.ok, qPrintable(o.message));
        QVERIFY(!o.written);
        QCOMPARE(refusedKeys(o), refused);
        // front() is valid because every data row lists at least one refused key, and the key list
        // was just compared equal.
        QVERIFY2(o.badRows.front().reason.contains(reason), qPrintable(o.badRows.front().reason));
        QVERIFY(o.reportLines().join(QLatin1Char('\n')).contains(reason));
        QVERIFY(LegacyImport::registerIsEmpty(c()));

        // A real import stops with the same report, before anything is written.
        o = import(f, {});
        // Without skipBadRows, any refused row fails the whole import.
        QVERIFY(!o.ok);
        QVERIFY(!o.written);
        QCOMPARE(refusedKeys(o), refused);
        // The message must end with the same "nothing was imported" phrase that the left-out-list
        // failure uses.
        QVERIFY(o.message.contains(QStringLiteral("没有导入任何数据")));
        QVERIFY(LegacyImport::registerIsEmpty(c()));
        QCOMPARE(count(QStringLiteral("Staffer")), 1); // the new register's administrator

        // Told to skip them, it imports the rest and lists what it left out.
        LegacyImportOptions skip;
        skip.skipBadRows = true;
        // Named after the current dump count, which differs for every data row, so each case
        // writes its own list.
        skip.leftOutFile = dir.filePath(QStringLiteral("left-out-%1.csv").arg(m_dumps));
        o = import(f, skip);
        QVERIFY2(o.ok && o.written, qPrintable(o.message + o.detail));
        QCOMPARE(refusedKeys(o), refused);
        for (const QString &k : refused) {
            const QStringList parts = k.split(QLatin1Char(':'));
            // In the duplicate-key case, a Units row with Id 2 may still be present, so absence is
            // checked only for the other refused keys.
            if (parts[0] != QLatin1String("Units") || !reason.contains(QStringLiteral("重复")))
                QVERIFY2(row(parts[0], parts[1].toLongLong()).isEmpty(), qPrintable(k));
        }
        // The fixture has 4 items. In the Byte case, Asset:101 is refused and 3 remain; where no
        // Asset key is refused, all 4 remain.
        QCOMPARE(count(QStringLiteral("Asset")), qint64(4 - refused.filter(QStringLiteral("Asset:")).size()));
        QFile left(skip.leftOutFile);
        QVERIFY(left.open(QIODevice::ReadOnly));
        const QByteArray raw = left.readAll();
        QVERIFY(raw.startsWith("\xEF\xBB\xBF")); // a byte-order mark, for spreadsheets
        // mid(3) drops the three BOM bytes before decoding the rest as UTF-8.
        const QString listed = QString::fromUtf8(raw.mid(3));
        QVERIFY(listed.startsWith(QStringLiteral("表,第几行,Id,原因,内容")));
        QVERIFY2(listed.contains(reason), qPrintable(listed));
        // One CRLF closes the header and one closes each listed row. The Byte case, for example,
        // lists 2 rows and so has 3 line breaks.
        QCOMPARE(listed.count(QStringLiteral("\r\n")), refused.size() + 1);
    }

    // Rows are left out only when they can be listed: a list that cannot be
    // written stops the import before anything goes in.
    void leftOutListThatCannotBeWritten()
    {
        MdbFixture f = MdbFixture::oldRegister();
        // Spoils one Units name so that there is a row to leave out and the list must actually be
        // written.
        setField(f, QStringLiteral("Units"), 1, QStringLiteral("Name"), MdbFixture::text(QStringLiteral("一二三四五六七八九十一")));
        LegacyImportOptions skip;
        skip.skipBadRows = true;
        // The folder is never created, so opening the list fails.
        skip.leftOutFile = dir.filePath(QStringLiteral("no-such-folder/left-out.csv"));
        const LegacyImportOutcome o = import(f, skip);
        QVERIFY(!o.ok);
        QVERIFY(!o.written);
        QCOMPARE(o.message, QStringLiteral("无法写入未导入行的清单：%1，没有导入任何数据。").arg(skip.leftOutFile));
        QVERIFY(LegacyImport::registerIsEmpty(c()));
        // The item table stays empty: skipping rows is refused when they cannot be listed.
        QCOMPARE(count(QStringLiteral("Asset")), 0);
    }

    void onlyIntoAnEmptyRegister()
    {
        // One category already in the register is enough to refuse the import.
        db->addCategory(QStringLiteral("00"), QStringLiteral("00"), QStringLiteral("全部"));
        const LegacyImportOutcome o = import(MdbFixture::oldRegister(), {});
        QVERIFY(!o.ok);
        // The message names the first table found non-empty and its row count.
        QCOMPARE(o.message, QStringLiteral("只能导入到新的空数据库，当前数据库中物品分类（AssetType）已有 1 行。请新建一个数据库再导入。"));
        QCOMPARE(count(QStringLiteral("Units")), 0);
        QCOMPARE(count(QStringLiteral("AssetType")), 1);

        // A second staff member beside the administrator is data too.
        db = TestDb::forCurrentRow(TestDb::As::Owner);
        // Together with the seeded administrator, this makes 2 staff rows, so the register no
        // longer counts as empty.
        c().exec(QStringLiteral("INSERT INTO Staffer (Code, Name) VALUES ('S1', '赵六')"));
        QString why;
        // The optional out-parameter receives the reason: the table and its row count.
        QVERIFY(!LegacyImport::registerIsEmpty(c(), &why));
        QCOMPARE(why, QStringLiteral("职员档案（Staffer）已有 2 行"));
    }

    // The old program's database is known by its items, categories,
    // departments and staff and the columns that name their rows; anything
    // else is refused before a row is read or written, saying what it lacks.
    void notTheOldProgramsDatabase_data()
    {
        QTest::addColumn<Mutation>("mutate");
        QTest::addColumn<QString>("message");
        QTest::newRow("another program's database") << Mutation([](MdbFixture &f) {
            // Replaces the whole old register with an empty fixture before adding the unrelated
            // table.
            f = MdbFixture();
            f.addTable(QStringLiteral("Customers"), {{QStringLiteral("Id"), QStringLiteral("Long Integer")}});
        }) << QStringLiteral("这不是旧系统的数据库：缺少物品台帐表 Asset，物品分类表 AssetType，组织机构表 Department，职员档案表 Staffer。");
        // An unrelated database with one table renamed: its rows would have
        // come in as items without code or category.
        QTest::newRow("one table renamed Asset") << Mutation([](MdbFixture &f) {
            f = MdbFixture();
            // The Asset table lacks Code, Name and Type, so the message lists those columns
            // instead of the table.
            f.addTable(QStringLiteral("Asset"), {{QStringLiteral("Id"), QStringLiteral("Long Integer")}, {QStringLiteral("Title"), QStringLiteral("Text"), 100},
                                                 {QStringLiteral("Price"), QStringLiteral("Currency")}});
            for (int i = 1; i <= 65; ++i)
                f.addRow(QStringLiteral("Asset"), {MdbFixture::number(i), MdbFixture::text(QStringLiteral("唱片 %1").arg(i)), MdbFixture::number(QStringLiteral("12.5"))});
            f.addTable(QStringLiteral("Orders"), {{QStringLiteral("Id"), QStringLiteral("Long Integer")}});
        }) << QStringLiteral("这不是旧系统的数据库：缺少物品台帐表 Asset 的列 Code、Name、Type，物品分类表 AssetType，组织机构表 Department，职员档案表 Staffer。");
        QTest::newRow("tables named Asset and Staffer, nothing else") << Mutation([](MdbFixture &f) {
            // Keeps only Asset and Staffer, so just the other two tables are named as missing.
            f.tables.removeIf([](const MdbFixture::Table &t) { return t.name != QLatin1String("Asset") && t.name != QLatin1String("Staffer"); });
        }) << QStringLiteral("这不是旧系统的数据库：缺少物品分类表 AssetType，组织机构表 Department。");
        QTest::newRow("staff without their code, categories without parents") << Mutation([](MdbFixture &f) {
            for (const QString &t : {QStringLiteral("Staffer"), QStringLiteral("AssetType")}) {
                MdbFixture::Table &table = f.table(t);
                // Walks backwards so that removeAt does not shift columns still to be visited.
                // Each row loses the cell at the same index, keeping the rows aligned with the
                // columns.
                for (int i = table.columns.size() - 1; i >= 0; --i)
                    if (table.columns[i].name == (t == QLatin1String("Staffer") ? QLatin1String("Code") : QLatin1String("Parent_Id"))) {
                        table.columns.removeAt(i);
                        for (QList<QByteArray> &r : table.rows)
                            r.removeAt(i);
                    }
            }
        }) << QStringLiteral("这不是旧系统的数据库：缺少物品分类表 AssetType 的列 Parent_Id，职员档案表 Staffer 的列 Code。");
    }
    void notTheOldProgramsDatabase()
    {
        QFETCH(Mutation, mutate);
        QFETCH(QString, message);
        MdbFixture f = MdbFixture::oldRegister();
        mutate(f);
        LegacyImportOptions dry;
        dry.dryRun = true;
        // A dry run and a real import must refuse identically, before any table is read.
        for (const LegacyImportOptions &options : {dry, LegacyImportOptions()}) {
            const LegacyImportOutcome o = import(f, options);
            QVERIFY(!o.ok);
            QVERIFY(!o.written);
            QCOMPARE(o.message, message);
            QVERIFY(o.detail.contains(QStringLiteral("其中的表：")));
            // No table report and no warnings, because the refusal happens before any row is read.
            QVERIFY(o.tables.isEmpty());
            QVERIFY(o.warnings.isEmpty());
            QVERIFY(LegacyImport::registerIsEmpty(c()));
            QCOMPARE(count(QStringLiteral("Asset")), 0);
            QCOMPARE(count(QStringLiteral("PopedomItem")), 4); // the new register's own, untouched
        }
    }

    void cancelledLeavesTheRegisterEmpty()
    {
        // Answering false when Asset's progress arrives cancels the import. Tables handled before
        // Asset must leave nothing behind either.
        const LegacyImportOutcome o = import(MdbFixture::oldRegister(), {}, [](const QString &table, qint64) { return table != QLatin1String("Asset"); });
        QVERIFY(!o.ok);
        QCOMPARE(o.message, QStringLiteral("导入已取消，没有写入任何数据。"));
        QVERIFY(LegacyImport::registerIsEmpty(c()));
        // The new register's own 4 PopedomItem rows survive the cancelled import.
        QCOMPARE(count(QStringLiteral("PopedomItem")), 4);
    }

    void withoutAnAdministratorTheNewRegistersStays()
    {
        MdbFixture f = MdbFixture::oldRegister();
        // Changes the first staff row's czqx to 1 and gives it a different Code.
        setField(f, QStringLiteral("Staffer"), 0, QStringLiteral("czqx"), MdbFixture::number(1));
        setField(f, QStringLiteral("Staffer"), 0, QStringLiteral("Code"), MdbFixture::text(QStringLiteral("S0001")));
        const LegacyImportOutcome o = import(f, {});
        QVERIFY2(o.ok, qPrintable(o.message));
        QVERIFY(o.warnings.join(QString()).contains(QStringLiteral("保留新数据库的管理员")));
        // The seeded 'Admin' row is kept with its czqx of 3, alongside the imported staff.
        const QVariant admin = c().scalar(QStringLiteral("SELECT czqx FROM Staffer WHERE Code = 'Admin'"));
        QCOMPARE(admin.toInt(), 3);
        // The total of 3 is the kept administrator plus the old file's staff rows.
        QCOMPARE(count(QStringLiteral("Staffer")), 3);
    }
};

// Builds a main that needs no GUI application object and runs every private slot in declaration
// order.
QTEST_GUILESS_MAIN(TestImportLegacy)
#include "tst_import_legacy.moc"
