#include "reports/engine/exactsum.h"
#include "common/helpers.h"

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

namespace {

// The sign of the exact sum of `s` and `c`: the nearest double to a sum has its sign.
double signOfSumWith(ExactSum s, double c)
{
    s.add(c);
    return s.value();
}

} // namespace

double ExactSum::roundedToCents() const
{
    const double v = value();
    if (!std::isfinite(v) || std::fabs(v) >= 0x1p45)
        return v;
    // The sum times 100, exactly: each partial's product is its rounded
    // value and the error the fused multiply-add gives back.
    ExactSum hundred;
    for (double p : m_partials) {
        const double a = p * 100.0;
        hundred.add(a);
        hundred.add(std::fma(p, 100.0, -a));
    }
    double n = std::nearbyint(hundred.value());
    ExactSum rest = hundred; // sum*100 - n, exactly; within a hair of [-0.5, 0.5]
    rest.add(-n);
    if (hundred.value() >= 0) {
        if (signOfSumWith(rest, -0.5) >= 0)
            n += 1;
        else if (signOfSumWith(rest, 0.5) < 0)
            n -= 1;
    } else {
        if (signOfSumWith(rest, 0.5) <= 0)
            n -= 1;
        else if (signOfSumWith(rest, -0.5) > 0)
            n += 1;
    }
    return n / 100.0;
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
