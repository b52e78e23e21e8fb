// Filtering: a parsed Filter (data/filter.h) compiled into a test of a
// stored row, reading the column storage directly for texts, numbers and
// dates, and the filter's on/off state. May call: ColumnStore,
// likeMatch, the cell comparisons (dataset_p.h), the view to rebuild.
#include "data/dataset.h"
#include "data/dataset_p.h"

#include "data/columnstore.h"
#include "data/dialect.h"
#include "data/errors.h"

#include <algorithm>
#include <cstring>

using namespace DatasetCells;

// Turns the filter tree into one closure over storage rows. And and Or take children 0 and 1 and
// stop at the first decisive side; a column that does not exist throws a Usage error.
Dataset::Predicate Dataset::compileFilter(const Filter &f) const
{
    using Op = Filter::Op;
    switch (f.op()) {
    case Op::True: return [](int) { return true; };
    case Op::And: {
        auto a = compileFilter(f.children()[0]), b = compileFilter(f.children()[1]);
        return [a, b](int s) { return a(s) && b(s); };
    }
    case Op::Or: {
        auto a = compileFilter(f.children()[0]), b = compileFilter(f.children()[1]);
        return [a, b](int s) { return a(s) || b(s); };
    }
    case Op::Not: {
        auto a = compileFilter(f.children()[0]);
        return [a](int s) { return !a(s); };
    }
    default: break;
    }
    const int field = fieldIndex(f.column());
    if (field < 0)
        throw DataError(QStringLiteral("过滤条件中的字段“%1”不存在。").arg(f.column()), DataError::Usage);
    const ColumnStore *col = m_columns[size_t(field)].get();
    const Op op = f.op();
    if (op == Op::IsNull || op == Op::IsNotNull) {
        const bool want = op == Op::IsNull;
        // Goes through storageValue, so lookup and calculated fields can be tested for null too.
        return [this, field, want](int s) { return storageValue(s, field).isNull() == want; };
    }
    const QVariant lit = f.value();
    if (op == Op::Like) {
        const QString pattern = lit.toString();
        // The common form, a prefix and one trailing %, compares bytes.
        const QString body = pattern.left(pattern.size() - 1);
        const bool prefixOnly = pattern.endsWith(QLatin1Char('%')) && !body.contains(QLatin1Char('%'))
            && !body.contains(QLatin1Char('_')) && !body.contains(QLatin1Char('[')) && !body.contains(QLatin1Char('*'))
            && !body.contains(QLatin1Char('?'));
        if (col && col->type() == FieldType::Text && prefixOnly) {
            const QByteArray u = body.toUtf8();
            return [col, u](int s) {
                return !col->isNull(s) && col->textLen(s) >= quint32(u.size())
                    && std::memcmp(col->textPtr(s), u.constData(), size_t(u.size())) == 0;
            };
        }
        return [this, field, pattern](int s) {
            const QVariant v = storageValue(s, field);
            // A null cell never matches a LIKE pattern.
            return !v.isNull() && likeMatch(v.toString(), pattern);
        };
    }
    auto verdict = [op](int c) {
        switch (op) {
        case Op::Equal: return c == 0;
        case Op::NotEqual: return c != 0;
        case Op::Less: return c < 0;
        case Op::LessEqual: return c <= 0;
        case Op::Greater: return c > 0;
        case Op::GreaterEqual: return c >= 0;
        default: return false;
        }
    };
    if (col && col->type() == FieldType::Text) {
        // Text compares as text; an empty text matches an empty or null cell.
        const QByteArray u = lit.toString().toUtf8();
        // A null cell reads as empty text, so ='' matches it and it sorts before any non-empty
        // literal.
        return [col, u, verdict](int s) {
            const quint32 len = col->isNull(s) ? 0 : col->textLen(s);
            const char *p = col->isNull(s) ? "" : col->textPtr(s);
            int c = std::memcmp(p, u.constData(), std::min<size_t>(len, size_t(u.size())));
            if (!c)
                c = len < quint32(u.size()) ? -1 : (len > quint32(u.size()) ? 1 : 0);
            return verdict(c);
        };
    }
    // Numbers compare as doubles; a literal that is not a number throws now, when the filter is
    // compiled, not while rows are tested.
    if (col && (col->type() == FieldType::Integer || col->type() == FieldType::Double)) {
        bool ok = false;
        const double x = lit.toDouble(&ok);
        if (!ok)
            throw DataError(QStringLiteral("过滤条件中字段“%1”应与数字比较。").arg(f.column()), DataError::Usage);
        const bool isInt = col->type() == FieldType::Integer;
        return [col, x, isInt, verdict](int s) {
            // A null cell fails every comparison, NotEqual included.
            if (col->isNull(s))
                return false;
            const double v = isInt ? double(col->intAt(s)) : col->doubleAt(s);
            return verdict(v < x ? -1 : (v > x ? 1 : 0));
        };
    }
    if (col && col->type() == FieldType::DateTime) {
        const QDateTime dt = Filter::dateOf(lit);
        // The literal is encoded once, as the column stores it, and each row compares integers.
        const qint64 x = ColumnStore::encodeDateTime(dt);
        return [col, x, verdict](int s) {
            if (col->isNull(s))
                return false;
            const qint64 v = col->intAt(s);
            return verdict(v < x ? -1 : (v > x ? 1 : 0));
        };
    }
    // Other columns compare through compareVariants; a null cell fails every comparison.
    return [this, field, lit, verdict](int s) {
        const QVariant v = storageValue(s, field);
        if (v.isNull())
            return false;
        return verdict(compareVariants(v, lit));
    };
}

void Dataset::applyFilterState(const Filter &f, const QString &text, bool on)
{
    post();
    Predicate pred;
    // Compiled only when open, switched on, and the filter does not keep every row; otherwise
    // m_predicate is set empty.
    if (m_open && on && !f.keepsAll())
        pred = compileFilter(f); // throws before anything changes
    m_filter = f;
    m_filterText = text;
    m_filtered = on;
    m_predicate = pred;
    // When open, the view is rebuilt and the cursor set to the first visible row without a signal,
    // then one reset is sent; when closed, the state is only stored.
    if (m_open) {
        rebuildView();
        setCursor(m_view.empty() ? -1 : 0, false);
        notifyReset();
    }
}

// Clears the stored filter text and keeps the on/off state.
void Dataset::setFilter(const Filter &f) { applyFilterState(f, QString(), m_filtered); }

// Filter::parse runs before any state changes, so text it cannot parse leaves the current filter.
void Dataset::setFilterText(const QString &text) { applyFilterState(Filter::parse(text), text, m_filtered); }

void Dataset::setFiltered(bool on) { applyFilterState(m_filter, m_filterText, on); }

void Dataset::filterTo(const Filter &f)
{
    // Switches filtering on, then first() posts any edit and sets bof.
    applyFilterState(f, QString(), true);
    first();
}
