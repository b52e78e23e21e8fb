// Speed: columns of a small code table joined in by the dataset (setJoin)
// instead of the engine: the small table is read once and each row of the
// list takes its columns by key. Buys: a long list over the category table
// reads each code and name once, not once per row (bench/run). May call: a
// Dataset of its own for the small table, ColumnStore's gather.
#include "data/reading/reader.h"

#include "data/errors.h"
#include "data/vectorstate.h"

#include <algorithm>
#include <string>
#include <unordered_map>

void Dataset::joinStoredRows()
{
    if (m_joinKey.isEmpty())
        return;
    const int key = fieldIndex(m_joinKey);
    if (!m_table.isEmpty())
        throw DataError(QStringLiteral("整表数据集不能连接字段。"), DataError::Usage);
    if (key < 0)
        throw DataError(QStringLiteral("连接字段“%1”不存在。").arg(m_joinKey), DataError::Usage);
    Dataset small(m_conn);
    small.setReadOnly(true);
    small.setSql(m_joinSql);
    small.open();
    if (small.fieldCount() == 0)
        throw DataError(QStringLiteral("连接的查询没有返回字段。"), DataError::Usage);

    // A key as bytes: a text as it is, anything else in its text form, so
    // a number matches the number (SQLite may hand either kind back).
    auto keyText = [](const ColumnStore &col, int row) -> std::string {
        if (col.type() == FieldType::Text)
            return std::string(col.textPtr(row), col.textLen(row));
        if (col.type() == FieldType::Integer)
            return std::to_string(col.intAt(row));
        return col.get(row).toString().toStdString();
    };
    const ColumnStore &smallKeys = *small.m_columns[0];
    std::unordered_map<std::string, quint32> rowOfKey;
    for (int r = 0; r < small.m_rowCount; ++r)
        if (!smallKeys.isNull(r))
            rowOfKey.emplace(keyText(smallKeys, r), quint32(r));

    VectorState::clearUpper();
    const ColumnStore &keys = *m_columns[size_t(key)];
    const size_t n = size_t(m_rowCount);
    constexpr quint32 None = ~quint32(0), Unknown = None - 1;
    // Texts repeat: each distinct one is looked up once.
    std::vector<quint32> matchOfText(keys.type() == FieldType::Text ? keys.poolSize() : 0, Unknown);
    auto match = [&](int r) {
        if (keys.isNull(r))
            return None;
        quint32 *known = keys.type() == FieldType::Text ? &matchOfText[keys.textId(r)] : nullptr;
        if (known && *known != Unknown)
            return *known;
        const auto it = rowOfKey.find(keyText(keys, r));
        const quint32 m = it == rowOfKey.end() ? None : it->second;
        if (known)
            *known = m;
        return m;
    };
    // from[r]: the small table's row for row r; rows without one are left out
    LargeVector<quint32> from;
    from.reserve(n);
    size_t missing = 0;
    for (size_t r = 0; r < n; ++r) {
        from.push_back(match(int(r)));
        missing += from.back() == None;
    }
    LargeVector<quint64> scratch;
    if (missing) {
        LargeVector<quint32> kept;
        kept.reserve(n - missing);
        for (size_t r = 0; r < n; ++r)
            if (from[r] != None)
                kept.push_back(quint32(r));
        for (auto &col : m_columns)
            col->gather(kept, scratch);
        from.erase(std::remove(from.begin(), from.end(), None), from.end());
    }
    std::vector<Field> fields;
    std::vector<std::unique_ptr<ColumnStore>> columns;
    for (size_t f = 0; f < m_fields.size(); ++f) {
        if (int(f) != key) {
            fields.push_back(std::move(m_fields[f]));
            columns.push_back(std::move(m_columns[f]));
            continue;
        }
        for (int c = 1; c < small.fieldCount(); ++c) {
            Field joined;
            joined.name = small.m_fields[size_t(c)].name;
            joined.type = small.m_fields[size_t(c)].type;
            fields.push_back(joined);
            columns.push_back(std::move(small.m_columns[size_t(c)]));
            columns.back()->gather(from, scratch);
        }
    }
    m_fields = std::move(fields);
    m_columns = std::move(columns);
    m_fieldIndex.clear();
    for (size_t f = 0; f < m_fields.size(); ++f)
        m_fieldIndex.insert(m_fields[f].name.toLower(), int(f));
    m_rowCount = int(from.size());
    m_rowState.assign(from.size(), quint8(RowState::Unchanged));
    touch();
}
