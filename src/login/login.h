#pragma once
#include "data/connection.h"
#include <QString>
#include <memory>


// The database half of the login and of the password change. Every typed
// value is bound as a parameter. Errors are DataError exceptions.
namespace Login {

struct StafferRow {
    bool found = false;
    qint64 id = 0;
    QString name;   // empty when null
    int rights = 0; // czqx, 0 when null
    QString pass;   // as stored, empty when null
};

// The staff row of a login code (already trimmed). Codes are compared
// without regard to letter case, as the register always did; a row whose
// code matches exactly is preferred, then the oldest row.
StafferRow find(Connection &conn, const QString &code);

// A password still stored as typed is replaced by its hash, in its own
// transaction, and only while the row still holds `oldStored`. Returns the
// stored form in effect afterwards (the old one when the rewrite failed).
QString upgradePlainText(Connection &conn, qint64 stafferId, const QString &oldStored, const QString &typed);

// Stores `newPassword` (already trimmed) for the staff row in one
// transaction and returns its stored form. A row that no longer exists is
// a failure.
QString changePassword(Connection &conn, qint64 stafferId, const QString &newPassword);

// Makes the login of `code` the process's LoginSession: `stored` is the
// stored form of the password (empty when the server holds it: serverRole).
void startSession(const QString &code, const StafferRow &row, const QString &stored, bool serverRole);

// A register whose server enforces the levels (ServerRights::enforced):
// each person connects as their own login role; Staffer.Pass is not read.
struct ServerLogin {
    bool accepted = false;
    ConnectionParams params;            // the register's, as that role with that password
    std::unique_ptr<Connection> conn;   // open as that role
    StafferRow row;                     // level from the role's groups; Id and Name read when the level may
    bool oneTime = false;               // the password was given by someone else
};
// Tries `code` and `password` against the server of the register `params`
// names (its user and password are replaced by the login role's), on a
// connection of its own. Not accepted when the server refuses them; other
// failures (no server; when `lookup` is not open, a register this program
// cannot use as it is: see Schema::checkAsPerson, run on the new
// connection) throw DataError.
// `lookup`, when open, only looks the role up, so that an unknown code is
// refused as a wrong password whatever pg_hba.conf says of unknown roles;
// it is left as it is. Before the first login nothing is open: the
// server's own refusal (scram-sha-256 treats unknown roles alike) stands.
ServerLogin tryServer(const ConnectionParams &params, Connection *lookup, const QString &code, const QString &password);
// `conn` closes and opens again as the login's role: whatever it was
// connected as before (the owner's credentials) is not kept.
void switchTo(Connection &conn, const ConnectionParams &params);
// Sets the own password of `code` on the server: only its SCRAM verifier is
// sent. The server clears the one-time mark.
void setServerPassword(Connection &conn, const QString &code, const QString &password);

} // namespace Login
