/*
 * Builds the mdbtools command-line arguments and reads back what mdb-schema and mdb-export print.
 * parseSchema walks the schema text line by line, turning each CREATE TABLE block into a JetTable
 * whose columns get a JetType from jetType. The read functions each take one exported field and
 * return false when it is not a value of their kind. Calls share no state beyond the constant
 * pattern and name tables built on first use.
 */
#include "import/mdbformat.h"

#include <QRegularExpression>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace MdbFormat {

QStringList schemaArguments(const QString &mdbFile)
{
    // These options reduce the schema text to CREATE TABLE blocks of column lines, the shape
    // parseSchema expects; "access" picks the backend whose type names jetType lists.
    return {QStringLiteral("--no-drop-table"), QStringLiteral("--no-not-null"), QStringLiteral("--no-default-values"),
            QStringLiteral("--no-indexes"),    QStringLiteral("--no-relations"), QStringLiteral("--no-comments"),
            mdbFile,                           QStringLiteral("access")};
}

QStringList exportArguments(const QString &mdbFile, const QString &table)
{
    // The same format goes to dates (-D) and date-times (-T), so readDate sees one shape; "-b hex"
    // prints binary fields as hexadecimal for readHex.
    const QString fmt = QString::fromLatin1(DateFormat);
    return {QStringLiteral("-D"), fmt, QStringLiteral("-T"), fmt, QStringLiteral("-b"), QStringLiteral("hex"), mdbFile, table};
}

const JetColumn *JetTable::column(const QString &name) const
{
    // The first case-insensitive match wins; the pointer stays good only while the table's column
    // list is not changed.
    for (const JetColumn &c : columns)
        if (c.name.compare(name, Qt::CaseInsensitive) == 0)
            return &c;
    return nullptr;
}

JetType jetType(const QString &typeName)
{
    static const QList<QPair<QString, JetType>> names = {
        {QStringLiteral("boolean"), JetType::Boolean},         {QStringLiteral("byte"), JetType::Byte},
        {QStringLiteral("integer"), JetType::Integer},         {QStringLiteral("long integer"), JetType::LongInteger},
        {QStringLiteral("currency"), JetType::Currency},       {QStringLiteral("single"), JetType::Single},
        {QStringLiteral("double"), JetType::Double},           {QStringLiteral("datetime"), JetType::DateTime},
        {QStringLiteral("binary"), JetType::Binary},           {QStringLiteral("text"), JetType::Text},
        {QStringLiteral("ole"), JetType::Ole},                 {QStringLiteral("memo/hyperlink"), JetType::Memo},
        {QStringLiteral("replication id"), JetType::ReplicationId}, {QStringLiteral("numeric"), JetType::Numeric}};
    // simplified() collapses runs of spaces, so "Long   Integer" finds "long integer"; any name
    // not listed gives Unknown.
    const QString n = typeName.simplified().toLower();
    for (const auto &p : names)
        if (p.first == n)
            return p.second;
    return JetType::Unknown;
}

bool isBinary(JetType t) { return t == JetType::Ole || t == JetType::Binary; }

bool isNumeric(JetType t)
{
    switch (t) {
    case JetType::Boolean:
    case JetType::Byte:
    case JetType::Integer:
    case JetType::LongInteger:
    case JetType::Currency:
    case JetType::Single:
    case JetType::Double:
    case JetType::Numeric:
        return true;
    default:
        return false;
    }
}

namespace {
// A name as the access backend quotes it: [Name].
QString unbracket(QString s)
{
    s = s.trimmed();
    // Strips one pair of matching brackets, double quotes or backquotes; a lone "[" or a
    // mismatched pair is kept as it is.
    if (s.size() >= 2 && ((s.startsWith(QLatin1Char('[')) && s.endsWith(QLatin1Char(']'))) || (s.startsWith(QLatin1Char('"')) && s.endsWith(QLatin1Char('"')))
                          || (s.startsWith(QLatin1Char('`')) && s.endsWith(QLatin1Char('`')))))
        return s.mid(1, s.size() - 2);
    return s;
}
} // namespace

QList<JetTable> parseSchema(const QString &text, QString *error)
{
    static const QRegularExpression createRe(QStringLiteral("^\\s*CREATE\\s+TABLE\\s+(.+?)\\s*$"), QRegularExpression::CaseInsensitiveOption);
    // [Name]<tabs>Type words[ (n[, m])][ NOT NULL …][,]
    static const QRegularExpression columnRe(QStringLiteral("^\\s*(\\[[^\\]]*\\]|\"[^\"]*\"|`[^`]*`|\\S+)\\s+([A-Za-z/][A-Za-z/ ]*?)\\s*(?:\\((\\d+)(?:\\s*,\\s*\\d+)?\\))?\\s*(?:NOT\\s+NULL.*|DEFAULT.*)?\\s*,?\\s*$"),
                                             QRegularExpression::CaseInsensitiveOption);
    QList<JetTable> tables;
    JetTable *current = nullptr;
    bool inColumns = false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1String("--")))
            continue;
        // A new CREATE TABLE starts a fresh table even when the previous one's closing line was
        // never seen.
        if (const QRegularExpressionMatch m = createRe.match(line); m.hasMatch()) {
            tables.append(JetTable{unbracket(m.captured(1)), {}});
            current = &tables.last();
            inColumns = false;
            continue;
        }
        if (!current)
            continue;
        // Column lines count only after a line that is exactly "(".
        if (!inColumns) {
            if (line == QLatin1String("("))
                inColumns = true;
            continue;
        }
        if (line.startsWith(QLatin1String(");")) || line == QLatin1String(")")) {
            current = nullptr;
            inColumns = false;
            continue;
        }
        const QRegularExpressionMatch m = columnRe.match(line);
        if (!m.hasMatch()) {
            // Only the first unreadable line is reported, and only if `error` was empty on entry;
            // parsing goes on past it.
            if (error && error->isEmpty())
                *error = QStringLiteral("第 %1 行无法读出：%2").arg(i + 1).arg(line);
            continue;
        }
        JetColumn c;
        c.name = unbracket(m.captured(1));
        c.typeName = m.captured(2).simplified();
        c.type = jetType(c.typeName);
        // toInt() of an empty capture gives 0, the "no size" value.
        c.size = m.captured(3).toInt();
        current->columns.append(c);
    }
    return tables;
}

bool readInteger(QByteArrayView text, qint64 &out)
{
    const QByteArray t = text.trimmed().toByteArray();
    if (t.isEmpty())
        return false;
    bool ok = false;
    // toLongLong() fails on "120.0" and on values out of range, which the float path below
    // retries.
    out = t.toLongLong(&ok);
    if (ok)
        return true;
    // A whole number printed as a floating value ("120.0", "1.2e+02").
    double d = 0;
    // Below 9e15 every whole double is held exactly, so the cast loses nothing; "1.2e+02" reads as
    // 120.
    if (!readNumber(text, d) || !std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e15)
        return false;
    out = qint64(d);
    return true;
}

bool readNumber(QByteArrayView text, double &out)
{
    const QByteArray t = text.trimmed().toByteArray();
    if (t.isEmpty())
        return false;
    bool ok = false;
    const double parsed = t.toDouble(&ok);
    if (!ok || !std::isfinite(parsed))
        return false;
    // The shortest decimal (up to fifteen digits, which always come back
    // exactly) that prints as the value printed.
    const QByteArray printed = QByteArray::number(parsed, 'g', 16);
    // Example: "99.98999999999999" prints the same at 16 digits; at four digits "99.99" reads back
    // to that same double, so 99.99 is returned.
    for (int digits = 1; digits <= 15; ++digits) {
        const double candidate = QByteArray::number(parsed, 'g', digits).toDouble();
        if (QByteArray::number(candidate, 'g', 16) == printed) {
            out = candidate;
            return true;
        }
    }
    // No decimal of up to fifteen digits prints the same, so the parsed value is kept.
    out = parsed;
    return true;
}

bool readDate(QByteArrayView text, QDateTime &out)
{
    const QByteArrayView t = text.trimmed();
    qsizetype i = 0;
    // Reads up to `maxDigits` digits; false when there is none.
    const auto number = [&](int maxDigits, int &v) {
        v = 0;
        int n = 0;
        while (i < t.size() && n < maxDigits && t[i] >= '0' && t[i] <= '9') {
            v = v * 10 + (t[i] - '0');
            ++i;
            ++n;
        }
        return n > 0;
    };
    const auto expect = [&](char c) {
        if (i < t.size() && t[i] == c) {
            ++i;
            return true;
        }
        return false;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // Fewer digits than the maximum are accepted: "2024-1-5" reads as the fifth of January.
    if (!number(4, y) || !expect('-') || !number(2, mo) || !expect('-') || !number(2, d))
        return false;
    // Date-only text keeps h, mi and s at zero, giving midnight.
    if (i < t.size()) {
        if (!(expect(' ') || expect('T')) || !number(2, h) || !expect(':') || !number(2, mi))
            return false;
        if (expect(':')) {
            if (!number(2, s))
                return false;
            if (expect('.')) {
                // Fraction digits are consumed and dropped.
                int fraction = 0;
                if (!number(9, fraction))
                    return false;
            }
        }
        // Anything left after the time refuses the whole field.
        if (i != t.size())
            return false;
    }
    if (y < 1)
        return false;
    QDate date(y, mo, d);
    // The day 00 that mdbtools prints for a date it cannot place makes the date invalid and
    // refuses it.
    if (!date.isValid())
        return false;
    // "2023-12-31 24:00:00" becomes 2024-01-01 00:00; rolling past year 9999 is refused.
    if (h == 24 && mi == 0 && s == 0) {
        date = date.addDays(1);
        if (date.year() > 9999)
            return false;
        // UTC is used as "no zone", so no time is shifted or dropped at a summer-time change.
        out = QDateTime(date, QTime(0, 0), Qt::UTC);
        return true;
    }
    const QTime time(h, mi, s);
    if (!time.isValid())
        return false;
    out = QDateTime(date, time, Qt::UTC);
    return true;
}

bool readHex(QByteArrayView text, QByteArray &out)
{
    const QByteArray t = text.trimmed().toByteArray();
    // An odd count of digits is refused; empty text passes and gives an empty array.
    if (t.size() % 2)
        return false;
    for (const char c : t)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    out = QByteArray::fromHex(t);
    return true;
}

} // namespace MdbFormat
