#pragma once
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <memory>
#include <vector>

class Connection;
struct sqlite3_stmt;

// Many rows of one table written inside the caller's transaction: on SQLite
// one prepared statement stepped per row through the engine's own
// interface, on PostgreSQL in COPY batches (a server answers each statement
// over the network; 100,000 single inserts would take minutes). Values come
// as they are stored: texts, numbers, dates as the canonical text
// (Dialect::toDb), pictures as bytes, null as an invalid or null QVariant.
// Failures are raised as DataError in the clerk's words.
class BulkWriter {
public:
    BulkWriter(Connection &conn, const QString &table, const QStringList &columns);
    ~BulkWriter();
    BulkWriter(const BulkWriter &) = delete;
    BulkWriter &operator=(const BulkWriter &) = delete;

    void add(const QVariantList &values);
    // Writes what is still held (PostgreSQL); call before the commit.
    void flush();
    qint64 written() const { return m_written; }

private:
    Connection &m_conn;
    QString m_table;
    QStringList m_columns;
    sqlite3_stmt *m_stmt = nullptr;
    std::vector<QVariantList> m_pending;
    qint64 m_written = 0;
};
