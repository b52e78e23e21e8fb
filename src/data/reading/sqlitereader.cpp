// SQLite's reader: a statement prepared on the window's connection, its
// parameters bound, its rows stepped straight into column storage. The
// per-row loop (stepInto) and its cells live here together; the split and
// background readers call stepInto once per half. A whole table is sized
// once by the span of its keys. May call: SQLite, ColumnStore, Dialect's
// date parsing, the background reader for a large whole table.
#include "data/reading/reader.h"

#include "data/connection.h"
#include "data/dialect.h"
#include "data/engineerror.h"
#include "data/errors.h"
#include "data/schema.h"
#include "data/sqlitebind.h"
#include "data/vectorstate.h"

#include <QByteArray>
#include <cmath>
#include <limits>

namespace {

// One value as the engine handed it over, before it is stored.
struct RawCell {
    int type = SQLITE_NULL; // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL
    qint64 i = 0;
    double d = 0;
    const char *p = nullptr;
    qint64 len = 0;
};

// Reads a value the way a column of type `want` stores it: a text column
// takes the engine's text of whatever is stored, a number column its number.
RawCell sqliteCell(sqlite3_stmt *stmt, int c, FieldType want)
{
    RawCell cell;
    const int st = sqlite3_column_type(stmt, c);
    if (st == SQLITE_NULL)
        return cell;
    auto asText = [&] {
        cell.type = SQLITE_TEXT;
        cell.p = reinterpret_cast<const char *>(sqlite3_column_text(stmt, c));
        cell.len = sqlite3_column_bytes(stmt, c);
    };
    switch (want) {
    case FieldType::Text: asText(); break;
    case FieldType::Blob:
        cell.type = SQLITE_BLOB;
        cell.p = static_cast<const char *>(sqlite3_column_blob(stmt, c));
        cell.len = sqlite3_column_bytes(stmt, c);
        break;
    case FieldType::Double:
        cell.type = SQLITE_FLOAT;
        cell.d = sqlite3_column_double(stmt, c);
        break;
    case FieldType::DateTime:
        if (st == SQLITE_TEXT)
            asText();
        break; // any other stored form is no date
    case FieldType::Integer:
    case FieldType::Variant:
        if (st == SQLITE_INTEGER) {
            cell.type = st;
            cell.i = sqlite3_column_int64(stmt, c);
        } else if (st == SQLITE_FLOAT) {
            cell.type = st;
            cell.d = sqlite3_column_double(stmt, c);
        } else if (st == SQLITE_BLOB && want == FieldType::Variant) {
            cell.type = st;
            cell.p = static_cast<const char *>(sqlite3_column_blob(stmt, c));
            cell.len = sqlite3_column_bytes(stmt, c);
        } else {
            asText();
        }
        break;
    }
    return cell;
}

// Stores one value read by sqliteCell().
void appendCell(ColumnStore *col, const RawCell &cell)
{
    const int st = cell.type;
    if (st == SQLITE_NULL) {
        col->appendNull();
        return;
    }
    const char *text = cell.p ? cell.p : "";
    switch (col->type()) {
    case FieldType::Integer:
        if (st == SQLITE_INTEGER)
            col->appendInt(cell.i);
        else if (st == SQLITE_FLOAT)
            col->appendInt(qint64(std::llround(cell.d)));
        else {
            bool ok = false;
            const qint64 v = QByteArray(text, qsizetype(cell.len)).trimmed().toLongLong(&ok);
            ok ? col->appendInt(v) : col->appendNull();
        }
        break;
    case FieldType::Double: col->appendDouble(cell.d); break;
    case FieldType::DateTime: {
        QDate date;
        int msecs = 0;
        if (Dialect::parseDateTimeParts(text, int(cell.len), date, msecs))
            col->appendInt(ColumnStore::encode(date, msecs));
        else
            col->appendNull();
        break;
    }
    case FieldType::Text: col->appendText(text, size_t(cell.len)); break;
    case FieldType::Blob: col->appendBlob(QByteArray(text, qsizetype(cell.len))); break;
    case FieldType::Variant:
        switch (st) {
        case SQLITE_INTEGER: col->appendVariant(qlonglong(cell.i)); break;
        case SQLITE_FLOAT: col->appendVariant(cell.d); break;
        case SQLITE_BLOB: col->appendVariant(QByteArray(text, qsizetype(cell.len))); break;
        default: col->appendVariant(QString::fromUtf8(text, qsizetype(cell.len)));
        }
        break;
    }
}

} // namespace

namespace DatasetReading {

void stepInto(sqlite3_stmt *stmt, const std::vector<ColumnStore *> &cols, int &rows, qint64 limit,
              const std::function<void()> &afterFirst, std::atomic<int> *progress)
{
    const int ncols = int(cols.size());
    int rc = SQLITE_DONE;
    bool first = true;
    while (rows < limit && (VectorState::clearUpper(), rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (first) {
            first = false;
            if (afterFirst)
                afterFirst();
        }
        for (int c = 0; c < ncols; ++c)
            appendCell(cols[size_t(c)], sqliteCell(stmt, c, cols[size_t(c)]->type()));
        if ((++rows & 1023) == 0 && progress)
            progress->store(rows, std::memory_order_relaxed);
    }
    if (progress)
        progress->store(rows, std::memory_order_relaxed);
    if (first && afterFirst)
        afterFirst();
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw EngineError::fromSqlite(sqlite3_db_handle(stmt));
}

bool keyRange(sqlite3 *db, const QByteArray &table, const QByteArray &key, qint64 &low, qint64 &high)
{
    sqlite3_stmt *st = nullptr;
    // Two lookups at either end of the key: min() and max() together would scan the table.
    const QByteArray sql = "SELECT (SELECT min(" + key + ") FROM " + table + "), (SELECT max(" + key + ") FROM " + table + ")";
    bool found = false;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW
        && sqlite3_column_type(st, 0) == SQLITE_INTEGER) {
        low = sqlite3_column_int64(st, 0);
        high = sqlite3_column_int64(st, 1);
        found = true;
    }
    sqlite3_finalize(st);
    return found;
}

} // namespace DatasetReading

using namespace DatasetReading;

// Binds the dataset's parameters to the named placeholders of `stmt`;
// returns how many it has.
int DatasetLoader::bindSqlite(const Dataset &ds, sqlite3 *db, sqlite3_stmt *stmt)
{
    const int nparams = sqlite3_bind_parameter_count(stmt);
    for (int i = 1; i <= nparams; ++i) {
        const char *pname = sqlite3_bind_parameter_name(stmt, i);
        if (!pname)
            throw DataError(QStringLiteral("查询语句中的参数必须带名字（:名字）。"), DataError::Usage);
        const QVariant v = paramValue(ds, QString::fromUtf8(pname + 1));
        const int rc = bindSqliteValue(stmt, i, v);
        if (rc != SQLITE_OK)
            throw EngineError::fromSqlite(db);
    }
    return nparams;
}

void DatasetLoader::loadSqlite(Dataset &ds, sqlite3 *db, const QString &sql)
{
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &stmt, nullptr) != SQLITE_OK)
        throw EngineError::fromSqlite(db);
    StatementFinalizer fin{stmt};

    const int nparams = bindSqlite(ds, db, stmt);
    const int ncols = sqlite3_column_count(stmt);
    for (int c = 0; c < ncols; ++c)
        setupField(ds, QString::fromUtf8(sqlite3_column_name(stmt, c)), typeOfDecl(sqlite3_column_decltype(stmt, c)));

    std::vector<ColumnStore *> cols(static_cast<size_t>(ncols));
    for (int c = 0; c < ncols; ++c)
        cols[size_t(c)] = ds.m_columns[size_t(c)].get();
    // A whole table has at most a row per key: the span of its keys (two
    // lookups, where counting the rows would read a whole index) sizes it.
    qint64 expected = 0;
    const TableDef *def = ds.m_table.isEmpty() ? nullptr : Schema::table(ds.m_table);
    qint64 low = 0, high = 0;
    if (def && !def->primaryKey.isEmpty() && keyRange(db, ds.m_conn->quote(def->name).toUtf8(), ds.m_conn->quote(def->primaryKey).toUtf8(), low, high))
        expected = high - low + 1;

    int rows = 0;
    const bool background = ds.m_allowBackground && ds.m_rowOrder.isEmpty() && expected >= backgroundRows && nparams == 0 && startBackground(ds, db, stmt, cols, expected, rows);
    if (!background) {
        // The columns grow once (the first rows of a background read need no room for the rest).
        for (ColumnStore *col : cols)
            col->reserve(size_t(expected));
        stepInto(stmt, cols, rows, std::numeric_limits<qint64>::max(), {});
    }
    ds.m_rowCount = rows;
    ds.m_rowState.assign(size_t(rows), quint8(Dataset::RowState::Unchanged));
}
