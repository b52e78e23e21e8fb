#pragma once
#include "data/dataset.h"

#include <QByteArray>
#include <QDateTime>
#include <QVariant>
#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

// Memory for large arrays: a block of 2 MiB or more starts on a 2 MiB
// boundary and asks for huge pages, so filling it costs a page fault per
// 2 MiB instead of per 4 KiB; smaller blocks come from the heap as usual.
void *allocateLarge(size_t bytes);
void freeLarge(void *p, size_t bytes);

template <typename T> struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <typename U> LargeAllocator(const LargeAllocator<U> &) {}
    T *allocate(size_t n) { return static_cast<T *>(allocateLarge(n * sizeof(T))); }
    void deallocate(T *p, size_t n) { freeLarge(p, n * sizeof(T)); }
    template <typename U> bool operator==(const LargeAllocator<U> &) const { return true; }
};
template <typename T> using LargeVector = std::vector<T, LargeAllocator<T>>;

// Gathers through `scratch` and copies back, so no new vector is allocated
// (fresh memory costs a page fault per page); rows left out or repeated
// fill a new vector once.
template <typename V> void gatherVector(V &v, const LargeVector<quint32> &rows, LargeVector<quint64> &scratch)
{
    if (v.empty()) // a vector the column does not use (or no rows, so none named)
        return;
    using T = typename V::value_type;
    if constexpr (std::is_trivially_copyable_v<T> && sizeof(T) <= sizeof(quint64)) {
        if (rows.size() == v.size()) {
            if (scratch.size() < rows.size())
                scratch.resize(rows.size());
            T *tmp = reinterpret_cast<T *>(scratch.data());
            const T *src = v.data();
            for (size_t i = 0; i < rows.size(); ++i)
                tmp[i] = src[rows[i]];
            std::memcpy(v.data(), tmp, rows.size() * sizeof(T));
            return;
        }
    }
    V out;
    out.reserve(rows.size());
    for (quint32 from : rows)
        out.push_back(v[from]);
    v.swap(out);
}

// Whether each row is null, a bit per row.
class NullBits {
public:
    bool at(size_t r) const { return (m_words[r >> 6] >> (r & 63)) & 1; }
    size_t size() const { return m_size; }
    void reserve(size_t n) { m_words.reserve((n + 63) / 64); }
    void push_back(bool null)
    {
        if ((m_size & 63) == 0)
            m_words.push_back(0);
        if (null)
            m_words.back() |= quint64(1) << (m_size & 63);
        ++m_size;
    }
    void set(size_t r, bool null)
    {
        const quint64 bit = quint64(1) << (r & 63);
        m_words[r >> 6] = null ? (m_words[r >> 6] | bit) : (m_words[r >> 6] & ~bit);
    }
    void gather(const LargeVector<quint32> &rows)
    {
        NullBits out;
        out.reserve(rows.size());
        for (quint32 r : rows)
            out.push_back(at(r));
        *this = std::move(out);
    }

private:
    LargeVector<quint64> m_words;
    size_t m_size = 0;
};

// Whole numbers in the fewest bytes that hold every one so far: a column
// of small numbers takes one, two or four bytes a row and moves to wider
// ones, once, when a larger number comes. Unsigned: 1, 2, 4 bytes; signed:
// 4, 8 bytes.
template <typename T1, typename T2, typename T3> class NarrowNumbers {
public:
    using Value = T3;
    Value at(size_t r) const
    {
        switch (m_width) {
        case 1: return Value(m1[r]);
        case 2: return Value(m2[r]);
        default: return m3[r];
        }
    }
    size_t size() const { return m_width == 1 ? m1.size() : m_width == 2 ? m2.size() : m3.size(); }
    bool empty() const { return size() == 0; }
    void reserve(size_t n)
    {
        m_reserved = std::max(m_reserved, n);
        m_width == 1 ? m1.reserve(n) : m_width == 2 ? m2.reserve(n) : m3.reserve(n);
    }
    void push_back(Value v)
    {
        fit(v);
        m_width == 1 ? m1.push_back(T1(v)) : m_width == 2 ? m2.push_back(T2(v)) : m3.push_back(v);
    }
    void set(size_t r, Value v)
    {
        fit(v);
        m_width == 1 ? void(m1[r] = T1(v)) : m_width == 2 ? void(m2[r] = T2(v)) : void(m3[r] = v);
    }
    void gather(const LargeVector<quint32> &rows, LargeVector<quint64> &scratch)
    {
        m_width == 1 ? gatherVector(m1, rows, scratch) : m_width == 2 ? gatherVector(m2, rows, scratch) : gatherVector(m3, rows, scratch);
    }
    // The widest form from here on.
    void widen()
    {
        if (m_width == 1)
            copyInto(m1, m3);
        else if (m_width == 2)
            copyInto(m2, m3);
        m_width = 3;
    }
    bool wide() const { return m_width == 3; }

private:
    static bool fits1(Value v) { return v >= Value(std::numeric_limits<T1>::min()) && v <= Value(std::numeric_limits<T1>::max()); }
    static bool fits2(Value v) { return v >= Value(std::numeric_limits<T2>::min()) && v <= Value(std::numeric_limits<T2>::max()); }
    void fit(Value v)
    {
        if (m_width == 3 || (m_width == 1 && fits1(v)) || (m_width == 2 && fits2(v)))
            return;
        if (m_width == 1 && fits2(v)) {
            copyInto(m1, m2);
            m_width = 2;
        } else {
            widen();
        }
    }
    template <typename A, typename B> void copyInto(A &from, B &to)
    {
        to.reserve(std::max(m_reserved, from.size()));
        for (auto x : from)
            to.push_back(x);
        A().swap(from);
    }
    int m_width = 1;
    size_t m_reserved = 0;
    LargeVector<T1> m1;
    LargeVector<T2> m2;
    LargeVector<T3> m3;
};
// Entry numbers of a text column's pool.
using EntryNumbers = NarrowNumbers<quint8, quint16, quint32>;
// Numbers of an integer column (a date column keeps days while every date
// is at midnight): four bytes a row while they fit, eight from then on.
using IntNumbers = NarrowNumbers<qint32, qint32, qint64>;

// Amounts (prices, rates) as whole hundredths in four bytes while each one
// comes back exactly, as eight-byte numbers from the first that does not.
class Amounts {
public:
    double at(size_t r) const { return m_wide ? m_doubles[r] : double(m_cents[r]) / 100.0; }
    size_t size() const { return m_wide ? m_doubles.size() : m_cents.size(); }
    void reserve(size_t n)
    {
        m_reserved = std::max(m_reserved, n);
        m_wide ? m_doubles.reserve(n) : m_cents.reserve(n);
    }
    void push_back(double v)
    {
        qint32 cents = 0;
        if (!m_wide && hundredths(v, cents)) {
            m_cents.push_back(cents);
            return;
        }
        widen();
        m_doubles.push_back(v);
    }
    void set(size_t r, double v)
    {
        qint32 cents = 0;
        if (!m_wide && hundredths(v, cents)) {
            m_cents[r] = cents;
            return;
        }
        widen();
        m_doubles[r] = v;
    }
    void gather(const LargeVector<quint32> &rows, LargeVector<quint64> &scratch)
    {
        m_wide ? gatherVector(m_doubles, rows, scratch) : gatherVector(m_cents, rows, scratch);
    }

private:
    static bool hundredths(double v, qint32 &cents)
    {
        const double x = v * 100.0;
        if (!(x > -2e9 && x < 2e9) || (v == 0 && std::signbit(v)))
            return false;
        cents = qint32(std::llround(x));
        return double(cents) / 100.0 == v;
    }
    void widen()
    {
        if (m_wide)
            return;
        m_doubles.reserve(std::max(m_reserved, m_cents.size()));
        for (qint32 c : m_cents)
            m_doubles.push_back(double(c) / 100.0);
        LargeVector<qint32>().swap(m_cents);
        m_wide = true;
    }
    bool m_wide = false;
    size_t m_reserved = 0;
    LargeVector<qint32> m_cents;
    LargeVector<double> m_doubles;
};

// Storage of one data column: numbers unboxed in as few bytes as they need,
// texts as UTF-8 in chunks that never move, nulls as bits. A text cell is the
// number of an entry (pointer and length) in the column's pool, in one, two
// or four bytes as the pool grows; while a column's texts repeat (units,
// departments, names) each distinct text is kept once, and a column whose
// texts are mostly different (codes, serial numbers) stops looking them up
// and just appends. A date column holds the day while every time of day is
// midnight, the millisecond from the first that is not.
class ColumnStore {
public:
    explicit ColumnStore(FieldType type) : m_type(type), m_days(type == FieldType::DateTime)
    {
        if (type == FieldType::Text)
            m_pool.push_back({"", 0});
    }
    FieldType type() const { return m_type; }
    int size() const { return int(m_null.size()); }
    void reserve(size_t n);

    bool isNull(int row) const { return m_null.at(size_t(row)); }
    qint64 intAt(int row) const
    {
        const qint64 v = m_int.at(size_t(row));
        return m_days ? v * MsPerDay : v;
    }
    double doubleAt(int row) const { return m_double.at(size_t(row)); }
    const char *textPtr(int row) const { return m_pool[m_text.at(size_t(row))].ptr; }
    quint32 textLen(int row) const { return m_pool[m_text.at(size_t(row))].len; }
    // Equal numbers mean equal texts (different numbers may still be equal texts).
    quint32 textId(int row) const { return m_text.at(size_t(row)); }
    // The pool behind those numbers: entry 0 is the empty text.
    size_t poolSize() const { return m_pool.size(); }
    const char *poolText(quint32 id) const { return m_pool[id].ptr; }
    // False once the column found its texts mostly distinct and stopped
    // keeping each once (its pool then holds an entry per row).
    bool interning() const { return m_interning; }
    quint32 poolLen(quint32 id) const { return m_pool[id].len; }

    void appendNull();
    void appendInt(qint64 v);
    void appendDouble(double v);
    void appendText(const char *p, size_t n);
    void appendBlob(const QByteArray &b);
    void appendVariant(const QVariant &v);
    // Appends every row of `other` (a column of the same type), which may
    // give up its texts' memory to this one and is left for discarding.
    void appendAll(ColumnStore &&other);
    // Makes row i the row that was at `rows[i]`: a permutation puts the rows
    // in order, a shorter list leaves rows out, a repeated row is copied.
    // `scratch` is working space, kept by the caller for the next column.
    void gather(const LargeVector<quint32> &rows, LargeVector<quint64> &scratch);

    QVariant get(int row) const;
    // `v` already coerced to the column's type (or null).
    void set(int row, const QVariant &v);
    void append(const QVariant &v);

    static constexpr qint64 MsPerDay = 86400000;
    static qint64 encodeDateTime(const QDateTime &dt);
    static qint64 encode(const QDate &date, int msecsOfDay);
    static QDateTime decodeDateTime(qint64 v);

private:
    struct TextRef {
        const char *ptr;
        quint32 len;
    };
    const char *store(const char *p, size_t n);
    quint32 intern(const char *p, size_t n);
    void rehash(size_t count);
    void grow();
    // A date column's stored number for a date and time in milliseconds.
    void pushInt(qint64 v);
    void setInt(size_t row, qint64 v);
    void toMilliseconds();

    FieldType m_type;
    size_t m_capacity = 0; // rows reserved
    NullBits m_null;
    IntNumbers m_int;
    bool m_days = false;   // a date column whose numbers are days
    Amounts m_double;
    EntryNumbers m_text;   // per row: entry in m_pool
    LargeVector<TextRef> m_pool;  // entry 0 is the empty text
    std::vector<quint32> m_slots; // open-addressed: entry + 1, 0 = free
    bool m_interning = true;
    quint32 m_lastId = 0;
    struct FreeChunk {
        void operator()(char *p) const { std::free(p); }
    };
    std::vector<std::unique_ptr<char, FreeChunk>> m_chunks;
    size_t m_chunkUsed = 0;
    size_t m_chunkSize = 0;
    std::vector<QByteArray> m_blob;
    std::vector<QVariant> m_var;
};
