// What the grid's cells and titles show: the editable model over a dataset
// and the title bar with its sort markers.
#include "common/datagrid.h"
#include "common/uilook.h"
#include "data/dataset.h"
#include "data/errors.h"
#include "common/prompter.h"

#include <QPainter>
#include <QStyle>

// ---- GridModel -------------------------------------------------------------

Qt::ItemFlags GridModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = DatasetModel::flags(index);
    // A cell is editable only when its column is marked editable and the dataset is not read-only.
    if (index.isValid() && isEditable(index.column()) && !dataset()->isReadOnly())
        f |= Qt::ItemIsEditable;
    return f;
}

QVariant GridModel::data(const QModelIndex &index, int role) const
{
    // Columns with an alignment in m_align override it; all other roles and columns come from the
    // base model.
    if (role == Qt::TextAlignmentRole && index.isValid() && m_align.contains(index.column()))
        return QVariant(m_align.value(index.column()));
    return DatasetModel::data(index, role);
}

bool GridModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Only edits by the editor role on an editable column are taken.
    if (role != Qt::EditRole || !index.isValid() || !isEditable(index.column()))
        return false;
    Dataset *ds = dataset();
    const QString field = fieldOfColumn(index.column());
    QVariant v = value;
    // An emptied text cell is stored as null, not as an empty string.
    if (v.typeId() == QMetaType::QString && v.toString().isEmpty())
        v = QVariant();
    // An unchanged value reports success without touching the dataset, so no row is posted
    // needlessly.
    if (ds->valueAt(index.row(), ds->fieldIndex(field)) == v)
        return true;
    // Move to the row, set the field, post; on a DataError the pending edit is cancelled, the
    // message shown once and false returned.
    try {
        ds->setCurrentRow(index.row());
        ds->setValue(field, v);
        ds->post();
    } catch (const DataError &e) {
        ds->cancel();
        Prompter::instance().informOnce(e.message());
        return false;
    }
    return true;
}

// ---- MarkedHeader ----------------------------------------------------------

MarkedHeader::MarkedHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsClickable(true);
    setHighlightSections(false);
    // Titles are centred and may wrap onto more lines.
    setDefaultAlignment(Qt::Alignment(int(Qt::AlignCenter) | int(Qt::TextWordWrap)));
}

void MarkedHeader::setMarker(int section, SortMarker m)
{
    // Removing the entry rather than storing None keeps m_markers to sections that draw a mark.
    if (m == SortMarker::None)
        m_markers.remove(section);
    else
        m_markers[section] = m;
    viewport()->update();
}

void MarkedHeader::clearMarkers()
{
    m_markers.clear();
    viewport()->update();
}

QSize MarkedHeader::sectionSizeFromContents(int logicalIndex) const
{
    QSize s = QHeaderView::sectionSizeFromContents(logicalIndex);
    const QString t = model() ? model()->headerData(logicalIndex, orientation()).toString() : QString();
    // The title grows one font line per line break: "A\nB" gives two lines, so its height is twice
    // the font height plus 8.
    const int lines = int(t.count(QLatin1Char('\n'))) + 1;
    s.setHeight(std::max(s.height(), fontMetrics().height() * lines + 8));
    return s;
}

int MarkedHeader::titleWidth(int section) const
{
    // room for the sort mark drawn at the right edge
    return sectionSizeFromContents(section).width() + 16;
}

void MarkedHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    painter->save();
    // The base painting is wrapped in save and restore so its painter settings do not leak into
    // the triangle.
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    const SortMarker m = marker(logicalIndex);
    if (m == SortMarker::None)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(80, 80, 80));
    // The mark is centred 9 pixels in from the section's right edge; Down puts the base at cy-2
    // and the tip at cy+3, Up the reverse.
    const int cx = rect.right() - 9, cy = rect.center().y();
    QPolygon tri;
    if (m == SortMarker::Down)
        tri << QPoint(cx - 4, cy - 2) << QPoint(cx + 4, cy - 2) << QPoint(cx, cy + 3);
    else
        tri << QPoint(cx - 4, cy + 3) << QPoint(cx + 4, cy + 3) << QPoint(cx, cy - 2);
    painter->drawPolygon(tri);
    painter->restore();
}
