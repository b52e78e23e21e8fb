#include "common/itemcodes.h"
#include "data/connection.h"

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

ItemCodeNumbers ItemCodeNumbers::ofCategory(Connection &conn, const QString &type)
{
    const Dialect &d = conn.dialect();
    const auto q = [&](const char *name) { return conn.quote(QLatin1String(name)); };
    ItemCodeNumbers numbers;
    numbers.count = conn.scalar(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = ?").arg(q("Asset"), q("Type")), QVariantList{type}).toLongLong();

    // The category's codes longest first, and among codes of one length
    // from the highest bytes down: the first code of a length that is the
    // category id and digits holds that length's largest number, and a
    // shorter code can beat it only with as many digits once leading zeros
    // are dropped. So the walk ends after a few entries of the index unless
    // the category's longest codes are odd ones (letters, 汉字, another id).
    const QString length = d.length(q("Code")), code = d.byteOrder(q("Code"));
    const QString walk = QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4 = ? AND %1 IS NOT NULL%5 ORDER BY %2 DESC, %6 DESC LIMIT 100")
                             .arg(q("Code"), length, q("Asset"), q("Type"));
    const QString first = walk.arg(QString(), code);
    const QString after = walk.arg(QStringLiteral(" AND (%1 < ? OR (%1 = ? AND %2 < ?))").arg(length, code), code);
    const QByteArray typeBytes = type.toUtf8();
    const qsizetype typeChars = type.toUcs4().size();
    int lastLength = -1;
    QString lastCode;
    for (;;) {
        QSqlQuery rows = lastLength < 0 ? conn.query(first, QVariantList{type})
                                        : conn.query(after, QVariantList{type, lastLength, lastLength, lastCode});
        bool any = false;
        while (rows.next()) {
            any = true;
            lastLength = rows.value(1).toInt();
            lastCode = rows.value(0).toString();
            const qsizetype digits = lastLength - typeChars;
            if (digits <= 0 || digits < (numbers.largest == QLatin1String("0") ? 1 : numbers.largest.size()))
                return numbers;
            const QByteArray bytes = lastCode.toUtf8();
            const QByteArrayView rest = QByteArrayView(bytes).sliced(std::min(bytes.size(), typeBytes.size()));
            if (bytes.startsWith(typeBytes) && asciiDigits(rest)) {
                numbers.noteNumber(QString::fromLatin1(rest));
                // Nothing else of this length is larger: on with shorter codes.
                lastCode = QStringLiteral("");
                break;
            }
        }
        if (!any)
            return numbers;
    }
}
