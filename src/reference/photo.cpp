/*
 * Keeps a staff photo as its raw file bytes together with a format tag. The format comes from a
 * file extension (setFormatByExt, which sets the pending format) or from the first byte of a
 * stored stream. loadFromFile needs a pending format first and accepts the bytes only if they
 * decode in that format, or, for a metafile, if their header matches. The stored stream is one tag
 * byte followed by the unchanged bytes, which loadFromPhotoStream reads back. Only bitmap, JPEG
 * and icon images can be turned into a QImage.
 */
#include "reference/photo.h"

#include <QBuffer>
#include "data/registerfiles.h"
#include <QFile>
#include <QImageReader>

namespace Photo {

Format formatByExt(const QString &ext)
{
    // Case and surrounding blanks are ignored, so " jpg" gives Jpeg; any unlisted extension gives
    // None.
    const QString e = ext.trimmed().toUpper();
    if (e == QLatin1String("BMP"))
        return Bitmap;
    if (e == QLatin1String("JPE") || e == QLatin1String("JPG") || e == QLatin1String("JPEG"))
        return Jpeg;
    if (e == QLatin1String("ICO"))
        return Icon;
    if (e == QLatin1String("EMF") || e == QLatin1String("WMF"))
        return Metafile;
    return None;
}

QString fileFilter(Format f)
{
    switch (f) {
    case Bitmap: return QStringLiteral("位图 (*.bmp)");
    case Jpeg: return QStringLiteral("JPEG 图像 (*.jpg *.jpeg *.jpe)");
    case Icon: return QStringLiteral("图标 (*.ico)");
    case Metafile: return QStringLiteral("图元文件 (*.emf *.wmf)");
    case None: break;
    }
    // None has no filter and gives an empty string.
    return QString();
}

QString openFilter()
{
    // The first entry offers every supported extension at once, followed by one entry per format.
    return QStringLiteral("所有图片 (*.bmp *.jpg *.jpeg *.jpe *.ico *.emf *.wmf);;") + fileFilter(Bitmap) + QStringLiteral(";;")
        + fileFilter(Jpeg) + QStringLiteral(";;") + fileFilter(Icon) + QStringLiteral(";;") + fileFilter(Metafile);
}

} // namespace Photo

// The Qt image format names. Metafile and None have none, so image() returns a null image for them
// and decodes handles a metafile apart.
static const char *qtFormat(Photo::Format f)
{
    switch (f) {
    case Photo::Bitmap: return "BMP";
    case Photo::Jpeg: return "JPEG";
    case Photo::Icon: return "ICO";
    default: return nullptr;
    }
}

namespace {
// Reads four bytes little-endian: 01 00 00 00 gives 1. The caller has to make sure at + 3 is
// inside the array.
quint32 le32(const QByteArray &b, int at)
{
    return quint8(b[at]) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16 | quint32(quint8(b[at + 3])) << 24;
}

// The headers of the two metafile kinds: a placeable WMF (key 9AC6CDD7), a
// plain WMF (type 1 or 2, a header of 9 words), or an EMF (a first record
// of type 1 carrying the signature " EMF").
bool looksLikeMetafile(const QByteArray &b)
{
    // Each test checks the size before it reads, so the byte reads stay inside the data. The plain
    // WMF test needs 18 bytes, the 9 words of its header.
    if (b.size() >= 22 && le32(b, 0) == 0x9AC6CDD7u)
        return true;
    if (b.size() >= 18 && (b[0] == 1 || b[0] == 2) && b[1] == 0 && b[2] == 9 && b[3] == 0)
        return true;
    return b.size() >= 88 && le32(b, 0) == 1 && le32(b, 40) == 0x464D4520u;
}
} // namespace

bool MemoryImage::decodes(Photo::Format f, const QByteArray &bytes)
{
    // A metafile cannot be decoded here, so any non-empty data counts; loadFromFile also checks
    // its header.
    if (f == Photo::Metafile)
        return !bytes.isEmpty();
    const char *fmt = qtFormat(f);
    if (!fmt || bytes.isEmpty())
        return false;
    QBuffer buf;
    buf.setData(bytes);
    buf.open(QIODevice::ReadOnly);
    QImageReader r(&buf, fmt);
    // Content sniffing is off, so the bytes must decode in the format named by the extension.
    r.setDecideFormatFromContent(false);
    return r.canRead() && !r.read().isNull();
}

Photo::Format MemoryImage::setFormatByExt(const QString &ext)
{
    const Photo::Format f = Photo::formatByExt(ext);
    m_pending = f;
    return f;
}

Photo::Format MemoryImage::loadFromPhotoStream(const QByteArray &photo)
{
    // The image is cleared first, so it stays empty when the stream is empty, has an unknown tag
    // or does not decode.
    clear();
    if (photo.isEmpty())
        return Photo::None;
    const quint8 b = quint8(photo.at(0));
    // A tag outside Bitmap..Metafile is returned as it is, and nothing is loaded.
    if (b < Photo::Bitmap || b > Photo::Metafile)
        return Photo::Format(b);
    const QByteArray rest = photo.mid(1);
    if (decodes(Photo::Format(b), rest)) {
        m_format = Photo::Format(b);
        m_data = rest;
    }
    // The tag is returned even when its data failed to decode; isEmpty() tells whether anything
    // was loaded.
    return Photo::Format(b);
}

QByteArray MemoryImage::saveToPhotoStream() const
{
    if (isEmpty())
        return QByteArray();
    // The format tag goes into the first byte, so loadFromPhotoStream reads back this same format
    // and the same bytes.
    return QByteArray(1, char(m_format)) + m_data;
}

bool MemoryImage::loadFromFile(const QString &path, QString *error)
{
    // setFormatByExt has to come first; without a recognised extension nothing is read.
    if (m_pending == Photo::None) {
        if (error)
            *error = QStringLiteral("不能识别的图片格式！");
        return false;
    }
    // Access to the path is checked before the file is opened, and the refusal text is passed on
    // as the error.
    const QString refused = RegisterFiles::check(path, RegisterFiles::Use::Read);
    if (!refused.isEmpty()) {
        if (error)
            *error = refused;
        return false;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("无法读取图片文件“%1”！").arg(path);
        return false;
    }
    const QByteArray bytes = f.readAll();
    // A metafile cannot be drawn here, so at least its header must say it is one.
    if (!decodes(m_pending, bytes) || (m_pending == Photo::Metafile && !looksLikeMetafile(bytes))) {
        if (error)
            *error = QStringLiteral("图片文件“%1”已损坏或格式不符！").arg(path);
        return false;
    }
    // m_format and m_data change only here, after every check has passed, so a failed load keeps
    // the previous picture.
    m_format = m_pending;
    m_data = bytes;
    return true;
}

bool MemoryImage::saveToFile(const QString &path) const
{
    // Writes only the raw bytes, without the tag byte, so the file matches what was loaded.
    if (isEmpty() || !RegisterFiles::check(path, RegisterFiles::Use::Write).isEmpty())
        return false;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The write succeeds only if every byte was written and the flush succeeded.
    return f.write(m_data) == m_data.size() && f.flush();
}

QImage MemoryImage::image() const
{
    const char *fmt = qtFormat(m_format);
    if (!fmt)
        return QImage();
    return QImage::fromData(m_data, fmt);
}

void MemoryImage::clear()
{
    // The pending format is kept, so a cleared image can still load a file of the same kind.
    m_format = Photo::None;
    m_data.clear();
}
