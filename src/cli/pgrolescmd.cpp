#include "cli/commands.h"
#include "data/connection.h"
#include "data/errors.h"
#include "data/registerfiles.h"
#include "data/schema.h"
#include "data/serverrights.h"

#include <QFileInfo>
#include <QMap>
#include <QSqlQuery>
#include <QTextStream>
#include <fcntl.h>
#include <libpq-fe.h>
#include <unistd.h>

// zentrav-cli pg-roles --pg "…owner's conninfo…" --passwords-file FILE [--dry-run]
//
// Makes the server enforce the rights levels of a shared PostgreSQL register
// (data/serverrights.h): the level groups and their grants, the staff
// functions, the audit log, and a login role for every staff member with a
// level. A login role made now gets a one-time password, written to FILE;
// one that exists keeps its password and is put in the groups of its level
// again; the login role of someone no longer on the staff is dropped. Run
// it again after every upgrade of the register, so new tables get their grants.

namespace {

const char *const Usage = "用法: zentrav-cli pg-roles --pg \"host=… dbname=… user=…\" --passwords-file FILE [--dry-run]\n"
                          "  --pg              以数据库表的所有者连接\n"
                          "  --passwords-file  写入新登录角色一次性密码的文件（不能已存在），每人一行：职员编号、角色名、密码，以制表符分隔\n"
                          "  --dry-run         只显示要执行的 SQL，不做任何改动";

QList<CliOption> options()
{
    return {{QStringLiteral("--pg"), QStringLiteral("CONNINFO")},
            {QStringLiteral("--passwords-file"), QStringLiteral("FILE")},
            {QStringLiteral("--dry-run"), QString()}};
}

QString fileRefusal(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink())
        return QStringLiteral("文件已存在，不会覆盖：%1").arg(path);
    return RegisterFiles::check(path, RegisterFiles::Use::Write);
}

struct Staff {
    QString code;
    int level;
    QString role;
};

struct Plan {
    QStringList statements;
    QList<Staff> created, updated;
    QStringList dropped;
    QMap<QString, QString> passwords; // role → one-time password
};

// Refusals on the way; null when the register's staff cannot be given roles.
bool readStaff(Connection &conn, const QString &database, QList<Staff> &out)
{
    QSqlQuery q = conn.query(QStringLiteral("SELECT code, czqx FROM staffer WHERE czqx IS NOT NULL ORDER BY id"));
    QMap<QString, QString> codeOfRole;
    bool ok = true;
    while (q.next()) {
        const QString code = q.value(0).toString();
        if (code.isEmpty()) {
            cliErr() << "有一名职员没有编号，不能为他建立登录角色。" << Qt::endl;
            continue;
        }
        const QString role = ServerRights::loginRole(database, code);
        if (codeOfRole.contains(role)) {
            cliErr() << QStringLiteral("职员编号 %1 和 %2 只有大小写不同，登录角色同名（%3）；请先改掉其中一个。").arg(codeOfRole.value(role), code, role)
                     << Qt::endl;
            ok = false;
        }
        codeOfRole.insert(role, code);
        out.append({code, qBound(0, q.value(1).toInt(), 3), role});
    }
    return ok;
}

QStringList membersOf(Connection &conn, const QString &group)
{
    QStringList out;
    QSqlQuery q = conn.query(QStringLiteral("SELECT u.rolname FROM pg_auth_members m JOIN pg_roles g ON g.oid = m.roleid "
                                            "JOIN pg_roles u ON u.oid = m.member WHERE g.rolname = ? ORDER BY 1"),
                             QVariantList{group});
    while (q.next())
        out << q.value(0).toString();
    return out;
}

bool roleExists(Connection &conn, const QString &role)
{
    return conn.scalar(QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = ?"), QVariantList{role}).isValid();
}

// Everything the command will run, in order; passwords only when they are to be set.
bool makePlan(Connection &conn, bool dryRun, Plan &plan)
{
    const QString database = conn.scalar(QStringLiteral("SELECT current_database()")).toString();
    const QString schema = conn.scalar(QStringLiteral("SELECT current_schema()")).toString();
    QList<Staff> staff;
    if (!readStaff(conn, database, staff))
        return false;
    const QStringList members = membersOf(conn, ServerRights::groupRole(database, 0));
    plan.statements = ServerRights::setupStatements(database, schema);
    bool ok = true;
    QStringList kept;
    for (const Staff &s : staff) {
        ServerRights::StaffLogin login{s.code, s.level, members.contains(s.role), {}};
        if (!login.exists && roleExists(conn, s.role)) {
            cliErr() << QStringLiteral("数据库角色 %1 已存在，但不是本数据库的职员；请先改名或删除它。").arg(s.role) << Qt::endl;
            ok = false;
            continue;
        }
        if (login.exists) {
            plan.updated << s;
        } else {
            plan.created << s;
            if (dryRun) {
                login.passwordVerifier = QStringLiteral("（一次性密码）");
            } else {
                const QString password = ServerRights::newOneTimePassword();
                plan.passwords.insert(s.role, password);
                login.passwordVerifier = ServerRights::verifier(conn, s.role, password);
            }
        }
        kept << s.role;
        plan.statements << ServerRights::loginStatements(database, login);
    }
    for (const QString &role : members) {
        if (kept.contains(role))
            continue;
        plan.dropped << role;
        plan.statements << ServerRights::dropStatements(database, role);
    }
    return ok;
}

// Writes the one-time passwords to a new file only its owner can read.
QString writePasswords(const QString &path, const Plan &plan)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return QStringLiteral("无法建立文件 %1：%2").arg(path, QString::fromLocal8Bit(strerror(errno)));
    QByteArray text;
    for (const Staff &s : plan.created)
        text += (s.code + QLatin1Char('\t') + s.role + QLatin1Char('\t') + plan.passwords.value(s.role) + QLatin1Char('\n')).toUtf8();
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(QFile::encodeName(path).constData());
        return QStringLiteral("无法写入文件 %1").arg(path);
    }
    return {};
}

int pgRoles(const QStringList &args)
{
    CliArguments a;
    if (const CliRefusal r = CliReader{options()}.read(args, a))
        return cliRefuse(QStringLiteral("pg-roles: ") + r.text(), QString::fromUtf8(Usage));
    if (a.value(QStringLiteral("--pg")).isEmpty())
        return cliRefuse(QStringLiteral("pg-roles 只用于 PostgreSQL 数据库，请用 --pg \"…\" 指定"), QString::fromUtf8(Usage));
    const bool dryRun = a.has(QStringLiteral("--dry-run"));
    const QString file = a.value(QStringLiteral("--passwords-file"));
    if (file.isEmpty() && !dryRun)
        return cliRefuse(QStringLiteral("缺少 --passwords-file"), QString::fromUtf8(Usage));
    if (!file.isEmpty()) {
        if (const QString refusal = fileRefusal(file); !refusal.isEmpty()) {
            cliErr() << refusal << Qt::endl;
            return 1;
        }
    }

    const ConnectionParams params = ConnectionParams::fromPgString(a.value(QStringLiteral("--pg")));
    Connection conn;
    conn.open(params, Connection::NoFlags);
    if (Schema::inspect(conn) != Schema::State::Zentrav) {
        cliErr() << "该数据库不是 Zentrav 数据库，没有做任何改动：" << params.describe() << Qt::endl;
        return 1;
    }
    if (Schema::storedVersion(conn) != Schema::CurrentVersion) {
        cliErr() << "数据库版本与本程序不同，请先用 zentrav-cli init 升级：" << params.describe() << Qt::endl;
        return 1;
    }
    Plan plan;
    if (!makePlan(conn, dryRun, plan))
        return 1;
    // Granting a membership held already, or revoking one not held, only warns.
    const QString quiet = QStringLiteral("SET LOCAL client_min_messages = error");
    if (dryRun) {
        // A script psql could run as it is, in one transaction as the command does.
        cliOut() << "BEGIN;" << Qt::endl << quiet << ';' << Qt::endl;
        for (const QString &sql : plan.statements)
            cliOut() << sql << ';' << Qt::endl;
        cliOut() << "COMMIT;" << Qt::endl;
        return 0;
    }
    if (const QString problem = writePasswords(file, plan); !problem.isEmpty()) {
        cliErr() << problem << Qt::endl;
        return 1;
    }
    try {
        Transaction tx(conn);
        conn.exec(quiet);
        for (const QString &sql : plan.statements)
            conn.exec(sql);
        tx.commit();
    } catch (const DataError &e) {
        // Nothing was changed: the passwords written are no one's.
        ::unlink(QFile::encodeName(file).constData());
        cliErr() << "没有设置服务器权限，数据库没有改动（须以数据库表的所有者连接，该角色还需要 CREATEROLE 权限）：" << Qt::endl
                 << e.fullText() << Qt::endl;
        return 1;
    }
    cliOut() << QStringLiteral("已设置服务器权限：新建登录角色 %1 个，更新 %2 个，删除 %3 个。").arg(plan.created.size()).arg(plan.updated.size()).arg(plan.dropped.size())
             << Qt::endl;
    if (!plan.created.isEmpty())
        cliOut() << QStringLiteral("新登录角色的一次性密码已写入 %1，请分发后删除该文件。").arg(file) << Qt::endl;
    return 0;
}

} // namespace

CliCommand pgRolesCommand()
{
    return {QStringLiteral("pg-roles"), QStringLiteral("让 PostgreSQL 服务器按操作权限把关：建立权限组和每位职员的登录角色"),
            QString::fromUtf8(Usage), options(), {}, pgRoles};
}
