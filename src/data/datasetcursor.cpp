// The cursor and values: moving among the visible rows, bookmarks (storage
// rows), finding a row by value, and reading a cell of the current row or of
// any row: data cells from column storage, lookup cells from the other
// dataset (through its key index), calculated cells from their function.
// May call: finishLoading() before anything that needs every row, the
// cell comparisons (dataset_p.h), ColumnStore.
#include "data/dataset.h"
#include "data/dataset_p.h"
#include "data/reading/reader.h"

#include "data/columnstore.h"
#include "data/dialect.h"
#include "data/errors.h"

#include <algorithm>
#include <cstring>

using namespace DatasetCells;

// ---- cursor ----------------------------------------------------------------

void Dataset::setCursor(int row, bool emitSignal)
{
    // Clamps the requested row into the visible rows, or to -1 when none are visible: with 5
    // visible rows, 7 becomes 4 and -3 becomes 0. Both bof and eof are set only when the view is
    // empty, so the moving methods set their own flag after this call.
    if (m_view.empty())
        row = -1;
    else
        row = std::clamp(row, 0, int(m_view.size()) - 1);
    const bool changed = row != m_cur;
    m_cur = row;
    m_bof = m_eof = m_view.empty();
    // The signal goes out only when the row really changed, emitSignal is true and signals are
    // enabled; a change made with emitSignal false or while disabled is recorded in
    // m_changedWhileDisabled instead.
    if (emitSignal && changed && !m_disabled)
        emit currentRowChanged(m_cur);
    else if (changed)
        m_changedWhileDisabled = true;
}

void Dataset::notifyReset()
{
    // touch() runs before the disabled check, so it happens whether or not the signals are sent.
    touch();
    if (m_disabled) {
        m_changedWhileDisabled = true;
        return;
    }
    // layoutReset is sent before currentRowChanged, so a listener handling the second already sees
    // the new layout.
    emit layoutReset();
    emit currentRowChanged(m_cur);
}

void Dataset::first()
{
    // Any pending edit is posted before moving. bof is set true even when rows exist, after
    // setCursor cleared it; eof is true only when nothing is visible.
    post();
    setCursor(0);
    m_bof = true;
    m_eof = m_view.empty();
}

void Dataset::last()
{
    // finishLoading comes first so the last row is the last of the whole table, not of what has
    // been read so far.
    finishLoading();
    post();
    setCursor(int(m_view.size()) - 1);
    m_eof = true;
    m_bof = m_view.empty();
}

void Dataset::next()
{
    post();
    // With background loading, standing on the last row read so far loads the rest, so next() can
    // go on past it; eof is set only when no row follows even after that.
    if (m_background && m_cur >= int(m_view.size()) - 1)
        finishLoading();
    if (m_view.empty() || m_cur >= int(m_view.size()) - 1) {
        m_eof = true;
        return;
    }
    setCursor(m_cur + 1);
    m_bof = false;
}

void Dataset::prior()
{
    post();
    // On row 0 or with no rows the cursor stays where it is and only bof is set.
    if (m_view.empty() || m_cur <= 0) {
        m_bof = true;
        return;
    }
    setCursor(m_cur - 1);
    m_eof = false;
}

void Dataset::setCurrentRow(int row)
{
    // Returning early on the same row skips post(), so an open edit of the current row stays open.
    if (row == m_cur)
        return;
    post();
    setCursor(row);
    m_bof = m_eof = m_view.empty();
}

Dataset::Bookmark Dataset::bookmark() const
{
    // The storage row under the cursor, which stays the same when sorting or filtering reorders
    // the view; -1 when no row is current.
    const_cast<Dataset *>(this)->finishLoading(); // a bookmark names a row of the whole table
    return m_cur >= 0 ? Bookmark(viewRow(m_cur)) : Bookmark(-1);
}

bool Dataset::bookmarkValid(Bookmark b) const
{
    // m_viewPos maps a storage row to its visible position, -1 if hidden. With a window, a row not
    // yet placed in the view is asked of the window instead.
    if (m_window && b >= 0 && b < m_rowCount && m_viewPos[size_t(b)] < 0)
        return m_window->rowOf(const_cast<Dataset &>(*this), int(b)) >= 0;
    return b >= 0 && b < m_rowCount && m_viewPos[size_t(b)] >= 0;
}

bool Dataset::gotoBookmark(Bookmark b)
{
    // finishLoading before the check, so m_viewPos covers every stored row.
    finishLoading();
    if (!bookmarkValid(b))
        return false;
    setCurrentRow(m_viewPos[size_t(b)]);
    return true;
}

quint32 Dataset::readPageOf(int row) const
{
    auto *self = const_cast<Dataset *>(this);
    // Read from inside a view's paint: a failure shows the row empty, and
    // the next look at it tries again.
    try {
        // fetch fills the rows around `row`; a DataError is logged, not thrown.
        m_window->fetch(*self, row);
    } catch (const DataError &e) {
        qWarning("%s", qPrintable(e.message()));
    }
    // If the row is still NotRead after fetching, the window's blank storage row is returned
    // instead of NotRead.
    const quint32 s = m_view[size_t(row)];
    return s != NotRead ? s : quint32(m_window->blank(*self));
}

int Dataset::findText(const QString &column, const QString &text, bool anywhere, int from)
{
    const int f = requireField(column);
    // Data columns with a window are searched by the window; lookup and calculated columns, or no
    // window, scan the visible rows from `from`, case-insensitively, as a prefix or anywhere in
    // the cell's text. Returns the visible row or -1.
    const auto match = anywhere ? Window::TextMatch::Contains : Window::TextMatch::Prefix;
    if (m_window && m_fields[size_t(f)].kind == Field::Data)
        return m_window->find(*this, f, text, std::max(from, 0), match);
    for (int r = std::max(from, 0); r < recordCount(); ++r) {
        const QString cell = valueAt(r, f).toString();
        if (anywhere ? cell.contains(text, Qt::CaseInsensitive) : cell.startsWith(text, Qt::CaseInsensitive))
            return r;
    }
    return -1;
}

bool Dataset::locate(const QString &column, const QVariant &value)
{
    finishLoading();
    const int f = requireField(column);
    if (m_window && m_fields[size_t(f)].kind == Field::Data) {
        const int r = m_window->find(*this, f, value, 0, Window::TextMatch::Equal);
        if (r >= 0)
            setCurrentRow(r);
        return r >= 0;
    }
    // Scans the view in order, so the first visible match wins; the cursor moves only on a match.
    for (size_t i = 0; i < m_view.size(); ++i) {
        if (cellEquals(int(m_view[i]), f, value)) {
            setCurrentRow(int(i));
            return true;
        }
    }
    return false;
}

int Dataset::rowOfStorage(int s) const
{
    if (s < 0 || s >= m_rowCount)
        return -1;
    return m_viewPos[size_t(s)];
}

Dataset::RowState Dataset::rowState(int row) const
{
    return RowState(m_rowState[viewRow(row)]);
}

// After the rows were read again: the visible row holding `key`, or the first.
int Dataset::visibleRowWithKey(int keyField, const QVariant &key) const
{
    // A null or invalid key, or a negative keyField, skips the search and yields row 0, or -1 when
    // nothing is visible; a key not found also yields row 0.
    if (m_window && keyField >= 0 && key.isValid() && !key.isNull()) {
        const int r = m_window->find(const_cast<Dataset &>(*this), keyField, key, 0, Window::TextMatch::Equal);
        return r >= 0 ? r : (m_view.empty() ? -1 : 0);
    }
    if (keyField >= 0 && key.isValid() && !key.isNull())
        for (size_t i = 0; i < m_view.size(); ++i)
            if (cellEquals(int(m_view[i]), keyField, key))
                return int(i);
    return m_view.empty() ? -1 : 0;
}

// ---- values ----------------------------------------------------------------

int Dataset::lookupRow(const Field &f, int s) const
{
    // Reads this row's key field, then finds the matching storage row of the other dataset through
    // its key index. A closed or missing dataset, an unknown field or a null key gives -1.
    Dataset *other = f.lookupDataset.data();
    if (!other || !other->isOpen())
        return -1;
    const int kf = fieldIndex(f.keyField);
    const int lk = other->fieldIndex(f.lookupKey);
    if (kf < 0 || lk < 0)
        return -1;
    const QVariant key = storageValue(s, kf);
    if (key.isNull())
        return -1;
    return other->findStorageRow(lk, key);
}

int Dataset::findStorageRow(int field, const QVariant &value) const
{
    const_cast<Dataset *>(this)->finishLoading();
    // The key indexes are dropped whenever m_stamp changed since they were built; each is then
    // rebuilt on the next lookup of its field.
    if (m_keyIndexStamp != m_stamp) {
        m_keyIndex.clear();
        m_keyIndexStamp = m_stamp;
    }
    auto it = m_keyIndex.find(field);
    if (it == m_keyIndex.end()) {
        QHash<QString, int> index;
        index.reserve(m_rowCount);
        // Walking from the last row down lets earlier rows overwrite later ones: with rows 2 and 5
        // both holding 7, the index ends with 7 → 2. Deleted and Gone rows are left out.
        for (int s = m_rowCount - 1; s >= 0; --s) {
            const RowState st = RowState(m_rowState[size_t(s)]);
            if (st == RowState::Deleted || st == RowState::Gone)
                continue;
            const QVariant v = storageValue(s, field);
            if (!v.isNull())
                index.insert(keyText(v), s); // earliest row wins
        }
        it = m_keyIndex.insert(field, index);
    }
    // Keys are matched by keyText, so a double 7.0 finds a row holding the integer 7.
    return it->value(keyText(value), -1);
}

std::vector<qint64> Dataset::distinctKeys(const QString &column) const
{
    const_cast<Dataset *>(this)->finishLoading();
    const int f = requireField(column);
    std::vector<qint64> out;
    // Keeps only non-null values of live rows that convert to 64-bit integers, then sorts and
    // removes duplicates: 3, null, 1, 3 gives 1, 3.
    for (int s = 0; s < m_rowCount; ++s) {
        const RowState st = RowState(m_rowState[size_t(s)]);
        if (st == RowState::Deleted || st == RowState::Gone)
            continue;
        const QVariant v = storageValue(s, f);
        bool ok = false;
        const qint64 k = v.toLongLong(&ok);
        if (!v.isNull() && ok)
            out.push_back(k);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

QVariant Dataset::storageValue(int s, int field) const
{
    const Field &f = m_fields[size_t(field)];
    // Data reads the column; a lookup follows lookupRow into the other dataset and reads its
    // result field there, which may itself be a lookup or calculated; a calculated field calls its
    // function with this dataset and the storage row.
    switch (f.kind) {
    case Field::Data: return m_columns[size_t(field)]->get(s);
    case Field::Lookup: {
        const int r = lookupRow(f, s);
        if (r < 0)
            return {};
        const int rf = f.lookupDataset->fieldIndex(f.lookupResult);
        return rf >= 0 ? f.lookupDataset->storageValue(r, rf) : QVariant();
    }
    case Field::Calculated: return f.calculate ? f.calculate(*this, s) : QVariant();
    }
    return {};
}

QVariant Dataset::storageValue(int s, const QString &column) const { return storageValue(s, requireField(column)); }

// Takes a visible row and maps it to storage through viewRow.
QVariant Dataset::valueAt(int row, int field) const { return storageValue(int(viewRow(row)), field); }

int Dataset::currentStorage() const
{
    if (m_cur < 0)
        throw DataError(QStringLiteral("没有当前记录。"), DataError::Usage);
    return int(viewRow(m_cur));
}

QVariant Dataset::value(const QString &column) const
{
    const int f = requireField(column);
    // An unknown column still throws through requireField, but no current row gives a null value
    // rather than an error.
    if (m_cur < 0)
        return {};
    return storageValue(int(viewRow(m_cur)), f);
}

bool Dataset::isNull(const QString &column) const { return value(column).isNull(); }
QString Dataset::asString(const QString &column) const { return value(column).toString(); }
qint64 Dataset::asInt(const QString &column) const { return value(column).toLongLong(); }
double Dataset::asDouble(const QString &column) const { return value(column).toDouble(); }
QDateTime Dataset::asDateTime(const QString &column) const
{
    const QVariant v = value(column);
    return v.isNull() ? QDateTime() : v.toDateTime();
}
QDate Dataset::asDate(const QString &column) const { return asDateTime(column).date(); }

bool Dataset::cellEquals(int s, int field, const QVariant &v) const
{
    const ColumnStore *col = m_columns[size_t(field)].get();
    const bool vnull = !v.isValid() || v.isNull();
    // Columns without typed storage, and Variant or Blob columns, compare the generic value: equal
    // if compareVariants says so or their key texts match. A null matches only a null.
    if (!col || col->type() == FieldType::Variant || col->type() == FieldType::Blob) {
        const QVariant mine = storageValue(s, field);
        if (mine.isNull() || vnull)
            return mine.isNull() && vnull;
        return compareVariants(mine, v) == 0 || keyText(mine) == keyText(v);
    }
    if (col->isNull(s) || vnull)
        return col->isNull(s) && vnull;
    switch (col->type()) {
    case FieldType::Integer: {
        bool ok = false;
        const qint64 x = v.toLongLong(&ok);
        // A value that is not an integer is tried as a double: the text "3.0" fails toLongLong,
        // gives 3.0, and matches a stored 3.
        if (!ok) {
            const double d = v.toDouble(&ok);
            return ok && double(col->intAt(s)) == d;
        }
        return col->intAt(s) == x;
    }
    case FieldType::Double: return col->doubleAt(s) == v.toDouble();
    case FieldType::DateTime: {
        // Strings go through the dialect's date parser and a QDate becomes midnight of that day;
        // the match is on the encoded integer the column stores.
        QDateTime dt = v.typeId() == QMetaType::QString ? Dialect::parseDateTime(v.toString()) : v.toDateTime();
        if (v.typeId() == QMetaType::QDate)
            dt = QDateTime(v.toDate(), QTime(0, 0));
        return dt.isValid() && col->intAt(s) == ColumnStore::encodeDateTime(dt);
    }
    case FieldType::Text: {
        // Compares UTF-8 bytes exactly, lengths first, so this match is case-sensitive, unlike
        // findText.
        const QByteArray u = v.toString().toUtf8();
        return col->textLen(s) == quint32(u.size()) && std::memcmp(col->textPtr(s), u.constData(), size_t(u.size())) == 0;
    }
    default: return false;
    }
}
