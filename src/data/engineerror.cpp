/*
 * Turns SQLite result codes, PostgreSQL SQLSTATE codes and Qt SQL errors into DataError values
 * that carry a kind, a message for the user and the engine's own text. SQLite codes are reduced to
 * their primary code and, when that says too little, guessed from the message text. A SQLite error
 * judged to be damage records the database file in a process-wide set that knownDamaged() reads,
 * with file names made canonical so that different paths to one file match. A mutex guards that
 * set.
 */
#include "data/engineerror.h"

#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <libpq-fe.h>
#include <sqlite3.h>

namespace EngineError {

QString damagedMessage()
{
    return QStringLiteral("数据库文件已损坏，程序不再向其中写入，以免损坏扩大。请先复制保存这个文件，"
                          "再用“zentrav-cli check”检查，并从最近的备份恢复。");
}
QString busyMessage()
{
    return QStringLiteral("数据正被其他用户锁定，等了 5 秒仍未释放，这次操作没有执行。请稍后再试；"
                          "如果一直如此，请其他用户结束正在进行的保存或登帐。");
}
QString diskFullMessage() { return QStringLiteral("磁盘空间已满，数据没有写入。请腾出磁盘空间后再试。"); }
QString readOnlyMessage()
{
    return QStringLiteral("数据库是只读的（文件、文件夹或磁盘不允许写入），不能保存或登帐，只能查询和打印。");
}
QString deadlockMessage()
{
    return QStringLiteral("其他用户正同时修改同样的数据，重试后仍未成功，这次操作没有执行。请稍后再试。");
}
static QString ioMessage()
{
    return QStringLiteral("读写数据库文件时出错，这次操作没有完成。请检查磁盘或网络连接后再试。");
}

namespace {
// Guards the damaged-file set, which can be reached from more than one thread.
QMutex g_damagedLock;
QSet<QString> &damagedFiles()
{
    static QSet<QString> files;
    return files;
}
// canonicalFilePath is empty for a file that does not exist, so the absolute path is used instead.
QString canonical(const QString &file)
{
    const QFileInfo fi(file);
    const QString c = fi.canonicalFilePath();
    return c.isEmpty() ? fi.absoluteFilePath() : c;
}

// SQLite's texts, for when a result code is not at hand.
int sqliteCodeFromText(const QString &text)
{
    if (text.contains(QLatin1String("malformed")) || text.contains(QLatin1String("corrupt")))
        return SQLITE_CORRUPT;
    if (text.contains(QLatin1String("file is not a database")))
        return SQLITE_NOTADB;
    if (text.contains(QLatin1String("database is locked")) || text.contains(QLatin1String("database table is locked")))
        return SQLITE_BUSY;
    if (text.contains(QLatin1String("database or disk is full")))
        return SQLITE_FULL;
    if (text.contains(QLatin1String("readonly database")) || text.contains(QLatin1String("read-only")))
        return SQLITE_READONLY;
    if (text.contains(QLatin1String("disk I/O error")))
        return SQLITE_IOERR;
    return SQLITE_ERROR;
}
} // namespace

void noteDamaged(const QString &file)
{
    if (file.isEmpty())
        return;
    QMutexLocker lock(&g_damagedLock);
    damagedFiles().insert(canonical(file));
}

bool knownDamaged(const QString &file)
{
    if (file.isEmpty())
        return false;
    QMutexLocker lock(&g_damagedLock);
    return damagedFiles().contains(canonical(file));
}

DataError fromSqlite(int code, const QString &text)
{
    const QString engineText = text.trimmed();
    // The low byte of an extended code is the primary code, so each extended variant of an I/O
    // error, for example, maps to SQLITE_IOERR.
    int primary = code & 0xff;
    if (primary == SQLITE_OK || primary == SQLITE_ERROR || primary == SQLITE_MISUSE)
        primary = sqliteCodeFromText(engineText);
    switch (primary) {
    case SQLITE_CORRUPT:
        return DataError(damagedMessage(), DataError::Damaged, engineText);
    case SQLITE_NOTADB:
        return DataError(QStringLiteral("该文件不是 Zentrav 数据库，或文件头已损坏。"), DataError::Engine, engineText);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return DataError(busyMessage(), DataError::Busy, engineText);
    case SQLITE_FULL:
        return DataError(diskFullMessage(), DataError::DiskFull, engineText);
    case SQLITE_READONLY:
        return DataError(readOnlyMessage(), DataError::ReadOnly, engineText);
    case SQLITE_IOERR:
        return DataError(ioMessage(), DataError::Engine, engineText);
    // Codes not listed keep the engine's text as the message.
    default:
        return DataError(engineText);
    }
}

DataError fromSqlite(sqlite3 *db)
{
    const DataError e = fromSqlite(sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db)));
    // Only the SQLite-handle path records damaged files; errors that come through fromQuery are
    // not noted.
    if (e.kind() == DataError::Damaged)
        if (const char *file = sqlite3_db_filename(db, "main"))
            noteDamaged(QString::fromUtf8(file));
    return e;
}

DataError fromPostgres(const QString &sqlState, const QString &text)
{
    const QString engineText = text.trimmed();
    if (sqlState == QLatin1String("55P03") || sqlState == QLatin1String("57014")) // lock_not_available, query_canceled
        return DataError(busyMessage(), DataError::Busy, engineText);
    if (sqlState == QLatin1String("40P01") || sqlState == QLatin1String("40001")) // deadlock, serialization failure
        return DataError(deadlockMessage(), DataError::Deadlock, engineText);
    if (sqlState == QLatin1String("53100")) // disk_full
        return DataError(diskFullMessage(), DataError::DiskFull, engineText);
    if (sqlState == QLatin1String("25006")) // read_only_sql_transaction
        return DataError(readOnlyMessage(), DataError::ReadOnly, engineText);
    if (sqlState == QLatin1String("XX001") || sqlState == QLatin1String("XX002")) // data or index corrupted
        return DataError(QStringLiteral("数据库服务器报告数据已损坏。请立即通知数据库管理员检查服务器并从备份恢复。"),
                         DataError::Damaged, engineText);
    if (sqlState.startsWith(QLatin1String("58"))) // system errors: files the server cannot read or write
        return DataError(QStringLiteral("数据库服务器读写文件时出错。请通知数据库管理员检查服务器。"), DataError::Engine, engineText);
    return DataError(engineText);
}

DataError fromPgResult(const pg_result *res)
{
    // A missing SQLSTATE becomes an empty string, which matches no case and yields a plain error
    // with the engine text.
    const char *state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
    return fromPostgres(state ? QString::fromLatin1(state) : QString(), QString::fromUtf8(PQresultErrorMessage(res)));
}

// Connection-level errors carry no SQLSTATE, so they always come back as plain errors with the
// connection's message.
DataError fromPgConnection(pg_conn *pg) { return fromPostgres(QString(), QString::fromUtf8(PQerrorMessage(pg))); }

DataError fromQuery(const QSqlQuery &q, Engine engine)
{
    const QSqlError err = q.lastError();
    // The database's own text is preferred, and Qt's general text is used only when it is empty.
    QString text = err.databaseText();
    if (text.isEmpty())
        text = err.text();
    if (engine == Engine::PostgreSQL)
        return fromPostgres(err.nativeErrorCode(), text);
    bool ok = false;
    const int code = err.nativeErrorCode().toInt(&ok);
    // A native code that is not a number is treated as SQLITE_ERROR, which sends fromSqlite to
    // guess the cause from the text.
    return fromSqlite(ok ? code : SQLITE_ERROR, text);
}

} // namespace EngineError
