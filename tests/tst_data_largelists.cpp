#include "data/columnstore.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "data/errors.h"
#include "data/filter.h"
#include "data/itemchanges.h"
#include "data/schema.h"
#include "support/enginesuite.h"
#include "support/testdb.h"

#include <QCollator>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <set>

Q_DECLARE_METATYPE(Engine)

// What lets windows over a million items answer at once: sorting by one
// number per row, storage in few bytes, reading in the background, and
// bringing a list up to date by reading only the items changed since.
class LargeListsTest : public EngineSuite {
    Q_OBJECT
private:
    bool pg() const { return TestDb::currentEngine() == Engine::PostgreSQL; }

    struct BackgroundFrom {
        BackgroundFrom(qint64 rows, int first) { Dataset::setBackgroundRows(rows, first); }
        ~BackgroundFrom() { Dataset::setBackgroundRows(200000, 2000); }
    };

    // Items in one transaction; `row(i, values)` gives the values of `cols` for item i.
    void insertItems(const QStringList &cols, int n, const std::function<void(int, QVariantList &)> &row)
    {
        Transaction tx(c());
        if (pg()) {
            c().copyRows(QStringLiteral("Asset"), cols, n, [&](qint64 i, QVariantList &v) {
                row(int(i), v);
                for (QVariant &x : v)
                    x = c().dialect().toDb(x);
            });
        } else {
            QStringList quoted, marks;
            for (const QString &col : cols) {
                quoted << c().quote(col);
                marks << QStringLiteral("?");
            }
            const QString sql = QStringLiteral("INSERT INTO Asset (%1) VALUES (%2)").arg(quoted.join(','), marks.join(','));
            for (int i = 0; i < n; ++i) {
                QVariantList v;
                row(i, v);
                c().exec(sql, v);
            }
        }
        tx.commit();
    }

    // The visible rows' values of some columns, in the list's order.
    static QList<QVariantList> rowsOf(const Dataset &ds, const QStringList &cols)
    {
        QList<QVariantList> out;
        for (int r = 0; r < ds.recordCount(); ++r) {
            QVariantList v;
            for (const QString &col : cols)
                v << ds.valueAt(r, ds.fieldIndex(col));
            out << v;
        }
        return out;
    }

    QString listSql(const QString &also = QString())
    {
        QString sql = QStringLiteral("select %1, %2, %3, %4 from %5 where %4<2")
                          .arg(c().quote("Id"), c().quote("Code"), c().quote("Place"), c().quote("State"), c().quote("Asset"));
        if (!also.isEmpty())
            sql += QStringLiteral(" and ") + also;
        return sql;
    }
    // The list of items in normal use, in code order, read whole.
    QList<QVariantList> wholeList()
    {
        Dataset ds(&c());
        ds.setSql(listSql());
        ds.setReadOnly(true);
        ds.setRowOrder({QStringLiteral("Code")});
        ds.open();
        return rowsOf(ds, {"Id", "Code", "Place"});
    }
    std::vector<qint64> changedSince(const ItemChanges::Since &since)
    {
        const auto changed = ItemChanges::changedSince(c(), since);
        return changed ? *changed : std::vector<qint64>{};
    }

    // Compares cells as the dataset is asked to: nulls first, texts by their
    // bytes, numbers and dates by value.
    static int compareCells(const QVariant &a, const QVariant &b)
    {
        if (a.isNull() || b.isNull())
            return a.isNull() == b.isNull() ? 0 : (a.isNull() ? -1 : 1);
        if (a.typeId() == QMetaType::QString) {
            const QByteArray x = a.toString().toUtf8(), y = b.toString().toUtf8();
            const int c = std::memcmp(x.constData(), y.constData(), size_t(std::min(x.size(), y.size())));
            return c ? (c < 0 ? -1 : 1) : (x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0);
        }
        if (a.typeId() == QMetaType::QDateTime)
            return a.toDateTime() < b.toDateTime() ? -1 : b.toDateTime() < a.toDateTime() ? 1 : 0;
        return a.toDouble() < b.toDouble() ? -1 : b.toDouble() < a.toDouble() ? 1 : 0;
    }

    static bool sameValue(const QVariant &a, const QVariant &b)
    {
        if (a.isNull() || b.isNull())
            return a.isNull() && b.isNull();
        if (a.typeId() == QMetaType::Double)
            return a.toDouble() == b.toDouble() && std::signbit(a.toDouble()) == std::signbit(b.toDouble());
        return a == b;
    }
    static void compareColumn(const ColumnStore &col, const QVariantList &want, const char *where)
    {
        QCOMPARE(col.size(), int(want.size()));
        for (int i = 0; i < want.size(); ++i)
            QVERIFY2(sameValue(col.get(i), want[i]),
                     qPrintable(QStringLiteral("%1, row %2: %3 instead of %4").arg(QLatin1String(where)).arg(i).arg(col.get(i).toString(), want[i].toString())));
    }

private slots:
    void init() { OPEN_TEST_DB(db); }

    // Thousands of rows sorted by one number per row end in exactly the
    // order comparing their cells gives: nulls first ascending and last
    // descending, codes by their bytes (also where they share more than
    // eight bytes, or are Chinese), names in pinyin order, equal cells in
    // the order they stood.
    void sortByNumbersMatchesComparing_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<bool>("descending");
        for (const char *col : {"Code", "Name", "Price", "BuyDate", "Add_Id", "State"})
            for (bool desc : {false, true})
                QTest::addRow("%s %s", col, desc ? "desc" : "asc") << QString::fromLatin1(col) << desc;
    }
    void sortByNumbersMatchesComparing()
    {
        QFETCH(QString, column);
        QFETCH(bool, descending);
        QRandomGenerator rng(17);
        const QStringList names = {"台式计算机", "打印机", "办公桌", "A4", "", "z"};
        const QStringList shared = {"P-ABCDEFGH-", "P-ABCDEFGH-x", "P-ABCDEFGI-", "P-物品编号-", "P-"};
        insertItems({"Code", "Name", "Price", "BuyDate", "Add_Id", "State"}, 3000, [&](int i, QVariantList &v) {
            const int r = int(rng.bounded(100));
            // codes: mostly distinct, some repeated, some sharing more than eight bytes, a few empty or null
            const QVariant code = r < 4 ? QVariant() : r < 8 ? QVariant(QString()) : r < 20 ? QVariant(QStringLiteral("P-same"))
                                : QVariant(shared[int(rng.bounded(shared.size()))] + QString::number(rng.bounded(5000)));
            const QVariant name = r % 7 == 0 ? QVariant() : QVariant(names[int(rng.bounded(names.size()))]);
            const double prices[] = {0.0, -0.0, 12.34, -7.5, 1e6, 0.1, 3.0};
            const QVariant price = r % 11 == 0 ? QVariant() : QVariant(prices[rng.bounded(7)] + (r % 3 ? 0.0 : double(rng.bounded(1000))));
            const QVariant date = r % 13 == 0 ? QVariant()
                                              : QVariant(QDateTime(QDate(2020, 1, 1).addDays(rng.bounded(40)), QTime(0, 0).addSecs(r % 2 ? 0 : rng.bounded(86400))));
            const QVariant addId = r % 17 == 0 ? QVariant() : QVariant(qint64(rng.bounded(2)) ? qint64(rng.bounded(2000000000)) : -qint64(rng.bounded(50)));
            v = {code, name, price, date, addId, i % 5};
        });
        Dataset ds(&c());
        ds.setTable(QStringLiteral("Asset"));
        ds.open();
        const int f = ds.fieldIndex(column), id = ds.fieldIndex("Id");
        std::vector<std::pair<QVariant, qint64>> want;
        for (int r = 0; r < ds.recordCount(); ++r)
            want.emplace_back(ds.valueAt(r, f), ds.valueAt(r, id).toLongLong());
        QCollator pinyin(QLocale(QLocale::Chinese, QLocale::China));
        pinyin.setCaseSensitivity(Qt::CaseInsensitive);
        const bool byName = column == QLatin1String("Name");
        std::stable_sort(want.begin(), want.end(), [&](const auto &a, const auto &b) {
            int cmp = 0;
            if (byName && !a.first.isNull() && !b.first.isNull())
                cmp = pinyin.compare(a.first.toString(), b.first.toString());
            if (cmp == 0)
                cmp = compareCells(a.first, b.first);
            return descending ? cmp > 0 : cmp < 0;
        });
        ds.setSort(column + (descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC")));
        QCOMPARE(ds.recordCount(), int(want.size()));
        for (int r = 0; r < ds.recordCount(); ++r)
            QVERIFY2(ds.valueAt(r, id).toLongLong() == want[size_t(r)].second,
                     qPrintable(QStringLiteral("row %1: item %2 (%3) where item %4 (%5) belongs").arg(r).arg(ds.valueAt(r, id).toLongLong())
                                    .arg(ds.valueAt(r, f).toString()).arg(want[size_t(r)].second).arg(want[size_t(r)].first.toString())));
    }

    // A column kept in as few bytes as its values need gives every value
    // back as it was stored: when it moves to wider storage midway, when its
    // rows are put in another order, when two halves read apart are joined,
    // and when a cell is changed to a value that needs more room.
    void narrowColumnsKeepEveryValue_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<QVariant>("wider"); // a value the first half's storage cannot hold
        const QVariant null;
        QTest::newRow("whole numbers")
            << int(FieldType::Integer)
            << QVariantList{0, 1, null, -1, 127, 128, 255, 256, 32767, 40000, null, qint64(2147483647), qint64(-2147483648)}
            << QVariant(qint64(1) << 40);
        const QDateTime midnight(QDate(2024, 2, 29), QTime(0, 0));
        QTest::newRow("dates") << int(FieldType::DateTime)
                               << QVariantList{midnight, null, midnight.addDays(-800000), QDateTime(QDate(1900, 1, 1), QTime(0, 0))}
                               << QVariant(QDateTime(QDate(2024, 3, 1), QTime(13, 45, 6, 789)));
        QTest::newRow("amounts") << int(FieldType::Double) << QVariantList{12.34, 0.0, null, -7.5, 19999999.99, 0.07}
                                 << QVariant(0.1234);
        QTest::newRow("amounts, signed zero") << int(FieldType::Double) << QVariantList{1.5, 2.0} << QVariant(-0.0);
        QTest::newRow("amounts, beyond hundredths") << int(FieldType::Double) << QVariantList{1.5, null} << QVariant(1e12);
        QVariantList texts;
        for (int i = 0; i < 300; ++i) // more than one byte can number
            texts << (i % 50 == 0 ? QVariant() : QVariant(QStringLiteral("名称%1").arg(i % 290)));
        QTest::newRow("texts") << int(FieldType::Text) << texts << QVariant(QStringLiteral("另一个"));
    }
    void narrowColumnsKeepEveryValue()
    {
        if (pg())
            QSKIP("in memory: the same on either engine");
        QFETCH(int, type);
        QFETCH(QVariantList, values);
        QFETCH(QVariant, wider);
        const FieldType t = FieldType(type);
        ColumnStore first(t), second(t);
        QVariantList want;
        for (const QVariant &v : values) {
            first.append(v);
            want << v;
        }
        compareColumn(first, want, "narrow");
        // Rows reordered: every other one, backwards.
        LargeVector<quint32> order;
        for (int i = int(want.size()) - 1; i >= 0; --i)
            order.push_back(quint32(i));
        LargeVector<quint64> scratch;
        first.gather(order, scratch);
        std::reverse(want.begin(), want.end());
        compareColumn(first, want, "reordered");
        // A second half that needs wider storage, joined after the first.
        QVariantList secondWant{wider, QVariant()};
        for (const QVariant &v : values)
            secondWant << v;
        for (const QVariant &v : secondWant)
            second.append(v);
        compareColumn(second, secondWant, "wider");
        ColumnStore joined(t);
        for (const QVariant &v : want)
            joined.append(v);
        joined.appendAll(std::move(second));
        compareColumn(joined, want + secondWant, "joined");
        // A narrow column that takes in a wide one, and a cell changed to a wide value.
        first.set(1, wider);
        want[1] = wider;
        compareColumn(first, want, "changed");
        if (t == FieldType::Text) { // tens of thousands of distinct texts need four bytes a row
            ColumnStore many(t);
            QVariantList manyWant;
            for (int i = 0; i < 70000; ++i) {
                manyWant << QStringLiteral("T%1").arg(i % 69000);
                many.append(manyWant.back());
            }
            compareColumn(many, manyWant, "many texts");
        }
    }

    // The register names every item added, changed or deleted since a
    // moment, whichever connection did it: this program, another desk.
    void changesOfEveryWriterAreFound()
    {
        insertItems({"Code", "State"}, 5, [](int i, QVariantList &v) { v = {QStringLiteral("c%1").arg(i), 0}; });
        QList<qint64> ids;
        for (QSqlQuery q = c().query("SELECT Id FROM Asset ORDER BY Id"); q.next();)
            ids << q.value(0).toLongLong();
        if (!pg()) // no connection has written since: nothing, and nothing asked of the file
            QCOMPARE(ItemChanges::changedSince(c(), ItemChanges::now(c())), std::optional<std::vector<qint64>>(std::vector<qint64>{}));
        const ItemChanges::Since since = ItemChanges::now(c());
        QVERIFY(since.valid);
        auto other = db->openAnother();
        other->exec("UPDATE Asset SET Place='库房' WHERE Id=?", {ids[0]});
        other->exec("DELETE FROM Asset WHERE Id=?", {ids[1]});
        other->exec("UPDATE Asset SET Id=? WHERE Id=?", {ids[4] + 1000, ids[2]});
        other->exec("INSERT INTO Asset (Code, State) VALUES ('new', 0)");
        const qint64 added = other->scalar("SELECT Id FROM Asset WHERE Code='new'").toLongLong();
        c().exec("UPDATE Asset SET State=2 WHERE Id=?", {ids[3]}); // this connection too
        std::vector<qint64> changed = changedSince(since);
        std::sort(changed.begin(), changed.end());
        const std::set<qint64> got(changed.begin(), changed.end());
        for (qint64 id : {ids[0], ids[1], ids[2], ids[4] + 1000, ids[3], added})
            QVERIFY2(got.count(id), qPrintable(QStringLiteral("item %1 not found").arg(id)));
        if (!pg()) // PostgreSQL may name a few more (transactions still running elsewhere); SQLite names exactly these
            QCOMPARE(got.size(), size_t(6));
    }

    // A change committed while the list was read, by a transaction that
    // began before: found at the next reading, not lost in between.
    void aChangeInFlightIsNotMissed()
    {
        insertItems({"Code", "State"}, 3, [](int i, QVariantList &v) { v = {QStringLiteral("c%1").arg(i), 0}; });
        auto slow = db->openAnother();
        Transaction tx(*slow);
        slow->exec("INSERT INTO Asset (Code, State) VALUES ('slow', 0)");
        const qint64 late = slow->scalar("SELECT Id FROM Asset WHERE Code='slow'").toLongLong();
        if (pg()) { // meanwhile another desk commits a later change (SQLite lets one writer in at a time)
            auto quick = db->openAnother();
            quick->exec("UPDATE Asset SET Place='x' WHERE Code='c0'");
        }
        const ItemChanges::Since read = ItemChanges::now(c()); // the list is read now, without the slow item
        QCOMPARE(c().scalar("SELECT count(*) FROM Asset WHERE Code='slow'").toInt(), 0);
        tx.commit();
        const std::vector<qint64> changed = changedSince(read);
        QVERIFY2(std::find(changed.begin(), changed.end(), late) != changed.end(), "the item committed after the reading was not found");
    }

    // A register from before the stamps reads everything again, and keeps
    // stamps once upgraded.
    void olderRegisterReadsEverythingUntilUpgraded()
    {
        // Upgrading a register is its owner's work.
        db = TestDb::forCurrentRow(TestDb::As::Owner);
        if (pg()) {
            c().exec("DROP TABLE assetstamp");
            c().exec("DROP FUNCTION zentrav_stamp_assets() CASCADE");
        } else {
            for (const char *t : {"AssetStamp_Update", "AssetStamp_Rekey", "AssetStamp_Delete"})
                c().exec(QStringLiteral("DROP TRIGGER %1").arg(QLatin1String(t)));
            c().exec("DROP TABLE AssetStamp");
        }
        c().exec("DELETE FROM SchemaVersion");
        c().exec("INSERT INTO SchemaVersion (Version) VALUES (3)");
        c().exec("INSERT INTO Asset (Code, State) VALUES ('a', 0)");
        const ItemChanges::Since before = ItemChanges::now(c());
        QVERIFY(!before.valid);
        QVERIFY(!ItemChanges::changedSince(c(), before));
        Schema::ensure(c());
        QCOMPARE(Schema::storedVersion(c()), Schema::CurrentVersion);
        const ItemChanges::Since since = ItemChanges::now(c());
        auto other = db->openAnother();
        other->exec("UPDATE Asset SET Place='y' WHERE Code='a'");
        const qint64 a = c().scalar("SELECT Id FROM Asset WHERE Code='a'").toLongLong();
        const std::vector<qint64> changed = changedSince(since);
        QVERIFY(std::find(changed.begin(), changed.end(), a) != changed.end());
        Schema::ensure(c()); // nothing left to do
    }

    // A list kept up to date by reading only what changed holds, round after
    // round, what a whole fresh reading holds, in item-code order; it keeps
    // its filter and its current item.
    void readingOnlyWhatChangedEqualsAWholeRead()
    {
        QRandomGenerator rng(5);
        int next = 0;
        auto freshCode = [&] { return QStringLiteral("%1-%2").arg(QChar(u'A' + rng.bounded(4))).arg(next++, 5, 10, QLatin1Char('0')); };
        insertItems({"Code", "Place", "State"}, 200, [&](int i, QVariantList &v) { v = {freshCode(), QStringLiteral("p%1").arg(i), int(rng.bounded(3))}; });
        Dataset list(&c());
        list.setSql(listSql());
        list.setUpdateTable(QStringLiteral("Asset"));
        list.setReadOnly(true);
        list.setRowOrder({QStringLiteral("Code")});
        ItemChanges::Since since = ItemChanges::now(c());
        list.open();
        QCOMPARE(rowsOf(list, {"Id", "Code", "Place"}), wholeList());

        Dataset writable(&c());
        writable.setTable(QStringLiteral("Asset"));
        writable.open();
        QVERIFY_THROWS_EXCEPTION(DataError, writable.refreshRows(list, {}));

        auto other = db->openAnother();
        auto anyId = [&](const char *where) {
            return other->scalar(QStringLiteral("SELECT Id FROM Asset WHERE %1 ORDER BY Code LIMIT 1 OFFSET %2").arg(QLatin1String(where)).arg(rng.bounded(20)));
        };
        for (int round = 0; round < 6; ++round) {
            if (round == 3) { // a category chosen: the list narrows to codes beginning with B
                list.setFilterText(QStringLiteral("Code like 'B%'"));
                list.setFiltered(true);
            }
            if (list.recordCount() > 5)
                list.setCurrentRow(5);
            const qint64 current = list.isEmpty() ? -1 : list.asInt("Id");
            for (int k = 0; k < 3; ++k)
                other->exec("INSERT INTO Asset (Code, Place, State) VALUES (?, 'new', ?)", {freshCode(), int(rng.bounded(2))});
            for (int k = 0; k < 3; ++k)
                other->exec("UPDATE Asset SET Place=? WHERE Id=?", {QStringLiteral("moved%1").arg(round), anyId("State<2")});
            other->exec("UPDATE Asset SET Code=? WHERE Id=?", {freshCode(), anyId("State<2")}); // takes another place in the list
            other->exec("UPDATE Asset SET State=2 WHERE Id=?", {anyId("State<2")});              // lent out: leaves it
            other->exec("UPDATE Asset SET State=0 WHERE Id=?", {anyId("State=2")});              // back
            other->exec("DELETE FROM Asset WHERE Id=?", {anyId("State<2")});
            if (round == 1) // an item numbered far beyond the others (typed on another desk)
                other->exec("INSERT INTO Asset (Id, Code, Place, State) VALUES (1000000000, ?, 'far', 0)", {freshCode()});
            if (round == 4)
                other->exec("UPDATE Asset SET Place='far, moved' WHERE Id=1000000000");
            const ItemChanges::Since now = ItemChanges::now(c());
            const std::vector<qint64> changed = changedSince(since);
            since = now;
            Dataset fresh(&c());
            fresh.setSql(listSql(c().dialect().inIdList(c().quote("Id"), QStringLiteral(":ids"))));
            fresh.setReadOnly(true);
            fresh.setParam(QStringLiteral("ids"), c().dialect().idList(changed));
            fresh.open();
            list.refreshRows(fresh, changed);

            QList<QVariantList> want = wholeList();
            if (round >= 3)
                want.removeIf([](const QVariantList &r) { return !r[1].toString().startsWith(QLatin1Char('B')); });
            QCOMPARE(rowsOf(list, {"Id", "Code", "Place"}), want);
            bool stillListed = false;
            for (const QVariantList &r : want)
                stillListed = stillListed || r[0].toLongLong() == current;
            if (stillListed)
                QCOMPARE(list.asInt("Id"), current);
        }
    }

    // A large statement read in the background: its first rows at once and
    // in the row order, then every row, as one plain reading gives them.
    void statementReadInTheBackground()
    {
        BackgroundFrom small(100, 20);
        QRandomGenerator rng(9);
        insertItems({"Code", "Place", "State"}, 600, [&](int i, QVariantList &v) {
            v = {QStringLiteral("%1").arg(rng.bounded(1000000), 7, 10, QLatin1Char('0')) + QString::number(i), QStringLiteral("p"), int(rng.bounded(3))};
        });
        if (pg())
            c().exec("ANALYZE asset"); // the server's estimate of the size decides
        const QList<QVariantList> whole = wholeList();
        Dataset ds(&c());
        ds.setSql(listSql());
        ds.setUpdateTable(QStringLiteral("Asset"));
        ds.setReadOnly(true);
        ds.setSplitTable(QStringLiteral("Asset"));
        ds.setRowOrder({QStringLiteral("Code")});
        ds.setReadsInBackground(true);
        QSignalSpy loaded(&ds, &Dataset::loaded);
        ds.open();
        QVERIFY(ds.isLoading());
        QCOMPARE(rowsOf(ds, {"Id", "Code", "Place"}), whole.mid(0, 20));
        ds.setFilterText(QStringLiteral("Code like '1%'")); // works on the first rows meanwhile
        ds.setFiltered(true);
        QVERIFY(loaded.wait(10000));
        ds.setFiltered(false);
        QCOMPARE(rowsOf(ds, {"Id", "Code", "Place"}), whole);

        // The whole table the same way, a category chosen and a column sorted before the rest is in.
        Dataset table(&c());
        table.setTable(QStringLiteral("Asset"));
        QSignalSpy tableLoaded(&table, &Dataset::loaded);
        table.open();
        QVERIFY(table.isLoading());
        table.filterTo(Filter::startsWith(QStringLiteral("Code"), QStringLiteral("1")));
        table.setSort(QStringLiteral("Code DESC"));
        QVERIFY(tableLoaded.wait(10000));
        int starting = 0;
        for (const QVariantList &r : wholeList())
            starting += r[1].toString().startsWith(QLatin1Char('1'));
        const int inUse = table.recordCount();
        QVERIFY(inUse >= starting); // items of every state
        QCOMPARE(inUse, c().scalar("SELECT count(*) FROM Asset WHERE Code LIKE '1%'").toInt());
        for (int r = 1; r < table.recordCount(); ++r)
            QVERIFY(table.valueAt(r - 1, table.fieldIndex("Code")).toString() > table.valueAt(r, table.fieldIndex("Code")).toString());
    }

    // Whole numbers handed to a statement as one parameter: none, one, thousands.
    void idListsOfAnyLength()
    {
        insertItems({"Code"}, 3000, [](int i, QVariantList &v) { v = {QStringLiteral("c%1").arg(i)}; });
        std::vector<qint64> all;
        for (QSqlQuery q = c().query("SELECT Id FROM Asset"); q.next();)
            all.push_back(q.value(0).toLongLong());
        const QString sql = QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(c().quote("Asset"), c().dialect().inIdList(c().quote("Id"), QStringLiteral(":ids")));
        for (const std::vector<qint64> &ids : {std::vector<qint64>{}, std::vector<qint64>{all[7]}, all, std::vector<qint64>{-5, all[0], 99999999}})
            QCOMPARE(c().scalar(sql, QVariantMap{{QStringLiteral("ids"), c().dialect().idList(ids)}}).toInt(),
                     int(std::count_if(ids.begin(), ids.end(), [&](qint64 id) { return std::find(all.begin(), all.end(), id) != all.end(); })));
    }
};

QTEST_MAIN(LargeListsTest)
#include "tst_data_largelists.moc"
