#pragma once
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

// One row of a spreadsheet: its cells by column (from 0). Only cells that
// hold a value are kept, so a row with one value far out to the right costs
// one cell, not a row widened to that column. Read like a list: size() is
// one past the last column that holds a value, and a column without a value
// reads as a null QVariant.
class SheetRow {
public:
    SheetRow() = default;
    SheetRow(const QVariantList &cells); // NOLINT: a list of cells is a row
    SheetRow(std::initializer_list<QVariant> cells);

    qsizetype size() const { return m_cells.empty() ? 0 : m_cells.back().first + 1; }
    const QVariant &operator[](qsizetype column) const;
    QVariant value(qsizetype column) const { return (*this)[column]; }
    // Sets a column's value; a null value empties it.
    void set(int column, QVariant value);
    // The cells that hold a value, in column order.
    const std::vector<std::pair<int, QVariant>> &cells() const { return m_cells; }
    qsizetype count() const { return qsizetype(m_cells.size()); }
    void clear() { m_cells.clear(); }
    // The row as a list up to its last value.
    QVariantList toList() const;

private:
    std::vector<std::pair<int, QVariant>> m_cells;
};

// A spreadsheet as the import sees it: the first row's texts as headers,
// then the rows below, each cell a QString, a double, a bool or (for a
// number an .xlsx file formats as a date) a QDateTime in no time zone; empty
// cells are null. Rows that are wholly empty are passed over.
struct Sheet {
    QStringList headers;
    std::vector<SheetRow> rows;
    std::vector<qint64> lines; // each row's line in the file (the header is line 1)
    QStringList notes;         // what was passed over (further sheets that do not continue the first)
};

// The most a file may hold before the import refuses it. A workbook packs
// its text tightly (a few kilobytes of .xlsx can unpack to gigabytes), so
// every part is bounded as it is unpacked, and the rows and cells kept by
// their count. The defaults take a 1,000,000-row ledger as Zentrav exports
// it (about 1.1 GB of sheet XML, 30 million cells) with room to spare.
struct SheetLimits {
    qint64 partBytes = qint64(64) << 20;           // workbook.xml, its relationships, styles.xml: each unpacked
    qint64 sharedStringBytes = qint64(512) << 20;  // xl/sharedStrings.xml unpacked
    qint64 sharedStrings = 16'000'000;             // texts in it
    qint64 sheetBytes = qint64(2) << 30;           // one worksheet unpacked
    qint64 workbookBytes = qint64(4) << 30;        // every part read, unpacked, together
    qint64 csvBytes = qint64(2) << 30;             // a CSV file
    qint64 rows = 2'000'000;                       // rows kept, every sheet together
    qint64 cells = 50'000'000;                     // cells that hold a value, every sheet together
    qint64 cellCharacters = 32767;                 // one cell's text (Excel's own limit)
    qint64 fields = 16384;                         // cells of one CSV line (Excel's columns, A to XFD)
    qint64 elementBytes = qint64(4) << 20;         // XML of one tag or one run of text
};

namespace SheetReader {

// Called every few thousand rows read (and every few megabytes unpacked); false stops (ImportError "cancelled").
using Progress = std::function<bool(qint64 rows)>;

// .xlsx (through minizip and Qt's XML reader) or .csv; throws ImportError.
Sheet read(const QString &path, const Progress &progress = {}, const SheetLimits &limits = {});

// An .xlsx workbook: its first sheet, and the sheets after it that carry the
// same header row (Zentrav's export goes on to further sheets past Excel's
// 1,048,576 rows).
Sheet readXlsx(const QString &path, const Progress &progress = {}, const SheetLimits &limits = {});

// A comma- or tab-separated file in UTF-8 (with or without a byte-order
// mark) or else GBK. Every cell is text; a leading apostrophe that guards a
// formula (as Zentrav's CSV export writes "'=…") is taken off again.
Sheet readCsv(const QString &path, const Progress &progress = {}, const SheetLimits &limits = {});

// An Excel serial date as a date and time to the second. In the 1900 date
// system the serials count from 1 = 1900-01-01 and take 1900 for a leap
// year, as Excel and libxlsxwriter do: 60 is the 29 February that never was
// (read as the 28th) and from 61 = 1900-03-01 on they are days since
// 1899-12-30. In the 1904 system they are days since 1904-01-01.
QDateTime fromSerial(double serial, bool date1904 = false);

// Text as a workbook stores it, with the "_xHHHH_" escapes its writers use
// for characters XML cannot hold (libxlsxwriter writes a carriage return as
// "_x000D_") decoded; "_x005F_" is a literal underscore.
QString decodeEscapes(const QString &stored);

} // namespace SheetReader
