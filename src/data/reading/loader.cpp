// Which reader reads a dataset's statement (SQLite's, PostgreSQL's, the
// background and split readers, or Qt's SQL driver for any other engine);
// the statement's ":name" parameters; the fields of what it returns (types
// and captions from the update table's schema); and Qt's SQL driver reader.
// May call: the other readers (through DatasetLoader), Schema, Connection.
#include "data/reading/reader.h"

#include "data/connection.h"
#include "data/errors.h"
#include "data/schema.h"

#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

namespace DatasetReading {

// Matching is case-insensitive and keeps the first spelling, so in "WHERE a = :Id AND b::text =
// :name OR c = :id" the names are ["Id", "name"] and the numbered text reads "WHERE a = $1 AND
// b::text = $2 OR c = $1".
QStringList scanPlaceholders(const QString &sql, QString *numbered)
{
    QStringList order;
    const int n = sql.size();
    QChar quote;
    for (int i = 0; i < n; ++i) {
        const QChar c = sql.at(i);
        // The "::" test comes before any quote handling and only outside quotes, so a cast's
        // second colon never starts a name; inside quoted text the two colons are copied one at a
        // time as plain characters.
        if (quote.isNull() && c == QLatin1Char(':') && i + 1 < n && sql.at(i + 1) == QLatin1Char(':')) {
            if (numbered)
                *numbered += QLatin1String("::");
            ++i;
            continue;
        }
        // Inside quotes each character is copied unchanged; a doubled quote such as 'it''s' closes
        // and at once reopens the text, so it stays quoted.
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
        } else if (c == QLatin1Char(':')) {
            // A name runs over letters (Unicode ones included), digits and underscores; a colon
            // with no such character after it falls through and is copied as it is.
            int j = i + 1;
            while (j < n && (sql.at(j).isLetterOrNumber() || sql.at(j) == QLatin1Char('_')))
                ++j;
            if (j > i + 1) {
                const QString name = sql.mid(i + 1, j - i - 1);
                int idx = -1;
                // A name seen before reuses its index, so every use of one parameter gets the same
                // $n.
                for (int k = 0; k < order.size() && idx < 0; ++k)
                    if (order[k].compare(name, Qt::CaseInsensitive) == 0)
                        idx = k;
                if (idx < 0) {
                    order << name;
                    idx = int(order.size()) - 1;
                }
                if (numbered)
                    *numbered += QLatin1Char('$') + QString::number(idx + 1);
                // Set one short of j because the loop's ++i moves on to the first character after
                // the name.
                i = j - 1;
                continue;
            }
        }
        if (numbered)
            *numbered += c;
    }
    return order;
}

QStringList placeholderNames(const QString &sql) { return scanPlaceholders(sql); }

// The tests run in order and the first match wins: "BIGINT" gives Integer, "VARCHAR(20)" Text,
// "NUMERIC(10,2)" Double, "DATETIME" DateTime (it holds no "INT"), and a null declaration, as an
// expression column has, gives Variant.
FieldType typeOfDecl(const char *decl)
{
    if (!decl)
        return FieldType::Variant;
    const QByteArray d = QByteArray(decl).toUpper();
    if (d.contains("INT"))
        return FieldType::Integer;
    if (d.contains("CHAR") || d.contains("TEXT") || d.contains("CLOB"))
        return FieldType::Text;
    if (d.contains("REAL") || d.contains("DOUB") || d.contains("FLOA") || d.contains("NUMERIC"))
        return FieldType::Double;
    if (d.contains("DATE") || d.contains("TIME"))
        return FieldType::DateTime;
    if (d.contains("BLOB"))
        return FieldType::Blob;
    return FieldType::Variant;
}

} // namespace DatasetReading

using namespace DatasetReading;

namespace {

// A column type not handled here falls through the switch to Variant.
FieldType typeOfColumn(ColumnType t)
{
    switch (t) {
    case ColumnType::AutoNumber:
    case ColumnType::Long:
    case ColumnType::Integer:
    case ColumnType::Byte: return FieldType::Integer;
    case ColumnType::Double: return FieldType::Double;
    case ColumnType::Date: return FieldType::DateTime;
    case ColumnType::Text:
    case ColumnType::Memo: return FieldType::Text;
    case ColumnType::Picture: return FieldType::Blob;
    }
    return FieldType::Variant;
}

// Bool is kept as an integer, 0 or 1; any type not listed becomes Variant.
FieldType typeOfMeta(int typeId)
{
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Bool: return FieldType::Integer;
    case QMetaType::Double:
    case QMetaType::Float: return FieldType::Double;
    case QMetaType::QDate:
    case QMetaType::QDateTime: return FieldType::DateTime;
    case QMetaType::QString: return FieldType::Text;
    case QMetaType::QByteArray: return FieldType::Blob;
    default: return FieldType::Variant;
    }
}

} // namespace

// The first parameter whose name matches without regard to case is turned into the engine's form
// by the connection's dialect; a name with no value throws a usage error.
QVariant DatasetLoader::paramValue(const Dataset &ds, const QString &name)
{
    for (auto it = ds.m_params.cbegin(); it != ds.m_params.cend(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return ds.m_conn->dialect().toDb(it.value());
    throw DataError(QStringLiteral("查询缺少参数 :%1 的值。").arg(name), DataError::Usage);
}

// Adds fields in the order it is called, so the readers can take the new column at m_columns[c]
// for result column c. A column the update table's schema knows takes that schema's name spelling
// and type over the detected type; otherwise only the key column can be writable.
void DatasetLoader::setupField(Dataset &ds, const QString &name, FieldType detected)
{
    Field f;
    f.name = name;
    f.type = detected;
    const ColumnDef *def = ds.m_updateTable.isEmpty() ? nullptr : Schema::column(ds.m_updateTable, name);
    if (def) {
        f.name = def->name;
        f.type = typeOfColumn(def->type);
        f.width = def->type == ColumnType::Text ? def->width : 0;
        f.label = def->label;
        f.isLong = def->type == ColumnType::Memo || def->type == ColumnType::Picture;
        f.writable = !ds.m_readOnly;
        const TableDef *t = Schema::table(ds.m_updateTable);
        // Marked auto-numbered only when the AutoNumber column is also the table's primary key.
        f.autoNumber = def->type == ColumnType::AutoNumber && t && def->name == t->primaryKey;
    } else if (!ds.m_updateTable.isEmpty() && name.compare(ds.m_keyColumn, Qt::CaseInsensitive) == 0) {
        f.writable = !ds.m_readOnly;
    }
    // A blob is always long, whether or not the schema knew its column.
    if (f.type == FieldType::Blob)
        f.isLong = true;
    ds.addDataField(f);
}

void DatasetLoader::load(Dataset &ds)
{
    if (!ds.m_conn || !ds.m_conn->isOpen())
        throw DataError(QStringLiteral("数据库没有打开，无法读取数据。"));
    QString sql = ds.m_sql;
    // A whole table replaces any statement with a SELECT built from the schema.
    if (!ds.m_table.isEmpty()) {
        const TableDef *t = Schema::table(ds.m_table);
        // Staffer is read by its columns, never Pass: on a shared register
        // whose server enforces the levels nobody may read Pass.
        QString columns = QStringLiteral("*");
        if (t && t->name.compare(QLatin1String("Staffer"), Qt::CaseInsensitive) == 0) {
            QStringList names;
            for (const ColumnDef &c : t->columns)
                if (c.name.compare(QLatin1String("Pass"), Qt::CaseInsensitive) != 0)
                    names << ds.m_conn->quote(c.name);
            columns = names.join(QStringLiteral(", "));
        }
        sql = QStringLiteral("SELECT %1 FROM %2").arg(columns, ds.m_conn->quote(ds.m_table));
        // With a primary key the rows come in key order.
        if (t && !t->primaryKey.isEmpty())
            sql += QStringLiteral(" ORDER BY %1").arg(ds.m_conn->quote(t->primaryKey));
    }
    if (sql.trimmed().isEmpty())
        throw DataError(QStringLiteral("数据集没有指定查询语句。"), DataError::Usage);
    // Each reader returns true when it took the read on, so || stops at the first that did; the
    // comma expression makes the final plain reader count as true as well.
    if (sqlite3 *db = ds.m_conn->sqliteHandle())
        startStatementBackground(ds, db, sql) || loadSqliteSplit(ds, db, sql) || (loadSqlite(ds, db, sql), true);
    else if (pg_conn *pg = ds.m_conn->pgHandle())
        startWindowed(ds, pg) || startPgBackground(ds, pg, sql) || startPgStatementBackground(ds, pg, sql) || (loadPostgres(ds, pg, sql), true);
    else
        loadGeneric(ds, sql);
}

// Forward-only because the rows are read once in order; LowPrecisionDouble has numeric columns
// arrive as doubles rather than strings.
void DatasetLoader::loadGeneric(Dataset &ds, const QString &sql)
{
    QSqlQuery q(ds.m_conn->database());
    q.setForwardOnly(true);
    q.setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
    const QStringList names = placeholderNames(sql);
    // The statement is prepared only when it has placeholders, each bound under its ":name" form.
    if (!names.isEmpty()) {
        if (!q.prepare(sql))
            throw ds.m_conn->failure(q);
        for (const QString &n : names)
            q.bindValue(QLatin1Char(':') + n, paramValue(ds, n));
        if (!q.exec())
            throw ds.m_conn->failure(q);
    } else if (!q.exec(sql)) {
        throw ds.m_conn->failure(q);
    }
    const QSqlRecord rec = q.record();
    const int ncols = rec.count();
    // Fields are set up before any row so that each column store exists with its type when values
    // are appended.
    for (int c = 0; c < ncols; ++c)
        setupField(ds, rec.fieldName(c), typeOfMeta(rec.field(c).metaType().id()));
    int rows = 0;
    while (q.next()) {
        for (int c = 0; c < ncols; ++c) {
            ColumnStore *col = ds.m_columns[size_t(c)].get();
            const QVariant v = q.value(c);
            if (v.isNull()) {
                col->appendNull();
                continue;
            }
            switch (col->type()) {
            case FieldType::Integer: col->appendInt(v.toLongLong()); break;
            case FieldType::Double: col->appendDouble(v.toDouble()); break;
            case FieldType::DateTime: {
                // A string is parsed by the dialect and anything else is converted; a QDate is
                // then given midnight, and a value that yields no valid date is stored as null.
                QDateTime dt = v.typeId() == QMetaType::QString ? Dialect::parseDateTime(v.toString()) : v.toDateTime();
                if (v.typeId() == QMetaType::QDate)
                    dt = QDateTime(v.toDate(), QTime(0, 0));
                dt.isValid() ? col->appendInt(ColumnStore::encodeDateTime(dt)) : col->appendNull();
                break;
            }
            case FieldType::Text: {
                const QByteArray utf8 = v.toString().toUtf8();
                col->appendText(utf8.constData(), size_t(utf8.size()));
                break;
            }
            case FieldType::Blob: col->appendBlob(v.toByteArray()); break;
            case FieldType::Variant: col->appendVariant(v); break;
            }
        }
        ++rows;
    }
    // The row count and row states are set only once every row is in, each row marked Unchanged.
    ds.m_rowCount = rows;
    ds.m_rowState.assign(size_t(rows), quint8(Dataset::RowState::Unchanged));
}
