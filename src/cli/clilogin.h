#pragma once
#include <QString>

class Connection;

// How a command-line user logs in, as at the login dialog: the code in any
// letter case, the password from --password-file, ZENTRAV_PASSWORD or a
// prompt on a terminal (never from the command line), and the rights of the
// bill windows (level 2 or 3).
namespace CliLogin {

// False with the reason in `error` ("…，没有<what>。"); on success the
// user's name (as the windows record it) in `name`.
bool forBills(Connection &conn, const QString &user, const QString &passwordFile, const QString &what, QString &name, QString &error);

} // namespace CliLogin
