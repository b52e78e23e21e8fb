// Connection's work on many rows at once, through each engine's own interface
// rather than Qt's driver: insertRows (an acquisition's items, the values
// they share bound once) and copyRows (PostgreSQL's COPY, also used by the
// spreadsheet import). This file exists only for speed: Qt's driver would
// bind and convert every value of every row, where these keep an
// acquisition of 10,000 items near the engine's own inserts. bench/run
// measures it as tally_acquisition_10000 on both engines, beside the raw
// inserts (`bench/run --only tally`).
#include "data/connection.h"
#include "data/copytext.h"
#include "data/engineerror.h"
#include "data/errors.h"
#include "data/sqlitebind.h"
#include "data/vectorstate.h"

#include <libpq-fe.h>
#include <memory>
#include <optional>
#include <sqlite3.h>

namespace {

// A statement prepared through SQLite's own interface, finalised at the end
// of its scope. Failures are raised with the engine's message.
class SqliteStatement {
public:
    SqliteStatement(sqlite3 *db, const QString &sql) : m_db(db)
    {
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &m_stmt, nullptr) != SQLITE_OK)
            throw EngineError::fromSqlite(m_db);
    }
    ~SqliteStatement() { sqlite3_finalize(m_stmt); }
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    // `v` as Dialect::toDb gives it; parameters count from 1.
    void bind(int index, const QVariant &v)
    {
        if (bindSqliteValue(m_stmt, index, v) != SQLITE_OK)
            throw EngineError::fromSqlite(m_db);
    }
    // True with a row, false when done. A row read or written by SQLite after
    // a library left the vector registers' upper halves in use runs slowly
    // (data/vectorstate.h), so the state is cleared before each step.
    bool step()
    {
        VectorState::clearUpper();
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            throw EngineError::fromSqlite(m_db);
        return false;
    }
    // Ready to run again; the values bound stay bound.
    void reset() { sqlite3_reset(m_stmt); }

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
};

// A value in COPY's text form: \N for null, backslash, tab and line breaks escaped.
void appendCopyValue(QByteArray &out, const QVariant &v)
{
    if (!v.isValid() || v.isNull()) {
        out += "\\N";
        return;
    }
    switch (v.typeId()) {
    case QMetaType::Bool: out += v.toBool() ? '1' : '0'; return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort: out += QByteArray::number(v.toLongLong()); return;
    case QMetaType::Double:
    case QMetaType::Float: out += QByteArray::number(v.toDouble(), 'g', 17); return;
    case QMetaType::QByteArray:
        // bytea in hexadecimal, its backslash doubled for COPY's text form.
        out += "\\\\x";
        out += v.toByteArray().toHex();
        return;
    default: break;
    }
    appendCopyText(out, v.toString().toUtf8());
}

// The values of one row in COPY's text form, tab between them.
void appendCopyValues(QByteArray &out, const QVariantList &values, const Dialect &dialect)
{
    for (qsizetype k = 0; k < values.size(); ++k) {
        if (k)
            out += '\t';
        appendCopyValue(out, dialect.toDb(values[k]));
    }
}

void requireValueCount(const QVariantList &values, qsizetype columns)
{
    if (values.size() != columns)
        throw DataError(QStringLiteral("成批写入时一行的值有 %1 个，列却有 %2 个。").arg(values.size()).arg(columns), DataError::Usage);
}

} // namespace

void Connection::insertRows(const QString &table, const QList<QPair<QString, QVariant>> &shared, const QStringList &perRow,
                            qint64 count, const std::function<void(qint64, QVariantList &)> &fill)
{
    if (!m_inTransaction)
        throw DataError(QStringLiteral("成批写入只能在事务中进行。"), DataError::Usage);
    if (shared.isEmpty() && perRow.isEmpty())
        throw DataError(QStringLiteral("成批写入没有列。"), DataError::Usage);
    if (count <= 0)
        return;
    QStringList columns;
    for (const auto &[name, value] : shared)
        columns << name;
    columns << perRow;
    QVariantList values;
    if (sqlite3 *db = sqliteHandle()) {
        // SQLite, in the same process, takes one prepared row at a time: the
        // shared values stay bound, each row binds only its own.
        QStringList quoted, marks;
        for (const QString &c : columns) {
            quoted << quote(c);
            marks << QStringLiteral("?");
        }
        SqliteStatement ins(db, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                    .arg(quote(table), quoted.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
        int index = 1;
        for (const auto &[name, value] : shared)
            ins.bind(index++, m_dialect.toDb(value));
        const int firstPerRow = index;
        for (qint64 r = 0; r < count; ++r) {
            values.clear();
            fill(r, values);
            requireValueCount(values, perRow.size());
            for (qsizetype k = 0; k < values.size(); ++k)
                ins.bind(firstPerRow + int(k), m_dialect.toDb(values[k]));
            ins.step();
            ins.reset();
        }
        return;
    }
    if (!pgHandle())
        throw DataError(QStringLiteral("数据库没有打开。"), DataError::Usage);
    // A server answers each statement over the network: the rows go in
    // through one COPY, the shared values encoded once.
    QVariantList sharedValues;
    for (const auto &[name, value] : shared)
        sharedValues << value;
    QByteArray prefix;
    appendCopyValues(prefix, sharedValues, m_dialect);
    copyIn(table, columns, count, [&](qint64 r, QByteArray &buf) {
        values.clear();
        fill(r, values);
        requireValueCount(values, perRow.size());
        buf += prefix;
        if (!shared.isEmpty() && !values.isEmpty())
            buf += '\t';
        appendCopyValues(buf, values, m_dialect);
    });
}

void Connection::copyRows(const QString &table, const QStringList &columns, qint64 count,
                          const std::function<void(qint64, QVariantList &)> &fill)
{
    QVariantList values;
    copyIn(table, columns, count, [&](qint64 i, QByteArray &buf) {
        values.clear();
        fill(i, values);
        for (qsizetype k = 0; k < values.size(); ++k) {
            if (k)
                buf += '\t';
            appendCopyValue(buf, values[k]);
        }
    });
}

void appendCopyText(QByteArray &out, QByteArrayView text)
{
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
}

void Connection::copyText(const QString &table, const QStringList &columns, const QByteArray &rows)
{
    if (!rows.endsWith('\n'))
        throw DataError(QStringLiteral("成批写入的行没有以换行结束。"), DataError::Usage);
    // One "row" of copyIn: the rows but for their last line break, which copyIn adds.
    copyIn(table, columns, 1, [&](qint64, QByteArray &buf) { buf.append(rows.constData(), rows.size() - 1); });
}

void Connection::copyIn(const QString &table, const QStringList &columns, qint64 count,
                        const std::function<void(qint64, QByteArray &)> &appendRow)
{
    pg_conn *pg = pgHandle();
    if (!pg)
        throw DataError(QStringLiteral("只有 PostgreSQL 数据库能成批写入。"), DataError::Usage);
    QStringList quoted;
    for (const QString &c : columns)
        quoted << quote(c);
    const QByteArray sql = QStringLiteral("COPY %1 (%2) FROM STDIN").arg(quote(table), quoted.join(QLatin1Char(','))).toUtf8();
    PGresult *res = PQexec(pg, sql.constData());
    const bool copying = PQresultStatus(res) == PGRES_COPY_IN;
    PQclear(res);
    if (!copying)
        throw EngineError::fromPgConnection(pg);
    // The server's answer to the end of the COPY; the first failure wins.
    auto finish = [pg](const char *cancel) {
        std::optional<DataError> failure;
        if (PQputCopyEnd(pg, cancel) != 1)
            failure = EngineError::fromPgConnection(pg);
        while (PGresult *r = PQgetResult(pg)) {
            if (PQresultStatus(r) != PGRES_COMMAND_OK && !failure)
                failure = EngineError::fromPgResult(r);
            PQclear(r);
        }
        return failure;
    };
    QByteArray buf;
    try {
        for (qint64 i = 0; i < count; ++i) {
            appendRow(i, buf);
            buf += '\n';
            if (buf.size() >= (1 << 20) || i + 1 == count) {
                if (PQputCopyData(pg, buf.constData(), int(buf.size())) != 1)
                    throw EngineError::fromPgConnection(pg);
                buf.clear();
            }
        }
    } catch (...) {
        finish("cancelled");
        throw;
    }
    if (const std::optional<DataError> failure = finish(nullptr))
        throw *failure;
}
