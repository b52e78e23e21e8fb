// PostgreSQL's reader: a statement described first, then read in
// single-row mode straight into column storage, in binary form where every
// column has one we read, else in text form. The per-row loops (loadPostgres,
// pgRowsInto) and their cells live here together; the background reader
// calls pgRowsInto once per read. May call: libpq, ColumnStore, Dialect's
// date parsing, Schema and Connection (for the span of a split table's keys).
#include "data/reading/reader.h"

#include "data/connection.h"
#include "data/dialect.h"
#include "data/engineerror.h"
#include "data/errors.h"
#include "data/schema.h"
#include "data/vectorstate.h"

#include <QByteArray>
#include <QSqlQuery>
#include <QtEndian>
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace DatasetReading {

// Stores one value libpq handed over in text form (not null).
void appendPgCell(ColumnStore *col, const char *v, int len)
{
    switch (col->type()) {
    case FieldType::Integer: {
        const QByteArray b(v, len);
        bool ok = false;
        qint64 x = b.toLongLong(&ok);
        if (!ok && (b == "t" || b == "f")) {
            x = b == "t";
            ok = true;
        }
        if (!ok) {
            const double d = b.toDouble(&ok);
            x = qint64(std::llround(d));
        }
        ok ? col->appendInt(x) : col->appendNull();
        break;
    }
    case FieldType::Double: {
        double d = 0;
        if (std::from_chars(v, v + len, d).ec != std::errc())
            d = QByteArray(v, len).toDouble();
        col->appendDouble(d);
        break;
    }
    case FieldType::DateTime: {
        QDate date;
        int msecs = 0;
        Dialect::parseDateTimeParts(v, std::min(len, 23), date, msecs) ? col->appendInt(ColumnStore::encode(date, msecs)) : col->appendNull();
        break;
    }
    case FieldType::Text: col->appendText(v, size_t(len)); break;
    case FieldType::Blob: {
        size_t n = 0;
        unsigned char *raw = PQunescapeBytea(reinterpret_cast<const unsigned char *>(v), &n);
        col->appendBlob(QByteArray(reinterpret_cast<const char *>(raw), qsizetype(n)));
        PQfreemem(raw);
        break;
    }
    case FieldType::Variant: {
        // A type the program does not model: kept as text.
        const QString s = QString::fromUtf8(v, len);
        bool ok = false;
        const qint64 i = s.toLongLong(&ok);
        col->appendVariant(ok ? QVariant(qlonglong(i)) : QVariant(s));
        break;
    }
    }
}

} // namespace DatasetReading

namespace {

// Values in libpq's binary form: big-endian numbers, timestamps as
// microseconds and dates as days from 2000-01-01, texts as they are. Cheaper
// for the server to send and for us to read than their text forms; used when
// every column of a result is of one of these types.
bool pgBinaryType(Oid type)
{
    switch (type) {
    case 16: case 19: case 20: case 21: case 23: case 25: case 700: case 701: case 1042: case 1043: case 1082: case 1114: return true;
    default: return false;
    }
}

template <typename T> T pgBigEndian(const char *v)
{
    T x;
    std::memcpy(&x, v, sizeof x);
    return qFromBigEndian(x);
}

void appendPgBinaryCell(ColumnStore *col, Oid type, const char *v, int len)
{
    constexpr qint64 MsPerDay = 86400000;
    constexpr qint64 epoch = 2451545; // PostgreSQL's day 0, 2000-01-01, as a Julian day
    switch (type) {
    case 16: len == 1 ? col->appendInt(v[0] != 0) : col->appendNull(); break;
    case 21: len == 2 ? col->appendInt(pgBigEndian<qint16>(v)) : col->appendNull(); break;
    case 23: len == 4 ? col->appendInt(pgBigEndian<qint32>(v)) : col->appendNull(); break;
    case 20: len == 8 ? col->appendInt(pgBigEndian<qint64>(v)) : col->appendNull(); break;
    case 700: len == 4 ? col->appendDouble(double(std::bit_cast<float>(pgBigEndian<quint32>(v)))) : col->appendNull(); break;
    case 701: len == 8 ? col->appendDouble(std::bit_cast<double>(pgBigEndian<quint64>(v))) : col->appendNull(); break;
    case 1082: { // days; the two extremes are -infinity and infinity, which have no date
        const qint32 days = len == 4 ? pgBigEndian<qint32>(v) : std::numeric_limits<qint32>::min();
        if (days == std::numeric_limits<qint32>::min() || days == std::numeric_limits<qint32>::max())
            col->appendNull();
        else
            col->appendInt((epoch + days) * MsPerDay);
        break;
    }
    case 1114: { // microseconds, cut to milliseconds as the text form is read
        const qint64 us = len == 8 ? pgBigEndian<qint64>(v) : std::numeric_limits<qint64>::min();
        if (us == std::numeric_limits<qint64>::min() || us == std::numeric_limits<qint64>::max())
            col->appendNull();
        else
            col->appendInt(epoch * MsPerDay + (us >= 0 ? us / 1000 : -((-us + 999) / 1000)));
        break;
    }
    default: col->appendText(v, size_t(len)); break; // the text types
    }
}

// Why a statement's result failed: the server's primary message, else
// libpq's message for the result, else the connection's.
QString pgFailure(pg_conn *pg, const PGresult *res)
{
    QString message = QString::fromUtf8(PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY));
    if (message.isEmpty())
        message = QString::fromUtf8(PQresultErrorMessage(res)).trimmed();
    if (message.isEmpty())
        message = QString::fromUtf8(PQerrorMessage(pg)).trimmed();
    return message;
}

QString pgSqlState(const PGresult *res)
{
    const char *state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
    return state ? QString::fromLatin1(state) : QString();
}

} // namespace

namespace DatasetReading {

// How a column of this PostgreSQL type is kept.
FieldType pgFieldType(Oid type)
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

} // namespace DatasetReading

namespace {

// libpq's next result (in single-row mode, the next row), read with the
// vector registers' upper halves clear (see VectorState).
PGresult *nextPgResult(pg_conn *pg)
{
    VectorState::clearUpper();
    return PQgetResult(pg);
}

} // namespace

namespace DatasetReading {

// Reads the rows of a statement without parameters into columns already
// typed, in single-row mode, stopping early when `stop` says so.
void pgRowsInto(pg_conn *pg, const QByteArray &sql, const std::vector<ColumnStore *> &cols, int &rows,
                const std::atomic<bool> *stop, std::atomic<int> *progress)
{
    if (!PQsendQuery(pg, sql.constData()))
        throw EngineError::fromPgConnection(pg);
    PQsetSingleRowMode(pg);
    std::optional<DataError> failure;
    while (PGresult *res = nextPgResult(pg)) {
        const ExecStatusType st = PQresultStatus(res);
        if (st == PGRES_SINGLE_TUPLE && !failure && !(stop && *stop)) {
            if (PQnfields(res) != int(cols.size()))
                failure = DataError(QStringLiteral("表的结构在读取时改变了，请重新打开窗口。"));
            else
                for (int r = 0; r < PQntuples(res); ++r, ++rows)
                    for (int c = 0; c < int(cols.size()); ++c)
                        PQgetisnull(res, r, c) ? cols[size_t(c)]->appendNull()
                                               : appendPgCell(cols[size_t(c)], PQgetvalue(res, r, c), PQgetlength(res, r, c));
            if (progress && (rows & 1023) == 0)
                progress->store(rows, std::memory_order_relaxed);
        } else if (st != PGRES_SINGLE_TUPLE && st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK && !failure) {
            failure = EngineError::fromPgResult(res);
        }
        PQclear(res);
    }
    if (stop && *stop)
        throw DataError(QStringLiteral("读取已取消。"));
    if (failure)
        throw *failure;
}

} // namespace DatasetReading

using namespace DatasetReading;

// PostgreSQL through libpq: rows arrive one at a time (single-row mode), in
// binary form where every column has one we read (else in text form),
// straight into column storage.
void DatasetLoader::loadPostgres(Dataset &ds, pg_conn *pg, const QString &sql)
{
    // ":name" placeholders become $1, $2 … in order of first use.
    QString converted;
    const QStringList order = scanPlaceholders(sql, &converted);
    std::vector<QByteArray> values(size_t(order.size()));
    std::vector<const char *> ptrs(size_t(order.size()), nullptr); // null pointer: SQL NULL
    for (int k = 0; k < order.size(); ++k) {
        const QVariant v = paramValue(ds, order[k]);
        if (!v.isValid() || v.isNull())
            continue;
        values[size_t(k)] = v.typeId() == QMetaType::Bool ? QByteArray(v.toBool() ? "1" : "0") : v.toString().toUtf8();
        ptrs[size_t(k)] = values[size_t(k)].constData();
    }
    const QByteArray text = converted.toUtf8();
    // A list over a table has at most a row per key: its columns are sized once.
    qint64 expected = 0;
    if (const TableDef *def = ds.m_splitTable.isEmpty() ? nullptr : Schema::table(ds.m_splitTable); def && !def->primaryKey.isEmpty()) {
        QSqlQuery range = ds.m_conn->query(QStringLiteral("SELECT min(%1), max(%1) FROM %2").arg(ds.m_conn->quote(def->primaryKey), ds.m_conn->quote(def->name)));
        if (range.next() && !range.value(0).isNull())
            expected = range.value(1).toLongLong() - range.value(0).toLongLong() + 1;
    }
    // The statement is described first: when every column has a binary
    // form we read, the rows come in that form.
    auto failed = [pg](PGresult *res) {
        const DataError e = EngineError::fromPostgres(pgSqlState(res), QStringLiteral("ERROR:  %1").arg(pgFailure(pg, res)));
        PQclear(res);
        return e;
    };
    PGresult *prepared = PQprepare(pg, "", text.constData(), int(ptrs.size()), nullptr);
    if (PQresultStatus(prepared) != PGRES_COMMAND_OK)
        throw failed(prepared);
    PQclear(prepared);
    PGresult *shape = PQdescribePrepared(pg, "");
    if (PQresultStatus(shape) != PGRES_COMMAND_OK)
        throw failed(shape);
    std::vector<Oid> types(size_t(PQnfields(shape)));
    bool binary = true;
    for (size_t c = 0; c < types.size(); ++c)
        binary = pgBinaryType(types[c] = PQftype(shape, int(c))) && binary;
    PQclear(shape);
    if (!PQsendQueryPrepared(pg, "", int(ptrs.size()), ptrs.data(), nullptr, nullptr, binary ? 1 : 0))
        throw EngineError::fromPgConnection(pg);
    PQsetSingleRowMode(pg);

    std::optional<DataError> failure;
    bool described = false;
    int ncols = 0;
    std::vector<ColumnStore *> cols;
    int rows = 0;
    while (PGresult *res = nextPgResult(pg)) {
        const ExecStatusType st = PQresultStatus(res);
        if (st == PGRES_SINGLE_TUPLE || (st == PGRES_TUPLES_OK && !described)) {
            if (!described) {
                described = true;
                ncols = PQnfields(res);
                for (int c = 0; c < ncols; ++c)
                    setupField(ds, QString::fromUtf8(PQfname(res, c)), pgFieldType(PQftype(res, c)));
                cols.resize(size_t(ncols));
                for (int c = 0; c < ncols; ++c) {
                    cols[size_t(c)] = ds.m_columns[size_t(c)].get();
                    if (expected >= parallelRows) // large: reserving costs address space, not memory
                        cols[size_t(c)]->reserve(size_t(expected));
                }
            }
            for (int r = 0; r < PQntuples(res); ++r) {
                for (int c = 0; c < ncols; ++c) {
                    ColumnStore *col = cols[size_t(c)];
                    if (PQgetisnull(res, r, c)) {
                        col->appendNull();
                        continue;
                    }
                    if (binary)
                        appendPgBinaryCell(col, types[size_t(c)], PQgetvalue(res, r, c), PQgetlength(res, r, c));
                    else
                        appendPgCell(col, PQgetvalue(res, r, c), PQgetlength(res, r, c));
                }
                ++rows;
            }
        } else if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK && !failure) {
            failure = EngineError::fromPostgres(pgSqlState(res), QStringLiteral("ERROR:  %1").arg(pgFailure(pg, res)));
        }
        PQclear(res);
    }
    if (failure)
        throw *failure;
    ds.m_rowCount = rows;
    ds.m_rowState.assign(size_t(rows), quint8(Dataset::RowState::Unchanged));
}
