// What lies beside and under the cells: columns frozen at the left, which
// stay while the rest scroll, and the footer with each column's total.
#include "common/datagrid_p.h"

#include "data/dataset.h"

#include <QLabel>
#include <QMenu>
#include <QScrollBar>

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
    if (m_waitNote && m_waitNote->isVisible())
        showWaiting();
}

QModelIndex DataGrid::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    // Ctrl+End while the rest is read goes to the true last row once it is
    // in; Ctrl+Home too while a sort waits (the first row is not yet known).
    const bool toEnd = (cursorAction == MoveEnd || cursorAction == MoveHome) && (modifiers & Qt::ControlModifier);
    if (toEnd && m_ds->isLoading() && (cursorAction == MoveEnd || m_ds->sortWaits())) {
        setWaiting(cursorAction == MoveEnd ? Waiting::LastRow : Waiting::FirstRow);
        return currentIndex();
    }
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
