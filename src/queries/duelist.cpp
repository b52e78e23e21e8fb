/*
 * Gathers the due list as Line values: loans and repairs overdue against a given today, and items
 * whose service life ends within a number of days. read runs the three queries, appends all rows
 * to one list, then sorts it. countsOf, the text helpers and rows turn that list into counts,
 * labels and report rows, and printVariables fills the report header. Each query narrows the rows
 * in SQL, and the day counts are worked out again here from the dates read back. today and
 * setToday share one stored date; while it is invalid, today returns the clock's date.
 */
#include "queries/duelist.h"

#include "data/connection.h"
#include "data/states.h"
#include "data/dialect.h"
#include "reports/engine/reportdata.h"
#include "reports/engine/reportlayout.h"

#include <QSqlQuery>
#include <QVariant>
#include <algorithm>

namespace DueList {

namespace {

QDate s_today;

// A date as either engine hands it back: a timestamp, or SQLite's text.
QDate dateOf(const QVariant &v)
{
    // An unset or null value gives an invalid date, which the callers use to drop the row.
    if (v.isNull() || !v.isValid())
        return {};
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime().date();
    if (v.typeId() == QMetaType::QDate)
        return v.toDate();
    // Any other type is read as text through the dialect's parser.
    return Dialect::parseDateTime(v.toString()).date();
}

// "a / b", leaving out what is empty.
QString joined(const QString &a, const QString &b)
{
    // Both parts are trimmed first. For example, ' A ' and '' give 'A', while 'A' and 'B' give 'A
    // / B'.
    const QString x = a.trimmed(), y = b.trimmed();
    if (x.isEmpty() || y.isEmpty())
        return x + y;
    return x + QStringLiteral(" / ") + y;
}

// A date bound as a timestamp PostgreSQL can tell from where it stands.
QString dateParam(const Dialect &d, const char *name)
{
    const QString p = QLatin1Char(':') + QLatin1String(name);
    // SQLite takes the bare placeholder; any other engine gets it cast to TIMESTAMP.
    return d.isSqlite() ? p : QStringLiteral("CAST(%1 AS TIMESTAMP)").arg(p);
}

// Loans or repairs tallied out (Tallied, or ReturnUntallied: a return or completion
// entered but not tallied) whose planned day lies before today.
void overdueBills(Connection &conn, Kind kind, const QDate &today, QList<Line> &out)
{
    const bool loan = kind == Kind::Loan;
    auto q = [&conn](const char *id) { return conn.quote(QLatin1String(id)); };
    const QString sql =
        QStringLiteral("SELECT A.%1, A.%2, A.%3, A.%4, A.%5, A.%6, B.%2, B.%7 FROM %8 A LEFT JOIN %9 B ON A.%3 = B.%1 ")
            .arg(q("Id"), q("Code"), q("AssetId"), q("IntendBackDate"), q(loan ? "Loaner" : "ServiceDept"), q(loan ? "LoanDept" : "Deliver"),
                 q("Name"), q(loan ? "Asset_Loan" : "Asset_Service"), q("Asset"))
        + QStringLiteral("WHERE %1 AND A.%2 < %3")
              .arg(stateInSql(QStringLiteral("A.") + q("State"), {BillState::Tallied, BillState::ReturnUntallied}), q("IntendBackDate"),
                   dateParam(conn.dialect(), "today"));
    // Today is bound as midnight, so a planned day before today's date counts as overdue and today
    // itself does not.
    QSqlQuery r = conn.query(sql, QVariantMap{{QStringLiteral("today"), QDateTime(today, QTime(0, 0))}});
    while (r.next()) {
        Line l;
        l.kind = kind;
        l.billId = r.value(0).toLongLong();
        l.code = r.value(1).toString();
        l.itemId = r.value(2).toLongLong();
        l.due = dateOf(r.value(3));
        l.who = joined(r.value(4).toString(), r.value(5).toString());
        l.itemCode = r.value(6).toString();
        l.itemName = r.value(7).toString();
        // Days overdue are counted from the due day: due on day 10 with today on day 13 gives 3.
        // Rows whose date could not be read are dropped by the validity test.
        l.days = int(l.due.daysTo(today));
        if (l.due.isValid() && l.days > 0)
            out.append(l);
    }
}

// Items on the books (not written off) whose life ends between today
// and today + days. The engine keeps the items whose last month lies in
// that span (cheap on a whole ledger); the exact day is counted here, where
// a life from 31 January ends on the last day of a short month.
void endsOfLife(Connection &conn, const QDate &today, int days, QList<Line> &out)
{
    const Dialect &d = conn.dialect();
    auto q = [&conn](const char *id) { return conn.quote(QLatin1String(id)); };
    const QString bought = q("BuyDate");
    // When NumberofYear is null the life is 120. The value is used as a count of months, both by
    // monthDiff here and by addMonths below.
    const QString life = QStringLiteral("COALESCE(%1,120)").arg(q("NumberofYear"));
    const QDate last = today.addDays(days);
    const QString sql =
        QStringLiteral("SELECT %1, %2, %3, %4, %5, %6, %7 FROM %8 ")
            .arg(q("Id"), q("Code"), q("Name"), bought, life, q("Department"), q("keeper"), q("Asset"))
        + QStringLiteral("WHERE %1 AND %2 IS NOT NULL AND %3 <= %4 AND %5 >= %4")
              .arg(ItemState::onBooksSql(q("State")), bought, d.monthDiff(bought, dateParam(d, "today")), life, d.monthDiff(bought, dateParam(d, "last")));
    QSqlQuery r = conn.query(sql, QVariantMap{{QStringLiteral("today"), QDateTime(today, QTime(0, 0))},
                                              {QStringLiteral("last"), QDateTime(last, QTime(0, 0))}});
    while (r.next()) {
        const QDate boughtOn = dateOf(r.value(3));
        // Items whose buy date cannot be read are skipped, since no end day can be worked out for
        // them.
        if (!boughtOn.isValid())
            continue;
        Line l;
        l.kind = Kind::EndOfLife;
        l.itemId = r.value(0).toLongLong();
        l.code = l.itemCode = r.value(1).toString();
        l.itemName = r.value(2).toString();
        l.due = boughtOn.addMonths(r.value(4).toInt());
        l.who = joined(r.value(5).toString(), r.value(6).toString());
        l.days = int(today.daysTo(l.due));
        // Both ends of the span are kept. With days at 30, an end today (days 0) and an end 30
        // days away are kept; one 31 days away is dropped.
        if (l.due.isValid() && l.days >= 0 && l.days <= days)
            out.append(l);
    }
}

} // namespace

QList<Line> read(Connection &conn, const QDate &today, int days)
{
    QList<Line> out;
    overdueBills(conn, Kind::Loan, today, out);
    overdueBills(conn, Kind::Repair, today, out);
    endsOfLife(conn, today, days, out);
    // Each kind apart; the longest overdue or the soonest to end first.
    std::stable_sort(out.begin(), out.end(), [](const Line &a, const Line &b) {
        if (a.kind != b.kind)
            return int(a.kind) < int(b.kind);
        if (a.due != b.due)
            return a.due < b.due;
        return a.code < b.code;
    });
    return out;
}

Counts countsOf(const QList<Line> &lines)
{
    Counts c;
    // The nested conditional picks which counter to increase; any kind that is not a loan or a
    // repair counts as end of life.
    for (const Line &l : lines)
        ++(l.kind == Kind::Loan ? c.loans : l.kind == Kind::Repair ? c.repairs : c.endOfLife);
    return c;
}

QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::Loan: return QStringLiteral("借出逾期");
    case Kind::Repair: return QStringLiteral("维修逾期");
    case Kind::EndOfLife: return QStringLiteral("年限将到");
    }
    // This is reached only for a value outside the enum, and gives an empty name.
    return {};
}

QString daysText(const Line &l)
{
    if (l.kind != Kind::EndOfLife)
        return QStringLiteral("逾期 %1 天").arg(l.days);
    // Overdue lines always state the days overdue; an end of life falling on today has its own
    // wording.
    return l.days == 0 ? QStringLiteral("今天到期") : QStringLiteral("还有 %1 天").arg(l.days);
}

QString countsText(const Counts &c, int days)
{
    return QStringLiteral("借出逾期 %1 件，维修逾期 %2 件，%3 天内到使用年限 %4 件").arg(c.loans).arg(c.repairs).arg(days).arg(c.endOfLife);
}

QString statusText(const Counts &c)
{
    return QStringLiteral("到期：未还%1 未修%2 到年限%3").arg(c.loans).arg(c.repairs).arg(c.endOfLife);
}

RowsReportData rows(const QList<Line> &lines)
{
    RowsReportData data;
    // The field order must match the order of the values appended for each line below.
    data.setFields({QStringLiteral("Kind"), QStringLiteral("Code"), QStringLiteral("ItemCode"), QStringLiteral("ItemName"),
                    QStringLiteral("Who"), QStringLiteral("DueDate"), QStringLiteral("Days"), QStringLiteral("DaysText")});
    for (const Line &l : lines)
        data.append({kindName(l.kind), l.code, l.itemCode, l.itemName, l.who, l.due, l.days, daysText(l)});
    return data;
}

ReportVariables printVariables(const QString &organisationName, const QDate &today, int days)
{
    ReportVariables vars;
    vars.values.insert(QStringLiteral("dwmc"), organisationName);
    // The date uses year, month and day marks and is followed by the number of lead days.
    vars.values.insert(QStringLiteral("cxrq"), QStringLiteral("%1　到使用年限提前 %2 天").arg(today.toString(QStringLiteral("yyyy年MM月dd日"))).arg(days));
    return vars;
}

QDate today()
{
    // An invalid stored date, which is the starting state, means the current date.
    return s_today.isValid() ? s_today : QDate::currentDate();
}

void setToday(const QDate &d)
{
    // Passing an invalid date makes today() follow the clock again.
    s_today = d;
}

} // namespace DueList
