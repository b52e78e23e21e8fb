/*
 * Writes CSV lines straight from a batch's column storage. The constructor picks a Form for each
 * output column once, from the field's type and report format. appendLine then switches on that
 * Form per cell, formatting numbers and dates into a stack buffer and passing the bytes to
 * appendField for quoting and formula guarding. Any cell the fast paths cannot render the same way
 * goes through appendSlow, which uses formatReportValue and TableExport::csvField. Those cells
 * include unknown formats, unclean UTF-8 and numbers Money finds unreadable.
 */
#include "cli/csvcells.h"
#include "common/tableexport.h"
#include "data/batches.h"
#include "data/columnstore.h"
#include "data/datasetmodel.h"
#include "data/money.h"
#include "reports/engine/reportexpr.h"

#include <charconv>
#include <cmath>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// What csvField() leaves unguarded although it starts like a formula: a
// plain number such as -12.50 or +1,000 (a line break may end it, as the
// end of the text may stand before one in its pattern).
bool plainNumber(const char *p, size_t n)
{
    // Examples: "-12.50\n" passes, while "-.5", "1e5" and "1." fail, because a digit must follow
    // the sign and the dot, and nothing else may.
    if (n > 0 && p[n - 1] == '\n')
        --n;
    size_t i = 0;
    if (i < n && (p[i] == '+' || p[i] == '-'))
        ++i;
    if (i >= n || !isDigit(p[i]))
        return false;
    while (i < n && (isDigit(p[i]) || p[i] == ','))
        ++i;
    if (i == n)
        return true;
    if (p[i] != '.' || ++i >= n)
        return false;
    while (i < n && isDigit(p[i]))
        ++i;
    return i == n;
}

// Well-formed UTF-8 that a QString gives back byte for byte: a text that is
// not (a broken sequence, a surrogate, a leading byte-order mark, which the
// decoder drops) goes the slow way, which writes what a QString makes of it.
bool cleanUtf8(const char *text, size_t n)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        return false;
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len = 0;
        // lo and hi bound only the second byte. E0 and F0 raise the low bound to reject overlong
        // forms, ED lowers the high bound to reject surrogates, and F4 lowers it to stay within
        // U+10FFFF. C0, C1 and F5 to FF fall to the else branch and fail.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c == 0xE0)
            len = 3, lo = 0xA0;
        else if (c == 0xED)
            len = 3, hi = 0x9F;
        else if (c >= 0xE1 && c <= 0xEF)
            len = 3;
        else if (c == 0xF0)
            len = 4, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3)
            len = 4;
        else if (c == 0xF4)
            len = 4, hi = 0x8F;
        else
            return false;
        // The length check comes first, so no byte past n is ever read.
        if (i + len > n || p[i + 1] < lo || p[i + 1] > hi)
            return false;
        for (size_t k = 2; k < len; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return false;
        i += len;
    }
    return true;
}

// Money::plainText(x) for an amount of whole hundredths well inside the
// precision of a double: the shortest digits of such an amount are its
// hundredths, so no rounding is left to do. False for any other amount.
bool centsText(double x, char *&p)
{
    const double y = x * 100.0;
    // The negated comparison also rejects NaN. A bound of 1e12 hundredths keeps cents well inside
    // the integers a double holds exactly.
    if (!(y > -1e12 && y < 1e12))
        return false;
    const qint64 cents = std::llround(y);
    // Example: 12.5 gives y 1250, and 1250/100.0 equals 12.5, so "12.50" is written. 0.125 gives y
    // 12.5, which llround makes 13, and 0.13 differs from 0.125, so this returns false and
    // Money::plainText writes it instead.
    if (double(cents) / 100.0 != x)
        return false;
    // The magnitude is split from the sign, so -5 cents writes "-", then a/100 = 0, then the
    // digits 0 and 5: "-0.05".
    const quint64 a = cents < 0 ? quint64(-cents) : quint64(cents);
    if (cents < 0)
        *p++ = '-';
    p = std::to_chars(p, p + 24, a / 100).ptr;
    *p++ = '.';
    *p++ = char('0' + a % 100 / 10);
    *p++ = char('0' + a % 10);
    return true;
}

void appendBytes(char *&p, const QByteArray &b)
{
    std::memcpy(p, b.constData(), size_t(b.size()));
    p += b.size();
}

// DatasetModel::shortDate(): yyyy/M/d, the year in four digits.
void dateText(const QDate &d, char *&p)
{
    const int y = d.year();
    // Years outside 1 to 9999 go through shortDate, so the four-digit fast path never meets a
    // negative or five-digit year.
    if (y < 1 || y > 9999) {
        appendBytes(p, DatasetModel::shortDate(d).toUtf8());
        return;
    }
    *p++ = char('0' + y / 1000);
    *p++ = char('0' + y / 100 % 10);
    *p++ = char('0' + y / 10 % 10);
    *p++ = char('0' + y % 10);
    *p++ = '/';
    // Month and day have no leading zeros, matching the M and d of the pattern.
    p = std::to_chars(p, p + 4, d.month()).ptr;
    *p++ = '/';
    p = std::to_chars(p, p + 4, d.day()).ptr;
}

void twoDigits(int v, char *&p)
{
    *p++ = char('0' + v / 10);
    *p++ = char('0' + v % 10);
}

} // namespace

CsvCells::CsvCells(const RowBatch &batch, const QList<int> &index, const QStringList &formats)
{
    for (int i = 0; i < index.size(); ++i) {
        Column c;
        c.field = index[i];
        // formats.value(i) gives an empty format when formats is shorter than index.
        c.format = formats.value(i);
        const FieldType type = batch.fieldType(c.field);
        const bool number = type == FieldType::Integer || type == FieldType::Double;
        const QString &f = c.format;
        if (f.isEmpty())
            c.form = type == FieldType::Text       ? Form::Text
                     : type == FieldType::Integer  ? Form::Whole
                     : type == FieldType::Double   ? Form::ZeroHash
                     : type == FieldType::DateTime ? Form::DateAuto
                     : type == FieldType::Blob     ? Form::Empty
                                                   : Form::Slow;
        else if (f.compare(QLatin1String("date"), Qt::CaseInsensitive) == 0)
            // A number is no date and is written as it is.
            c.form = type == FieldType::DateTime ? Form::Date : type == FieldType::Integer ? Form::Whole : Form::Slow;
        else if (number && f == QLatin1String("0.00"))
            c.form = Form::Cents;
        else if (number && f == QLatin1String("0.##"))
            c.form = Form::ZeroHash;
        else if (number && f == QLatin1String("0"))
            c.form = Form::Rounded;
        // A format that matches none of the cases leaves form at its default, Slow, so the column
        // goes through formatReportValue.
        m_columns.push_back(c);
    }
}

void CsvCells::appendField(std::string &out, const char *p, size_t n)
{
    // A leading =, +, -, @, tab or CR gets an apostrophe unless plainNumber accepts the text:
    // "-12.50" is written as it is, but "-A1" becomes "'-A1".
    const bool formulaLike = n > 0 && (p[0] == '=' || p[0] == '+' || p[0] == '-' || p[0] == '@' || p[0] == '\t' || p[0] == '\r');
    const bool guard = formulaLike && !plainNumber(p, n);
    bool quote = false;
    for (size_t i = 0; i < n && !quote; ++i)
        quote = p[i] == ',' || p[i] == '"' || p[i] == '\n' || p[i] == '\r';
    if (quote)
        out += '"';
    if (guard)
        out += '\'';
    if (!quote) {
        out.append(p, n);
        return;
    }
    // Inside quotes each double quote is doubled, so a"b is written as "a""b".
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == '"')
            out += '"';
        out += p[i];
    }
    out += '"';
}

void CsvCells::appendSlow(std::string &out, const RowBatch &batch, const Column &c, int row) const
{
    const QByteArray text = TableExport::csvField(formatReportValue(batch.value(row, c.field), c.format)).toUtf8();
    out.append(text.constData(), size_t(text.size()));
}

void CsvCells::appendLine(std::string &out, const RowBatch &batch, int row) const
{
    char buf[96];
    for (size_t i = 0; i < m_columns.size(); ++i) {
        if (i > 0)
            out += ',';
        const Column &c = m_columns[i];
        const ColumnStore &col = batch.column(c.field);
        if (c.form == Form::Slow) {
            appendSlow(out, batch, c, row);
            continue;
        }
        // A null cell and a Blob column both leave the field empty between the commas.
        if (col.isNull(row) || c.form == Form::Empty)
            continue;
        char *p = buf;
        switch (c.form) {
        case Form::Text: {
            const char *t = col.textPtr(row);
            const size_t n = col.textLen(row);
            if (!cleanUtf8(t, n)) {
                appendSlow(out, batch, c, row);
                continue;
            }
            appendField(out, t, n);
            continue;
        }
        case Form::Whole: p = std::to_chars(p, buf + sizeof buf, col.intAt(row)).ptr; break;
        case Form::Cents:
        case Form::ZeroHash:
        case Form::Rounded: {
            const double x = col.type() == FieldType::Integer ? double(col.intAt(row)) : col.doubleAt(row);
            if (c.form == Form::Rounded) {
                p = std::to_chars(p, buf + sizeof buf, qint64(std::llround(x))).ptr;
                break;
            }
            // Finite amounts Money::isReadable rejects take the slow path. Infinities and NaN skip
            // it and are written by plainText.
            if (c.form == Form::ZeroHash && std::isfinite(x) && !Money::isReadable(x)) {
                appendSlow(out, batch, c, row); // "0.##" writes such a number in its shortest form
                continue;
            }
            if (!centsText(x, p))
                appendBytes(p, Money::plainText(x).toUtf8());
            // Example: "12.50" trims to "12.5" and "3.00" to "3". A text of "-0.00" trims to "-0",
            // which is rewritten as "0".
            if (c.form == Form::ZeroHash && std::isfinite(x)) {
                // At most two decimals, no trailing zeros.
                while (p[-1] == '0')
                    --p;
                if (p[-1] == '.')
                    --p;
                if (p - buf == 2 && buf[0] == '-' && buf[1] == '0')
                    buf[0] = '0', p = buf + 1;
            }
            break;
        }
        case Form::DateAuto:
        case Form::Date: {
            const qint64 v = col.intAt(row);
            // Division truncates toward zero, so a negative remainder moves into the previous day:
            // v = -1 gives day -1 and ms MsPerDay - 1.
            qint64 day = v / ColumnStore::MsPerDay, ms = v % ColumnStore::MsPerDay;
            if (ms < 0)
                ms += ColumnStore::MsPerDay, --day;
            dateText(QDate::fromJulianDay(day), p);
            // DateAuto adds the time only when it is not midnight. Date always drops it.
            if (c.form == Form::DateAuto && ms != 0) {
                const int s = int(ms / 1000);
                *p++ = ' ';
                twoDigits(s / 3600, p);
                *p++ = ':';
                twoDigits(s / 60 % 60, p);
                *p++ = ':';
                twoDigits(s % 60, p);
            }
            break;
        }
        case Form::Slow:
        case Form::Empty: break;
        }
        appendField(out, buf, size_t(p - buf));
    }
    // Every line ends with CRLF, including the last.
    out += "\r\n";
}
