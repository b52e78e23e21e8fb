/*
 * Shows the due list in a window. A DueReader reads the lines off the window's thread, showLines
 * keeps them in m_lines, and DueModel shows that list to the view through a sorting proxy whose
 * sort role is Qt::UserRole. refresh records the day and the end-of-life window a read was started
 * with. showLines, the status line and print all use those recorded values, not whatever the spin
 * box holds now. lineAt maps a view row back through the proxy to m_lines, so opening and printing
 * both follow the sorted order.
 */
#include "queries/duewindow.h"

#include "bills/billframe.h"
#include "common/shortcuts.h"
#include "common/topbar.h"
#include "common/treewindow.h"
#include "common/uilook.h"
#include "data/connection.h"
#include "data/datasetmodel.h"
#include "queries/assethistorywindow.h"
#include "queries/duereader.h"
#include "reports/engine/reportdata.h"
#include "reports/engine/reportpreview.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

// The lines as the view shows them; sorting is the proxy's, by the value
// each column holds (dates and day counts as numbers).
class DueModel : public QAbstractTableModel {
public:
    explicit DueModel(QObject *parent) : QAbstractTableModel(parent) {}

    // Keeps a pointer to the window's own list and never copies it, so the list must outlive the
    // model. The reset makes the proxy and the view read rows and sorting afresh. That is why
    // showLines calls this again with the same pointer after replacing the list's contents.
    void setLines(const QList<DueList::Line> *lines)
    {
        beginResetModel();
        m_lines = lines;
        endResetModel();
    }
    // A flat table: there are no rows under a valid parent, and none before a list is set.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() || !m_lines ? 0 : int(m_lines->size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(std::size(Titles)); }

    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columnCount())
            return QString::fromUtf8(Titles[section]);
        return QAbstractTableModel::headerData(section, o, role);
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || !m_lines)
            return {};
        const DueList::Line &l = m_lines->at(index.row());
        switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
            case 0: return DueList::kindName(l.kind);
            case 1: return l.code;
            case 2: return l.itemCode;
            case 3: return l.itemName;
            case 4: return l.who;
            case 5: return DatasetModel::shortDate(l.due);
            case 6: return DueList::daysText(l);
            }
            return {};
        case Qt::UserRole: // what the column sorts by
            switch (index.column()) {
            // Kind values keep the list's own grouping: loans 0, repairs 1, ends of life 2.
            case 0: return int(l.kind);
            case 5: return l.due;
            // End-of-life days are negated so that a larger value is more urgent in every kind. A
            // loan 5 days overdue sorts as 5, an item with 3 days left as -3 and one with 20 left
            // as -20, so a descending sort gives 5, -3, -20.
            case 6: return l.kind == DueList::Kind::EndOfLife ? -l.days : l.days;
            // The text columns sort by the text they show.
            default: return data(index, Qt::DisplayRole);
            }
        case Qt::BackgroundRole:
            // The colours of the item history: lent, under repair, in use.
            return l.kind == DueList::Kind::Loan     ? AssetHistoryWindow::stateColour(2)
                   : l.kind == DueList::Kind::Repair ? AssetHistoryWindow::stateColour(3)
                                                     : AssetHistoryWindow::stateColour(0);
        case Qt::TextAlignmentRole:
            return index.column() == 5 || index.column() == 6 ? int(Qt::AlignCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
        }
        return {};
    }

private:
    static constexpr const char *Titles[] = {"类别", "单据编号/物品编号", "物品编号", "物品名称", "人员/部门", "到期日期", "逾期/剩余"};
    const QList<DueList::Line> *m_lines = nullptr;
};

namespace {

// Enter on a line opens it, as a double click does.
class EnterOpens : public QObject {
public:
    // Parented to the window, so it is deleted with it.
    EnterOpens(DueWindow *w) : QObject(w), m_window(w) {}
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(e)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                m_window->openCurrent();
                // Consuming the key keeps the view from also acting on Enter.
                return true;
            }
        }
        return QObject::eventFilter(o, e);
    }

private:
    DueWindow *m_window;
};

} // namespace

DueWindow::DueWindow(Connection *conn, QWidget *parent) : QWidget(parent), m_conn(conn), m_reader(new DueReader(this))
{
    setWindowTitle(QStringLiteral("到期提醒"));
    setObjectName(QStringLiteral("TDueListForm"));
    setFont(UiLook::font(15));

    auto *bar = new TopBar(QStringLiteral("到期提醒"), this);
    bar->addSpacing(24);
    bar->addLabel(QStringLiteral("到使用年限提前"));
    m_days = new QSpinBox(bar);
    m_days->setObjectName(QStringLiteral("DaysBox"));
    m_days->setRange(0, 3650);
    m_days->setValue(DueList::DefaultDays);
    bar->addWidget(m_days);
    bar->addLabel(QStringLiteral("天提醒"));
    QToolButton *refreshBtn = bar->addButton(QStringLiteral("刷新"), QStringLiteral("RefreshBtn"));
    bar->addStretch();
    QToolButton *printBtn = bar->addButton(QStringLiteral("打印"), QStringLiteral("PrintBtn"));
    QToolButton *closeBtn = bar->addButton(QStringLiteral("退出"), QStringLiteral("CloseBtn"));

    m_model = new DueModel(this);
    // The model points at m_lines from the start, so the table is empty until the first read comes
    // in.
    m_model->setLines(&m_lines);
    m_sorted = new QSortFilterProxyModel(this);
    m_sorted->setSourceModel(m_model);
    m_sorted->setSortRole(Qt::UserRole);
    m_view = new QTableView(this);
    m_view->setObjectName(QStringLiteral("DueGrid"));
    m_view->setModel(m_sorted);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setSortingEnabled(true);
    m_view->sortByColumn(-1, Qt::AscendingOrder); // the list's own order until a title is clicked
    m_view->verticalHeader()->hide();
    m_view->horizontalHeader()->setStretchLastSection(true);
    // Column 6 is left out because the stretched last section takes the remaining width.
    for (const auto &[column, width] : {std::pair{0, 90}, {1, 150}, {2, 150}, {3, 200}, {4, 200}, {5, 100}})
        m_view->setColumnWidth(column, width);
    m_view->setToolTip(QStringLiteral("双击或按回车打开这一行的单据（到使用年限的物品打开其变动情况）"));
    m_view->installEventFilter(new EnterOpens(this));
    UiLook::applyDataAreaLook(m_view);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("DueStatus"));
    m_status->setContentsMargins(6, 2, 6, 2);

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(bar);
    lay->addWidget(m_view, 1);
    lay->addWidget(m_status);

    connect(m_view, &QTableView::doubleClicked, this, [this] { openCurrent(); });
    // A changed number of days is read at once (Enter, or leaving the box).
    connect(m_days, &QSpinBox::editingFinished, this, [this] {
        // Comparing with the days of the last read stops a new read when focus merely leaves an
        // unchanged box.
        if (m_days->value() != m_readDays)
            refresh();
    });
    connect(refreshBtn, &QToolButton::clicked, this, [this] { refresh(); });
    connect(printBtn, &QToolButton::clicked, this, [this] { print(); });
    connect(closeBtn, &QToolButton::clicked, this, [this] { TreeWindow::closeWindow(this); });
    connect(m_reader, &DueReader::finished, this, [this](const QList<DueList::Line> &lines) { showLines(lines); });
    // A failed read changes only the status line; the lines of the previous read stay in the
    // table.
    connect(m_reader, &DueReader::failed, this, [this](const QString &message) {
        m_status->setText(QStringLiteral("到期提醒读取失败：") + message);
    });
    Shortcuts::bindAll(this);
    // The list takes the keys when the window opens: arrows and Enter at once.
    m_view->setFocus();
    // The first read starts while the window is built, so the status says it is reading until the
    // answer arrives.
    refresh();
}

// The reader is a child of this window and is deleted with it, stopping any read still under way
// first.
DueWindow::~DueWindow() = default;

bool DueWindow::isReading() const
{
    return m_reader->isReading();
}

void DueWindow::refresh()
{
    // The days and the day are taken now, not when the answer arrives. That way the status line
    // and the print describe the read that produced the lines, even if the box changes meanwhile.
    // A new start abandons any read still running.
    m_readDays = m_days->value();
    m_readToday = DueList::today();
    m_status->setText(QStringLiteral("正在读取…"));
    m_reader->start(*m_conn, m_readToday, m_readDays);
}

void DueWindow::showLines(const QList<DueList::Line> &lines)
{
    m_lines = lines;
    m_model->setLines(&m_lines);
    const DueList::Counts c = DueList::countsOf(m_lines);
    m_status->setText(QStringLiteral("今天 %1　%2").arg(DatasetModel::shortDate(m_readToday), DueList::countsText(c, m_readDays)));
    // Selecting the first row lets Enter open a line at once, without the user picking one.
    if (!m_lines.isEmpty())
        m_view->selectRow(0);
    emit listRead(c, m_readDays);
}

const DueList::Line *DueWindow::lineAt(int viewRow) const
{
    // The row is mapped through the proxy, so the result follows the user's sort; a row outside
    // the view maps to an invalid index and gives null.
    const QModelIndex source = m_sorted->mapToSource(m_sorted->index(viewRow, 0));
    return source.isValid() ? &m_lines.at(source.row()) : nullptr;
}

void DueWindow::print()
{
    // During a read, the recorded days and day already belong to the new read while m_lines still
    // holds the old lines, so printing waits until the answer is in.
    if (isReading())
        return;
    // In the order the view shows them.
    QList<DueList::Line> shown;
    for (int r = 0; r < m_sorted->rowCount(); ++r)
        shown << *lineAt(r);
    const RowsReportData rows = DueList::rows(shown);
    // The printed header uses the day and the window of the read, matching the status line.
    previewReport(QLatin1String(DueList::Template), rows, DueList::printVariables(BillFrame::organisationName(), m_readToday, m_readDays), this);
}

void DueWindow::openCurrent()
{
    const QModelIndex current = m_view->currentIndex();
    // Nothing happens without a current row, or when the main window has not set openLine.
    const DueList::Line *line = current.isValid() ? lineAt(current.row()) : nullptr;
    if (line && openLine)
        openLine(*line);
}
