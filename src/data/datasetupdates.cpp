// Pending changes and how a save writes its rows: deletes, updates and
// inserts as prepared statements in the caller's transaction, each update
// and delete naming its row by key and the original values of the columns it
// changes (a conflict when no row matches); after the commit, new rows take
// the ids the engine gave them. May call: Connection (statements, row
// locks), Dialect (quoting, values for the engine).
#include "data/dataset.h"
#include "data/reading/reader.h"

#include "data/columnstore.h"
#include "data/connection.h"
#include "data/dialect.h"
#include "data/errors.h"

#include <QSqlQuery>

// Dropping the cached statements ends their hold on the connection; applyUpdates makes a new cache
// on every save.
void Dataset::releaseStatements() { m_prepared.reset(); }

// An unposted insert counts even when nothing was typed, while an edit counts only once a value
// was touched.
bool Dataset::hasPendingUpdates() const
{
    if (m_editState == EditState::Insert)
        return true;
    if (m_editState == EditState::Edit && m_editTouched)
        return true;
    return pendingCount() > 0;
}

// Rows that are Unchanged or Gone do not count; Gone rows stay in storage but are no longer part
// of the data.
int Dataset::pendingCount() const
{
    int n = 0;
    for (quint8 st : m_rowState) {
        const RowState r = RowState(st);
        if (r == RowState::Inserted || r == RowState::Modified || r == RowState::Deleted)
            ++n;
    }
    return n;
}

// Writes all pending rows inside the caller's transaction and leaves them marked as pending; only
// commitUpdates, called once that transaction has committed, marks them saved. m_applied is reset
// first so that after a failed save commitUpdates does nothing. finishLoading brings in every row
// and post() stores any open edit before the row states are read.
void Dataset::applyUpdates()
{
    finishLoading();
    post();
    m_applied = {};
    if (!m_conn || !m_conn->isOpen())
        throw DataError(QStringLiteral("数据库没有打开，无法保存。"));
    if (m_updateTable.isEmpty()) {
        // With no table to save to, having nothing to save is not an error.
        if (pendingCount() == 0)
            return;
        throw DataError(QStringLiteral("数据集没有指定保存的表。"), DataError::Usage);
    }
    const Dialect &d = m_conn->dialect();
    const int keyField = fieldIndex(m_keyColumn);
    if (keyField < 0)
        throw DataError(QStringLiteral("数据集中没有主键字段“%1”。").arg(m_keyColumn), DataError::Usage);
    const QString table = d.quote(m_updateTable);
    const QString key = d.quote(m_fields[size_t(keyField)].name);
    // Statements are cached by their SQL text, so rows that change the same columns reuse one
    // prepared statement.
    m_prepared = std::make_unique<QHash<QString, QSqlQuery>>();
    QHash<QString, QSqlQuery> &prepared = *m_prepared;
    // Parameters are bound by position after the dialect converts them, so the value list must
    // follow the order of the "?" marks.
    auto run = [&](const QString &sql, const QVariantList &values) -> QSqlQuery & {
        auto it = prepared.find(sql);
        if (it == prepared.end()) {
            QSqlQuery q(m_conn->database());
            q.setForwardOnly(true);
            if (!q.prepare(sql))
                throw m_conn->failure(q);
            it = prepared.insert(sql, q);
        }
        for (int i = 0; i < values.size(); ++i)
            it->bindValue(i, d.toDb(values[i]));
        if (!it->exec())
            throw m_conn->failure(*it);
        return *it;
    };
    auto conflict = [&](int s) {
        return DataError(QStringLiteral("记录（%1 = %2）已被其他用户修改或删除，请刷新后再试。")
                             .arg(m_fields[size_t(keyField)].name, m_originals.count(s) ? m_originals[s][size_t(keyField)].toString()
                                                                                         : m_columns[size_t(keyField)]->get(s).toString()),
                         DataError::Conflict);
    };
    auto matchOriginal = [&](const Field &f, const QVariant &orig, QString &where, QVariantList &values) {
        const QString c = d.quote(f.name);
        // A NULL original is tested with IS NULL, because "= ?" with a null never matches and
        // every such update would look like a conflict.
        if (orig.isNull()) {
            where += QStringLiteral(" AND %1 IS NULL").arg(c);
        } else if (f.type == FieldType::Double) {
            where += QStringLiteral(" AND abs(%1 - ?) <= 1e-9 * (1 + abs(%1))").arg(c);
            values << orig;
        } else {
            where += QStringLiteral(" AND %1 = ?").arg(c);
            values << orig;
        }
    };

    // The rows about to change are locked first, in key order, so that two
    // users saving overlapping rows meet them in one order (PostgreSQL; on
    // SQLite the transaction already holds the write lock).
    QList<qint64> changing;
    for (int s = 0; s < m_rowCount; ++s) {
        const RowState st = RowState(m_rowState[size_t(s)]);
        if ((st == RowState::Deleted || st == RowState::Modified) && m_originals.count(s)) {
            bool ok = false;
            const qint64 k = m_originals[s][size_t(keyField)].toLongLong(&ok);
            if (ok)
                changing << k;
        }
    }
    // Rows are locked only for integer keys; keys that did not convert were left out of the list.
    if (m_fields[size_t(keyField)].type == FieldType::Integer)
        m_conn->lockRows(m_updateTable, m_fields[size_t(keyField)].name, changing);

    // Deletes first, then updates, then inserts.
    for (int s = 0; s < m_rowCount; ++s) {
        if (RowState(m_rowState[size_t(s)]) != RowState::Deleted)
            continue;
        const QVariant id = m_originals[s][size_t(keyField)];
        QSqlQuery &q = run(QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(table, key), {id});
        // Anything other than exactly one deleted row means the row was already removed or rekeyed
        // elsewhere, and throwing leaves the caller to roll back.
        if (q.numRowsAffected() != 1)
            throw conflict(s);
    }
    for (int s = 0; s < m_rowCount; ++s) {
        if (RowState(m_rowState[size_t(s)]) != RowState::Modified)
            continue;
        const std::vector<QVariant> &orig = m_originals[s];
        QStringList sets;
        QVariantList values;
        QString where;
        QVariantList whereValues;
        for (size_t f = 0; f < m_fields.size(); ++f) {
            const Field &fd = m_fields[f];
            if (!fd.writable || int(f) == keyField)
                continue;
            const QVariant now = m_columns[f]->get(s);
            // The null states are compared on their own as well, so a change between null and a
            // value that compares equal to it as a QVariant still counts as a change.
            if (now == orig[f] && now.isNull() == orig[f].isNull())
                continue;
            sets << QStringLiteral("%1 = ?").arg(d.quote(fd.name));
            values << now;
            matchOriginal(fd, orig[f], where, whereValues);
        }
        // A row marked Modified with no differing writable column sends no statement;
        // commitUpdates still marks it Unchanged.
        if (sets.isEmpty())
            continue;
        // The order follows the SQL text: SET values, then the key, then the original values.
        // Changing Name and Price gives [new name, new price, key, old name, old price].
        values << orig[size_t(keyField)];
        values += whereValues;
        QSqlQuery &q = run(QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?%4").arg(table, sets.join(QStringLiteral(", ")), key, where),
                           values);
        if (q.numRowsAffected() != 1)
            throw conflict(s);
    }
    for (int s = 0; s < m_rowCount; ++s) {
        if (RowState(m_rowState[size_t(s)]) != RowState::Inserted)
            continue;
        QStringList cols, marks;
        QVariantList values;
        // An auto-number key left null is left out of the INSERT so that the engine assigns it.
        const bool engineKey = m_fields[size_t(keyField)].autoNumber && m_columns[size_t(keyField)]->isNull(s);
        for (size_t f = 0; f < m_fields.size(); ++f) {
            const Field &fd = m_fields[f];
            if (!fd.writable || (int(f) == keyField && engineKey))
                continue;
            cols << d.quote(fd.name);
            marks << QStringLiteral("?");
            values << m_columns[f]->get(s);
        }
        QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, cols.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
        // With no column to list, the INSERT falls back to DEFAULT VALUES.
        if (cols.isEmpty())
            sql = QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table);
        // PostgreSQL hands back the new key through RETURNING; SQLite reads it from lastInsertId.
        if (engineKey && !d.isSqlite())
            sql += QStringLiteral(" RETURNING %1").arg(key);
        QSqlQuery &q = run(sql, values);
        if (engineKey) {
            qint64 id = 0;
            if (d.isSqlite()) {
                id = q.lastInsertId().toLongLong();
            } else {
                if (!q.next())
                    throw DataError(QStringLiteral("数据库没有返回新记录的编号。"));
                id = q.value(0).toLongLong();
            }
            // New ids are only recorded here and written into the rows by commitUpdates, so if the
            // transaction does not commit, the rows keep null keys and can be saved again.
            m_applied.newIds.emplace_back(s, id);
        }
    }
    m_applied.valid = true;
}

void Dataset::commitUpdates()
{
    finishLoading();
    m_prepared.reset();
    // Nothing is marked saved unless applyUpdates finished every statement.
    if (!m_applied.valid)
        return;
    const int keyField = fieldIndex(m_keyColumn);
    for (const auto &[s, id] : m_applied.newIds)
        m_columns[size_t(keyField)]->set(s, qlonglong(id));
    // The ids are copied because m_applied is cleared before the window code below uses them.
    const auto m_applied_newIds = m_applied.newIds;
    for (int s = 0; s < m_rowCount; ++s) {
        quint8 &st = m_rowState[size_t(s)];
        if (RowState(st) == RowState::Inserted || RowState(st) == RowState::Modified)
            st = quint8(RowState::Unchanged);
        else if (RowState(st) == RowState::Deleted)
            st = quint8(RowState::Gone);
    }
    // The saved values become the new baseline for the next conflict check.
    m_originals.clear();
    m_applied = {};
    touch();
    if (m_window) {
        // The server now holds the saved rows in their places: count and place them again.
        for (const auto &[s, id] : m_applied_newIds)
            m_window->storageOfKey[id] = s;
        // The cursor's storage row is kept, so it can be found again in the rebuilt view; if it
        // cannot be found, the old position is used, clamped to the view's last row.
        const int keep = m_cur >= 0 ? int(viewRow(m_cur)) : -1;
        rebuildView();
        const int row = keep >= 0 ? m_window->rowOf(*this, keep, m_window->keepWithin()) : -1;
        setCursor(row >= 0 ? row : std::min(m_cur, int(m_view.size()) - 1), false);
        notifyReset();
        return;
    }
    if (!m_disabled) {
        emit layoutReset();
    } else {
        // While the dataset is disabled, the reset is only flagged, to be sent later.
        m_changedWhileDisabled = true;
    }
}

void Dataset::cancelUpdates()
{
    finishLoading();
    if (m_editState != EditState::Browse)
        cancel();
    // The cursor's storage row is taken before the restore, so it can be found again in the
    // rebuilt view.
    const Bookmark keep = bookmark();
    for (int s = 0; s < m_rowCount; ++s) {
        quint8 &st = m_rowState[size_t(s)];
        if (RowState(st) == RowState::Inserted) {
            st = quint8(RowState::Gone);
        } else if (RowState(st) == RowState::Modified || RowState(st) == RowState::Deleted) {
            restoreRow(s, m_originals[s]);
            st = quint8(RowState::Unchanged);
        }
    }
    m_originals.clear();
    m_applied = {};
    rebuildView();
    // Without a kept row, the cursor goes to the first row, or to -1 when the view is empty.
    int row = m_view.empty() ? -1 : 0;
    if (m_window && keep >= 0)
        row = std::max(m_window->rowOf(*this, int(keep), m_window->keepWithin()), row);
    else if (keep >= 0 && m_viewPos[size_t(keep)] >= 0)
        row = m_viewPos[size_t(keep)];
    setCursor(row, false);
    notifyReset();
}
