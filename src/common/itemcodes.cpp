#include "common/itemcodes.h"
#include "data/connection.h"
#include "data/dialect.h"

#include <QSqlQuery>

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

namespace {

bool asciiDigits(QByteArrayView v)
{
    return !v.isEmpty() && std::all_of(v.cbegin(), v.cend(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

ItemCodeNumbers::Statements ItemCodeNumbers::statements(const Dialect &d)
{
    const auto q = [&](const char *name) { return d.quote(QLatin1String(name)); };
    // The category's codes longest first, and among codes of one length
    // from the highest bytes down, as the index on category, code length and
    // code bytes holds them; each statement one range of that index.
    const QString length = d.length(q("Code")), code = d.byteOrder(q("Code"));
    const QString walk = QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4 = :type AND %1 IS NOT NULL%5 ORDER BY %2 DESC, %6 DESC LIMIT %7")
                             .arg(q("Code"), length, q("Asset"), q("Type"));
    return {QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = :type").arg(q("Asset"), q("Type")),
            walk.arg(QString(), code).arg(WalkRows),
            walk.arg(QStringLiteral(" AND %1 < :length").arg(length), code).arg(WalkRows),
            walk.arg(QStringLiteral(" AND %1 = :length AND %2 < :code").arg(length, code), code).arg(WalkRows)};
}

ItemCodeNumbers ItemCodeNumbers::ofCategory(Connection &conn, const QString &type)
{
    const Statements sql = statements(conn.dialect());
    const QString typeKey = QStringLiteral("type");
    ItemCodeNumbers numbers;
    numbers.count = conn.scalar(sql.count, QVariantMap{{typeKey, type}}).toLongLong();

    // The first code of a length that is the category id and digits holds
    // that length's largest number, and a shorter code can beat it only with
    // as many digits once leading zeros are dropped. So the walk ends after
    // a few entries of the index unless the category's longest codes are odd
    // ones (letters, 汉字, another category's id), which it steps over.
    const QByteArray typeBytes = type.toUtf8();
    const qsizetype typeChars = type.toUcs4().size();
    QString statement = sql.last;
    QVariantMap params{{typeKey, type}};
    for (;;) {
        QSqlQuery rows = conn.query(statement, params);
        int read = 0, length = 0;
        QString code;
        bool shorter = false;
        while (rows.next()) {
            ++read;
            code = rows.value(0).toString();
            length = rows.value(1).toInt();
            const qsizetype digits = length - typeChars;
            if (digits <= 0 || digits < (numbers.largest == QLatin1String("0") ? 1 : numbers.largest.size()))
                return numbers;
            const QByteArray bytes = code.toUtf8();
            const QByteArrayView rest = QByteArrayView(bytes).sliced(std::min(bytes.size(), typeBytes.size()));
            if (bytes.startsWith(typeBytes) && asciiDigits(rest)) {
                numbers.noteNumber(QString::fromLatin1(rest));
                shorter = true; // nothing else of this length is larger
                break;
            }
        }
        if (read == 0 && statement != sql.sameLengthBelow)
            return numbers; // no shorter codes left
        if (read == WalkRows && !shorter) {
            // odd codes all through the batch: on below the last of them
            statement = sql.sameLengthBelow;
            params = {{typeKey, type}, {QStringLiteral("length"), length}, {QStringLiteral("code"), code}};
        } else {
            // a number found, or this length's codes ended: on with shorter ones
            params = {{typeKey, type}, {QStringLiteral("length"), read > 0 ? length : params.value(QStringLiteral("length")).toInt()}};
            statement = sql.shorter;
        }
    }
}
