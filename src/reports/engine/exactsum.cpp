#include "reports/engine/exactsum.h"
#include "common/helpers.h"
#include "data/money.h"

#include <cmath>

void ExactSum::add(double x)
{
    size_t kept = 0;
    for (double y : m_partials) {
        if (std::fabs(x) < std::fabs(y))
            std::swap(x, y);
        const double hi = x + y;
        const double lo = y - (hi - x);
        if (lo != 0.0)
            m_partials[kept++] = lo;
        x = hi;
    }
    m_partials.resize(kept);
    m_partials.push_back(x);
}

double ExactSum::value() const
{
    // The partials rise in magnitude; add them from the top and stop once the
    // rest can no longer change the result, then settle a half-way case the
    // way the true sum lies.
    size_t n = m_partials.size();
    if (n == 0)
        return 0.0;
    double hi = m_partials[--n];
    double lo = 0.0;
    while (n > 0) {
        const double x = hi;
        const double y = m_partials[--n];
        hi = x + y;
        const double yr = hi - x;
        lo = y - yr;
        if (lo != 0.0)
            break;
    }
    if (n > 0 && ((lo < 0.0 && m_partials[n - 1] < 0.0) || (lo > 0.0 && m_partials[n - 1] > 0.0))) {
        const double y = lo * 2.0;
        const double x = hi + y;
        const double yr = x - hi;
        if (y == yr)
            hi = x;
    }
    return hi;
}

double ExactSum::roundedToCents() const
{
    // The sum is a money figure like any other: rounded on its shortest
    // decimal form, so a subtotal of one row of 2.675 prints as that row does.
    return Money::rounded(value());
}

std::optional<double> summableNumber(const QVariant &v, bool *invalid)
{
    *invalid = false;
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    double x = 0.0;
    bool ok = false;
    if (IsNumericType(v.typeId())) {
        x = v.toDouble(&ok);
    } else {
        const QString t = v.toString().trimmed();
        if (t.isEmpty())
            return std::nullopt;
        x = t.toDouble(&ok);
    }
    if (!ok || !std::isfinite(x)) {
        *invalid = true;
        return 0.0;
    }
    return x;
}
