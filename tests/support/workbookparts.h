#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

// Workbooks written part by part through minizip, as another program (or a
// hostile one) might write them: the parts a reader must survive, kept tiny
// on disk however large they unpack.
struct WorkbookPart {
    QString name;      // "xl/worksheets/sheet1.xml"
    QByteArray head;   // written once
    QByteArray repeat; // then written `times` times
    qint64 times = 0;
    QByteArray tail;   // and written once at the end
    qint64 size() const { return head.size() + repeat.size() * times + tail.size(); }
};

// Writes the parts as a zip; false when minizip or zlib fail. A repeated
// piece is compressed once and its compressed bytes written `times` times
// (each copy begins after a full flush, so it refers to nothing before it):
// gigabytes unpacked take a few megabytes and no time to write.
bool writeWorkbook(const QString &path, const QList<WorkbookPart> &parts);

// The parts of a one-sheet workbook around the sheet's <sheetData> rows,
// with an optional shared strings part.
QList<WorkbookPart> oneSheetWorkbook(const WorkbookPart &rows, const WorkbookPart &sharedStrings = {});
