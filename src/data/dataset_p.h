#pragma once
// Internal to the dataset's own files, never included by callers: the
// comparisons of cells shared by the cursor, the visible rows, the filter and
// the row order. Inline, so the per-row loops that call them (sorting,
// filtering, finding a key) keep them in their own file, as when they were
// one. May call: ColumnStore's accessors and QVariant, nothing of a Dataset.
#include "data/columnstore.h"

#include <QString>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace DatasetCells {

// A value as the text a key index files it under: a whole number held as a
// double reads like the integer it is.
static inline QString keyText(const QVariant &v)
{
    if (v.typeId() == QMetaType::Double) {
        const double d = v.toDouble();
        if (d == std::floor(d) && std::fabs(d) < 1e15)
            return QString::number(qint64(d));
    }
    return v.toString();
}

static inline int compareVariants(const QVariant &a, const QVariant &b)
{
    const bool an = !a.isValid() || a.isNull(), bn = !b.isValid() || b.isNull();
    if (an || bn)
        return an == bn ? 0 : (an ? -1 : 1);
    const QPartialOrdering o = QVariant::compare(a, b);
    if (o == QPartialOrdering::Less)
        return -1;
    if (o == QPartialOrdering::Greater)
        return 1;
    if (o == QPartialOrdering::Equivalent)
        return 0;
    return QString::compare(a.toString(), b.toString());
}

// Two cells of one typed column: nulls first, numbers and dates by value,
// texts by their bytes (code point order).
static inline int compareStored(const ColumnStore &column, int a, int b)
{
    const ColumnStore *col = &column;
    const bool an = col->isNull(a), bn = col->isNull(b);
    if (an || bn)
        return an == bn ? 0 : (an ? -1 : 1); // nulls first
    switch (col->type()) {
    case FieldType::Integer:
    case FieldType::DateTime: {
        const qint64 x = col->intAt(a), y = col->intAt(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case FieldType::Double: {
        const double x = col->doubleAt(a), y = col->doubleAt(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case FieldType::Text: {
        // UTF-8 byte order is code point order.
        if (col->textId(a) == col->textId(b))
            return 0;
        const quint32 la = col->textLen(a), lb = col->textLen(b);
        const int c = std::memcmp(col->textPtr(a), col->textPtr(b), std::min(la, lb));
        if (c)
            return c < 0 ? -1 : 1;
        return la < lb ? -1 : (la > lb ? 1 : 0);
    }
    default: return 0;
    }
}

} // namespace DatasetCells
