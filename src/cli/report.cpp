/*
 * Implements the report command: a registry of named reports, the checking of their arguments, and
 * the writing of each report's rows to PDF, CSV or an Excel workbook. reportCommand fills a
 * process-wide map once through the module registration functions, and runReport then looks a name
 * up in it. It merges the shared and report-specific options, resolves the dates into a
 * CliReportRequest, opens the register and calls the report's build. The rows come back either
 * whole as ReportData or as a ReportQuery that is read in batches through forEachBatch.
 * CsvColumns, CsvCells, ReportTable and BatchRows adapt both forms to the CSV and workbook
 * writers, and a PDF has its pages counted before any page is painted.
 */
#include "cli/report.h"
#include "cli/commands.h"
#include "cli/csvcells.h"
#include "common/gridexport.h"
#include "common/tableexport.h"
#include "data/batches.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "data/errors.h"
#include "data/money.h"
#include "data/schema.h"
#include "reports/engine/reportdata.h"
#include "reports/engine/reportexpr.h"
#include "reports/engine/reportpainter.h"
#include "reports/engine/reporttemplate.h"
#include "reports/statreports.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include "data/registerfiles.h"
#include <QTextStream>

namespace {

// The map is a function-local static, so it exists before the first registerReport call whatever
// the order of static initialisation. QMap keeps its keys sorted, so the help text and
// registeredReports list reports by name.
QMap<QString, CliReport> &reports()
{
    static QMap<QString, CliReport> r;
    return r;
}

QTextStream &err() { return cliErr(); }
QTextStream &out() { return cliOut(); }

// The program's short date (yyyy/M/d) or yyyy-MM-dd.
QDate parseDate(const QString &text)
{
    const QString t = text.trimmed();
    // The formats are tried in order and the first valid date wins. For example, text with slashes
    // and an unpadded month fails yyyy-MM-dd and is then read by yyyy/M/d.
    for (const char *f : {"yyyy-MM-dd", "yyyy/M/d", "yyyy-M-d", "yyyy/MM/dd"}) {
        const QDate d = QDate::fromString(t, QLatin1String(f));
        if (d.isValid())
            return d;
    }
    // A null QDate is invalid, and callers test isValid() so they can quote the bad text back to
    // the user.
    return QDate();
}

// The options every report takes: the register, the dates, the output.
QList<CliOption> commonOptions()
{
    // The register options come first; every output option, date option and --max-pages takes a
    // value.
    QList<CliOption> options = cliRegisterOptions();
    for (const char *o : {"--pdf", "--csv", "--xlsx"})
        options.append({QLatin1String(o), QStringLiteral("OUT")});
    for (const char *o : {"--date", "--from", "--to"})
        options.append({QLatin1String(o), QStringLiteral("D")});
    options.append({QStringLiteral("--max-pages"), QStringLiteral("N")});
    return options;
}

QString usageText()
{
    // The %1 is filled in before any report lines are appended, so a percent sign in a report's
    // summary is never substituted.
    QString s = QStringLiteral("用法: zentrav-cli report NAME (--db FILE | --pg \"host=… dbname=… user=…\") "
                               "[--date D | --from D --to D] (--pdf OUT [--max-pages N] | --csv OUT | --xlsx OUT)\n"
                               "日期写作 yyyy/M/d 或 yyyy-MM-dd。PDF 最多 %1 页，--max-pages N 可放宽。可用的报表：\n").arg(CliReportMaxPages);
    for (auto it = reports().cbegin(); it != reports().cend(); ++it) {
        QString extra;
        // Each report's help line shows only the date options that the report accepts, followed by
        // its own options.
        if (it->dates == CliReportDates::Single)
            extra = QStringLiteral(" [--date D]");
        else if (it->dates == CliReportDates::Period)
            extra = QStringLiteral(" [--from D --to D]");
        for (const QString &o : it->options)
            extra += QStringLiteral(" [%1 …]").arg(o);
        s += QStringLiteral("  %1%2\n      %3\n").arg(it.key(), extra, it->summary);
    }
    return s;
}

// Exit code 1 is the default for failures at run time; argument errors pass 2 instead.
int fail(const QString &message, int code = 1)
{
    err() << message << Qt::endl;
    return code;
}

bool writeFile(const QString &path, const QByteArray &bytes, QString *error)
{
    // The path is checked before QSaveFile is made, so a refused path never gets a temporary file
    // created beside it.
    if (const QString refused = RegisterFiles::check(path, RegisterFiles::Use::Write); !refused.isEmpty()) {
        *error = refused;
        return false;
    }
    QSaveFile f(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a short or
    // failed write leaves whatever was at the path untouched.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        *error = QStringLiteral("无法写入 %1：%2").arg(path, f.errorString());
        return false;
    }
    return true;
}

QString csvField(const QString &s)
{
    return TableExport::csvField(s);
}

// A report's rows under its export columns, for the Excel writer.
class ReportTable : public ExportTable {
public:
    // Field indices are resolved once here, so value() is a plain lookup. An export column that
    // names no field throws ReportError, and runReport prints its message.
    ReportTable(const ReportData &rows, const QList<CliReportColumn> &columns) : m_rows(rows)
    {
        for (const CliReportColumn &c : columns) {
            const int i = rows.fieldIndex(c.field);
            if (i < 0)
                throw ReportError(QStringLiteral("导出列“%1”不是数据中的字段").arg(c.field));
            m_index << i;
            m_columns << Column{c.title, kindOf(c)};
        }
    }
    QList<Column> columns() const override { return m_columns; }
    int rowCount() const override { return m_rows.rowCount(); }
    // The column number is mapped through m_index to the field's position in the rows.
    QVariant value(int row, int column) const override { return m_rows.value(row, m_index[column]); }

private:
    // The order of the tests matters. "date" is checked first, then money by a thousands pattern
    // or a money field name, so a money field formatted "0.00" becomes Money rather than Number.
    static Kind kindOf(const CliReportColumn &c)
    {
        if (c.format.compare(QLatin1String("date"), Qt::CaseInsensitive) == 0)
            return Kind::Date;
        if (c.format.contains(QLatin1String("#,##")) || Money::isField(c.field))
            return Kind::Money;
        if (c.format == QLatin1String("0"))
            return Kind::Integer;
        if (c.format.startsWith(QLatin1String("0.")))
            return Kind::Number;
        return Kind::Auto;
    }
    // This holds only a reference, so the ReportData must outlive the table. In the streaming
    // writer, both the rows and the table live inside one batch callback.
    const ReportData &m_rows;
    QList<int> m_index;
    QList<Column> m_columns;
};

// With no export columns given, every field becomes a column whose title is its own name and whose
// format is empty.
QList<CliReportColumn> columnsOrFields(const ReportData &rows, const QList<CliReportColumn> &columns)
{
    QList<CliReportColumn> cols = columns;
    if (cols.isEmpty())
        for (const QString &f : rows.fieldNames())
            cols.append({f, f, QString()});
    return cols;
}

} // namespace

void registerReport(const QString &name, CliReport report)
{
    reports().insert(name, std::move(report));
}

QStringList registeredReports()
{
    return reports().keys();
}

namespace {

// The CSV columns of some rows: each column's field index, and the header line.
struct CsvColumns {
    QList<CliReportColumn> columns;
    QList<int> index;
    QByteArray header;

    // The columns member is filled in the initialiser list, before the body reads it through
    // std::as_const.
    CsvColumns(const ReportData &rows, const QList<CliReportColumn> &wanted) : columns(columnsOrFields(rows, wanted))
    {
        QStringList titles;
        for (const CliReportColumn &c : std::as_const(columns)) {
            const int i = rows.fieldIndex(c.field);
            if (i < 0)
                throw ReportError(QStringLiteral("导出列“%1”不是数据中的字段").arg(c.field));
            index.append(i);
            titles.append(csvField(c.title));
        }
        // Header and data lines both end in CRLF, so every line of the file has the same ending.
        header = (titles.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8();
    }
    // The format each column is written in: money as a plain number with two decimals.
    QStringList formats() const
    {
        QStringList out;
        for (const CliReportColumn &c : columns)
            out << (isMoneyFormat(c.format) || Money::isField(c.field) ? QStringLiteral("0.00") : c.format);
        return out;
    }
    // Row `r` of `rows` as one CSV line.
    QByteArray line(const ReportData &rows, int r, const QStringList &formats) const
    {
        QStringList fields;
        for (int c = 0; c < columns.size(); ++c)
            fields.append(csvField(formatReportValue(rows.value(r, index[c]), formats[c])));
        return (fields.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8();
    }
};

// A batch of rows as report rows (the fields by their names).
class BatchRows : public ReportData {
public:
    // Only a reference to the batch is held, so a BatchRows is valid only inside the forEachBatch
    // callback that received that batch.
    explicit BatchRows(const RowBatch &batch) : m_batch(batch) {}
    int rowCount() const override { return m_batch.rowCount(); }
    QStringList fieldNames() const override { return m_batch.fieldNames(); }
    QVariant value(int row, int field) const override { return m_batch.value(row, field); }

private:
    const RowBatch &m_batch;
};


// The CSV of a list read by one statement, written as its rows come: a
// server sends them a batch at a time through a cursor, SQLite steps its
// statement a batch at a time, in the list's order, so the memory is one
// batch's whatever the list's length. Each line goes from the batch's
// column storage into bytes (CsvCells), the same bytes reportCsv() makes of
// the whole list. The file appears only when whole. Returns the number of rows.
} // namespace

qint64 reportCsvAsRowsCome(Connection &conn, const ReportQuery &q, const QList<CliReportColumn> &columns, const QString &path, int batchRows)
{
    if (const QString refused = RegisterFiles::check(path, RegisterFiles::Use::Write); !refused.isEmpty())
        throw ReportError(refused);
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw ReportError(QStringLiteral("无法写入 %1：%2").arg(path, f.errorString()));
    // The buffer starts with the byte-order mark, so the first put() writes it ahead of the
    // header.
    std::string text(TableExport::Utf8Bom.constData(), size_t(TableExport::Utf8Bom.size()));
    // put() writes the buffer and empties it. A short write throws, and the QSaveFile is then
    // destroyed without commit, so no partial file appears at the path.
    const auto put = [&] {
        if (f.write(text.data(), qint64(text.size())) != qint64(text.size()))
            throw ReportError(QStringLiteral("无法写入 %1：%2").arg(path, f.errorString()));
        text.clear();
    };
    std::optional<CsvCells> cells;
    qint64 rows = 0;
    forEachBatch(conn, q.orderedSql(conn.dialect()), q.params, batchRows, [&](const RowBatch &batch) {
        // The columns and the CsvCells writer are built from the first batch, because the field
        // names are known only once rows arrive; later batches reuse them.
        if (!cells) {
            const CsvColumns cols(BatchRows(batch), columns);
            cells.emplace(batch, cols.index, cols.formats());
            text.append(cols.header.constData(), size_t(cols.header.size()));
        }
        for (int r = 0; r < batch.rowCount(); ++r) {
            cells->appendLine(text, batch, r);
            // The buffer is flushed whenever it reaches 1 << 20 = 1,048,576 bytes, which bounds
            // the text held alongside the batch.
            if (text.size() >= (1 << 20))
                put();
        }
        rows += batch.rowCount();
    });
    // The last put() writes whatever lines remain after the final flush.
    put();
    if (!f.commit())
        throw ReportError(QStringLiteral("无法写入 %1：%2").arg(path, f.errorString()));
    return rows;
}

// The workbook of a list read by one statement, written as its rows come
// (as writeCsvAsRowsCome): libxlsxwriter keeps the sheet's rows in a file
// until the end, so the memory is one batch's. Returns the number of rows.
qint64 reportXlsxAsRowsCome(Connection &conn, const ReportQuery &q, const QList<CliReportColumn> &columns, const QString &path,
                            const QString &sheetName, int batchRows)
{
    // The writer is created from the first batch's columns. Each batch then gets its own
    // ReportTable, which resolves the same export columns against that batch's field names.
    std::optional<TableExport::XlsxWriter> book;
    QString error;
    forEachBatch(conn, q.orderedSql(conn.dialect()), q.params, batchRows, [&](const RowBatch &batch) {
        const BatchRows rows(batch);
        const ReportTable table(rows, columnsOrFields(rows, columns));
        if (!book)
            book.emplace(table.columns(), path, sheetName);
        if (!book->add(table, &error))
            throw ReportError(error);
    });
    if (!book->finish(&error))
        throw ReportError(error);
    return book->rowsWritten();
}

bool reportXlsx(const ReportData &rows, const QList<CliReportColumn> &columns, const QString &path, const QString &sheetName, QString *error)
{
    const ReportTable table(rows, columnsOrFields(rows, columns));
    return TableExport::writeXlsx(table, path, sheetName, error);
}

QByteArray reportCsv(const ReportData &rows, const QList<CliReportColumn> &columns)
{
    const CsvColumns cols(rows, columns);
    // The byte-order mark and the header line are written even when the rows are empty.
    QByteArray text = TableExport::Utf8Bom + cols.header;
    const QStringList formats = cols.formats();
    for (int r = 0; r < rows.rowCount(); ++r)
        text += cols.line(rows, r, formats);
    return text;
}

QStringList registeredReportOptions()
{
    QStringList all;
    // Duplicates are dropped and the order is first seen, with reports taken in name order, so
    // each option is declared only once to the shared parser.
    for (const CliReport &r : std::as_const(reports()))
        for (const QString &o : r.options)
            if (!all.contains(o))
                all << o;
    return all;
}

int runReport(const QStringList &args)
{
    // With no arguments, the help goes to stderr with exit code 2. An explicit --list prints it to
    // stdout and returns 0.
    if (args.isEmpty() || args[0] == QLatin1String("--list")) {
        (args.isEmpty() ? err() : out()) << usageText() << Qt::flush;
        return args.isEmpty() ? 2 : 0;
    }
    const QString name = args[0];
    auto report = reports().constFind(name);
    if (report == reports().cend())
        return fail(QStringLiteral("没有名为“%1”的报表。\n").arg(name) + usageText(), 2);

    CliReader reader{commonOptions()};
    // Only the named report's own options are added to the shared ones; the option of any other
    // report is refused by the reader.
    for (const QString &o : report->options)
        reader.options.append({o, QStringLiteral("…")});
    CliArguments a;
    if (const CliRefusal r = reader.read(args.mid(1), a))
        return fail(r.kind == CliRefusal::MissingValue ? r.text() : QStringLiteral("报表“%1”不认识参数 %2").arg(name, r.argument), 2);
    CliRegister reg;
    QString problem;
    if (!cliRegister(a, reg, problem))
        return fail(problem, 2);
    const QString pdf = a.value(QStringLiteral("--pdf")), csv = a.value(QStringLiteral("--csv")), xlsx = a.value(QStringLiteral("--xlsx"));
    const QString dateText = a.value(QStringLiteral("--date")), fromText = a.value(QStringLiteral("--from")), toText = a.value(QStringLiteral("--to"));
    // At least one output is required. Several may be given together, and each is written in turn
    // below.
    if (pdf.isEmpty() && csv.isEmpty() && xlsx.isEmpty())
        return fail(QStringLiteral("请用 --pdf OUT、--csv OUT 或 --xlsx OUT 指定输出文件"), 2);
    int maxPages = CliReportMaxPages;
    if (a.has(QStringLiteral("--max-pages"))) {
        bool ok = false;
        maxPages = a.value(QStringLiteral("--max-pages")).toInt(&ok);
        // toInt() fails on text that is not a number; zero and negative values are refused as
        // well.
        if (!ok || maxPages < 1)
            return fail(QStringLiteral("--max-pages 要写一个正整数（PDF 最多输出的页数）"), 2);
    }
    QMap<QString, QString> options;
    for (const QString &o : report->options)
        if (a.has(o))
            options.insert(o, a.value(o));

    CliReportRequest req;
    req.today = QDate::currentDate();
    req.options = options;
    switch (report->dates) {
    case CliReportDates::None:
        if (!dateText.isEmpty() || !fromText.isEmpty() || !toText.isEmpty())
            return fail(QStringLiteral("报表“%1”不按日期查询，不需要 --date、--from、--to").arg(name), 2);
        break;
    case CliReportDates::Single:
        if (!fromText.isEmpty() || !toText.isEmpty())
            return fail(QStringLiteral("报表“%1”按一个日期查询：请用 --date D").arg(name), 2);
        // An empty --date means today. Unreadable text makes parseDate return an invalid date,
        // which is refused just below.
        req.date = dateText.isEmpty() ? req.today : parseDate(dateText);
        if (!req.date.isValid())
            return fail(QStringLiteral("日期格式错误：%1（请写作 yyyy/M/d 或 yyyy-MM-dd）").arg(dateText), 2);
        break;
    case CliReportDates::Period: {
        if (!dateText.isEmpty())
            return fail(QStringLiteral("报表“%1”按一段时间查询：请用 --from D --to D").arg(name), 2);
        if (fromText.isEmpty() != toText.isEmpty())
            return fail(QStringLiteral("--from 和 --to 要一起给出"), 2);
        // Without a defaultPeriod, the default is the previous calendar month. For example, if
        // today is in March, firstOfMonth is 1 March, so from is 1 February and to is the last day
        // of February.
        const QDate firstOfMonth(req.today.year(), req.today.month(), 1);
        const std::pair<QDate, QDate> period =
            report->defaultPeriod ? report->defaultPeriod(req.today) : std::pair{firstOfMonth.addMonths(-1), firstOfMonth.addDays(-1)};
        req.from = fromText.isEmpty() ? period.first : parseDate(fromText);
        req.to = toText.isEmpty() ? period.second : parseDate(toText);
        if (!req.from.isValid())
            return fail(QStringLiteral("起始日期格式错误：%1（请写作 yyyy/M/d 或 yyyy-MM-dd）").arg(fromText), 2);
        if (!req.to.isValid())
            return fail(QStringLiteral("终止日期格式错误：%1（请写作 yyyy/M/d 或 yyyy-MM-dd）").arg(toText), 2);
        break;
    }
    }
    // qobject_cast gives null when the application object is not a QGuiApplication or there is
    // none, and painting a PDF needs fonts.
    if (!pdf.isEmpty() && !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return fail(QStringLiteral("输出 PDF 需要图形环境（字体），本进程没有"), 1);

    // For SQLite, the file's existence is checked before the connection is opened.
    if (reg.isSqlite() && !QFileInfo(reg.db).isFile())
        return fail(QStringLiteral("找不到数据库文件：%1").arg(reg.db));
    const ConnectionParams &params = reg.params;
    req.organisationName = reg.settings().organisationName();

    try {
        Connection conn;
        // A register on a read-only mount or in an immutable file is read as it is.
        conn.open(params, Connection::AllowReadOnly);
        if (Schema::inspect(conn) != Schema::State::Zentrav)
            return fail(QStringLiteral("该数据库不是 Zentrav 数据库：%1").arg(params.describe()));
        req.conn = &conn;
        // build may throw ReportError or DataError; both are caught at the end and printed as one
        // message.
        CliReportOutput output = report->build(req);
        // A list's CSV and workbook are written as its rows come; a PDF
        // reads the rows whole.
        const bool asRowsCome = output.query && !output.rows;
        if (asRowsCome && !pdf.isEmpty())
            output.rows = std::make_unique<OwnedDatasetRows>(ReportQueries::open(conn, *output.query));
        // The CSV is made in memory and the PDF page by page into a file that
        // appears only when whole; a template fault is found before either is written.
        QByteArray csvBytes;
        // The CSV is built in memory before the PDF is laid out, so a bad export column fails
        // before any file is written.
        if (!csv.isEmpty() && !asRowsCome)
            csvBytes = reportCsv(*output.rows, output.columns);
        if (!pdf.isEmpty() && output.templateName.isEmpty())
            return fail(QStringLiteral("%1 没有打印格式，只能用 --csv 或 --xlsx 导出").arg(name));
        if (!pdf.isEmpty()) {
            const ReportTemplate tpl = ReportTemplate::load(output.templateName);
            ReportInput in;
            in.tpl = &tpl;
            in.data = output.rows.get();
            in.variables = cachedVariables(output.variables);
            in.today = req.today;
            // Pages are counted first, up to one past the limit: a print-out
            // of tens of thousands of pages is refused before any is painted.
            int counted = 0;
            ReportInput count = in;
            // The sink records each page number and returns false once that number passes
            // maxPages. A counted value of maxPages + 1 therefore means the limit was exceeded.
            count.pageSink = [&](ReportPage &, int number) {
                counted = number;
                return number <= maxPages;
            };
            layoutReport(count);
            if (counted > maxPages)
                return fail(QStringLiteral("报表“%1”超过 %2 页，没有输出 PDF。请改用 --csv OUT 或 --xlsx OUT 导出，或缩小查询范围（日期、分类）；"
                                           "确要输出这么多页，请用 --max-pages N 放宽页数上限。")
                                .arg(name)
                                .arg(maxPages));
            // The total from the counting layout is handed to the painting pass.
            in.totalPages = counted;
            const int pages = writeReportPdf(in, pdf);
            out() << QStringLiteral("%1：%2 行，%3 页 → %4").arg(name).arg(output.rows->rowCount()).arg(pages).arg(pdf) << Qt::endl;
        }
        if (!csv.isEmpty()) {
            qint64 rows = 0;
            if (asRowsCome) {
                // The streamed CSV runs the report's query against the connection again, batch by
                // batch.
                rows = reportCsvAsRowsCome(conn, *output.query, output.columns, csv);
            } else {
                QString error;
                if (!writeFile(csv, csvBytes, &error))
                    return fail(error);
                rows = output.rows->rowCount();
            }
            out() << QStringLiteral("%1：%2 行 → %3").arg(name).arg(rows).arg(csv) << Qt::endl;
        }
        if (!xlsx.isEmpty()) {
            qint64 rows = 0;
            if (asRowsCome) {
                // The report's name doubles as the worksheet's name.
                rows = reportXlsxAsRowsCome(conn, *output.query, output.columns, xlsx, name);
            } else {
                QString error;
                if (!reportXlsx(*output.rows, output.columns, xlsx, name, &error))
                    return fail(error);
                rows = output.rows->rowCount();
            }
            out() << QStringLiteral("%1：%2 行 → %3").arg(name).arg(rows).arg(xlsx) << Qt::endl;
        }
        return 0;
    } catch (const ReportError &e) {
        return fail(e.message());
    } catch (const DataError &e) {
        return fail(e.fullText());
    }
}

CliCommand reportCommand()
{
    // The static initialiser runs the registrations once per process, even if reportCommand is
    // called again. Q_UNUSED then silences the unused flag.
    static const bool registered = [] {
        registerItemReports();
        registerStatReports();
        registerStocktakeReports();
        registerDueReports();
        return true;
    }();
    Q_UNUSED(registered);
    QList<CliOption> options = commonOptions();
    options.append({QStringLiteral("--list"), {}});
    // Every report's own options are declared to the shared command parser. runReport then refuses
    // those that do not belong to the named report.
    for (const QString &o : registeredReportOptions())
        options.append({o, QStringLiteral("…")});
    return {QStringLiteral("report"), QStringLiteral("打印报表或列表到 PDF，或导出到 CSV、Excel；report --list 列出报表"), usageText(), options, {},
            [](const QStringList &args) { return runReport(args); }};
}
