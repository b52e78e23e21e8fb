// A large table on a shared server read in windows: the dataset holds the
// rows in view and the pages around them, never the whole table. The server
// counts the rows, orders them (the sort column, then the key, through the
// indexes the schema makes for it; names in pinyin order through an ICU
// collation), filters them (the dataset's filter written as SQL) and finds
// a row's place; a page is read by its place from whichever end of the list
// is nearer. Rows changed here stay as they are when their page is read
// again; rows removed here are left out of the count, rows added here follow
// the server's rows. May call: libpq (through pgRowsInto), Connection,
// Schema, the dataset's storage and view.
#include "data/reading/reader.h"

#include "data/columnstore.h"
#include "data/connection.h"
#include "data/dialect.h"
#include "data/errors.h"
#include "data/schema.h"
#include "data/textorder.h"

#include <QSqlQuery>
#include <algorithm>
#include <cmath>

namespace DatasetReading {
qint64 windowRows = 200000;
int windowPageRows = 500;
std::function<void(const QString &)> windowStatementSent;
} // namespace DatasetReading

namespace {
// Each statement a windowed reading sends, as it goes (a test reads their plans).
const QString &sent(const QString &sql)
{
    if (DatasetReading::windowStatementSent)
        DatasetReading::windowStatementSent(sql);
    return sql;
}
} // namespace

using namespace DatasetReading;

void Dataset::setWindowRows(qint64 rows, int pageRows)
{
    windowRows = rows;
    windowPageRows = std::max(pageRows, 1);
}

namespace {

// A value written into a statement as a literal of its column's type.
QString literal(pg_conn *pg, FieldType type, const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return QStringLiteral("NULL");
    switch (type) {
    case FieldType::Integer: return QString::number(v.toLongLong());
    case FieldType::Double: return QString::number(v.toDouble(), 'g', 17);
    case FieldType::DateTime: {
        QDateTime dt = v.typeId() == QMetaType::QString ? Dialect::parseDateTime(v.toString()) : v.toDateTime();
        if (v.typeId() == QMetaType::QDate)
            dt = QDateTime(v.toDate(), QTime(0, 0));
        return dt.isValid() ? QStringLiteral("TIMESTAMP '%1'").arg(dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))) : QStringLiteral("NULL");
    }
    default: break;
    }
    const QByteArray u = v.toString().toUtf8();
    char *q = PQescapeLiteral(pg, u.constData(), size_t(u.size()));
    if (!q)
        throw DataError(QStringLiteral("无法读取数据：%1").arg(QString::fromUtf8(PQerrorMessage(pg))));
    const QString out = QString::fromUtf8(q);
    PQfreemem(q);
    return out;
}

// A Jet-style like pattern as PostgreSQL's LIKE with \ as its escape:
// * and ? are wildcards too, [x] is x itself; character ranges have no
// counterpart and are refused.
QString likePattern(const QString &jet, const QString &column)
{
    QString out;
    for (qsizetype i = 0; i < jet.size(); ++i) {
        const QChar c = jet.at(i);
        if (c == QLatin1Char('*'))
            out += QLatin1Char('%');
        else if (c == QLatin1Char('?'))
            out += QLatin1Char('_');
        else if (c == QLatin1Char('%') || c == QLatin1Char('_'))
            out += c;
        else if (c == QLatin1Char('[')) {
            if (i + 2 < jet.size() && jet.at(i + 2) == QLatin1Char(']')) {
                const QChar x = jet.at(i + 1);
                if (x == QLatin1Char('%') || x == QLatin1Char('_') || x == QLatin1Char('\\'))
                    out += QLatin1Char('\\');
                out += x;
                i += 2;
            } else {
                throw DataError(QStringLiteral("过滤条件中字段“%1”的匹配式“%2”不能在服务器上执行。").arg(column, jet), DataError::Usage);
            }
        } else if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else
            out += c;
    }
    return out;
}

} // namespace

QString Dataset::Window::column(const Dataset &ds, int field) const
{
    return ds.m_conn->quote(ds.m_fields[size_t(field)].name);
}

// A text column's order: names in pinyin order, other texts by their bytes,
// as the dataset sorts them in memory.
QString Dataset::Window::ordered(const Dataset &ds, int field) const
{
    const Field &f = ds.m_fields[size_t(field)];
    const QString c = column(ds, field);
    if (f.type != FieldType::Text)
        return c;
    return c + (TextOrder::isNameColumn(f.name) ? QStringLiteral(" COLLATE \"zh-x-icu\"") : QStringLiteral(" COLLATE \"C\""));
}

QString Dataset::Window::condition(const Dataset &ds, const Filter &f) const
{
    using Op = Filter::Op;
    switch (f.op()) {
    case Op::True: return QStringLiteral("TRUE");
    case Op::And: return QStringLiteral("(%1 AND %2)").arg(condition(ds, f.children()[0]), condition(ds, f.children()[1]));
    case Op::Or: return QStringLiteral("(%1 OR %2)").arg(condition(ds, f.children()[0]), condition(ds, f.children()[1]));
    // A test of a null cell keeps no row; its negation keeps it.
    case Op::Not: return QStringLiteral("NOT COALESCE(%1, FALSE)").arg(condition(ds, f.children()[0]));
    default: break;
    }
    const int field = ds.fieldIndex(f.column());
    if (field < 0)
        throw DataError(QStringLiteral("过滤条件中的字段“%1”不存在。").arg(f.column()), DataError::Usage);
    const Field &fd = ds.m_fields[size_t(field)];
    if (fd.kind != Field::Data)
        throw DataError(QStringLiteral("过滤条件中的字段“%1”不能在服务器上筛选。").arg(f.column()), DataError::Usage);
    const QString c = column(ds, field);
    const Op op = f.op();
    if (op == Op::IsNull || op == Op::IsNotNull)
        return QStringLiteral("%1 IS %2NULL").arg(c, op == Op::IsNull ? QString() : QStringLiteral("NOT "));
    const QVariant lit = f.value();
    if (op == Op::Like)
        return QStringLiteral("%1 COLLATE \"C\" LIKE %2").arg(c, literal(m_pg, FieldType::Text, likePattern(lit.toString(), f.column())));
    QString sign;
    switch (op) {
    case Op::Equal: sign = QStringLiteral("="); break;
    case Op::NotEqual: sign = QStringLiteral("<>"); break;
    case Op::Less: sign = QStringLiteral("<"); break;
    case Op::LessEqual: sign = QStringLiteral("<="); break;
    case Op::Greater: sign = QStringLiteral(">"); break;
    case Op::GreaterEqual: sign = QStringLiteral(">="); break;
    default: sign = QStringLiteral("="); break;
    }
    if (fd.type == FieldType::Text) {
        // Text compares by its bytes; an empty text matches an empty or null cell.
        const QString text = lit.toString();
        if (op == Op::Equal && !text.isEmpty())
            return QStringLiteral("%1 = %2").arg(c, literal(m_pg, FieldType::Text, text));
        return QStringLiteral("COALESCE(%1, '') COLLATE \"C\" %2 %3").arg(c, sign, literal(m_pg, FieldType::Text, text));
    }
    if (fd.type == FieldType::Integer || fd.type == FieldType::Double) {
        bool ok = false;
        const double x = lit.toDouble(&ok);
        if (!ok)
            throw DataError(QStringLiteral("过滤条件中字段“%1”应与数字比较。").arg(f.column()), DataError::Usage);
        return QStringLiteral("%1 %2 %3").arg(c, sign, QString::number(x, 'g', 17));
    }
    if (fd.type == FieldType::DateTime) {
        const QDateTime dt = Filter::dateOf(lit);
        return QStringLiteral("%1 %2 %3").arg(c, sign, literal(m_pg, FieldType::DateTime, dt));
    }
    throw DataError(QStringLiteral("过滤条件中的字段“%1”不能在服务器上筛选。").arg(f.column()), DataError::Usage);
}

// The column the list is ordered by on the server, -1 for the key's order:
// a lookup column goes by the column it looks up from.
int Dataset::Window::sortColumn(const Dataset &ds) const
{
    const int f = ds.m_sortField;
    if (f < 0 || f >= ds.fieldCount())
        return -1;
    const Field &fd = ds.m_fields[size_t(f)];
    if (fd.kind == Field::Lookup) {
        const int k = ds.fieldIndex(fd.keyField);
        return k >= 0 && ds.m_fields[size_t(k)].kind == Field::Data ? k : -1;
    }
    return fd.kind == Field::Data && fd.type != FieldType::Blob && fd.type != FieldType::Variant ? f : -1;
}

// ORDER BY terms of the list, or of the list from its end.
QString Dataset::Window::orderBy(const Dataset &ds, bool fromEnd) const
{
    const int f = sortColumn(ds);
    const QString keyTerm = key + (fromEnd ? QStringLiteral(" DESC") : QString());
    if (f < 0)
        return keyTerm;
    // Ascending: nulls first; descending: nulls last; equal cells in key
    // order either way, as the dataset sorts (stable).
    const bool down = ds.m_sortDesc != fromEnd;
    return QStringLiteral("%1 %2, %3").arg(ordered(ds, f), down ? QStringLiteral("DESC NULLS LAST") : QStringLiteral("ASC NULLS FIRST"), keyTerm);
}

void Dataset::Window::rebuild(Dataset &ds)
{
    QStringList terms;
    if (ds.m_filtered && !ds.m_filter.keepsAll())
        terms << condition(ds, ds.m_filter);
    // Rows removed here and not yet saved are left out.
    std::vector<qint64> removed;
    for (int s = 0; s < ds.m_rowCount; ++s)
        if (RowState(ds.m_rowState[size_t(s)]) == RowState::Deleted)
            removed.push_back(ds.m_columns[size_t(keyField)]->intAt(s));
    if (!removed.empty()) {
        QStringList ids;
        for (qint64 id : removed)
            ids << QString::number(id);
        terms << QStringLiteral("%1 NOT IN (%2)").arg(key, ids.join(QLatin1Char(',')));
    }
    where = terms.isEmpty() ? QString() : QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
    serverRows = ds.m_conn->scalar(sent(QStringLiteral("SELECT count(*) FROM %1%2").arg(table, where))).toLongLong();
    // Rows added here and not yet saved follow the server's, as they were added.
    std::vector<quint32> added;
    for (int s = 0; s < ds.m_rowCount; ++s)
        if (RowState(ds.m_rowState[size_t(s)]) == RowState::Inserted && ds.rowPasses(s))
            added.push_back(quint32(s));
    placeAdded(ds, added);
}

void Dataset::Window::reorder(Dataset &ds)
{
    placeAdded(ds, std::vector<quint32>(ds.m_view.begin() + qsizetype(serverRows), ds.m_view.end()));
}

void Dataset::Window::placeAdded(Dataset &ds, const std::vector<quint32> &added)
{
    ds.m_view.assign(size_t(serverRows), NotRead);
    ds.m_view.insert(ds.m_view.end(), added.begin(), added.end());
    ds.m_viewPos.assign(size_t(ds.m_rowCount), -1);
    for (size_t i = size_t(serverRows); i < ds.m_view.size(); ++i)
        ds.m_viewPos[ds.m_view[i]] = qint32(i);
}

// Appends the rows of `sql` to the stored rows, unchanged and not yet
// listed; returns how many came.
int Dataset::Window::readRows(Dataset &ds, const QString &sql)
{
    std::vector<ColumnStore *> cols;
    for (int c = 0; c < dataColumns; ++c)
        cols.push_back(ds.m_columns[size_t(c)].get());
    const int first = ds.m_rowCount;
    int rows = first;
    pgRowsInto(m_pg, sent(sql).toUtf8(), cols, rows);
    ds.m_rowState.resize(size_t(rows), quint8(RowState::Unchanged));
    ds.m_viewPos.resize(size_t(rows), -1);
    ds.m_rowCount = rows;
    return rows - first;
}

// The list's condition and `test`, as a WHERE clause.
QString Dataset::Window::whereAlso(const QString &test) const
{
    return where + (where.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ")) + test;
}

// Keeps the held rows few: past twenty pages, only the rows changed here
// and the current row stay; the rest is read again when looked at. Not while
// a routine walks the rows with the controls off, or a row is being edited
// (both may hold stored rows by number).
void Dataset::Window::compact(Dataset &ds)
{
    if (ds.m_rowCount <= pageRows * 20 || ds.m_disabled > 0 || ds.m_editState != EditState::Browse)
        return;
    const int current = ds.m_cur >= 0 && ds.m_view[size_t(ds.m_cur)] != NotRead ? int(ds.m_view[size_t(ds.m_cur)]) : -1;
    std::vector<int> newRow(size_t(ds.m_rowCount), -1);
    std::vector<std::unique_ptr<ColumnStore>> columns;
    for (int c = 0; c < dataColumns; ++c)
        columns.push_back(std::make_unique<ColumnStore>(ds.m_columns[size_t(c)]->type()));
    std::vector<quint8> states;
    for (int s = 0; s < ds.m_rowCount; ++s) {
        const RowState st = RowState(ds.m_rowState[size_t(s)]);
        if (s != current && (st == RowState::Unchanged || st == RowState::Gone))
            continue;
        newRow[size_t(s)] = int(states.size());
        states.push_back(quint8(st));
        for (int c = 0; c < dataColumns; ++c)
            columns[size_t(c)]->append(ds.m_columns[size_t(c)]->get(s));
    }
    for (int c = 0; c < dataColumns; ++c)
        ds.m_columns[size_t(c)] = std::move(columns[size_t(c)]);
    ds.m_rowState = std::move(states);
    ds.m_rowCount = int(ds.m_rowState.size());
    std::unordered_map<int, std::vector<QVariant>> originals;
    for (auto &[s, values] : ds.m_originals)
        if (newRow[size_t(s)] >= 0)
            originals[newRow[size_t(s)]] = std::move(values);
    ds.m_originals = std::move(originals);
    for (quint32 &v : ds.m_view)
        if (v != NotRead)
            v = newRow[v] >= 0 ? quint32(newRow[v]) : NotRead;
    ds.placeView();
    storageOfKey.clear();
    for (int s = 0; s < ds.m_rowCount; ++s)
        if (!ds.m_columns[size_t(keyField)]->isNull(s))
            storageOfKey.emplace(ds.m_columns[size_t(keyField)]->intAt(s), s);
    blankRow = -1;
    ds.m_keyIndex.clear();
    ds.touch();
}

void Dataset::Window::fetch(Dataset &ds, int row)
{
    compact(ds);
    const qint64 start = row / pageRows * pageRows;
    const qint64 count = std::min<qint64>(pageRows, serverRows - start);
    if (count <= 0)
        return;
    // From whichever end is nearer: the server walks past what lies before
    // the page in its index, never sends it.
    const bool fromEnd = start > serverRows - start - count;
    const qint64 skip = fromEnd ? serverRows - start - count : start;
    QString sql = QStringLiteral("SELECT * FROM %1 ORDER BY %2 LIMIT %3 OFFSET %4").arg(source(), orderBy(ds, fromEnd)).arg(count).arg(skip);
    // Far from either end: the page's keys first, through the order's index
    // alone (the server steps over the index entries before the page and
    // reads no row of them), then the page's rows by their keys.
    std::unordered_map<qint64, qint64> placeOfKey;
    if (skip > qint64(pageRows) * 4) {
        QSqlQuery q = ds.m_conn->query(sent(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3 LIMIT %4 OFFSET %5").arg(key, source(), orderBy(ds, fromEnd)).arg(count).arg(skip)));
        QStringList keys;
        for (qint64 i = 0; q.next(); ++i) {
            const qint64 id = q.value(0).toLongLong();
            placeOfKey.emplace(id, fromEnd ? start + count - 1 - i : start + i);
            keys << QString::number(id);
        }
        q.finish();
        if (keys.isEmpty())
            return;
        sql = QStringLiteral("SELECT * FROM %1 WHERE %2 IN (%3)").arg(table, key, keys.join(QLatin1Char(',')));
    }
    const int first = ds.m_rowCount;
    const int read = readRows(ds, sql);
    for (int i = 0; i < read; ++i) {
        const int s = first + i;
        const qint64 id = ds.m_columns[size_t(keyField)]->intAt(s);
        qint64 at = fromEnd ? start + (read - 1 - i) : start + i;
        if (!placeOfKey.empty()) {
            const auto it = placeOfKey.find(id);
            if (it == placeOfKey.end()) { // gone since its key was read
                ds.m_rowState[size_t(s)] = quint8(RowState::Gone);
                continue;
            }
            at = it->second;
        }
        // A row already held (changed here, or read before) keeps its storage row.
        int held = s;
        if (const auto it = storageOfKey.find(id); it != storageOfKey.end()) {
            held = it->second;
            ds.m_rowState[size_t(s)] = quint8(RowState::Gone);
        } else {
            storageOfKey.emplace(id, s);
        }
        ds.m_view[size_t(at)] = quint32(held);
        ds.m_viewPos[size_t(held)] = qint32(at);
    }
    // A row the server no longer has where it was (another user's change
    // between two pages) leaves its place empty: shown as nothing rather
    // than read page by page for ever.
    for (qint64 p = start; p < start + count; ++p)
        if (ds.m_view[size_t(p)] == NotRead)
            ds.m_view[size_t(p)] = quint32(blank(ds));
    ds.touch();
}

int Dataset::Window::blank(Dataset &ds)
{
    if (blankRow < 0) {
        blankRow = ds.m_rowCount++;
        for (int c = 0; c < dataColumns; ++c)
            ds.m_columns[size_t(c)]->appendNull();
        ds.m_rowState.push_back(quint8(RowState::Gone));
        ds.m_viewPos.push_back(-1);
    }
    return blankRow;
}

// Where a page's rows come from. A filter that keeps few of the table's
// rows is applied first and its rows sorted (the server would otherwise walk
// the order's index through rows the filter mostly refuses); a wider one
// goes through the order's index.
QString Dataset::Window::source() const
{
    if (where.isEmpty() || serverRows * 10 > tableRows)
        return table + where;
    return QStringLiteral("(SELECT * FROM %1%2 OFFSET 0) AS %1").arg(table, where);
}

// The rows before the stored row `s` in the list's order, counted by the
// server: its place in the list.
qint64 Dataset::Window::placeOf(Dataset &ds, int s, qint64 atMost) const
{
    const qint64 id = ds.m_columns[size_t(keyField)]->intAt(s);
    const int f = sortColumn(ds);
    // Equal cells go in key order either way.
    const QString keyBefore = QStringLiteral("%1 < %2").arg(key).arg(id);
    QString before = keyBefore;
    if (f >= 0) {
        // The cell as the server holds it: a row changed here is placed by the server's values.
        const auto orig = ds.m_originals.find(s);
        const QVariant v = orig != ds.m_originals.end() ? orig->second[size_t(f)] : ds.m_columns[size_t(f)]->get(s);
        const QString c = column(ds, f), o = ordered(ds, f);
        if (!ds.m_sortDesc) {
            before = v.isNull() ? QStringLiteral("(%1 IS NULL AND %2)").arg(c, keyBefore)
                                : QStringLiteral("(%1 IS NULL OR %2 < %3 OR (%1 = %3 AND %4))").arg(c, o, literal(m_pg, ds.m_fields[size_t(f)].type, v), keyBefore);
        } else {
            before = v.isNull() ? QStringLiteral("(%1 IS NOT NULL OR %2)").arg(c, keyBefore)
                                : QStringLiteral("(%1 > %2 OR (%3 = %2 AND %4))").arg(o, literal(m_pg, ds.m_fields[size_t(f)].type, v), c, keyBefore);
        }
    }
    const QString rowsBefore = QStringLiteral("SELECT 1 FROM %1%2").arg(table, whereAlso(before));
    if (atMost < 0)
        return ds.m_conn->scalar(sent(QStringLiteral("SELECT count(*) FROM (%1) AS q").arg(rowsBefore))).toLongLong();
    // Counted no further than `atMost`: -1 past it.
    const qint64 n = ds.m_conn->scalar(sent(QStringLiteral("SELECT count(*) FROM (%1 LIMIT %2) AS q").arg(rowsBefore).arg(atMost + 1))).toLongLong();
    return n > atMost ? -1 : n;
}

// The visible row of the stored row `s`, placed by the server; -1 when the
// list does not hold it.
int Dataset::Window::rowOf(Dataset &ds, int s, qint64 atMost)
{
    if (s < 0 || s >= ds.m_rowCount)
        return -1;
    if (ds.m_viewPos[size_t(s)] >= 0)
        return ds.m_viewPos[size_t(s)];
    const RowState st = RowState(ds.m_rowState[size_t(s)]);
    if (st == RowState::Deleted || st == RowState::Gone || st == RowState::Inserted)
        return -1;
    const qint64 id = ds.m_columns[size_t(keyField)]->intAt(s);
    if (ds.m_conn->scalar(sent(QStringLiteral("SELECT count(*) FROM %1%2").arg(table, whereAlso(QStringLiteral("%1 = %2").arg(key).arg(id))))).toLongLong() == 0)
        return -1;
    const qint64 r = placeOf(ds, s, atMost);
    if (r < 0 || r >= serverRows)
        return -1;
    if (ds.m_view[size_t(r)] == NotRead) {
        ds.m_view[size_t(r)] = quint32(s);
        ds.m_viewPos[size_t(s)] = qint32(r);
    }
    return int(r);
}

// The first row at or after `from` whose cell of `field` equals `value` (or,
// with `text`, starts with or holds `text` ignoring case), found by the
// server; rows added here are looked at last, as they are listed last.
int Dataset::Window::find(Dataset &ds, int field, const QVariant &value, int from, TextMatch match)
{
    const Field &fd = ds.m_fields[size_t(field)];
    QString test;
    if (match == TextMatch::Equal) {
        test = value.isNull() ? QStringLiteral("%1 IS NULL").arg(column(ds, field))
                              : QStringLiteral("%1 = %2").arg(column(ds, field), literal(m_pg, fd.type, value));
    } else {
        QString pattern = value.toString();
        pattern.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('%'), QLatin1String("\\%")).replace(QLatin1Char('_'), QLatin1String("\\_"));
        pattern = (match == TextMatch::Contains ? QStringLiteral("%") : QString()) + pattern + QStringLiteral("%");
        test = QStringLiteral("%1::text ILIKE %2").arg(column(ds, field), literal(m_pg, FieldType::Text, pattern));
    }
    if (from < serverRows) {
        // From `from` on: the server's rows there are the list's.
        const QString after = from > 0 ? QStringLiteral(" OFFSET %1").arg(from) : QString();
        // From the top, a value looked up (a key, a code) goes through its
        // column's index; otherwise the list is walked in its order.
        const QString sql = from == 0 && match == TextMatch::Equal
            ? QStringLiteral("SELECT %1 FROM %2%3 ORDER BY %4 LIMIT 1").arg(key, table, whereAlso(test), orderBy(ds, false))
            : QStringLiteral("SELECT %1 FROM (SELECT %1, %2 AS hit FROM %3 ORDER BY %4%5) q WHERE hit LIMIT 1")
                  .arg(key, test, source(), orderBy(ds, false), after);
        if (const QVariant hit = ds.m_conn->scalar(sent(sql)); hit.isValid() && !hit.isNull()) {
            const qint64 id = hit.toLongLong();
            int s = -1;
            if (const auto it = storageOfKey.find(id); it != storageOfKey.end()) {
                s = it->second;
            } else {
                s = ds.m_rowCount;
                if (readRows(ds, QStringLiteral("SELECT * FROM %1 WHERE %2 = %3").arg(table, key).arg(id)) == 0)
                    return -1;
                storageOfKey.emplace(id, s);
                ds.touch();
            }
            const int r = rowOf(ds, s);
            if (r >= 0)
                return r;
        }
    }
    for (int r = std::max(from, int(serverRows)); r < int(ds.m_view.size()); ++r) {
        const QVariant v = ds.storageValue(int(ds.m_view[size_t(r)]), field);
        const bool hit = match == TextMatch::Equal ? ds.cellEquals(int(ds.m_view[size_t(r)]), field, value)
                                                    : (match == TextMatch::Prefix ? v.toString().startsWith(value.toString(), Qt::CaseInsensitive)
                                                                                  : v.toString().contains(value.toString(), Qt::CaseInsensitive));
        if (hit)
            return r;
    }
    return -1;
}

bool DatasetLoader::startWindowed(Dataset &ds, pg_conn *pg)
{
    const TableDef *def = ds.m_table.isEmpty() ? nullptr : Schema::table(ds.m_table);
    if (!ds.m_allowBackground || !ds.m_rowOrder.isEmpty() || !ds.m_joinSql.isEmpty() || !def || def->primaryKey.isEmpty() || ds.m_master)
        return false;
    const ColumnDef *key = def->column(def->primaryKey);
    if (!key || (key->type != ColumnType::AutoNumber && key->type != ColumnType::Long))
        return false;
    const qint64 size = pgTableSize(*ds.m_conn, *def);
    if (size < windowRows)
        return false;
    auto w = std::make_unique<Dataset::Window>();
    w->tableRows = size;
    w->m_pg = pg;
    w->table = ds.m_conn->quote(def->name);
    w->key = ds.m_conn->quote(def->primaryKey);
    w->pageRows = windowPageRows;
    // The fields, from a statement that reads no row.
    loadPostgres(ds, pg, QStringLiteral("SELECT * FROM %1 LIMIT 0").arg(w->table));
    w->dataColumns = ds.fieldCount();
    w->keyField = ds.fieldIndex(def->primaryKey);
    ds.m_window = std::move(w);
    return true;
}
