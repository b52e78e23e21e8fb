// Editing the current row: a value checked against its column (type, width
// in characters) before it is written, edit/post/cancel with the row's
// values kept to go back to, appending and removing rows. A changed row is
// marked and its values as read are kept for the save (datasetupdates.cpp).
// May call: ColumnStore, the cursor, the view.
#include "data/dataset.h"
#include "data/reading/reader.h"

#include "data/columnstore.h"
#include "data/dialect.h"
#include "data/errors.h"
#include "data/money.h"
#include "data/textwidth.h"

#include <cmath>

// Returns the value converted to the field's type, or throws a Validation DataError naming the
// label, or the name when there is no label. Null or invalid input gives null for every type; for
// Integer, Double and DateTime so does a blank string.
QVariant Dataset::coerce(const Field &f, const QVariant &v) const
{
    const bool null = !v.isValid() || v.isNull();
    if (null)
        return {};
    const QString label = f.label.isEmpty() ? f.name : f.label;
    switch (f.type) {
    case FieldType::Integer: {
        if (v.typeId() == QMetaType::QString && v.toString().trimmed().isEmpty())
            return {};
        bool ok = false;
        // Strings are trimmed first, so " 42 " gives 42; other types go through QVariant's
        // conversion.
        const qint64 x = v.typeId() == QMetaType::QString ? v.toString().trimmed().toLongLong(&ok) : v.toLongLong(&ok);
        if (!ok)
            throw DataError(QStringLiteral("“%1”应为整数。").arg(label), DataError::Validation);
        return qlonglong(x);
    }
    case FieldType::Double: {
        if (v.typeId() == QMetaType::QString && v.toString().trimmed().isEmpty())
            return {};
        bool ok = false;
        const double x = v.typeId() == QMetaType::QString ? v.toString().trimmed().toDouble(&ok) : v.toDouble(&ok);
        // Infinities and NaN are refused; money fields also go through Money::refusal, whose
        // non-empty text is the refusal.
        if (!ok || !std::isfinite(x))
            throw DataError(QStringLiteral("“%1”应为数字。").arg(label), DataError::Validation);
        if (Money::isField(f.name))
            if (const QString refused = Money::refusal(label, x); !refused.isEmpty())
                throw DataError(refused, DataError::Validation);
        return x;
    }
    case FieldType::DateTime: {
        if (v.typeId() == QMetaType::QDate)
            return v.toDate().isValid() ? QVariant(QDateTime(v.toDate(), QTime(0, 0))) : QVariant();
        if (v.typeId() == QMetaType::QDateTime)
            return v.toDateTime().isValid() ? v : QVariant();
        const QString text = v.toString().trimmed();
        if (text.isEmpty())
            return {};
        QDateTime dt = Dialect::parseDateTime(text);
        // When the dialect parser fails, text in the yyyy/M/d form is taken as midnight of that
        // day.
        if (!dt.isValid()) {
            const QDate d = QDate::fromString(text, QStringLiteral("yyyy/M/d"));
            if (d.isValid())
                dt = QDateTime(d, QTime(0, 0));
        }
        if (!dt.isValid())
            throw DataError(QStringLiteral("“%1”的日期格式错误。").arg(label), DataError::Validation);
        return dt;
    }
    case FieldType::Text: {
        const QString s = v.toString();
        // Limits count characters, as the engines do: a character outside
        // the Basic Multilingual Plane is one, not two UTF-16 units.
        const qsizetype chars = characterCount(s);
        // A width of 0 or less means no limit; with width 10, an 11-character text throws with the
        // label, the width and the count in its message.
        if (f.width > 0 && chars > f.width)
            throw DataError(QStringLiteral("“%1”最多只能有 %2 个字符，现在有 %3 个。").arg(label).arg(f.width).arg(chars),
                            DataError::Validation);
        return s;
    }
    case FieldType::Blob: return v.toByteArray();
    case FieldType::Variant: return v;
    }
    return v;
}

void Dataset::writeCell(int s, int field, const QVariant &v)
{
    // Writes as given with no conversion; setValue coerces before calling.
    m_columns[size_t(field)]->set(s, v);
    touch();
}

std::vector<QVariant> Dataset::snapshotRow(int s) const
{
    // Only data fields are read; lookup and calculated slots stay null, so the vector keeps one
    // slot per field.
    std::vector<QVariant> out(m_fields.size());
    for (size_t f = 0; f < m_fields.size(); ++f)
        if (m_fields[f].kind == Field::Data)
            out[f] = m_columns[f]->get(s);
    return out;
}

void Dataset::restoreRow(int s, const std::vector<QVariant> &values)
{
    // Writes back only data fields, up to the shorter of the fields and the values given.
    for (size_t f = 0; f < m_fields.size() && f < values.size(); ++f)
        if (m_fields[f].kind == Field::Data)
            m_columns[f]->set(s, values[f]);
    touch();
}

void Dataset::setValue(const QString &column, const QVariant &v)
{
    if (!m_open)
        throw DataError(QStringLiteral("数据集没有打开。"), DataError::Usage);
    if (m_readOnly)
        throw DataError(QStringLiteral("数据集是只读的。"), DataError::Usage);
    const int f = requireField(column);
    const Field &fd = m_fields[size_t(f)];
    if (fd.kind != Field::Data)
        throw DataError(QStringLiteral("字段“%1”是只读的。").arg(fd.name), DataError::Usage);
    const QVariant coerced = coerce(fd, v); // refuses before the edit starts
    // currentStorage throws when no row is current, before any edit begins.
    const int s = currentStorage();
    // The first write in browse state opens an edit, which takes the snapshot cancel() restores.
    if (m_editState == EditState::Browse)
        edit();
    writeCell(s, f, coerced);
    m_editTouched = true;
    if (!m_disabled)
        emit valueChanged(m_cur, f);
    else
        m_changedWhileDisabled = true;
}

void Dataset::edit()
{
    // Does nothing while already editing or inserting, or with no current row; read-only is
    // checked only after that.
    if (m_editState != EditState::Browse || m_cur < 0)
        return;
    if (m_readOnly)
        throw DataError(QStringLiteral("数据集是只读的。"), DataError::Usage);
    m_editSnapshot = snapshotRow(currentStorage());
    m_editTouched = false;
    m_editState = EditState::Edit;
    emit editStateChanged();
}

void Dataset::post()
{
    if (m_editState == EditState::Browse)
        return;
    // An Unchanged row becomes Modified only if some data field differs from the snapshot, which
    // then becomes its originals; writing a value back to what it was leaves it Unchanged.
    // Modified and Inserted rows keep their state and their earlier originals.
    if (m_editState == EditState::Edit && m_editTouched && m_cur >= 0) {
        const int s = currentStorage();
        if (RowState(m_rowState[size_t(s)]) == RowState::Unchanged) {
            bool differs = false;
            for (size_t f = 0; f < m_fields.size() && !differs; ++f)
                if (m_fields[f].kind == Field::Data && m_columns[f]->get(s) != m_editSnapshot[f])
                    differs = true;
            if (differs) {
                m_rowState[size_t(s)] = quint8(RowState::Modified);
                m_originals[s] = m_editSnapshot;
            }
        }
    }
    // An insert ends here too; the new row keeps its Inserted state.
    m_editState = EditState::Browse;
    m_editSnapshot.clear();
    m_editTouched = false;
    emit editStateChanged();
}

void Dataset::cancel()
{
    if (m_editState == EditState::Browse)
        return;
    const int s = currentStorage();
    if (m_editState == EditState::Edit) {
        // Restores the data fields from the snapshot; layoutReset makes views redraw the restored
        // values.
        restoreRow(s, m_editSnapshot);
        m_editState = EditState::Browse;
        m_editSnapshot.clear();
        m_editTouched = false;
        emit editStateChanged();
        if (!m_disabled)
            emit layoutReset();
        return;
    }
    // Cancelling an insert forgets the new row.
    m_editState = EditState::Browse;
    m_editSnapshot.clear();
    m_editTouched = false;
    // The row is marked Gone but stays in storage, so no other row's storage number shifts.
    m_rowState[size_t(s)] = quint8(RowState::Gone);
    const int row = m_cur;
    m_view.erase(m_view.begin() + row);
    sortView();
    touch();
    m_cur = -2; // force the signal
    if (!m_disabled)
        emit rowsRemoved(row, row);
    // Clamping puts the cursor on the row that followed the removed one, or on the new last row.
    setCursor(row);
    emit editStateChanged();
}

void Dataset::append()
{
    finishLoading();
    if (!m_open)
        throw DataError(QStringLiteral("数据集没有打开。"), DataError::Usage);
    if (m_readOnly)
        throw DataError(QStringLiteral("数据集是只读的。"), DataError::Usage);
    post();
    // The new storage index is the old row count; each typed column gets a null, and m_order grows
    // only when an order exists.
    const int s = m_rowCount++;
    for (size_t f = 0; f < m_fields.size(); ++f)
        if (m_columns[f])
            m_columns[f]->appendNull();
    m_rowState.push_back(quint8(RowState::Inserted));
    m_viewPos.push_back(-1);
    if (!m_order.empty())
        m_order.push_back(quint32(s));
    // A detail row belongs to the master's current row.
    if (m_master && !m_masterByParams && m_master->currentRow() >= 0) {
        // Key fields pair with master fields by position; a pair with either name unknown is
        // skipped.
        for (int i = 0; i < m_keyFields.size(); ++i) {
            const int kf = fieldIndex(m_keyFields[i]);
            const int mf = m_master->fieldIndex(m_masterFields[i]);
            if (kf >= 0 && mf >= 0)
                m_columns[size_t(kf)]->set(s, coerce(m_fields[size_t(kf)], m_master->valueAt(m_master->currentRow(), mf)));
        }
    }
    // The new row goes to the end of the view whatever the order, and the cursor moves onto it in
    // Insert state.
    m_view.push_back(quint32(s));
    m_viewPos[size_t(s)] = qint32(m_view.size() - 1);
    touch();
    const int row = int(m_view.size()) - 1;
    if (!m_disabled)
        emit rowsInserted(row, row);
    else
        m_changedWhileDisabled = true;
    setCursor(row);
    m_bof = m_eof = false;
    m_editState = EditState::Insert;
    m_editTouched = true;
    emit editStateChanged();
}

void Dataset::remove()
{
    finishLoading();
    if (m_readOnly)
        throw DataError(QStringLiteral("数据集是只读的。"), DataError::Usage);
    if (m_cur < 0)
        return;
    post();
    const int s = currentStorage();
    quint8 &st = m_rowState[size_t(s)];
    // An Inserted row becomes Gone, with nothing to save; any other row becomes Deleted, its
    // originals taken now only if it was Unchanged.
    if (RowState(st) == RowState::Inserted) {
        st = quint8(RowState::Gone);
    } else {
        if (RowState(st) == RowState::Unchanged)
            m_originals[s] = snapshotRow(s);
        st = quint8(RowState::Deleted);
    }
    const int row = m_cur;
    // With a window, a deleted row makes the whole view rebuild and one reset notification stand
    // for the change.
    if (m_window && RowState(st) == RowState::Deleted) {
        // The server counts the list again without the row.
        rebuildView();
        m_cur = -2;
        setCursor(row, false);
        notifyReset();
        return;
    }
    m_view.erase(m_view.begin() + row);
    sortView();
    touch();
    if (!m_disabled)
        emit rowsRemoved(row, row);
    else
        m_changedWhileDisabled = true;
    // Setting -2 makes the row count as changed, so currentRowChanged fires even when the index
    // stays the same.
    m_cur = -2;
    setCursor(row);
}
