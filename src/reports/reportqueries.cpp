#include "reports/reportqueries.h"

#include "data/connection.h"
#include "data/dataset.h"
#include "data/dialect.h"
#include "data/states.h"
#include "data/textorder.h"

QString ReportQuery::orderedSql(const Dialect &d) const
{
    if (order.isEmpty())
        return engineStatement();
    QStringList terms;
    for (const QString &c : order) {
        // Every list orders by texts, a null one as the empty text, as the
        // dataset orders: codes by their bytes, names in pinyin. A server
        // has the pinyin order in ICU's Chinese collation (whose ties, being
        // deterministic, go by bytes as the dataset's do); SQLite has the
        // dataset's own comparison, which Connection gives it as a collation.
        const QString t = QStringLiteral("COALESCE(%1,'')").arg(d.quote(c));
        if (d.isSqlite())
            terms << (TextOrder::isNameColumn(c) ? t + QStringLiteral(" COLLATE ") + QLatin1String(TextOrder::SqliteCollation) : t);
        else
            terms << t + (TextOrder::isNameColumn(c) ? QStringLiteral(" COLLATE \"zh-x-icu\"") : QStringLiteral(" COLLATE \"C\""));
    }
    return QStringLiteral("SELECT * FROM (%1) q ORDER BY %2").arg(engineStatement(), terms.join(QStringLiteral(", ")));
}

ReportPeriod previousCalendarMonth(const QDate &today)
{
    const QDate first(today.year(), today.month(), 1);
    return {first.addMonths(-1), first.addDays(-1)};
}

QString reportHeadingDate(const QDate &d)
{
    return d.toString(QStringLiteral("yyyy年MM月dd日"));
}

QString reportHeadingPeriod(const QDate &from, const QDate &to)
{
    return reportHeadingDate(from) + QStringLiteral(" 至 ") + reportHeadingDate(to);
}

namespace ReportQueries {

namespace {

// A bound date as an expression. PostgreSQL cannot always tell the type of a
// parameter from where it stands (inside EXTRACT, say), so it is told.
QString dateParam(const Dialect &d, const char *name)
{
    const QString p = QLatin1Char(':') + QLatin1String(name);
    return d.isSqlite() ? p : QStringLiteral("CAST(%1 AS TIMESTAMP)").arg(p);
}

// Column names as the schema spells them, quoted for the engine.
struct Names {
    const Dialect &d;
    QString operator()(const char *table, const char *column) const
    {
        return d.quote(QLatin1String(table)) + QLatin1Char('.') + d.quote(QLatin1String(column));
    }
};

QString num(const Dialect &d, const QString &expr)
{
    return QStringLiteral("CAST(%1 AS %2)").arg(expr, d.doubleType());
}

// purchase date, an empty one counting as 1980/1/1
QString boughtOn(const Dialect &d)
{
    return QStringLiteral("COALESCE(%1,%2)").arg(Names{d}("Asset", "BuyDate"), dateParam(d, "emptyBuyDate"));
}

// write-off date, an empty one counting as :emptyDiscardDate
QString writtenOffOn(const Dialect &d)
{
    return QStringLiteral("COALESCE(%1,%2)").arg(Names{d}("Asset", "DiscardDate"), dateParam(d, "emptyDiscardDate"));
}

// `column` (an empty one counting as the date in `emptyParam`) on a day
// from minDate up to the day before maxDate, bound as the start of the
// first day and the start of the day after the last: a date that carries a
// time of day (14:30, written by another program) counts on its day, as in
// the category summary, and an index on the column still serves it.
QString dateWithin(const Dialect &d, const QString &column, const char *emptyParam)
{
    const QString empty = dateParam(d, emptyParam), low = dateParam(d, "minDate"), high = dateParam(d, "maxDate");
    return QStringLiteral("((%1 >= %3 AND %1 < %4) OR (%1 IS NULL AND %2 >= %3 AND %2 < %4))").arg(column, empty, low, high);
}

QDate emptyBuyDate()
{
    return QDate(EmptyBuyYear, 1, 1);
}

// A detail list: `lead` columns, the category's code and name, the item's
// code, name, model, make, purchase date, `extra` columns, price and `tail`
// columns, of the items where `where` holds. The dataset joins the category
// in; `engineSql` has the engine join it.
ReportQuery detailList(const Dialect &d, const QString &lead, const QString &extra, const QString &tail, const QString &where)
{
    const Names n{d};
    const QString item = QStringLiteral("%1 AS Code, %2 AS Name, %3 AS Model, %4 AS Makeof, %5 AS BuyDate%6, %7 AS Price%8")
                             .arg(n("Asset", "Code"), n("Asset", "Name"), n("Asset", "Model"), n("Asset", "Makeof"), n("Asset", "BuyDate"),
                                  extra, n("Asset", "Price"), tail);
    const QString asset = d.quote(QStringLiteral("Asset")), type = d.quote(QStringLiteral("AssetType"));
    ReportQuery q;
    q.sql = QStringLiteral("SELECT %1%2 AS TypeId, %3 FROM %4 WHERE %5").arg(lead, n("Asset", "Type"), item, asset, where);
    q.joinKey = QStringLiteral("TypeId");
    q.joinSql = QStringLiteral("SELECT %1, %2 AS TypeCode, %3 AS TypeName FROM %4")
                    .arg(d.quote(QStringLiteral("Id")), d.quote(QStringLiteral("Code")), d.quote(QStringLiteral("Name")), type);
    q.engineSql = QStringLiteral("SELECT %1%2 AS TypeCode, %3 AS TypeName, %4 FROM %5 INNER JOIN %6 ON %7 = %8 WHERE %9")
                      .arg(lead, n("AssetType", "Code"), n("AssetType", "Name"), item, asset, type, n("Asset", "Type"), n("AssetType", "Id"), where);
    return q;
}

// Text sorts by its bytes on either engine, so both give the rows in one order
// whatever the server's locale.
QString byText(const Dialect &d, const QString &expr)
{
    return d.isSqlite() ? expr : expr + QStringLiteral(" COLLATE \"C\"");
}

// Every list: by category code, then item code (the rows are put in order by
// the dataset, see ReportQuery).
const QStringList ListOrder{QStringLiteral("TypeCode"), QStringLiteral("Code")};

// The price a summary adds up. SQLite keeps no NaN: +inf and -inf in one
// figure would sum to a null, an empty cell the printed summary does not
// point out. A price below the lowest double counts as +inf there, so the
// figure stays a number that is not finite, as on PostgreSQL, and the report
// says so.
QString summedPrice(const Dialect &d)
{
    const QString price = Names{d}("Asset", "Price");
    return d.isSqlite() ? QStringLiteral("CASE WHEN %1 >= -1.7976931348623157e308 THEN %1 WHEN %1 IS NULL THEN 0 ELSE 9e999 END").arg(price)
                        : QStringLiteral("COALESCE(%1,0)").arg(price);
}

// The eight figures of each category over the items `from` names, each
// counting the items its condition holds for; SUM over no such item stays
// null, as an empty column should. `rounded` rounds the values to cents.
QString figuresByCategory(const Dialect &d, const QString &from, bool rounded)
{
    const Names n{d};
    const QString bought = boughtOn(d);
    const QString gone = writtenOffOn(d);
    const QString minDate = dateParam(d, "minDate");
    const QString maxDate = dateParam(d, "maxDate");
    const QString price = summedPrice(d);
    const QString heldAtFrom = QStringLiteral("%1 < %2 AND %3 >= %2").arg(bought, minDate, gone);
    const QString heldAfterTo = QStringLiteral("%1 < %2 AND %3 >= %2").arg(bought, maxDate, gone);
    const QString added = QStringLiteral("%1 < %2 AND %1 >= %3").arg(bought, maxDate, minDate);
    const QString writtenOff = QStringLiteral("%1 < %2 AND %1 >= %3").arg(gone, maxDate, minDate);
    auto count = [](const QString &cond) { return QStringLiteral("SUM(CASE WHEN %1 THEN 1 END)").arg(cond); };
    auto value = [&](const QString &cond) {
        const QString sum = QStringLiteral("SUM(CASE WHEN %1 THEN %2 END)").arg(cond, price);
        return rounded ? d.round(sum, 2) : sum;
    };
    return QStringLiteral("SELECT %1 AS TypeId, %2 AS qmsl, %3 AS qmjz, %4 AS qcsl, %5 AS qcjz, %6 AS zjsl, %7 AS zjjz, %8 AS xzsl, %9 AS xzjz "
                          "FROM %10 GROUP BY %1")
        .arg(n("Asset", "Type"), count(heldAfterTo), value(heldAfterTo), count(heldAtFrom), value(heldAtFrom),
             count(added), value(added), count(writtenOff), value(writtenOff))
        .arg(from);
}

// The summary's rows: each category's figures beside its code and name, the
// categories holding something at both ends, by code.
ReportQuery summaryOf(const Dialect &d, const QString &figures, const QDate &from, const QDate &to, const QDate &today)
{
    ReportQuery q;
    q.sql = QStringLiteral(
        "SELECT a.%1 AS Code, a.%2 AS name, s.qcsl, s.qcjz, s.zjsl, s.zjjz, s.xzsl, s.xzjz, s.qmsl, s.qmjz, s.TypeId "
        "FROM %3 a INNER JOIN (%4) s ON a.%5 = s.TypeId "
        "WHERE s.qcsl IS NOT NULL AND s.qmsl IS NOT NULL "
        "ORDER BY %6")
        .arg(d.quote(QStringLiteral("Code")), d.quote(QStringLiteral("Name")), d.quote(QStringLiteral("AssetType")), figures,
             d.quote(QStringLiteral("Id")), byText(d, QStringLiteral("a.") + d.quote(QStringLiteral("Code"))));
    q.params = {{QStringLiteral("minDate"), from},
                {QStringLiteral("maxDate"), to.addDays(1)},
                {QStringLiteral("emptyBuyDate"), emptyBuyDate()},
                {QStringLiteral("emptyDiscardDate"), today.addDays(30)}};
    return q;
}

} // namespace

// The longest period (days after the first) the summary splits (see categorySummary).
constexpr qint64 SplitSummaryDays = 185;

ReportQuery categorySummaryOnePass(const Dialect &d, const QDate &from, const QDate &to, const QDate &today)
{
    return summaryOf(d, figuresByCategory(d, d.quote(QStringLiteral("Asset")), true), from, to, today);
}

ReportQuery categorySummary(const Dialect &d, const QDate &from, const QDate &to, const QDate &today)
{
    // Every item falls in one of three kinds, by its purchase date b and its
    // write-off date g against the period [from, to]:
    //   steady:  b before `from`, g after `to`: held at both ends, in no other figure;
    //   moving:  b within the period, or g within it: whatever its conditions say;
    //   gone:    b before `from` and g before it, or b after `to` and g not
    //            within the period: in no figure at all.
    // The steady items are most of the ledger and need only a count and a sum
    // per category, cheap in one pass over the summary's index; the moving
    // ones are the period's additions and write-offs, weighed like the
    // one-pass statement weighs every item (a moving item that turns out to
    // count nowhere adds nothing). An empty date stands for its default, so
    // the split holds while an empty purchase date falls before the period
    // and an empty write-off date after it; else, and for a period that ends
    // before it starts, every item is weighed in one pass.
    //
    // The split pays on SQLite while the moving items are few: on a million
    // items a month took 0.25 s instead of 0.64 s, half a year 0.42 s instead
    // of 0.67 s, a year 1.07 s instead of 0.87 s. A server scans the steady
    // items little faster than it weighs them all, and fetches the moving
    // ones dearly: a month 0.61 s instead of 0.70 s, a quarter 1.6 s instead
    // of 1.0 s; there every period is weighed in one pass.
    if (!(d.isSqlite() && from.daysTo(to) <= SplitSummaryDays && emptyBuyDate() < from && from <= to && today.addDays(30) > to))
        return categorySummaryOnePass(d, from, to, today);
    const Names n{d};
    const QString asset = d.quote(QStringLiteral("Asset"));
    const QString type = n("Asset", "Type"), buy = n("Asset", "BuyDate"), discard = n("Asset", "DiscardDate");
    const QString minDate = dateParam(d, "minDate"), maxDate = dateParam(d, "maxDate");
    const QString columns = QStringLiteral("%1, %2, %3, %4").arg(type, buy, discard, n("Asset", "Price"));
    // The period's purchases are read category by category from the
    // summary's index, which holds all four columns (SQLite keeps the
    // categories' order of a CROSS JOIN), rather than through the purchase
    // date's index and each item's row; items of no known category count
    // nowhere in the summary anyway. Its write-offs, few, through their date.
    const QString moving = QStringLiteral(
        "(SELECT %1 FROM %7 t CROSS JOIN %2 ON %8 = t.%9 WHERE %3 >= %5 AND %3 < %6 "
        "UNION ALL SELECT %1 FROM %2 WHERE %4 >= %5 AND %4 < %6 AND (%3 IS NULL OR %3 < %5 OR %3 >= %6)) %2")
        .arg(columns, asset, buy, discard, minDate, maxDate, d.quote(QStringLiteral("AssetType")), type, d.quote(QStringLiteral("Id")));
    auto total = [](const char *column) { return QStringLiteral("SUM(%1)").arg(QLatin1String(column)); };
    auto value = [&](const char *column) { return d.round(QStringLiteral("SUM(%1)").arg(QLatin1String(column)), 2); };
    const QString figures = QStringLiteral(
        "SELECT TypeId, %1 AS qmsl, %2 AS qmjz, %3 AS qcsl, %4 AS qcjz, %5 AS zjsl, %6 AS zjjz, %7 AS xzsl, %8 AS xzjz FROM ("
        "SELECT %9 AS TypeId, COUNT(*) AS qmsl, SUM(%10) AS qmjz, COUNT(*) AS qcsl, SUM(%10) AS qcjz, "
        "NULL AS zjsl, NULL AS zjjz, NULL AS xzsl, NULL AS xzjz FROM %11 "
        "WHERE (%12 IS NULL OR %12 >= %13) AND (%14 IS NULL OR %14 < %15) GROUP BY %9 "
        "UNION ALL %16) f GROUP BY TypeId")
        .arg(total("qmsl"), value("qmjz"), total("qcsl"), value("qcjz"), total("zjsl"), value("zjjz"), total("xzsl"), value("xzjz"))
        .arg(type, summedPrice(d), asset, discard, maxDate, buy, minDate, figuresByCategory(d, moving, false));
    return summaryOf(d, figures, from, to, today);
}

namespace {

ReportQuery heldList(const Dialect &d, const QDate &date, const QDate &today, bool byDepartment)
{
    const Names n{d};
    const QString at = dateParam(d, "nowDate");
    // items of no department come first, as one group with the empty name
    ReportQuery q = detailList(d, byDepartment ? n("Asset", "Department") + QStringLiteral(" AS Department, ") : QString(), {}, {},
                               QStringLiteral("%1 < %2 AND %3 >= %2").arg(boughtOn(d), at, writtenOffOn(d)));
    q.order = ListOrder;
    q.table = QStringLiteral("Asset");
    if (byDepartment)
        q.order.prepend(QStringLiteral("Department"));
    q.params = {{QStringLiteral("nowDate"), date},
                {QStringLiteral("emptyBuyDate"), emptyBuyDate()},
                {QStringLiteral("emptyDiscardDate"), today.addYears(30)}};
    return q;
}

} // namespace

ReportQuery categoryList(const Dialect &d, const QDate &date, const QDate &today)
{
    return heldList(d, date, today, false);
}

ReportQuery departmentList(const Dialect &d, const QDate &date, const QDate &today)
{
    return heldList(d, date, today, true);
}

ReportQuery maturedList(const Dialect &d, const QDate &date)
{
    const Names n{d};
    const QString P = num(d, QStringLiteral("COALESCE(%1,0)").arg(n("Asset", "Price")));
    const QString S = num(d, QStringLiteral("COALESCE(%1,0)").arg(n("Asset", "spare")));
    const QString N = num(d, QStringLiteral("COALESCE(%1,120)").arg(n("Asset", "NumberofYear")));
    const QString T = QStringLiteral("COALESCE(%1,0)").arg(n("Asset", "DepreType"));
    const QString M = num(d, d.monthDiff(boughtOn(d), dateParam(d, "nowDate")));
    const QString salvage = QStringLiteral("(%1*(%2/100))").arg(P, S);
    // A life of no months (straight line) or of at most one month (sum of the
    // digits, whose divisor is N*(N-1)/2) leaves nothing to spread: the item
    // stands at its salvage value instead of failing the whole list on a
    // division by zero.
    const QString straight = QStringLiteral("CASE WHEN %3 = 0 THEN %5 ELSE %1-%1*(1-%2/100)/%3*%4 END").arg(P, S, N, M, salvage);
    // Depreciation ends with the life: the sum of the digits counts at most N
    // months, else its term N*m-(m-1)*m/2 falls again after N months and the
    // item climbs back above its price.
    const QString usedMonths = QStringLiteral("(CASE WHEN %1 > %2 THEN %2 ELSE %1 END)").arg(M, N);
    const QString digits = QStringLiteral("CASE WHEN %3*(%3-1) = 0 THEN %5 ELSE %1-%1*(1-%2/100)*(%3*%4-(%4-1)*%4/2)/(%3*(%3-1)/2) END")
                               .arg(P, S, N, usedMonths, salvage);
    const QString value = QStringLiteral("(CASE %1 WHEN 0 THEN %2 WHEN 1 THEN %3 WHEN 2 THEN %4 ELSE 0 END)").arg(T, P, straight, digits);
    const QString present = d.round(QStringLiteral("CASE WHEN %1 < %2 THEN %2 ELSE %1 END").arg(value, salvage), 2);
    const QString method = QStringLiteral("CASE %1 WHEN 1 THEN '平均年限法' WHEN 2 THEN '年数总和法' ELSE '不提折旧' END").arg(T);

    ReportQuery q = detailList(d, {}, {},
                               QStringLiteral(", %1 AS spare, %2 AS zjfs, %3 AS NumberofYear, %4 AS zjnx, %5 AS zcxz")
                                   .arg(n("Asset", "spare"), method, n("Asset", "NumberofYear"),
                                        QStringLiteral("COALESCE(%1,120)").arg(n("Asset", "NumberofYear")), present),
                               QStringLiteral("%1 >= %2").arg(M, N));
    q.order = ListOrder;
    q.table = QStringLiteral("Asset");
    q.params = {{QStringLiteral("nowDate"), date}, {QStringLiteral("emptyBuyDate"), emptyBuyDate()}};
    return q;
}

ReportQuery additionsList(const Dialect &d, const QDate &from, const QDate &to)
{
    const Names n{d};
    ReportQuery q = detailList(d, {}, {}, {}, QStringLiteral("%1 AND %2").arg(ItemState::onBooksSql(n("Asset", "State")), dateWithin(d, n("Asset", "BuyDate"), "emptyBuyDate")));
    q.order = ListOrder;
    // no q.table: the date's index finds these few rows, where halves of the
    // key range would each scan their half of the ledger
    q.params = {{QStringLiteral("minDate"), from}, {QStringLiteral("maxDate"), to.addDays(1)}, {QStringLiteral("emptyBuyDate"), emptyBuyDate()}};
    return q;
}

ReportQuery writeoffsList(const Dialect &d, const QDate &from, const QDate &to, const QDate &today)
{
    const Names n{d};
    ReportQuery q = detailList(d, {}, QStringLiteral(", %1 AS DiscardDate").arg(n("Asset", "DiscardDate")), {},
                               QStringLiteral("%1 AND %2").arg(ItemState::writtenOffSql(n("Asset", "State")), dateWithin(d, n("Asset", "DiscardDate"), "emptyDiscardDate")));
    q.order = ListOrder;
    // no q.table: the date's index finds these few rows, where halves of the
    // key range would each scan their half of the ledger
    q.params = {{QStringLiteral("minDate"), from}, {QStringLiteral("maxDate"), to.addDays(1)}, {QStringLiteral("emptyDiscardDate"), today.addYears(30)}};
    return q;
}

void apply(Dataset &ds, const ReportQuery &q)
{
    ds.setReadOnly(true);
    ds.setSql(q.sql);
    ds.setRowOrder(q.order);
    ds.setSplitTable(q.table);
    ds.setJoin(q.joinKey, q.joinSql);
    for (auto it = q.params.cbegin(); it != q.params.cend(); ++it)
        ds.setParam(it.key(), it.value());
}

std::unique_ptr<Dataset> open(Connection &conn, const ReportQuery &q)
{
    auto ds = std::make_unique<Dataset>(&conn);
    apply(*ds, q);
    ds->open();
    return ds;
}

} // namespace ReportQueries
