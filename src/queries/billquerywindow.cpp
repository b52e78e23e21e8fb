/*
 * Builds one read-only bill query window for acquisitions, transfers or write-offs. It shows a
 * date bar, the bill list on the left, and on the right the chosen bill's fields, a state legend
 * and, for transfers, the bill's item lines. The list is opened once in the constructor for the
 * month before today, and again through the inherited refresh, which calls openList with the dates
 * from the bar. openList asks BillQueries for the SQL of this kind and reopens the list, then the
 * transfer lines, whose dataset follows the current bill. setTodayForTests fixes the day the
 * opening window is measured from.
 */
#include "queries/billquerywindow.h"

#include "bills/billframe.h"
#include "common/boundeditors.h"
#include "common/datagrid.h"
#include "common/gridexport.h"
#include "common/prompter.h"
#include "common/shortcuts.h"
#include "common/topbar.h"
#include "common/treewindow.h"
#include "common/uilook.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "data/errors.h"
#include "data/states.h"
#include "queries/billqueries.h"
#include "queries/readonlyform.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Stays invalid until setTodayForTests is called; while it is invalid, the constructor uses the
// clock.
QDate s_today;
}

void BillQueryWindow::setTodayForTests(const QDate &d)
{
    // Only windows built afterwards are affected. Passing an invalid date makes them use the
    // current day again.
    s_today = d;
}

BillQueryWindow::BillQueryWindow(Kind kind, Connection *conn, QWidget *parent) : DateQueryWindow(conn, parent), m_kind(kind)
{
    // Both tables are indexed by int(kind), so their order must follow the Kind enum:
    // Acquisitions, Transfers, WriteOffs.
    static const char *const captions[] = {"物品增加单查询", "物品调拨单查询", "物品销账单查询"};
    static const char *const names[] = {"TAssetAddQueryForm", "TAssetMoveQueryForm", "TAssetDiscardQueryForm"};
    const int k = int(kind);
    // fromUtf8 is used because the captions are plain char arrays holding UTF-8 text.
    const QString caption = QString::fromUtf8(captions[k]);
    setWindowTitle(caption);
    setObjectName(QLatin1String(names[k]));
    setFont(UiLook::font(15));

    auto *bar = new TopBar(caption, this);
    bar->addDateWindow(m_from, m_to);
    QToolButton *refreshBtn = bar->addButton(QStringLiteral("刷新"), QStringLiteral("RefreshBtn"));
    bar->addStretch();
    QToolButton *closeBtn = bar->addButton(QStringLiteral("退出"), QStringLiteral("CloseBtn"));

    m_list = new Dataset(conn, this);
    m_list->setReadOnly(true);
    // Only a transfer has line items, so m_lines and m_lineGrid stay null for the other kinds;
    // openList and the export set-up test for that.
    if (kind == Kind::Transfers) {
        m_lines = new Dataset(conn, this);
        m_lines->setSql(BillQueries::transferLinesSql(conn->dialect()));
        m_lines->setReadOnly(true);
        // The lines dataset takes its parameters from the current row of the bill list, so its :Id
        // picks that bill's items.
        m_lines->setMasterByParams(m_list);
    }

    auto *splitter = new QSplitter(this);
    m_grid = new DataGrid(m_list, splitter);
    // Write-offs share the acquisition grid's object name.
    m_grid->setObjectName(kind == Kind::Transfers ? QStringLiteral("AssetMoveDBGridEh") : QStringLiteral("AssetAddDBGridEh"));
    m_grid->setRowColor([](const Dataset &ds, int row) {
        // A bill with a null State is coloured as untallied.
        const QVariant s = ds.storageValue(row, QStringLiteral("State"));
        return BillFrame::stateColour(s.isNull() ? BillState::Untallied : s.toInt(), false);
    });
    auto *right = new QWidget(splitter);
    auto *rightLay = new QVBoxLayout(right);
    // Wraps a pane's content in a titled group box, placed in the right-hand pane.
    auto group = [&](const QString &title, QWidget *content) {
        auto *g = new QGroupBox(title, right);
        (new QVBoxLayout(g))->addWidget(content);
        return g;
    };
    QStringList legend;
    switch (kind) {
    case Kind::Acquisitions:
        // The acquisition cards and the memo read their fields from m_list, the bill list itself.
        rightLay->addWidget(group(QStringLiteral("单据信息"),
                                  readOnlyCard(m_list, {{{"单据编号", "Code"}, {"采购日期", "BuyDate"}, {"供应厂商", "Firm"}},
                                                        {{"增加方式", "AppType"}, {"增加数量", "AddNumber"}, {"经办人员", "Transactor"}},
                                                        {{"验收人员", "Checker"}, {"制单人员", "Controller"}, {"制单日期", "BuildDate"}}},
                                               right)));
        rightLay->addWidget(group(QStringLiteral("物品信息"),
                                  readOnlyCard(m_list, {{{"物品分类", "Typename", 2}, {"物品名称", "Name"}},
                                                        {{"规格型号", "Model"}, {"计量单位", "Unit"}, {"物品原值", "Price"}},
                                                        {{"生产厂商", "Manufacturer"}, {"生产日期", "ManufactureDate"}, {"出厂编号", "ManufactureCode"}}},
                                               right)));
        rightLay->addWidget(readOnlyMemo(m_list, QStringLiteral("详细配置"), QStringLiteral("Makeof"), right), 1);
        // Each case sets the legend for its own bill word; the legend entries are coloured further
        // down by position.
        legend = BillState::legend(QStringLiteral("增加单"));
        break;
    case Kind::Transfers: {
        rightLay->addWidget(group(QStringLiteral("单据信息"),
                                  readOnlyCard(m_list, {{{"单据编号", "Code"}, {"调拨日期", "MoveDate"}},
                                                        {{"调出部门", "FromDept"}, {"调出部门经手人", "FromMgr"}},
                                                        {{"调入部门", "ToDept"}, {"调入部门经手人", "ToMgr"}},
                                                        {{"批准人员", "Manager"}, {"制单人员", "Controller"}},
                                                        {{"制单日期", "BuildDate"}}},
                                               right, 2)));
        rightLay->addWidget(readOnlyMemo(m_list, QStringLiteral("备注"), QStringLiteral("Summary"), right));
        auto *tabs = new QTabWidget(right);
        m_lineGrid = new DataGrid(m_lines, tabs);
        m_lineGrid->setObjectName(QStringLiteral("AssetMoveItemDBGridEh"));
        m_lineGrid->addColumn(QStringLiteral("AssetCode"), QStringLiteral("物品编号"), 110);
        m_lineGrid->addColumn(QStringLiteral("name"), QStringLiteral("物品名称"), 150);
        m_lineGrid->addColumn(QStringLiteral("model"), QStringLiteral("规格型号"), 100);
        m_lineGrid->addColumn(QStringLiteral("Makeof"), QStringLiteral("详细配置"), 150);
        m_lineGrid->addColumn(QStringLiteral("Manufacturer"), QStringLiteral("生产厂商"), 120);
        tabs->addTab(m_lineGrid, QStringLiteral("物品列表"));
        auto *detail = new QWidget(tabs);
        auto *detailLay = new QVBoxLayout(detail);
        // This card and the memo below read from m_lines rather than from the bill list.
        detailLay->addWidget(readOnlyCard(m_lines, {{{"存放位置", "Place"}, {"调入部门保管员", "keeper"}},
                                                    {{"技术状态", "TechnicalState", 2}},
                                                    {{"物品编号", "AssetCode"}, {"物品名称", "Name"}},
                                                    {{"物品型号", "Model"}, {"生产厂商", "Manufacturer"}}},
                                          detail, 2));
        detailLay->addWidget(readOnlyMemo(m_lines, QStringLiteral("详细配置"), QStringLiteral("Makeof"), detail), 1);
        tabs->addTab(detail, QStringLiteral("物品明细"));
        rightLay->addWidget(group(QStringLiteral("调拨物品明细"), tabs), 1);
        legend = BillState::legend(QStringLiteral("调拨单"));
        break;
    }
    case Kind::WriteOffs:
        rightLay->addWidget(group(QStringLiteral("单据信息"),
                                  readOnlyCard(m_list, {{{"单据编号", "Code"}, {"销账日期", "DecDate"}},
                                                        {{"销账方式", "DecType"}, {"批准人员", "Manager"}},
                                                        {{"经办人员", "Transactor"}, {"制单人员", "Controller"}},
                                                        {{"制单日期", "BuildDate"}}},
                                               right, 2)));
        rightLay->addWidget(readOnlyMemo(m_list, QStringLiteral("销账原因"), QStringLiteral("Cause"), right));
        rightLay->addWidget(group(QStringLiteral("物品信息"),
                                  readOnlyCard(m_list, {{{"物品编号", "AssetCode"}, {"物品名称", "Name"}}, {{"规格型号", "Model"}, {"生产厂商", "Manufacturer"}}},
                                               right, 2)));
        rightLay->addWidget(readOnlyMemo(m_list, QStringLiteral("详细配置"), QStringLiteral("Makeof"), right), 1);
        legend = BillState::legend(QStringLiteral("销账单"));
        break;
    }
    // The bill scrolls where the screen is too low for it; the legend stays in view.
    auto *side = new QWidget(splitter);
    auto *sideLay = new QVBoxLayout(side);
    sideLay->setContentsMargins(0, 0, 0, 0);
    sideLay->addWidget(UiLook::scrolling(right, side), 1);
    auto *legendLay = new QHBoxLayout;
    legendLay->setContentsMargins(9, 0, 9, 6);
    // An entry's position is passed as the state, so entry 0 takes state 0's colour and so on. The
    // legend must therefore list the states in their numeric order.
    for (int s = 0; s < legend.size(); ++s) {
        auto *l = new QLabel(legend[s], right);
        l->setFrameShape(QFrame::Box);
        l->setAlignment(Qt::AlignCenter);
        l->setAutoFillBackground(true);
        QPalette p = l->palette();
        p.setColor(QPalette::Window, BillFrame::stateColour(s, false));
        l->setPalette(p);
        legendLay->addWidget(l);
    }
    sideLay->addLayout(legendLay);
    GridExport::enable(m_grid, caption);
    bar->addExportButtons(m_grid, closeBtn);
    // Only transfers have a line grid; it exports under the caption with a suffix added.
    if (m_lineGrid)
        GridExport::enable(m_lineGrid, caption + QStringLiteral("-物品列表"));
    splitter->addWidget(GridExport::withStatusLine(m_grid, splitter));
    splitter->addWidget(side);
    // The right-hand side takes all the extra width when the window grows.
    splitter->setStretchFactor(1, 1);
    // The callback gives the first pane's size for a total width: the lesser of 360 and half the
    // total. So 1000 gives 360 and 600 gives 300.
    UiLook::keepFirstPane(splitter, [](int total) { return std::min(360, total / 2); });

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(bar);
    lay->addWidget(splitter, 1);

    // The opening window runs from the month before today up to today; the list is opened before
    // the grid columns exist.
    const QDate now = s_today.isValid() ? s_today : QDate::currentDate();
    m_from->setDate(BillFrame::monthBefore(now));
    m_to->setDate(now);
    // openList is called directly, so afterRefresh does not run for the first list.
    openList(m_from->date(), now);

    // Grid columns differ by kind. Transfers list the receiving department instead of an item
    // name, because a transfer's items are shown in the line grid.
    switch (kind) {
    case Kind::Acquisitions:
        m_grid->addColumn(QStringLiteral("Code"), QStringLiteral("单据编号"), 110);
        m_grid->addColumn(QStringLiteral("BuildDate"), QStringLiteral("制单日期"), 90, Qt::AlignCenter, DatasetModel::Format::Date);
        m_grid->addColumn(QStringLiteral("Name"), QStringLiteral("物品名称"), 150);
        m_grid->addColumn(QStringLiteral("Controller"), QStringLiteral("制单人员"), 80);
        break;
    case Kind::Transfers:
        m_grid->addColumn(QStringLiteral("Code"), QStringLiteral("单据编号"), 110);
        m_grid->addColumn(QStringLiteral("ToDept"), QStringLiteral("调入部门"), 180);
        break;
    case Kind::WriteOffs:
        m_grid->addColumn(QStringLiteral("Code"), QStringLiteral("单据编号"), 110);
        m_grid->addColumn(QStringLiteral("Name"), QStringLiteral("物品名称"), 150);
        m_grid->addColumn(QStringLiteral("DecType"), QStringLiteral("销账类型"), 90);
        break;
    }
    m_grid->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);

    connect(refreshBtn, &QToolButton::clicked, this, [this] { refresh(); });
    connect(closeBtn, &QToolButton::clicked, this, [this] { TreeWindow::closeWindow(this); });
    Shortcuts::bindAll(this);
}

void BillQueryWindow::openList(const QDate &from, const QDate &to)
{
    const Dialect &d = m_conn->dialect();
    // The kind picks the query; any kind that is not acquisitions or transfers falls through to
    // write-offs.
    const BillQuery q = m_kind == Kind::Acquisitions ? BillQueries::acquisitions(d, from, to)
                        : m_kind == Kind::Transfers  ? BillQueries::transfers(d, from, to)
                                                     : BillQueries::writeOffs(d, from, to);
    try {
        // The lines are closed before the bill list they follow and reopened after it, so they are
        // read against the reopened list.
        if (m_lines)
            m_lines->close();
        m_list->close();
        m_list->setSql(q.sql);
        for (auto it = q.params.cbegin(); it != q.params.cend(); ++it)
            m_list->setParam(it.key(), it.value());
        m_list->open();
        if (m_lines)
            m_lines->open();
    } catch (const DataError &e) {
        // A failure stops at the failing step. Any dataset closed before that step stays closed,
        // and the error is reported.
        Prompter::instance().report(e, this);
    }
}
