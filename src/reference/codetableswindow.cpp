/*
 * Edits six small code tables in one window: units, positions, add modes, decrease modes,
 * manufacturers and suppliers. Each entry of Pages gets its own dataset over the whole table, a
 * grid with a single editable Name column, and a button on the left that switches a stacked widget
 * to that grid. Append and delete act on the page in view, while save writes every page that has
 * pending updates. Closing commits open edits on all pages and then asks whether to save or
 * discard them.
 */
#include "reference/codetableswindow.h"

#include "common/datagrid.h"
#include "common/helpers.h"
#include "common/prompter.h"
#include "login/rights.h"
#include "common/shortcuts.h"
#include "common/topbar.h"
#include "common/treewindow.h"
#include "common/uilook.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "data/errors.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// One entry per page: the caption of its left button, the title shown in the bar, the table it
// edits, the header and width of its Name column, and the message shown when saving it fails.
struct CodePage {
    const char *button;
    const char *title;
    const char *table;
    const char *column;
    int width;
    const char *failure;
};
// Index i of Pages, ButtonNames, m_tables, m_grids and m_pageButtons all describe the same page,
// so their orders must match; page 0 is the one shown at start.
const CodePage Pages[CodeTablesWindow::PageCount] = {
    {"计量单位", "计量单位维护", "Units", "计量单位", 377, "计量单位代码表保存失败！"},
    {"存放地点", "存放位置维护", "Positions", "存放位置", 377, "存放位置代码表保存失败！"},
    {"增加方式", "增加方式维护", "AddMode", "增加方式", 377, "增加方式代码表保存失败！"},
    {"销账方式", "销账方式维护", "DecMode", "销账方式", 284, "减少方式代码表保存失败！"},
    {"制造厂商", "制造厂商维护", "Factory", "制造厂商", 370, "制造厂商代码表保存失败！"},
    {"供应厂商", "供应厂商维护", "Firm", "供应厂商", 347, "供应厂商代码表保存失败！"},
};
// Object names of the left buttons, in the order of Pages.
const char *const ButtonNames[CodeTablesWindow::PageCount] = {"UnitsBtn", "PositionBtn", "AddModeBtn", "DecModeBtn", "FactoryBtn", "FirmBtn"};
} // namespace

CodeTablesWindow::CodeTablesWindow(Connection *conn, QWidget *parent) : QWidget(parent), m_conn(conn)
{
    setWindowTitle(QStringLiteral("代码表维护"));
    setFont(UiLook::font(15));
    // A small window beside the others, not maximised.
    setProperty(UiLook::DesignedSizeProperty, QSize(620, 380));

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    auto *left = new QWidget(splitter);
    auto *leftLay = new QVBoxLayout(left);
    leftLay->setContentsMargins(6, 6, 6, 6);
    leftLay->setSpacing(6);
    auto *right = new QWidget(splitter);
    auto *rightLay = new QVBoxLayout(right);
    rightLay->setContentsMargins(0, 0, 0, 0);
    rightLay->setSpacing(0);

    // The bar's title label starts with the first page's title; showPage renames it, and pageTitle
    // reads it back.
    auto *bar = new TopBar(QString::fromUtf8(Pages[0].title), right, TopBar::Look::Shaded);
    m_codeName = bar->titleLabel();
    m_codeName->setObjectName(QStringLiteral("CodeName"));
    bar->addStretch();
    m_append = bar->addButton(QStringLiteral("增加"), QStringLiteral("AppendBtn"));
    m_delete = bar->addButton(QStringLiteral("删除"), QStringLiteral("DelBtn"));
    m_save = bar->addButton(QStringLiteral("保存"), QStringLiteral("SaveBtn"));
    QToolButton *close = bar->addButton(QStringLiteral("退出"), QStringLiteral("CloseBtn"));
    rightLay->addWidget(bar);
    m_stack = new QStackedWidget(right);
    rightLay->addWidget(m_stack, 1);

    for (int i = 0; i < PageCount; ++i) {
        const CodePage &pg = Pages[i];
        auto *ds = new Dataset(conn, this);
        ds->setTable(QString::fromLatin1(pg.table));
        // Every table is opened here, so all six are read when the window is made, not when their
        // page is first shown.
        ds->open();
        m_tables[size_t(i)] = ds;
        auto *grid = new DataGrid(ds, m_stack);
        grid->setColumnEditable(grid->addColumn(QStringLiteral("Name"), QString::fromUtf8(pg.column), pg.width));
        // With sorting off, rows stay in the order the dataset holds them.
        grid->setSortable(false);
        m_grids[size_t(i)] = grid;
        m_stack->addWidget(grid);
        auto *btn = new QPushButton(QString::fromUtf8(pg.button), left);
        btn->setObjectName(QString::fromLatin1(ButtonNames[i]));
        btn->setFont(UiLook::font(18));
        btn->setMinimumHeight(40);
        leftLay->addWidget(btn);
        m_pageButtons[size_t(i)] = btn;
        // i is captured by value, so each button shows its own page.
        connect(btn, &QPushButton::clicked, this, [this, i] { showPage(i); });
    }
    leftLay->addStretch(1);
    splitter->addWidget(left);
    splitter->addWidget(right);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({130, 490});

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(splitter);

    connect(m_append, &QToolButton::clicked, this, &CodeTablesWindow::append);
    connect(m_delete, &QToolButton::clicked, this, &CodeTablesWindow::removeCurrent);
    connect(m_save, &QToolButton::clicked, this, [this] { save(); });
    connect(close, &QToolButton::clicked, this, [this] { TreeWindow::closeWindow(this); });
    Shortcuts::bindAll(this);
    showPage(0);
}

CodeTablesWindow::~CodeTablesWindow() = default;

int CodeTablesWindow::currentPage() const { return m_stack->currentIndex(); }

QString CodeTablesWindow::pageTitle() const { return m_codeName->text(); }

void CodeTablesWindow::showPage(int page)
{
    // An index outside 0..PageCount-1 is ignored and the current page stays.
    if (page < 0 || page >= PageCount)
        return;
    m_stack->setCurrentIndex(page);
    m_codeName->setText(QString::fromUtf8(Pages[page].title));
}

void CodeTablesWindow::append()
{
    if (!Rights::mayWrite(Rights::Administration, QStringLiteral("修改基础代码"), this))
        return;
    // currentPage is the stack index, which showPage keeps inside the tables' range, so it safely
    // indexes m_tables and m_grids.
    const int page = currentPage();
    Dataset *ds = m_tables[size_t(page)];
    try {
        ds->append();
        // The new row is posted empty at once; the user then names it in the cell editor opened
        // below. If the post fails, the grid is left as it was.
        ds->post();
    } catch (const DataError &e) {
        Prompter::instance().report(e, this);
        return;
    }
    DataGrid *grid = m_grids[size_t(page)];
    // Column 0 is the grid's only column, Name, on the row the dataset made current by appending.
    const QModelIndex idx = grid->model()->index(ds->currentRow(), 0);
    grid->setFocus();
    grid->setCurrentIndex(idx);
    grid->edit(idx);
}

void CodeTablesWindow::removeCurrent()
{
    if (!Rights::mayWrite(Rights::Administration, QStringLiteral("修改基础代码"), this))
        return;
    Dataset *ds = m_tables[size_t(currentPage())];
    // An empty page has no row to delete.
    if (ds->isEmpty() || ds->currentRow() < 0)
        return;
    // An editor still open on the current cell is closed before its row is removed.
    m_grids[size_t(currentPage())]->closePersistentEditor(m_grids[size_t(currentPage())]->currentIndex());
    ds->remove();
}

bool CodeTablesWindow::save()
{
    if (!Rights::mayWrite(Rights::Administration, QStringLiteral("修改基础代码"), this))
        return false;
    // A name its table refuses stays in its cell, on its page, to be
    // corrected; nothing is saved before it is.
    for (int i = 0; i < PageCount; ++i) {
        // The first page whose edit is refused is shown with its editor focused, and save returns
        // before any dataset is written, even pages before it that would have saved.
        if (m_grids[size_t(i)]->commitEdit())
            continue;
        showPage(i);
        if (QWidget *editor = m_grids[size_t(i)]->cellEditor())
            editor->setFocus(Qt::OtherFocusReason);
        return false;
    }
    bool all = true;
    for (int i = 0; i < PageCount; ++i) {
        Dataset *ds = m_tables[size_t(i)];
        // post ends any row still in edit, so that edit counts in the pending check; pages with
        // nothing pending are skipped.
        ds->post();
        if (!ds->hasPendingUpdates())
            continue;
        // Each page is saved separately with its own failure message. A failure on one page does
        // not stop the later pages, and the result is false if any page failed.
        if (!TreeWindow::save(*m_conn, {ds}, QString::fromUtf8(Pages[i].failure), this))
            all = false;
    }
    return all;
}

bool CodeTablesWindow::queryClose()
{
    // Open edits are committed first, so a name typed but not yet left counts as pending.
    for (DataGrid *g : m_grids)
        g->commitEdit();
    bool pending = false;
    for (Dataset *ds : m_tables)
        pending = HasPendingUpdates(*ds) || pending;
    return TreeWindow::askToSave(this, pending, [this] { return save(); }, [this] {
        // Discarding drops the pending updates of all six tables, not just the page in view.
        for (Dataset *ds : m_tables)
            ds->cancelUpdates();
    });
}

void CodeTablesWindow::closeEvent(QCloseEvent *e)
{
    if (queryClose())
        e->accept();
    else
        e->ignore();
}
