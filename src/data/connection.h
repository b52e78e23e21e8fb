#pragma once
#include <functional>
#include "data/dialect.h"
#include "data/errors.h"
#include "data/settings.h"

#include <QByteArrayView>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

struct sqlite3;
struct pg_conn;

// One database connection. The program keeps one for the whole process
// (Connection::current()); tests and the command-line tool may open more.
// Every failure is raised as a DataError carrying the reason.
class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // AllowReadOnly: a SQLite register that cannot be written here (a
    // read-only file or folder, a read-only mount, an immutable file) is
    // opened for reading only, for queries and reports; begin() then refuses.
    enum OpenFlag { NoFlags = 0, CreateIfMissing = 1, AllowReadOnly = 2 };

    // Opens the engine named by `params`. A SQLite file that is not a
    // database, a read-only file (without AllowReadOnly) or a missing folder
    // are refused before anything is written. Only SQLite opens the file.
    void open(const ConnectionParams &params, int flags = CreateIfMissing);
    void close();
    bool isOpen() const;
    bool isReadOnly() const { return m_readOnly; }

    const ConnectionParams &params() const { return m_params; }
    const Dialect &dialect() const { return m_dialect; }
    Engine engine() const { return m_dialect.engine(); }
    QSqlDatabase database() const;
    QString quote(const QString &identifier) const { return m_dialect.quote(identifier); }

    // Transactions. begin() inside a transaction is a usage error; the
    // Transaction guard below rolls back on any exit that did not commit.
    // On SQLite begin() takes the write lock, waiting at most 5 s for another
    // user's; it refuses on a read-only register and on a file that has
    // answered with damage.
    void begin();
    void commit();
    void rollback();
    bool inTransaction() const { return m_inTransaction; }

    // Runs a statement with values bound by name (":name") or by position ("?").
    // Returns the number of rows affected.
    int exec(const QString &sql, const QVariantMap &params = {});
    int exec(const QString &sql, const QVariantList &params);
    // Runs a statement and returns the executed query, positioned before the first row.
    QSqlQuery query(const QString &sql, const QVariantMap &params = {});
    QSqlQuery query(const QString &sql, const QVariantList &params);
    // The first column of the first row, or an invalid QVariant when there is none.
    QVariant scalar(const QString &sql, const QVariantMap &params = {});
    QVariant scalar(const QString &sql, const QVariantList &params);

    // SQLite: switch the file to write-ahead logging (kept in the file).
    void useWriteAheadLog();

    // Locks the rows of `table` whose `keyColumn` is one of `keys`, in
    // ascending key order, inside the transaction under way, so that two
    // users' transactions always meet their rows in one order. PostgreSQL
    // waits for another user's lock at most 5 s, calling the wait hook
    // meanwhile; SQLite holds the write lock from begin() and does nothing.
    void lockRows(const QString &table, const QString &keyColumn, QList<qint64> keys);
    // PostgreSQL: takes the transaction-scoped advisory lock (a, b), waiting
    // as lockRows does.
    void advisoryLock(int a, int b);

    bool tableExists(const QString &table);
    QStringList tables();

    // The engine's native handle, for bulk reads (nullptr on the other engine).
    sqlite3 *sqliteHandle() const;
    pg_conn *pgHandle() const;

    // Many rows at once (connectionbulk.cpp), through each engine's own
    // interface rather than Qt's driver, which would bind and convert every
    // value of every row. Each runs in the transaction under way; a failure
    // throws DataError with the engine's reason.

    // Inserts `count` rows into `table` inside the transaction under way (a
    // usage error without one). The columns of `shared` take the same value
    // in every row; the columns of `perRow` take, for row i, the values
    // `fill(i, values)` appends to the empty list it is given, in their order.
    // Values are given as exec() takes them: dates are written as the
    // dialect writes them, a null QVariant as NULL. The shared values are
    // bound (SQLite) or encoded for one COPY (PostgreSQL) once, so an
    // acquisition of ten thousand items costs about what the engine's own
    // inserts cost. A row the engine refuses throws; the rows before it are
    // undone with the transaction, which the caller then rolls back.
    void insertRows(const QString &table, const QList<QPair<QString, QVariant>> &shared, const QStringList &perRow,
                    qint64 count, const std::function<void(qint64, QVariantList &)> &fill);

    // PostgreSQL: writes `count` rows into `table` through one COPY, in the
    // transaction under way; `fill(i, values)` gives row i's values in the
    // order of `columns` (dates as canonical text, as Dialect::toDb gives
    // them). Many rows go in far quicker than by INSERT statements. Throws
    // DataError when the server refuses a row; nothing of the COPY is kept.
    void copyRows(const QString &table, const QStringList &columns, qint64 count,
                  const std::function<void(qint64, QVariantList &)> &fill);

    // PostgreSQL: rows already in COPY's text form (values apart by tabs,
    // \N for null, backslash, tab and line breaks escaped, each row ending in
    // a line break) written into `table` through one COPY, in the
    // transaction under way. For writers that make their rows as text.
    void copyText(const QString &table, const QStringList &columns, const QByteArray &rows);

    // Called again and again, every few tens of milliseconds, while a
    // statement waits for a lock another user holds (at most 5 s on either
    // engine). The program repaints its windows there and drops clicks made
    // meanwhile; the command line and tests leave it empty.
    static void setWaitHook(std::function<void()> hook);
    static void callWaitHook();

    // The process-wide connection the windows share.
    static Connection *current();
    static void setCurrent(Connection *conn);

    static QString lastErrorText(const QSqlQuery &q);
    // The failure of a statement run through Qt on this connection, as a
    // DataError in words a clerk can act on (see EngineError).
    DataError failure(const QSqlQuery &q) const;

private:
    QSqlQuery prepareAndRun(const QString &sql, const QVariantMap *named, const QVariantList *positional);
    void openSqlite(const ConnectionParams &params, int flags);
    void openPostgres(const ConnectionParams &params);
    void beginSqlite();
    // PostgreSQL: runs `sql` with text parameters through libpq without
    // blocking the caller's repaints (see setWaitHook).
    void execWaiting(const QByteArray &sql, const QList<QByteArray> &params);
    // PostgreSQL: one COPY of `count` rows into `columns` of `table`;
    // `appendRow(i, buffer)` appends row i in COPY's text form, without its
    // line end.
    void copyIn(const QString &table, const QStringList &columns, qint64 count,
                const std::function<void(qint64, QByteArray &)> &appendRow);

    QString m_name;
    ConnectionParams m_params;
    Dialect m_dialect;
    bool m_inTransaction = false;
    bool m_readOnly = false;
};

class Transaction {
public:
    explicit Transaction(Connection &conn) : m_conn(conn) { m_conn.begin(); }
    ~Transaction()
    {
        if (!m_done) {
            try {
                m_conn.rollback();
            } catch (...) {
            }
        }
    }
    void commit()
    {
        m_conn.commit();
        m_done = true;
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

private:
    Connection &m_conn;
    bool m_done = false;
};
