#pragma once
#include <QByteArray>
#include <QColor>
#include <QString>
#include <QStringList>
#include <QVariant>

class Dataset;

// Small pieces the suites share when they build a register or read one back.

// The texts of one field down the visible rows of a dataset, in order.
QStringList columnTexts(const Dataset &ds, const QString &field);
// A date column as the canonical text, whichever engine stored it.
QString dateText(const QVariant &v);
// A 12 by 16 picture filled with `fill`, encoded in `format` ("BMP", "JPEG", "PNG" …).
QByteArray encodedPicture(const char *format, const QColor &fill);
// Writes `bytes` to the file `path` (replacing it) and returns the path;
// stops the suite when the file cannot be written.
QString writeTestFile(const QString &path, const QByteArray &bytes);
