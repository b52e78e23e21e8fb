#pragma once
#include <QString>

class Connection;
struct ConnectionParams;

// How a command-line user logs in, as at the login dialog: the code in any
// letter case, the password from --password-file, ZENTRAV_PASSWORD or a
// prompt on a terminal (never from the command line), and the rights level
// the same work needs in the windows. Every command that writes a register
// (tally, save-bill, stocktake, the imports, restore) logs in first, so each
// write has a person's name; a success also becomes the process's
// LoginSession, as the login dialog's does.
namespace CliLogin {

// False with the reason in `error` ("…，没有<what>。"); on success the
// user's name (as the windows record it) in `name`. `level` is a
// Rights::Level (Bills, Administration).
bool logIn(Connection &conn, const QString &user, const QString &passwordFile, int level, const QString &what, QString &name,
           QString &error);

// logIn with the rights of the bill windows (level 2 or 3).
bool forBills(Connection &conn, const QString &user, const QString &passwordFile, const QString &what, QString &name, QString &error);

// Opens the register `params` names and logs the user in. A PostgreSQL
// register named without a user (ServerRights::opensAsPerson) is opened by
// the login alone, as the person's own login role with their password, and
// its schema is checked, never upgraded, on that connection; nothing is
// opened before. Any other is opened as named, must be ours, is upgraded
// (Schema::ensure), and the user then logs in on it.
bool openAndLogIn(Connection &conn, const ConnectionParams &params, const QString &user, const QString &passwordFile, int level,
                  const QString &what, QString &name, QString &error);

} // namespace CliLogin
