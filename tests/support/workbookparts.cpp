/*
 * Builds xlsx-shaped zip archives for tests in which a part's middle piece may repeat many times
 * without being compressed many times. writeWorkbook opens the archive and hands each WorkbookPart
 * to writePart. writePart deflates head, repeat and tail once each through deflatePiece, in one
 * raw stream. It then writes the compressed head, the compressed repeat `times` times and the
 * compressed tail as a raw entry, giving the unpacked size and a CRC it builds piece by piece.
 * oneSheetWorkbook adds the workbook, relationship, sheet and optional shared-strings parts around
 * rows the caller gives.
 */
#include "support/workbookparts.h"

#include <QFile>
#include <minizip/zip.h>
#include <zlib.h>

namespace {

// Raw deflate of `data` up to a full flush (or the end of the stream).
bool deflatePiece(z_stream &z, const QByteArray &data, int flush, QByteArray &out)
{
    // The whole piece is fed at once, and the 64 KiB buffer is drained into `out` after every
    // deflate call, so a piece of any length comes out in as many appends as it needs.
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    char buf[1 << 16];
    int rc;
    do {
        z.next_out = reinterpret_cast<Bytef *>(buf);
        z.avail_out = sizeof buf;
        rc = deflate(&z, flush);
        if (rc == Z_STREAM_ERROR)
            return false;
        out.append(buf, qsizetype(sizeof buf - z.avail_out));
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    return true;
}

bool writePart(zipFile zip, const WorkbookPart &part)
{
    zip_fileinfo info{};
    // The entry is opened raw (the argument after the level is 1), so minizip stores the bytes
    // handed to it as they are. The stream made here is therefore the entry's deflate data itself,
    // and the size and CRC must be given at close.
    if (zipOpenNewFileInZip2_64(zip, part.name.toUtf8().constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 1, 1) != ZIP_OK)
        return false;
    z_stream z{};
    // Negative window bits give raw deflate with no zlib header or trailer, the form a zip entry
    // holds.
    if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    QByteArray head, repeat, tail;
    // One stream serves all three pieces. The full flush after head and after repeat ends each at
    // a byte boundary and clears the history. No copy of repeat, and not tail, then points back
    // into bytes that may appear once, many times or (with times 0) not at all.
    const bool ok = deflatePiece(z, part.head, Z_FULL_FLUSH, head) && deflatePiece(z, part.repeat, Z_FULL_FLUSH, repeat)
                    && deflatePiece(z, part.tail, Z_FINISH, tail);
    deflateEnd(&z);
    if (!ok)
        return false;
    // The CRC is combined from the pieces. For head "ab", repeat "x" three times and tail "y", it
    // is crc("ab") combined three times with crc("x") (length 1) and then with crc("y") (length
    // 1), equal to crc("abxxxy"). part.size() gives 2 + 1·3 + 1 = 6.
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(part.head.constData()), uInt(part.head.size()));
    const uLong repeatCrc = crc32(0, reinterpret_cast<const Bytef *>(part.repeat.constData()), uInt(part.repeat.size()));
    bool written = zipWriteInFileInZip(zip, head.constData(), unsigned(head.size())) == ZIP_OK;
    // The loop stops at the first failed write, but the close below still runs, and a failure
    // either there or here makes the result false.
    for (qint64 i = 0; i < part.times && written; ++i) {
        crc = crc32_combine(crc, repeatCrc, part.repeat.size());
        written = zipWriteInFileInZip(zip, repeat.constData(), unsigned(repeat.size())) == ZIP_OK;
    }
    crc = crc32_combine(crc, crc32(0, reinterpret_cast<const Bytef *>(part.tail.constData()), uInt(part.tail.size())), part.tail.size());
    written = written && zipWriteInFileInZip(zip, tail.constData(), unsigned(tail.size())) == ZIP_OK;
    return zipCloseFileInZipRaw64(zip, ZPOS64_T(part.size()), crc) == ZIP_OK && written;
}

} // namespace

bool writeWorkbook(const QString &path, const QList<WorkbookPart> &parts)
{
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool ok = true;
    for (const WorkbookPart &p : parts)
        ok = ok && writePart(zip, p);
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

QList<WorkbookPart> oneSheetWorkbook(const WorkbookPart &rows, const WorkbookPart &sharedStrings)
{
    const QByteArray main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const QByteArray rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    QList<WorkbookPart> parts;
    parts << WorkbookPart{QStringLiteral("xl/workbook.xml"),
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel
                              + "\"><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"};
    parts << WorkbookPart{QStringLiteral("xl/_rels/workbook.xml.rels"),
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                          "<Relationship Id=\"rId1\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"};
    // The sheet keeps the repeat and times of rows, so the repeated row XML lands between the
    // sheet's opening and closing tags.
    WorkbookPart sheet = rows;
    sheet.name = QStringLiteral("xl/worksheets/sheet1.xml");
    sheet.head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"" + main + "\"><sheetData>" + rows.head;
    sheet.tail = rows.tail + "</sheetData></worksheet>";
    parts << sheet;
    // The default argument has no name and size 0, so this part is only added when the caller
    // gives one, even an empty one with a name.
    if (!sharedStrings.name.isEmpty() || sharedStrings.size() > 0) {
        WorkbookPart strings = sharedStrings;
        strings.name = QStringLiteral("xl/sharedStrings.xml");
        strings.head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"" + main + "\">" + sharedStrings.head;
        strings.tail = sharedStrings.tail + "</sst>";
        parts << strings;
    }
    return parts;
}
