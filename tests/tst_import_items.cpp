// 物品台帐导入 without a window, on both engines: headers found by their
// captions, every row checked against the register (categories, names,
// codes), codes numbered as an acquisition numbers them, nothing written
// before the import is confirmed, then one transaction.
#include "common/helpers.h"
#include "data/connection.h"
#include "import/itemimport.h"
#include "support/enginesuite.h"
#include "support/fixtures.h"
#include "support/testdb.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QScopeGuard>
#include <QTest>

// Registers Engine with Qt's meta-type system so that values of it can be held in a QVariant.
Q_DECLARE_METATYPE(Engine)

namespace {

// A fixed "today" is passed to prepare and commit so that filing dates are reproducible; the
// commit test expects BuildDate to be 2024-06-30 because of it.
const QDate Today(2024, 6, 30);

// The captions and messages are written as UTF-8 literals and turned into QString here, so they
// compare directly with what ItemImport returns.
QString s(const char *utf8) { return QString::fromUtf8(utf8); }

} // namespace

// Every test starts from the register that init() builds, and reaches the database through c() and
// db from EngineSuite.
class TestImportItems : public EngineSuite {
    Q_OBJECT
private:

    // Counts every Asset row. A refused or unconfirmed import must leave this at 3, the three
    // items from init().
    qint64 items() { return c().scalar(QStringLiteral("SELECT count(*) FROM Asset")).toLongLong(); }
    // Returns the item with this code as a map keyed by lower-cased column names, so checks read
    // the same whatever case the engine reports. The map is empty when no row has the code.
    QVariantMap item(const QString &code)
    {
        QSqlQuery q = c().query(QStringLiteral("SELECT * FROM Asset WHERE Code = ?"), QVariantList{code});
        QVariantMap m;
        if (q.next())
            for (int i = 0; i < q.record().count(); ++i)
                m.insert(q.record().fieldName(i).toLower(), q.value(i));
        return m;
    }
    // A bare item whose name is its code, in state 1. It is enough to occupy a code and to count
    // towards its category.
    void addItem(const QString &code, const QString &type)
    {
        c().exec(QStringLiteral("INSERT INTO Asset (Code, Name, Type, State) VALUES (?, ?, ?, 1)"), QVariantList{code, code, type});
    }

    // The sheet of the checks below: one row per case, its line in the file
    // the row's number plus one.
    Sheet sheet()
    {
        Sheet sh;
        // The caption "物品\n编号" is expected to match Code despite its line break, and "Price"
        // matches by its column name. "颜色" has no column, and the second "物品名称" is a duplicate
        // header. No row has a tenth cell under that duplicate.
        sh.headers = {s("物品分类"), s("物品\n编号"), s("物品名称"), s("Price"), s("使用部门"), s("保管人员"), s("采购日期"), s("状态"), s("颜色"), s("物品名称")};
        // Row 2 gets a generated code. Row 3 names its category as "[code]name", has an empty code
        // and a price with separators. Row 4 uses the category's full Id and keeps P-1. Rows 5–12
        // are refused. Row 13 names a category that is unique by name, and row 14 has state text.
        const QList<QVariantList> rows = {
            /* 2 */ {s("0101"), QVariant(), s("台式机"), 4999.5, s("办公室"), s("张三"), QDateTime(QDate(2024, 5, 10), QTime(0, 0), Qt::UTC), QVariant(), s("黑")},
            /* 3 */ {s("[0101]计算机"), s(""), s("笔记本"), s("6,200.00"), QVariant(), QVariant(), s("2024/5/11"), QVariant()},
            /* 4 */ {s("000102"), s("P-1"), s("打印机"), 1200.0},
            /* 5 */ {s("计算机"), QVariant(), s("同名分类")},
            /* 6 */ {s("电子设备"), QVariant(), s("非末级")},
            /* 7 */ {s("家电"), QVariant(), s("没有的分类")},
            /* 8 */ {s("0101"), s("0001010003"), s("已有编号")},
            /* 9 */ {s("0102"), s("P-1"), s("重复编号")},
            /* 10 */ {s("0101"), QVariant(), s("没有的名字"), QVariant(), s("财务部"), s("王五")},
            /* 11 */ {s("0101"), QVariant(), s("价格不对"), s("abc")},
            /* 12 */ {s("0101"), QVariant(), s("日期不对"), QVariant(), QVariant(), QVariant(), s("2024-02-30")},
            /* 13 */ {s("打印机"), QVariant(), s("按名称")},
            /* 14 */ {s("0101"), QVariant(), s("已销账的"), QVariant(), QVariant(), QVariant(), QVariant(), s("已经销账")},
        };
        for (int i = 0; i < rows.size(); ++i) {
            sh.rows.push_back(rows[i]);
            sh.lines.push_back(i + 2);
        }
        return sh;
    }

private slots:
    // Qt Test calls this before each test. The leaves are 000101 and 000102 under 0001, and 000201
    // under 0002. The name 计算机 is shared by 000101 and 000201, which makes row 5 ambiguous. 0001
    // has children, which refuses row 6.
    void init()
    {
        OPEN_TEST_DB(db);
        db->addCategory(QStringLiteral("00"), QStringLiteral("00"), s("全部"));
        db->addCategory(QStringLiteral("0001"), QStringLiteral("01"), s("电子设备"), QStringLiteral("00"));
        db->addCategory(QStringLiteral("000101"), QStringLiteral("0101"), s("计算机"), QStringLiteral("0001"));
        db->addCategory(QStringLiteral("000102"), QStringLiteral("0102"), s("打印机"), QStringLiteral("0001"));
        db->addCategory(QStringLiteral("0002"), QStringLiteral("02"), s("办公家具"), QStringLiteral("00"));
        db->addCategory(QStringLiteral("000201"), QStringLiteral("0201"), s("计算机"), QStringLiteral("0002"));
        // Only 办公室 exists under the root 00, so 财务部 in row 10 is missing. createMissing later
        // gives it the next Id, 0002.
        c().exec(QStringLiteral("INSERT INTO Department (Id, Code, Name, Parent_Id) VALUES ('00', '00', '本单位', NULL), ('0001', '0001', '办公室', '00')"));
        // Staff rows are the owner's to insert (Code is written only by the server's staff functions).
        db->owner().exec(QStringLiteral("INSERT INTO Staffer (Code, Name) VALUES ('S1', '张三'), ('S2', '李四')"));
        // The category holds three items; the largest running number is 10.
        addItem(QStringLiteral("0001010003"), QStringLiteral("000101"));
        addItem(QStringLiteral("0001010010"), QStringLiteral("000101"));
        // PC-9 does not follow the category-Id-plus-four-digits pattern, yet it still counts as
        // one of the three items.
        addItem(QStringLiteral("PC-9"), QStringLiteral("000101"));
    }

    // Captions are trimmed, may contain a line break, and accept half- or full-width brackets.
    // Column names match regardless of case. Id and Add_Id cannot be imported, so they map to an
    // empty string.
    void headers()
    {
        const QList<QPair<QString, QString>> cases = {
            {s("物品分类"), s("Type")},          {s("物品\n编号"), s("Code")},       {s(" 物品名称 "), s("Name")},
            {s("生产厂家"), s("Manufacturer")},  {s("生产厂商"), s("Manufacturer")}, {s("出厂日期"), s("ManufactureDate")},
            {s("折旧年限[月]"), s("NumberofYear")}, {s("折旧年限［月］"), s("NumberofYear")}, {s("state"), s("State")},
            {s("USER"), s("User")},              {s("Makeof"), s("Makeof")},         {s("启用日期"), s("BuyDate")},
            {s("颜色"), QString()},              {s("Id"), QString()},               {s("Add_Id"), QString()}};
        for (const auto &[header, column] : cases)
            QCOMPARE(ItemImport::columnForHeader(header), column);
        // A column is read from its first header only.
        QCOMPARE(ItemImport::matchHeaders({s("Code"), s("物品编号"), s("名称")}), (QStringList{s("Code"), QString(), s("Name")}));
    }

    void readDates()
    {
        // Dates may use -, /, . or 年月日, may carry a time, and may be a number cell. An impossible
        // day, text without digits, or a negative number give an invalid date.
        const QList<QPair<QVariant, QString>> cases = {
            {s("2024-05-10"), s("2024-05-10 00:00:00")},
            {s("2024/5/10"), s("2024-05-10 00:00:00")},
            {s("2024.5.10"), s("2024-05-10 00:00:00")},
            {s("2024年5月10日"), s("2024-05-10 00:00:00")},
            {s("2024/5/10 8:30"), s("2024-05-10 08:30:00")},
            {45422.0, s("2024-05-10 00:00:00")},
            {QDateTime(QDate(2024, 5, 10), QTime(8, 0), Qt::UTC), s("2024-05-10 08:00:00")},
            {s("2024-02-30"), QString()},
            {s("五月十日"), QString()},
            {-3.0, QString()}};
        for (const auto &[cell, expected] : cases) {
            const QDateTime dt = ItemImport::readDate(cell);
            // An invalid result is compared as an empty string, which is how the failing cases are
            // written.
            QCOMPARE(dt.isValid() ? dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString(), expected);
        }
    }

    void previewSaysWhatAndWhy()
    {
        // An empty mapping lets prepare match the headers itself.
        const ItemImport::Preview p = ItemImport::prepare(c(), sheet(), {}, Today);
        QVERIFY(p.error.isEmpty());
        QCOMPARE(p.unknownHeaders, QStringList{s("颜色")});
        QCOMPARE(p.duplicateHeaders, QStringList{s("物品名称")});
        QStringList refused;
        for (const ItemImport::Refusal &r : p.refused)
            refused << QStringLiteral("%1 %2").arg(r.line).arg(r.reason);
        // One refusal per bad row, in line order. Row 10 has two faults, which are joined into one
        // reason.
        QCOMPARE(refused, (QStringList{
                              s("5 物品分类名称“计算机”不唯一，请写分类代码"),
                              s("6 物品分类“电子设备”下还有下级分类，必须指定到末级类别"),
                              s("7 物品分类“家电”不存在"),
                              s("8 物品编号“0001010003”已在台帐中"),
                              s("9 物品编号“P-1”与第 4 行重复"),
                              s("10 使用部门“财务部”不在组织机构中；保管人员“王五”不在职员档案中"),
                              s("11 “物品原值”不是有效的数字：abc"),
                              s("12 “采购日期”不是有效的日期：2024-02-30"),
                          }));
        QCOMPARE(p.missingCategories, QStringList{s("家电")});
        QCOMPARE(p.missingDepartments, QStringList{s("财务部")});
        QCOMPARE(p.missingStaff, QStringList{s("王五")});
        // The accepted lines: everything except refused rows 5 to 12.
        QCOMPARE(p.lines, (std::vector<qint64>{2, 3, 4, 13, 14}));
        // Codes after the category's count and largest number (3 items, 10),
        // in file order; the printers' category counts the file's own P-1.
        const qsizetype code = p.columns.indexOf(s("Code"));
        QStringList codes;
        for (const QVariantList &r : p.rows)
            codes << r[code].toString();
        // For 000101, with 3 items and a largest number of 10, rows 2 and 3 get 11 and 12, and row
        // 14 gets 13. For 000102 the register holds no items, but the file's P-1 counts as one, so
        // row 13 gets 0001020002.
        QCOMPARE(codes, (QStringList{s("0001010011"), s("0001010012"), s("P-1"), s("0001020002"), s("0001010013")}));
        // Four codes are generated; row 4 keeps P-1.
        QCOMPARE(p.numbered, 4);
        QCOMPARE(items(), 3); // a preview writes nothing
    }

    void confirmedImportWritesInOneTransaction()
    {
        const Sheet sh = sheet();
        // Refused rows stop an import that was not told to leave them out.
        ItemImport::Outcome o = ItemImport::commit(c(), sh, {}, Today, false);
        QVERIFY(!o.ok);
        QCOMPARE(o.message, s("有 8 行不能导入，没有导入任何物品。"));
        QCOMPARE(items(), 3);

        // This time refused rows are left out. 8 is the refusal count from the preview, which
        // commit compares with what it finds now.
        o = ItemImport::commit(c(), sh, {}, Today, true, 8);
        QVERIFY2(o.ok, qPrintable(o.message + o.detail));
        QCOMPARE(o.written, 5);
        QCOMPARE(o.message, s("已导入 5 个物品（其中 4 个按分类编了物品编号），8 行不能导入，没有写入。"));
        // The three items from init() plus the five written.
        QCOMPARE(items(), 8);
        const QVariantMap first = item(s("0001010011"));
        QCOMPARE(first.value(s("type")).toString(), s("000101"));
        QCOMPARE(first.value(s("name")).toString(), s("台式机"));
        QCOMPARE(first.value(s("price")).toDouble(), 4999.5);
        QCOMPARE(first.value(s("department")).toString(), s("办公室"));
        QCOMPARE(first.value(s("keeper")).toString(), s("张三"));
        QCOMPARE(dateText(first.value(s("buydate"))), s("2024-05-10 00:00:00"));
        // As the ledger card enters an item: in normal use, filed today.
        QCOMPARE(first.value(s("state")).toInt(), 1);
        // Taken from the Today argument, not from the clock.
        QCOMPARE(dateText(first.value(s("builddate"))), s("2024-06-30 00:00:00"));
        QVERIFY(first.value(s("add_id")).isNull());
        // "6,200.00" has its separator dropped before it is read as a number.
        QCOMPARE(item(s("0001010012")).value(s("price")).toDouble(), 6200.0);
        // Row 14's state text is stored as 4.
        QCOMPARE(item(s("0001010013")).value(s("state")).toInt(), 4);
        // Row 13's category name 打印机 resolves to 000102 because no other category has that name.
        QCOMPARE(item(s("0001020002")).value(s("type")).toString(), s("000102"));
    }

    // Prices beyond what a money field takes are refused, naming the field;
    // a time of day in a date cell is not kept: the ledger's dates are days.
    void pricesWithinTheLimitAndDatesAsDays()
    {
        Sheet sh;
        sh.headers = {s("物品分类"), s("物品名称"), s("物品原值"), s("采购日期"), s("生产日期")};
        const QList<QVariantList> rows = {
            /* 2 */ {s("0101"), s("午后买的"), 10.0, QDateTime(QDate(2024, 3, 1), QTime(14, 30), Qt::UTC), s("2023/12/31 23:59")},
            /* 3 */ {s("0101"), s("太贵"), 1e308},
            /* 4 */ {s("0101"), s("一万亿"), s("1,000,000,000,000")},
            /* 5 */ {s("0101"), s("最贵"), 999999999999.99},
        };
        for (int i = 0; i < rows.size(); ++i) {
            sh.rows.push_back(rows[i]);
            sh.lines.push_back(i + 2);
        }
        const ItemImport::Preview p = ItemImport::prepare(c(), sh, {}, Today);
        QStringList refused;
        for (const ItemImport::Refusal &r : p.refused)
            refused << QStringLiteral("%1 %2").arg(r.line).arg(r.reason);
        // A number cell is echoed in its formatted form, 1e+308, and a text cell as it was
        // written. Row 5 sits exactly at the limit and is accepted.
        QCOMPARE(refused, (QStringList{s("3 “物品原值”超出范围（最多 999,999,999,999.99）：1e+308"),
                                       s("4 “物品原值”超出范围（最多 999,999,999,999.99）：1,000,000,000,000")}));
        // Two refusals are expected, so rows 2 and 5 are written.
        const ItemImport::Outcome o = ItemImport::commit(c(), sh, {}, Today, true, 2);
        QVERIFY2(o.ok, qPrintable(o.message + o.detail));
        QCOMPARE(o.written, 2);
        QSqlQuery q = c().query(QStringLiteral("SELECT BuyDate, ManufactureDate FROM Asset WHERE Name = ?"), QVariantList{s("午后买的")});
        QVERIFY(q.next());
        QCOMPARE(dateText(q.value(0)), s("2024-03-01 00:00:00"));
        // The time 23:59 is dropped rather than rounded, so the date stays on the 31st.
        QCOMPARE(dateText(q.value(1)), s("2023-12-31 00:00:00"));
        QCOMPARE(c().scalar(QStringLiteral("SELECT Price FROM Asset WHERE Name = ?"), QVariantList{s("最贵")}).toDouble(), 999999999999.99);
    }

    void registerChangedSincePreview()
    {
        const Sheet sh = sheet();
        const ItemImport::Preview p = ItemImport::prepare(c(), sh, {}, Today);
        // Another desk files an item under a code of the sheet meanwhile.
        std::unique_ptr<Connection> other = db->openAnother();
        // This runs outside a transaction on the second connection, so c() sees P-1 at commit. Row
        // 4 is now refused too, making 9 against the 8 passed in.
        other->exec(QStringLiteral("INSERT INTO Asset (Code, Name, Type, State) VALUES ('P-1', 'P-1', '000102', 1)"));
        const ItemImport::Outcome o = ItemImport::commit(c(), sh, {}, Today, true, int(p.refused.size()));
        QVERIFY(!o.ok);
        QCOMPARE(o.message, s("预览之后台帐有了变动（现在有 9 行不能导入，预览时是 8 行），没有导入任何物品，请重新预览。"));
        // Only the other connection's item is added to the three.
        QCOMPARE(items(), 4);
    }

    // An acquisition tallied at another desk while the import is confirmed:
    // the import waits for it and numbers its rows after the codes it handed
    // out, never the same ones.
    void numbersAfterAnAcquisitionUnderWay()
    {
        Sheet sh;
        sh.headers = {s("物品分类"), s("物品名称")};
        sh.rows.push_back({s("0101"), s("台式机")});
        sh.lines.push_back(2);
        std::unique_ptr<Connection> other = db->openAnother();
        // The other connection holds the code lock inside an open transaction, with 0001010011
        // inserted but not yet committed.
        other->begin();
        LockItemCodes(*other);
        other->exec(QStringLiteral("INSERT INTO Asset (Code, Name, Type, State) VALUES ('0001010011', '笔记本', '000101', 1)"));

        int waits = 0;
        // Called while c() waits. The first call commits the other transaction so the wait can
        // end; the counter stops it from committing twice.
        Connection::setWaitHook([&] {
            if (waits++ == 0)
                other->commit();
        });
        // Clears the hook on every exit, including a failed check, so no later wait calls a lambda
        // that refers to the destroyed connection.
        const auto unhook = qScopeGuard([] { Connection::setWaitHook({}); });
        const ItemImport::Outcome o = ItemImport::commit(c(), sh, {}, Today, false, 0);
        QVERIFY2(o.ok, qPrintable(o.message + o.detail));
        // Proves that commit actually waited rather than numbering before the other connection
        // finished.
        QVERIFY(waits > 0);
        // 11 was taken by the other connection, so the next number is 12, and 11 stays unique.
        QCOMPARE(c().scalar(QStringLiteral("SELECT Code FROM Asset WHERE Name = ?"), QVariantList{s("台式机")}).toString(), s("0001010012"));
        QCOMPARE(c().scalar(QStringLiteral("SELECT count(*) FROM Asset WHERE Code = '0001010011'")).toInt(), 1);
    }

    void clerkMapsAHeader()
    {
        Sheet sh = sheet();
        QStringList mapping = ItemImport::matchHeaders(sh.headers);
        // Index 8 is 颜色, the ninth header.
        mapping[8] = s("Summary"); // 颜色 goes into 备注
        const ItemImport::Preview p = ItemImport::prepare(c(), sh, mapping, Today);
        QVERIFY(p.unknownHeaders.isEmpty());
        QCOMPARE(p.rows.front()[p.columns.indexOf(s("Summary"))].toString(), s("黑"));
        // Without a category column nothing can be filed.
        mapping[0].clear();
        QCOMPARE(ItemImport::prepare(c(), sh, mapping, Today).error, s("表中没有物品分类列（物品分类），无法导入：每个物品都要指定到末级分类。"));
    }

    void missingNamesCreatedFirst()
    {
        // 办公室 already exists and must not be added again. 财务部 goes under the root, and 王五 is filed
        // with czqx 0 and no Code.
        ItemImport::createMissing(c(), {s("财务部"), s("办公室")}, {s("王五")});
        QCOMPARE(c().scalar(QStringLiteral("SELECT Id FROM Department WHERE Name = '财务部'")).toString(), s("0002"));
        QCOMPARE(c().scalar(QStringLiteral("SELECT Parent_Id FROM Department WHERE Name = '财务部'")).toString(), s("00"));
        QCOMPARE(c().scalar(QStringLiteral("SELECT count(*) FROM Department WHERE Name = '办公室'")).toInt(), 1);
        QCOMPARE(c().scalar(QStringLiteral("SELECT czqx FROM Staffer WHERE Name = '王五'")).toInt(), 0);
        QVERIFY(c().scalar(QStringLiteral("SELECT Code FROM Staffer WHERE Name = '王五'")).isNull());
        const ItemImport::Preview p = ItemImport::prepare(c(), sheet(), {}, Today);
        QVERIFY(p.missingDepartments.isEmpty() && p.missingStaff.isEmpty());
        // Row 10 is no longer refused, so 7 refusals remain of the 8.
        QCOMPARE(p.refused.size(), 7);
    }
};

// Builds a main() that runs the suite without a GUI application.
QTEST_GUILESS_MAIN(TestImportItems)
#include "tst_import_items.moc"
