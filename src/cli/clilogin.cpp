/*
 * Logs a command-line user in before a write, as the login dialog does. On a register whose server
 * enforces rights, the server judges the password, and the connection is switched to the person's
 * own role. Otherwise the staffer row is looked up by trimmed code, and the password hash and
 * rights level are checked locally. A success starts the process's login session and returns the
 * staffer's name. Each failure puts a readable reason, naming what was refused, in `error`.
 */
#include "cli/clilogin.h"

#include "login/login.h"
#include "login/loginsession.h"
#include "login/passwordhash.h"
#include "login/rights.h"
#include "data/errors.h"
#include "data/registerfiles.h"
#include "data/connection.h"
#include "data/schema.h"
#include "data/serverrights.h"

#include <QFile>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {

// The password of the user a tally runs for: from --password-file (its first
// line), from ZENTRAV_PASSWORD, or typed at a prompt when standard input is a
// terminal; never from the command line, where other users could read it.
// Without any of them it is empty, as a new register's Admin has it.
bool readPassword(const QString &file, QString &password, QString &error)
{
    // A password file takes precedence over the environment and the prompt. It must first pass
    // RegisterFiles::check for reading, whose non-empty answer is the refusal text.
    if (!file.isEmpty()) {
        if (const QString refused = RegisterFiles::check(file, RegisterFiles::Use::Read); !refused.isEmpty()) {
            error = refused;
            return false;
        }
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("无法读取密码文件：%1").arg(file);
            return false;
        }
        // Only the first line counts, trimmed, so a trailing newline or spaces do not become part
        // of the password.
        password = QString::fromUtf8(f.readLine()).trimmed();
        return true;
    }
    if (qEnvironmentVariableIsSet("ZENTRAV_PASSWORD")) {
        password = qEnvironmentVariable("ZENTRAV_PASSWORD").trimmed();
        return true;
    }
    if (::isatty(STDIN_FILENO)) {
        std::fputs("密码：", stderr);
        std::fflush(stderr);
        termios old{};
        // When the terminal settings can be read, echo is switched off for the prompt and restored
        // after it. If tcgetattr fails, the password is still read, with echo on.
        const bool quiet = ::tcgetattr(STDIN_FILENO, &old) == 0;
        if (quiet) {
            termios noEcho = old;
            noEcho.c_lflag &= ~tcflag_t(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &noEcho);
        }
        // fgets keeps at most 1023 bytes of the typed line.
        char line[1024] = {};
        const bool read = std::fgets(line, sizeof line, stdin) != nullptr;
        if (quiet)
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
        // With echo off, the user's Enter was not shown, so this newline moves stderr past the
        // prompt line.
        std::fputs("\n", stderr);
        // End of input without a line gives an empty password, not a failure.
        password = read ? QString::fromUtf8(line).trimmed() : QString();
        return true;
    }
    password.clear();
    return true;
}


QString levelTooLow(const QString &user, const QString &what, int level)
{
    return QStringLiteral("职员 %1 的操作权限不够（%2需要%3权限），没有%2。").arg(user, what, Rights::namesReaching(level));
}

// On a register whose server enforces the levels the user connects as their
// own login role: the server judges the password, and `conn` continues as
// that role. `params` names the register: `conn`'s own when it is open;
// a closed `conn` is opened by the login.
bool logInToServer(Connection &conn, const ConnectionParams &params, const QString &code, const QString &user, const QString &passwordFile,
                   int level, const QString &what, QString &name, QString &error)
{
    QString password;
    if (!readPassword(passwordFile, password, error))
        return false;
    try {
        // tryServer receives the register's params and conn. Its result says whether the server
        // accepted the password, whether it is a one-time password, and gives the staffer row.
        Login::ServerLogin server = Login::tryServer(params, &conn, code, password);
        if (!server.accepted) {
            error = QStringLiteral("职员 %1 的密码错误，没有%2。").arg(user, what);
            return false;
        }
        if (server.oneTime) {
            error = QStringLiteral("职员 %1 的密码是临时密码，请先在程序的登录窗口设置自己的密码，没有%2。").arg(user, what);
            return false;
        }
        if (server.row.rights < level) {
            error = levelTooLow(user, what, level);
            return false;
        }
        // The connection tryServer made is released before conn is switched to the params the
        // login produced.
        server.conn.reset();
        Login::switchTo(conn, server.params);
        // Server logins start the session with an empty hash and true. Local logins pass the
        // stored or upgraded hash and false.
        Login::startSession(code, server.row, QString(), true);
        name = server.row.name;
        return true;
    } catch (const DataError &e) {
        error = QStringLiteral("%1，没有%2。").arg(e.fullText(), what);
        return false;
    }
}

} // namespace

namespace CliLogin {

bool logIn(Connection &conn, const QString &user, const QString &passwordFile, int level, const QString &what, QString &name,
           QString &error)
{
    // Codes are matched after trimming, while messages show the user text as given.
    const QString code = user.trimmed();
    // When the server enforces rights, the local staffer lookup below is skipped entirely, and
    // conn's own params name the register.
    if (ServerRights::enforced(conn))
        return logInToServer(conn, conn.params(), code, user, passwordFile, level, what, name, error);
    const Login::StafferRow row = Login::find(conn, code);
    if (!row.found) {
        error = QStringLiteral("没有登录编号为 %1 的职员。").arg(user);
        return false;
    }
    QString password;
    if (!readPassword(passwordFile, password, error))
        return false;
    // check answers No, a match, or YesPlainText for a password stored unhashed.
    const PasswordHash::Match match = PasswordHash::check(password, row.pass);
    if (match == PasswordHash::Match::No) {
        error = QStringLiteral("职员 %1 的密码错误，没有%2。").arg(user, what);
        return false;
    }
    if (row.rights < level) {
        error = levelTooLow(user, what, level);
        return false;
    }
    // A password still stored as plain text is replaced through upgradePlainText, and the session
    // receives the hash that call returns. Otherwise the stored hash goes in unchanged.
    Login::startSession(code, row, match == PasswordHash::Match::YesPlainText ? Login::upgradePlainText(conn, row.id, row.pass, password) : row.pass,
               false);
    name = row.name;
    return true;
}

bool forBills(Connection &conn, const QString &user, const QString &passwordFile, const QString &what, QString &name, QString &error)
{
    return logIn(conn, user, passwordFile, Rights::Bills, what, name, error);
}

bool openAndLogIn(Connection &conn, const ConnectionParams &params, const QString &user, const QString &passwordFile, int level,
                  const QString &what, QString &name, QString &error)
{
    // Such a register is not opened here: logInToServer opens conn as the person's role.
    if (ServerRights::opensAsPerson(params))
        return logInToServer(conn, params, user.trimmed(), user, passwordFile, level, what, name, error);
    try {
        // NoFlags opens the register for writing, which Schema::ensure below needs.
        conn.open(params, Connection::NoFlags);
        // Any state but this program's own schema, such as an empty or foreign database, is
        // refused before ensure could create or change tables in it.
        if (Schema::inspect(conn) != Schema::State::Zentrav) {
            error = QStringLiteral("该数据库不是 Zentrav 数据库：%1").arg(params.describe());
            return false;
        }
        Schema::ensure(conn);
        return logIn(conn, user, passwordFile, level, what, name, error);
    } catch (const DataError &e) {
        error = e.fullText();
        return false;
    }
}

} // namespace CliLogin
