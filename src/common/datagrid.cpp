#include "common/datagrid.h"

#include "common/gridexport.h"
#include "common/prompter.h"
#include "common/uilook.h"
#include "data/dataset.h"
#include "data/errors.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <cmath>

// ---- GridModel -------------------------------------------------------------

Qt::ItemFlags GridModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = DatasetModel::flags(index);
    if (index.isValid() && isEditable(index.column()) && !dataset()->isReadOnly())
        f |= Qt::ItemIsEditable;
    return f;
}

QVariant GridModel::data(const QModelIndex &index, int role) const
{
    if (role == Qt::TextAlignmentRole && index.isValid() && m_align.contains(index.column()))
        return QVariant(m_align.value(index.column()));
    return DatasetModel::data(index, role);
}

bool GridModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || !isEditable(index.column()))
        return false;
    Dataset *ds = dataset();
    const QString field = fieldOfColumn(index.column());
    QVariant v = value;
    if (v.typeId() == QMetaType::QString && v.toString().isEmpty())
        v = QVariant();
    if (ds->valueAt(index.row(), ds->fieldIndex(field)) == v)
        return true;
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
    setDefaultAlignment(Qt::Alignment(int(Qt::AlignCenter) | int(Qt::TextWordWrap)));
}

void MarkedHeader::setMarker(int section, SortMarker m)
{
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
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    const SortMarker m = marker(logicalIndex);
    if (m == SortMarker::None)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(80, 80, 80));
    const int cx = rect.right() - 9, cy = rect.center().y();
    QPolygon tri;
    if (m == SortMarker::Down)
        tri << QPoint(cx - 4, cy - 2) << QPoint(cx + 4, cy - 2) << QPoint(cx, cy + 3);
    else
        tri << QPoint(cx - 4, cy + 3) << QPoint(cx + 4, cy + 3) << QPoint(cx, cy - 2);
    painter->drawPolygon(tri);
    painter->restore();
}

// ---- editing delegate ------------------------------------------------------

namespace {
// The cell editor of an editable column. Text the dataset refuses (longer
// than the column) is not thrown away: the editor stays open with the text
// and the focus, so the clerk can shorten it.
class GridDelegate : public QStyledItemDelegate {
public:
    GridDelegate(DataGrid *grid) : QStyledItemDelegate(grid), m_grid(grid) {}
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        // No maximum length on the cell editor: it would cut a paste to what
        // fits without a word. setData refuses text longer than the column
        // whole, with its message.
        auto *e = new QLineEdit(parent);
        UiLook::applyEditorLook(e);
        e->setProperty(CellProperty, QVariant::fromValue(QPersistentModelIndex(index)));
        return e;
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        static_cast<QLineEdit *>(editor)->setText(index.data(Qt::EditRole).toString());
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        model->setData(index, static_cast<QLineEdit *>(editor)->text(), Qt::EditRole);
    }

    // Writes what the editor holds into its cell; false when the dataset
    // refuses it (after its message), the editor keeping text and focus.
    bool commit(QWidget *editor)
    {
        const auto cell = editor->property(CellProperty).value<QPersistentModelIndex>();
        if (!cell.isValid())
            return true;
        m_committing = true;
        const bool taken = m_grid->model()->setData(m_grid->model()->index(cell.row(), cell.column()),
                                                    static_cast<QLineEdit *>(editor)->text(), Qt::EditRole);
        m_committing = false;
        if (!taken && editor->isVisible())
            editor->setFocus(Qt::OtherFocusReason);
        return taken;
    }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        auto *editor = qobject_cast<QLineEdit *>(object);
        if (editor && event->type() == QEvent::FocusOut && m_committing)
            return true; // the refusal's message box took the focus for a moment
        // Esc while a cell is typed into cancels the typing; it does not close the window.
        if (editor && event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            event->accept();
            return true;
        }
        if (editor && leavesEditor(editor, event) && !commit(editor))
            return true;
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    static constexpr const char *CellProperty = "zentravCell";

    // Tab, Enter or the focus going elsewhere: the moments the editor's text is written.
    static bool leavesEditor(QLineEdit *editor, QEvent *event)
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            return key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Return || key == Qt::Key_Enter;
        }
        if (event->type() != QEvent::FocusOut)
            return false;
        for (QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget())
            if (w == editor)
                return false;
        return true;
    }

    DataGrid *m_grid;
    bool m_committing = false;
};
} // namespace

// ---- footer ----------------------------------------------------------------

class FooterBar : public QWidget {
public:
    FooterBar(DataGrid *grid) : QWidget(grid), m_grid(grid)
    {
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(238, 238, 230));
        setPalette(p);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(QColor(160, 160, 160));
        p.drawLine(0, 0, width(), 0);
        QHeaderView *h = m_grid->horizontalHeader();
        const int offset = m_grid->verticalHeader()->isVisible() ? m_grid->verticalHeader()->width() : 0;
        p.setPen(palette().color(QPalette::WindowText));
        for (int c = 0; c < m_grid->model()->columnCount(); ++c) {
            if (h->isSectionHidden(c))
                continue;
            const QString t = m_grid->footerText(c);
            if (t.isEmpty())
                continue;
            int x = h->sectionViewportPosition(c);
            if (c < m_grid->frozenColumns())
                x = h->sectionPosition(c);
            QRect r(offset + m_grid->frameWidth() + x + 3, 1, h->sectionSize(c) - 6, height() - 1);
            const Qt::Alignment a = Qt::Alignment(m_grid->model()->index(0, c).isValid()
                                                      ? m_grid->model()->index(0, c).data(Qt::TextAlignmentRole).toInt()
                                                      : int(Qt::AlignLeft | Qt::AlignVCenter));
            p.drawText(r, int((a & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter), t);
        }
    }

private:
    DataGrid *m_grid;
};

// ---- DataGrid ---------------------------------------------------------------

DataGrid::DataGrid(Dataset *ds, QWidget *parent) : QTableView(parent), m_ds(ds)
{
    m_model = new GridModel(ds, this);
    m_header = new MarkedHeader(this);
    setHorizontalHeader(m_header);
    setModel(m_model);
    setItemDelegate(new GridDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    // In a list Tab goes on to the next editor of the window, not to the next cell.
    setTabKeyNavigation(false);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    verticalHeader()->setMinimumWidth(16);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The row indicator shows no numbers, only the current row.
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    setWordWrap(false);
    setAlternatingRowColors(false);
    UiLook::applyDataAreaLook(this);
    QPalette p = palette();
    p.setColor(QPalette::Highlight, QColor(10, 36, 106));
    p.setColor(QPalette::HighlightedText, Qt::white);
    setPalette(p);

    connect(m_header, &QHeaderView::sectionClicked, this, [this](int s) { onTitleClicked(s); });
    connect(ds, &Dataset::currentRowChanged, this, [this] { syncFromDataset(); });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        syncFromDataset();
        refreshFooter();
        // Many more rows (a list read in the background) widen the row
        // numbers: lay the titles and cells out again once the view has
        // taken the new row count in.
        QMetaObject::invokeMethod(this, [this] { updateGeometries(); }, Qt::QueuedConnection);
    });
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this] { refreshFooter(); });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, [this] { refreshFooter(); });
    connect(m_model, &QAbstractItemModel::dataChanged, this, [this] { refreshFooter(); });

    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &i) {
        if (i.isValid())
            emit rowChosen(i.row());
    });

    auto *find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, &DataGrid::showFindDialog);
    syncFromDataset();
}

DataGrid::~DataGrid() = default;

int DataGrid::addColumn(const QString &field, const QString &title, int width, Qt::Alignment align, DatasetModel::Format format)
{
    m_model->addColumn(field, title, format, width);
    const int c = m_model->columnCount() - 1;
    m_model->setAlignment(c, align);
    for (const auto &col : m_model->columns())
        if (col.width > 0)
            setColumnWidth(int(&col - &m_model->columns()[0]), col.width);
    if (m_frozenView)
        layoutFrozen();
    return c;
}

void DataGrid::setColumnEditable(int column, bool on)
{
    m_model->setEditable(column, on);
    // Tab goes from cell to cell in a grid that is typed into.
    if (on)
        setTabKeyNavigation(true);
}

void DataGrid::setRowColor(std::function<QColor(const Dataset &, int)> fn)
{
    m_model->setRowColor(std::move(fn));
}

void DataGrid::syncFromDataset()
{
    if (m_syncing)
        return;
    m_syncing = true;
    const int row = m_ds->isOpen() ? m_ds->currentRow() : -1;
    if (row >= 0 && row < m_model->rowCount()) {
        const int col = currentIndex().isValid() ? currentIndex().column() : 0;
        const QModelIndex idx = m_model->index(row, std::clamp(col, 0, std::max(0, m_model->columnCount() - 1)));
        if (currentIndex() != idx)
            selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        else if (!selectionModel()->isRowSelected(row, {}))
            selectionModel()->select(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
        selectionModel()->clear();
    }
    m_syncing = false;
}

void DataGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    if (m_syncing || !current.isValid() || !m_ds->isOpen())
        return;
    if (current.row() != m_ds->currentRow()) {
        m_syncing = true;
        try {
            m_ds->setCurrentRow(current.row());
        } catch (const DataError &e) {
            Prompter::instance().report(e);
        }
        m_syncing = false;
    }
    if (m_footer)
        m_footer->update();
}

void DataGrid::keyPressEvent(QKeyEvent *e)
{
    if (e == QKeySequence::Copy && state() != QAbstractItemView::EditingState) {
        GridExport::copySelection(this);
        e->accept();
        return;
    }
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && state() != QAbstractItemView::EditingState &&
        currentIndex().isValid())
        emit rowChosen(currentIndex().row());
    QTableView::keyPressEvent(e);
}

bool DataGrid::commitEdit()
{
    if (state() != QAbstractItemView::EditingState)
        return true;
    auto *delegate = dynamic_cast<GridDelegate *>(itemDelegate());
    for (QLineEdit *editor : viewport()->findChildren<QLineEdit *>(Qt::FindDirectChildrenOnly)) {
        if (!editor->isVisibleTo(viewport()))
            continue;
        if (delegate && !delegate->commit(editor))
            return false;
        if (!delegate)
            commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
    return true;
}

QWidget *DataGrid::cellEditor() const
{
    if (state() != QAbstractItemView::EditingState)
        return nullptr;
    for (QLineEdit *editor : viewport()->findChildren<QLineEdit *>(Qt::FindDirectChildrenOnly))
        if (editor->isVisibleTo(viewport()))
            return editor;
    return nullptr;
}

SortMarker DataGrid::marker(int column) const
{
    return m_header->marker(column);
}

void DataGrid::clickTitle(int column, bool ctrlHeld)
{
    if (!m_sortable || column < 0 || column >= m_model->columnCount())
        return;
    const SortMarker current = m_header->marker(column);
    SortMarker next = SortMarker::None;
    try {
        next = SortGridByColumn(*m_ds, m_model->fieldOfColumn(column), current);
    } catch (const DataError &e) {
        Prompter::instance().report(e);
        return;
    }
    if (!ctrlHeld) {
        for (int c = 0; c < m_model->columnCount(); ++c)
            if (c != column)
                m_header->setMarker(c, SortMarker::None);
    }
    m_header->setMarker(column, next);
    if (m_frozenView)
        m_frozenView->horizontalHeader()->viewport()->update();
}

void DataGrid::onTitleClicked(int section)
{
    clickTitle(section, QApplication::keyboardModifiers() & Qt::ControlModifier);
}

// ---- frozen columns -------------------------------------------------------

void DataGrid::setFrozenColumns(int n)
{
    m_frozen = std::max(0, n);
    if (m_frozen == 0) {
        delete m_frozenView;
        m_frozenView = nullptr;
        return;
    }
    if (!m_frozenView) {
        m_frozenView = new QTableView(this);
        auto *fh = new MarkedHeader(m_frozenView);
        m_frozenView->setHorizontalHeader(fh);
        m_frozenView->setModel(m_model);
        m_frozenView->setSelectionModel(selectionModel());
        m_frozenView->setItemDelegate(itemDelegate());
        m_frozenView->setFocusPolicy(Qt::NoFocus);
        m_frozenView->verticalHeader()->hide();
        m_frozenView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_frozenView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_frozenView->setSelectionBehavior(QAbstractItemView::SelectRows);
        m_frozenView->setEditTriggers(editTriggers());
        m_frozenView->setStyleSheet(QStringLiteral("QTableView { border: none; }"));
        m_frozenView->setPalette(palette());
        m_frozenView->setFont(font());
        m_frozenView->setWordWrap(false);
        m_frozenView->verticalHeader()->setDefaultSectionSize(verticalHeader()->defaultSectionSize());
        viewport()->stackUnder(m_frozenView);
        // A double click on a frozen cell chooses its row as on any other cell.
        connect(m_frozenView, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &i) {
            if (i.isValid())
                emit rowChosen(i.row());
        });
        // A right click on the frozen columns offers the grid's own menu.
        m_frozenView->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(m_frozenView, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
            if (contextMenuPolicy() == Qt::ActionsContextMenu && !actions().isEmpty())
                QMenu::exec(actions(), m_frozenView->viewport()->mapToGlobal(pos), nullptr, this);
        });
        // The frozen copy's titles sort and show marks like the main ones.
        connect(fh, &QHeaderView::sectionClicked, this, [this](int s) { onTitleClicked(s); });
        connect(m_header, &QHeaderView::sectionResized, this, [this](int idx, int, int size) {
            if (m_frozenView && idx < m_frozen) {
                m_frozenView->setColumnWidth(idx, size);
                layoutFrozen();
            }
        });
        connect(verticalScrollBar(), &QAbstractSlider::valueChanged, m_frozenView->verticalScrollBar(), &QAbstractSlider::setValue);
        connect(m_frozenView->verticalScrollBar(), &QAbstractSlider::valueChanged, verticalScrollBar(), &QAbstractSlider::setValue);
    }
    layoutFrozen();
}

void DataGrid::layoutFrozen()
{
    if (!m_frozenView)
        return;
    auto *fh = static_cast<MarkedHeader *>(m_frozenView->horizontalHeader());
    for (int c = 0; c < m_model->columnCount(); ++c) {
        m_frozenView->setColumnHidden(c, c >= m_frozen);
        if (c < m_frozen) {
            m_frozenView->setColumnWidth(c, columnWidth(c));
            fh->setMarker(c, m_header->marker(c));
        }
    }
    int w = 0;
    for (int c = 0; c < std::min(m_frozen, m_model->columnCount()); ++c)
        w += columnWidth(c);
    m_frozenView->horizontalHeader()->setFixedHeight(horizontalHeader()->height());
    m_frozenView->setGeometry(verticalHeader()->width() + frameWidth(), frameWidth(), w + 1,
                              viewport()->height() + horizontalHeader()->height());
    m_frozenView->show();
}

void DataGrid::resizeEvent(QResizeEvent *e)
{
    QTableView::resizeEvent(e);
    layoutFrozen();
    layoutFooter();
}

void DataGrid::updateGeometries()
{
    const int fh = m_footer ? fontMetrics().height() + 8 : 0;
    setViewportMargins(verticalHeader()->isVisible() ? verticalHeader()->width() : 0,
                       horizontalHeader()->isVisible() ? horizontalHeader()->height() : 0, 0, fh);
    QTableView::updateGeometries();
    setViewportMargins(verticalHeader()->isVisible() ? verticalHeader()->width() : 0,
                       horizontalHeader()->isVisible() ? horizontalHeader()->height() : 0, 0, fh);
    layoutFrozen();
    layoutFooter();
}

QModelIndex DataGrid::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    QModelIndex current = QTableView::moveCursor(cursorAction, modifiers);
    if (m_frozenView && cursorAction == MoveLeft && current.column() >= m_frozen) {
        int fw = 0;
        for (int c = 0; c < m_frozen; ++c)
            fw += columnWidth(c);
        if (visualRect(current).topLeft().x() < fw) {
            const int newValue = horizontalScrollBar()->value() + visualRect(current).topLeft().x() - fw;
            horizontalScrollBar()->setValue(newValue);
        }
    }
    return current;
}

void DataGrid::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (m_frozenView && index.column() < m_frozen) {
        // Only scroll vertically: the frozen cell is always in view sideways,
        // and the columns beside it stay where the clerk left them (in a
        // window still being laid out, bringing the next column into view
        // would leave the list scrolled sideways once the window is wide).
        const int sideways = horizontalScrollBar()->value();
        QTableView::scrollTo(m_model->index(index.row(), std::min(m_frozen, m_model->columnCount() - 1)), hint);
        horizontalScrollBar()->setValue(sideways);
        return;
    }
    QTableView::scrollTo(index, hint);
}

// ---- footer -----------------------------------------------------------------

void DataGrid::setFooter(std::function<QString(int)> text)
{
    m_footerText = std::move(text);
    if (!m_footer) {
        m_footer = new FooterBar(this);
        m_footer->setFont(font());
        connect(horizontalScrollBar(), &QAbstractSlider::valueChanged, m_footer, [this] { m_footer->update(); });
        connect(m_header, &QHeaderView::sectionResized, m_footer, [this] { m_footer->update(); });
    }
    updateGeometries();
    m_footer->show();
}

QString DataGrid::footerText(int column) const
{
    return m_footerText ? m_footerText(column) : QString();
}

void DataGrid::refreshFooter()
{
    if (m_footer)
        m_footer->update();
}

void DataGrid::layoutFooter()
{
    if (!m_footer)
        return;
    const int h = fontMetrics().height() + 8;
    const QRect vr = viewport()->geometry();
    m_footer->setGeometry(frameWidth(), vr.bottom() + 1, width() - 2 * frameWidth(), h);
    m_footer->raise();
}

// ---- column widths -------------------------------------------------------------

int DataGrid::fittedWidth(int column) const
{
    const auto &cols = m_model->columns();
    if (column < 0 || column >= int(cols.size()))
        return 0;
    const DatasetModel::Column &col = cols[size_t(column)];
    const QFontMetrics fm(font());
    const int pad = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 6;
    int need = m_header->titleWidth(column);
    auto fit = [&](const QString &text) { need = std::max(need, fm.horizontalAdvance(text) + pad); };
    using F = DatasetModel::Format;
    if (col.fieldIndex >= 0 && m_ds->isOpen()) {
        switch (col.format) {
        case F::Money:
        case F::ZeroHash:
        case F::Integer: {
            // The widest figure is the largest or the most negative one.
            bool any = false;
            double lo = 0, hi = 0;
            for (int r = 0; r < m_ds->recordCount(); ++r) {
                const QVariant v = m_ds->valueAt(r, col.fieldIndex);
                if (v.isNull())
                    continue;
                bool ok = false;
                const double x = v.toDouble(&ok);
                if (!ok || !std::isfinite(x)) {
                    fit(DatasetModel::format(v, col.format));
                    continue;
                }
                lo = any ? std::min(lo, x) : x;
                hi = any ? std::max(hi, x) : x;
                any = true;
            }
            if (any) {
                fit(DatasetModel::format(lo, col.format));
                fit(DatasetModel::format(hi, col.format));
            }
            break;
        }
        case F::Date: fit(DatasetModel::format(QDate(2000, 12, 28), F::Date)); break;
        case F::DateTime: fit(DatasetModel::format(QDateTime(QDate(2000, 12, 28), QTime(20, 0)), F::DateTime)); break;
        case F::Auto: break;
        }
    }
    fit(footerText(column));
    return std::max(col.width, need);
}

int DataGrid::wholeWidth() const
{
    int w = 2 * frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    if (verticalHeader()->isVisible())
        w += std::max(verticalHeader()->sizeHint().width(), verticalHeader()->width());
    for (int c = 0; c < m_model->columnCount(); ++c)
        if (!isColumnHidden(c))
            w += columnWidth(c);
    return w;
}

int DataGrid::heightForRows(int rows) const
{
    const int titles = horizontalHeader()->isVisible() ? std::max(horizontalHeader()->sizeHint().height(), horizontalHeader()->height()) : 0;
    const int footer = m_footer ? fontMetrics().height() + 8 : 0;
    return 2 * frameWidth() + titles + rows * verticalHeader()->defaultSectionSize() + footer +
           style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
}

void DataGrid::fitTitles()
{
    for (int c = 0; c < m_model->columnCount(); ++c)
        if (columnWidth(c) < m_header->titleWidth(c))
            setColumnWidth(c, m_header->titleWidth(c));
    if (m_frozenView)
        layoutFrozen();
}

void DataGrid::showEvent(QShowEvent *e)
{
    QTableView::showEvent(e);
    // A column is never narrower than its title, whatever width it was given.
    fitTitles();
}

void DataGrid::fitColumns()
{
    for (int c = 0; c < m_model->columnCount(); ++c)
        setColumnWidth(c, fittedWidth(c));
    if (m_frozenView)
        layoutFrozen();
}

// ---- find -----------------------------------------------------------------------

bool DataGrid::findNext(const QString &text, int column, bool fromCurrent)
{
    const int rows = m_model->rowCount();
    if (text.isEmpty() || rows == 0)
        return false;
    const int start = fromCurrent && m_ds->currentRow() >= 0 ? m_ds->currentRow() + 1 : 0;
    for (int i = 0; i < rows; ++i) {
        const int r = (start + i) % rows;
        for (int c = 0; c < m_model->columnCount(); ++c) {
            if (column >= 0 && c != column)
                continue;
            const QString cell = m_model->index(r, c).data(Qt::DisplayRole).toString();
            if (m_prefixColumn >= 0 ? cell.startsWith(text, Qt::CaseInsensitive) : cell.contains(text, Qt::CaseInsensitive)) {
                m_ds->setCurrentRow(r);
                setCurrentIndex(m_model->index(r, c));
                return true;
            }
        }
    }
    return false;
}

void DataGrid::showFindDialog()
{
    QDialog dlg(this);
    dlg.setWindowTitle(QStringLiteral("查找"));
    dlg.setFont(UiLook::font(15));
    const bool byPrefix = m_prefixColumn >= 0;
    auto *text = new QLineEdit(byPrefix ? QString() : m_lastFind, &dlg);
    auto *col = new QComboBox(&dlg);
    col->addItem(QStringLiteral("全部列"), -1);
    for (int c = 0; c < m_model->columnCount(); ++c)
        col->addItem(m_model->headerData(c, Qt::Horizontal).toString().remove(QLatin1Char('\n')), c);
    if (byPrefix)
        col->setCurrentIndex(col->findData(m_prefixColumn));
    else if (currentIndex().isValid())
        col->setCurrentIndex(currentIndex().column() + 1);
    auto *next = new QPushButton(QStringLiteral("查找下一个"), &dlg);
    auto *close = new QPushButton(QStringLiteral("关闭"), &dlg);
    next->setDefault(true);
    auto *form = new QVBoxLayout(&dlg);
    auto *r1 = new QHBoxLayout;
    r1->addWidget(new QLabel(QStringLiteral("查找内容："), &dlg));
    r1->addWidget(text, 1);
    auto *r2 = new QHBoxLayout;
    r2->addWidget(new QLabel(QStringLiteral("查找范围："), &dlg));
    r2->addWidget(col, 1);
    auto *r3 = new QHBoxLayout;
    r3->addStretch();
    r3->addWidget(next);
    r3->addWidget(close);
    form->addLayout(r1);
    form->addLayout(r2);
    form->addLayout(r3);
    connect(close, &QPushButton::clicked, &dlg, &QDialog::reject);
    connect(next, &QPushButton::clicked, &dlg, [&] {
        m_lastFind = text->text();
        if (!findNext(text->text(), col->currentData().toInt()))
            Prompter::instance().information(QStringLiteral("没有找到“%1”！").arg(text->text()), QString(), &dlg);
    });
    dlg.exec();
}

void DataGrid::setFindByPrefix(int column) { m_prefixColumn = column; }
