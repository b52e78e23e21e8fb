#pragma once
#include <QString>

class Connection;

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

} // namespace CliLogin
