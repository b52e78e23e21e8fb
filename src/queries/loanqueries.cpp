/*
 * Builds the SQL and parameters for the loan and repair bill lists and for one borrower's open
 * loans, quoting each identifier through the given dialect. It also turns a bill's state into its
 * name and a state choice into an in-memory filter. The apply functions put a statement on a
 * dataset before the caller opens it, and add the calculated StateName column the query windows
 * show.
 */
#include "queries/loanqueries.h"

#include "bills/billframe.h"
#include "data/dataset.h"
#include "data/dialect.h"
#include "data/states.h"

#include <QStringList>

namespace LoanQueries {

DateWindow openingWindow(const QDate &today)
{
    return {BillFrame::monthBefore(today), today};
}

namespace {

BillQuery billsIn(const Dialect &d, const char *table, const char *dateColumn, const QDate &from, const QDate &to)
{
    // Each table and column name goes through the dialect's quoting, so the statement follows that
    // dialect's rules.
    auto q = [&](const char *id) { return d.quote(QLatin1String(id)); };
    BillQuery b;
    // The LEFT JOIN keeps a bill whose item row is missing, with the item columns null. Open bills
    // (state below Returned) are listed whatever their date; a closed bill is listed only when its
    // date lies in [from, to], both ends included. With last month as the window, a state-1 loan
    // from two years ago is listed, but a returned one from last year is not.
    b.sql = QStringLiteral("SELECT A.*, B.%1 AS AssetCode, B.%2 AS Name, B.%3 AS Model, B.%4 AS Manufacturer, B.%5 AS Makeof "
                           "FROM %6 A LEFT JOIN %7 B ON A.%8 = B.%9 ")
                .arg(q("Code"), q("Name"), q("Model"), q("Manufacturer"), q("Makeof"), q(table), q("Asset"), q("AssetId"), q("Id"))
        + QStringLiteral("WHERE A.%1 < %4 OR (A.%1 >= %4 AND A.%2 >= :minDate AND A.%2 <= :maxDate) ORDER BY A.%3")
              .arg(q("State"), q(dateColumn), q("Code"), QString::number(BillState::Returned));
    b.params = {{QStringLiteral("minDate"), from}, {QStringLiteral("maxDate"), to}};
    return b;
}

QString nameOf(const QVariant &state, QString (*name)(int))
{
    // A null or invalid state, or one that is not a number, has no name.
    if (state.isNull() || !state.isValid())
        return {};
    bool ok = false;
    const int s = state.toInt(&ok);
    return ok ? name(s) : QString();
}

void addStateName(Dataset &ds, QString (*name)(const QVariant &))
{
    // Returning early lets openList apply a statement again to the same dataset without adding a
    // second StateName field.
    if (ds.hasField(QStringLiteral("StateName")))
        return;
    ds.addCalculatedField(QStringLiteral("StateName"), FieldType::Text,
                          [name](const Dataset &set, int row) { return QVariant(name(set.storageValue(row, QStringLiteral("State")))); });
}

} // namespace

BillQuery loans(const Dialect &d, const QDate &from, const QDate &to)
{
    return billsIn(d, "Asset_Loan", "LoanDate", from, to);
}

BillQuery repairs(const Dialect &d, const QDate &from, const QDate &to)
{
    return billsIn(d, "Asset_Service", "ServiceDate", from, to);
}

BillQuery personalLoans(const Dialect &d, const QString &name)
{
    auto q = [&](const char *id) { return d.quote(QLatin1String(id)); };
    BillQuery b;
    b.sql = QStringLiteral("SELECT A.*, B.%1 AS AssetCode, B.%2 AS Name, B.%3 AS Model, B.%4 AS Manufacturer, B.%5 AS Makeof "
                           "FROM %6 A LEFT JOIN %7 B ON A.%8 = B.%9 ")
                .arg(q("Code"), q("Name"), q("Model"), q("Manufacturer"), q("Makeof"), q("Asset_Loan"), q("Asset"), q("AssetId"), q("Id"))
        + QStringLiteral("WHERE A.%1 < %4 AND A.%1 > %5 AND A.%2 = :name ORDER BY A.%3")
              .arg(q("State"), q("Loaner"), q("Code"), QString::number(BillState::Returned), QString::number(BillState::Untallied));
    b.params = {{QStringLiteral("name"), name}};
    return b;
}

QString loanStateName(const QVariant &state) { return nameOf(state, &BillState::loanName); }

QString repairStateName(const QVariant &state) { return nameOf(state, &BillState::repairName); }

QStringList loanStateChoices()
{
    return {QStringLiteral("全部借出单"), QStringLiteral("借出未归还"), QStringLiteral("借出已归还")};
}

QStringList repairStateChoices()
{
    return {QStringLiteral("全部维修单"), QStringLiteral("维修未取回"), QStringLiteral("维修已取回")};
}

QString stateChoiceFilter(int choice)
{
    switch (choice) {
    // Choice 1 keeps the bills not yet back and choice 2 the returned ones; 0 and any other value
    // give no filter.
    case 1: return QStringLiteral("state<%1").arg(BillState::Returned);
    case 2: return QStringLiteral("state=%1").arg(BillState::Returned);
    default: return {};
    }
}

void applyLoans(Dataset &ds, const BillQuery &q)
{
    ds.setReadOnly(true);
    ds.setSql(q.sql);
    for (auto it = q.params.cbegin(); it != q.params.cend(); ++it)
        ds.setParam(it.key(), it.value());
    addStateName(ds, &loanStateName);
}

void applyRepairs(Dataset &ds, const BillQuery &q)
{
    ds.setReadOnly(true);
    ds.setSql(q.sql);
    for (auto it = q.params.cbegin(); it != q.params.cend(); ++it)
        ds.setParam(it.key(), it.value());
    addStateName(ds, &repairStateName);
}

} // namespace LoanQueries
