/*
 * Builds the stocktake tables and later adds their stored counts, spelled for either engine
 * through the Dialect. installStatements only returns CREATE statements, each guarded by IF NOT
 * EXISTS so the list may be run again. addCounts works on the connection itself: it adds any
 * missing count columns and the Expected flag, fills them from the rows already there, then adds
 * an index. It reads and alters the tables, so those tables must already exist when it runs.
 */
#include "data/stocktaketables.h"

#include "data/connection.h"
#include "data/dialect.h"

#include <QSqlRecord>

namespace StocktakeTables {

QStringList installStatements(const Dialect &d)
{
    const auto q = [&d](const char *name) { return d.quote(QLatin1String(name)); };
    // A text column of `width` characters, refused longer on either engine.
    const auto text = [&](const char *name, int width) {
        QString s = q(name) + QStringLiteral(" VARCHAR(%1)").arg(width);
        // PostgreSQL's VARCHAR(n) already refuses longer text, while SQLite ignores the width, so
        // the CHECK keeps the same limit there.
        if (d.isSqlite())
            s += QStringLiteral(" CHECK (length(%1) <= %2)").arg(q(name)).arg(width);
        return s;
    };
    const QString small = d.smallIntType();
    const QString date = d.dateType();
    QStringList out;
    // Stocktake holds one row per count: its code, its scope, who opened and closed it and when.
    // %6, the small integer type, serves ScopeKind, WithSub and State, and the last two default to
    // 0.
    out << QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (\n  %2 %3,\n  %4 NOT NULL,\n  %5 %6 NOT NULL,\n  %7,\n  %8,\n  %9 %6 NOT NULL DEFAULT 0,\n"
                          "  %10 %6 NOT NULL DEFAULT 0,\n  %11,\n  %12 %13,\n  %14,\n  %15 %13\n)")
               .arg(q("Stocktake"), q("Id"), d.autoNumberType(), text("Code", 20), q("ScopeKind"), small, text("ScopeKey", 60),
                    text("ScopeName", 100), q("WithSub"))
               .arg(q("State"), text("OpenedBy", 10), q("OpenedAt"), date, text("ClosedBy", 10), q("ClosedAt"));
    // Codes are unique across counts, so a second count with the same code is refused.
    out << QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1 ON %2 (%3)").arg(q("ux_Stocktake_Code"), q("Stocktake"), q("Code"));
    // StocktakeItem holds, per count and item, the item's code, name, model, department, place,
    // keeper and state. Deleting a count removes its rows through the cascade.
    out << QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (\n  %2 INTEGER NOT NULL REFERENCES %3 (%4) ON DELETE CASCADE,\n  %5 INTEGER NOT NULL,\n"
                          "  %6,\n  %7,\n  %8,\n  %9,\n  %10,\n  %11,\n  %12 %13,\n  PRIMARY KEY (%2, %5)\n)")
               .arg(q("StocktakeItem"), q("StocktakeId"), q("Stocktake"), q("Id"), q("AssetId"), text("Code", 30), text("Name", 60),
                    text("Model", 20), text("Department", 50))
               .arg(text("Place", 60), text("keeper", 10), q("State"), small);
    out << QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (\n  %2 %3,\n  %4 INTEGER NOT NULL REFERENCES %5 (%2) ON DELETE CASCADE,\n  %6 NOT NULL,\n"
                          "  %7 INTEGER,\n  %8 %9,\n  %10,\n  %11 INTEGER NOT NULL DEFAULT 0\n)")
               .arg(q("StocktakeScan"), q("Id"), d.autoNumberType(), q("StocktakeId"), q("Stocktake"), text("Code", 60), q("AssetId"),
                    q("ScannedAt"), date)
               .arg(text("ScannedBy", 10), q("Repeats"));
    // A second scan row with the same code in one count is refused.
    out << QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1 ON %2 (%3, %4)")
               .arg(q("ux_StocktakeScan_Code"), q("StocktakeScan"), q("StocktakeId"), q("Code"));
    // The lists join the scans to the expected items by item.
    out << QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3, %4)")
               .arg(q("ix_StocktakeScan_StocktakeId_AssetId"), q("StocktakeScan"), q("StocktakeId"), q("AssetId"));
    return out;
}

void addCounts(Connection &conn)
{
    const Dialect &d = conn.dialect();
    const auto q = [&d](const char *name) { return d.quote(QLatin1String(name)); };
    // A column is added once: an upgrade may run again over tables that have it.
    const auto add = [&](const char *table, const char *column, const QString &type) {
        // Selects no rows, only the column list, so the test works the same on either engine.
        const QSqlRecord has = conn.query(QStringLiteral("SELECT * FROM %1 WHERE 1 = 0").arg(q(table))).record();
        if (!has.contains(QLatin1String(column))) // names compared without case
            conn.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3 NOT NULL DEFAULT 0").arg(q(table), q(column), type));
    };
    // The new columns default to 0 so that existing rows meet NOT NULL. The updates below then put
    // in the real values.
    for (const char *column : {"ExpectedCount", "ScanCount", "FoundCount", "RepeatCount"})
        add("Stocktake", column, QStringLiteral("INTEGER"));
    add("StocktakeScan", "Expected", d.smallIntType());
    QStringList out;
    // The counts kept so far, as the tables hold them.
    out << QStringLiteral("UPDATE %1 SET %2 = CASE WHEN EXISTS (SELECT 1 FROM %3 e WHERE e.%4 = %1.%4 AND e.%5 = %1.%5) THEN 1 ELSE 0 END")
               .arg(q("StocktakeScan"), q("Expected"), q("StocktakeItem"), q("StocktakeId"), q("AssetId"));
    // Runs after the Expected update, because FoundCount counts its flags. Per count:
    // ExpectedCount is its StocktakeItem rows, ScanCount its scans, FoundCount its scans with
    // Expected = 1, and RepeatCount the sum of Repeats (0 with no scans, by coalesce). For
    // example, 3 expected items and scans of 2 of them plus 1 stray, one scan having Repeats 1,
    // gives 3, 3, 2, 1.
    out << QStringLiteral("UPDATE %1 SET %2 = (SELECT count(*) FROM %3 i WHERE i.%4 = %1.%5), "
                          "%6 = (SELECT count(*) FROM %7 s WHERE s.%4 = %1.%5), "
                          "%8 = (SELECT count(*) FROM %7 s WHERE s.%4 = %1.%5 AND s.%9 = 1), "
                          "%10 = (SELECT coalesce(sum(s.%11), 0) FROM %7 s WHERE s.%4 = %1.%5)")
               .arg(q("Stocktake"), q("ExpectedCount"), q("StocktakeItem"), q("StocktakeId"), q("Id"), q("ScanCount"), q("StocktakeScan"),
                    q("FoundCount"), q("Expected"))
               .arg(q("RepeatCount"), q("Repeats"));
    // The scans of items the count did not expect, for the count of those
    // standing elsewhere (位置不符): read by count and flag, with the item
    // to look up, never by walking every scan of the count.
    out << QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3, %4, %5)")
               .arg(q("ix_StocktakeScan_StocktakeId_Expected_AssetId"), q("StocktakeScan"), q("StocktakeId"), q("Expected"), q("AssetId"));
    // Executed in list order: the Expected flags, then the counts that read them, then the index.
    for (const QString &sql : out)
        conn.exec(sql);
}

} // namespace StocktakeTables
