/*
 * Window for the asset register. A category tree on the left filters a grid of items, and under
 * the grid sits a card of bound editors for the current item. Buttons add, delete, save, print,
 * import and export. In Initialisation mode every button shows and the Administration level
 * applies; Management mode hides add, delete and import and applies the bills' level instead. The
 * card's choice lists are read on first show, and the editors are enabled only when the list has
 * rows. Printing freezes the bound controls and then returns to the same row, and closing asks to
 * save pending changes.
 */
#include "reference/assetledgerwindow.h"

#include "common/boundeditors.h"
#include "common/busyguard.h"
#include "common/datagrid.h"
#include "common/gridexport.h"
#include "common/datasettree.h"
#include "common/helpers.h"
#include "common/prompter.h"
#include "login/rights.h"
#include "common/treewindow.h"
#include "common/uilook.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "data/errors.h"
#include "data/filter.h"
#include "data/states.h"
#include "import/mdbsource.h"
#include "reference/itemimportdialog.h"
#include "reference/refshared.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

AssetLedgerWindow::AssetLedgerWindow(Connection *conn, Mode mode, QWidget *parent)
    : QWidget(parent), m_conn(conn), m_mode(Mode::Initialisation)
{
    setFont(UiLook::font(15));
    m_types = new Dataset(conn, this);
    m_types->setSql(Reference::selectAll(*conn, QStringLiteral("AssetType"), conn->quote(QStringLiteral("Code"))));
    m_types->setReadOnly(true);
    Reference::addNodeLabel(*m_types, 40, true);
    // Opened here because categoryColumnWidth measures its rows and the items' lookup reads them.
    m_types->open();

    m_items = new Dataset(conn, this);
    m_items->setTable(QStringLiteral("Asset"));
    // typeName shows the Text of the type row whose Id equals the item's Type.
    m_items->addLookupField(QStringLiteral("typeName"), QStringLiteral("Type"), m_types, QStringLiteral("Id"), QStringLiteral("Text"));
    // Sorted as it opens: a large ledger's first rows are read in this order.
    m_items->setSort(QStringLiteral("Type"));
    m_items->open();
    // The window opens on the first item of the order it shows.
    m_items->first();

    m_frame = new TreeWindowFrame(QStringLiteral("物品台帐初始化"), this);
    m_append = m_frame->addButton(QStringLiteral("增加"), QStringLiteral("AppendBtn"));
    m_delete = m_frame->addButton(QStringLiteral("删除"), QStringLiteral("DelBtn"));
    m_save = m_frame->addButton(QStringLiteral("保存"), QStringLiteral("SaveBtn"));
    m_printCards = m_frame->addButton(QStringLiteral("打印资产卡片"), QStringLiteral("PrintBtn"));
    m_printLabels = m_frame->addButton(QStringLiteral("打印资产标签"), QStringLiteral("prt2btn"));
    m_import = m_frame->addButton(QStringLiteral("物品台帐导入"), QStringLiteral("ImportBtn"));
    m_import->setIcon(ItemImportDialog::buttonIcon());

    m_tree = new DatasetTreeView(m_types, m_frame);
    m_tree->setObjectName(QStringLiteral("AssettypedxDBTreeView"));
    m_tree->treeModel()->setHint(&Reference::fullNodeLabel);

    auto *right = new QSplitter(Qt::Vertical, m_frame);
    right->setChildrenCollapsible(false);
    m_grid = new DataGrid(m_items, right);
    m_grid->setObjectName(QStringLiteral("AssetDBGridEh"));
    // The category's whole name: as wide as the longest of the register's
    // few categories (measured on them, not on every item).
    m_grid->addColumn(QStringLiteral("typeName"), QStringLiteral("物品分类"), categoryColumnWidth());
    m_grid->addColumn(QStringLiteral("Code"), QStringLiteral("物品编号"), 111);
    m_grid->addColumn(QStringLiteral("Name"), QStringLiteral("物品名称"), 140);
    m_grid->addColumn(QStringLiteral("Model"), QStringLiteral("规格型号"), 100);
    m_grid->addColumn(QStringLiteral("Manufacturer"), QStringLiteral("生产厂家"), 120);
    m_grid->addColumn(QStringLiteral("ManufactureCode"), QStringLiteral("出厂编号"), 115);
    GridExport::enable(m_grid, QStringLiteral("物品台帐"), false);
    for (const auto &[hint, name, format] : {std::tuple{QStringLiteral("导出Excel"), QStringLiteral("ExportExcelBtn"), GridExport::Format::Excel},
                                            std::tuple{QStringLiteral("导出CSV"), QStringLiteral("ExportCsvBtn"), GridExport::Format::Csv}}) {
        // A plain copy the lambda can capture by value.
        const GridExport::Format f = format;
        connect(m_frame->addButton(hint, name), &QToolButton::clicked, this, [this, f] { GridExport::exportTo(m_grid, f, this); });
    }
    right->addWidget(m_grid);
    // The card scrolls where the screen is too low for it, so the list keeps
    // at least a dozen rows in view and the splitter can still be dragged.
    QWidget *card = buildCard();
    QScrollArea *cardArea = UiLook::scrolling(card, right);
    cardArea->setObjectName(QStringLiteral("CardArea"));
    right->addWidget(cardArea);
    UiLook::keepFirstPane(right, [this, card](int total) {
        // Example: with the grid's rows at 280 and the card needing 300, a total of 700 gives the
        // grid 400; a total of 500 gives max(280, 200) = 280, and the card scrolls.
        return std::max(m_grid->heightForRows(ListRowsInView), total - card->minimumSizeHint().height());
    });
    // The tree as wide as its labels (within bounds), the rest for the list and its card.
    m_frame->setPanes(m_tree, right, [this] {
        // Example: a hint of 150, frames of 2×1 and a scrollbar of 16 give 168, which is raised to
        // 180.
        return std::clamp(static_cast<const QAbstractItemView *>(m_tree)->sizeHintForColumn(0) + 2 * m_tree->frameWidth() + m_tree->verticalScrollBar()->sizeHint().width(), 180, 280);
    });

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(m_frame);
    // The count goes under the whole window: the list's pane is short already.
    lay->addWidget(new GridStatusLine(m_grid, this));

    connect(m_append, &QToolButton::clicked, this, &AssetLedgerWindow::append);
    connect(m_delete, &QToolButton::clicked, this, &AssetLedgerWindow::removeCurrent);
    connect(m_save, &QToolButton::clicked, this, [this] { save(); });
    connect(m_printCards, &QToolButton::clicked, this, [this] { runPrint(printCards); });
    connect(m_printLabels, &QToolButton::clicked, this, [this] { runPrint(printLabels); });
    connect(m_import, &QToolButton::clicked, this, &AssetLedgerWindow::importItems);
    connect(m_tree, &DatasetTreeView::nodeSelected, this, &AssetLedgerWindow::filterByCategory);
    // Both signals re-run afterScroll, so the editors' enabled state follows every row move and
    // reload.
    connect(m_items, &Dataset::currentRowChanged, this, &AssetLedgerWindow::afterScroll);
    connect(m_items, &Dataset::layoutReset, this, &AssetLedgerWindow::afterScroll);

    // A large ledger shows its first rows at once; the note says the rest is on its way.
    const auto readingNote = [this] { m_frame->setNote(m_items->isLoading() ? QStringLiteral("正在读取其余物品……") : QString()); };
    // Run once now so the note matches the loading state at construction; the two signals update
    // it later.
    readingNote();
    connect(m_items, &Dataset::loaded, m_frame, readingNote);
    connect(m_items, &Dataset::opened, m_frame, readingNote);

    setWindowTitle(QStringLiteral("物品台帐初始化"));
    setProperty(Rights::LevelProperty, int(Rights::Administration));
    if (mode == Mode::Management)
        setManagementMode();
    // Sets the editors' enabled state for the rows that are already loaded.
    afterScroll();
}

AssetLedgerWindow::~AssetLedgerWindow() = default;

void AssetLedgerWindow::setManagementMode()
{
    m_mode = Mode::Management;
    // 台帐管理 is a bill entry: editing the cards needs the bills' level.
    setProperty(Rights::LevelProperty, int(Rights::Bills));
    m_append->hide();
    m_delete->hide();
    m_import->hide();
    setWindowTitle(QStringLiteral("物品台帐管理"));
    m_frame->setTitle(QStringLiteral("物品台帐管理"));
}

QString AssetLedgerWindow::title() const { return m_frame->title(); }

QWidget *AssetLedgerWindow::buildCard()
{
    // Three label/editor pairs a row, and beside them the card's texts
    // (详细配置, 技术状态, 备注) on the same rows, so the whole card stands
    // under a dozen rows of the list on a 1024×768 screen.
    auto *card = new QWidget;
    UiLook::applyDataAreaLook(card);
    auto *g = new QGridLayout(card);
    g->setContentsMargins(8, 4, 8, 4);
    g->setHorizontalSpacing(6);
    g->setVerticalSpacing(2);
    // The editor columns 1, 3 and 5 share width 2:2:2 with the text column 7 at 3; the label
    // columns do not stretch.
    for (int c : {1, 3, 5})
        g->setColumnStretch(c, 2);
    g->setColumnStretch(7, 3);
    // col is a logical column: Name at col 1 with span 2 puts its label in grid column 2 and its
    // editor across columns 3–5. Each pair is recorded for editorOf and for enabling the editors.
    auto add = [&](QWidget *editor, const QString &field, const QString &label, int row, int col, int span = 1) {
        g->addWidget(formLabel(label, card), row, col * 2);
        g->addWidget(editor, row, col * 2 + 1, 1, span * 2 - 1);
        m_editors.push_back({field, editor});
    };
    auto line = [&](const QString &f) { return new BoundLineEdit(m_items, f, card); };
    auto date = [&](const QString &f) { return new BoundDateEdit(m_items, f, card); };
    // The combo's SQL selects Name from the table, ordered only when an order is given; it is kept
    // and run later in fillChoiceLists, not here.
    auto list = [&](const QString &f, const QString &table, const QString &order = QString()) {
        auto *c = new BoundComboBox(m_items, f, false, card);
        QString sql = QStringLiteral("select %1 from %2").arg(m_conn->quote(QStringLiteral("Name")), m_conn->quote(table));
        if (!order.isEmpty())
            sql += QStringLiteral(" order by ") + m_conn->quote(order);
        m_lists.push_back({c, sql});
        return c;
    };
    add(line(QStringLiteral("Code")), QStringLiteral("Code"), QStringLiteral("物品编号"), 0, 0);
    add(line(QStringLiteral("Name")), QStringLiteral("Name"), QStringLiteral("物品名称"), 0, 1, 2);
    add(line(QStringLiteral("Model")), QStringLiteral("Model"), QStringLiteral("规格型号"), 1, 0);
    add(list(QStringLiteral("Unit"), QStringLiteral("Units")), QStringLiteral("Unit"), QStringLiteral("计量单位"), 1, 1);
    add(line(QStringLiteral("Price")), QStringLiteral("Price"), QStringLiteral("物品原值"), 1, 2);
    add(list(QStringLiteral("Manufacturer"), QStringLiteral("Factory")), QStringLiteral("Manufacturer"), QStringLiteral("生产厂商"), 2, 0);
    add(date(QStringLiteral("ManufactureDate")), QStringLiteral("ManufactureDate"), QStringLiteral("生产日期"), 2, 1);
    add(line(QStringLiteral("ManufactureCode")), QStringLiteral("ManufactureCode"), QStringLiteral("出厂编号"), 2, 2);
    add(list(QStringLiteral("Firm"), QStringLiteral("Firm")), QStringLiteral("Firm"), QStringLiteral("供应厂商"), 3, 0);
    add(date(QStringLiteral("BuyDate")), QStringLiteral("BuyDate"), QStringLiteral("采购日期"), 3, 1);
    add(list(QStringLiteral("Transactor"), QStringLiteral("Staffer"), QStringLiteral("Name")), QStringLiteral("Transactor"),
        QStringLiteral("经办人员"), 3, 2);
    add(list(QStringLiteral("Place"), QStringLiteral("Positions")), QStringLiteral("Place"), QStringLiteral("存放位置"), 4, 0);
    add(date(QStringLiteral("BuildDate")), QStringLiteral("BuildDate"), QStringLiteral("建档日期"), 4, 1);
    add(list(QStringLiteral("keeper"), QStringLiteral("Staffer"), QStringLiteral("Name")), QStringLiteral("keeper"),
        QStringLiteral("保管人员"), 4, 2);
    add(list(QStringLiteral("Department"), QStringLiteral("Department"), QStringLiteral("Id")), QStringLiteral("Department"),
        QStringLiteral("使用部门"), 5, 0);
    add(list(QStringLiteral("User"), QStringLiteral("Staffer"), QStringLiteral("Name")), QStringLiteral("User"),
        QStringLiteral("使用人员"), 5, 1);
    add(list(QStringLiteral("AppType"), QStringLiteral("AddMode")), QStringLiteral("AppType"), QStringLiteral("增加方式"), 5, 2);

    // The texts in the fourth pair of columns: a memo over rows 0-2, the state on row 3, the note over rows 4-5.
    auto text = [&](QWidget *editor, const QString &field, const QString &label, int row, int rows) {
        // A label beside an editor that spans several rows sits at the top right, not centred.
        g->addWidget(formLabel(label, card), row, 6, rows, 1, rows > 1 ? Qt::AlignTop | Qt::AlignRight : Qt::Alignment());
        g->addWidget(editor, row, 7, rows, 1);
        m_editors.push_back({field, editor});
    };
    auto *makeofEdit = new BoundMemo(m_items, QStringLiteral("Makeof"), card);
    makeofEdit->setMinimumHeight(48);
    text(makeofEdit, QStringLiteral("Makeof"), QStringLiteral("详细配置"), 0, 3);
    text(new BoundLineEdit(m_items, QStringLiteral("TechnicalState"), card), QStringLiteral("TechnicalState"), QStringLiteral("技术状态"), 3, 1);
    auto *summaryEdit = new BoundMemo(m_items, QStringLiteral("Summary"), card);
    summaryEdit->setMinimumHeight(40);
    text(summaryEdit, QStringLiteral("Summary"), QStringLiteral("备注"), 4, 2);
    // The empty row 6 takes any spare height, so the card's rows stay compact.
    g->setRowStretch(6, 1);
    return card;
}

int AssetLedgerWindow::categoryColumnWidth() const
{
    const int label = m_types->fieldIndex(QStringLiteral("Text"));
    // 123 is the floor; without a Text field the loop never runs and 123 is returned.
    int widest = 123;
    for (int r = 0; label >= 0 && r < m_types->recordCount(); ++r)
        widest = std::max(widest, m_grid->cellWidthFor(m_types->valueAt(r, label).toString()));
    return widest;
}

QWidget *AssetLedgerWindow::editorOf(const QString &field) const
{
    // The match ignores case, so "Keeper" finds the "keeper" editor.
    for (const auto &[f, w] : m_editors)
        if (f.compare(field, Qt::CaseInsensitive) == 0)
            return w;
    return nullptr;
}

bool AssetLedgerWindow::cardEnabled() const
{
    // The first editor stands for all of them, since afterScroll and append always switch every
    // editor together; with no editors the result is false.
    return !m_editors.empty() && m_editors.front().second->isEnabled();
}

void AssetLedgerWindow::fillChoiceLists()
{
    for (auto &[combo, sql] : m_lists) {
        try {
            combo->setChoices(Reference::readNames(*m_conn, sql));
        } catch (const DataError &e) {
            Prompter::instance().report(e, this);
            // The first failure ends the filling, and the lists after it are left unfilled.
            return;
        }
    }
}

void AssetLedgerWindow::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // Runs only on the first show: the lists are read once and the tree is expanded once.
    if (!m_shown) {
        m_shown = true;
        fillChoiceLists();
        m_tree->expandAll();
    }
}

void AssetLedgerWindow::filterByCategory(const QString &id)
{
    try {
        m_items->filterTo(Filter::startsWith(QStringLiteral("Type"), id.trimmed()));
    } catch (const DataError &e) {
        Prompter::instance().report(e, this);
    }
    // Runs even if the filter failed, so the editors match whatever rows are now shown.
    afterScroll();
}

void AssetLedgerWindow::afterScroll()
{
    // While controls are disabled, as during runPrint, the editors are left as they are.
    if (m_items->controlsDisabled())
        return;
    const bool any = !m_items->isEmpty();
    for (const auto &[f, w] : m_editors)
        w->setEnabled(any);
}

int AssetLedgerWindow::rightsLevel() const
{
    return m_mode == Mode::Management ? Rights::Bills : Rights::Administration;
}

void AssetLedgerWindow::append()
{
    if (!Rights::mayWrite(Rights::Administration, QStringLiteral("增加物品"), this))
        return;
    // An empty tree has no current category to file the item under.
    if (m_types->isEmpty()) {
        Prompter::instance().information(QStringLiteral("没有指定类别，不能添加物品！"), QString(), this);
        return;
    }
    const QString type = m_types->asString(QStringLiteral("Id"));
    // Items are only added to a leaf category, one with no children.
    if (HasChildren(*m_types, type)) {
        Prompter::instance().information(QStringLiteral("必须指定到末级类别，才能添加物品！"), QString(), this);
        return;
    }
    // Midnight today, used for both the build date and the buy date.
    const QDateTime today(QDate::currentDate(), QTime(0, 0));
    try {
        m_items->append();
        m_items->setValue(QStringLiteral("Type"), type);
        // The new item's Code and Name start as the category's own Code and Name.
        m_items->setValue(QStringLiteral("Code"), m_types->value(QStringLiteral("Code")));
        m_items->setValue(QStringLiteral("Name"), m_types->value(QStringLiteral("Name")));
        m_items->setValue(QStringLiteral("BuildDate"), today);
        m_items->setValue(QStringLiteral("BuyDate"), today);
        m_items->setValue(QStringLiteral("State"), ItemState::InUsePlaced);
    } catch (const DataError &e) {
        // Drops the half-filled row, so no partial item is left pending.
        m_items->cancel();
        Prompter::instance().report(e, this);
        return;
    }
    // Enabled directly, since the list may have been empty just before and afterScroll had
    // disabled them.
    for (const auto &[f, w] : m_editors)
        w->setEnabled(true);
}

void AssetLedgerWindow::removeCurrent()
{
    if (!Rights::mayWrite(Rights::Administration, QStringLiteral("删除物品"), this))
        return;
    // Nothing to remove from an empty list.
    if (m_items->isEmpty())
        return;
    m_items->remove();
}

bool AssetLedgerWindow::save()
{
    if (!Rights::mayWrite(rightsLevel(), QStringLiteral("修改物品台帐"), this))
        return false;
    // Items of other categories are written too; the list comes back as it was.
    DatasetStateGuard keep(*m_items);
    // Unfiltered, so pending rows outside the current category are saved too; the guard brings
    // back the filter and the position.
    m_items->setFiltered(false);
    return TreeWindow::save(*m_conn, {m_items}, QStringLiteral("保存失败！"), this);
}

void AssetLedgerWindow::importItems()
{
    const QString title = QStringLiteral("物品台帐导入");
    Prompter &ask = Prompter::instance();
    if (!Rights::mayWrite(Rights::Administration, QStringLiteral("导入物品台帐"), this))
        return;
    // The import writes items straight into the register; the card's own
    // edits would then be saved over a list read before them.
    if (HasPendingUpdates(*m_items)) {
        ask.information(QStringLiteral("台帐有尚未保存的修改，请先保存，再导入。"), title, this);
        return;
    }
    const QString path = ask.openFile(title, QStringLiteral("Excel 工作簿或 CSV 文件 (*.xlsx *.csv);;所有文件 (*)"), this);
    if (path.isEmpty())
        return;
    Sheet sheet;
    try {
        // A large workbook takes seconds: a bar says how far it has got, and 取消 stops it.
        QProgressDialog progress(QStringLiteral("正在读取 %1……").arg(QFileInfo(path).fileName()), QStringLiteral("取消"), 0, 0, this);
        progress.setWindowTitle(title);
        progress.setWindowModality(Qt::WindowModal);
        progress.setMinimumDuration(500);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // The guard restores the cursor on every exit, including when read throws.
        const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
        sheet = SheetReader::read(path, [&](qint64 rows) {
            progress.setLabelText(QStringLiteral("正在读取 %1：%2 行").arg(QFileInfo(path).fileName()).arg(rows));
            progress.setValue(0);
            QApplication::processEvents();
            // Returning false tells the reader to stop once 取消 has been pressed.
            return !progress.wasCanceled();
        });
    } catch (const ImportError &e) {
        // The detail, when there is one, goes on its own line under the message.
        ask.information(e.detail().isEmpty() ? e.message() : e.message() + QLatin1Char('\n') + e.detail(), title, this);
        return;
    }
    ItemImportDialog dlg(m_conn, std::move(sheet), QFileInfo(path).fileName(), this);
    // There is nothing to reload when the dialog is cancelled or no row was written.
    if (dlg.exec() != QDialog::Accepted || dlg.written() == 0)
        return;
    // The new items show under the category the clerk is looking at.
    try {
        BusyGuard busy;
        m_items->requery();
    } catch (const DataError &e) {
        ask.report(e, this, title);
    }
    afterScroll();
    // Brings the current row back into view after the reload.
    static_cast<QAbstractItemView *>(m_grid)->scrollTo(m_grid->currentIndex());
}

void AssetLedgerWindow::runPrint(const std::function<void(AssetLedgerWindow &)> &hook)
{
    // An empty hook means no print routine is set for this button.
    if (!hook) {
        Prompter::instance().information(QStringLiteral("打印功能尚未安装！"), QString(), this);
        return;
    }
    // The hook may move through rows: the bookmark brings back the current one, and disabling
    // controls keeps the bound widgets from following each step.
    const Dataset::Bookmark keep = m_items->bookmark();
    m_items->disableControls();
    try {
        hook(*this);
    } catch (const DataError &e) {
        Prompter::instance().report(e, this);
    }
    m_items->gotoBookmark(keep);
    m_items->enableControls();
}

bool AssetLedgerWindow::queryClose()
{
    // Asks only when there are pending updates; saving runs save() and discarding cancels the
    // updates. The result says whether the close may go on.
    return TreeWindow::askToSave(this, HasPendingUpdates(*m_items), [this] { return save(); }, [this] { m_items->cancelUpdates(); });
}

void AssetLedgerWindow::closeEvent(QCloseEvent *e)
{
    // A refused close keeps the window open with its edits.
    if (queryClose())
        e->accept();
    else
        e->ignore();
}
