#pragma once
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <vector>

// A spreadsheet as the import sees it: the first row's texts as headers,
// then the rows below, each cell a QString, a double, a bool or (for a
// number an .xlsx file formats as a date) a QDateTime in no time zone; empty
// cells are null. Rows that are wholly empty are passed over.
struct Sheet {
    QStringList headers;
    std::vector<QVariantList> rows;
    std::vector<qint64> lines; // each row's line in the file (the header is line 1)
    QStringList notes;         // what was passed over (further sheets that do not continue the first)
};

namespace SheetReader {

// Called every few thousand rows read; false stops (ImportError "cancelled").
using Progress = std::function<bool(qint64 rows)>;

// .xlsx (through minizip and Qt's XML reader) or .csv; throws ImportError.
Sheet read(const QString &path, const Progress &progress = {});

// An .xlsx workbook: its first sheet, and the sheets after it that carry the
// same header row (Zentrav's export goes on to further sheets past Excel's
// 1,048,576 rows).
Sheet readXlsx(const QString &path, const Progress &progress = {});

// A comma- or tab-separated file in UTF-8 (with or without a byte-order
// mark) or else GBK. Every cell is text; a leading apostrophe that guards a
// formula (as Zentrav's CSV export writes "'=…") is taken off again.
Sheet readCsv(const QString &path, const Progress &progress = {});

// An Excel serial date (days since 1899-12-30) as a date and time to the second.
QDateTime fromSerial(double serial, bool date1904 = false);

} // namespace SheetReader
