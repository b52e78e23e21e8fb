/*
 * Writes an ExportTable as CSV, as tab-separated text or as an xlsx workbook. cellOf first turns
 * each value into a Cell according to its column's Kind. textOf gives that cell's plain text for
 * CSV, for tab-separated output and for column sizing, while XlsxWriter::State writes it as a
 * typed workbook cell. XlsxWriter takes rows in one or more add calls and then finish. It builds
 * the workbook in a randomly named part file beside the target, renames it onto the target only
 * when finish succeeds, and removes it after a failure, a cancel, or destruction while unfinished.
 */
#include "common/tableexport.h"
#include "common/helpers.h"

#include "data/datasetmodel.h"
#include "data/money.h"
#include "data/registerfiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <xlsxwriter.h>

namespace {

using Kind = ExportTable::Kind;

// One value as a spreadsheet cell.
struct Cell {
    // Empty writes no cell at all; Date and DateTime differ in the number format and the text form
    // chosen.
    enum Type { Empty, Text, Number, Date, DateTime } type = Empty;
    double number = 0;
    QDateTime when;
    QString text;
};

// Text as a workbook stores it, at most the 32,767 characters a cell holds.
// Spreadsheets read "_xHHHH_" in a cell as the character it names (the way
// libxlsxwriter writes a carriage return, "_x000D_"), so such a sequence
// typed by a clerk is written with its underscore as "_x005F_" and comes
// back as typed. An escape is never cut in two at the end.
QByteArray storedText(const QString &text)
{
    constexpr qsizetype Most = 32767;
    const auto isHex = [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'); };
    qsizetype at = text.indexOf(QLatin1String("_x"));
    // With no "_x" at all, or with the first one already too far in for an escape to fit, the text
    // is just cut at 32,767 characters.
    if (at < 0 || at + 7 > Most)
        return text.left(Most).toUtf8();
    QString out;
    out.reserve(text.size() + 12);
    qsizetype from = 0, end = text.size();
    for (; at >= 0; at = text.indexOf(QLatin1String("_x"), at + 1)) {
        // Only an underscore, "x", four hex digits and an underscore count; any other "_x" is
        // copied as it stands.
        if (at + 6 >= text.size() || text[at + 6] != u'_' || !isHex(text[at + 2]) || !isHex(text[at + 3]) || !isHex(text[at + 4])
            || !isHex(text[at + 5]))
            continue;
        // Stops before a sequence whose seven-character escape would pass the limit; only the text
        // before that sequence is kept.
        if (out.size() + (at - from) + 7 > Most) {
            end = at; // the escape would not fit whole
            break;
        }
        out += QStringView(text).sliced(from, at - from);
        // For example "a_x0041_b" becomes "a_x005F_x0041_b": the underscore is replaced by its own
        // escape.
        out += QLatin1String("_x005F_");
        // Resumes at the "x", so the original sequence follows the new escape unchanged.
        from = at + 1;
    }
    // The tail is cut to whatever room the escapes left.
    out += QStringView(text).sliced(from, end - from).left(std::max<qsizetype>(0, Most - out.size()));
    return out.toUtf8();
}

QDateTime dateTimeOf(const QVariant &v)
{
    // Dates become midnight of that day; other values are read as trimmed text in the listed
    // forms, the first that parses wins, and anything else gives an invalid QDateTime.
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime();
    if (v.typeId() == QMetaType::QDate)
        return v.toDate().startOfDay();
    const QString t = v.toString().trimmed();
    for (const char *f : {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-dd", "yyyy/M/d"}) {
        const QDateTime dt = QDateTime::fromString(t, QLatin1String(f));
        if (dt.isValid())
            return dt;
    }
    return {};
}

Cell cellOf(const QVariant &v, Kind kind)
{
    Cell c;
    // Missing, null and byte-array values write nothing.
    if (!v.isValid() || v.isNull() || v.typeId() == QMetaType::QByteArray)
        return c;
    const bool numeric = IsNumericType(v.typeId());
    switch (kind) {
    case Kind::Number:
    case Kind::Money:
    case Kind::Integer: {
        bool ok = numeric;
        // Values of a numeric type are taken as they are; text is trimmed and parsed, and a failed
        // parse falls through to plain text.
        const double x = numeric ? v.toDouble() : v.toString().trimmed().toDouble(&ok);
        if (ok && kind == Kind::Money && !Money::isReadable(x)) {
            // An amount no money field takes, written by another program: named, not printed as "inf".
            c.type = Cell::Text;
            c.text = Money::notANumberText();
            return c;
        }
        // Infinite or NaN results in non-money columns are also written as text; an Integer column
        // is rounded, so 2.5 gives 3.
        if (ok && std::isfinite(x)) {
            c.type = Cell::Number;
            c.number = kind == Kind::Integer ? std::round(x) : x;
            return c;
        }
        break;
    }
    case Kind::Date:
    case Kind::DateTime: {
        const QDateTime dt = dateTimeOf(v);
        // A date column whose value does not parse is written as its text.
        if (dt.isValid()) {
            c.type = kind == Kind::Date ? Cell::Date : Cell::DateTime;
            c.when = dt;
            return c;
        }
        break;
    }
    case Kind::Auto:
        if (numeric) {
            c.type = Cell::Number;
            c.number = v.toDouble();
            return c;
        }
        if (v.typeId() == QMetaType::QDateTime || v.typeId() == QMetaType::QDate) {
            c.when = dateTimeOf(v);
            // With no column kind to go by, a value at exactly midnight counts as a date, and any
            // other time as a date and time.
            c.type = c.when.time() == QTime(0, 0) ? Cell::Date : Cell::DateTime;
            return c;
        }
        break;
    case Kind::Text: break;
    }
    c.type = Cell::Text;
    // Date values that reach here are formatted as DatasetModel shows them, and every other value
    // as its string; empty text becomes an Empty cell.
    c.text = v.typeId() == QMetaType::QDateTime || v.typeId() == QMetaType::QDate ? DatasetModel::format(v, DatasetModel::Format::Auto)
                                                                                 : v.toString();
    if (c.text.isEmpty())
        c.type = Cell::Empty;
    return c;
}

QString textOf(const Cell &c, const QVariant &v, Kind kind)
{
    switch (c.type) {
    case Cell::Empty: return {};
    case Cell::Text: return c.text;
    case Cell::Date: return DatasetModel::shortDate(c.when.date());
    case Cell::DateTime: return DatasetModel::shortDate(c.when.date()) + c.when.time().toString(QStringLiteral(" HH:mm:ss"));
    case Cell::Number:
        if (kind == Kind::Money)
            return Money::plainText(c.number);
        // A number in a non-money column shows as a whole number when the column is Integer or the
        // value's type is numeric but not floating point, so 12 stays "12"; floating values use
        // the ZeroHash format.
        if (kind == Kind::Integer || (IsNumericType(v.typeId()) && v.typeId() != QMetaType::Double && v.typeId() != QMetaType::Float))
            return QString::number(qint64(std::llround(c.number)));
        return DatasetModel::format(c.number, DatasetModel::Format::ZeroHash);
    }
    return {};
}

// Columns of a sheet in the width of their text: a CJK character takes two.
int displayWidth(const QString &s)
{
    int w = 0;
    for (const QChar ch : s)
        w += ch.unicode() >= 0x2E80 ? 2 : 1;
    return w;
}

QString sheetNameOf(QString name, int part)
{
    static const QRegularExpression bad(QStringLiteral("[\\[\\]:*?/\\\\]"));
    // Characters a sheet name cannot hold become underscores, so "a/b" gives "a_b".
    name.replace(bad, QStringLiteral("_"));
    name = name.trimmed();
    if (name.isEmpty())
        name = QStringLiteral("Sheet");
    const QString suffix = part > 1 ? QStringLiteral(" (%1)").arg(part) : QString();
    // Excel takes at most 31 characters and no apostrophe at either end.
    name = name.left(31 - suffix.size());
    while (name.startsWith(QLatin1Char('\'')))
        name.remove(0, 1);
    while (name.endsWith(QLatin1Char('\'')))
        name.chop(1);
    // A name that was only apostrophes falls back to "Sheet".
    return (name.isEmpty() ? QStringLiteral("Sheet") : name) + suffix;
}

QString partPath(const QString &path)
{
    for (;;) {
        // Zero-padded six-digit random numbers are tried until no file of that name exists, giving
        // names like "out.xlsx.part-004217".
        const QString p = QStringLiteral("%1.part-%2").arg(path).arg(QRandomGenerator::global()->generate() % 1000000, 6, 10, QLatin1Char('0'));
        if (!QFileInfo::exists(p))
            return p;
    }
}

// Titled columns without rows: a workbook finished before any row came.
class NoRows : public ExportTable {
public:
    // finish uses this when no add came, so the workbook still gets its title row.
    explicit NoRows(QList<Column> columns) : m_columns(std::move(columns)) {}
    QList<Column> columns() const override { return m_columns; }
    int rowCount() const override { return 0; }
    QVariant value(int, int) const override { return {}; }

private:
    QList<Column> m_columns;
};

// Rows of data one sheet holds under its title row.
constexpr int SheetRows = 1048575;
// Rows looked at to size the columns.
constexpr int SizingRows = 2000;

} // namespace

namespace TableExport {

QString csvField(const QString &text)
{
    static const QRegularExpression plainNumber(QStringLiteral("^[+-]?[0-9][0-9,]*(\\.[0-9]+)?$"));
    QString s = text;
    if (!s.isEmpty()) {
        const QChar first = s.at(0);
        const bool formulaLike = first == QLatin1Char('=') || first == QLatin1Char('+') || first == QLatin1Char('-') || first == QLatin1Char('@')
                                 || first == QLatin1Char('\t') || first == QLatin1Char('\r');
        // A leading character that a spreadsheet would take as the start of a formula gets an
        // apostrophe, so "=SUM(A1)" becomes "'=SUM(A1)"; a plain signed number such as "-1,234.50"
        // is left alone.
        if (formulaLike && !plainNumber.match(s).hasMatch())
            s.prepend(QLatin1Char('\''));
    }
    if (!s.contains(QLatin1Char(',')) && !s.contains(QLatin1Char('"')) && !s.contains(QLatin1Char('\n')) && !s.contains(QLatin1Char('\r')))
        return s;
    // Fields holding a comma, quote or line break are quoted with inner quotes doubled: a"b,c
    // becomes "a""b,c".
    s.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + s + QLatin1Char('"');
}

QString plainText(const QVariant &value, ExportTable::Kind kind)
{
    return textOf(cellOf(value, kind), value, kind);
}

namespace {

// The CSV line of the titles (row -1) or of one row.
QByteArray csvLine(const ExportTable &table, const QList<ExportTable::Column> &cols, int row)
{
    QStringList line;
    for (int c = 0; c < cols.size(); ++c)
        line << csvField(row < 0 ? cols[c].title : plainText(table.value(row, c), cols[c].kind));
    return (line.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8();
}

} // namespace

QByteArray csv(const ExportTable &table)
{
    const QList<ExportTable::Column> cols = table.columns();
    QByteArray out = Utf8Bom + csvLine(table, cols, -1);
    for (int r = 0; r < table.rowCount(); ++r)
        out += csvLine(table, cols, r);
    return out;
}

bool writeCsv(const ExportTable &table, const QString &path, QString *error, const Progress &progress)
{
    const QList<ExportTable::Column> cols = table.columns();
    const int rows = table.rowCount();
    // A refused path fails before the file is opened, with the reason as the error.
    if (const QString refused = RegisterFiles::check(path, RegisterFiles::Use::Write); !refused.isEmpty()) {
        *error = refused;
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure or
    // a cancel leaves any existing file as it was.
    QSaveFile f(path);
    auto failed = [&] {
        *error = QStringLiteral("无法写入 %1：%2").arg(QDir::toNativeSeparators(path), f.errorString());
        f.cancelWriting();
        return false;
    };
    if (!f.open(QIODevice::WriteOnly))
        return failed();
    QByteArray buf = Utf8Bom + csvLine(table, cols, -1);
    for (int r = 0; r < rows; ++r) {
        buf += csvLine(table, cols, r);
        // The buffer goes to the file each time it reaches 1 MiB, so memory stays bounded on large
        // tables.
        if (buf.size() >= (1 << 20)) {
            if (f.write(buf) != buf.size())
                return failed();
            buf.clear();
        }
        // Progress is reported every 2000 rows; a false return cancels and discards the file.
        if (progress && (r + 1) % 2000 == 0 && !progress(r + 1, rows)) {
            f.cancelWriting();
            *error = QStringLiteral("导出已取消");
            return false;
        }
    }
    // The remainder is written and then committed; if either step fails, the file's error is
    // reported.
    if (f.write(buf) != buf.size() || !f.commit())
        return failed();
    if (progress)
        progress(rows, rows);
    return true;
}

QString tabSeparated(const ExportTable &table, const QList<int> &rows, const QList<int> &columns)
{
    const QList<ExportTable::Column> cols = table.columns();
    QStringList lines;
    for (int r : rows) {
        QStringList cells;
        for (int c : columns) {
            QString t = plainText(table.value(r, c), cols[c].kind);
            // Tabs and line breaks inside a value become spaces, so each row stays one line and
            // each cell one field.
            t.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
            cells << t;
        }
        lines << cells.join(QLatin1Char('\t'));
    }
    // Rows and columns come in the order the lists give; an empty row list gives an empty string,
    // and any other result ends in a newline.
    return lines.isEmpty() ? QString() : lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Everything one workbook export keeps between calls: the columns, the target and part file, the
// open workbook and its current sheet, the shared formats, the column widths, the first
// libxlsxwriter error and the row counts. started keeps start from running twice, and over stops a
// dropped or finished writer from writing again.
struct XlsxWriter::State {
    QList<ExportTable::Column> cols;
    QString path, sheetName, partFile;
    int frozenColumns = 0;
    lxw_workbook *wb = nullptr;
    lxw_worksheet *ws = nullptr;
    std::vector<lxw_worksheet *> sheets;
    lxw_format *title = nullptr, *money = nullptr, *integer = nullptr, *date = nullptr, *dateTime = nullptr;
    QList<int> widths;
    lxw_error failed = LXW_NO_ERROR;
    int sheetRow = 0;
    qint64 rows = 0;
    bool started = false, over = false;

    void note(lxw_error e)
    {
        // Only the first error is kept, so the message names the earliest failure.
        if (e != LXW_NO_ERROR && failed == LXW_NO_ERROR)
            failed = e;
    }
    int lastCol() const { return std::max(0, int(cols.size()) - 1); }
    bool startSheet()
    {
        // The part number is the count of sheets so far plus one, so the second sheet gets " (2)".
        const QByteArray name = sheetNameOf(sheetName, int(sheets.size()) + 1).toUtf8();
        ws = workbook_add_worksheet(wb, name.constData());
        if (!ws) {
            note(LXW_ERROR_SHEETNAME_LENGTH_EXCEEDED);
            return false;
        }
        sheets.push_back(ws);
        // Freezes the title row and the first frozenColumns columns, clamped to the column count.
        worksheet_freeze_panes(ws, 1, lxw_col_t(std::clamp(frozenColumns, 0, int(cols.size()))));
        for (int c = 0; c < cols.size(); ++c)
            note(worksheet_write_string(ws, 0, lxw_col_t(c), cols[c].title.toUtf8().constData(), title));
        sheetRow = 1;
        return true;
    }
    // The target checked, the workbook begun with its first sheet.
    bool start(QString *error)
    {
        // Set first, so a failed start is not retried; add then drops the writer.
        started = true;
        const QFileInfo target(path);
        if (target.isDir()) {
            *error = QStringLiteral("%1 是一个文件夹").arg(QDir::toNativeSeparators(path));
            return false;
        }
        // Moving the finished workbook over an open register would take its file from under it.
        if (const QString refused = RegisterFiles::check(path, RegisterFiles::Use::Write); !refused.isEmpty()) {
            *error = refused;
            return false;
        }
        if (!target.absoluteDir().exists()) {
            *error = QStringLiteral("文件夹不存在：%1").arg(QDir::toNativeSeparators(target.absolutePath()));
            return false;
        }
        // Column widths from the titles and the first rows (sizeBy).
        for (const ExportTable::Column &c : std::as_const(cols))
            widths << displayWidth(c.title);

        // The workbook is built in a part file beside the target, which finish renames onto it.
        partFile = partPath(target.absoluteFilePath());
        lxw_workbook_options options = {};
        // constant_memory makes libxlsxwriter flush each row as it goes, so rows must arrive in
        // order; zip64 allows a package over 4 GB.
        options.constant_memory = LXW_TRUE;
        options.use_zip64 = LXW_TRUE;
        wb = workbook_new_opt(QFile::encodeName(partFile).constData(), &options);
        if (!wb) {
            *error = QStringLiteral("无法建立 Excel 文件 %1").arg(QDir::toNativeSeparators(path));
            return false;
        }
        title = workbook_add_format(wb);
        format_set_bold(title);
        format_set_align(title, LXW_ALIGN_CENTER);
        format_set_align(title, LXW_ALIGN_VERTICAL_CENTER);
        format_set_bg_color(title, 0xF0F0E6);
        format_set_bottom(title, LXW_BORDER_THIN);
        money = workbook_add_format(wb);
        format_set_num_format(money, "#,##0.00");
        integer = workbook_add_format(wb);
        format_set_num_format(integer, "0");
        date = workbook_add_format(wb);
        format_set_num_format(date, "yyyy/m/d");
        dateTime = workbook_add_format(wb);
        format_set_num_format(dateTime, "yyyy/m/d hh:mm:ss");
        // A failed first sheet leaves ws null with an error noted; add's loop then stops and
        // reports it.
        startSheet();
        return true;
    }
    // Widens the columns for row `r`, one of the first rows.
    void sizeBy(const ExportTable &table, int r)
    {
        for (int c = 0; c < cols.size(); ++c) {
            const QVariant v = table.value(r, c);
            const Cell cell = cellOf(v, cols[c].kind);
            int w = displayWidth(textOf(cell, v, cols[c].kind));
            // A money text of 12 characters is counted as 15, which leaves room for the separators
            // that the #,##0.00 format adds.
            if (cell.type == Cell::Number && cols[c].kind == Kind::Money)
                w += w / 4; // thousands separators
            widths[c] = std::max(widths[c], w);
        }
    }
    // Every sheet's columns as wide as the titles and the first rows; set
    // once those rows are written (libxlsxwriter writes the widths when it
    // puts the sheet together, so the file is as if set first).
    void setWidths()
    {
        // Each width gets two characters of padding and is held between 6 and 60, so a title of
        // width 4 gives 6 and text of width 70 gives 60.
        for (lxw_worksheet *sheet : sheets)
            for (int c = 0; c < cols.size(); ++c)
                note(worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), std::clamp(widths[c] + 2, 6, 60), nullptr));
    }
    void writeRow(const ExportTable &table, int r)
    {
        for (int c = 0; c < cols.size(); ++c) {
            const QVariant v = table.value(r, c);
            const Cell cell = cellOf(v, cols[c].kind);
            const lxw_row_t row = lxw_row_t(sheetRow);
            const lxw_col_t col = lxw_col_t(c);
            switch (cell.type) {
            case Cell::Empty: break;
            case Cell::Text: note(worksheet_write_string(ws, row, col, storedText(cell.text).constData(), nullptr)); break;
            case Cell::Number:
                note(worksheet_write_number(ws, row, col, cell.number,
                                            cols[c].kind == Kind::Money ? money : cols[c].kind == Kind::Integer ? integer : nullptr));
                break;
            case Cell::Date:
            case Cell::DateTime: {
                const QDate d = cell.when.date();
                const QTime t = cell.when.time();
                // Excel dates start in 1900, so a date outside 1900 to 9999 is written as its text
                // instead.
                if (d.year() < 1900 || d.year() > 9999) {
                    note(worksheet_write_string(ws, row, col, textOf(cell, v, cols[c].kind).toUtf8().constData(), nullptr));
                    break;
                }
                lxw_datetime dt = {d.year(), d.month(), d.day(), t.hour(), t.minute(), double(t.second())};
                note(worksheet_write_datetime(ws, row, col, &dt, cell.type == Cell::Date ? date : dateTime));
                break;
            }
            }
        }
        ++sheetRow;
    }
    // Closes and removes the unfinished workbook.
    void drop()
    {
        over = true;
        // After a successful finish wb is already null, so the destructor leaves the renamed
        // workbook alone.
        if (!wb)
            return;
        workbook_close(wb);
        wb = nullptr;
        QFile::remove(partFile);
    }
    QString failure(lxw_error e) const
    {
        return QStringLiteral("无法写入 Excel 文件 %1：%2").arg(QDir::toNativeSeparators(path), QString::fromUtf8(lxw_strerror(e)));
    }
};

XlsxWriter::XlsxWriter(QList<ExportTable::Column> columns, const QString &path, const QString &sheetName, int frozenColumns)
    : d(std::make_unique<State>())
{
    d->cols = std::move(columns);
    d->path = path;
    d->sheetName = sheetName;
    d->frozenColumns = frozenColumns;
}

XlsxWriter::~XlsxWriter()
{
    // Drops an unfinished workbook; after finish it only marks the writer over.
    d->drop();
}

qint64 XlsxWriter::rowsWritten() const
{
    return d->rows;
}

bool XlsxWriter::add(const ExportTable &rows, QString *error, const Progress &progress, int total)
{
    // A dropped or finished writer takes no more rows and returns false without setting error.
    if (d->over)
        return false;
    if (!d->started && !d->start(error)) {
        d->drop();
        return false;
    }
    for (int r = 0; r < rows.rowCount() && d->failed == LXW_NO_ERROR; ++r) {
        if (!d->ws) // a sheet that could not be added
            break;
        // A full sheet gets its autofilter over the title and data rows before the next sheet
        // starts: after 1,048,575 data rows sheetRow is 1,048,576.
        if (d->sheetRow > SheetRows) {
            worksheet_autofilter(d->ws, 0, 0, lxw_row_t(d->sheetRow - 1), lxw_col_t(d->lastCol()));
            if (!d->startSheet())
                break;
        }
        // rows counts across all add calls, so only the first SizingRows rows of the whole export
        // are measured.
        if (d->rows < SizingRows)
            d->sizeBy(rows, r);
        d->writeRow(rows, r);
        ++d->rows;
        // Progress counts rows across calls against the caller's total; a false return drops the
        // workbook.
        if (progress && d->rows % 2000 == 0 && !progress(int(d->rows), total)) {
            d->drop();
            *error = QStringLiteral("导出已取消");
            return false;
        }
    }
    if (d->failed != LXW_NO_ERROR) {
        *error = d->failure(d->failed);
        d->drop();
        return false;
    }
    return true;
}

bool XlsxWriter::finish(QString *error)
{
    if (d->over)
        return false;
    // A writer given no rows still writes a workbook holding only the titles.
    if (!d->started && !add(NoRows(d->cols), error))
        return false;
    if (d->ws)
        worksheet_autofilter(d->ws, 0, 0, lxw_row_t(std::max(0, d->sheetRow - 1)), lxw_col_t(d->lastCol()));
    d->setWidths();
    const lxw_error closed = workbook_close(d->wb);
    d->wb = nullptr;
    d->over = true;
    if (d->failed != LXW_NO_ERROR || closed != LXW_NO_ERROR) {
        QFile::remove(d->partFile);
        *error = d->failure(d->failed != LXW_NO_ERROR ? d->failed : closed);
        return false;
    }
    // Only a workbook closed without error replaces the target; a failed rename reports errno and
    // removes the part file.
    if (std::rename(QFile::encodeName(d->partFile).constData(), QFile::encodeName(QFileInfo(d->path).absoluteFilePath()).constData()) != 0) {
        *error = QStringLiteral("无法写入 %1：%2").arg(QDir::toNativeSeparators(d->path), QString::fromLocal8Bit(std::strerror(errno)));
        QFile::remove(d->partFile);
        return false;
    }
    return true;
}

bool writeXlsx(const ExportTable &table, const QString &path, const QString &sheetName, QString *error, int frozenColumns,
               const Progress &progress)
{
    XlsxWriter w(table.columns(), path, sheetName, frozenColumns);
    const int rows = table.rowCount();
    // One add of the whole table, then finish; a failure in either leaves error set and the target
    // untouched.
    if (!w.add(table, error, progress, rows) || !w.finish(error))
        return false;
    if (progress)
        progress(rows, rows);
    return true;
}

} // namespace TableExport
