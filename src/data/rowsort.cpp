#include "data/rowsort.h"
#include "data/columnstore.h"
#include "data/textorder.h"
#include "data/vectorstate.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

struct Keyed {
    quint64 key;
    quint32 row;
};
// The same in half the memory, where the keys differ only in their lower
// 32 bits (ranks, dates of a few years).
struct Keyed32 {
    quint32 key;
    quint32 row;
};

// Below this many rows a comparing sort is as quick.
constexpr size_t RadixFrom = 2048;

// Stable: equal keys keep their order. Sorts by 16-bit digits from the
// lowest, skipping the digits in which no two keys differ (a rank below
// 65,536 takes one pass).
template <typename K> void sortKeys(std::vector<K> &a, quint64 differ)
{
    if (a.size() < RadixFrom) {
        std::stable_sort(a.begin(), a.end(), [](const K &x, const K &y) { return x.key < y.key; });
        return;
    }
    std::vector<K> out(a.size());
    std::vector<quint32> count(65537);
    for (int shift = 0; shift < int(8 * sizeof(a[0].key)); shift += 16) {
        if (((differ >> shift) & 0xFFFF) == 0)
            continue;
        std::fill(count.begin(), count.end(), 0u);
        for (const K &k : a)
            ++count[((k.key >> shift) & 0xFFFF) + 1];
        for (size_t d = 1; d < count.size(); ++d)
            count[d] += count[d - 1];
        for (const K &k : a)
            out[count[(k.key >> shift) & 0xFFFF]++] = k;
        a.swap(out);
    }
}

// Eight bytes of a text from `offset` on, as a number that orders like them
// (missing bytes count as zero).
quint64 headOf(const char *p, size_t len, size_t offset)
{
    quint64 h = 0;
    for (size_t b = 0; b < 8; ++b)
        h = (h << 8) | (offset + b < len ? quint8(p[offset + b]) : 0u);
    return h;
}

int compareTexts(const ColumnStore &col, quint32 a, quint32 b, size_t from)
{
    const size_t la = col.textLen(int(a)), lb = col.textLen(int(b));
    const size_t m = std::min(la, lb);
    if (m > from)
        if (const int c = std::memcmp(col.textPtr(int(a)) + from, col.textPtr(int(b)) + from, m - from))
            return c;
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

// Sorts `values` (rows without nulls) by key(row), then rows of equal keys
// by `tie` where keys do not tell every cell apart.
template <typename K, typename KeyOf, typename Tie>
void sortBy(std::vector<quint32> &values, KeyOf keyOf, quint64 differ, bool exact, Tie tie)
{
    std::vector<K> keys(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        keys[i] = {decltype(K::key)(keyOf(values[i])), values[i]};
    sortKeys(keys, differ);
    for (size_t i = 0; i < keys.size(); ++i)
        values[i] = keys[i].row;
    if (exact)
        return;
    for (size_t from = 0; from < keys.size();) {
        size_t to = from + 1;
        while (to < keys.size() && keys[to].key == keys[from].key)
            ++to;
        if (to - from > 1)
            std::stable_sort(values.begin() + qsizetype(from), values.begin() + qsizetype(to), tie);
        from = to;
    }
}

} // namespace

namespace RowSort {

bool byColumn(const ColumnStore &col, quint32 *rows, size_t n, bool descending, bool pinyin)
{
    const FieldType type = col.type();
    if (type == FieldType::Blob || type == FieldType::Variant)
        return false;
    if (n < 2)
        return true;
    VectorState::clearUpper();
    // Nulls stand apart: before every value ascending, after them descending.
    std::vector<quint32> nulls, values;
    values.reserve(n);
    for (size_t i = 0; i < n; ++i)
        (col.isNull(int(rows[i])) ? nulls : values).push_back(rows[i]);

    // Texts: ranked where the column holds few distinct ones, and names
    // always (pinyin order is the collation's, not the bytes'); otherwise the
    // eight bytes after those every listed text shares, and rows whose eight
    // bytes are equal compared on from there.
    std::vector<quint32> rank;
    size_t common = 0;
    bool exact = type != FieldType::Text;
    if (type == FieldType::Text && !values.empty()) {
        if (pinyin || (col.interning() && col.poolSize() <= std::max<size_t>(4096, values.size() / 8))) {
            rank = TextOrder::poolRanks(col, pinyin);
            exact = true;
        } else {
            common = col.textLen(int(values[0]));
            const char *first = col.textPtr(int(values[0]));
            for (size_t i = 1; i < values.size() && common; ++i) {
                const char *p = col.textPtr(int(values[i]));
                const size_t limit = std::min<size_t>(common, col.textLen(int(values[i])));
                size_t same = 0;
                while (same < limit && p[same] == first[same])
                    ++same;
                common = same;
            }
        }
    }
    const quint64 flip = descending ? ~quint64(0) : 0;
    auto keyOf = [&](quint32 r) -> quint64 {
        switch (type) {
        case FieldType::Integer:
        case FieldType::DateTime: return (quint64(col.intAt(int(r))) ^ (quint64(1) << 63)) ^ flip;
        case FieldType::Double: {
            const double d = col.doubleAt(int(r));
            const quint64 bits = std::bit_cast<quint64>(d == 0 ? 0.0 : d); // -0 sorts as 0
            return ((bits >> 63) ? ~bits : bits | (quint64(1) << 63)) ^ flip;
        }
        default:
            if (!rank.empty())
                return quint64(rank[col.textId(int(r))]) ^ flip;
            return headOf(col.textPtr(int(r)), col.textLen(int(r)), common) ^ flip;
        }
    };
    auto tie = [&](quint32 a, quint32 b) {
        const int c = compareTexts(col, a, b, common + 8);
        return descending ? c > 0 : c < 0;
    };
    if (!values.empty()) {
        quint64 differ = 0;
        const quint64 first = keyOf(values[0]);
        for (quint32 r : values)
            differ |= keyOf(r) ^ first;
        if (exact && (differ >> 16) == 0 && values.size() >= RadixFrom) {
            // Few distinct keys (categories, states): rows counted out by
            // key, no pairs of key and row kept.
            std::vector<quint32> start(65537, 0), out(values.size());
            for (quint32 r : values)
                ++start[(keyOf(r) & 0xFFFF) + 1];
            for (size_t d = 1; d < start.size(); ++d)
                start[d] += start[d - 1];
            for (quint32 r : values)
                out[start[keyOf(r) & 0xFFFF]++] = r;
            values.swap(out);
        } else if (differ >> 32)
            sortBy<Keyed>(values, keyOf, differ, exact, tie);
        else // the keys differ only in their lower halves: sorted by those
            sortBy<Keyed32>(values, keyOf, differ, exact, tie);
    }
    size_t at = 0;
    if (!descending)
        for (quint32 r : nulls)
            rows[at++] = r;
    for (quint32 r : values)
        rows[at++] = r;
    if (descending)
        for (quint32 r : nulls)
            rows[at++] = r;
    return true;
}

} // namespace RowSort
