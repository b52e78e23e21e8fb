#include "data/connection.h"
#include "data/engineerror.h"
#include "data/errors.h"
#include "data/registerfiles.h"
#include "data/textorder.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QElapsedTimer>
#include <QThread>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <sqlite3.h>
#include <libpq-fe.h>
#include <optional>
#include <poll.h>
#include <cerrno>
#include <cstring>

namespace {
// SQLite's collation of names: TextOrder::compare in pinyin order. Equal
// bytes (a list sorted by department compares many) need no collator.
int compareNames(void *, int la, const void *a, int lb, const void *b)
{
    if (la == lb && std::memcmp(a, b, size_t(la)) == 0)
        return 0;
    return TextOrder::compare(static_cast<const char *>(a), size_t(la), static_cast<const char *>(b), size_t(lb), true);
}

QAtomicInt g_counter;
Connection *g_current = nullptr;
std::function<void()> &waitHook()
{
    static std::function<void()> hook;
    return hook;
}

} // namespace

Connection::Connection()
    : m_name(QStringLiteral("zentrav-%1").arg(g_counter.fetchAndAddRelaxed(1)))
{
}

Connection::~Connection()
{
    close();
    if (g_current == this)
        g_current = nullptr;
}

Connection *Connection::current() { return g_current; }

void Connection::setWaitHook(std::function<void()> hook) { waitHook() = std::move(hook); }

void Connection::callWaitHook()
{
    if (waitHook())
        waitHook()();
}
void Connection::setCurrent(Connection *conn) { g_current = conn; }

QSqlDatabase Connection::database() const { return QSqlDatabase::database(m_name, false); }

bool Connection::isOpen() const
{
    return QSqlDatabase::contains(m_name) && database().isOpen();
}

void Connection::open(const ConnectionParams &params, int flags)
{
    close();
    m_params = params;
    m_dialect = Dialect(params.engine);
    m_readOnly = false;
    if (params.engine == Engine::SQLite)
        openSqlite(params, flags);
    else
        openPostgres(params);
}

namespace {
// Every statement that fires a trigger keeps a statement journal (the pages
// it changed, to undo it alone on an error). SQLite writes it to a temporary
// file once it passes 64 KiB; a tally's ledger row touches a page of each of
// Asset's indexes plus the audit log's, so with the audit triggers every row
// paid for a file's creation, writes and removal (1.6 s more for 10,000
// units). Kept in memory instead, whatever their size: a threshold above
// 64 KiB makes SQLite 3.40 fail the statement whose journal passes it with
// "database or disk is full" (an update of many rows in a transaction, an
// index made during an upgrade), so there is no threshold. A statement's
// journal holds the pages it changed, a few MB for the largest the program
// runs. The setting is the library's own and must come before its first use
// in the process; later (something else opened SQLite first) it is refused
// and nothing but the speed changes.
void keepStatementJournalsInMemory()
{
    static const int done = sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, -1);
    Q_UNUSED(done);
}
} // namespace

void Connection::openSqlite(const ConnectionParams &params, int flags)
{
    keepStatementJournalsInMemory();
    const QFileInfo fi(params.sqlitePath);
    const QString file = QDir::toNativeSeparators(fi.absoluteFilePath());
    if (params.sqlitePath.isEmpty())
        throw DataError(QStringLiteral("没有指定数据库文件。"));
    if (!fi.absoluteDir().exists())
        throw DataError(QStringLiteral("数据库文件所在的文件夹不存在：%1").arg(QDir::toNativeSeparators(fi.absolutePath())));
    // Only stat() here: the file is never opened by anything but SQLite (a
    // descriptor closed elsewhere would drop the process's locks on it).
    bool readOnly = false;
    if (fi.exists()) {
        if (fi.isDir())
            throw DataError(QStringLiteral("数据库路径是一个文件夹，不是数据库文件：%1").arg(file));
        if (!fi.isReadable())
            throw DataError(QStringLiteral("无法读取数据库文件：%1").arg(file));
        if (!fi.isWritable() || !QFileInfo(fi.absolutePath()).isWritable()) {
            if (!(flags & AllowReadOnly))
                throw DataError(!fi.isWritable() ? QStringLiteral("数据库文件是只读的，无法写入：%1").arg(file)
                                                 : QStringLiteral("数据库文件所在的文件夹不可写：%1").arg(QDir::toNativeSeparators(fi.absolutePath())),
                                DataError::ReadOnly);
            readOnly = true;
        }
    } else if (!(flags & CreateIfMissing)) {
        throw DataError(QStringLiteral("数据库文件不存在：%1").arg(file));
    }

    // A read-only register is first opened read-only; on a read-only mount
    // SQLite cannot make the shared-memory file a register in WAL mode needs,
    // so the file is then opened as one that nobody can change (immutable).
    auto attempt = [&](bool immutable) -> QString {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000");
        if (readOnly)
            options += QStringLiteral(";QSQLITE_OPEN_READONLY");
        if (immutable) {
            options += QStringLiteral(";QSQLITE_OPEN_URI");
            db.setDatabaseName(QStringLiteral("file:%1?immutable=1")
                                   .arg(QString::fromLatin1(QUrl::toPercentEncoding(fi.absoluteFilePath(), "/"))));
        } else {
            db.setDatabaseName(fi.absoluteFilePath());
        }
        db.setConnectOptions(options);
        if (!db.open()) {
            const QString reason = db.lastError().text();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_name);
            return reason;
        }
        try {
            // This first read tells a foreign or damaged file before anything
            // is written; the settings below write nothing into the file.
            scalar(QStringLiteral("SELECT count(*) FROM sqlite_master"));
            exec(QStringLiteral("PRAGMA foreign_keys=ON"));
            exec(QStringLiteral("PRAGMA synchronous=FULL"));
            // Large sorts (the detail lists order a whole ledger) may use a second core.
            exec(QStringLiteral("PRAGMA threads=2"));
            // Names sorted by the engine in the order the dataset gives them
            // (TextOrder: pinyin, then bytes), as a server does with ICU's
            // Chinese collation: a list streamed in the engine's order
            // (ReportQuery::orderedSql) comes as the dataset would sort it.
            if (sqlite3 *h = sqliteHandle())
                sqlite3_create_collation_v2(h, TextOrder::SqliteCollation, SQLITE_UTF8, nullptr, compareNames, nullptr);
            // journal_mode=WAL is written into the file, so it is set only once
            // the file is known to be ours (Schema::ensure / Schema::create).
        } catch (const DataError &e) {
            close();
            if (e.kind() == DataError::Damaged)
                throw DataError(QStringLiteral("无法打开数据库 %1：%2").arg(params.describe(), e.message()), DataError::Damaged, e.detail());
            if (e.kind() == DataError::Busy)
                throw DataError(QStringLiteral("无法打开数据库 %1：数据库文件正被其他程序锁定，请稍后再试。").arg(params.describe()),
                                DataError::Busy, e.detail());
            return e.detail().isEmpty() ? e.message() : e.detail();
        }
        return QString();
    };
    QString reason = attempt(false);
    if (!reason.isEmpty() && readOnly)
        reason = attempt(true);
    if (!reason.isEmpty())
        throw DataError(QStringLiteral("无法打开数据库 %1：%2").arg(params.describe(), EngineError::fromSqlite(0, reason).message()),
                        DataError::Engine, reason);
    m_readOnly = readOnly;
    RegisterFiles::noteOpen(fi.absoluteFilePath(), this);
}

void Connection::openPostgres(const ConnectionParams &params)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
        db.setHostName(params.host);
        db.setPort(params.port);
        db.setDatabaseName(params.database);
        db.setUserName(params.user);
        db.setPassword(params.password);
        QString opts = params.options;
        if (!opts.contains(QLatin1String("connect_timeout")))
            opts += (opts.isEmpty() ? QString() : QStringLiteral(";")) + QStringLiteral("connect_timeout=5");
        db.setConnectOptions(opts);
        if (!db.open()) {
            const QString reason = db.lastError().text();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_name);
            throw DataError(QStringLiteral("无法连接数据库服务器 %1：%2").arg(params.describe(), reason));
        }
    }
    exec(QStringLiteral("SET datestyle TO ISO, YMD"));
    exec(QStringLiteral("SET client_min_messages TO WARNING"));
    // A row another user holds is waited for as long as SQLite waits for
    // the write lock, then the statement is refused.
    exec(QStringLiteral("SET lock_timeout TO '5s'"));
}

void Connection::close()
{
    if (!QSqlDatabase::contains(m_name))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        if (db.isOpen()) {
            if (m_inTransaction)
                db.rollback();
            db.close();
        }
    }
    m_inTransaction = false;
    QSqlDatabase::removeDatabase(m_name);
    RegisterFiles::noteClosed(this);
}

QString Connection::lastErrorText(const QSqlQuery &q)
{
    const QSqlError err = q.lastError();
    QString text = err.databaseText();
    if (text.isEmpty())
        text = err.text();
    return text.trimmed();
}

QSqlQuery Connection::prepareAndRun(const QString &sql, const QVariantMap *named, const QVariantList *positional)
{
    if (!isOpen())
        throw DataError(QStringLiteral("数据库没有打开。"));
    QSqlQuery q(database());
    q.setForwardOnly(true);
    const bool hasParams = (named && !named->isEmpty()) || (positional && !positional->isEmpty());
    if (!hasParams) {
        if (!q.exec(sql))
            throw failure(q);
        return q;
    }
    if (!q.prepare(sql))
        throw failure(q);
    if (named) {
        for (auto it = named->cbegin(); it != named->cend(); ++it) {
            const QString key = it.key().startsWith(QLatin1Char(':')) ? it.key() : QLatin1Char(':') + it.key();
            q.bindValue(key, m_dialect.toDb(it.value()));
        }
    }
    if (positional) {
        for (int i = 0; i < positional->size(); ++i)
            q.bindValue(i, m_dialect.toDb(positional->at(i)));
    }
    if (!q.exec())
        throw failure(q);
    return q;
}

DataError Connection::failure(const QSqlQuery &q) const
{
    const DataError e = EngineError::fromQuery(q, engine());
    if (e.kind() == DataError::Damaged && engine() == Engine::SQLite)
        EngineError::noteDamaged(m_params.sqlitePath);
    return e;
}

int Connection::exec(const QString &sql, const QVariantMap &params)
{
    QSqlQuery q = prepareAndRun(sql, &params, nullptr);
    return q.numRowsAffected();
}

int Connection::exec(const QString &sql, const QVariantList &params)
{
    QSqlQuery q = prepareAndRun(sql, nullptr, &params);
    return q.numRowsAffected();
}

QSqlQuery Connection::query(const QString &sql, const QVariantMap &params)
{
    return prepareAndRun(sql, &params, nullptr);
}

QSqlQuery Connection::query(const QString &sql, const QVariantList &params)
{
    return prepareAndRun(sql, nullptr, &params);
}

QVariant Connection::scalar(const QString &sql, const QVariantMap &params)
{
    QSqlQuery q = query(sql, params);
    return q.next() ? q.value(0) : QVariant();
}

QVariant Connection::scalar(const QString &sql, const QVariantList &params)
{
    QSqlQuery q = query(sql, params);
    return q.next() ? q.value(0) : QVariant();
}

void Connection::begin()
{
    if (m_inTransaction)
        throw DataError(QStringLiteral("事务已经开始。"), DataError::Usage);
    if (m_readOnly)
        throw DataError(EngineError::readOnlyMessage(), DataError::ReadOnly, m_params.describe());
    if (engine() == Engine::SQLite)
        beginSqlite();
    else
        exec(QStringLiteral("BEGIN"));
    m_inTransaction = true;
}

// SQLite: the write lock is taken at once (BEGIN IMMEDIATE), so two writers
// queue up here instead of failing half-way through. The wait is cut into
// short tries with the wait hook between them, so the program repaints
// while another user holds the lock; after 5 s the transaction is refused.
void Connection::beginSqlite()
{
    if (EngineError::knownDamaged(m_params.sqlitePath))
        throw DataError(EngineError::damagedMessage(), DataError::Damaged, m_params.describe());
    sqlite3 *h = sqliteHandle();
    constexpr int TotalWaitMs = 5000, TryMs = 40;
    QElapsedTimer waited;
    waited.start();
    if (h)
        sqlite3_busy_timeout(h, TryMs);
    struct RestoreTimeout {
        sqlite3 *h;
        ~RestoreTimeout()
        {
            if (h)
                sqlite3_busy_timeout(h, TotalWaitMs);
        }
    } restore{h};
    for (;;) {
        try {
            exec(QStringLiteral("BEGIN IMMEDIATE"));
            return;
        } catch (const DataError &e) {
            if (!h || e.kind() != DataError::Busy || waited.elapsed() >= TotalWaitMs)
                throw;
        }
        callWaitHook();
    }
}

void Connection::commit()
{
    if (!m_inTransaction)
        throw DataError(QStringLiteral("没有正在进行的事务。"), DataError::Usage);
    try {
        exec(QStringLiteral("COMMIT"));
    } catch (...) {
        // A failed COMMIT leaves the transaction open on SQLite (busy) and
        // aborted on PostgreSQL: end it either way so nothing half-done stays.
        try {
            exec(QStringLiteral("ROLLBACK"));
        } catch (...) {
        }
        m_inTransaction = false;
        throw;
    }
    m_inTransaction = false;
}

void Connection::rollback()
{
    if (!m_inTransaction)
        return;
    m_inTransaction = false;
    exec(QStringLiteral("ROLLBACK"));
}

void Connection::useWriteAheadLog()
{
    if (engine() != Engine::SQLite)
        return;
    QSqlQuery q = query(QStringLiteral("PRAGMA journal_mode=WAL"));
    if (!q.next() || q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        throw DataError(QStringLiteral("无法把数据库切换到 WAL 日志模式：%1").arg(m_params.describe()));
}

void Connection::lockRows(const QString &table, const QString &keyColumn, QList<qint64> keys)
{
    if (engine() != Engine::PostgreSQL || keys.isEmpty())
        return;
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    QByteArray array = "{";
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (i)
            array += ',';
        array += QByteArray::number(keys[i]);
    }
    array += '}';
    const QString key = quote(keyColumn);
    execWaiting(QStringLiteral("SELECT %1 FROM %2 WHERE %1 = ANY($1::bigint[]) ORDER BY %1 FOR UPDATE").arg(key, quote(table)).toUtf8(),
                {array});
}

void Connection::advisoryLock(int a, int b)
{
    if (engine() != Engine::PostgreSQL)
        return;
    execWaiting("SELECT pg_advisory_xact_lock($1::int, $2::int)", {QByteArray::number(a), QByteArray::number(b)});
}

void Connection::execWaiting(const QByteArray &sql, const QList<QByteArray> &params)
{
    pg_conn *pg = pgHandle();
    if (!pg)
        throw DataError(QStringLiteral("数据库没有打开。"), DataError::Usage);
    if (PQtransactionStatus(pg) == PQTRANS_ACTIVE) {
        // A statement of Qt's is still being read: Qt finishes it before it
        // runs this one (lock_timeout still bounds the wait).
        QVariantList bound;
        QString text = QString::fromUtf8(sql);
        for (qsizetype i = params.size(); i >= 1; --i)
            text.replace(QStringLiteral("$%1").arg(i), QStringLiteral("?"));
        for (const QByteArray &p : params)
            bound << QString::fromUtf8(p);
        exec(text, bound);
        return;
    }
    std::vector<const char *> values;
    for (const QByteArray &p : params)
        values.push_back(p.constData());
    if (!PQsendQueryParams(pg, sql.constData(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0))
        throw EngineError::fromPgConnection(pg);
    // The server answers when the rows are ours or lock_timeout has passed;
    // meanwhile the program keeps painting through the wait hook.
    const int socket = PQsocket(pg);
    while (PQisBusy(pg)) {
        pollfd fd{socket, POLLIN, 0};
        if (::poll(&fd, 1, 30) < 0 && errno != EINTR)
            break;
        if (!PQconsumeInput(pg))
            break;
        if (PQisBusy(pg))
            callWaitHook();
    }
    std::optional<DataError> failed;
    while (PGresult *res = PQgetResult(pg)) {
        const ExecStatusType st = PQresultStatus(res);
        if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK && !failed)
            failed = EngineError::fromPgResult(res);
        PQclear(res);
    }
    if (failed)
        throw *failed;
}

bool Connection::tableExists(const QString &table)
{
    if (engine() == Engine::SQLite)
        return scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='table' AND lower(name)=lower(?)"),
                      QVariantList{table}).toInt() > 0;
    return scalar(QStringLiteral("SELECT count(*) FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                                 "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p', 'v', 'm', 'f') AND c.relname = lower(?)"),
                  QVariantList{table}).toInt() > 0;
}

QStringList Connection::tables()
{
    QStringList out;
    QSqlQuery q = engine() == Engine::SQLite
        ? query(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name"))
        // From the catalogue, not information_schema: that lists only the
        // tables the user has rights on, and a level-0 login has none.
        : query(QStringLiteral("SELECT c.relname::text FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                               "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p', 'v', 'm', 'f') ORDER BY 1"));
    while (q.next())
        out << q.value(0).toString();
    return out;
}

sqlite3 *Connection::sqliteHandle() const
{
    if (engine() != Engine::SQLite || !isOpen())
        return nullptr;
    const QVariant v = database().driver()->handle();
    if (v.isValid() && qstrcmp(v.typeName(), "sqlite3*") == 0)
        return *static_cast<sqlite3 *const *>(v.constData());
    return nullptr;
}

pg_conn *Connection::pgHandle() const
{
    if (engine() != Engine::PostgreSQL || !isOpen())
        return nullptr;
    const QVariant v = database().driver()->handle();
    if (v.isValid() && (qstrcmp(v.typeName(), "PGconn*") == 0 || qstrcmp(v.typeName(), "pg_conn*") == 0))
        return *static_cast<pg_conn *const *>(v.constData());
    return nullptr;
}
