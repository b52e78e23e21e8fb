/*
 * Installs the change-stamp table and triggers for either engine, and reads back which item Ids
 * changed since a recorded moment. installStatements supplies the schema; now() records a Since
 * before a list is read, and changedSince() later turns that Since into the Ids to read again.
 * Both readers first check that AssetStamp exists, and otherwise return an invalid Since or no
 * answer.
 */
#include "data/itemchanges.h"
#include "data/connection.h"
#include "data/errors.h"

#include <QStringList>
#include <sqlite3.h>

namespace ItemChanges {

QStringList installStatements(const Dialect &d)
{
    // q quotes each identifier in the engine's own style, so every statement below is built from
    // quoted names.
    const auto q = [&d](const char *id) { return d.quote(QLatin1String(id)); };
    const QString table = q("AssetStamp"), id = q("AssetId"), stamp = q("Stamp"), asset = q("Asset"), assetId = q("Id");
    QStringList out;
    if (d.isSqlite()) {
        out << QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2 INTEGER PRIMARY KEY, %3 INTEGER NOT NULL)").arg(table, id, stamp);
        // the items changed since a stamp, read at each showing of a long list
        out << QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)").arg(q("ix_AssetStamp_Stamp"), table, stamp);
        // The next number: read through the index, one step, whatever the table's size.
        const QString stampRow = QStringLiteral("INSERT OR REPLACE INTO %1 (%2, %3) VALUES (%5.%4, (SELECT ifnull(max(%3), 0) + 1 FROM %1));")
                                     .arg(table, id, stamp, assetId);
        // stampRow's fourth placeholder already holds the Id column and %5 is left for the row
        // alias, so stampRow.arg(NEW) yields NEW.Id. INSERT OR REPLACE keyed on AssetId keeps one
        // row per item, holding its latest stamp.
        out << QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER UPDATE ON %2 BEGIN %3 END").arg(q("AssetStamp_Update"), asset, stampRow.arg(QStringLiteral("NEW")));
        // An item given another Id leaves its old one behind.
        out << QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER UPDATE OF %3 ON %2 WHEN OLD.%3 IS NOT NEW.%3 BEGIN %4 END")
                   .arg(q("AssetStamp_Rekey"), asset, assetId, stampRow.arg(QStringLiteral("OLD")));
        out << QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER DELETE ON %2 BEGIN %3 END").arg(q("AssetStamp_Delete"), asset, stampRow.arg(QStringLiteral("OLD")));
        return out;
    }
    // Stamps here are 64-bit transaction ids from pg_current_xact_id, so the column is BIGINT.
    out << QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2 INTEGER PRIMARY KEY, %3 BIGINT NOT NULL)").arg(table, id, stamp);
    // the items changed since a stamp, read at each showing of a long list
    out << QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)").arg(q("ix_AssetStamp_Stamp"), table, stamp);
    // One statement per statement on Asset, over the rows it touched.
    const QString upsert = QStringLiteral("INSERT INTO %1 (%2, %3) SELECT %5, pg_current_xact_id()::text::bigint FROM (%4) AS touched "
                                          "ON CONFLICT (%2) DO UPDATE SET %3 = EXCLUDED.%3;")
                               .arg(table, id, stamp);
    // new_rows and old_rows are the transition tables named by the REFERENCING clauses below.
    const QString fromNew = QStringLiteral("SELECT %1 FROM new_rows").arg(assetId), fromOld = QStringLiteral("SELECT %1 FROM old_rows").arg(assetId);
    // One function serves all three triggers and chooses by TG_OP. For an update, the UNION of old
    // and new Ids stamps both sides of a changed Id. The value of RETURN NULL is ignored for an
    // AFTER statement trigger.
    out << QStringLiteral("CREATE OR REPLACE FUNCTION %1() RETURNS trigger LANGUAGE plpgsql AS $body$ BEGIN "
                          "IF TG_OP = 'INSERT' THEN %2 ELSIF TG_OP = 'DELETE' THEN %3 ELSE %4 END IF; RETURN NULL; END $body$")
               .arg(q("zentrav_stamp_assets"), upsert.arg(fromNew, assetId), upsert.arg(fromOld, assetId),
                    upsert.arg(fromOld + QStringLiteral(" UNION ") + fromNew, assetId));
    const struct {
        const char *name, *event, *tables;
    } triggers[] = {{"AssetStamp_Insert", "INSERT", "NEW TABLE AS new_rows"},
                    {"AssetStamp_Update", "UPDATE", "OLD TABLE AS old_rows NEW TABLE AS new_rows"},
                    {"AssetStamp_Delete", "DELETE", "OLD TABLE AS old_rows"}};
    for (const auto &t : triggers) {
        // The CREATE below has no IF NOT EXISTS, so dropping first is what lets the list run again
        // on a register that already has the triggers.
        out << QStringLiteral("DROP TRIGGER IF EXISTS %1 ON %2").arg(q(t.name), asset);
        out << QStringLiteral("CREATE TRIGGER %1 AFTER %2 ON %3 REFERENCING %4 FOR EACH STATEMENT EXECUTE FUNCTION %5()")
                   .arg(q(t.name), QLatin1String(t.event), asset, QLatin1String(t.tables), q("zentrav_stamp_assets"));
    }
    return out;
}

namespace {
bool keepsStamps(Connection &conn)
{
    return conn.tableExists(QStringLiteral("AssetStamp"));
}
} // namespace

Since now(Connection &conn)
{
    Since s;
    if (!keepsStamps(conn))
        return s;
    const auto q = [&conn](const char *id) { return conn.quote(QLatin1String(id)); };
    // A non-null SQLite handle selects the SQLite path; any other connection takes the PostgreSQL
    // path.
    if (sqlite3 *db = conn.sqliteHandle()) {
        // What tells that nothing changed comes first: a change committed
        // after it is then either in the stamps read next or noticed.
        s.dataVersion = conn.scalar(QStringLiteral("PRAGMA data_version")).toLongLong();
        s.ownChanges = sqlite3_total_changes64(db);
        s.stamp = conn.scalar(QStringLiteral("SELECT ifnull(max(%1), 0) FROM %2").arg(q("Stamp"), q("AssetStamp"))).toLongLong();
        // New items get no stamp on SQLite, so the highest Id marks where new rows begin.
        s.highestId = conn.scalar(QStringLiteral("SELECT ifnull(max(%1), 0) FROM %2").arg(q("Id"), q("Asset"))).toLongLong();
    } else {
        // The snapshot's xmin is the oldest transaction still running, so reading stamps from it
        // on covers every transaction that could still commit after this moment.
        s.stamp = conn.scalar(QStringLiteral("SELECT pg_snapshot_xmin(pg_current_snapshot())::text::bigint")).toLongLong();
    }
    s.valid = true;
    return s;
}

std::optional<std::vector<qint64>> changedSince(Connection &conn, const Since &since)
{
    if (!since.valid || !keepsStamps(conn))
        return std::nullopt;
    const auto q = [&conn](const char *id) { return conn.quote(QLatin1String(id)); };
    std::vector<qint64> ids;
    QSqlQuery rows;
    if (sqlite3 *db = conn.sqliteHandle()) {
        // Both counters unchanged means no connection, this one included, has written, so an empty
        // list comes back without reading any table.
        if (conn.scalar(QStringLiteral("PRAGMA data_version")).toLongLong() == since.dataVersion && sqlite3_total_changes64(db) == since.ownChanges)
            return ids; // no connection has written since
        // UNION joins the stamped changes with the Ids above the old maximum and drops duplicates.
        rows = conn.query(QStringLiteral("SELECT %1 FROM %2 WHERE %3 > ? UNION SELECT %4 FROM %5 WHERE %4 > ?")
                              .arg(q("AssetId"), q("AssetStamp"), q("Stamp"), q("Id"), q("Asset")),
                          QVariantList{since.stamp, since.highestId});
    } else {
        // The comparison is >= rather than >, because the transaction that was oldest may itself
        // commit later with a stamp equal to since.stamp.
        rows = conn.query(QStringLiteral("SELECT %1 FROM %2 WHERE %3 >= ?").arg(q("AssetId"), q("AssetStamp"), q("Stamp")), QVariantList{since.stamp});
    }
    while (rows.next())
        ids.push_back(rows.value(0).toLongLong());
    return ids;
}

} // namespace ItemChanges
