#include "data/dataset.h"
#include "reports/engine/reportdata.h"
#include "reports/engine/reportlayout.h"
#include "reports/engine/reporttemplate.h"
#include "reports/reportqueries.h"
#include "reports/statreports.h"
#include "support/enginesuite.h"
#include "support/fixtures.h"
#include "support/testdb.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>
#include <limits>

// The category summary and the detail lists over small ledgers, on both engines.
class TestReportQueries : public EngineSuite {
    Q_OBJECT

    // A category under its two-character parent, or under "0" at the top.
    void addType(const QString &id, const QString &code, const QString &name)
    {
        db->addCategory(id, code, name, id.size() > 2 ? id.left(2) : QStringLiteral("0"));
    }

    struct Item {
        QString code;
        QString type;
        QVariant buy;
        QVariant price;
        QVariant discard = {};
        int state = 1;
        QString dept = {};
    };

    void add(const Item &i)
    {
        c().exec(QStringLiteral("INSERT INTO Asset (Code, Name, Type, BuyDate, Price, DiscardDate, State, Department) VALUES (?,?,?,?,?,?,?,?)"),
                 QVariantList{i.code, QStringLiteral("物品") + i.code, i.type, i.buy, i.price, i.discard, i.state,
                              i.dept.isEmpty() ? QVariant() : QVariant(i.dept)});
    }

    QStringList codes(const ReportQuery &q, const QString &column = QStringLiteral("Code"))
    {
        auto ds = ReportQueries::open(c(), q);
        return columnTexts(*ds, column);
    }

private slots:
    void init() { OPEN_TEST_DB(db); }

    void previousMonthDefaults()
    {
        const ReportPeriod p = previousCalendarMonth(QDate(2024, 3, 15));
        QCOMPARE(p.from, QDate(2024, 2, 1));
        QCOMPARE(p.to, QDate(2024, 2, 29));
        const ReportQuery q = ReportQueries::categorySummary(c().dialect(), p.from, p.to, QDate(2024, 3, 15));
        QCOMPARE(q.params.value("minDate").toDate(), QDate(2024, 2, 1));
        QCOMPARE(q.params.value("maxDate").toDate(), QDate(2024, 3, 1));
        QCOMPARE(previousCalendarMonth(QDate(2024, 1, 31)).from, QDate(2023, 12, 1));
        QCOMPARE(reportHeadingPeriod(p.from, p.to), QStringLiteral("2024年02月01日 至 2024年02月29日"));
    }

    void categorySummaryFigures()
    {
        addType("01", "01", "办公设备");
        addType("02", "02", "新购分类");
        addType("03", "03", "销完分类");
        addType("04", "04", "上级分类");
        addType("0401", "0401", "下级分类");
        // held throughout; State 4 without a write-off date still counts as held
        add({"A1", "01", QDate(2024, 1, 1), 100.123, {}, 4});
        add({"A2", "01", QDate(2024, 2, 29), 10.0});                 // bought on the to date
        add({"A3", "01", QDate(2024, 3, 1), 1000.0});                // the day after: nowhere
        add({"A4", "01", QVariant(), QVariant()});                   // held since 1980, no price
        add({"A5", "01", QDate(2023, 6, 1), 5.004, QDate(2024, 2, 10), 4});
        add({"A6", "01", QDate(2023, 1, 1), 1.0, QDate(2024, 3, 1), 4}); // written off the day after
        add({"B1", "02", QDate(2024, 2, 1), 7.0});                   // bought inside: no opening
        add({"C1", "03", QDate(2020, 2, 1), 7.0, QDate(2024, 2, 1), 4}); // written off on the from date
        add({"D1", "0401", QDate(2020, 1, 1), 3.0});
        add({"X1", "99", QDate(2020, 1, 1), 3.0});                   // no such category

        auto ds = ReportQueries::open(c(), ReportQueries::categorySummary(c().dialect(), QDate(2024, 2, 1), QDate(2024, 2, 29), QDate(2024, 3, 15)));
        QCOMPARE(ds->recordCount(), 2);
        ds->first();
        QCOMPARE(ds->asString("Code"), QStringLiteral("01"));
        QCOMPARE(ds->asString("name"), QStringLiteral("办公设备"));
        QCOMPARE(ds->asInt("qcsl"), 4);
        QCOMPARE(ds->asDouble("qcjz"), 106.13);
        QCOMPARE(ds->asInt("zjsl"), 1);
        QCOMPARE(ds->asDouble("zjjz"), 10.0);
        QCOMPARE(ds->asInt("xzsl"), 1);
        QCOMPARE(ds->asDouble("xzjz"), 5.0);
        QCOMPARE(ds->asInt("qmsl"), 4);
        QCOMPARE(ds->asDouble("qmjz"), 111.12);
        ds->next();
        QCOMPARE(ds->asString("Code"), QStringLiteral("0401"));
        QCOMPARE(ds->asInt("qcsl"), 1);
        QVERIFY(ds->isNull("zjsl"));
        QVERIFY(ds->isNull("zjjz"));
        QVERIFY(ds->isNull("xzsl"));
        QCOMPARE(ds->asDouble("qmjz"), 3.0);
    }

    // An empty write-off date counts as thirty days after today: a period
    // holding that day shows the item written off.
    void categorySummaryEmptyWriteOffDate_data()
    {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<int>("written");
        QTest::addColumn<int>("closing");
        QTest::newRow("today+30 inside") << QDate(2024, 1, 20) << 1 << 1;   // 2024-02-19
        QTest::newRow("today+30 on the to date") << QDate(2024, 1, 30) << 1 << 1; // 2024-02-29
        QTest::newRow("today+30 after") << QDate(2024, 1, 31) << 0 << 2;    // 2024-03-01
    }
    void categorySummaryEmptyWriteOffDate()
    {
        QFETCH(QDate, today);
        QFETCH(int, written);
        QFETCH(int, closing);
        addType("01", "01", "办公设备");
        add({"A1", "01", QDate(2020, 1, 1), 1.0});
        add({"A2", "01", QDate(2020, 1, 1), 1.0, QDate(2025, 1, 1), 4});
        auto ds = ReportQueries::open(c(), ReportQueries::categorySummary(c().dialect(), QDate(2024, 2, 1), QDate(2024, 2, 29), today));
        QCOMPARE(ds->recordCount(), 1);
        QCOMPARE(ds->asInt("qcsl"), 2);
        QCOMPARE(ds->asInt("xzsl"), written);
        QCOMPARE(ds->asInt("qmsl"), closing);
    }

    // The summary's rows are the one-pass statement's rows, value for value,
    // over a ledger of awkward items: a deep tree with empty categories,
    // items of no or an unknown category, no price, no dates, cents that
    // round, dates with a time of day, items written off before, on the
    // edges of and within the period, an item written off before it was
    // bought, prices of 1e13 and tiny ones. Periods where an empty date's
    // stand-in falls inside the period (or one ending before it starts), a
    // period of more than half a year and every period on a server are
    // weighed in one pass; `split` says which periods take the quick way on SQLite.
    void summaryMatchesOnePass_data()
    {
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to");
        QTest::addColumn<QDate>("today");
        QTest::addColumn<bool>("split");
        QTest::newRow("a month") << QDate(2024, 2, 1) << QDate(2024, 2, 29) << QDate(2024, 3, 15) << true;
        QTest::newRow("one day") << QDate(2024, 2, 10) << QDate(2024, 2, 10) << QDate(2024, 3, 15) << true;
        QTest::newRow("half a year") << QDate(2023, 9, 1) << QDate(2024, 3, 4) << QDate(2024, 3, 15) << true;
        QTest::newRow("a day more") << QDate(2023, 9, 1) << QDate(2024, 3, 5) << QDate(2024, 3, 15) << false;
        QTest::newRow("years") << QDate(2019, 1, 1) << QDate(2024, 2, 29) << QDate(2024, 3, 15) << false;
        QTest::newRow("today+30 just after") << QDate(2024, 2, 1) << QDate(2024, 2, 29) << QDate(2024, 1, 31) << true;
        QTest::newRow("today+30 on the to date") << QDate(2024, 2, 1) << QDate(2024, 2, 29) << QDate(2024, 1, 30) << false;
        QTest::newRow("from 1980-01-02") << QDate(1980, 1, 2) << QDate(1980, 6, 30) << QDate(2024, 3, 15) << true;
        QTest::newRow("from 1980-01-01") << QDate(1980, 1, 1) << QDate(1980, 6, 30) << QDate(2024, 3, 15) << false;
        QTest::newRow("ends before it starts") << QDate(2024, 3, 1) << QDate(2024, 2, 1) << QDate(2024, 3, 15) << false;
    }
    void summaryMatchesOnePass()
    {
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        QFETCH(QDate, today);
        QFETCH(bool, split);
        addType("01", "01", "办公设备");
        addType("0101", "0101", "计算机");
        addType("010101", "010101", "台式机");
        addType("01010101", "01010101", "工作站");
        addType("02", "02", "空分类");           // no items at all
        addType("0201", "0201", "空的下级");
        addType("03", "03", "只有销账");
        addType("04", "04", "只有新购");
        auto at = [](int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(14, 30)); };
        const QVariant none;
        int n = 0;
        auto item = [&](const QString &type, const QVariant &buy, const QVariant &price, const QVariant &discard = {}) {
            add({QStringLiteral("I%1").arg(++n), type, buy, price, discard, discard.isNull() ? 1 : 4});
        };
        for (const QString type : {"01", "0101", "010101", "01010101"}) {
            item(type, QDate(2020, 1, 1), 0.125);                      // cents that round
            item(type, QDate(2023, 6, 1), 2.675);
            item(type, none, 1.005);                                   // no purchase date: since 1980
            item(type, QDate(2024, 2, 1), none);                       // no price, bought on the first day
            item(type, at(2024, 2, 29), 0.1);                          // the afternoon of the last day
            item(type, QDate(2024, 3, 1), 0.2);                        // the day after
            item(type, QDate(2021, 1, 1), 10.0, QDate(2024, 2, 1));    // written off on the first day
            item(type, QDate(2021, 1, 1), 20.005, at(2024, 2, 29));    // ... the last day
            item(type, QDate(2021, 1, 1), 40.0, QDate(2024, 3, 1));    // ... the day after
            item(type, QDate(2021, 1, 1), 80.0, QDate(2022, 1, 1));    // ... long before
            item(type, none, 0.3, QDate(2024, 2, 10));                 // no purchase date, written off within
            item(type, QDate(2024, 2, 5), 0.7, QDate(2024, 2, 20));    // bought and written off within
            item(type, QDate(2024, 4, 1), 5.0, QDate(2024, 2, 15));    // written off before it was bought
            item(type, QDate(2019, 5, 5), 1e13);                       // a price beyond any real one
            item(type, QDate(2019, 5, 5), 1e-3);
            item(type, QDate(2019, 5, 5), -0.015);
            item(type, QDate(1975, 1, 1), 9.99);                      // before an empty purchase date's 1980
        }
        item("03", QDate(2020, 1, 1), 3.335, QDate(2024, 2, 2));
        item("04", QDate(2024, 2, 3), 4.445);
        item("99", QDate(2020, 1, 1), 7.0);                            // no such category
        item("99", QDate(2024, 2, 3), 7.0);
        item({}, QDate(2020, 1, 1), 7.0);                              // no category at all
        item({}, QDate(2024, 2, 3), 7.0);
        c().exec("UPDATE Asset SET Type = NULL WHERE Type = ''");

        const Dialect &d = c().dialect();
        const ReportQuery quick = ReportQueries::categorySummary(d, from, to, today);
        const ReportQuery onePass = ReportQueries::categorySummaryOnePass(d, from, to, today);
        QCOMPARE(quick.sql != onePass.sql, split && c().engine() == Engine::SQLite);
        auto rows = [&](const ReportQuery &q) {
            auto ds = ReportQueries::open(c(), q);
            QStringList out{ds->fieldNames().join('|').toLower()};
            for (int r = 0; r < ds->recordCount(); ++r) {
                QStringList cells;
                for (int f = 0; f < ds->fieldCount(); ++f) {
                    const QVariant v = ds->valueAt(r, f);
                    cells << (v.isNull() ? QStringLiteral("null") : v.toString());
                }
                out << cells.join('|');
            }
            return out;
        };
        const QStringList expected = rows(onePass);
        QCOMPARE(rows(quick), expected);
        if (from <= to)
            QVERIFY2(expected.size() > 4, qPrintable(expected.join('\n'))); // the ledger shows in the figures at all
    }

    void heldAtADate_data()
    {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("2024-05-10") << QDate(2024, 5, 10) << QStringList{"A0", "A1", "A3", "A4", "B1"};
        QTest::newRow("2024-05-11") << QDate(2024, 5, 11) << QStringList{"A0", "A1", "A2", "A4", "B1"};
        QTest::newRow("1980-01-01") << QDate(1980, 1, 1) << QStringList{};
        QTest::newRow("1980-01-02") << QDate(1980, 1, 2) << QStringList{"A0"};
    }
    void heldAtADate()
    {
        QFETCH(QDate, date);
        QFETCH(QStringList, listed);
        addType("01", "01", "甲");
        addType("02", "02", "乙");
        add({"B1", "02", QDate(2024, 1, 1), 1.0, {}, 1, "财务部"});
        add({"A4", "01", QDate(2024, 1, 1), 1.0, {}, 4});                    // State 4, no write-off date
        add({"A3", "01", QDate(2024, 1, 1), 1.0, QDate(2024, 5, 10), 4});    // written off on the 10th
        add({"A2", "01", QDate(2024, 5, 10), 1.0});                          // bought on the 10th
        add({"A1", "01", QDate(2024, 5, 9), 1.0, {}, 1, "财务部"});
        add({"A0", "01", QVariant(), 1.0});                                  // no purchase date
        add({"Z1", "99", QDate(2024, 1, 1), 1.0});                           // no such category
        QCOMPARE(codes(ReportQueries::categoryList(c().dialect(), date, QDate(2024, 6, 1))), listed);
        // the department list holds the same items, no department first
        const QStringList byDept = codes(ReportQueries::departmentList(c().dialect(), date, QDate(2024, 6, 1)));
        QCOMPARE(QSet<QString>(byDept.begin(), byDept.end()), QSet<QString>(listed.begin(), listed.end()));
        for (int i = 1; i < byDept.size(); ++i)
            QVERIFY2(!(byDept[i] == "A1" || byDept[i] == "B1") || byDept.indexOf("A0") < i, qPrintable(byDept.join(',')));
    }

    void departmentGroups()
    {
        addType("01", "01", "甲");
        addType("02", "02", "乙");
        add({"A2", "01", QDate(2024, 1, 1), 1.0, {}, 1, "部门B"});
        add({"A1", "01", QDate(2024, 1, 1), 1.0, {}, 1, "部门A"});
        add({"B1", "02", QDate(2024, 1, 1), 1.0, {}, 1, "部门A"});
        add({"A3", "01", QDate(2024, 1, 1), 1.0});
        c().exec("UPDATE Asset SET Department = '' WHERE Code = 'A3'");
        add({"A4", "02", QDate(2024, 1, 1), 1.0});
        auto ds = ReportQueries::open(c(), ReportQueries::departmentList(c().dialect(), QDate(2024, 2, 1), QDate(2024, 2, 1)));
        QStringList seen;
        for (int r = 0; r < ds->recordCount(); ++r)
            seen << ds->valueAt(r, ds->fieldIndex("Department")).toString() + "/" + ds->valueAt(r, ds->fieldIndex("TypeCode")).toString() + "/"
                    + ds->valueAt(r, ds->fieldIndex("Code")).toString();
        QCOMPARE(seen, (QStringList{"/01/A3", "/02/A4", "部门A/01/A1", "部门A/02/B1", "部门B/01/A2"}));
    }

    void additionsAndWriteOffs()
    {
        addType("01", "01", "甲");
        add({"A1", "01", QDate(2024, 2, 1), 1.0});
        add({"A2", "01", QDate(2024, 2, 29), 1.0});
        add({"A3", "01", QDate(2024, 3, 1), 1.0});
        add({"A4", "01", QDate(2024, 1, 31), 1.0});
        add({"A5", "01", QDate(2024, 2, 10), 1.0, QDate(2024, 3, 5), 4});    // written off since
        add({"A6", "01", QVariant(), 1.0});
        add({"W1", "01", QDate(2020, 1, 1), 1.0, QDate(2024, 2, 1), 4});
        add({"W2", "01", QDate(2020, 1, 1), 1.0, QDate(2024, 2, 29), 5});
        add({"W3", "01", QDate(2020, 1, 1), 1.0, QDate(2024, 2, 15), 3});    // date but not written off
        add({"W4", "01", QDate(2020, 1, 1), 1.0, QVariant(), 4});            // written off, no date
        const QDate today(2024, 3, 15);
        QCOMPARE(codes(ReportQueries::additionsList(c().dialect(), QDate(2024, 2, 1), QDate(2024, 2, 29))), (QStringList{"A1", "A2"}));
        QCOMPARE(codes(ReportQueries::additionsList(c().dialect(), QDate(1980, 1, 1), QDate(1980, 1, 1))), (QStringList{"A6"}));
        QCOMPARE(codes(ReportQueries::writeoffsList(c().dialect(), QDate(2024, 2, 1), QDate(2024, 2, 29), today)), (QStringList{"W1", "W2"}));
        // the empty date stands for thirty years after today
        QCOMPARE(codes(ReportQueries::writeoffsList(c().dialect(), QDate(2054, 3, 15), QDate(2054, 3, 15), today)), (QStringList{"W4"}));
        QCOMPARE(codes(ReportQueries::writeoffsList(c().dialect(), QDate(2054, 3, 16), QDate(2060, 1, 1), today)), QStringList{});
        auto ds = ReportQueries::open(c(), ReportQueries::writeoffsList(c().dialect(), QDate(2024, 2, 1), QDate(2024, 2, 1), today));
        QStringList fields = ds->fieldNames().mid(0, 9);
        for (QString &f : fields)
            f = f.toLower(); // PostgreSQL names the columns in lower case
        QCOMPARE(fields, (QStringList{"typecode", "typename", "code", "name", "model", "makeof", "buydate", "discarddate", "price"}));
        QCOMPARE(ds->asDate("DiscardDate"), QDate(2024, 2, 1));
    }

    // Dates that carry a time of day (written by another program): the
    // summary and the lists count each item on its day, and agree.
    void datesWithATimeCountOnTheirDay()
    {
        addType("01", "01", "甲");
        const QDate from(2024, 2, 1), to(2024, 2, 29), today(2024, 3, 15);
        auto at = [](const QDate &d) { return QDateTime(d, QTime(14, 30)); };
        add({"F", "01", at(from), 1.0});                                     // bought in the afternoon of the first day
        add({"T", "01", at(to), 2.0});                                       // ... of the last day
        add({"N", "01", at(to.addDays(1)), 4.0});                            // the day after: nowhere
        add({"P", "01", at(from.addDays(-1)), 8.0});                         // the day before: held at the start
        add({"WF", "01", QDate(2020, 1, 1), 16.0, at(from), 4});            // written off on the first day
        add({"WT", "01", QDate(2020, 1, 1), 32.0, at(to), 4});              // ... on the last day
        add({"WN", "01", QDate(2020, 1, 1), 64.0, at(to.addDays(1)), 4});   // the day after: held at the end
        const Dialect &d = c().dialect();
        QCOMPARE(codes(ReportQueries::additionsList(d, from, to)), (QStringList{"F", "T"}));
        QCOMPARE(codes(ReportQueries::additionsList(d, to, to)), QStringList{"T"});
        QCOMPARE(codes(ReportQueries::writeoffsList(d, from, to, today)), (QStringList{"WF", "WT"}));
        QCOMPARE(codes(ReportQueries::writeoffsList(d, to, to, today)), QStringList{"WT"});
        auto ds = ReportQueries::open(c(), ReportQueries::categorySummary(d, from, to, today));
        QCOMPARE(ds->recordCount(), 1);
        ds->first();
        QCOMPARE(ds->asInt("zjsl"), 2);
        QCOMPARE(ds->asDouble("zjjz"), 3.0);
        QCOMPARE(ds->asInt("xzsl"), 2);
        QCOMPARE(ds->asDouble("xzjz"), 48.0);
        QCOMPARE(ds->asInt("qcsl"), 4); // P, WF, WT, WN
        QCOMPARE(ds->asInt("qmsl"), 4); // F, T, P, WN
        // The lists at a date agree with the summary's opening and closing.
        QCOMPARE(codes(ReportQueries::categoryList(d, from, today)), (QStringList{"P", "WF", "WN", "WT"}));
        QCOMPARE(codes(ReportQueries::categoryList(d, to.addDays(1), today)), (QStringList{"F", "P", "T", "WN"}));
    }

    // Every list, as the dataset joins and orders it, holds what the engine's
    // own join and ORDER BY give (the statement the benchmark sets beside it).
    void listsMatchTheEngine_data()
    {
        QTest::addColumn<QString>("list");
        for (const char *name : {"category", "department", "matured", "additions", "writeoffs"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void listsMatchTheEngine()
    {
        QFETCH(QString, list);
        addType("01", "01", "甲");
        addType("02", "0", "乙"); // a code sorting before its sibling's
        addType("03", "01", "丙"); // two categories of one code
        const QStringList types{"01", "02", "03", "99", ""};
        for (int i = 0; i < 40; ++i)
            add({i % 7 == 0 ? QString() : QStringLiteral("C%1").arg((i * 37) % 23), types[i % types.size()],
                 i % 6 == 0 ? QVariant() : QVariant(QDate(2000 + i % 25, 1 + i % 12, 1 + i % 28)), i % 5 ? QVariant(i * 10.5) : QVariant(),
                 i % 4 == 0 ? QVariant(QDate(2024, 2, 1 + i % 20)) : QVariant(), i % 4 == 0 ? 4 : 1, i % 3 ? QStringLiteral("部门%1").arg(i % 3) : QString()});
        c().exec("UPDATE Asset SET Type = NULL WHERE Type = ''");
        const QDate today(2024, 3, 15), from(2000, 1, 1), to(2024, 2, 29);
        const Dialect &d = c().dialect();
        const ReportQuery q = list == "category"     ? ReportQueries::categoryList(d, to, today)
                              : list == "department" ? ReportQueries::departmentList(d, to, today)
                              : list == "matured"    ? ReportQueries::maturedList(d, to)
                              : list == "additions"  ? ReportQueries::additionsList(d, from, to)
                                                     : ReportQueries::writeoffsList(d, from, to, today);
        // A row as text; its order key (the columns named in q.order) apart,
        // since rows equal on the key may come in either order.
        auto text = [](const QVariant &v) {
            if (v.isNull())
                return QStringLiteral("null");
            return v.typeId() == QMetaType::QDateTime ? v.toDateTime().toString("yyyy-MM-dd HH:mm:ss") : v.toString();
        };
        QStringList expected, expectedKeys;
        {
            QSqlQuery engine = c().query(q.orderedSql(d), q.params);
            while (engine.next()) {
                QStringList cells, key;
                for (int f = 0; f < engine.record().count(); ++f)
                    cells << text(engine.value(f));
                for (const QString &k : q.order)
                    key << text(engine.value(engine.record().indexOf(k))); // names compare without case
                expected << cells.join('|');
                expectedKeys << key.join('|');
            }
        }
        QVERIFY2(expected.size() >= 4, qPrintable(QString::number(expected.size())));
        auto ds = ReportQueries::open(c(), q);
        QStringList got, gotKeys;
        for (int r = 0; r < ds->recordCount(); ++r) {
            QStringList cells, key;
            for (int f = 0; f < ds->fieldCount(); ++f)
                cells << text(ds->valueAt(r, f));
            for (const QString &k : q.order)
                key << text(ds->valueAt(r, ds->fieldIndex(k)));
            got << cells.join('|');
            gotKeys << key.join('|');
        }
        QCOMPARE(gotKeys, expectedKeys);
        got.sort();
        expected.sort();
        QCOMPARE(got, expected);
    }

    // Dates a register may hold that are not dates (text on SQLite,
    // PostgreSQL's infinity) keep every list and the summary running; the
    // other items are listed as before.
    void listsRunOverDatesThatAreNotDates()
    {
        const QString notADate = c().engine() == Engine::SQLite ? QStringLiteral("garbage") : QStringLiteral("infinity");
        addType("01", "01", "甲");
        add({"G1", "01", notADate, 10.0});
        add({"G2", "01", QDate(2020, 1, 1), 20.0, notADate, 4});
        add({"OK", "01", QDate(2000, 1, 1), 30.0});
        c().exec("UPDATE Asset SET NumberofYear = 12, DepreType = 1, spare = 5");
        const Dialect &d = c().dialect();
        const QDate from(2023, 1, 1), to(2024, 6, 30), today(2024, 7, 1);
        const std::pair<const char *, ReportQuery> queries[] = {
            {"summary", ReportQueries::categorySummary(d, from, to, today)},
            {"category", ReportQueries::categoryList(d, to, today)},
            {"department", ReportQueries::departmentList(d, to, today)},
            {"matured", ReportQueries::maturedList(d, to)},
            {"additions", ReportQueries::additionsList(d, from, to)},
            {"write-offs", ReportQueries::writeoffsList(d, from, to, today)},
        };
        for (const auto &[name, q] : queries) {
            try {
                ReportQueries::open(c(), q);
            } catch (const DataError &e) {
                QFAIL(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(name), e.fullText())));
            }
        }
        QVERIFY(codes(ReportQueries::categoryList(d, to, today)).contains(QStringLiteral("OK")));
        QVERIFY(codes(ReportQueries::maturedList(d, to)).contains(QStringLiteral("OK")));
    }

    // A register with a price of 1e13 and prices that are not finite
    // numbers: each category's subtotal is the sum of its own rows, to the
    // cent, and the list's last line counts the rows it took as 0.
    void printedSumsOfARegister()
    {
        addType("01", "01", "甲");
        addType("02", "02", "乙");
        addType("03", "03", "丙");
        const bool pg = TestDb::currentEngine() == Engine::PostgreSQL;
        add({"A1", "01", QDate(2020, 1, 1), 1e13});
        add({"B1", "02", QDate(2020, 1, 1), std::numeric_limits<double>::infinity()});
        if (pg) // SQLite keeps no NaN: it stores a null
            add({"B2", "02", QDate(2020, 1, 1), std::numeric_limits<double>::quiet_NaN()});
        add({"C1", "03", QDate(2020, 1, 1), 1.005});
        add({"C2", "03", QDate(2020, 1, 1), 2.675});
        auto ds = ReportQueries::open(c(), ReportQueries::categoryList(c().dialect(), QDate(2024, 1, 1), QDate(2024, 1, 1)));
        const DatasetReportData rows(*ds);
        const ReportTemplate tpl = ReportTemplate::load(StatReports::categoryList().name);
        ReportInput in;
        in.tpl = &tpl;
        in.data = &rows;
        in.variables = StatReports::dateVariables("某某单位", QDate(2024, 1, 1));
        const ReportDocument doc = layoutReport(in);
        QStringList body;
        for (const ReportPage &p : doc.pages)
            for (const ReportPrimitive &prim : p.items)
                if (prim.kind == ReportPrimitive::Text && prim.band != ReportBand::PageFooter)
                    body << prim.text;
        QCOMPARE(body.filter("物品原值小计："), (QStringList{"物品原值小计：10,000,000,000,000.00", "物品原值小计：0.00", "物品原值小计：3.68"}));
        QVERIFY(body.contains("物品原值总计：10,000,000,000,003.68"));
        QCOMPARE(doc.invalidRows, pg ? 2 : 1);
        QCOMPARE(body.last(), pg ? QStringLiteral("注：有 2 行的数值不是有效数字，小计和合计中按 0 计。")
                                 : QStringLiteral("注：有 1 行的数值不是有效数字，小计和合计中按 0 计。"));
    }

    void matured_data()
    {
        QTest::addColumn<QVariant>("buy");
        QTest::addColumn<QVariant>("price");
        QTest::addColumn<QVariant>("spare");
        QTest::addColumn<QVariant>("life");
        QTest::addColumn<QVariant>("method");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<double>("present");
        QTest::addColumn<QString>("methodName");
        const QVariant none;
        QTest::newRow("defaults, 120 months") << QVariant(QDate(2014, 1, 15)) << QVariant(800.5) << none << none << none << QDate(2024, 1, 1) << true << 800.5 << "不提折旧";
        QTest::newRow("defaults, 119 months") << QVariant(QDate(2014, 1, 15)) << QVariant(800.5) << none << none << none << QDate(2023, 12, 31) << false << 0.0 << "";
        QTest::newRow("no BuyDate, 1990") << none << QVariant(10.0) << none << none << none << QDate(1990, 1, 1) << true << 10.0 << "不提折旧";
        QTest::newRow("no BuyDate, 1989") << none << QVariant(10.0) << none << none << none << QDate(1989, 12, 31) << false << 0.0 << "";
        QTest::newRow("no price") << none << none << QVariant(5.0) << none << QVariant(1) << QDate(2000, 1, 1) << true << 0.0 << "平均年限法";
        QTest::newRow("straight, 60 months") << QVariant(QDate(2019, 1, 31)) << QVariant(1000.0) << QVariant(5.0) << QVariant(60) << QVariant(1) << QDate(2024, 1, 1) << true << 50.0 << "平均年限法";
        QTest::newRow("straight, 70 months") << QVariant(QDate(2019, 1, 31)) << QVariant(1000.0) << QVariant(5.0) << QVariant(60) << QVariant(1) << QDate(2024, 11, 1) << true << 50.0 << "平均年限法";
        QTest::newRow("straight, 59 months") << QVariant(QDate(2019, 1, 1)) << QVariant(1000.0) << QVariant(5.0) << QVariant(60) << QVariant(1) << QDate(2023, 12, 31) << false << 0.0 << "";
        // a salvage rate above 100 % keeps V above the floor and shows the formulas themselves
        QTest::newRow("straight, V above floor") << QVariant(QDate(2023, 1, 1)) << QVariant(1200.0) << QVariant(150.0) << QVariant(12) << QVariant(1) << QDate(2024, 2, 1) << true << 1850.0 << "平均年限法";
        QTest::newRow("digits, divisor N(N-1)/2") << QVariant(QDate(2023, 1, 1)) << QVariant(1000.0) << QVariant(150.0) << QVariant(12) << QVariant(2) << QDate(2024, 1, 1) << true << 1590.91 << "年数总和法";
        QTest::newRow("digits, floored") << QVariant(QDate(2023, 1, 1)) << QVariant(1200.0) << QVariant(10.0) << QVariant(12) << QVariant(2) << QDate(2024, 1, 1) << true << 120.0 << "年数总和法";
        QTest::newRow("salvage rounded") << QVariant(QDate(2000, 1, 1)) << QVariant(333.33) << QVariant(3.0) << QVariant(12) << QVariant(1) << QDate(2024, 1, 1) << true << 10.0 << "平均年限法";
        QTest::newRow("other method") << QVariant(QDate(2000, 1, 1)) << QVariant(1000.0) << QVariant(5.0) << QVariant(12) << QVariant(7) << QDate(2024, 1, 1) << true << 50.0 << "不提折旧";
        QTest::newRow("other method, no salvage") << QVariant(QDate(2000, 1, 1)) << QVariant(1000.0) << none << QVariant(12) << QVariant(7) << QDate(2024, 1, 1) << true << 0.0 << "不提折旧";
        QTest::newRow("method 0 stated") << QVariant(QDate(2000, 1, 1)) << QVariant(99.999) << QVariant(5.0) << QVariant(12) << QVariant(0) << QDate(2024, 1, 1) << true << 100.0 << "不提折旧";
        // Depreciation ends with the life: m well past N leaves both methods at
        // the salvage value (125 months of a 60-month life once put the sum of
        // the digits at 114 % of the price), and with no floor in reach the
        // sum of the digits stays where it stood at the end of the life.
        QTest::newRow("digits, 125 of 60 months") << QVariant(QDate(2013, 1, 1)) << QVariant(1000.0) << QVariant(5.0) << QVariant(60) << QVariant(2) << QDate(2023, 6, 1) << true << 50.0 << "年数总和法";
        QTest::newRow("straight, 125 of 60 months") << QVariant(QDate(2013, 1, 1)) << QVariant(1000.0) << QVariant(5.0) << QVariant(60) << QVariant(1) << QDate(2023, 6, 1) << true << 50.0 << "平均年限法";
        QTest::newRow("digits, 2N+1 months, no salvage") << QVariant(QDate(2022, 1, 1)) << QVariant(1000.0) << none << QVariant(12) << QVariant(2) << QDate(2024, 2, 1) << true << 0.0 << "年数总和法";
        QTest::newRow("digits, 30 of 12 months, above floor") << QVariant(QDate(2022, 1, 1)) << QVariant(1000.0) << QVariant(150.0) << QVariant(12) << QVariant(2) << QDate(2024, 7, 1) << true << 1590.91 << "年数总和法";
        QTest::newRow("digits, 20 years of 120 months") << QVariant(QDate(2004, 1, 1)) << QVariant(8888.88) << QVariant(3.0) << none << QVariant(2) << QDate(2024, 1, 1) << true << 266.67 << "年数总和法";
        // lives that leave nothing to divide by stand at the salvage value
        QTest::newRow("digits, life 1") << QVariant(QDate(2023, 1, 1)) << QVariant(1000.0) << QVariant(5.0) << QVariant(1) << QVariant(2) << QDate(2024, 1, 1) << true << 50.0 << "年数总和法";
        QTest::newRow("straight, life 0") << QVariant(QDate(2023, 1, 1)) << QVariant(1000.0) << QVariant(5.0) << QVariant(0) << QVariant(1) << QDate(2024, 1, 1) << true << 50.0 << "平均年限法";
    }
    void matured()
    {
        QFETCH(QVariant, buy);
        QFETCH(QVariant, price);
        QFETCH(QVariant, spare);
        QFETCH(QVariant, life);
        QFETCH(QVariant, method);
        QFETCH(QDate, date);
        QFETCH(bool, listed);
        QFETCH(double, present);
        QFETCH(QString, methodName);
        addType("01", "01", "甲");
        add({"M1", "01", buy, price});
        c().exec("UPDATE Asset SET spare = ?, NumberofYear = ?, DepreType = ?", QVariantList{spare, life, method});
        // an item with a life of one month in the same list does not upset the others
        add({"M0", "01", QDate(2000, 1, 1), 1.0});
        c().exec("UPDATE Asset SET NumberofYear = 1, DepreType = 2 WHERE Code = 'M0'");
        auto ds = ReportQueries::open(c(), ReportQueries::maturedList(c().dialect(), date));
        QVERIFY(ds->locate("Code", "M0") == (date >= QDate(2000, 2, 1)));
        QCOMPARE(ds->locate("Code", "M1"), listed);
        if (!listed)
            return;
        QCOMPARE(ds->asDouble("zcxz"), present);
        QCOMPARE(ds->asString("zjfs"), methodName);
        QCOMPARE(ds->isNull("spare"), spare.isNull());
        QCOMPARE(ds->isNull("NumberofYear"), life.isNull());
        QCOMPARE(ds->asInt("zjnx"), life.isNull() ? 120 : life.toInt()); // the life the list used
        QCOMPARE(ds->isNull("BuyDate"), buy.isNull());
    }
};

QTEST_MAIN(TestReportQueries)
#include "tst_reports_queries.moc"
