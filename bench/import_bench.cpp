// 物品台帐导入 of a large spreadsheet, beside the raw engine inserting the same rows.
//
//   zentrav-bench import-items-sheet --db F [--rows N] --out X.xlsx
//       writes the first N items of the register F as a workbook with the ledger's captions (once; not measured)
//   zentrav-bench import-items --db F --sheet X.xlsx
//       into a new register that knows F's categories, departments and staff: the workbook read,
//       every row checked and written in one transaction, as `zentrav-cli import-items` does
//   zentrav-bench import-items-raw --db F [--rows N]
//       the same N items inserted by sqlite3 into the same new register: one prepared statement, one transaction
#include "common/tableexport.h"
#include "data/connection.h"
#include "data/errors.h"
#include "data/schema.h"
#include "data/vectorstate.h"
#include "import/itemimport.h"
#include "import/mdbsource.h"
#include "import/sheetreader.h"

#include <QDate>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <cstdio>
#include <sqlite3.h>
#include <sys/resource.h>

namespace {

// The largest resident set of the process so far, as getrusage reports it (KiB on Linux); each
// command prints it as peak_kb after its work is done.
long peakKilobytes()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Quotes a table name the way the connection's engine wants it, so the copy statements below can
// splice it in.
QString q(Connection &c, const char *name) { return c.quote(QLatin1String(name)); }

// A new register knowing the source's categories, departments and staff.
QString newRegister(const QTemporaryDir &dir, const QString &source)
{
    // The new register lives inside `dir`, so it goes away with the QTemporaryDir that the caller
    // keeps alive for the whole run.
    const QString path = dir.filePath(QStringLiteral("target.db"));
    Connection c;
    c.open(ConnectionParams::sqlite(path));
    Schema::ensure(c);
    // The source path is bound as a parameter rather than spliced into the text, so any path works
    // unquoted.
    c.exec(QStringLiteral("ATTACH DATABASE ? AS source"), QVariantList{source});
    Transaction tx(c);
    // Staffer is emptied first so that the source's staff replace whatever rows it holds after
    // Schema::ensure; the other two tables are copied into as they stand.
    c.exec(QStringLiteral("DELETE FROM Staffer"));
    // `SELECT *` relies on each of these tables having the same columns in the same order in both
    // files, since the insert names no columns.
    for (const char *table : {"AssetType", "Department", "Staffer"})
        c.exec(QStringLiteral("INSERT INTO %1 SELECT * FROM source.%1").arg(q(c, table)));
    tx.commit();
    c.exec(QStringLiteral("DETACH DATABASE source"));
    return path;
}

// The first `rows` items, oldest first, with their category's code and name.
QString itemsSql(int rows)
{
    // The LEFT JOIN keeps items that have no category; their type_code and type_name come back
    // null. For example, rows=100000 gives the 100,000 lowest Ids.
    return QStringLiteral("SELECT a.*, t.Code AS type_code, t.Name AS type_name FROM Asset a LEFT JOIN AssetType t ON t.Id = a.Type "
                          "ORDER BY a.Id LIMIT %1")
        .arg(rows);
}

// An in-memory table for TableExport. value() goes through QVariantList::value, so a column past a
// row's end reads as an invalid QVariant.
class LedgerSheet : public ExportTable {
public:
    QList<Column> cols;
    std::vector<QVariantList> rows;
    QList<Column> columns() const override { return cols; }
    int rowCount() const override { return int(rows.size()); }
    QVariant value(int row, int column) const override { return rows[size_t(row)].value(column); }
};

} // namespace

namespace {

int importItemsSheet(const QString &db, int rows, const QString &out)
{
    Connection c;
    c.open(ConnectionParams::sqlite(db), Connection::AllowReadOnly);
    LedgerSheet sheet;
    QList<const ColumnDef *> defs;
    for (const ItemImport::Field &f : ItemImport::fields()) {
        const ColumnDef *d = Schema::column(QStringLiteral("Asset"), f.column);
        defs << d;
        // The cell kind follows the column's schema type: Date, Double and Text map across, and
        // every other type is written as Integer.
        const ExportTable::Kind kind = d->type == ColumnType::Date     ? ExportTable::Kind::Date
                                       : d->type == ColumnType::Double ? ExportTable::Kind::Number
                                       : d->type == ColumnType::Text   ? ExportTable::Kind::Text
                                                                       : ExportTable::Kind::Integer;
        sheet.cols << ExportTable::Column{f.caption, kind};
    }
    QSqlQuery items = c.query(itemsSql(rows));
    while (items.next()) {
        QVariantList row;
        for (const ColumnDef *d : defs) {
            // The category goes out as "[code]name", for example "[A1]Desk" when code is A1 and
            // name is Desk. An item with no category gives "[]", because null converts to an empty
            // string.
            if (d->name == QLatin1String("Type")) {
                row << QStringLiteral("[%1]%2").arg(items.value(QStringLiteral("type_code")).toString(), items.value(QStringLiteral("type_name")).toString());
                continue;
            }
            const QVariant v = items.value(d->name);
            // Dates held as text are parsed so the workbook gets real date cells; null dates stay
            // empty.
            row << (d->type == ColumnType::Date && !v.isNull() ? QVariant(Dialect::parseDateTime(v.toString())) : v);
        }
        sheet.rows.push_back(row);
    }
    QString error;
    if (!TableExport::writeXlsx(sheet, out, QStringLiteral("物品台帐"), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // Writing the workbook is preparation and is not timed, so ms is always 0.
    std::printf("RESULT ms=0 peak_kb=%ld rows=%zu\n", peakKilobytes(), sheet.rows.size());
    return 0;
}

int importItems(const QString &db, const QString &sheetPath)
{
    QTemporaryDir dir;
    const QString target = newRegister(dir, db);
    Connection c;
    c.open(ConnectionParams::sqlite(target));
    Schema::ensure(c);
    const QDate today = QDate::currentDate();
    QElapsedTimer t;
    t.start();
    const Sheet sheet = SheetReader::read(sheetPath);
    // One clock spans both phases: read_ms is the workbook read, and check_and_write_ms is the
    // rest of ms after it.
    const qint64 read = t.elapsed();
    const ItemImport::Outcome o = ItemImport::commit(c, sheet, ItemImport::matchHeaders(sheet.headers), today, false);
    const qint64 ms = t.elapsed();
    if (!o.ok) {
        std::fprintf(stderr, "%s\n", qPrintable(o.message + o.detail));
        return 1;
    }
    std::printf("RESULT ms=%lld peak_kb=%ld rows=%lld read_ms=%lld check_and_write_ms=%lld\n", ms, peakKilobytes(), o.written, read, ms - read);
    return 0;
}

int importItemsRaw(const QString &db, int rows)
{
    QTemporaryDir dir;
    const QString target = newRegister(dir, db);
    // The rows, read before the clock starts.
    std::vector<QVariantList> values;
    QStringList columns;
    {
        Connection source;
        source.open(ConnectionParams::sqlite(db), Connection::AllowReadOnly);
        for (const ItemImport::Field &f : ItemImport::fields())
            columns << f.column;
        QSqlQuery items = source.query(itemsSql(rows));
        while (items.next()) {
            QVariantList row;
            for (const QString &col : columns)
                row << items.value(col);
            values.push_back(row);
        }
    }
    sqlite3 *h = nullptr;
    if (sqlite3_open(QFile::encodeName(target).constData(), &h) != SQLITE_OK)
        return 1;
    QStringList quoted, marks;
    for (const QString &col : columns) {
        quoted << QLatin1Char('"') + col + QLatin1Char('"');
        marks << QStringLiteral("?");
    }
    const QByteArray sql = QStringLiteral("INSERT INTO Asset (%1) VALUES (%2)").arg(quoted.join(QLatin1Char(',')), marks.join(QLatin1Char(','))).toUtf8();
    QElapsedTimer t;
    t.start();
    // IMMEDIATE takes the write lock before the first insert, so no step waits on it midway; every
    // row goes into this one transaction.
    sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(h, sql.constData(), int(sql.size()), &st, nullptr);
    for (const QVariantList &row : values) {
        for (int i = 0; i < row.size(); ++i) {
            const QVariant &v = row[i];
            // Nulls, doubles and Int or LongLong values bind natively. Everything else, including
            // dates read as text, binds as UTF-8 text. SQLITE_TRANSIENT has SQLite copy the bytes,
            // because `text` is destroyed at the end of the block.
            if (v.isNull())
                sqlite3_bind_null(st, i + 1);
            else if (v.typeId() == QMetaType::Double)
                sqlite3_bind_double(st, i + 1, v.toDouble());
            else if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int)
                sqlite3_bind_int64(st, i + 1, v.toLongLong());
            else {
                const QByteArray text = v.toString().toUtf8();
                sqlite3_bind_text(st, i + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            }
        }
        // Cleared before each step, as the dataset does on the measured side, so both sides pay
        // the same.
        VectorState::clearUpper();
        if (sqlite3_step(st) != SQLITE_DONE) {
            std::fprintf(stderr, "%s\n", sqlite3_errmsg(h));
            return 1;
        }
        // The reset lets the one prepared statement be bound and stepped again for the next row.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
    const qint64 ms = t.elapsed();
    sqlite3_close(h);
    // `ms` covers only the transaction, statement preparation and the steps; opening the file and
    // reading the rows come before the clock starts.
    std::printf("RESULT ms=%lld peak_kb=%ld rows=%zu\n", ms, peakKilobytes(), values.size());
    return 0;
}

} // namespace

int importBench(const QString &command, const QStringList &args)
{
    QString db, sheet, out;
    int rows = 100000;
    // Arguments are read in flag/value pairs. An unknown flag's pair is skipped, and an odd last
    // argument is ignored. A --rows value that is not a number becomes 0 through toInt.
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--db")) db = args[i + 1];
        else if (args[i] == QLatin1String("--sheet")) sheet = args[i + 1];
        else if (args[i] == QLatin1String("--out")) out = args[i + 1];
        else if (args[i] == QLatin1String("--rows")) rows = args[i + 1].toInt();
    }
    // Only ImportError is caught here, answered with exit code 1. A command whose required paths
    // are missing falls through to the usage line and exit code 2.
    try {
        if (command == QLatin1String("import-items-sheet") && !db.isEmpty() && !out.isEmpty())
            return importItemsSheet(db, rows, out);
        if (command == QLatin1String("import-items") && !db.isEmpty() && !sheet.isEmpty())
            return importItems(db, sheet);
        if (command == QLatin1String("import-items-raw") && !db.isEmpty())
            return importItemsRaw(db, rows);
    } catch (const ImportError &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    std::fprintf(stderr, "usage: see the head of bench/import_bench.cpp\n");
    return 2;
}
