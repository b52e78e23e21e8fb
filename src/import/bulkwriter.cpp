/*
 * Writes rows into one table on whichever engine the connection holds. The constructor picks the
 * path: with a SQLite handle it prepares one INSERT with a placeholder per column, and add binds
 * and steps that statement for each row. Otherwise add only queues rows, and flush hands them to
 * Connection::copyRows in batches. A null m_stmt is what marks the queued path in add and flush.
 * The last partial batch is written only when flush runs, so it must run before the commit.
 */
#include "import/bulkwriter.h"

#include "data/connection.h"
#include "data/engineerror.h"
#include "data/sqlitebind.h"
#include "data/vectorstate.h"

#include <sqlite3.h>

namespace {
// The number of rows held before one COPY is sent. This bounds memory during a large import;
// 100,000 rows go over in five batches.
constexpr size_t CopyBatch = 20000;
}

BulkWriter::BulkWriter(Connection &conn, const QString &table, const QStringList &columns)
    : m_conn(conn), m_table(table), m_columns(columns)
{
    if (sqlite3 *db = conn.sqliteHandle()) {
        QStringList quoted, marks;
        for (const QString &c : columns) {
            quoted << conn.quote(c);
            marks << QStringLiteral("?");
        }
        const QByteArray sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                   .arg(conn.quote(table), quoted.join(QLatin1Char(',')), marks.join(QLatin1Char(',')))
                                   .toUtf8();
        if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &m_stmt, nullptr) != SQLITE_OK)
            throw EngineError::fromSqlite(db);
    } else if (!conn.pgHandle()) {
        // Neither a SQLite nor a PostgreSQL handle: the connection is not open.
        throw DataError(QStringLiteral("数据库没有打开。"), DataError::Usage);
    }
}

BulkWriter::~BulkWriter()
{
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

void BulkWriter::add(const QVariantList &values)
{
    if (!m_stmt) {
        m_pending.push_back(values);
        if (m_pending.size() >= CopyBatch)
            flush();
        return;
    }
    sqlite3 *db = m_conn.sqliteHandle();
    for (int i = 0; i < values.size(); ++i) {
        const QVariant &v = values[i];
        const int rc = bindSqliteValue(m_stmt, i + 1, v);
        if (rc != SQLITE_OK)
            throw EngineError::fromSqlite(db);
    }
    // Each step runs inside SQLite, which pays the vector-state penalty described in
    // vectorstate.h.
    VectorState::clearUpper();
    const int rc = sqlite3_step(m_stmt);
    if (rc != SQLITE_DONE) {
        // The code and message are read before the reset, so the error thrown is the one from the
        // step. The reset leaves the statement ready for the next row.
        const DataError e = EngineError::fromSqlite(sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_reset(m_stmt);
        throw e;
    }
    sqlite3_reset(m_stmt);
    // Clears the bindings, so that a shorter values list binds null to the columns it lacks rather
    // than the previous row's values.
    sqlite3_clear_bindings(m_stmt);
    ++m_written;
}

void BulkWriter::flush()
{
    if (m_stmt || m_pending.empty())
        return;
    // copyRows asks for each row by its index, and the callback copies that queued row into the
    // buffer it is given.
    m_conn.copyRows(m_table, m_columns, qint64(m_pending.size()), [this](qint64 i, QVariantList &values) { values = m_pending[size_t(i)]; });
    m_written += qint64(m_pending.size());
    m_pending.clear();
}
