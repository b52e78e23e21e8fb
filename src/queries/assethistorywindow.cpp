/*
 * Builds a window that shows one item's whole history without changing anything. The category tree
 * filters the item list. Five detail datasets follow the current item row, so moving in the grid
 * refreshes the item card and every page: the add bill, the moves, the loans, the repairs and the
 * write-off. Row colours and the legend both come from stateColour. showItem lets other code open
 * the history at a given item, lifting the category filter first.
 */
#include "queries/assethistorywindow.h"
#include "queries/readonlyform.h"

#include "common/boundeditors.h"
#include "common/datagrid.h"
#include "common/gridexport.h"
#include "common/datasettree.h"
#include "common/prompter.h"
#include "common/recordpanels.h"
#include "common/shortcuts.h"
#include "common/uilook.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "data/errors.h"
#include "data/filter.h"
#include "data/states.h"
#include "reference/refshared.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// The Windows colours the rows were designed in.
const QColor GradientActiveCaption(185, 209, 234);
const QColor GradientInactiveCaption(215, 228, 242);
const QColor MoneyGreen(192, 220, 192);

// A page whose boxes scroll when the window is short, so the pages never
// push the item card above them out of sight.
QScrollArea *scrolling(QWidget *page, QWidget *parent)
{
    // widgetResizable makes the page follow the area's size, so the area scrolls only when the
    // page needs more room than it has.
    auto *area = new QScrollArea(parent);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(page);
    return area;
}

// One box of a record panel: pairs share a row, a full-row box has one to itself.
struct PanelBox {
    const char *label;
    const char *field;
    bool fullRow = false;
    // Auto unless a box needs another format, as the repair fee does with Money.
    DatasetModel::Format format = DatasetModel::Format::Auto;
};

// Panels in two columns whose boxes show but never take text, each as tall
// as its boxes need.
RecordPanelList *panels(Dataset *ds, const std::vector<PanelBox> &boxes, QWidget *parent)
{
    auto *list = new RecordPanelList(
        ds,
        [boxes](RecordPanel &p) {
            // The lambda runs for each panel the list builds, so every panel gets the same boxes;
            // boxes is captured by value, so the copy outlives the caller's vector.
            p.setColumns(2);
            for (const PanelBox &b : boxes) {
                p.addLine(QString::fromUtf8(b.label), QLatin1String(b.field), b.fullRow, b.format);
                // Only line editors are set read-only here; an editor of another kind is left as
                // RecordPanel made it.
                if (auto *e = qobject_cast<QLineEdit *>(p.editorOf(QLatin1String(b.field))))
                    e->setReadOnly(true);
            }
        },
        2, parent);
    list->setNaturalHeight(true);
    return list;
}

} // namespace

QColor AssetHistoryWindow::stateColour(int state)
{
    // Both in-use states share the cream colour; every state not tested here, written-off
    // included, gets the inactive caption colour.
    if (ItemState::inUse(state))
        return UiLook::Cream;
    if (state == ItemState::Lent)
        return GradientActiveCaption;
    if (state == ItemState::InRepair)
        return MoneyGreen;
    return GradientInactiveCaption;
}

AssetHistoryWindow::AssetHistoryWindow(Connection *conn, QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("物品变动查询"));
    setObjectName(QStringLiteral("TAssetArchivesForm"));
    setFont(UiLook::font(15));
    // Every table and column name goes through the connection's quote, so the mixed-case
    // identifiers reach the server as written.
    auto q = [conn](const char *id) { return conn->quote(QLatin1String(id)); };

    m_types = new Dataset(conn, this);
    m_types->setSql(QStringLiteral("select %1,%2,%3,%4 from %5 order by %2").arg(q("Id"), q("Code"), q("Name"), q("Parent_Id"), q("AssetType")));
    m_types->setReadOnly(true);
    Reference::addNodeLabel(*m_types, 60, true);
    openOrTell(m_types, this);

    m_items = new Dataset(conn, this);
    m_items->setTable(QStringLiteral("Asset"));
    m_items->setReadOnly(true);
    openOrTell(m_items, this);

    // The bills about the current item, read again whenever it changes.
    auto detail = [&](const QString &sql) {
        // conn and this are captured by reference; detail is called only inside the constructor,
        // while both are still valid.
        auto *ds = new Dataset(conn, this);
        ds->setSql(sql);
        ds->setReadOnly(true);
        ds->setMasterByParams(m_items);
        openOrTell(ds, this);
        return ds;
    };
    // The add bill is matched through the item's Add_Id, while the other pages match their bills
    // on the item's own Id.
    m_add = detail(QStringLiteral("select * from %1 where %2 = :Add_Id").arg(q("Asset_Add"), q("Id")));
    // Move bills keep their items in Asset_Move_Item, so the header A is joined to its item rows B
    // on B.MoveId and filtered on B.AssetId; ordering by BuildDate then Id keeps moves made on the
    // same day in Id order.
    m_moves = detail(QStringLiteral("select A.%1, A.%2, A.%3, A.%4, A.%5, A.%6, A.%7, A.%8, A.%9, ")
                         .arg(q("Id"), q("Code"), q("MoveDate"), q("FromDept"), q("FromMgr"), q("ToDept"), q("ToMgr"), q("Controller"), q("BuildDate"))
                     + QStringLiteral("A.%1, A.%2, B.%3, B.%4, B.%5 from %6 A inner join %7 B on A.%8 = B.%9 ")
                           .arg(q("Manager"), q("Summary"), q("keeper"), q("Place"), q("TechnicalState"), q("Asset_Move"), q("Asset_Move_Item"), q("Id"),
                                q("MoveId"))
                     + QStringLiteral("where B.%1 = :Id order by A.%2, A.%3").arg(q("AssetId"), q("BuildDate"), q("Id")));
    // Loans, repairs and write-offs may hold several bills for one item, each list ordered by Id.
    m_loans = detail(QStringLiteral("select * from %1 where %2 = :Id order by %3").arg(q("Asset_Loan"), q("AssetId"), q("Id")));
    m_repairs = detail(QStringLiteral("select * from %1 where %2 = :Id order by %3").arg(q("Asset_Service"), q("AssetId"), q("Id")));
    m_discard = detail(QStringLiteral("select * from %1 where %2 = :Id order by %3").arg(q("Asset_Discard"), q("AssetId"), q("Id")));

    // Left: the category tree over the item list.
    auto *outer = new QSplitter(Qt::Horizontal, this);
    auto *left = new QSplitter(Qt::Vertical, outer);
    m_tree = new DatasetTreeView(m_types, left);
    m_tree->setObjectName(QStringLiteral("AssettypedxDBTreeView"));
    m_tree->treeModel()->setHint(&Reference::fullNodeLabel);
    UiLook::applyDataAreaLook(m_tree);
    m_grid = new DataGrid(m_items, left);
    m_grid->setObjectName(QStringLiteral("AssetDBGridEh"));
    m_grid->addColumn(QStringLiteral("Code"), QStringLiteral("物品编号"), 126);
    m_grid->addColumn(QStringLiteral("Name"), QStringLiteral("物品名称"), 188);
    m_grid->addColumn(QStringLiteral("Model"), QStringLiteral("资产型号"), 100);
    m_grid->addColumn(QStringLiteral("Makeof"), QStringLiteral("详细配置"), 160);
    // The first two columns, code and name, stay in view when the grid scrolls sideways.
    m_grid->setFrozenColumns(2);
    // Each row is coloured from its item's State through stateColour, the same colours the legend
    // shows.
    m_grid->setRowColor([](const Dataset &ds, int row) { return stateColour(int(ds.storageValue(row, QStringLiteral("State")).toInt())); });
    UiLook::applyDataAreaLook(m_grid);
    GridExport::enable(m_grid, windowTitle());
    left->addWidget(m_tree);
    left->addWidget(GridExport::withStatusLine(m_grid, left));
    left->setSizes({271, 500});

    // Right: the card, the five pages, the legend.
    auto *right = new QSplitter(Qt::Vertical, outer);
    auto *top = new QWidget(right);
    auto *topLay = new QVBoxLayout(top);
    topLay->setContentsMargins(0, 0, 0, 0);
    // In the item card, each row's spans add up to three columns; a box given 2 or 3 takes the
    // room of that many.
    topLay->addWidget(readOnlyCard(m_items,
                           {{{"物品编号", "Code", 1}, {"物品名称", "Name", 2}},
                            {{"物品型号", "Model", 1}, {"计量单位", "Unit", 1}, {"物品原值", "Price", 1, true}},
                            {{"生产厂商", "Manufacturer", 1}, {"生产日期", "ManufactureDate", 1}, {"增加方式", "AppType", 1}},
                            {{"供应厂商", "Firm", 1}, {"采购日期", "BuyDate", 1}, {"经办人员", "Transactor", 1}},
                            {{"存放位置", "Place", 1}, {"建档日期", "BuildDate", 1}, {"保管人员", "keeper", 1}},
                            {{"使用部门", "Department", 2}, {"使用人员", "User", 1}},
                            {{"技术状态", "TechnicalState", 3}}},
                           top));
    // The make shows three lines and scrolls beyond them, so the card keeps
    // its room above the pages on a small screen.
    QGroupBox *makeof = readOnlyMemo(m_items, QStringLiteral("详细配置"), QStringLiteral("Makeof"), top);
    if (auto *memo = makeof->findChild<QPlainTextEdit *>()) {
        // Margins count the document margin and the frame on both sides: with a line spacing of
        // 20, a document margin of 4 and a frame of 1, the memo is 3 × 20 + 8 + 2 = 70 pixels
        // high.
        const int margins = int(2 * memo->document()->documentMargin()) + 2 * memo->frameWidth();
        memo->setFixedHeight(3 * memo->fontMetrics().lineSpacing() + margins);
    }
    topLay->addWidget(makeof);

    m_pages = new QTabWidget(right);
    m_pages->setObjectName(QStringLiteral("PageControl"));
    auto *addPage = new QWidget(m_pages);
    auto *addLay = new QVBoxLayout(addPage);
    addLay->addWidget(readOnlyCard(m_add, {{{"单据编号", "Code", 1}, {"采购日期", "BuyDate", 1}},
                                           {{"供应厂商", "Firm", 3}},
                                           {{"增加方式", "AppType", 1}, {"增加数量", "AddNumber", 1}, {"经办人员", "Transactor", 1}},
                                           {{"验收人员", "Checker", 1}, {"制单人员", "Controller", 1}, {"制单日期", "BuildDate", 1}}},
                                   addPage));
    // The stretch under the card keeps its boxes at the top of a tall page.
    addLay->addStretch(1);
    m_pages->addTab(scrolling(addPage, m_pages), QStringLiteral("物品增加单"));
    // The move, loan and repair pages are built through panels(), so their boxes show the bills
    // but take no text.
    m_movePanels = panels(m_moves, {{"单据编号", "Code"}, {"调拨日期", "MoveDate"}, {"调出部门", "FromDept"}, {"调出部门经手人", "FromMgr"},
                                    {"调入部门", "ToDept"}, {"调入部门经手人", "ToMgr"}, {"存放位置", "Place"}, {"保管人员", "keeper"},
                                    {"技术状态", "TechnicalState"}, {"批准人员", "Manager"}, {"制单人员", "Controller"}, {"制单日期", "BuildDate"}},
                          m_pages);
    m_pages->addTab(m_movePanels, QStringLiteral("物品调拨单"));
    m_loanPanels = panels(m_loans, {{"单  据  编  号", "Code"}, {"借出日期", "LoanDate"}, {"借  用  部  门", "LoanDept"}, {"借用人员", "Loaner"},
                                    {"预计 归还 日期", "IntendBackDate"}, {"借出人员", "Loankeeper"}, {"借出时技术状态", "LoanTechState", true},
                                    {"实际 归还 日期", "BackDate"}, {"归还人员", "Backer"}, {"接收人员", "BackKeeper"},
                                    {"归还时技术状态", "BackTechState", true}},
                          m_pages);
    m_pages->addTab(m_loanPanels, QStringLiteral("物品借出/归还单"));
    m_repairPanels = panels(m_repairs, {{"单 据  编 号", "Code"}, {"维 修  日 期", "ServiceDate"}, {"维 修  单 位", "ServiceDept"},
                                        {"送 修  人 员", "Deliver"}, {"维 修  原 因", "Cause", true}, {"预计完成日期", "IntendBackDate"},
                                        {"实际完成日期", "BackDate"}, {"维 修  费 用", "Fee", false, DatasetModel::Format::Money},
                                        {"接 收  人 员", "BackKeeper"}},
                            m_pages);
    m_pages->addTab(m_repairPanels, QStringLiteral("物品维护单"));
    auto *discardPage = new QWidget(m_pages);
    auto *discardLay = new QVBoxLayout(discardPage);
    discardLay->addWidget(readOnlyCard(m_discard, {{{"单据编号", "Code", 1}, {"销账日期", "DecDate", 1}},
                                           {{"销账方式", "DecType", 1}, {"批准人员", "Manager", 1}},
                                           {{"经办人员", "Transactor", 1}, {"制单人员", "Controller", 1}, {"制单日期", "BuildDate", 1}}},
                               discardPage));
    // The reason memo gets the page's stretch, so it grows with the page while the card above
    // keeps its size.
    discardLay->addWidget(readOnlyMemo(m_discard, QStringLiteral("销账原因"), QStringLiteral("Cause"), discardPage), 1);
    m_pages->addTab(scrolling(discardPage, m_pages), QStringLiteral("物品销账单"));

    auto *legend = new QWidget(right);
    auto *legendLay = new QHBoxLayout(legend);
    legendLay->setContentsMargins(6, 2, 6, 2);
    legendLay->addWidget(new QLabel(QStringLiteral("资产状态："), legend));
    // 正常使用 once: its two states share the name and the colour.
    for (const int state : {ItemState::InUse, ItemState::Lent, ItemState::InRepair, ItemState::WrittenOff}) {
        auto *l = new QLabel(ItemState::name(state), legend);
        l->setFrameShape(QFrame::Box);
        l->setAlignment(Qt::AlignCenter);
        // Without autoFillBackground, the palette's Window colour would not be painted behind the
        // label.
        l->setAutoFillBackground(true);
        QPalette p = l->palette();
        p.setColor(QPalette::Window, stateColour(state));
        l->setPalette(p);
        legendLay->addWidget(l);
    }
    legendLay->addStretch(1);
    legend->setFixedHeight(30);

    right->addWidget(top);
    right->addWidget(m_pages);
    right->addWidget(legend);
    // The card keeps its height; the pages take what is left and scroll.
    top->setMinimumHeight(top->sizeHint().height());
    // Without this, the splitter could drag the card or the legend down to nothing, below the
    // minimum just set.
    right->setChildrenCollapsible(false);
    right->setStretchFactor(0, 0);
    right->setStretchFactor(1, 1);
    right->setStretchFactor(2, 0);
    outer->addWidget(left);
    outer->addWidget(right);
    outer->setSizes({275, 800});
    outer->setStretchFactor(1, 1);

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(outer);

    // Choosing a node filters the item list to that category; the current item then changes, and
    // the card and pages follow it.
    connect(m_tree, &DatasetTreeView::nodeSelected, this, [this](const QString &key) { chooseCategory(key); });
    Shortcuts::closeOnEscape(this);
}

void AssetHistoryWindow::chooseCategory(const QString &id)
{
    // The key is trimmed and matched as a prefix of each item's Type, so any item whose Type
    // begins with the chosen key is shown.
    const QString t = id.trimmed();
    m_items->filterTo(Filter::startsWith(QStringLiteral("Type"), t));
}

bool AssetHistoryWindow::showItem(qint64 id)
{
    // A closed list cannot be searched, so the caller learns that the item was not shown.
    if (!m_items->isOpen())
        return false;
    // The category filter is lifted first, so the item can be found whatever category was chosen
    // before.
    m_items->setFiltered(false);
    if (!m_items->locate(QStringLiteral("Id"), id))
        return false;
    // An item of a category the tree does not hold stays in the whole list.
    if (m_tree->selectKey(m_items->asString(QStringLiteral("Type"))))
        m_items->locate(QStringLiteral("Id"), id);
    // Selecting the item's category filters the list through chooseCategory, which can move the
    // current row, so the item is located again before its grid row is selected.
    m_grid->selectRow(m_items->currentRow());
    return true;
}
