/*
 * Formats, rounds, parses and range-checks money amounts held as doubles. Every formatting path
 * goes through build(), which rounds to cents on the value's shortest decimal digits, not on its
 * binary value. rounded() reads that text back, so a displayed amount and a rounded one agree.
 */
#include "data/money.h"

#include <QStringList>
#include <charconv>
#include <cmath>
#include <string>

namespace {

// The shortest decimal form of a finite |v| in fixed notation, rounded to
// two decimals half away from zero: the integer digits and the two decimals.
std::string centsDigits(double v)
{
    // The shortest digits that read back as v, and the power of ten of the first.
    char buf[64];
    // Example: 1234.565 prints as 1.234565e+03, giving digits 1234565 and exponent 3; whole is
    // then 1234, frac 565, and the third decimal 5 rounds up to 1234.57.
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
    const std::string s(buf, r.ptr);
    const size_t e = s.find('e');
    std::string digits;
    for (size_t i = 0; i < e; ++i)
        if (s[i] != '.')
            digits += s[i];
    const int exponent = std::stoi(s.substr(e + 1));
    // Laid out as whole digits and decimals.
    std::string whole, frac;
    if (exponent >= 0) {
        const size_t w = size_t(exponent) + 1;
        if (digits.size() <= w) {
            whole = digits + std::string(w - digits.size(), '0');
        } else {
            whole = digits.substr(0, w);
            frac = digits.substr(w);
        }
    } else {
        whole = "0";
        // Past the third decimal nothing decides the cents.
        const size_t zeros = size_t(-exponent - 1);
        // 0.005 has exponent -3 and two leading zeros, so frac is 005 and rounds to 0.01; with
        // three or more zeros the value is below 0.001.
        frac = zeros >= 3 ? std::string("000") : std::string(zeros, '0') + digits;
    }
    const bool up = frac.size() > 2 && frac[2] >= '5';
    frac.resize(2, '0');
    std::string out = whole + frac;
    // The carry runs left through nines: 9.995 gives 999, then 000 with a 1 prepended, so 10.00.
    if (up) {
        int i = int(out.size()) - 1;
        while (i >= 0 && out[size_t(i)] == '9')
            out[size_t(i--)] = '0';
        if (i < 0)
            out.insert(out.begin(), '1');
        else
            ++out[size_t(i)];
    }
    return out; // the last two are the cents
}

QString build(double v, bool separators)
{
    if (!Money::isReadable(v))
        return Money::notANumberText();
    const std::string digits = centsDigits(v);
    const std::string whole = digits.substr(0, digits.size() - 2), cents = digits.substr(digits.size() - 2);
    QString out;
    // The minus sign is written only when some digit is non-zero, so -0.004 shows as 0.00.
    const bool negative = std::signbit(v) && digits.find_first_not_of('0') != std::string::npos;
    if (negative)
        out += QLatin1Char('-');
    for (size_t i = 0; i < whole.size(); ++i) {
        // A comma goes before each digit with a multiple of three digits after it: 1234567 gives
        // 1,234,567.
        if (separators && i > 0 && (whole.size() - i) % 3 == 0)
            out += QLatin1Char(',');
        out += QLatin1Char(whole[i]);
    }
    out += QLatin1Char('.');
    out += QLatin1String(cents.data(), qsizetype(cents.size()));
    return out;
}

} // namespace

namespace Money {

bool isReadable(double v)
{
    return std::isfinite(v) && std::fabs(v) < 1e18;
}

double rounded(double v)
{
    if (!isReadable(v))
        return v;
    // The value is read back from its plain text, so the result equals what text() shows.
    return build(v, false).toDouble();
}

QString text(double v)
{
    return build(v, true);
}

QString plainText(double v)
{
    return build(v, false);
}

QString notANumberText()
{
    return QStringLiteral("无效数值");
}

bool isField(const QString &column)
{
    static const QStringList money = {QStringLiteral("Price"), QStringLiteral("Fee"),  QStringLiteral("qcjz"), QStringLiteral("zjjz"),
                                      QStringLiteral("xzjz"),  QStringLiteral("qmjz"), QStringLiteral("zcxz")};
    return money.contains(column, Qt::CaseInsensitive);
}

QString refusal(const QString &label, double v)
{
    if (!std::isfinite(v))
        return QStringLiteral("“%1”不是有效的金额。").arg(label);
    // The check is on the rounded value, so an amount that exceeds Largest only after rounding is
    // refused too.
    if (std::fabs(rounded(v)) > Largest)
        return QStringLiteral("“%1”的金额超出范围：最多 999,999,999,999.99。").arg(label);
    return QString();
}

std::optional<double> parse(const QString &text)
{
    QString t = text.trimmed();
    t.remove(QLatin1Char(','));
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

} // namespace Money
