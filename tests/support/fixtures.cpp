/*
 * Small helpers the suites share: they read a dataset column back as text, turn date values into
 * one text form, make encoded test pictures in memory and write files, stopping the suite through
 * qFatal when a file cannot be written.
 */
#include "support/fixtures.h"
#include "data/dataset.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QImage>

QStringList columnTexts(const Dataset &ds, const QString &field)
{
    QStringList out;
    const int f = ds.fieldIndex(field);
    for (int r = 0; r < ds.recordCount(); ++r)
        out << ds.valueAt(r, f).toString();
    return out;
}

QString dateText(const QVariant &v)
{
    if (v.isNull())
        return QString();
    // Only a QDateTime is reformatted; a date an engine returns as text passes through unchanged
    // via toString().
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return v.toString();
}

QByteArray encodedPicture(const char *format, const QColor &fill)
{
    QImage img(12, 16, QImage::Format_RGB32);
    img.fill(fill);
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, format);
    return out;
}

QString writeTestFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(bytes);
    return path;
}
