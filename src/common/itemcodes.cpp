#include "common/itemcodes.h"

#include <algorithm>

void ItemCodeNumbers::noteNumber(QStringView rest)
{
    if (rest.isEmpty() || !std::all_of(rest.cbegin(), rest.cend(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
        return;
    qsizetype i = 0; // leading zeros do not make a number larger
    while (i + 1 < rest.size() && rest.at(i) == QLatin1Char('0'))
        ++i;
    const QString v = rest.mid(i).toString();
    if (less(largest, v))
        largest = v;
}

QString ItemCodeNumbers::startPast(const QString &largest, qint64 count)
{
    const QString n = QString::number(count);
    return less(largest, n) ? n : largest;
}

QString ItemCodeNumbers::next(QString digits)
{
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        if (digits[i] != QLatin1Char('9')) {
            digits[i] = QChar(digits[i].unicode() + 1);
            return digits;
        }
        digits[i] = QLatin1Char('0');
    }
    return QLatin1Char('1') + digits;
}
