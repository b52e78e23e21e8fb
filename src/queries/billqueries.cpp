/*
 * Builds the SQL text and date parameters for the acquisition, transfer and write-off bill lists,
 * and the SQL for a transfer bill's item lines. Identifiers are quoted through the given dialect.
 * States are written into the SQL as numeric literals, while the dates travel separately as
 * :minDate and :maxDate.
 */
#include "queries/billqueries.h"

#include "data/dialect.h"
#include "data/states.h"

namespace BillQueries {

namespace {
const QString Untallied = QString::number(BillState::Untallied);
const QString Tallied = QString::number(BillState::Tallied);

// The keys match the :minDate and :maxDate placeholders. Both ends of the window are inclusive in
// every query below.
QVariantMap window(const QDate &from, const QDate &to)
{
    return {{QStringLiteral("minDate"), from}, {QStringLiteral("maxDate"), to}};
}
} // namespace

BillQuery acquisitions(const Dialect &d, const QDate &from, const QDate &to)
{
    auto q = [&](const char *id) { return d.quote(QLatin1String(id)); };
    // Builds '[' code ']' name for the category through the dialect's concat calls rather than a
    // fixed operator.
    const QString typeName = d.concat(d.concat(QStringLiteral("'['"), QStringLiteral("B.") + q("Code")),
                                      d.concat(QStringLiteral("']'"), QStringLiteral("B.") + q("Name")));
    BillQuery b;
    // An untallied bill is listed whatever its BuildDate; any later state is listed only when
    // BuildDate lies in the window. The LEFT JOIN keeps a bill whose type row is not found.
    b.sql = QStringLiteral("SELECT A.*, %1 AS Typename FROM %2 A LEFT JOIN %3 B ON A.%4 = B.%5 "
                           "WHERE A.%6 = %9 OR (A.%6 > %9 AND A.%7 >= :minDate AND A.%7 <= :maxDate) ORDER BY A.%8")
                .arg(typeName, q("Asset_Add"), q("AssetType"), q("Type"), q("Id"), q("State"), q("BuildDate"), q("Code"), Untallied);
    b.params = window(from, to);
    return b;
}

BillQuery transfers(const Dialect &d, const QDate &from, const QDate &to)
{
    auto q = [&](const char *id) { return d.quote(QLatin1String(id)); };
    BillQuery b;
    // Unlike the other two queries, this lists only untallied bills and bills in exactly the
    // tallied state; any other state is left out.
    b.sql = QStringLiteral("SELECT * FROM %1 WHERE %2 = %5 OR (%2 = %6 AND %3 >= :minDate AND %3 <= :maxDate) ORDER BY %4")
                .arg(q("Asset_Move"), q("State"), q("BuildDate"), q("Code"), Untallied, Tallied);
    b.params = window(from, to);
    return b;
}

QString transferLinesSql(const Dialect &d)
{
    auto q = [&](const char *id) { return d.quote(QLatin1String(id)); };
    // The :Id placeholder takes one transfer bill's Id, and that bill's lines come back in line Id
    // order with the item's fields joined in.
    return QStringLiteral("SELECT A.*, B.%1 AS AssetCode, B.%2 AS Name, B.%3 AS Model, B.%4 AS Manufacturer, B.%5 AS Makeof "
                          "FROM %6 A LEFT JOIN %7 B ON A.%8 = B.%9 ")
               .arg(q("Code"), q("Name"), q("Model"), q("Manufacturer"), q("Makeof"), q("Asset_Move_Item"), q("Asset"), q("AssetId"), q("Id"))
        + QStringLiteral("WHERE A.%1 = :Id ORDER BY A.%2").arg(q("MoveId"), q("Id"));
}

BillQuery writeOffs(const Dialect &d, const QDate &from, const QDate &to)
{
    auto q = [&](const char *id) { return d.quote(QLatin1String(id)); };
    BillQuery b;
    // Write-offs are filtered on DecDate rather than BuildDate, and only bills past the untallied
    // state are held to the window.
    b.sql = QStringLiteral("SELECT A.*, B.%1 AS AssetCode, B.%2 AS Name, B.%3 AS Model, B.%4 AS Manufacturer, B.%5 AS Makeof "
                           "FROM %6 A LEFT JOIN %7 B ON A.%8 = B.%9 ")
                .arg(q("Code"), q("Name"), q("Model"), q("Manufacturer"), q("Makeof"), q("Asset_Discard"), q("Asset"), q("AssetId"), q("Id"))
        + QStringLiteral("WHERE A.%1 = %4 OR (A.%1 > %4 AND A.%2 >= :minDate AND A.%2 <= :maxDate) ORDER BY A.%3")
              .arg(q("State"), q("DecDate"), q("Code"), Untallied);
    b.params = window(from, to);
    return b;
}

} // namespace BillQueries
