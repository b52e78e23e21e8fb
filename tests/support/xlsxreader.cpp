/*
 * Reads back the cells, number formats, frozen pane, column widths and last row of an xlsx file
 * for test checks. readXlsx takes the workbook, styles and shared-strings parts out of the zip
 * with readZipPart. It turns styles into format codes listed by cellXfs position and shared
 * strings into texts listed by string number. It then streams each worksheet's XML, resolving a
 * cell's style index and shared-string index against those lists. Sheets are matched to parts by
 * position: the n-th sheet named in workbook.xml is read from xl/worksheets/sheet{n}.xml, counting
 * from 1.
 */
#include "support/xlsxreader.h"

#include <QFile>
#include <QXmlStreamReader>
#include <minizip/unzip.h>

QByteArray readZipPart(const QString &path, const QString &part)
{
    unzFile z = unzOpen(QFile::encodeName(path).constData());
    if (!z)
        return {};
    QByteArray out;
    // The name match is case-sensitive (last argument 1). A missing archive, a missing part and an
    // empty part all give an empty result.
    if (unzLocateFile(z, part.toUtf8().constData(), 1) == UNZ_OK && unzOpenCurrentFile(z) == UNZ_OK) {
        char buf[65536];
        int n;
        // Reading stops at zero (the end) or at a negative error code, keeping whatever was read
        // before.
        while ((n = unzReadCurrentFile(z, buf, sizeof buf)) > 0)
            out.append(buf, n);
        unzCloseCurrentFile(z);
    }
    unzClose(z);
    return out;
}

namespace {

// numFmtId -> format code, by cellXfs index.
QList<QString> cellFormats(const QByteArray &styles)
{
    QMap<int, QString> custom;
    QList<QString> xfs;
    QXmlStreamReader x(styles);
    // Only xf elements inside cellXfs count; those in cellStyleXfs would otherwise shift every
    // index.
    bool inXfs = false;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement() && x.name() == QLatin1String("numFmt"))
            custom.insert(x.attributes().value(QLatin1String("numFmtId")).toInt(), x.attributes().value(QLatin1String("formatCode")).toString());
        else if (x.isStartElement() && x.name() == QLatin1String("cellXfs"))
            inXfs = true;
        else if (x.isEndElement() && x.name() == QLatin1String("cellXfs"))
            inXfs = false;
        else if (inXfs && x.isStartElement() && x.name() == QLatin1String("xf")) {
            const int id = x.attributes().value(QLatin1String("numFmtId")).toInt();
            // Built-in formats the writer uses by number.
            static const QMap<int, QString> builtin = {{0, QString()}, {1, QStringLiteral("0")}, {2, QStringLiteral("0.00")},
                                                       {3, QStringLiteral("#,##0")}, {4, QStringLiteral("#,##0.00")}, {14, QStringLiteral("m/d/yyyy")}};
            // A custom numFmt with the same id takes precedence over the built-in code, and an id
            // in neither map gives an empty string, read as General. Example: numFmt 164 with code
            // "0.000" and cellXfs holding xf ids 0 and 164 give ["", "0.000"], so a cell with
            // s="1" gets "0.000".
            xfs << custom.value(id, builtin.value(id));
        }
    }
    return xfs;
}

QList<QString> sharedStrings(const QByteArray &xml)
{
    QList<QString> out;
    QXmlStreamReader x(xml);
    QString current;
    bool inSi = false;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement() && x.name() == QLatin1String("si")) {
            inSi = true;
            current.clear();
        } else if (inSi && x.isStartElement() && x.name() == QLatin1String("t")) {
            // Each t inside one si is appended, so a string split into rich-text runs comes back
            // whole; string number k is the k-th si.
            current += x.readElementText();
        } else if (x.isEndElement() && x.name() == QLatin1String("si")) {
            inSi = false;
            out << current;
        }
    }
    return out;
}

QList<QString> sheetNames(const QByteArray &workbook)
{
    QList<QString> names;
    QXmlStreamReader x(workbook);
    while (!x.atEnd()) {
        x.readNext();
        // Names in document order; their positions choose the worksheet parts in readXlsx.
        if (x.isStartElement() && x.name() == QLatin1String("sheet"))
            names << x.attributes().value(QLatin1String("name")).toString();
    }
    return names;
}

} // namespace

XlsxBook readXlsx(const QString &path)
{
    XlsxBook book;
    const QByteArray workbook = readZipPart(path, QStringLiteral("xl/workbook.xml"));
    if (workbook.isEmpty()) {
        book.error = QStringLiteral("no xl/workbook.xml in %1").arg(path);
        return book;
    }
    // Absent styles or shared-strings parts give empty lists, and every lookup below then yields
    // an empty string.
    const QList<QString> formats = cellFormats(readZipPart(path, QStringLiteral("xl/styles.xml")));
    const QList<QString> strings = sharedStrings(readZipPart(path, QStringLiteral("xl/sharedStrings.xml")));
    const QList<QString> names = sheetNames(workbook);
    for (int i = 0; i < names.size(); ++i) {
        XlsxSheet sheet;
        sheet.name = names[i];
        QXmlStreamReader x(readZipPart(path, QStringLiteral("xl/worksheets/sheet%1.xml").arg(i + 1)));
        XlsxCell cell;
        QString ref;
        while (!x.atEnd()) {
            x.readNext();
            if (!x.isStartElement()) {
                // A cell is stored when its element closes, after any v or t inside it has been
                // read; until then a shared string's value is its index. Example: t="s" with
                // <v>2</v> becomes the third shared string, and an index past the end gives an
                // empty value.
                if (x.isEndElement() && x.name() == QLatin1String("c")) {
                    if (cell.type == QLatin1String("s"))
                        cell.value = strings.value(cell.value.toInt());
                    sheet.cells.insert(ref, cell);
                }
                continue;
            }
            const auto a = x.attributes();
            if (x.name() == QLatin1String("pane")) {
                if (a.value(QLatin1String("state")) == QLatin1String("frozen"))
                    sheet.frozenCell = a.value(QLatin1String("topLeftCell")).toString();
            } else if (x.name() == QLatin1String("col")) {
                const int min = a.value(QLatin1String("min")).toInt(), max = a.value(QLatin1String("max")).toInt();
                // Each column from min to max gets the width, and skipped columns are padded with
                // 0: min=2, max=3, width=12 on an empty list gives [0, 12, 12].
                for (int c = min; c <= max; ++c) {
                    while (sheet.widths.size() < c)
                        sheet.widths << 0;
                    sheet.widths[c - 1] = a.value(QLatin1String("width")).toDouble();
                }
            } else if (x.name() == QLatin1String("row")) {
                // Rows need not come in order; the largest r seen is kept.
                sheet.lastRow = std::max(sheet.lastRow, a.value(QLatin1String("r")).toInt());
            } else if (x.name() == QLatin1String("c")) {
                ref = a.value(QLatin1String("r")).toString();
                // A new c resets the pending cell. No t attribute means a number, and a missing s
                // reads as index 0, the first cellXfs entry.
                cell = XlsxCell{a.hasAttribute(QLatin1String("t")) ? a.value(QLatin1String("t")).toString() : QStringLiteral("n"), QString(),
                                formats.value(a.value(QLatin1String("s")).toInt())};
            } else if (x.name() == QLatin1String("v")) {
                // v replaces the value, while inline-string t text is appended so several runs
                // join.
                cell.value = x.readElementText();
            } else if (x.name() == QLatin1String("t")) {
                cell.value += x.readElementText();
            }
        }
        // A malformed sheet ends reading with ok false; the sheets read before it stay in
        // book.sheets.
        if (x.hasError()) {
            book.error = x.errorString();
            return book;
        }
        book.sheets << sheet;
    }
    book.ok = true;
    return book;
}
