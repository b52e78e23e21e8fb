#pragma once
#include <QString>

// The number of characters of a text as the engines count them for a
// VARCHAR(n) limit: code points, so a character outside the Basic
// Multilingual Plane (many rare Chinese names, emoji) counts once, not as
// its two UTF-16 units.
inline qsizetype characterCount(const QString &s)
{
    qsizetype n = 0;
    const qsizetype size = s.size();
    for (qsizetype i = 0; i < size; ++i, ++n)
        if (s.at(i).isHighSurrogate() && i + 1 < size && s.at(i + 1).isLowSurrogate())
            ++i;
    return n;
}
