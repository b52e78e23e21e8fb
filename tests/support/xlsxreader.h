#pragma once
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// A small reader of the xlsx files the program writes, for tests: the cells
// of each sheet with their type and number format, the frozen pane and the
// column widths, read from the zip's XML parts.
struct XlsxCell {
    QString type;   // "n" number, "s"/"inlineStr"/"str" text
    QString value;  // the number as written, or the text
    QString format; // the cell's number format code ("" for General)
};

struct XlsxSheet {
    QString name;
    QMap<QString, XlsxCell> cells; // by reference, "A1"
    QString frozenCell;            // the pane's top-left cell when frozen ("B2")
    QList<double> widths;          // by column from A
    int lastRow = 0;               // the highest row number written
    XlsxCell cell(const QString &ref) const { return cells.value(ref); }
};

struct XlsxBook {
    bool ok = false;
    QString error;
    QList<XlsxSheet> sheets;
};

XlsxBook readXlsx(const QString &path);
// A part of the zip by name, empty when absent.
QByteArray readZipPart(const QString &path, const QString &part);
