// forEachBatch (data/batches.h): exists for memory. A report of 9,000,000
// rows read whole into a dataset held 3.3 GB before its CSV was written; read
// 20,000 rows at a time it holds a batch or three. Each batch goes into
// column storage of its own, typed as a dataset types the statement's
// columns and filled as the dataset's readers fill it (SQLite through
// stepInto; PostgreSQL's text form as pgreader.cpp reads it), so a batch
// holds the values a dataset would. bench/run measures it as
// scale_category_list_csv and scale_category_list_xlsx (`bench/run --scale`).
#include "data/batches.h"
#include "data/connection.h"
#include "data/engineerror.h"
#include "data/errors.h"
#include "data/dialect.h"
#include "data/sqlitebind.h"
#include "data/vectorstate.h"
#include "data/reading/reader.h"

#include <charconv>
#include <cmath>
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

// A statement's rows read as the server sends them, in single-row mode:
// the server works through the statement without waiting for a request per
// batch (a cursor's FETCH would have it wait while each batch is parsed),
// and the statement is one snapshot of the register. Unless every row was
// read, the statement is cancelled at the end of the scope and what the
// server still sends is let go, so the connection is ready for the next one.
class PgRows {
public:
    explicit PgRows(pg_conn *pg) : m_pg(pg) {}
    ~PgRows()
    {
        if (m_over)
            return;
        if (PGcancel *c = PQgetCancel(m_pg)) {
            char why[256];
            PQcancel(c, why, sizeof why);
            PQfreeCancel(c);
        }
        while (PGresult *res = PQgetResult(m_pg))
            PQclear(res);
    }
    // Up to `batchRows` rows; null once the rows are over (the first batch
    // comes even when empty).
    std::unique_ptr<RowBatch> next(int batchRows)
    {
        if (m_over)
            return nullptr;
        Columns cols;
        std::vector<ColumnStore *> ptrs;
        int rows = 0;
        const auto columns = [&] {
            cols = newColumns(m_types, batchRows);
            ptrs = pointers(cols);
        };
        if (m_described)
            columns();
        while (rows < batchRows) {
            VectorState::clearUpper();
            PGresult *res = PQgetResult(m_pg);
            if (!res) {
                m_over = true;
                break;
            }
            const std::unique_ptr<PGresult, void (*)(PGresult *)> held(res, PQclear);
            const ExecStatusType st = PQresultStatus(res);
            if (st != PGRES_SINGLE_TUPLE && st != PGRES_TUPLES_OK) {
                const DataError failure = EngineError::fromPgResult(res);
                m_over = true;
                while (PGresult *rest = PQgetResult(m_pg))
                    PQclear(rest);
                throw failure;
            }
            if (!m_described) {
                m_described = true;
                for (int c = 0; c < PQnfields(res); ++c) {
                    m_names << QString::fromUtf8(PQfname(res, c));
                    m_types.push_back(pgFieldType(PQftype(res, c)));
                }
                columns();
            }
            for (int r = 0; r < PQntuples(res); ++r, ++rows)
                for (size_t c = 0; c < ptrs.size(); ++c)
                    PQgetisnull(res, r, int(c)) ? ptrs[c]->appendNull() : appendPgCell(ptrs[c], PQgetvalue(res, r, int(c)), PQgetlength(res, r, int(c)));
        }
        if (rows == 0 && !m_first)
            return nullptr;
        m_first = false;
        return std::make_unique<RowBatch>(m_names, std::move(cols), rows);
    }

private:
    pg_conn *m_pg;
    bool m_described = false, m_first = true, m_over = false;
    QStringList m_names;
    std::vector<FieldType> m_types;
};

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
    const QByteArray text = numbered.toUtf8();
    if (!PQsendQueryParams(pg, text.constData(), int(ptrs.size()), nullptr, ptrs.data(), nullptr, nullptr, 0))
        throw EngineError::fromPgConnection(pg);
    PQsetSingleRowMode(pg);
    PgRows rows(pg);
    relay([&] { return rows.next(batchRows); }, each);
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
