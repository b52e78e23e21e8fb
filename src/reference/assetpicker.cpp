#include "reference/assetpicker.h"

#include "common/boundeditors.h"
#include "common/datagrid.h"
#include "common/datasettree.h"
#include "common/prompter.h"
#include "common/topbar.h"
#include "common/uilook.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "data/errors.h"
#include "data/filter.h"
#include "data/itemchanges.h"
#include "data/states.h"
#include "reference/refshared.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QPointer<AssetPickerDialog> g_shared;

// The items in normal use, with the columns the list, the detail panel and
// the category filter read; `also` narrows them further.
QString itemsSql(const Connection &conn, const QString &also = QString())
{
    QStringList cols;
    for (const char *c : {"Id", "Code", "Name", "Type", "Unit", "Price", "Model", "Manufacturer", "BuildDate", "Makeof", "Place", "Department",
                          "keeper", "User", "State"})
        cols << conn.quote(QLatin1String(c));
    QString sql = QStringLiteral("select %1 from %2 where %3").arg(cols.join(QLatin1Char(',')), conn.quote(QStringLiteral("Asset")),
                                                                   ItemState::inUseSql(conn.quote(QStringLiteral("State"))));
    if (!also.isEmpty())
        sql += QStringLiteral(" and ") + also;
    return sql;
}

// Above this many changed items the whole list is read again instead.
constexpr size_t MostChangesReadAlone = 50000;
}

AssetPickerDialog::AssetPickerDialog(Connection *conn, QWidget *parent) : QDialog(parent), m_conn(conn)
{
    setWindowTitle(QStringLiteral("选择物品"));
    // No buttons in the title bar: the dialog is left by "确认" or "返回".
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFont(UiLook::font(15));
    resize(670, 555);
    setSizeGripEnabled(true);

    m_types = new Dataset(conn, this);
    m_types->setSql(Reference::selectAll(*conn, QStringLiteral("AssetType"), conn->quote(QStringLiteral("Code"))));
    m_types->setReadOnly(true);
    Reference::addNodeLabel(*m_types, 40, true);
    m_types->open();
    // A million items: the first ones in item-code order at once, the rest
    // read meanwhile; later showings read again only the items changed since.
    m_items = new Dataset(conn, this);
    m_items->setSql(itemsSql(*conn));
    m_items->setUpdateTable(QStringLiteral("Asset"));
    m_items->setReadOnly(true);
    m_items->setSplitTable(QStringLiteral("Asset"));
    m_items->setRowOrder({QStringLiteral("Code")});
    m_items->setReadsInBackground(true);
    m_since = ItemChanges::now(*conn);
    m_items->open();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *bar = new TopBar(QStringLiteral("选择物品"), this, TopBar::Look::Shaded);
    bar->addSpacing(20);
    m_ok = bar->addButton(QStringLiteral("确认"), QStringLiteral("OkBtn"));
    m_cancel = bar->addButton(QStringLiteral("返回"), QStringLiteral("CancelBtn"));
    for (QToolButton *b : {m_ok, m_cancel}) {
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setText(b->toolTip());
    }
    bar->addStretch();
    outer->addWidget(bar);

    auto *upper = new QWidget(this);
    upper->setFixedHeight(248);
    auto *upperLay = new QHBoxLayout(upper);
    upperLay->setContentsMargins(2, 2, 2, 2);
    m_tree = new DatasetTreeView(m_types, upper);
    m_tree->setObjectName(QStringLiteral("AssettypedxDBTreeView"));
    m_tree->treeModel()->setHint(&Reference::fullNodeLabel);
    m_tree->setFixedWidth(287);
    upperLay->addWidget(m_tree);

    auto *detail = new QWidget(upper);
    UiLook::applyDataAreaLook(detail);
    auto *g = new QGridLayout(detail);
    g->setContentsMargins(6, 4, 6, 4);
    g->setHorizontalSpacing(4);
    g->setVerticalSpacing(3);
    g->setColumnStretch(1, 1);
    g->setColumnStretch(3, 1);
    auto field = [&](const QString &label, const QString &f, int row, int col, int span = 1) {
        auto *e = new BoundLineEdit(m_items, f, detail);
        e->setReadOnly(true);
        g->addWidget(formLabel(label, detail), row, col * 2);
        g->addWidget(e, row, col * 2 + 1, 1, span * 2 - 1);
    };
    field(QStringLiteral("物品编号"), QStringLiteral("Code"), 0, 0);
    field(QStringLiteral("物品名称"), QStringLiteral("Name"), 0, 1);
    field(QStringLiteral("规格型号"), QStringLiteral("Model"), 1, 0);
    field(QStringLiteral("计量单位"), QStringLiteral("Unit"), 1, 1);
    field(QStringLiteral("物品原值"), QStringLiteral("Price"), 2, 0);
    field(QStringLiteral("生产厂商"), QStringLiteral("Manufacturer"), 2, 1);
    field(QStringLiteral("存放位置"), QStringLiteral("Place"), 3, 0, 2);
    auto *makeof = new BoundMemo(m_items, QStringLiteral("Makeof"), detail);
    makeof->setReadOnly(true);
    g->addWidget(formLabel(QStringLiteral("详细配置"), detail), 4, 0, Qt::AlignTop | Qt::AlignRight);
    g->addWidget(makeof, 4, 1, 1, 3);
    g->setRowStretch(4, 1);
    field(QStringLiteral("使用部门"), QStringLiteral("Department"), 5, 0);
    field(QStringLiteral("建档日期"), QStringLiteral("BuildDate"), 5, 1);
    field(QStringLiteral("保管人员"), QStringLiteral("keeper"), 6, 0);
    field(QStringLiteral("使用人员"), QStringLiteral("User"), 6, 1);
    upperLay->addWidget(detail, 1);
    outer->addWidget(upper);

    m_grid = new DataGrid(m_items, this);
    m_grid->setObjectName(QStringLiteral("StafferDBGridEh"));
    m_grid->addColumn(QStringLiteral("Code"), QStringLiteral("物品编号"), 126, Qt::AlignCenter);
    m_grid->addColumn(QStringLiteral("Name"), QStringLiteral("物品名称"), 154);
    m_grid->addColumn(QStringLiteral("Model"), QStringLiteral("物品型号"), 120, Qt::AlignCenter);
    m_grid->addColumn(QStringLiteral("Makeof"), QStringLiteral("详细配置"), 300);
    m_grid->setFrozenColumns(2);
    // Clerks look an item up by the start of its code.
    m_grid->setFindByPrefix(0);
    outer->addWidget(m_grid, 1);

    connect(m_ok, &QToolButton::clicked, this, &AssetPickerDialog::confirm);
    connect(m_cancel, &QToolButton::clicked, this, &AssetPickerDialog::back);
    connect(m_tree, &DatasetTreeView::nodeSelected, this, &AssetPickerDialog::filterByCategory);
    // A double click on any cell of an item, the frozen code and name too, or Enter picks it.
    connect(m_grid, &DataGrid::rowChosen, this, &AssetPickerDialog::confirm);
}

AssetPickerDialog::~AssetPickerDialog() = default;

AssetPickerDialog *AssetPickerDialog::shared(Connection *conn)
{
    if (g_shared && g_shared->m_conn != conn) {
        delete g_shared;
        g_shared = nullptr;
    }
    if (!g_shared)
        g_shared = new AssetPickerDialog(conn);
    return g_shared;
}

void AssetPickerDialog::releaseShared()
{
    delete g_shared;
    g_shared = nullptr;
}

std::optional<qint64> AssetPickerDialog::chooseAsset(Connection *conn, QWidget *)
{
    AssetPickerDialog *dlg = shared(conn);
    dlg->exec();
    if (dlg->pickResult() != 1)
        return std::nullopt;
    return dlg->currentId();
}

std::optional<qint64> AssetPickerDialog::currentId() const
{
    if (!m_items->isOpen() || m_items->isEmpty() || m_items->currentRow() < 0)
        return std::nullopt;
    return m_items->asInt(QStringLiteral("Id"));
}

void AssetPickerDialog::reload()
{
    try {
        const QString category = m_category;
        m_types->requery();
        refreshItems();
        if (!category.isEmpty() && !m_types->locate(QStringLiteral("Id"), category)) {
            // The chosen category is gone: show every item again.
            m_category.clear();
            m_items->setFiltered(false);
        }
    } catch (const DataError &e) {
        Prompter::instance().report(e, this);
    }
}

// The items as the register holds them now: those changed since the last
// reading are read again and take their places in the list (filter, sort
// and current item kept); all of them when the register cannot tell.
void AssetPickerDialog::refreshItems()
{
    const ItemChanges::Since since = ItemChanges::now(*m_conn); // before reading: nothing falls between
    const std::optional<std::vector<qint64>> changed = ItemChanges::changedSince(*m_conn, m_since);
    if (!changed || changed->size() > MostChangesReadAlone) {
        m_items->requery();
    } else if (!changed->empty()) {
        Dataset fresh(m_conn);
        fresh.setSql(itemsSql(*m_conn, m_conn->dialect().inIdList(m_conn->quote(QStringLiteral("Id")), QStringLiteral(":ids"))));
        fresh.setUpdateTable(QStringLiteral("Asset"));
        fresh.setReadOnly(true);
        fresh.setParam(QStringLiteral("ids"), m_conn->dialect().idList(*changed));
        fresh.open();
        m_items->refreshRows(fresh, *changed);
    }
    m_since = since;
}

int AssetPickerDialog::exec()
{
    m_pickResult = 0;
    reload();
    return QDialog::exec();
}

void AssetPickerDialog::showEvent(QShowEvent *e)
{
    m_pickResult = 0;
    QDialog::showEvent(e);
    m_tree->expandAll();
}

void AssetPickerDialog::filterByCategory(const QString &id)
{
    try {
        m_category = id.trimmed();
        m_items->filterTo(Filter::startsWith(QStringLiteral("Type"), m_category));
    } catch (const DataError &e) {
        Prompter::instance().report(e, this);
    }
}

void AssetPickerDialog::confirm()
{
    // With no item listed there is nothing to hand back.
    m_pickResult = currentId() ? 1 : 0;
    if (m_pickResult)
        accept();
    else
        reject();
}

void AssetPickerDialog::back()
{
    m_pickResult = 0;
    reject();
}

void AssetPickerDialog::keyPressEvent(QKeyEvent *e)
{
    // Enter confirms wherever the focus is (the grid answers it itself);
    // QDialog would look for a default button the bar does not have.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        if (isVisible()) // not again for the Enter the grid has just confirmed
            confirm();
        return;
    }
    QDialog::keyPressEvent(e);
}

void AssetPickerDialog::closeEvent(QCloseEvent *e)
{
    m_pickResult = 0;
    QDialog::closeEvent(e);
}
