#include "cli/clilogin.h"
#include "cli/commands.h"
#include "data/connection.h"
#include "data/errors.h"
#include "data/registerbackup.h"
#include "data/schema.h"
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

struct Args {
    QString db, pg, file;
};

// Reads --db/--pg and the command's own file option; an error message when they do not fit.
QString readArgs(const QStringList &args, const QString &fileOption, Args &out)
{
    for (int i = 0; i < args.size(); ++i) {
        QString *target = args[i] == QLatin1String("--db") ? &out.db
                          : args[i] == QLatin1String("--pg") ? &out.pg
                          : args[i] == fileOption ? &out.file
                                                  : nullptr;
        if (!target)
            return QStringLiteral("不认识的参数 %1").arg(args[i]);
        if (i + 1 >= args.size())
            return QStringLiteral("参数 %1 缺少取值").arg(args[i]);
        *target = args[++i];
    }
    if (out.db.isEmpty() == out.pg.isEmpty())
        return QStringLiteral("请用 --db FILE 或 --pg \"…\" 指定数据库（只能选一个）");
    if (out.pg.isEmpty() && out.file.isEmpty())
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

} // namespace

int backupCommand(const QStringList &args)
{
    Args a;
    const QString bad = readArgs(args, QStringLiteral("--to"), a);
    if (!bad.isEmpty()) {
        cliErr() << bad << Qt::endl << "用法: zentrav-cli backup --db FILE --to OUT" << Qt::endl;
        return 2;
    }
    if (!a.pg.isEmpty()) {
        cliErr() << "PostgreSQL 数据库请用服务器自带的工具备份：" << Qt::endl
                 << RegisterBackup::postgresqlBackupCommand(ConnectionParams::fromPgString(a.pg), QDate::currentDate()) << Qt::endl;
        return 2;
    }
    if (refuseForeign(a.db))
        return 1;
    return report(RegisterBackup::backup(QFileInfo(a.db).absoluteFilePath(), a.file, percentLine(QStringLiteral("备份"))));
}

// The register a restore replaces is someone's: a user of it with the
// rights of 系统管理 logs in first, as for tally. A file that does not exist
// yet, or holds no register, has nobody to ask.
static bool logInToReplace(const QString &db, const QString &user, const QString &passwordFile)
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

int restoreCommand(const QStringList &args)
{
    // Who restores: --user and --password-file, as for tally.
    QString user, passwordFile;
    QStringList rest;
    for (int i = 0; i < args.size(); ++i) {
        const QString &option = args[i];
        if ((option == QLatin1String("--user") || option == QLatin1String("--password-file")) && i + 1 < args.size())
            (option == QLatin1String("--user") ? user : passwordFile) = args[++i];
        else
            rest << args[i];
    }
    Args a;
    const QString bad = readArgs(rest, QStringLiteral("--from"), a);
    if (!bad.isEmpty() || (a.pg.isEmpty() && user.isEmpty())) {
        cliErr() << (bad.isEmpty() ? QStringLiteral("请用 --user CODE 指定恢复数据库的职员（需要“系统管理”权限）") : bad) << Qt::endl
                 << "用法: zentrav-cli restore --db FILE --from BACKUP --user CODE [--password-file FILE]" << Qt::endl
                 << "  密码同 tally 命令（--password-file、ZENTRAV_PASSWORD 或终端输入）" << Qt::endl;
        return 2;
    }
    if (!a.pg.isEmpty()) {
        cliErr() << "PostgreSQL 数据库请用服务器自带的工具恢复（先让所有用户退出 Zentrav）：" << Qt::endl
                 << RegisterBackup::postgresqlRestoreCommand(ConnectionParams::fromPgString(a.pg), QDate::currentDate()) << Qt::endl;
        return 2;
    }
    if (!QFileInfo(a.file).isFile()) {
        cliErr() << "找不到备份文件：" << QDir::toNativeSeparators(a.file) << Qt::endl;
        return 1;
    }
    if (!logInToReplace(a.db, user, passwordFile))
        return 1;
    return report(RegisterBackup::restore(QFileInfo(a.db).absoluteFilePath(), a.file, QDate::currentDate(),
                                          percentLine(QStringLiteral("恢复"))));
}
