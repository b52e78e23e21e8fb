/*
 * Builds and runs the SQL that makes a SQLite connection record its own changes. installStatements
 * composes three TEMP triggers (insert, update, delete) for each audited table from ServerRights,
 * and install runs them. Each trigger adds an AuditLog row whose RoleName is read from the TEMP
 * table zentrav_session. setUser refills that table with one staff code. Both paths create the
 * session table, so neither call has to come first.
 */
#include "data/audittrail.h"
#include "data/connection.h"
#include "data/schema.h"
#include "data/serverrights.h"

namespace AuditTrail {

namespace {

// Always quotes in the SQLite dialect, since only SQLite triggers are built here.
QString q(const QString &name) { return Dialect(Engine::SQLite).quote(name); }

// {"column": [old, new], ...} of the columns whose value differs between
// `oldRow` and `newRow` (OLD, NEW or NULL): json_patch drops the members
// whose value is null, so a column that did not change leaves no member.
QString changesExpr(const ServerRights::AuditedTable &t, const QStringList &columns, const QString &oldRow, const QString &newRow)
{
    // A missing row ("NULL") gives the literal NULL. A masked column gives '*' when it holds a
    // value and NULL otherwise.
    const auto value = [](const QString &row, const QString &column, bool masked) {
        if (row == QLatin1String("NULL"))
            return QStringLiteral("NULL");
        const QString v = row + QLatin1Char('.') + q(column);
        return masked ? QStringLiteral("CASE WHEN %1 IS NOT NULL THEN '*' END").arg(v) : v;
    };
    QStringList members;
    for (const QString &c : columns) {
        const bool masked = t.masked.contains(c, Qt::CaseInsensitive);
        // The IS NOT test compares unmasked values, so a changed password still shows, as
        // ["*","*"]. Example: Name 'A'→'B' gives 'Name', json_array('A','B'). On an insert, a NULL
        // column compares NULL IS NOT NULL, so its member is dropped.
        members << QStringLiteral("'%1', CASE WHEN %2 IS NOT %3 THEN json_array(%4, %5) END")
                       .arg(c, value(oldRow, c, false), value(newRow, c, false), value(oldRow, c, masked), value(newRow, c, masked));
    }
    return QStringLiteral("json_patch('{}', json_object(%1))").arg(members.join(QStringLiteral(", ")));
}

} // namespace

// Empty when Schema knows no such table.
static QStringList schemaColumns(const QString &table)
{
    QStringList out;
    if (const TableDef *t = Schema::table(table))
        for (const ColumnDef &c : t->columns)
            out << c.name;
    return out;
}

QStringList installStatements()
{
    QStringList out;
    out << QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS zentrav_session (Code TEXT NOT NULL)");
    // A trigger's body may not name a schema: the register's AuditLog (no
    // TEMP table of that name is ever made).
    const QString log = q(QStringLiteral("AuditLog"));
    // %1–%7 are filled now; %8 (table) and %9 (action) are filled per trigger through head.arg.
    // strftime's %Y, %m and the like carry no digit, so arg leaves them alone.
    const QString head = QStringLiteral("INSERT INTO %1 (%2, %3, %4, %5, %6, %7) SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), "
                                        "coalesce((SELECT Code FROM temp.zentrav_session), ''), '%8', '%9', ")
                             .arg(log, q(QStringLiteral("At")), q(QStringLiteral("RoleName")), q(QStringLiteral("TableName")),
                                  q(QStringLiteral("Action")), q(QStringLiteral("RowKey")), q(QStringLiteral("Changes")));
    for (const ServerRights::AuditedTable &t : ServerRights::auditedTables()) {
        const QStringList columns = schemaColumns(t.name);
        const QString on = QStringLiteral("main.") + q(t.name);
        const QString key = q(t.key);
        QStringList differ;
        for (const QString &c : columns)
            differ << QStringLiteral("OLD.%1 IS NOT NEW.%1").arg(q(c));
        struct Step { const char *action, *suffix, *oldRow, *newRow; };
        // Sets which row each action can read: an insert has no OLD, a delete no NEW.
        for (const Step &s : {Step{"INSERT", "i", "NULL", "NEW"}, Step{"UPDATE", "u", "OLD", "NEW"}, Step{"DELETE", "d", "OLD", "NULL"}}) {
            const QString action = QString::fromLatin1(s.action), oldRow = QString::fromLatin1(s.oldRow), newRow = QString::fromLatin1(s.newRow);
            const QString keyRow = newRow == QLatin1String("NULL") ? oldRow : newRow;
            // The WHEN clause means an update that changes no column fires nothing. IF NOT EXISTS
            // makes a second install a no-op.
            out << QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS %1 AFTER %2 ON %3%4 BEGIN %5%6, %7; END")
                       .arg(q(QStringLiteral("zentrav_audit_%1_%2").arg(t.name, QLatin1String(s.suffix))), action, on,
                            action == QLatin1String("UPDATE") ? QStringLiteral(" WHEN ") + differ.join(QStringLiteral(" OR ")) : QString(),
                            head.arg(t.name, action), QStringLiteral("CAST(%1.%2 AS TEXT)").arg(keyRow, key),
                            changesExpr(t, columns, oldRow, newRow));
        }
    }
    return out;
}

void install(Connection &conn)
{
    if (conn.engine() != Engine::SQLite || conn.isReadOnly() || !conn.tableExists(QStringLiteral("AuditLog")))
        return;
    for (const QString &sql : installStatements())
        conn.exec(sql);
}

void setUser(Connection &conn, const QString &staffCode)
{
    if (conn.engine() != Engine::SQLite || !conn.isOpen() || conn.isReadOnly())
        return;
    // Created here too, so setUser works on a connection that install skipped.
    conn.exec(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS zentrav_session (Code TEXT NOT NULL)"));
    // Emptied first so the table holds one row, and the trigger's subquery returns that single
    // code.
    conn.exec(QStringLiteral("DELETE FROM temp.zentrav_session"));
    conn.exec(QStringLiteral("INSERT INTO temp.zentrav_session (Code) VALUES (coalesce(?, ''))"), QVariantList{staffCode});
}

} // namespace AuditTrail
