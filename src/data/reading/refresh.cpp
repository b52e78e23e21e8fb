// Speed: a few rows read again taken in (refreshRows), in place of reading
// a whole list again after a bill changed some of its items: rows replaced,
// added or dropped by key, new and changed rows put in their place in the
// row order. Buys: the picker and the bill windows' item list stay current
// without reading the whole list again (bench/run: picker_show_again,
// bill_line_after_pick). May call: the dataset's view (rebuildView,
// setCursor), TextOrder.
#include "data/reading/reader.h"

#include "data/dataset_p.h"
#include "data/errors.h"
#include "data/textorder.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <unordered_map>

using namespace DatasetCells;

void Dataset::refreshRows(const Dataset &fresh, const std::vector<qint64> &keys)
{
    finishLoading();
    if (!m_open)
        throw DataError(QStringLiteral("数据集没有打开。"), DataError::Usage);
    if (!m_readOnly)
        throw DataError(QStringLiteral("只有只读的数据集才能重读部分记录。"), DataError::Usage);
    const int keyField = fieldIndex(m_keyColumn), freshKey = fresh.fieldIndex(m_keyColumn);
    if (keyField < 0 || freshKey < 0)
        throw DataError(QStringLiteral("数据集中没有主键字段“%1”。").arg(m_keyColumn), DataError::Usage);
    std::vector<int> from(m_fields.size(), -1); // our data field -> fresh field
    for (size_t f = 0; f < m_fields.size(); ++f) {
        if (m_fields[f].kind != Field::Data)
            continue;
        from[f] = fresh.fieldIndex(m_fields[f].name);
        if (from[f] < 0 || fresh.m_fields[size_t(from[f])].kind != Field::Data)
            throw DataError(QStringLiteral("重读的记录缺少字段“%1”。").arg(m_fields[f].name), DataError::Usage);
    }
    const auto keyOf = [](const Dataset &ds, int field, int s, qint64 &key) {
        const ColumnStore *col = ds.m_columns[size_t(field)].get();
        if (col->isNull(s))
            return false;
        key = col->type() == FieldType::Integer ? col->intAt(s) : ds.storageValue(s, field).toLongLong();
        return true;
    };
    // The rows read again, by key; and where those keys and the asked ones are held now (one pass).
    std::unordered_map<qint64, int> freshRow;
    std::vector<std::pair<qint64, int>> freshInOrder;
    for (int r = 0; r < fresh.m_rowCount; ++r) {
        const RowState st = RowState(fresh.m_rowState[size_t(r)]);
        qint64 k = 0;
        if (st != RowState::Gone && st != RowState::Deleted && keyOf(fresh, freshKey, r, k) && freshRow.emplace(k, r).second)
            freshInOrder.emplace_back(k, r);
    }
    std::unordered_map<qint64, int> heldAt;
    const auto findHeld = [&](qint64 k) {
        const int s = storageRowOfKey(keyField, k);
        if (s >= 0)
            heldAt.emplace(k, s);
    };
    for (qint64 k : keys)
        findHeld(k);
    for (const auto &kr : freshInOrder)
        findHeld(kr.first);

    const int keepStorage = m_cur >= 0 ? int(m_view[size_t(m_cur)]) : -1;
    const int keepRow = m_cur;
    const int before = m_rowCount;
    std::vector<quint32> placed; // rows added or replaced: each takes its place in the row order again
    for (const auto &[k, r] : freshInOrder) {
        const auto held = heldAt.find(k);
        int s = held != heldAt.end() ? held->second : -1;
        if (s < 0) {
            s = m_rowCount++;
            for (auto &col : m_columns)
                if (col)
                    col->appendNull();
            m_rowState.push_back(quint8(RowState::Unchanged));
            m_viewPos.push_back(-1);
        }
        for (size_t f = 0; f < m_fields.size(); ++f)
            if (from[f] >= 0)
                m_columns[f]->set(s, fresh.m_columns[size_t(from[f])]->get(r));
        noteKey(keyField, k, s);
        placed.push_back(quint32(s));
    }
    for (qint64 k : keys) {
        const auto held = heldAt.find(k);
        if (held != heldAt.end() && !freshRow.count(k)) {
            m_rowState[size_t(held->second)] = quint8(RowState::Gone);
            noteKey(keyField, k, -1);
        }
    }
    if (!m_rowOrder.isEmpty() && !placed.empty()) {
        const std::vector<OrderKey> orderKeys = rowOrderKeys();
        if (m_order.empty()) {
            m_order.resize(size_t(before));
            std::iota(m_order.begin(), m_order.end(), 0u);
        }
        std::vector<char> moving(size_t(m_rowCount), 0);
        for (quint32 s : placed)
            moving[s] = 1;
        m_order.erase(std::remove_if(m_order.begin(), m_order.end(), [&](quint32 s) { return moving[s] != 0; }), m_order.end());
        auto less = [&](quint32 a, quint32 b) { return compareInRowOrder(int(a), int(b), orderKeys) < 0; };
        std::sort(placed.begin(), placed.end(), less);
        if (placed.size() * 64 < m_order.size()) { // a few: each found by halving
            for (quint32 s : placed)
                m_order.insert(std::upper_bound(m_order.begin(), m_order.end(), s, less), s);
        } else {
            std::vector<quint32> merged(m_order.size() + placed.size());
            std::merge(m_order.begin(), m_order.end(), placed.begin(), placed.end(), merged.begin(), less);
            m_order.swap(merged);
        }
    } else if (!m_order.empty()) {
        for (int s = before; s < m_rowCount; ++s)
            m_order.push_back(quint32(s));
    }
    m_keyIndex.clear();
    touch();
    rebuildView();
    int row = keepStorage >= 0 ? m_viewPos[size_t(keepStorage)] : -1;
    if (row < 0)
        row = std::min(keepRow, int(m_view.size()) - 1);
    setCursor(row, false);
    notifyReset();
}

// Where a whole-number key is held: a table from key to storage row, made
// on first use with one pass over the key column (keys handed out in order
// lie close together, so it is about as long as there are rows); a hash
// table where they lie too far apart.
int Dataset::storageRowOfKey(int keyField, qint64 key)
{
    KeyTable &t = m_keyTable;
    if (t.field != keyField) {
        t = KeyTable{};
        t.field = keyField;
        const ColumnStore *col = m_columns[size_t(keyField)].get();
        qint64 low = std::numeric_limits<qint64>::max(), high = std::numeric_limits<qint64>::min();
        if (col->type() == FieldType::Integer)
            for (int s = 0; s < m_rowCount; ++s)
                if (!col->isNull(s)) {
                    low = std::min(low, col->intAt(s));
                    high = std::max(high, col->intAt(s));
                }
        t.dense = col->type() == FieldType::Integer && (low > high || (high - low) / 4 < qint64(m_rowCount) + 1024);
        if (t.dense && low <= high) {
            t.base = low;
            t.rows.assign(size_t(high - low + 1), -1);
        }
        for (int s = m_rowCount - 1; s >= 0; --s) { // the earliest row of a key wins
            const RowState st = RowState(m_rowState[size_t(s)]);
            if (st == RowState::Gone || st == RowState::Deleted || col->isNull(s))
                continue;
            if (t.dense)
                t.rows[size_t(col->intAt(s) - t.base)] = s;
            else
                t.sparse[col->type() == FieldType::Integer ? col->intAt(s) : storageValue(s, keyField).toLongLong()] = s;
        }
    }
    if (t.dense) {
        const qint64 at = key - t.base;
        return at >= 0 && at < qint64(t.rows.size()) ? t.rows[size_t(at)] : -1;
    }
    const auto it = t.sparse.find(key);
    return it == t.sparse.end() ? -1 : it->second;
}

void Dataset::noteKey(int keyField, qint64 key, int storageRow)
{
    KeyTable &t = m_keyTable;
    if (t.field != keyField)
        return; // made on first use
    if (!t.dense) {
        if (storageRow < 0)
            t.sparse.erase(key);
        else
            t.sparse[key] = storageRow;
        return;
    }
    if (t.rows.empty())
        t.base = key;
    const qint64 span = std::max(t.base + qint64(t.rows.size()), key + 1) - std::min(t.base, key);
    if (span / 4 >= qint64(m_rowCount) + 1024) { // a key far off: a hash table from here on
        for (size_t at = 0; at < t.rows.size(); ++at)
            if (t.rows[at] >= 0)
                t.sparse.emplace(t.base + qint64(at), t.rows[at]);
        t.rows = {};
        t.dense = false;
        if (storageRow >= 0)
            t.sparse[key] = storageRow;
        return;
    }
    if (key < t.base) {
        t.rows.insert(t.rows.begin(), size_t(t.base - key), -1);
        t.base = key;
    }
    const size_t at = size_t(key - t.base);
    if (at >= t.rows.size())
        t.rows.resize(at + 1, -1);
    t.rows[at] = storageRow;
}

// Two rows as the row order puts them: by each column of the order, texts
// by their bytes (a null one as the empty text), numbers and dates by value;
// rows equal on every column as they were read.
int Dataset::compareInRowOrder(int a, int b, const std::vector<OrderKey> &keys) const
{
    for (const OrderKey &k : keys) {
        const ColumnStore *col = m_columns[size_t(k.field)].get();
        int c = 0;
        if (col->type() == FieldType::Text) {
            if (col->textId(a) != col->textId(b))
                c = TextOrder::compare(col->textPtr(a), col->textLen(a), col->textPtr(b), col->textLen(b), k.pinyin);
        } else {
            c = compareStored(*col, a, b);
        }
        if (c)
            return c;
    }
    return a < b ? -1 : (a > b ? 1 : 0);
}
