#include "cli/clilogin.h"
#include "cli/commands.h"
#include "data/connection.h"
#include "data/errors.h"
#include "data/registerbackup.h"
#include "data/schema.h"
#include "data/serverrights.h"
#include "login/rights.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

// zentrav-cli backup --db FILE --to OUT
// zentrav-cli restore --db FILE --from BACKUP --user CODE [--password-file FILE]
//
// The same functions as the main window's 数据库备份 and 数据库恢复. For a
// PostgreSQL register (--pg) they print the server tool's command instead.

namespace {

const char *const BackupUsage = "用法: zentrav-cli backup --db FILE --to OUT";
const char *const RestoreUsage = "用法: zentrav-cli restore --db FILE --from BACKUP --user CODE [--password-file FILE]\n"
                                 "  密码同 tally 命令（--password-file、ZENTRAV_PASSWORD 或终端输入）";

QList<CliOption> backupOptions() { return cliRegisterOptions() << CliOption{QStringLiteral("--to"), QStringLiteral("OUT")}; }
QList<CliOption> restoreOptions()
{
    return cliRegisterOptions() + cliLoginOptions() << CliOption{QStringLiteral("--from"), QStringLiteral("BACKUP")};
}

const char *const OwnerRestores = "这个数据库以职员本人的身份连接：恢复须由数据库的所有者进行（连接串中写上 user=所有者），"
                                  "恢复后再运行一次 zentrav-cli pg-roles，使各人的登录角色与恢复的职员档案一致。";

// Reads the arguments, the register and the command's file option; an error message when they do not fit.
QString readArgs(const QStringList &args, const QList<CliOption> &options, const QString &fileOption, CliArguments &a, CliRegister &reg)
{
    if (const CliRefusal r = CliReader{options}.read(args, a))
        return r.text();
    QString problem;
    if (!cliRegister(a, reg, problem))
        return problem;
    if (reg.isSqlite() && a.value(fileOption).isEmpty())
        return QStringLiteral("缺少 %1").arg(fileOption);
    return {};
}

// A progress line on stderr that overwrites itself, at most once per percent.
RegisterBackup::Progress percentLine(const QString &what)
{
    auto last = std::make_shared<int>(-1);
    return [what, last](qint64 done, qint64 total) {
        const int pct = total > 0 ? int(done * 100 / total) : 100;
        if (pct != *last) {
            *last = pct;
            cliErr() << '\r' << what << ' ' << pct << '%' << (pct == 100 ? "\n" : "") << Qt::flush;
        }
        return true;
    };
}

int report(const BackupOutcome &o)
{
    if (o.ok) {
        cliOut() << o.message << Qt::endl;
        return 0;
    }
    cliErr() << o.message << Qt::endl;
    if (!o.detail.isEmpty() && !o.message.contains(o.detail))
        cliErr() << "（" << o.detail << "）" << Qt::endl;
    return 1;
}

// The register named by --db must be one of ours before anything reads or writes it.
bool refuseForeign(const QString &db)
{
    if (!QFileInfo(db).isFile()) {
        cliErr() << "找不到数据库文件：" << QDir::toNativeSeparators(db) << Qt::endl;
        return true;
    }
    try {
        Connection conn;
        conn.open(ConnectionParams::sqlite(QFileInfo(db).absoluteFilePath()), Connection::AllowReadOnly);
        if (Schema::inspect(conn) != Schema::State::Zentrav) {
            cliErr() << "该数据库不是 Zentrav 数据库：" << QDir::toNativeSeparators(db) << Qt::endl;
            return true;
        }
    } catch (const DataError &e) {
        cliErr() << e.message() << Qt::endl;
        return true;
    }
    return false;
}

int backup(const QStringList &args)
{
    CliArguments a;
    CliRegister reg;
    const QString bad = readArgs(args, backupOptions(), QStringLiteral("--to"), a, reg);
    if (!bad.isEmpty())
        return cliRefuse(bad, QString::fromUtf8(BackupUsage));
    if (!reg.isSqlite()) {
        cliErr() << "PostgreSQL 数据库请用服务器自带的工具备份：" << Qt::endl
                 << RegisterBackup::postgresqlBackupCommand(reg.params, QDate::currentDate()) << Qt::endl;
        // No login role reads every column (the passwords' hashes).
        if (ServerRights::opensAsPerson(reg.params))
            cliErr() << "这个数据库以职员本人的身份连接：备份须由数据库的所有者进行（连接串中写上 user=所有者）。" << Qt::endl;
        return 2;
    }
    if (refuseForeign(reg.db))
        return 1;
    return report(RegisterBackup::backup(reg.params.sqlitePath, a.value(QStringLiteral("--to")), percentLine(QStringLiteral("备份"))));
}

// The register a restore replaces is someone's: a user of it with the
// rights of 系统管理 logs in first, as for tally. A file that does not exist
// yet, or holds no register, has nobody to ask.
bool logInToReplace(const QString &db, const QString &user, const QString &passwordFile)
{
    const QFileInfo info(db);
    if (!info.isFile() || info.size() == 0)
        return true;
    try {
        Connection conn;
        conn.open(ConnectionParams::sqlite(info.absoluteFilePath()), Connection::AllowReadOnly);
        if (Schema::inspect(conn) != Schema::State::Zentrav)
            return true; // the restore itself refuses another program's file
        QString name, problem;
        if (!CliLogin::logIn(conn, user, passwordFile, Rights::Administration, QStringLiteral("恢复数据库"), name, problem)) {
            cliErr() << problem << Qt::endl;
            return false;
        }
    } catch (const DataError &e) {
        cliErr() << e.message() << Qt::endl;
        return false;
    }
    return true;
}

// A PostgreSQL register is restored with pg_restore, which drops and makes
// again every table: only the register's owner may. On a shared server that
// enforces the levels (named without a user) the person named by --user
// logs in first, so that the refusal names the owner and only a level-3
// user learns how; even they cannot restore as themselves.
int refusePostgresqlRestore(const ConnectionParams &params, const QString &user, const QString &passwordFile)
{
    const QDate today = QDate::currentDate();
    if (!ServerRights::opensAsPerson(params) || user.isEmpty()) {
        cliErr() << "PostgreSQL 数据库请用服务器自带的工具恢复（先让所有用户退出 Zentrav）：" << Qt::endl
                 << RegisterBackup::postgresqlRestoreCommand(params, today) << Qt::endl;
        if (ServerRights::opensAsPerson(params))
            cliErr() << OwnerRestores << Qt::endl;
        return 2;
    }
    Connection conn;
    QString name, problem;
    if (!CliLogin::openAndLogIn(conn, params, user, passwordFile, Rights::Administration, QStringLiteral("恢复数据库"), name, problem)) {
        cliErr() << problem << Qt::endl;
        return 1;
    }
    ConnectionParams asOwner = params;
    asOwner.user = ServerRights::registerOwner(conn);
    cliErr() << "恢复要删除并重建数据库中的全部数据表，职员的登录角色（即使有系统管理权限）不能这样做，没有恢复数据库。"
                "请先让所有用户退出 Zentrav，然后以数据库所有者的身份运行（备份文件名按实际填写）："
             << Qt::endl
             << RegisterBackup::postgresqlRestoreCommand(asOwner, today) << Qt::endl
             << OwnerRestores << Qt::endl;
    return 1;
}

int restore(const QStringList &args)
{
    CliArguments a;
    CliRegister reg;
    const QString bad = readArgs(args, restoreOptions(), QStringLiteral("--from"), a, reg);
    const QString user = a.value(QStringLiteral("--user")), file = a.value(QStringLiteral("--from"));
    if (!bad.isEmpty() || (reg.isSqlite() && user.isEmpty()))
        return cliRefuse(bad.isEmpty() ? QStringLiteral("请用 --user CODE 指定恢复数据库的职员（需要“系统管理”权限）") : bad,
                         QString::fromUtf8(RestoreUsage));
    if (!reg.isSqlite())
        return refusePostgresqlRestore(reg.params, user, a.value(QStringLiteral("--password-file")));
    if (!QFileInfo(file).isFile()) {
        cliErr() << "找不到备份文件：" << QDir::toNativeSeparators(file) << Qt::endl;
        return 1;
    }
    if (!logInToReplace(reg.db, user, a.value(QStringLiteral("--password-file"))))
        return 1;
    return report(RegisterBackup::restore(reg.params.sqlitePath, file, QDate::currentDate(), percentLine(QStringLiteral("恢复"))));
}

} // namespace

CliCommand backupCommand()
{
    return {QStringLiteral("backup"), QStringLiteral("备份 SQLite 数据库（备份时其他用户可以继续工作）"), QString::fromUtf8(BackupUsage),
            backupOptions(), {}, backup};
}

CliCommand restoreCommand()
{
    return {QStringLiteral("restore"), QStringLiteral("用备份恢复 SQLite 数据库（须无人使用）"), QString::fromUtf8(RestoreUsage),
            restoreOptions(), {}, restore};
}
