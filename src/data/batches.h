#pragma once
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <vector>

class Connection;
class ColumnStore;
enum class FieldType;

// One batch of a statement's rows in the column storage a dataset reads
// rows into: the same types and the same values (value() is what the
// dataset's valueAt gives), and the stored numbers and UTF-8 texts
// themselves for a writer that turns them into bytes without a QVariant.
class RowBatch {
public:
    RowBatch(QStringList names, std::vector<std::unique_ptr<ColumnStore>> columns, int rows);
    ~RowBatch();
    RowBatch(const RowBatch &) = delete;
    RowBatch &operator=(const RowBatch &) = delete;

    int rowCount() const { return m_rows; }
    int fieldCount() const { return int(m_names.size()); }
    const QStringList &fieldNames() const { return m_names; }
    int fieldIndex(const QString &name) const; // case-insensitive; -1 when absent
    FieldType fieldType(int field) const;
    const ColumnStore &column(int field) const { return *m_columns[size_t(field)]; }
    QVariant value(int row, int field) const;

private:
    QStringList m_names;
    std::vector<std::unique_ptr<ColumnStore>> m_columns;
    int m_rows = 0;
};

// A statement's rows a batch at a time, in the statement's own order, so
// that a list of millions of rows written to a file holds one batch in
// memory, not the list. On PostgreSQL the statement's rows are read as the
// server sends them (libpq's single-row mode) and gathered `batchRows` at a
// time; on SQLite the statement is stepped `batchRows` rows at a time.
// Either way it is one statement, so every batch comes from one state of
// the register. The rows are read on a thread of their own one batch ahead
// of `each`, which runs on the caller's thread. Batches are full but for the
// last; the first comes even when empty, so its fields are known. `sql`
// takes ":name" parameters from `params`. A failure, or an exception out of
// `each`, stops the statement (on a server it is cancelled) and is thrown.
void forEachBatch(Connection &conn, const QString &sql, const QVariantMap &params, int batchRows,
                  const std::function<void(const RowBatch &)> &each);
