/*
 * Orders the texts of a column either by their raw bytes or by the zh_CN collation, which ignores
 * case and falls back to the bytes where it sees no difference. poolRanks gives every entry of a
 * column's text pool a rank, so rows can then be sorted by comparing integers. compare orders two
 * loose texts the same way for callers that hold no pool. Both build on compareBytes and
 * pinyinCollator, so the two orders agree.
 */
#include "data/textorder.h"
#include "data/columnstore.h"

#include <QCollator>
#include <QLocale>
#include <QSet>
#include <algorithm>
#include <cstring>
#include <numeric>

namespace {

// memcmp over the shared prefix, then the shorter text first ("ab" before "abc"). The result is
// folded to -1, 0 or 1. memcmp compares unsigned bytes, so UTF-8 texts come out in code point
// order.
int compareBytes(const char *a, size_t la, const char *b, size_t lb)
{
    if (const int c = std::memcmp(a, b, std::min(la, lb)))
        return c < 0 ? -1 : 1;
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

// Returns a new collator on each call: poolRanks makes one per call, and compare keeps one per
// thread.
QCollator pinyinCollator()
{
    QCollator c(QLocale(QLocale::Chinese, QLocale::China));
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
}

} // namespace

namespace TextOrder {

bool isNameColumn(const QString &column)
{
    // The names of things, people, departments, places and makers in the
    // register's tables, and report columns ending in "name" (TypeName).
    static const QSet<QString> names{
        QStringLiteral("name"),        QStringLiteral("department"), QStringLiteral("fromdept"),    QStringLiteral("todept"),
        QStringLiteral("loandept"),    QStringLiteral("servicedept"), QStringLiteral("keeper"),     QStringLiteral("loankeeper"),
        QStringLiteral("backkeeper"),  QStringLiteral("user"),       QStringLiteral("loaner"),      QStringLiteral("backer"),
        QStringLiteral("transactor"),  QStringLiteral("checker"),    QStringLiteral("controller"),  QStringLiteral("deliver"),
        QStringLiteral("manager"),     QStringLiteral("frommgr"),    QStringLiteral("tomgr"),       QStringLiteral("manufacturer"),
        QStringLiteral("firm"),        QStringLiteral("place"),      QStringLiteral("unit")};
    const QString c = column.toLower();
    return names.contains(c) || c.endsWith(QLatin1String("name"));
}

// Sorts the pool ids by bytes and folds byte-equal entries into one rank. For example, the pool
// {"", "b", "a", "b"} sorts to ids 0,2,1,3 and gets the ranks 0,2,1,2. With pinyin, each distinct
// text gets one sort key, and the byte ranks are then renumbered in collation order.
std::vector<quint32> poolRanks(const ColumnStore &col, bool pinyin)
{
    const size_t pool = col.poolSize();
    std::vector<quint32> ids(pool);
    std::iota(ids.begin(), ids.end(), 0u);
    auto byBytes = [&col](quint32 a, quint32 b) { return compareBytes(col.poolText(a), col.poolLen(a), col.poolText(b), col.poolLen(b)) < 0; };
    std::sort(ids.begin(), ids.end(), byBytes);
    // The distinct texts in byte order (a pool may hold one text twice).
    std::vector<quint32> rank(pool);
    std::vector<quint32> distinct;
    distinct.reserve(pool);
    for (size_t i = 0; i < pool; ++i) {
        // ids is sorted, so a new distinct text starts only where the previous id sorts strictly
        // before this one.
        if (i == 0 || byBytes(ids[i - 1], ids[i]))
            distinct.push_back(ids[i]);
        rank[ids[i]] = quint32(distinct.size() - 1);
    }
    if (!pinyin)
        return rank;
    const QCollator collator = pinyinCollator();
    std::vector<QCollatorSortKey> keys;
    keys.reserve(distinct.size());
    for (quint32 id : distinct)
        keys.push_back(collator.sortKey(QString::fromUtf8(col.poolText(id), qsizetype(col.poolLen(id)))));
    // Byte order stands where the collation sees no difference.
    std::vector<quint32> order(distinct.size());
    std::iota(order.begin(), order.end(), 0u);
    // distinct is already in byte order, and a stable sort keeps that order among texts the
    // collation holds equal.
    std::stable_sort(order.begin(), order.end(), [&keys](quint32 a, quint32 b) { return keys[a].compare(keys[b]) < 0; });
    std::vector<quint32> pinyinRank(distinct.size());
    for (size_t i = 0; i < order.size(); ++i)
        pinyinRank[order[i]] = quint32(i);
    // Carries the renumbering back to every pool entry, duplicates included.
    for (quint32 &r : rank)
        r = pinyinRank[r];
    return rank;
}

int compare(const char *a, size_t la, const char *b, size_t lb, bool pinyin)
{
    if (pinyin) {
        // Built once per thread on the first pinyin comparison, not once per comparison.
        thread_local const QCollator collator = pinyinCollator();
        if (const int c = collator.compare(QString::fromUtf8(a, qsizetype(la)), QString::fromUtf8(b, qsizetype(lb))))
            return c < 0 ? -1 : 1;
    }
    return compareBytes(a, la, b, lb);
}

} // namespace TextOrder
