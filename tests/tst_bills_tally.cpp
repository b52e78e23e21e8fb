/*
 * Exercises every bill tally against a real database on each engine EngineSuite provides. Helpers
 * insert ledger items and bills with plain SQL on the suite's connection c() and read rows back,
 * and init opens the test database before each test. Each test builds its rows, calls one tally,
 * and checks the outcome's ok, message, detail and ledgerRows against what it reads afterwards.
 * Refusal tests snapshot every ledger and bill row first and require the same snapshot after the
 * tally. The concurrency test gives each of two threads its own Connection, built from the suite's
 * parameters, and releases both threads together with a latch.
 */
#include "bills/tally.h"
#include "data/connection.h"
#include "data/errors.h"
#include "support/enginesuite.h"
#include "support/testdb.h"

#include <QSqlRecord>
#include <QTest>
#include <latch>
#include <thread>

// Registering Engine and BillKind lets them travel inside QVariant, which QTest data columns and
// QFETCH need, as BillKind does in the refusal and name tables.
Q_DECLARE_METATYPE(Engine)
Q_DECLARE_METATYPE(BillKind)

// Every tally on both engines: what it writes, what it refuses, and that a
// refusal or a failed write leaves bill and ledger exactly as they were.
class TallyTest : public EngineSuite {
    Q_OBJECT
private:

    // Inserts one ledger item with the given code, state and category, and returns its id. Name,
    // department, keeper, place and user get fixed starting values, so tests can tell whether a
    // tally kept or replaced them. The User column name goes through c().quote because USER is an
    // SQL keyword.
    qint64 item(const QString &code, int state, const QString &type = QStringLiteral("0001"))
    {
        c().exec(QStringLiteral("INSERT INTO Asset (Code, Name, Type, State, Department, keeper, Place, %1) VALUES (?,?,?,?,?,?,?,?)").arg(c().quote(QStringLiteral("User"))),
                 QVariantList{code, QStringLiteral("物品") + code, type, state, QStringLiteral("原部门"), QStringLiteral("原保管"),
                              QStringLiteral("原位置"), QStringLiteral("原使用人")});
        // The new id is read back as max(Id). This holds only while ids grow and nothing else
        // writes to Asset between the insert and the select, which is true for these
        // single-connection helpers.
        return c().scalar(QStringLiteral("SELECT max(Id) FROM Asset")).toLongLong();
    }
    // Returns one item as a map keyed by lower-cased column names, so lookups such as "state" work
    // whichever case the engine reports. An id with no row gives an empty map, and every value()
    // on it is then invalid.
    QVariantMap asset(qint64 id)
    {
        QSqlQuery q = c().query(QStringLiteral("SELECT * FROM Asset WHERE Id = ?"), QVariantList{id});
        QVariantMap m;
        if (q.next())
            for (int i = 0; i < q.record().count(); ++i)
                m.insert(q.record().fieldName(i).toLower(), q.value(i));
        return m;
    }
    // Every row of the ledger and of every bill table, as text: what a tally
    // could have changed.
    QStringList everyBillAndItem()
    {
        QStringList rows;
        // Sorting each table by Id makes two snapshots of unchanged tables compare equal line by
        // line.
        for (const char *t : {"Asset", "Asset_Add", "Asset_Move", "Asset_Move_Item", "Asset_Discard", "Asset_Loan", "Asset_Service"}) {
            QSqlQuery q = c().query(QStringLiteral("SELECT * FROM %1 ORDER BY Id").arg(QLatin1String(t)));
            while (q.next()) {
                QStringList values{QLatin1String(t)};
                for (int i = 0; i < q.record().count(); ++i)
                    values << (q.isNull(i) ? QStringLiteral("(null)") : q.value(i).toString());
                rows << values.join(QLatin1Char('|'));
            }
        }
        return rows;
    }
    // Returns a bill's State column. A missing bill reads as 0, because the scalar is invalid and
    // toInt() turns it into 0.
    int billState(const QString &table, qint64 id)
    {
        return c().scalar(QStringLiteral("SELECT State FROM %1 WHERE Id = ?").arg(table), QVariantList{id}).toInt();
    }
    // Inserts an acquisition bill for category type, with price 4999.5, bought on 2024-03-01 and
    // no ManufactureDate. number is AddNumber, the count of items a tally creates. type is a
    // QVariant so that a null category can be passed.
    qint64 addBill(int number, const QVariant &type = QStringLiteral("0001"), int state = 0)
    {
        c().exec(QStringLiteral("INSERT INTO Asset_Add (Code, Type, Name, Unit, Price, Model, Firm, Transactor, AddNumber, BuyDate, State) "
                                "VALUES ('2024031501', ?, '台式机', '台', 4999.5, 'M720', '某公司', '张三', ?, ?, ?)"),
                 QVariantList{type, number, QDate(2024, 3, 1), state});
        return c().scalar(QStringLiteral("SELECT max(Id) FROM Asset_Add")).toLongLong();
    }
    // Inserts a bill for one item with Code, AssetId and State, plus any extra columns. Example:
    // extraCols "DecDate, DecType, Cause" with three values gives "(Code, AssetId, State,DecDate,
    // DecType, Cause) VALUES (?,?,?,?,?,?)". The number of names in extraCols must equal
    // extra.size(), and nothing checks it.
    qint64 oneItemBill(const QString &table, const QVariant &assetId, int state, const QString &extraCols = {}, const QVariantList &extra = {})
    {
        QVariantList values{QStringLiteral("2024031501"), assetId, state};
        values += extra;
        c().exec(QStringLiteral("INSERT INTO %1 (Code, AssetId, State%2) VALUES (?,?,?%3)")
                     .arg(table, extraCols.isEmpty() ? QString() : QLatin1Char(',') + extraCols, QString(QStringLiteral(",?")).repeated(extra.size())),
                 values);
        return c().scalar(QStringLiteral("SELECT max(Id) FROM %1").arg(table)).toLongLong();
    }

private slots:
    // Runs before every test: it opens the test database and adds category 0001, which items and
    // bills use unless a test says otherwise.
    void init()
    {
        OPEN_TEST_DB(db);
        db->addCategory(QStringLiteral("0001"), QStringLiteral("01"), QStringLiteral("办公家具"));
    }

    // With items numbered 1 to 5 in category 0001, a bill for 3 must create exactly 00010006,
    // 00010007 and 00010008. The item filed under sub-category 000101 would push numbering to 0007
    // if it were counted.
    void acquisitionNumbersOnFromTheCategory()
    {
        // Pads i to four digits, so i = 3 gives code 00010003.
        for (int i = 1; i <= 5; ++i)
            item(QStringLiteral("0001%1").arg(i, 4, 10, QLatin1Char('0')), 0);
        item(QStringLiteral("00010001"), 0, QStringLiteral("000101")); // a sub-category does not count
        const qint64 bill = addBill(3);
        // The date passed here is the tally's day, which the loop below expects in BuildDate.
        const TallyOutcome o = tallyAcquisition(c(), bill, QDate(2024, 3, 20));
        QVERIFY2(o.ok, qPrintable(o.message + o.detail));
        QCOMPARE(o.ledgerRows, 3);
        QCOMPARE(billState(QStringLiteral("Asset_Add"), bill), 1);
        QSqlQuery q = c().query(QStringLiteral("SELECT Code, Add_Id, State, BuildDate, Name, Price, Transactor, BuyDate, ManufactureDate, Department "
                                               "FROM Asset WHERE Add_Id = ? ORDER BY Code"),
                                QVariantList{bill});
        QStringList codes;
        while (q.next()) {
            codes << q.value(0).toString();
            QCOMPARE(q.value(1).toLongLong(), bill);
            QCOMPARE(q.value(2).toInt(), 0);
            QCOMPARE(Dialect::parseDateTime(q.value(3).toString()).date(), QDate(2024, 3, 20)); // the tally's day
            QCOMPARE(q.value(4).toString(), QStringLiteral("台式机"));
            QCOMPARE(q.value(5).toDouble(), 4999.5);
            QCOMPARE(q.value(6).toString(), QStringLiteral("张三"));
            QCOMPARE(Dialect::parseDateTime(q.value(7).toString()).date(), QDate(2024, 3, 1));
            QVERIFY(q.value(8).isNull()); // no date given: no date stored
            // The bill has no department, so the new items carry none. isEmpty accepts null as
            // well as an empty string.
            QVERIFY(q.value(9).toString().isEmpty());
        }
        QCOMPARE(codes, (QStringList{"00010006", "00010007", "00010008"}));
    }

    void acquisitionNeverRepeatsACode()
    {
        // Five items once numbered 1..5, the second deleted: counting alone would hand out 0005 again.
        for (int i : {1, 3, 4, 5})
            item(QStringLiteral("0001%1").arg(i, 4, 10, QLatin1Char('0')), 0);
        // The largest number is 5, so a bill for 2 must create 0006 and 0007. Six distinct codes
        // means no new item reused 0005.
        const TallyOutcome o = tallyAcquisition(c(), addBill(2), QDate(2024, 3, 20));
        QVERIFY(o.ok);
        QCOMPARE(c().scalar(QStringLiteral("SELECT count(DISTINCT Code) FROM Asset")).toInt(), 6);
        QCOMPARE(c().scalar(QStringLiteral("SELECT max(Code) FROM Asset")).toString(), QStringLiteral("00010007"));
    }

    // The running number goes on past the largest number among the
    // category's codes of the form id + digits, whatever their length,
    // leading zeros, order of entry or the odd codes beside them; items of
    // another category whose id begins with this one do not count.
    void acquisitionNumbersOnPastTheLargestNumber_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("codes"); // "code" of the category, or "code@category"
        QTest::addColumn<QString>("first");
        // The largest number is 950, so numbering goes on at 951 even though entry order and the
        // gap below it would suggest otherwise.
        QTest::newRow("after a gap") << "0001" << QStringList{"00010950", "00010001", "00010002"} << "00010951";
        // The suffixes 9999, 10000 and 3 are read as numbers, not compared as text, so the next is
        // 10001, with no four-digit limit.
        QTest::newRow("past four digits") << "0001" << QStringList{"00019999", "000110000", "00010003"} << "000110001";
        // Suffix 0000123 is 123 and 9998 is larger, so the result is 9999, padded to four digits.
        QTest::newRow("longer with leading zeros") << "0001" << QStringList{"00010000123", "00019998"} << "00019999";
        // The two items filed under 000101 carry codes that start with 0001 but are skipped, so
        // only 0004 counts and the next is 0005.
        QTest::newRow("another category sharing the prefix")
            << "0001" << QStringList{"0001019999@000101", "000101000123@000101", "00010004"} << "00010005";
        // Code 0001010003 filed under 0001 reads as 0001 followed by 010003, which is 10003, so
        // the next is 10004. Written without leading zeros past four digits, that is 000110004.
        QTest::newRow("a card's code that reads as a number") << "0001" << QStringList{"0001010003", "00010004"} << "000110004";
        // Only 00010012 is the category id followed by ASCII digits. Full-width digits, hyphens,
        // other prefixes, an empty code and letters are all skipped, so the next is 0013.
        QTest::newRow("odd and Chinese codes") << "0001"
                                              << QStringList{"0001甲00000099", "办公桌0001999", "0001-0050", "0001９９９９", "00010012", "", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}
                                              << "00010013";
        // No code has the id-plus-digits form, so the next number is the category's item count
        // plus one: 3 items give 0004.
        QTest::newRow("only odd codes: the count") << "0001" << QStringList{"A", "B", "C"} << "00010004";
        // A non-ASCII category id works the same way: 12 and 5 count, X99999 does not, so the next
        // is 0013.
        QTest::newRow("a Chinese category id") << "00甲" << QStringList{"00甲00012", "00甲0005", "00甲X99999"} << "00甲0013";
        // Category 0001 has no items at all, so numbering starts at 1, padded to 00010001. The
        // 0002 item does not count.
        QTest::newRow("none yet") << "0001" << QStringList{"0002000777@0002"} << "00010001";
        // More odd codes of the longest length than one step of the walk reads.
        QStringList odd;
        // Builds 150 codes of the form 0001Z plus five digits. Each is 10 characters long, the
        // same length as 0001000777, whose 777 must still be found, so the next is 0778.
        for (int i = 0; i < 150; ++i)
            odd << QStringLiteral("0001Z%1").arg(i, 5, 10, QLatin1Char('0'));
        QTest::newRow("odd codes past a step of the walk") << "0001" << (odd + QStringList{"0001000777", "00010005"}) << "00010778";
    }
    void acquisitionNumbersOnPastTheLargestNumber()
    {
        QFETCH(QString, type);
        QFETCH(QStringList, codes);
        QFETCH(QString, first);
        // Adds every category the data rows refer to, so that any entry can be filed under its own
        // category.
        db->addCategory(QStringLiteral("000101"), QStringLiteral("0101"), QStringLiteral("椅子"));
        db->addCategory(QStringLiteral("0002"), QStringLiteral("02"), QStringLiteral("电器"));
        db->addCategory(QStringLiteral("00甲"), QStringLiteral("甲"), QStringLiteral("甲类"));
        for (const QString &entry : codes) {
            // An entry such as 0001019999@000101 splits into code 0001019999 filed under category
            // 000101. An entry without @ is filed under the row's type.
            const qsizetype at = entry.indexOf(QLatin1Char('@'));
            item(at < 0 ? entry : entry.left(at), 0, at < 0 ? type : entry.mid(at + 1));
        }
        const qint64 bill = addBill(2, type);
        const TallyOutcome o = tallyAcquisition(c(), bill, QDate(2024, 3, 20));
        QVERIFY2(o.ok, qPrintable(o.message + o.detail));
        QStringList made;
        QSqlQuery q = c().query(QStringLiteral("SELECT Code FROM Asset WHERE Add_Id = ? ORDER BY Id"), QVariantList{bill});
        while (q.next())
            made << q.value(0).toString();
        // made.value(0) gives an empty string when nothing was created, so that failure appears as
        // a comparison and not as an out-of-range access.
        QCOMPARE(made.value(0), first);
        QCOMPARE(made.size(), 2);
    }

    // A bill for 1203 units must give one item per number, from 00010001 to 00011203, in order and
    // with no gaps or repeats.
    void largeAcquisitionNumbersEveryItemOnce()
    {
        // More units than one statement carries on a server: the last statement is a short one.
        const TallyOutcome o = tallyAcquisition(c(), addBill(1203), QDate(2024, 3, 20));
        QVERIFY(o.ok);
        QCOMPARE(o.ledgerRows, 1203);
        QSqlQuery q = c().query(QStringLiteral("SELECT Code, Type, Add_Id, Price FROM Asset ORDER BY Code"));
        int n = 0;
        while (q.next()) {
            ++n;
            // The n-th code in code order must carry number n, so the last is 00011203.
            QCOMPARE(q.value(0).toString(), QStringLiteral("0001%1").arg(n, 4, 10, QLatin1Char('0')));
            QCOMPARE(q.value(1).toString(), QStringLiteral("0001"));
            QVERIFY(!q.value(2).isNull());
        }
        QCOMPARE(n, 1203);
        // Every created item must point back to the one bill.
        QCOMPARE(c().scalar(QStringLiteral("SELECT count(DISTINCT Add_Id) FROM Asset")).toInt(), 1);
    }

    // Each refusal with the bill it refuses: the tally, the bill's columns
    // (an acquisition bill starts from addBill's, 2 units of category 0001;
    // every bill from Code and State 0), the item it names ("free" in use,
    // "lent" out, "gone" not in the ledger) and the items of a transfer's
    // lines. The bill's state afterwards is the one it had; -1: the bill is
    // deleted before the tally (another clerk did it) and stays gone.
    void refusalsChangeNothing_data()
    {
        using Cols = QVariantMap;
        // Used as the write-off, return or completion date in the rows that need a date to be
        // present.
        const QDate day(2024, 3, 1);
        QTest::addColumn<BillKind>("kind");
        QTest::addColumn<QVariantMap>("bill");
        QTest::addColumn<QString>("billItem");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("billStateAfter");
        // A quantity of 0 and a missing quantity are refused with the same message.
        QTest::newRow("acquisition: quantity 0") << BillKind::Acquisition << Cols{{"AddNumber", 0}} << "" << QStringList() << "增加数量为0，不可登帐！" << 0;
        QTest::newRow("acquisition: no quantity") << BillKind::Acquisition << Cols{{"AddNumber", QVariant()}} << "" << QStringList() << "增加数量为0，不可登帐！" << 0;
        QTest::newRow("acquisition: no category") << BillKind::Acquisition << Cols{{"Type", QVariant()}} << "" << QStringList() << "资产类型为空，不可登帐！" << 0;
        // A bill already in state 1 is refused and keeps state 1.
        QTest::newRow("acquisition: tallied") << BillKind::Acquisition << Cols{{"State", 1}} << "" << QStringList() << "单据已登帐，不可再次登帐！" << 1;
        QTest::newRow("transfer: no lines") << BillKind::Transfer << Cols{} << "" << QStringList() << "没有选定调拨资产，不可登帐！" << 0;
        // One line names the free item and one names no item. The bill is refused as a whole, and
        // the free item is not changed.
        QTest::newRow("transfer: item gone") << BillKind::Transfer << Cols{} << "" << QStringList{"free", "gone"} << "物品在台帐中已不存在，不可登帐！" << 0;
        QTest::newRow("write-off: no item") << BillKind::WriteOff << Cols{{"DecDate", day}} << "" << QStringList() << "没有选定销账资产，不可登帐！" << 0;
        QTest::newRow("write-off: no date") << BillKind::WriteOff << Cols{} << "free" << QStringList() << "没有指定销账日期，不可登帐！" << 0;
        QTest::newRow("write-off: item gone") << BillKind::WriteOff << Cols{{"DecDate", day}} << "gone" << QStringList() << "物品在台帐中已不存在，不可登帐！" << 0;
        QTest::newRow("loan: no item") << BillKind::Loan << Cols{} << "" << QStringList() << "没有选定借出资产，不可登帐！" << 0;
        // The item in state 2 is refused, and the message names its code.
        QTest::newRow("loan: item already lent") << BillKind::Loan << Cols{} << "lent" << QStringList() << "物品00010002已借出、在维修或已销账，不可登帐！" << 0;
        // The loan bill is deleted before the tally, so the tally must report a missing bill and
        // must not create one.
        QTest::newRow("loan: bill deleted meanwhile") << BillKind::Loan << Cols{} << "free" << QStringList() << "单据不存在（可能已被其他用户删除），不可登帐！" << -1;
        // A loan bill in state 1, meaning lent out, with no return date is refused for the missing
        // date.
        QTest::newRow("loan return: no date") << BillKind::LoanReturn << Cols{{"State", 1}} << "lent" << QStringList() << "没有指定归还日期，不可登帐！" << 1;
        // A loan bill still in state 0 has never gone out, so its return is refused with the same
        // message as an already tallied bill.
        QTest::newRow("loan return: not out") << BillKind::LoanReturn << Cols{{"BackDate", day}} << "lent" << QStringList() << "单据已登帐，不可再次登帐！" << 0;
        // Returning an item in state 0 is refused even though the bill itself is in order.
        QTest::newRow("loan return: item not out") << BillKind::LoanReturn << Cols{{"State", 1}, {"BackDate", day}} << "free" << QStringList() << "物品00010001不在借出状态，不可登帐！" << 1;
        QTest::newRow("repair: no item") << BillKind::Repair << Cols{} << "" << QStringList() << "没有选定维修资产，不可登帐！" << 0;
        QTest::newRow("completion: no date") << BillKind::RepairCompletion << Cols{{"State", 1}} << "free" << QStringList() << "没有指定取回日期，不可登帐！" << 1;
        // Completing a repair for an item in state 2 is refused, and the message names its code.
        QTest::newRow("completion: item not under repair") << BillKind::RepairCompletion << Cols{{"State", 1}, {"BackDate", day}} << "lent" << QStringList() << "物品00010002不在维修状态，不可登帐！" << 1;
    }
    void refusalsChangeNothing()
    {
        QFETCH(BillKind, kind);
        QFETCH(QVariantMap, bill);
        QFETCH(QString, billItem);
        QFETCH(QStringList, lines);
        QFETCH(QString, message);
        QFETCH(int, billStateAfter);
        // gone is an id that no inserted item reaches, standing for an item removed from the
        // ledger.
        const QHash<QString, QVariant> items{{QStringLiteral("free"), item(QStringLiteral("00010001"), 0)},
                                             {QStringLiteral("lent"), item(QStringLiteral("00010002"), 2)},
                                             {QStringLiteral("gone"), 9999}};
        // billTable maps a kind to the table its bills live in; kindNames checks that mapping.
        const QString table = billTable(kind);
        QVariantMap cols{{QStringLiteral("Code"), QStringLiteral("2024031501")}, {QStringLiteral("State"), 0}};
        if (kind == BillKind::Acquisition)
            cols.insert(QVariantMap{{"Type", "0001"}, {"Name", "台式机"}, {"Unit", "台"}, {"Price", 4999.5}, {"AddNumber", 2}, {"BuyDate", QDate(2024, 3, 1)}});
        if (kind == BillKind::Transfer) // a transfer's number is given, as the window gives it
            cols.insert(QVariantMap{{"Id", 5}, {"ToDept", "新部门"}});
        if (!billItem.isEmpty())
            cols.insert(QStringLiteral("AssetId"), items.value(billItem));
        // The row's own columns replace the defaults. For example {"State", 1} overrides State 0,
        // and {"AddNumber", QVariant()} stores null in place of 2.
        cols.insert(bill);
        // Keys and values come from the same QMap in the same key order, so each placeholder lines
        // up with its column.
        c().exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, cols.keys().join(QLatin1Char(',')), QStringList(cols.size(), QStringLiteral("?")).join(QLatin1Char(','))),
                 cols.values());
        const qint64 id = c().scalar(QStringLiteral("SELECT max(Id) FROM %1").arg(table)).toLongLong();
        // Transfer lines point at the bill's id. gone adds a line whose AssetId matches no item.
        for (const QString &line : lines)
            c().exec(QStringLiteral("INSERT INTO Asset_Move_Item (MoveId, AssetId) VALUES (?, ?)"), QVariantList{id, items.value(line)});
        // The bill is deleted before the snapshot, so the snapshot already lacks it, and the tally
        // must not bring it back.
        if (billStateAfter < 0)
            c().exec(QStringLiteral("DELETE FROM %1 WHERE Id = ?").arg(table), QVariantList{id});
        const QStringList before = everyBillAndItem();

        // tallyBill dispatches on kind to the matching tally, and passes the day along.
        const TallyOutcome o = tallyBill(c(), kind, id, QDate(2024, 3, 20));
        QVERIFY(!o.ok);
        QCOMPARE(o.message, message);
        // A refusal reports that it wrote no ledger rows.
        QCOMPARE(o.ledgerRows, 0);
        QCOMPARE(everyBillAndItem(), before);
        if (billStateAfter < 0)
            QCOMPARE(c().scalar(QStringLiteral("SELECT count(*) FROM %1 WHERE Id = ?").arg(table), QVariantList{id}).toInt(), 0);
        else
            QCOMPARE(billState(table, id), billStateAfter);
        // Neither a refusal nor a rolled-back write may leave a transaction open on the
        // connection.
        QVERIFY(!c().inTransaction());
    }

    // Bills a register may hold from elsewhere: a date that is not a date
    // (text on SQLite, infinity on PostgreSQL), a number that is not a
    // number, a category that does not exist. Each is refused naming what
    // is wrong, and nothing changes.
    void badBillDataIsRefused_data()
    {
        QTest::addColumn<QString>("bill");
        QTest::addColumn<QString>("message");
        QTest::newRow("write-off date") << "writeoff" << "“销账日期”不是有效的日期，不可登帐！";
        QTest::newRow("date bought") << "bought" << "“购置日期”不是有效的日期，不可登帐！";
        QTest::newRow("date made") << "made" << "“生产日期”不是有效的日期，不可登帐！";
        QTest::newRow("return date") << "return" << "“实际归还日期”不是有效的日期，不可登帐！";
        QTest::newRow("completion date") << "completion" << "“实际完成日期”不是有效的日期，不可登帐！";
        QTest::newRow("price") << "price" << "“物品原值”不是有效的数字，不可登帐！";
        // 1e308 is far above the limit given in the message.
        QTest::newRow("price too large") << "price 1e308" << "“物品原值”的金额超出范围：最多 999,999,999,999.99。不可登帐！";
        // 1e12 is 1,000,000,000,000.00, exactly one cent over the limit given in the message, so
        // the bound is exclusive at that value.
        QTest::newRow("price a cent too large") << "price 1e12" << "“物品原值”的金额超出范围：最多 999,999,999,999.99。不可登帐！";
        // Category 0099 is never added, so the bill names a category that does not exist.
        QTest::newRow("no such category") << "category" << "物品分类“0099”不存在，不可登帐！";
    }
    void badBillDataIsRefused()
    {
        QFETCH(QString, bill);
        QFETCH(QString, message);
        const bool sqlite = c().engine() == Engine::SQLite;
        if (bill == QLatin1String("price") && !sqlite)
            QSKIP("a PostgreSQL number column holds only numbers");
        // What an engine lets a date column hold that is not a date.
        const QString notADate = sqlite ? QStringLiteral("garbage") : QStringLiteral("infinity");
        // Each item is in the state its tally would accept: 1 for the write-off, 2 for the loan
        // return, 3 for the repair completion. Any refusal therefore comes from the bad value
        // alone.
        const qint64 a = item(QStringLiteral("00010001"), 1);
        const qint64 lent = item(QStringLiteral("00010002"), 2);
        const qint64 repairing = item(QStringLiteral("00010003"), 3);
        const int assetsBefore = c().scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt();
        TallyOutcome o;
        QString table;
        qint64 id = 0;
        if (bill == QLatin1String("writeoff")) {
            table = QStringLiteral("Asset_Discard");
            // A write-off bill in state 0 whose DecDate holds the engine's non-date.
            id = oneItemBill(table, a, 0, QStringLiteral("DecDate"), {notADate});
            o = tallyWriteOff(c(), id);
        } else if (bill == QLatin1String("return")) {
            table = QStringLiteral("Asset_Loan");
            // Loan and service bills start in state 1, the state a return or a completion expects,
            // with a non-date in BackDate.
            id = oneItemBill(table, lent, 1, QStringLiteral("BackDate"), {notADate});
            o = tallyLoanReturn(c(), id);
        } else if (bill == QLatin1String("completion")) {
            table = QStringLiteral("Asset_Service");
            id = oneItemBill(table, repairing, 1, QStringLiteral("BackDate"), {notADate});
            o = tallyRepairCompletion(c(), id);
        } else {
            table = QStringLiteral("Asset_Add");
            id = addBill(2, bill == QLatin1String("category") ? QStringLiteral("0099") : QStringLiteral("0001"));
            if (bill == QLatin1String("bought"))
                c().exec(QStringLiteral("UPDATE Asset_Add SET BuyDate = ?"), QVariantList{notADate});
            else if (bill == QLatin1String("made"))
                c().exec(QStringLiteral("UPDATE Asset_Add SET ManufactureDate = ?"), QVariantList{notADate});
            else if (bill == QLatin1String("price"))
                c().exec(QStringLiteral("UPDATE Asset_Add SET Price = 'abc'"));
            else if (bill.startsWith(QLatin1String("price ")))
                c().exec(QStringLiteral("UPDATE Asset_Add SET Price = ?"), QVariantList{bill.mid(6).toDouble()});
            // Called without a day, using the tally's default.
            o = tallyAcquisition(c(), id);
        }
        QVERIFY(!o.ok);
        QCOMPARE(o.message, message);
        // The bill keeps the state it was inserted with: 0 for acquisition and write-off, 1 for
        // the loan and service bills.
        QCOMPARE(billState(table, id), table == QLatin1String("Asset_Add") || table == QLatin1String("Asset_Discard") ? 0 : 1);
        QCOMPARE(c().scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt(), assetsBefore);
        QCOMPARE(asset(a).value("state").toInt(), 1);
        QCOMPARE(asset(lent).value("state").toInt(), 2);
        QCOMPARE(asset(repairing).value("state").toInt(), 3);
    }

    // Item numbers are decimal digits of any length: past the largest 64-bit
    // integer they go on without wrapping round; a code longer than its
    // column is refused.
    void numberingNeverOverflows()
    {
        // The suffix is the largest signed 64-bit value, so the next two numbers only exist as
        // digit strings.
        item(QStringLiteral("0001") + QStringLiteral("9223372036854775807"), 1);
        TallyOutcome o = tallyAcquisition(c(), addBill(2), QDate(2024, 3, 20));
        QVERIFY2(o.ok, qPrintable(o.message + o.detail));
        // Both new codes are the old number plus 1 and plus 2, carried in decimal without
        // wrapping.
        QCOMPARE(c().scalar(QStringLiteral("SELECT count(*) FROM Asset WHERE Code IN (?, ?)"),
                            QVariantList{QStringLiteral("00019223372036854775808"), QStringLiteral("00019223372036854775809")})
                     .toInt(),
                 2);

        item(QStringLiteral("0001") + QString(26, QLatin1Char('9')), 1); // 30 characters: the column's width
        // Counts items after the 30-character code is inserted, so that any item added by the
        // refused tally would show.
        const int before = c().scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt();
        o = tallyAcquisition(c(), addBill(1), QDate(2024, 3, 20));
        QVERIFY(!o.ok);
        // The next number after 26 nines is 1 followed by 26 zeros. With the category id that
        // makes 31 characters, one over the column, and the message quotes the whole code.
        QCOMPARE(o.message, QStringLiteral("物品编号“0001%1”超过 30 个字符，不可登帐！").arg(QStringLiteral("1") + QString(26, QLatin1Char('0'))));
        QCOMPARE(c().scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt(), before);
    }

    // Values with quotes, %, _ and a backslash must reach the ledger unchanged, so each one must
    // travel as a bound value.
    void transferWritesEveryLineInOrder()
    {
        const qint64 a = item(QStringLiteral("a"), 0), b = item(QStringLiteral("b"), 1);
        // A transfer bill gets its Id given explicitly, 77, and the lines below refer to that id.
        c().exec("INSERT INTO Asset_Move (Id, Code, ToDept, State) VALUES (77, '2024031501', ?, 0)", QVariantList{QStringLiteral("信息'中心")});
        // Line a sets keeper, place and technical state. Line b sets only place and leaves keeper
        // and state null.
        const QVariantList lines[] = {{a, QStringLiteral("王'五"), QStringLiteral("三楼"), QStringLiteral("良好")},
                                      {b, QVariant(), QStringLiteral("仓库%_\\"), QVariant()}};
        for (const QVariantList &l : lines)
            c().exec("INSERT INTO Asset_Move_Item (MoveId, AssetId, keeper, Place, TechnicalState) VALUES (77,?,?,?,?)", l);
        const TallyOutcome o = tallyTransfer(c(), 77);
        QVERIFY2(o.ok, qPrintable(o.message + o.detail));
        QCOMPARE(o.ledgerRows, 2);
        QCOMPARE(billState("Asset_Move", 77), 1);
        const QVariantMap ia = asset(a), ib = asset(b);
        // Department comes from the bill's ToDept, not from the line.
        QCOMPARE(ia.value("department").toString(), QStringLiteral("信息'中心"));
        QCOMPARE(ia.value("keeper").toString(), QStringLiteral("王'五"));
        // Item a was inserted in state 0 and comes out in state 1 after the transfer.
        QCOMPARE(ia.value("state").toInt(), 1);
        QCOMPARE(ib.value("keeper").toString(), QString()); // an empty line value clears
        QCOMPARE(ib.value("place").toString(), QStringLiteral("仓库%_\\"));
        QCOMPARE(ib.value("user").toString(), QStringLiteral("原使用人")); // untouched
        // A tallied transfer is refused a second time.
        QCOMPARE(tallyTransfer(c(), 77).message, QStringLiteral("单据已登帐，不可再次登帐！"));
    }

    // One line names an item in state 2. The whole tally is refused, so the free item's earlier
    // change must be undone too.
    void transferOfAnItemOutOfUseChangesNoItem()
    {
        const qint64 a = item(QStringLiteral("a"), 0), lent = item(QStringLiteral("b"), 2);
        c().exec("INSERT INTO Asset_Move (Id, Code, ToDept, State) VALUES (8, 'x', 'D', 0)");
        // Both lines go in with a single multi-row insert.
        c().exec("INSERT INTO Asset_Move_Item (MoveId, AssetId) VALUES (8, ?), (8, ?)", QVariantList{a, lent});
        const TallyOutcome o = tallyTransfer(c(), 8);
        QCOMPARE(o.message, QStringLiteral("物品b已借出、在维修或已销账，不可登帐！"));
        QCOMPARE(asset(a).value("department").toString(), QStringLiteral("原部门")); // rolled back
        QCOMPARE(billState("Asset_Move", 8), 0);
    }

    // Runs the write-off, loan, loan return, repair and repair completion tallies in turn, each on
    // its own item. After each it checks which item columns changed, which were kept, and which
    // state the bill and the item end in.
    void oneItemTallies()
    {
        const qint64 w = item("w", 1), l = item("l", 0), r = item("r", 1);
        // DecType and Cause land in the item's dectype and discardcause columns, and DecDate lands
        // in discarddate. The write-off puts the item in state 4.
        const qint64 wb = oneItemBill("Asset_Discard", w, 0, "DecDate, DecType, Cause", {QDate(2024, 3, 2), QStringLiteral("报废"), QStringLiteral("损坏")});
        QVERIFY(tallyWriteOff(c(), wb).ok);
        QVariantMap m = asset(w);
        QCOMPARE(m.value("state").toInt(), 4);
        QCOMPARE(m.value("dectype").toString(), QStringLiteral("报废"));
        QCOMPARE(m.value("discardcause").toString(), QStringLiteral("损坏"));
        QCOMPARE(Dialect::parseDateTime(m.value("discarddate").toString()).date(), QDate(2024, 3, 2));
        QCOMPARE(m.value("department").toString(), QStringLiteral("原部门")); // kept

        // A loan sets state 2 and copies LoanDept into department and Loaner into user. The keeper
        // is kept, and the bill moves to state 1.
        const qint64 lb = oneItemBill("Asset_Loan", l, 0, "LoanDept, Loaner", {QStringLiteral("市场部"), QStringLiteral("赵六")});
        QVERIFY(tallyLoan(c(), lb).ok);
        m = asset(l);
        QCOMPARE(m.value("state").toInt(), 2);
        QCOMPARE(m.value("department").toString(), QStringLiteral("市场部"));
        QCOMPARE(m.value("user").toString(), QStringLiteral("赵六"));
        QCOMPARE(m.value("keeper").toString(), QStringLiteral("原保管"));
        QCOMPARE(billState("Asset_Loan", lb), 1);
        // A second loan of the same item is refused: it is out.
        const qint64 lb2 = oneItemBill("Asset_Loan", l, 0);
        QCOMPARE(tallyLoan(c(), lb2).message, QStringLiteral("物品l已借出、在维修或已销账，不可登帐！"));
        // The return puts it back without department or user; state 2 is treated like 1.
        c().exec("UPDATE Asset_Loan SET BackDate = ?, State = 2 WHERE Id = ?", QVariantList{QDate(2024, 3, 9), lb});
        QVERIFY(tallyLoanReturn(c(), lb).ok);
        m = asset(l);
        QCOMPARE(m.value("state").toInt(), 0);
        QCOMPARE(m.value("department").toString(), QString());
        QCOMPARE(m.value("user").toString(), QString());
        QCOMPARE(billState("Asset_Loan", lb), 3);

        // A repair sets state 3 and keeps the department. Its completion returns the item to state
        // 0, clears the department, and moves the bill to state 3.
        const qint64 rb = oneItemBill("Asset_Service", r, 0);
        QVERIFY(tallyRepair(c(), rb).ok);
        QCOMPARE(asset(r).value("state").toInt(), 3);
        QCOMPARE(asset(r).value("department").toString(), QStringLiteral("原部门"));
        c().exec("UPDATE Asset_Service SET BackDate = ? WHERE Id = ?", QVariantList{QDate(2024, 3, 9), rb});
        QVERIFY(tallyRepairCompletion(c(), rb).ok);
        QCOMPARE(asset(r).value("state").toInt(), 0);
        QCOMPARE(asset(r).value("department").toString(), QString());
        QCOMPARE(billState("Asset_Service", rb), 3);
        // A completed repair bill cannot be tallied again.
        QCOMPARE(tallyRepairCompletion(c(), rb).message, QStringLiteral("单据已登帐，不可再次登帐！"));
    }

    // A bill's dates are days: a time of day another program left on one
    // does not reach the ledger, where the lists compare days.
    void billDatesReachTheLedgerAsDays()
    {
        const qint64 bill = addBill(1);
        // Stores dates that carry a time of day, the way another program might write them, to
        // check that the tally drops the time.
        c().exec(QStringLiteral("UPDATE Asset_Add SET BuyDate = ?, ManufactureDate = ?"),
                 QVariantList{QDateTime(QDate(2024, 3, 1), QTime(14, 30)), QDateTime(QDate(2023, 5, 6), QTime(8, 15, 5))});
        QVERIFY(tallyAcquisition(c(), bill, QDate(2024, 3, 20)).ok);
        const qint64 id = c().scalar(QStringLiteral("SELECT max(Id) FROM Asset")).toLongLong();
        QVariantMap m = asset(id);
        // Only the day survives: 14:30 on 2024-03-01 is stored as midnight of that day.
        QCOMPARE(Dialect::parseDateTime(m.value("buydate").toString()), QDateTime(QDate(2024, 3, 1), QTime(0, 0)));
        QCOMPARE(Dialect::parseDateTime(m.value("manufacturedate").toString()), QDateTime(QDate(2023, 5, 6), QTime(0, 0)));
        const qint64 wb = oneItemBill("Asset_Discard", id, 0, "DecDate", {QDateTime(QDate(2024, 4, 2), QTime(23, 59))});
        // The new item comes out of the acquisition in state 0, so it is put in state 1, the state
        // oneItemTallies writes items off from.
        c().exec(QStringLiteral("UPDATE Asset SET State = 1 WHERE Id = ?"), QVariantList{id});
        QVERIFY(tallyWriteOff(c(), wb).ok);
        QCOMPARE(Dialect::parseDateTime(asset(id).value("discarddate").toString()), QDateTime(QDate(2024, 4, 2), QTime(0, 0)));
    }

    void failedWriteRollsBackEverything()
    {
        // The engine refuses the third new item: no item of the bill may stay.
        // (The trigger is the owner's to make.)
        if (c().engine() == Engine::SQLite) {
            // Aborts any insert whose code ends in 0003, so a bill for 5 fails on the third of
            // 0001 to 0005 after two inserts have already gone in.
            c().exec("CREATE TRIGGER refuse BEFORE INSERT ON Asset WHEN NEW.Code LIKE '%0003' BEGIN SELECT RAISE(ABORT, 'refused'); END");
        } else {
            // PostgreSQL needs a trigger function first, then the trigger. Both go through
            // db->owner() because the test connection cannot create them.
            db->owner().exec("CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN IF NEW.code LIKE '%0003' THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
            db->owner().exec("CREATE TRIGGER refuse BEFORE INSERT ON asset FOR EACH ROW EXECUTE FUNCTION refuse()");
        }
        const qint64 bill = addBill(5);
        // Called without a day, using the tally's default.
        const TallyOutcome o = tallyAcquisition(c(), bill);
        QVERIFY(!o.ok);
        QCOMPARE(o.message, QStringLiteral("保存失败！"));
        // The engine's error text comes back in detail, while message stays the general save
        // failure.
        QVERIFY(o.detail.contains(QStringLiteral("refused")));
        // Zero items means the two inserts made before the failure were rolled back with it.
        QCOMPARE(c().scalar("SELECT count(*) FROM Asset").toInt(), 0);
        QCOMPARE(billState("Asset_Add", bill), 0);
        QVERIFY(!c().inTransaction());
    }

    // Two clerks at the same moment, each on its own connection: the same
    // bill twice, or two bills naming the same item; exactly one tally goes through.
    void concurrentDoubleTally_data()
    {
        QTest::addColumn<bool>("sameBill");
        QTest::newRow("same bill") << true;
        QTest::newRow("two bills, one item") << false;
    }
    void concurrentDoubleTally()
    {
        QFETCH(bool, sameBill);
        const qint64 a = item(QStringLiteral("c1"), 0);
        // Bill b1 sends the item to one department. In the two-bill case, b2 sends the same item
        // to another, so the final department shows which clerk won.
        const qint64 b1 = oneItemBill("Asset_Loan", a, 0, "LoanDept", {QStringLiteral("甲部门")});
        const qint64 b2 = sameBill ? b1 : oneItemBill("Asset_Loan", a, 0, "LoanDept", {QStringLiteral("乙部门")});
        // The parameters are copied before the threads start, so each thread can open its own
        // connection without touching the suite's connection.
        const ConnectionParams params = db->params();
        std::latch start(2);
        TallyOutcome outs[2];
        // Each clerk opens its own connection in its own thread before waiting on the latch, so
        // both tallies start only once both connections are ready. Each thread writes only its own
        // slot in outs.
        auto clerk = [&](int i, qint64 bill) {
            Connection conn;
            conn.open(params);
            start.arrive_and_wait();
            outs[i] = tallyLoan(conn, bill);
        };
        std::thread t1(clerk, 0, b1), t2(clerk, 1, b2);
        t1.join();
        t2.join();
        // Exactly one of the two tallies may succeed, whether they raced on one bill or on one
        // item.
        QCOMPARE(int(outs[0].ok) + int(outs[1].ok), 1);
        const TallyOutcome &lost = outs[0].ok ? outs[1] : outs[0];
        QVERIFY(!lost.message.isEmpty());
        // The item ends lent exactly once, in state 2.
        QCOMPARE(asset(a).value("state").toInt(), 2);
        // Exactly one loan bill is in state 1: the single bill tallied once, or only one of the
        // two bills.
        const int tallied = c().scalar("SELECT count(*) FROM Asset_Loan WHERE State = 1").toInt();
        QCOMPARE(tallied, 1);
        if (!sameBill)
            QCOMPARE(asset(a).value("department").toString(), outs[0].ok ? QStringLiteral("甲部门") : QStringLiteral("乙部门"));
    }

    // The names zentrav-cli takes, each to its own tally and bill table.
    void kindNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<BillKind>("kind");
        QTest::addColumn<QString>("table");
        QTest::newRow("acquisition") << "acquisition" << BillKind::Acquisition << "Asset_Add";
        QTest::newRow("transfer") << "transfer" << BillKind::Transfer << "Asset_Move";
        QTest::newRow("writeoff") << "writeoff" << BillKind::WriteOff << "Asset_Discard";
        QTest::newRow("loan") << "loan" << BillKind::Loan << "Asset_Loan";
        QTest::newRow("loan-return") << "loan-return" << BillKind::LoanReturn << "Asset_Loan";
        QTest::newRow("repair") << "repair" << BillKind::Repair << "Asset_Service";
        QTest::newRow("repair-completion") << "repair-completion" << BillKind::RepairCompletion << "Asset_Service";
    }
    void kindNames()
    {
        QFETCH(QString, name);
        QFETCH(BillKind, kind);
        QFETCH(QString, table);
        // k starts as a kind other than the expected one, so a pass cannot come from k having held
        // the right value already.
        BillKind k = kind == BillKind::Acquisition ? BillKind::Transfer : BillKind::Acquisition; // not the answer beforehand
        QVERIFY(billKindFromName(name, k));
        QCOMPARE(k, kind);
        QCOMPARE(billTable(k), table);
        // Names are whole and exact.
        for (const QString &near : {name.toUpper(), name + QLatin1Char(' '), name.left(name.size() - 1)})
            QVERIFY2(!billKindFromName(near, k), qPrintable(near));
        // A name that is not a tally name at all is refused.
        QVERIFY(!billKindFromName(QStringLiteral("purchase"), k));
    }
};

// Runs the suite with a QCoreApplication and no GUI. The moc include after it is needed because
// the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TallyTest)
#include "tst_bills_tally.moc"
