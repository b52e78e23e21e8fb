/*
 * Carries out the database side of login and password changes. find and tryServer look up a
 * staffer by code without regard to case, preferring an exact-case match and then the lowest Id.
 * upgradePlainText and changePassword write a new hash into Staffer.Pass inside a transaction, and
 * startSession publishes a login as the current LoginSession. tryServer and setServerPassword
 * serve registers where each person logs in as their own server role, whose name
 * ServerRights::loginRole builds from the database and the code.
 */
#include "login/login.h"
#include "data/connection.h"
#include "data/errors.h"
#include "data/schema.h"
#include "data/serverrights.h"
#include "login/loginsession.h"
#include "login/passwordhash.h"

#include <QSqlQuery>

namespace Login {

StafferRow find(Connection &conn, const QString &code)
{
    // With rows "ab" and "AB" and "AB" typed, both match lower(), and the CASE sorts "AB" first.
    const QString sql = QStringLiteral("SELECT %1, %2, %3, %4 FROM %5 WHERE lower(%6) = lower(?) "
                                       "ORDER BY CASE WHEN %6 = ? THEN 0 ELSE 1 END, %1")
                            .arg(conn.quote(QStringLiteral("Id")), conn.quote(QStringLiteral("Name")),
                                 conn.quote(QStringLiteral("Pass")), conn.quote(QStringLiteral("czqx")),
                                 conn.quote(QStringLiteral("Staffer")), conn.quote(QStringLiteral("Code")));
    QSqlQuery q = conn.query(sql, QVariantList{code, code});
    StafferRow row;
    // With no match the row goes back default-constructed, with found not set here.
    if (!q.next())
        return row;
    row.found = true;
    row.id = q.value(0).toLongLong();
    row.name = q.value(1).isNull() ? QString() : q.value(1).toString();
    row.pass = q.value(2).isNull() ? QString() : q.value(2).toString();
    // A null Name or Pass reads as a null QString, and null rights read as 0.
    row.rights = q.value(3).isNull() ? 0 : q.value(3).toInt();
    return row;
}

QString upgradePlainText(Connection &conn, qint64 stafferId, const QString &oldStored, const QString &typed)
{
    try {
        const QString hash = PasswordHash::make(typed);
        Transaction tx(conn);
        // The update applies only while Pass still holds oldStored, so a password changed in the
        // meantime is left alone; then n is 0 and oldStored is returned.
        const int n = conn.exec(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3 = ? AND %2 = ?")
                                    .arg(conn.quote(QStringLiteral("Staffer")), conn.quote(QStringLiteral("Pass")),
                                         conn.quote(QStringLiteral("Id"))),
                                QVariantList{hash, stafferId, oldStored});
        tx.commit();
        return n == 1 ? hash : oldStored;
    } catch (const DataError &) {
        // The login stands; the rewrite is tried again at the next login.
        return oldStored;
    }
}

QString changePassword(Connection &conn, qint64 stafferId, const QString &newPassword)
{
    // Unlike upgradePlainText, errors here reach the caller; when no row has this Id the throw
    // comes before commit, so nothing is committed.
    const QString stored = PasswordHash::make(newPassword);
    Transaction tx(conn);
    const int n = conn.exec(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3 = ?")
                                .arg(conn.quote(QStringLiteral("Staffer")), conn.quote(QStringLiteral("Pass")),
                                     conn.quote(QStringLiteral("Id"))),
                            QVariantList{stored, stafferId});
    if (n != 1)
        throw DataError(QStringLiteral("没有找到该用户的档案。"));
    tx.commit();
    return stored;
}

void startSession(const QString &code, const StafferRow &row, const QString &stored, bool serverRole)
{
    LoginSession s;
    s.LoginCode = code;
    s.LoginName = row.name;
    s.LoginRights = row.rights;
    // LoginTime is the moment the session is built.
    s.LoginTime = QDateTime::currentDateTime();
    s.LoginPassword = stored;
    s.StafferId = row.id;
    s.ServerRole = serverRole;
    LoginSession::set(s);
}

ServerLogin tryServer(const ConnectionParams &params, Connection *lookup, const QString &code, const QString &password)
{
    ServerLogin out;
    out.params = params;
    out.params.user = ServerRights::loginRole(out.params.database, code);
    out.params.password = password;
    // An unknown code is refused as a wrong password is, whatever the
    // server's pg_hba.conf says about roles that do not exist.
    if (code.isEmpty()
        || (lookup && lookup->isOpen()
            && lookup->scalar(QStringLiteral("SELECT count(*) FROM pg_roles WHERE rolname = ?"), QVariantList{out.params.user}).toInt() == 0)
        || !ServerRights::passwordAccepted(out.params))
        return out;
    out.conn = std::make_unique<Connection>();
    out.conn->open(out.params, Connection::NoFlags);
    // Nothing was open before (the first login of a desk with no shared
    // user): the register is checked on the person's own connection, where
    // only its owner may create or upgrade tables. An open `lookup` had its
    // register checked when it was opened.
    if (!lookup || !lookup->isOpen())
        Schema::checkAsPerson(*out.conn);
    out.accepted = true;
    out.oneTime = ServerRights::passwordIsOneTime(*out.conn);
    StafferRow &row = out.row;
    row.found = true;
    row.rights = ServerRights::levelOf(*out.conn);
    // The id stays -1 and the name stays the code when the level is 0 or no Staffer row matches.
    row.id = -1; // a level-0 user may not read Staffer
    row.name = code;
    if (row.rights > 0) {
        // This is the same case-preferring lookup as find, run on the person's own connection and
        // without Pass or czqx.
        const QString sql = QStringLiteral("SELECT %1, %2 FROM %3 WHERE lower(%4) = lower(?) ORDER BY CASE WHEN %4 = ? THEN 0 ELSE 1 END, %1")
                                .arg(out.conn->quote(QStringLiteral("Id")), out.conn->quote(QStringLiteral("Name")),
                                     out.conn->quote(QStringLiteral("Staffer")), out.conn->quote(QStringLiteral("Code")));
        QSqlQuery q = out.conn->query(sql, QVariantList{code, code});
        if (q.next()) {
            row.id = q.value(0).toLongLong();
            row.name = q.value(1).isNull() ? QString() : q.value(1).toString();
        }
    }
    return out;
}

void switchTo(Connection &conn, const ConnectionParams &params)
{
    conn.close();
    conn.open(params, Connection::NoFlags);
}

void setServerPassword(Connection &conn, const QString &code, const QString &password)
{
    // The server sees only the verifier, so the length is checked here.
    if (password.size() < 8)
        throw DataError(QStringLiteral("密码至少要有 8 个字符。"));
    const QString v = ServerRights::verifier(conn, ServerRights::loginRole(conn.params().database, code), password);
    // The server function named by ServerRights::SetStaffPassword receives the code and the
    // verifier computed for that code's role, not the password itself.
    conn.scalar(QStringLiteral("SELECT %1(?, ?)").arg(QLatin1String(ServerRights::SetStaffPassword)), QVariantList{code, v});
}

} // namespace Login
