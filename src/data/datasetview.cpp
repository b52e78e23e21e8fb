// The visible rows and sorting: which stored rows are listed (the master's
// key, the filter's test) and in what order (a column, RowSort's radix sort
// where it can; the storage or row order otherwise), and where each stored
// row is listed. May call: the compiled filter (datasetfilter.cpp), RowSort,
// the cell comparisons (dataset_p.h), and for a table still being read the
// first rows again in the order it opens with (DatasetLoader::loadPreview).
#include "data/dataset.h"
#include "data/dataset_p.h"
#include "data/reading/reader.h"

#include "data/columnstore.h"
#include "data/connection.h"
#include "data/errors.h"
#include "data/rowsort.h"
#include "data/textorder.h"

#include <algorithm>

using namespace DatasetCells;

bool Dataset::rowPasses(int s) const
{
    const RowState st = RowState(m_rowState[size_t(s)]);
    if (st == RowState::Deleted || st == RowState::Gone)
        return false;
    if (m_master && !m_masterByParams) {
        const int mcur = m_master->currentRow();
        if (mcur < 0)
            return false;
        for (int i = 0; i < m_keyFields.size(); ++i) {
            const int kf = fieldIndex(m_keyFields[i]);
            const int mf = m_master->fieldIndex(m_masterFields[i]);
            if (kf < 0 || mf < 0)
                return false;
            const QVariant mv = m_master->valueAt(mcur, mf);
            if (mv.isNull() || !cellEquals(s, kf, mv))
                return false;
        }
    }
    if (m_filtered && m_predicate && !m_predicate(s))
        return false;
    return true;
}

void Dataset::rebuildView()
{
    if (m_window) { // the server counts and filters
        m_window->rebuild(*this);
        return;
    }
    m_view.clear();
    m_view.reserve(size_t(m_rowCount));
    if (!m_order.empty()) {
        for (quint32 s : m_order)
            if (rowPasses(int(s)))
                m_view.push_back(s);
    } else {
        for (int s = 0; s < m_rowCount; ++s)
            if (rowPasses(s))
                m_view.push_back(quint32(s));
    }
    sortView();
}

void Dataset::sortView()
{
    if (m_window) { // the server sorts; places change, rows added here stay last
        m_window->reorder(*this);
        return;
    }
    if (m_sortField >= 0 && m_sortField < fieldCount() && !m_sortWaits) {
        const int f = m_sortField;
        const bool desc = m_sortDesc;
        const ColumnStore *col = m_fields[size_t(f)].kind == Field::Data ? m_columns[size_t(f)].get() : nullptr;
        if (!col || !RowSort::byColumn(*col, m_view.data(), m_view.size(), desc, TextOrder::isNameColumn(m_fields[size_t(f)].name)))
            std::stable_sort(m_view.begin(), m_view.end(), [&](quint32 a, quint32 b) {
                const int c = compareCells(int(a), int(b), f);
                return desc ? c > 0 : c < 0;
            });
    }
    placeView();
}

void Dataset::placeView()
{
    m_viewPos.assign(size_t(m_rowCount), -1);
    for (size_t i = 0; i < m_view.size(); ++i)
        if (m_view[i] != NotRead)
            m_viewPos[m_view[i]] = qint32(i);
}

int Dataset::compareCells(int a, int b, int field) const
{
    const Field &f = m_fields[size_t(field)];
    const ColumnStore *col = m_columns[size_t(field)].get();
    if (f.kind != Field::Data || !col || col->type() == FieldType::Variant || col->type() == FieldType::Blob)
        return compareVariants(storageValue(a, field), storageValue(b, field));
    return compareStored(*col, a, b);
}

void Dataset::setSort(const QString &sortText)
{
    post();
    QString t = sortText.trimmed();
    int field = -1;
    bool desc = false;
    if (!t.isEmpty()) {
        const QStringList parts = t.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() > 2 || (parts.size() == 2 && parts[1].compare(QLatin1String("ASC"), Qt::CaseInsensitive) != 0
                                 && parts[1].compare(QLatin1String("DESC"), Qt::CaseInsensitive) != 0))
            throw DataError(QStringLiteral("排序条件“%1”有误。").arg(sortText), DataError::Usage);
        desc = parts.size() == 2 && parts[1].compare(QLatin1String("DESC"), Qt::CaseInsensitive) == 0;
        if (m_open) {
            field = fieldIndex(parts[0]);
            if (field < 0)
                throw DataError(QStringLiteral("排序字段“%1”不存在。").arg(parts[0]), DataError::Usage);
        }
    }
    m_sortText = t;
    m_sortField = field;
    m_sortDesc = desc;
    // Asked for while the rest is read: done once every row is in
    // (finishLoading), the rows and the cursor left as they are till then.
    m_sortWaits = m_background && !m_opening && field >= 0;
    if (m_sortWaits)
        return;
    if (m_background && m_opening && !m_table.isEmpty() && field >= 0 && m_fields[size_t(field)].kind == Field::Data && field < m_background->ncols) {
        m_cur = -1;
        DatasetLoader::loadPreview(*this, QStringLiteral("%1%2").arg(m_conn->quote(m_fields[size_t(field)].name), desc ? QStringLiteral(" DESC") : QString()));
        if (m_filtered && !m_filter.keepsAll())
            m_predicate = compileFilter(m_filter);
        rebuildView();
    }
    if (m_open && m_window) {
        // Read on the server in the new order, the cursor on the same row.
        const int keep = m_cur >= 0 ? int(viewRow(m_cur)) : -1;
        sortView();
        const int row = keep >= 0 ? m_window->rowOf(*this, keep, m_window->keepWithin()) : -1;
        setCursor(row >= 0 ? row : (m_view.empty() ? -1 : 0), false);
        notifyReset();
    } else if (m_open) {
        const int keep = m_cur >= 0 ? int(m_view[size_t(m_cur)]) : -1;
        // Equal cells keep the rows' own order (as read), whatever order
        // the list had before, as a list read on the server orders them.
        std::vector<quint32> own;
        own.reserve(m_view.size());
        if (m_viewPos.size() != size_t(m_rowCount)) {
            // opening: the view is built next, in the rows' own order
        } else if (!m_order.empty()) {
            for (quint32 s : m_order)
                if (m_viewPos[s] >= 0)
                    own.push_back(s);
        } else {
            for (int s = 0; s < m_rowCount; ++s)
                if (m_viewPos[size_t(s)] >= 0)
                    own.push_back(quint32(s));
        }
        if (own.size() == m_view.size())
            m_view.swap(own);
        sortView();
        setCursor(keep >= 0 ? m_viewPos[size_t(keep)] : (m_view.empty() ? -1 : 0), false);
        notifyReset();
    }
}
