#include "data/columnstore.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {
constexpr size_t ChunkSize = size_t(1) << 22;
constexpr size_t HugePage = size_t(1) << 21;

// A whole table's columns are large and filled once, front to back: asking
// for huge pages spares the kernel half a million page faults.
void adviseHuge(const void *p, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    const auto begin = (reinterpret_cast<uintptr_t>(p) + HugePage - 1) & ~(HugePage - 1);
    const auto end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(HugePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    Q_UNUSED(p);
    Q_UNUSED(bytes);
#endif
}


char *allocChunk(size_t n)
{
    auto *p = static_cast<char *>(std::aligned_alloc(HugePage, (n + HugePage - 1) & ~(HugePage - 1)));
    if (!p)
        throw std::bad_alloc();
    return p;
}
// Past this many distinct texts a column that is mostly distinct stops interning.
constexpr size_t InternProbe = 1 << 14;

inline size_t hashBytes(const char *p, size_t n)
{
    return qHash(QByteArrayView(p, qsizetype(n)));
}
template <typename V> void reserveLarge(V &v, size_t n)
{
    v.reserve(n);
}
} // namespace

quint32 ColumnStore::intern(const char *p, size_t n)
{
    if (n == 0)
        return 0;
    if (m_interning && m_pool.size() >= InternProbe && m_pool.size() * 2 > m_text.size() + 1) {
        // Mostly distinct: looking each text up costs more than it saves.
        m_interning = false;
        m_slots.clear();
        m_slots.shrink_to_fit();
    }
    if (!m_interning) {
        if (m_pool.size() == m_pool.capacity()) // an entry per row from here on: sized like the rows
            reserveLarge(m_pool, std::max(m_capacity, m_pool.size() * 2));
        m_pool.push_back({store(p, n), quint32(n)});
        return quint32(m_pool.size() - 1);
    }
    // Neighbouring rows often hold the same text (items of one bill).
    const TextRef &last = m_pool[m_lastId];
    if (last.len == n && std::memcmp(last.ptr, p, n) == 0)
        return m_lastId;
    if (m_slots.size() < 2 * m_pool.size() + 2)
        rehash(std::max<size_t>(64, m_slots.size() * 2));
    const size_t mask = m_slots.size() - 1;
    for (size_t i = hashBytes(p, n) & mask;; i = (i + 1) & mask) {
        const quint32 s = m_slots[i];
        if (s == 0) {
            m_pool.push_back({store(p, n), quint32(n)});
            m_slots[i] = quint32(m_pool.size());
            return m_lastId = quint32(m_pool.size() - 1);
        }
        const TextRef &t = m_pool[s - 1];
        if (t.len == n && std::memcmp(t.ptr, p, n) == 0)
            return m_lastId = s - 1;
    }
}

void ColumnStore::rehash(size_t count)
{
    m_slots.assign(count, 0);
    const size_t mask = count - 1;
    for (size_t e = 1; e < m_pool.size(); ++e) {
        size_t i = hashBytes(m_pool[e].ptr, m_pool[e].len) & mask;
        while (m_slots[i])
            i = (i + 1) & mask;
        m_slots[i] = quint32(e + 1);
    }
}

// Large blocks are mapped from the system and given back whole when freed:
// kept by the C library, a freed million-row column would still count as
// used, and would teach it to keep later ones too.
void *allocateLarge(size_t bytes)
{
    if (bytes < HugePage)
        return ::operator new(bytes);
    const size_t rounded = (bytes + HugePage - 1) & ~(HugePage - 1);
#ifdef __linux__
    // One huge page more than asked, so the block can start on a huge page.
    void *raw = mmap(nullptr, rounded + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(raw), aligned = (start + HugePage - 1) & ~(HugePage - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    if (const size_t tail = start + rounded + HugePage - (aligned + rounded))
        munmap(reinterpret_cast<void *>(aligned + rounded), tail);
    void *p = reinterpret_cast<void *>(aligned);
#else
    void *p = std::aligned_alloc(HugePage, rounded);
    if (!p)
        throw std::bad_alloc();
#endif
    adviseHuge(p, rounded);
    return p;
}

void freeLarge(void *p, size_t bytes)
{
    if (bytes < HugePage) {
        ::operator delete(p);
        return;
    }
#ifdef __linux__
    munmap(p, (bytes + HugePage - 1) & ~(HugePage - 1));
#else
    std::free(p);
#endif
}

void ColumnStore::reserve(size_t n)
{
    m_capacity = std::max(m_capacity, n);
    m_null.reserve(n);
    switch (m_type) {
    case FieldType::Integer:
    case FieldType::DateTime: m_int.reserve(n); break;
    case FieldType::Double: m_double.reserve(n); break;
    case FieldType::Text: m_text.reserve(n); break;
    case FieldType::Blob: m_blob.reserve(n); break;
    case FieldType::Variant: m_var.reserve(n); break;
    }
}

void ColumnStore::toMilliseconds()
{
    m_int.widen();
    for (size_t r = 0; r < m_int.size(); ++r)
        m_int.set(r, m_int.at(r) * MsPerDay);
    m_days = false;
}

void ColumnStore::pushInt(qint64 v)
{
    if (m_days) {
        if (v % MsPerDay == 0) {
            m_int.push_back(v / MsPerDay);
            return;
        }
        toMilliseconds();
    }
    m_int.push_back(v);
}

void ColumnStore::setInt(size_t row, qint64 v)
{
    if (m_days) {
        if (v % MsPerDay == 0) {
            m_int.set(row, v / MsPerDay);
            return;
        }
        toMilliseconds();
    }
    m_int.set(row, v);
}

qint64 ColumnStore::encodeDateTime(const QDateTime &dt)
{
    return dt.date().toJulianDay() * MsPerDay + dt.time().msecsSinceStartOfDay();
}

qint64 ColumnStore::encode(const QDate &date, int msecsOfDay)
{
    return date.toJulianDay() * MsPerDay + msecsOfDay;
}

QDateTime ColumnStore::decodeDateTime(qint64 v)
{
    qint64 day = v / MsPerDay;
    qint64 ms = v % MsPerDay;
    if (ms < 0) {
        ms += MsPerDay;
        --day;
    }
    return QDateTime(QDate::fromJulianDay(day), QTime::fromMSecsSinceStartOfDay(int(ms)));
}

const char *ColumnStore::store(const char *p, size_t n)
{
    if (n == 0)
        return "";
    if (n > ChunkSize / 4) {
        // A long text gets a chunk of its own, so chunks stay well used.
        m_chunks.emplace_back(allocChunk(n));
        std::memcpy(m_chunks.back().get(), p, n);
        const char *out = m_chunks.back().get();
        // Keep filling the previous shared chunk: move the long one before it.
        if (m_chunks.size() >= 2 && m_chunkSize)
            std::swap(m_chunks[m_chunks.size() - 1], m_chunks[m_chunks.size() - 2]);
        return out;
    }
    if (!m_chunkSize || m_chunkUsed + n > m_chunkSize) {
        m_chunks.emplace_back(allocChunk(ChunkSize));
        // a column of mostly distinct texts, or one past its first chunk, fills its chunks
        if (!m_interning || m_chunks.size() > 1)
            adviseHuge(m_chunks.back().get(), ChunkSize);
        m_chunkSize = ChunkSize;
        m_chunkUsed = 0;
    }
    char *dst = m_chunks.back().get() + m_chunkUsed;
    std::memcpy(dst, p, n);
    m_chunkUsed += n;
    return dst;
}

// A column read from a statement does not know its size beforehand; once
// large it grows the way a whole table's column is sized, in huge pages.
void ColumnStore::grow()
{
    reserve(std::max<size_t>(1024, m_null.size() * 2));
}

void ColumnStore::appendNull()
{
    if (m_null.size() == m_capacity)
        grow();
    m_null.push_back(true);
    switch (m_type) {
    case FieldType::Integer:
    case FieldType::DateTime: m_int.push_back(0); break;
    case FieldType::Double: m_double.push_back(0); break;
    case FieldType::Text: m_text.push_back(0); break;
    case FieldType::Blob: m_blob.emplace_back(); break;
    case FieldType::Variant: m_var.emplace_back(); break;
    }
}

void ColumnStore::appendInt(qint64 v)
{
    if (m_null.size() == m_capacity)
        grow();
    m_null.push_back(false);
    pushInt(v);
}

void ColumnStore::appendDouble(double v)
{
    if (m_null.size() == m_capacity)
        grow();
    m_null.push_back(false);
    m_double.push_back(v);
}

void ColumnStore::appendText(const char *p, size_t n)
{
    if (m_null.size() == m_capacity)
        grow();
    m_null.push_back(false);
    m_text.push_back(intern(p, n));
}

void ColumnStore::appendBlob(const QByteArray &b)
{
    if (m_null.size() == m_capacity)
        grow();
    m_null.push_back(false);
    m_blob.push_back(b);
}

void ColumnStore::appendVariant(const QVariant &v)
{
    if (m_null.size() == m_capacity)
        grow();
    m_null.push_back(v.isNull());
    m_var.push_back(v);
}

QVariant ColumnStore::get(int row) const
{
    const size_t r = size_t(row);
    if (m_type == FieldType::Variant)
        return m_var[r];
    if (m_null.at(r)) {
        switch (m_type) {
        case FieldType::Integer: return QVariant(QMetaType::fromType<qlonglong>());
        case FieldType::Double: return QVariant(QMetaType::fromType<double>());
        case FieldType::DateTime: return QVariant(QMetaType::fromType<QDateTime>());
        case FieldType::Text: return QVariant(QMetaType::fromType<QString>());
        case FieldType::Blob: return QVariant(QMetaType::fromType<QByteArray>());
        case FieldType::Variant: break;
        }
        return {};
    }
    switch (m_type) {
    case FieldType::Integer: return QVariant(qlonglong(intAt(row)));
    case FieldType::Double: return QVariant(m_double.at(r));
    case FieldType::DateTime: return QVariant(decodeDateTime(intAt(row)));
    case FieldType::Text: {
        const TextRef &t = m_pool[m_text.at(r)];
        return QVariant(QString::fromUtf8(t.ptr, qsizetype(t.len)));
    }
    case FieldType::Blob: return QVariant(m_blob[r]);
    case FieldType::Variant: break;
    }
    return {};
}

void ColumnStore::set(int row, const QVariant &v)
{
    const size_t r = size_t(row);
    const bool null = !v.isValid() || v.isNull();
    m_null.set(r, null);
    switch (m_type) {
    case FieldType::Variant: m_var[r] = v; break;
    case FieldType::Integer: setInt(r, null ? 0 : v.toLongLong()); break;
    case FieldType::Double: m_double.set(r, null ? 0 : v.toDouble()); break;
    case FieldType::DateTime: setInt(r, null ? 0 : encodeDateTime(v.toDateTime())); break;
    case FieldType::Text: {
        if (null) {
            m_text.set(r, 0);
        } else {
            const QByteArray utf8 = v.toString().toUtf8();
            m_text.set(r, intern(utf8.constData(), size_t(utf8.size())));
        }
        break;
    }
    case FieldType::Blob: m_blob[r] = null ? QByteArray() : v.toByteArray(); break;
    }
}

void ColumnStore::append(const QVariant &v)
{
    appendNull();
    set(size() - 1, v);
}

void ColumnStore::appendAll(ColumnStore &&other)
{
    const size_t rows = other.m_null.size();
    reserve(m_null.size() + rows);
    for (size_t r = 0; r < rows; ++r)
        m_null.push_back(other.m_null.at(r));
    switch (m_type) {
    case FieldType::Integer:
    case FieldType::DateTime:
        if (m_days && !other.m_days)
            toMilliseconds();
        for (size_t r = 0; r < rows; ++r) // as days while both hold days, else as milliseconds
            m_int.push_back(m_days || other.m_null.at(r) ? other.m_int.at(r) : other.intAt(int(r)));
        break;
    case FieldType::Double:
        for (size_t r = 0; r < rows; ++r)
            m_double.push_back(other.m_double.at(r));
        break;
    case FieldType::Blob: m_blob.insert(m_blob.end(), other.m_blob.begin(), other.m_blob.end()); break;
    case FieldType::Variant: m_var.insert(m_var.end(), other.m_var.begin(), other.m_var.end()); break;
    case FieldType::Text: {
        // The other column's texts are taken into this one's pool once each;
        // where this one no longer interns, its texts stay where they are:
        // this column takes over the chunks that hold them.
        std::vector<quint32> map(other.m_pool.size(), 0);
        if (!m_interning) {
            reserveLarge(m_pool, m_pool.size() + other.m_pool.size());
            for (size_t e = 1; e < other.m_pool.size(); ++e) {
                m_pool.push_back(other.m_pool[e]);
                map[e] = quint32(m_pool.size() - 1);
            }
            // in front, so the chunk this column is filling stays the last
            m_chunks.insert(m_chunks.begin(), std::make_move_iterator(other.m_chunks.begin()), std::make_move_iterator(other.m_chunks.end()));
            other.m_chunks.clear();
            other.m_chunkSize = other.m_chunkUsed = 0;
        } else {
            for (size_t e = 1; e < other.m_pool.size(); ++e)
                map[e] = intern(other.m_pool[e].ptr, other.m_pool[e].len);
        }
        for (size_t r = 0; r < rows; ++r)
            m_text.push_back(map[other.m_text.at(r)]);
        break;
    }
    }
}

void ColumnStore::gather(const LargeVector<quint32> &rows, LargeVector<quint64> &scratch)
{
    m_null.gather(rows);
    m_int.gather(rows, scratch);
    m_double.gather(rows, scratch);
    m_text.gather(rows, scratch);
    gatherVector(m_blob, rows, scratch);
    gatherVector(m_var, rows, scratch);
    m_capacity = std::max(m_capacity, rows.size());
}
