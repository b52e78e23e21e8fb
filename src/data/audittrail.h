#pragma once
#include <QString>
#include <QStringList>

class Connection;

// Who changed what, on a SQLite register: the program writes AuditLog itself.
//
// install() gives one connection TEMP triggers (they live only in that
// connection, and vanish with it) on every table the server audits on a
// shared register (ServerRights::auditedTables()): each row inserted,
// updated or deleted there adds one AuditLog row in the same transaction,
// with the time, the logged-in staff code, the table, the action, the row's
// key and a JSON object {"column": [old, new]} of the columns whose value
// changed (an insert's empty columns left out; an update that changes
// nothing adds no row; of the password and pictures only "*").
//
// The staff code is kept in the connection's TEMP table zentrav_session,
// set through setUser() at every login; it is empty before one.
//
// Another program writing the file (sqlite3, a second copy of a tool) has
// no such triggers and is not logged: a SQLite register is guarded by its
// file's permissions, not by the program.
//
// On PostgreSQL the server's triggers (pg-roles) write the log, and both
// calls do nothing.
namespace AuditTrail {

// Installs the triggers once on a writable SQLite connection of a register
// that has AuditLog (schema version 6 on); does nothing otherwise.
void install(Connection &conn);
// The staff code written as RoleName from now on; empty: nobody logged in.
void setUser(Connection &conn, const QString &staffCode);

// The statements install() runs, for its tests.
QStringList installStatements();

} // namespace AuditTrail
