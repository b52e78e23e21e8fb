// The grid itself: columns, the cursor kept with the dataset's, keys, the
// cell editor's commit, sorting by a title and fitted widths. Its model and
// title bar are in datagridmodel.cpp, frozen columns and the footer in
// datagridframe.cpp, the find dialog in datagridfind.cpp.
#include "common/datagrid_p.h"

#include "common/gridexport.h"
#include "common/prompter.h"
#include "common/uilook.h"
#include "data/dataset.h"
#include "data/errors.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>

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
    // Any printable key starts an edit, but only in columns the model flags as editable.
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    // In a list Tab goes on to the next editor of the window, not to the next cell.
    setTabKeyNavigation(false);
    // The row height is the font height plus 8; heightForRows() and the footer's height use the
    // same figure.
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
    // Columns that fit their texts follow the rows that come in: all of them
    // after a reset, only the new ones as a long list arrives in parts.
    const auto refitTexts = [this](int first, int last) {
        for (int c : std::as_const(m_fitsText)) {
            // A column may be marked before it is added; it is skipped until it exists.
            if (c >= m_model->columnCount() || m_model->columns()[size_t(c)].format != DatasetModel::Format::Auto)
                continue;
            int need = columnWidth(c);
            for (int r = first; r <= last; ++r)
                need = std::max(need, cellWidthFor(m_model->data(m_model->index(r, c)).toString()));
            if (need > columnWidth(c))
                setColumnWidth(c, need);
        }
        // The frozen view copies the main view's widths, so it is laid out again after any change.
        if (m_frozenView)
            layoutFrozen();
    };
    // Each new value in a fit-text column can only grow the width, so measuring just the new rows
    // is enough.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this, refitTexts] { refitTexts(0, m_model->rowCount() - 1); });
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [refitTexts](const QModelIndex &, int first, int last) { refitTexts(first, last); });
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

    // A sort, find or jump asked for during a background read is done once every row is in.
    connect(ds, &Dataset::loaded, this, &DataGrid::afterLoaded);
    connect(verticalScrollBar(), &QAbstractSlider::valueChanged, this, [this](int value) {
        // The scroll bar only matters during a background read, and not while a last-row jump or a
        // find already waits.
        if (!m_ds->isLoading() || m_waiting == Waiting::LastRow || m_waiting == Waiting::Find)
            return;
        // value > 0 excludes an empty list, whose maximum is also 0.
        const bool atEnd = value > 0 && value == verticalScrollBar()->maximum();
        // Only a drag by the clerk counts; a scroll made by code that reaches the end does not
        // start a wait.
        if (atEnd && m_waiting == Waiting::None && verticalScrollBar()->isSliderDown()) // dragged there
            setWaiting(Waiting::ScrolledToEnd);
        else if (!atEnd && m_waiting == Waiting::ScrolledToEnd)
            setWaiting(Waiting::None);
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
    // Every column's width is applied again on each add, with the column index taken from the
    // element's offset in the vector; a width of 0 leaves the column to the view.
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
    // setCurrentIndex below calls currentChanged(), which would write the row back to the dataset;
    // m_syncing breaks that loop.
    if (m_syncing)
        return;
    m_syncing = true;
    const int row = m_ds->isOpen() ? m_ds->currentRow() : -1;
    if (row >= 0 && row < m_model->rowCount()) {
        const int col = currentIndex().isValid() ? currentIndex().column() : 0;
        // The current column is kept and clamped into range. With no columns, clamp(col, 0, 0)
        // gives 0.
        const QModelIndex idx = m_model->index(row, std::clamp(col, 0, std::max(0, m_model->columnCount() - 1)));
        if (currentIndex() != idx)
            selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        else if (!selectionModel()->isRowSelected(row, {}))
            selectionModel()->select(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
        // A closed dataset, or a row that the model has not yet received, leaves nothing selected.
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
        // Moving the dataset emits currentRowChanged; the flag keeps syncFromDataset() from
        // answering it.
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
    // While a cell is edited, Ctrl+C is left to the line editor's own copy.
    if (e == QKeySequence::Copy && state() != QAbstractItemView::EditingState) {
        GridExport::copySelection(this);
        e->accept();
        return;
    }
    // Enter emits rowChosen and is still passed to the base class, so its own handling also runs.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && state() != QAbstractItemView::EditingState &&
        currentIndex().isValid())
        emit rowChosen(currentIndex().row());
    QTableView::keyPressEvent(e);
}

bool DataGrid::commitEdit()
{
    if (state() != QAbstractItemView::EditingState)
        return true;
    // A delegate other than GridDelegate has no commit(); plain commitData is used for it instead.
    auto *delegate = dynamic_cast<GridDelegate *>(itemDelegate());
    // Cell editors are direct children of the viewport; hidden ones are skipped.
    for (QLineEdit *editor : viewport()->findChildren<QLineEdit *>(Qt::FindDirectChildrenOnly)) {
        if (!editor->isVisibleTo(viewport()))
            continue;
        // The first refusal stops the loop, and that editor stays open with its text.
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
        // The dataset decides the next mark from the current one; on a DataError all marks stay as
        // they were.
        next = SortGridByColumn(*m_ds, m_model->fieldOfColumn(column), current);
    } catch (const DataError &e) {
        Prompter::instance().report(e);
        return;
    }
    // Without Ctrl, a single column keeps a mark; the others are cleared.
    if (!ctrlHeld) {
        for (int c = 0; c < m_model->columnCount(); ++c)
            if (c != column)
                m_header->setMarker(c, SortMarker::None);
    }
    m_header->setMarker(column, next);
    // During a background read the sort only waits, and showWaiting() puts up the note saying so.
    m_sortWaiting = m_ds->sortWaits();
    showWaiting();
    // The frozen columns have their own title bar, which must repaint to show the new marks.
    if (m_frozenView)
        m_frozenView->horizontalHeader()->viewport()->update();
}

void DataGrid::onTitleClicked(int section)
{
    clickTitle(section, QApplication::keyboardModifiers() & Qt::ControlModifier);
}

// ---- column widths -------------------------------------------------------------

int DataGrid::cellWidthFor(const QString &text) const
{
    // Each side gets the focus-frame margin plus 1, and 6 is added. With a margin of 1: 2*(1+1)+6
    // = 10 pixels.
    const int pad = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 6;
    return fontMetrics().horizontalAdvance(text) + pad;
}

int DataGrid::fittedWidth(int column) const
{
    const auto &cols = m_model->columns();
    if (column < 0 || column >= int(cols.size()))
        return 0;
    const DatasetModel::Column &col = cols[size_t(column)];
    // Starts from the title width, so a column never ends up narrower than its title.
    int need = m_header->titleWidth(column);
    auto fit = [&](const QString &text) { need = std::max(need, cellWidthFor(text)); };
    using F = DatasetModel::Format;
    // Only columns bound to a field of an open dataset have their values scanned.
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
                // Values that are not numbers, or are infinite or NaN, are measured as formatted
                // one by one. Numbers are measured only at their extremes: with -1234.5 and 99,
                // both are formatted and the wider one wins.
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
        // One fixed sample date is measured in place of scanning the rows.
        case F::Date: fit(DatasetModel::format(QDate(2000, 12, 28), F::Date)); break;
        case F::DateTime: fit(DatasetModel::format(QDateTime(QDate(2000, 12, 28), QTime(20, 0)), F::DateTime)); break;
        case F::Auto:
            // Auto columns are scanned only when they fit their texts, over every row through the
            // model's display text.
            if (m_fitsText.contains(column))
                for (int r = 0; r < m_model->rowCount(); ++r)
                    fit(m_model->data(m_model->index(r, column)).toString());
            break;
        }
    }
    fit(footerText(column));
    // Never below the width given in addColumn(), although this can be narrower than a width the
    // clerk dragged.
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
    // The same row-height formula as the row indicator, so the footer bar is one row high.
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

void DataGrid::setColumnFitsText(int column, bool on)
{
    if (on)
        m_fitsText.insert(column);
    else
        m_fitsText.remove(column);
    // Only widens. A column marked before it exists is fitted later, by refitTexts as rows arrive.
    if (on && column < m_model->columnCount() && columnWidth(column) < fittedWidth(column))
        setColumnWidth(column, fittedWidth(column));
}

void DataGrid::fitColumns()
{
    // Sets each width outright, so a column the clerk widened can shrink back to its fitted width.
    for (int c = 0; c < m_model->columnCount(); ++c)
        setColumnWidth(c, fittedWidth(c));
    if (m_frozenView)
        layoutFrozen();
}
