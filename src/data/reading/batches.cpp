// forEachBatch (data/batches.h): exists for memory. A report of 9,000,000
// rows read whole into a dataset held 3.3 GB before its CSV was written; a
// cursor read 20,000 rows at a time holds one batch. Each batch goes into
// column storage of its own through the readers' row loops (pgRowsInto,
// stepInto), typed as a dataset types the statement's columns, so a batch
// holds the values a dataset would. bench/run measures it as
// scale_category_list_csv and scale_category_list_xlsx (`bench/run --scale`).
#include "data/batches.h"
#include "data/connection.h"
#include "data/engineerror.h"
#include "data/errors.h"
#include "data/sqlitebind.h"
#include "data/reading/reader.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

using namespace DatasetReading;

namespace {

using Columns = std::vector<std::unique_ptr<ColumnStore>>;

Columns newColumns(const std::vector<FieldType> &types, int batchRows)
{
    Columns cols;
    for (FieldType t : types) {
        cols.push_back(std::make_unique<ColumnStore>(t));
        cols.back()->reserve(size_t(batchRows));
    }
    return cols;
}

std::vector<ColumnStore *> pointers(const Columns &cols)
{
    std::vector<ColumnStore *> out;
    for (const auto &c : cols)
        out.push_back(c.get());
    return out;
}

// How a dataset keeps a column of this PostgreSQL type (as its reader does).
FieldType pgColumnType(Oid type)
{
    switch (type) {
    case 16: case 20: case 21: case 23: return FieldType::Integer;
    case 700: case 701: case 1700: return FieldType::Double;
    case 1082: case 1114: case 1184: return FieldType::DateTime;
    case 25: case 1043: case 1042: case 19: return FieldType::Text;
    case 17: return FieldType::Blob;
    default: return FieldType::Variant;
    }
}

QVariant paramOf(const Connection &conn, const QVariantMap &params, const QString &name)
{
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return conn.dialect().toDb(it.value());
    throw DataError(QStringLiteral("查询缺少参数 :%1 的值。").arg(name), DataError::Usage);
}

// Hands each batch `next` reads (null: no more) to `each`, reading on a
// thread of its own one batch ahead: the engine and the reader's parsing of
// one batch take their time while `each` writes the one before, on two
// cores. `each` runs on the caller's thread; at most three batches are held
// (the one written, the one waiting, the one being read). A failure on
// either side stops both and is thrown here, after the batches read before it.
void relay(const std::function<std::unique_ptr<RowBatch>()> &next, const std::function<void(const RowBatch &)> &each)
{
    std::mutex mutex;
    std::condition_variable changed;
    std::unique_ptr<RowBatch> waiting;
    bool end = false, stop = false;
    std::exception_ptr failure;
    std::thread reader([&] {
        try {
            for (;;) {
                std::unique_ptr<RowBatch> batch = next();
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !waiting || stop; });
                if (stop)
                    return;
                end = !batch;
                waiting = std::move(batch);
                changed.notify_all();
                if (end)
                    return;
            }
        } catch (...) {
            const std::lock_guard lock(mutex);
            failure = std::current_exception();
            end = true;
            changed.notify_all();
        }
    });
    const auto finish = [&] {
        {
            const std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
        reader.join();
    };
    try {
        for (;;) {
            std::unique_ptr<RowBatch> batch;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return waiting || end; });
                if (!waiting && failure)
                    std::rethrow_exception(failure);
                if (!waiting)
                    break;
                batch = std::move(waiting);
            }
            changed.notify_all();
            each(*batch);
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

// The batches of `read` (which fills columns with up to `batchRows` rows and
// gives their number): full ones but for the last, the first even when empty.
std::function<std::unique_ptr<RowBatch>()> batchesOf(const QStringList &names, const std::vector<FieldType> &types, int batchRows,
                                                     const std::function<int(const std::vector<ColumnStore *> &)> &read)
{
    return [=, first = true, over = false]() mutable -> std::unique_ptr<RowBatch> {
        if (over)
            return nullptr;
        Columns cols = newColumns(types, batchRows);
        const int rows = read(pointers(cols));
        over = rows < batchRows;
        if (rows == 0 && !first)
            return nullptr;
        first = false;
        return std::make_unique<RowBatch>(names, std::move(cols), rows);
    };
}

void sqliteBatches(Connection &conn, sqlite3 *db, const QString &sql, const QVariantMap &params, int batchRows,
                   const std::function<void(const RowBatch &)> &each)
{
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &stmt, nullptr) != SQLITE_OK)
        throw EngineError::fromSqlite(db);
    const StatementFinalizer fin{stmt};
    for (int i = 1; i <= sqlite3_bind_parameter_count(stmt); ++i) {
        const char *name = sqlite3_bind_parameter_name(stmt, i);
        if (!name)
            throw DataError(QStringLiteral("查询语句中的参数必须带名字（:名字）。"), DataError::Usage);
        if (bindSqliteValue(stmt, i, paramOf(conn, params, QString::fromUtf8(name + 1))) != SQLITE_OK)
            throw EngineError::fromSqlite(db);
    }
    QStringList names;
    std::vector<FieldType> types;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        names << QString::fromUtf8(sqlite3_column_name(stmt, c));
        types.push_back(typeOfDecl(sqlite3_column_decltype(stmt, c)));
    }
    relay(batchesOf(names, types, batchRows,
                    [&](const std::vector<ColumnStore *> &cols) {
                        int rows = 0;
                        stepInto(stmt, cols, rows, batchRows, {});
                        return rows;
                    }),
          each);
}

void pgBatches(Connection &conn, pg_conn *pg, const QString &sql, const QVariantMap &params, int batchRows,
               const std::function<void(const RowBatch &)> &each)
{
    QString numbered;
    const QStringList names = scanPlaceholders(sql, &numbered);
    std::vector<QByteArray> values(size_t(names.size()));
    std::vector<const char *> ptrs(size_t(names.size()), nullptr); // null pointer: SQL NULL
    for (int k = 0; k < names.size(); ++k) {
        const QVariant v = paramOf(conn, params, names[k]);
        if (v.isNull())
            continue;
        values[size_t(k)] = v.typeId() == QMetaType::Bool ? QByteArray(v.toBool() ? "1" : "0") : v.toString().toUtf8();
        ptrs[size_t(k)] = values[size_t(k)].constData();
    }
    using Result = std::unique_ptr<PGresult, void (*)(PGresult *)>;
    // The cursor lives in a transaction and reads the register as it was when
    // declared, from the first batch to the last. The server plans it for
    // every row, as the statement run whole, not for the first tenth (a
    // cursor's default); the rows come in text form with every double's
    // digits.
    Transaction tx(conn);
    conn.exec(QStringLiteral("SET LOCAL cursor_tuple_fraction = 1"));
    conn.exec(QStringLiteral("SET LOCAL extra_float_digits = 1"));
    const QByteArray declare = (QStringLiteral("DECLARE zentrav_batches NO SCROLL CURSOR FOR ") + numbered).toUtf8();
    const Result opened(PQexecParams(pg, declare.constData(), int(ptrs.size()), nullptr, ptrs.data(), nullptr, nullptr, 0), PQclear);
    if (PQresultStatus(opened.get()) != PGRES_COMMAND_OK)
        throw opened ? EngineError::fromPgResult(opened.get()) : EngineError::fromPgConnection(pg);
    const Result shape(PQdescribePortal(pg, "zentrav_batches"), PQclear);
    if (PQresultStatus(shape.get()) != PGRES_COMMAND_OK)
        throw shape ? EngineError::fromPgResult(shape.get()) : EngineError::fromPgConnection(pg);
    QStringList fields;
    std::vector<FieldType> types;
    for (int c = 0; c < PQnfields(shape.get()); ++c) {
        fields << QString::fromUtf8(PQfname(shape.get(), c));
        types.push_back(pgColumnType(PQftype(shape.get(), c)));
    }
    const QByteArray fetch = QByteArray("FETCH ") + QByteArray::number(batchRows) + " FROM zentrav_batches";
    relay(batchesOf(fields, types, batchRows,
                    [&](const std::vector<ColumnStore *> &cols) {
                        int rows = 0;
                        pgRowsInto(pg, fetch, cols, rows);
                        return rows;
                    }),
          each);
    conn.exec(QStringLiteral("CLOSE zentrav_batches"));
    tx.commit();
}

} // namespace

RowBatch::RowBatch(QStringList names, std::vector<std::unique_ptr<ColumnStore>> columns, int rows)
    : m_names(std::move(names)), m_columns(std::move(columns)), m_rows(rows)
{
}

RowBatch::~RowBatch() = default;

int RowBatch::fieldIndex(const QString &name) const
{
    for (int f = 0; f < m_names.size(); ++f)
        if (m_names[f].compare(name, Qt::CaseInsensitive) == 0)
            return f;
    return -1;
}

FieldType RowBatch::fieldType(int field) const
{
    return m_columns[size_t(field)]->type();
}

QVariant RowBatch::value(int row, int field) const
{
    return m_columns[size_t(field)]->get(row);
}

void forEachBatch(Connection &conn, const QString &sql, const QVariantMap &params, int batchRows,
                  const std::function<void(const RowBatch &)> &each)
{
    if (sqlite3 *db = conn.sqliteHandle())
        sqliteBatches(conn, db, sql, params, batchRows, each);
    else if (pg_conn *pg = conn.pgHandle())
        pgBatches(conn, pg, sql, params, batchRows, each);
    else
        throw DataError(QStringLiteral("数据库没有打开，无法读取数据。"));
}
