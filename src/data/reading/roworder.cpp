// Speed: the rows of a list put in their row order (setRowOrder) once read,
// instead of the engine's ORDER BY sorting the whole wide rows. Leading
// columns of few distinct texts are ranked once and the rows dealt into
// buckets; the item codes are compared within a bucket, by their first
// distinguishing bytes. Buys: the detail lists in order without the engine
// sorting their wide rows through temporary files (bench/run). May call:
// TextOrder, ColumnStore, onTwoThreads (split.cpp) for large lists.
#include "data/reading/reader.h"

#include "data/dataset_p.h"
#include "data/errors.h"
#include "data/textorder.h"
#include "data/vectorstate.h"

#include <algorithm>
#include <cstring>
#include <limits>

using namespace DatasetCells;
using namespace DatasetReading;

namespace {
// A text to sort by, with the eight bytes after the part all texts of its
// group share as one number, so most comparisons are one comparison.
struct TextKey {
    quint64 head;
    quint32 row;
};

// Eight bytes of a text from `offset` on, as a number that orders like them
// (missing bytes count as zero).
quint64 textHead(const char *p, size_t len, size_t offset)
{
    quint64 h = 0;
    for (size_t b = 0; b < 8; ++b)
        h = (h << 8) | (offset + b < len ? quint8(p[offset + b]) : 0u);
    return h;
}

// Sorts `rows` by their texts in `col` (bytes; a null as the empty text);
// rows of equal texts keep their order. Every text shares its first `common`
// bytes, and heads[i] holds the eight after them for rows[i]: most rows are
// told apart by those alone, without reading their texts again.
void sortByText(const ColumnStore &col, quint32 *rows, const quint64 *heads, size_t count, size_t common, std::vector<TextKey> &keys)
{
    if (count < 2)
        return;
    keys.resize(count);
    for (size_t i = 0; i < count; ++i)
        keys[i] = {heads[i], rows[i]};
    auto less = [&col, common](const TextKey &a, const TextKey &b) {
        if (a.head != b.head)
            return a.head < b.head;
        const quint32 la = col.textLen(int(a.row)), lb = col.textLen(int(b.row));
        const size_t m = std::min(la, lb);
        if (m > common)
            if (const int c = std::memcmp(col.textPtr(int(a.row)) + common, col.textPtr(int(b.row)) + common, m - common))
                return c < 0;
        if (la != lb)
            return la < lb;
        return a.row < b.row;
    };
    // Codes are handed out in order, so a group is mostly a few ascending
    // runs (one per bill, say): those are merged; many short runs are sorted.
    std::vector<size_t> runs{0};
    for (size_t i = 1; i < count; ++i)
        if (less(keys[i], keys[i - 1]))
            runs.push_back(i);
    if (runs.size() == 1)
        return;
    runs.push_back(count);
    if (runs.size() > count / 8 + 2) {
        std::sort(keys.begin(), keys.end(), less);
    } else {
        std::vector<TextKey> other(count);
        while (runs.size() > 2) {
            std::vector<size_t> merged{0};
            for (size_t r = 0; r + 1 < runs.size(); r += 2) {
                const size_t a = runs[r], b = runs[r + 1], c = r + 2 < runs.size() ? runs[r + 2] : b;
                std::merge(keys.begin() + qsizetype(a), keys.begin() + qsizetype(b), keys.begin() + qsizetype(b), keys.begin() + qsizetype(c),
                           other.begin() + qsizetype(a), less);
                merged.push_back(c);
            }
            keys.swap(other);
            runs.swap(merged);
        }
    }
    for (size_t i = 0; i < count; ++i)
        rows[i] = keys[i].row;
}
} // namespace

// Puts the rows just read in the order m_rowOrder names. Leading text
// columns of few distinct texts (categories, departments) are ranked once per
// distinct text and the rows dealt into buckets by those ranks in one pass;
// the columns left (item codes) are compared only within a bucket, where the
// rows mostly stand in order already, so a check spares most of the sorting.
void Dataset::orderStoredRows()
{
    if (m_rowOrder.isEmpty() || m_rowCount < 2)
        return;
    orderColumns(m_columns, rowOrderKeys(), size_t(m_rowCount));
    touch();
}

// The columns m_rowOrder names, by their index.
std::vector<Dataset::OrderKey> Dataset::rowOrderKeys() const
{
    std::vector<OrderKey> keys;
    for (const QString &name : std::as_const(m_rowOrder)) {
        const int f = fieldIndex(name);
        if (f < 0 || m_fields[size_t(f)].kind != Field::Data)
            throw DataError(QStringLiteral("排序字段“%1”不存在。").arg(name), DataError::Usage);
        keys.push_back({f, TextOrder::isNameColumn(name)});
    }
    return keys;
}

void Dataset::orderColumns(std::vector<std::unique_ptr<ColumnStore>> &columns, const std::vector<OrderKey> &keys, size_t n)
{
    if (n < 2)
        return;
    VectorState::clearUpper();
    auto column = [&columns](int f) { return columns[size_t(f)].get(); };
    LargeVector<quint32> bucket(n, 0);
    size_t buckets = 1, ranked = 0;
    // Names ranked in pinyin order once per distinct text, for the buckets
    // or, past them, for comparing rows.
    std::vector<std::vector<quint32>> nameRank(keys.size());
    for (; ranked < keys.size(); ++ranked) {
        const ColumnStore *col = column(keys[ranked].field);
        if (col->type() != FieldType::Text)
            break;
        const size_t pool = col->poolSize();
        if (pool > 4096 && pool > n / 8)
            break; // mostly distinct: ranking would be the whole sort
        // equal texts (a pool may hold one twice) share a rank
        std::vector<quint32> rank = TextOrder::poolRanks(*col, keys[ranked].pinyin);
        const size_t width = size_t(rank.empty() ? 0 : *std::max_element(rank.begin(), rank.end())) + 1;
        if (buckets * width > n + 1) {
            if (keys[ranked].pinyin)
                nameRank[ranked] = std::move(rank);
            break; // more buckets than rows: plain comparing is as good
        }
        for (size_t r = 0; r < n; ++r) // a null cell holds entry 0, the empty text
            bucket[r] = quint32(bucket[r] * width + rank[col->textId(int(r))]);
        buckets *= width;
    }
    for (size_t k = ranked; k < keys.size(); ++k)
        if (keys[k].pinyin && nameRank[k].empty() && column(keys[k].field)->type() == FieldType::Text)
            nameRank[k] = TextOrder::poolRanks(*column(keys[k].field), true);
    // One text column left to compare (the item code, say): each row's
    // place in it is read here, walking the rows in storage order, which
    // reads the texts where they lie one after another. Per bucket, the
    // bytes all its texts share, then each row's next eight bytes.
    const ColumnStore *last = ranked < keys.size() ? column(keys[ranked].field) : nullptr;
    const bool oneText = last && ranked + 1 == keys.size() && last->type() == FieldType::Text && !keys[ranked].pinyin;
    std::vector<size_t> common;
    LargeVector<quint64> heads;
    if (oneText) {
        constexpr size_t Unset = std::numeric_limits<size_t>::max();
        std::vector<quint32> firstRow(buckets);
        common.assign(buckets, Unset);
        for (size_t r = 0; r < n; ++r) {
            const quint32 b = bucket[r];
            const char *p = last->textPtr(int(r));
            const size_t len = last->textLen(int(r));
            if (common[b] == Unset) {
                firstRow[b] = quint32(r);
                common[b] = len;
                continue;
            }
            const char *first = last->textPtr(int(firstRow[b]));
            size_t same = 0;
            const size_t limit = std::min(common[b], len);
            while (same < limit && p[same] == first[same])
                ++same;
            common[b] = same;
        }
        heads.resize(n);
    }
    LargeVector<quint32> order(n);
    {
        std::vector<quint32> start(buckets + 1, 0);
        for (quint32 b : bucket)
            ++start[b + 1];
        for (size_t b = 1; b <= buckets; ++b)
            start[b] += start[b - 1];
        if (oneText) {
            for (size_t r = 0; r < n; ++r) {
                const quint32 at = start[bucket[r]]++;
                order[at] = quint32(r);
                heads[at] = textHead(last->textPtr(int(r)), last->textLen(int(r)), common[bucket[r]]);
            }
        } else {
            for (size_t r = 0; r < n; ++r)
                order[start[bucket[r]]++] = quint32(r);
        }
    }
    if (ranked < keys.size()) {
        auto less = [&](quint32 a, quint32 b) {
            for (size_t k = ranked; k < keys.size(); ++k) {
                const ColumnStore *col = column(keys[k].field);
                if (col->type() == FieldType::Text) {
                    if (col->textId(int(a)) == col->textId(int(b)))
                        continue;
                    if (!nameRank[k].empty()) {
                        const quint32 ra = nameRank[k][col->textId(int(a))], rb = nameRank[k][col->textId(int(b))];
                        if (ra != rb)
                            return ra < rb;
                        continue;
                    }
                    const quint32 la = col->textLen(int(a)), lb = col->textLen(int(b));
                    if (const int c = std::memcmp(col->textPtr(int(a)), col->textPtr(int(b)), std::min(la, lb)))
                        return c < 0;
                    if (la != lb)
                        return la < lb;
                } else if (const int c = compareStored(*col, int(a), int(b))) {
                    return c < 0;
                }
            }
            return false;
        };
        // Each bucket by itself, the buckets of either half of the rows on a thread of their own.
        auto sortBuckets = [&](size_t from, size_t end) {
            std::vector<TextKey> scratch;
            while (from < end) {
                size_t to = from + 1;
                while (to < end && bucket[order[to]] == bucket[order[from]])
                    ++to;
                if (oneText)
                    sortByText(*last, order.data() + from, heads.data() + from, to - from, common[bucket[order[from]]], scratch);
                else if (!std::is_sorted(order.begin() + qsizetype(from), order.begin() + qsizetype(to), less))
                    std::stable_sort(order.begin() + qsizetype(from), order.begin() + qsizetype(to), less);
                from = to;
            }
        };
        size_t middle = n / 2; // moved to where a bucket starts
        while (middle > 0 && middle < n && bucket[order[middle]] == bucket[order[middle - 1]])
            ++middle;
        if (n >= size_t(parallelRows))
            onTwoThreads([&](int h) { h == 0 ? sortBuckets(0, middle) : sortBuckets(middle, n); });
        else
            sortBuckets(0, n);
    }
    // Columns alternate between two threads, each with working space of its own.
    auto reorderEvery = [&](int first, int step) {
        LargeVector<quint64> scratch;
        for (size_t f = size_t(first); f < columns.size(); f += size_t(step))
            if (columns[f])
                columns[f]->gather(order, scratch);
    };
    if (n >= size_t(parallelRows))
        onTwoThreads([&](int h) { reorderEvery(h, 2); });
    else
        reorderEvery(0, 1);
}
