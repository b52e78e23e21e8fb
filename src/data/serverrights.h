#pragma once
#include <QString>
#include <QStringList>
#include <vector>

class Connection;
struct ConnectionParams;

// The rights of a shared PostgreSQL register, enforced by the server: the
// statements that set them up, run by the register's owner (the role that
// owns its tables). The windows check the levels too; here the server
// refuses whatever a level may not do, whatever program the user connects
// with. How it fits together is told in docs/SHARED-SERVER.md.
//
// Roles (cluster-wide, so every name starts with the database's prefix and
// several registers can share one server):
//   <p>_staff     everyone who may log in, level 0 too: may connect, use the
//                 schema and change their own password; reads nothing.
//   <p>_level1    reads every table (Staffer without Pass; not AuditLog).
//   <p>_level2    member of level1; also writes the ledger (Asset and its
//                 change stamps), the bills and the stocktake.
//   <p>_level3    member of level2; also writes the reference tables and
//                 Staffer's ordinary columns, reads AuditLog, and may call
//                 the staff functions for anyone.
//   <p>_u_<code>  one login role per staff member, in <p>_staff and the
//                 group of their level (none for level 0).
// <p> is the database's name made safe: ASCII letters lower-cased, digits
// kept, every other byte of its UTF-8 written as _xx (two hex digits); a
// prefix longer than 32 bytes is cut to 23 and followed by _ and the first
// eight hex digits of the MD5 of the name. A login role's code part is made
// safe the same way; a login name longer than 63 bytes (PostgreSQL's limit)
// is cut to 54 and followed by _ and the first eight hex digits of the MD5
// of the code. Two codes that differ only in ASCII case share a name, and
// are refused.
//
// Staffer.Code, czqx and Pass are never written by a client: staff are
// created, renamed, removed, given a level and a password only through the
// functions zentrav_staff_* below, owned by the register's owner (SECURITY
// DEFINER, search_path fixed), which accept a staff code, never a role name.
namespace ServerRights {

QString rolePrefix(const QString &database);
// level 0: <p>_staff; 1..3: <p>_levelN.
QString groupRole(const QString &database, int level);
QString loginRole(const QString &database, const QString &staffCode);

// The statements that create the groups, revoke what PUBLIC and the groups
// had, grant each level its tables, and install the staff functions, the
// AuditLog table and its triggers. Each may be run again. `schema` is the
// schema holding the register's tables.
QStringList setupStatements(const QString &database, const QString &schema);

// One staff member's login role. `passwordVerifier` is the SCRAM verifier
// (or, for a printed plan, a placeholder) given to a role created now; an
// existing role keeps its password and is only put in the right groups.
struct StaffLogin {
    QString code;
    int level = 0; // 0..3
    bool exists = false;
    QString passwordVerifier;
};
QStringList loginStatements(const QString &database, const StaffLogin &login);
// Drops the login role of someone no longer on the staff.
QStringList dropStatements(const QString &database, const QString &role);


// Whether the register `conn` is open on is in this mode: a PostgreSQL
// register whose <p>_staff group exists. Asked once per connection; false
// on SQLite.
bool enforced(Connection &conn);
// A PostgreSQL register whose settings name no user: nothing is opened
// before the login, which connects as the person's own login role (the
// register is taken to be in this mode; no shared credentials are needed).
bool opensAsPerson(const ConnectionParams &params);
// The role that owns the register's tables (the owner of SchemaVersion),
// for messages about what only the owner may do; empty when not known.
QString registerOwner(Connection &conn);
// A one-time password as pg-roles and 设置初始密码 make them: 20 characters
// from 55 that cannot be mistaken for one another (about 115 bits), from
// the system's random source.
QString newOneTimePassword();
// The level (0..3) of the connection's own login role, from its groups;
// a level-0 user may read no table, so Staffer.czqx is not read.
int levelOf(Connection &conn);
// Whether the connection's login role still has a password given by
// someone else (pg-roles' file, or an administrator): the role carries the
// comment OneTimeMark until its owner sets a password of their own.
bool passwordIsOneTime(Connection &conn);
inline constexpr const char *OneTimeMark = "zentrav:one-time";

// Tries a connection with `params` (a login role and its password) and
// closes it. False when the server refuses the password or the role;
// any other failure (no server, no such database) throws DataError.
bool passwordAccepted(const ConnectionParams &params);
// The SCRAM-SHA-256 verifier of `password` for `role`, made on the client:
// the password itself never reaches the server.
QString verifier(Connection &conn, const QString &role, const QString &password);
// The tables whose every row written goes to AuditLog (the server's
// triggers; on SQLite the program's own, see AuditTrail): the ledger's
// items, the six bill tables, Staffer and the reference tables. `key` is the
// column written as RowKey; of the `masked` columns (the password hash,
// pictures) the log holds only "*" for a value that is there.
struct AuditedTable {
    QString name; // as the schema spells it
    QString key;
    QStringList masked;
};
std::vector<AuditedTable> auditedTables();

// The statements' pieces, for the command and its tests.
QString quoteIdent(const QString &name); // "name", with " doubled
QString quoteLiteral(const QString &text); // 'text', with ' doubled

// Staff functions' names, as clients call them (in the register's schema).
inline constexpr const char *CreateStaff = "zentrav_staff_create";       // (code, name, level)
inline constexpr const char *RenameStaff = "zentrav_staff_rename";       // (code, new code)
inline constexpr const char *RemoveStaff = "zentrav_staff_remove";       // (code)
inline constexpr const char *SetStaffLevel = "zentrav_staff_set_level";  // (code, level)
inline constexpr const char *SetStaffPassword = "zentrav_staff_set_password"; // (code, password)

} // namespace ServerRights
