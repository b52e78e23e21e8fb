#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

// Rows handed to a spreadsheet: titled columns of typed values. A grid on
// screen and zentrav-cli's report rows both present themselves this way,
// and the same two writers serve them.
class ExportTable {
public:
    // What a column holds. Auto decides by each value (numbers, dates, text).
    enum class Kind { Auto, Text, Number, Money, Integer, Date, DateTime };
    struct Column {
        QString title;
        Kind kind = Kind::Auto;
    };
    virtual ~ExportTable() = default;
    virtual QList<Column> columns() const = 0;
    virtual int rowCount() const = 0;
    virtual QVariant value(int row, int column) const = 0;
};

namespace TableExport {

// Written first, so that a spreadsheet opened by a double-click reads the
// file as UTF-8 and shows Chinese text as it is.
inline const QByteArray Utf8Bom("\xEF\xBB\xBF", 3);

// One CSV field: quoted when it holds a comma, a quote or a line break. Text
// that a spreadsheet would run as a formula (starting with =, +, -, @, a tab
// or a carriage return) is written with a leading apostrophe; a plain number
// such as -12.50 is left as it is.
QString csvField(const QString &text);

// A value as plain text: numbers without thousands separators (money with
// two decimals), dates in the program's short form.
QString plainText(const QVariant &value, ExportTable::Kind kind);

// The whole table as CSV: the byte-order mark, a row of titles, then the rows.
QByteArray csv(const ExportTable &table);

// Rows as tab-separated lines (for the clipboard), without titles.
QString tabSeparated(const ExportTable &table, const QList<int> &rows, const QList<int> &columns);

// Called every few thousand rows; false stops the export (nothing is written).
using Progress = std::function<bool(int rowsDone, int rows)>;

// An Excel workbook: numbers as numbers (money "#,##0.00"), dates as dates,
// the title row frozen with `frozenColumns` beside it, columns as wide as
// their contents. Written to a file beside `path` and moved there when
// whole, so a failure leaves an earlier file of that name as it was.
// Rows beyond what one sheet holds continue on further sheets.
bool writeXlsx(const ExportTable &table, const QString &path, const QString &sheetName, QString *error,
               int frozenColumns = 0, const Progress &progress = {});

// The workbook of writeXlsx() written as its rows come, a part at a time:
// add() each part in order, then finish(); the file is the one writeXlsx()
// makes of all the rows at once. libxlsxwriter keeps each sheet's rows in a
// file of its own until the end, so the memory is a part's, whatever the
// number of rows. Given up (an error, a stop, or dropped unfinished),
// nothing is left at `path` but what was there before.
class XlsxWriter {
public:
    XlsxWriter(QList<ExportTable::Column> columns, const QString &path, const QString &sheetName, int frozenColumns = 0);
    ~XlsxWriter();
    XlsxWriter(const XlsxWriter &) = delete;
    XlsxWriter &operator=(const XlsxWriter &) = delete;
    // False when the workbook is given up; `error` says why. `progress` is
    // called every 2,000 rows with the rows written so far and `total`.
    bool add(const ExportTable &rows, QString *error, const Progress &progress = {}, int total = 0);
    bool finish(QString *error);
    qint64 rowsWritten() const;

private:
    struct State;
    std::unique_ptr<State> d;
};

// The CSV of csv() written to `path` as it is made (a long list is never
// held twice in memory), whole or not at all.
bool writeCsv(const ExportTable &table, const QString &path, QString *error, const Progress &progress = {});

} // namespace TableExport
