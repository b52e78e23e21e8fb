/*
 * The stocktake window shows one count at a time: a chooser of counts, a scan field, a counts
 * label, five read-only lists in tabs and a message strip. showCount sets m_id and m_header,
 * readCounts stores the counts in m_shown, and readLists reads the set of scan Ids and every list
 * whole. After that, each scan made here and each timer tick call readCounts and then
 * readListsIfStale. That call compares the scans held with m_shown.scans and takes in, through
 * takeScans, only the rows of newer scans. New and closed counts go through the replaceable
 * askScope and askClose callbacks. DataError is caught and shown or reported in the timer,
 * refresh, open, close and print paths.
 */
#include "stocktake/stocktakewindow.h"

#include "common/datagrid.h"
#include "common/gridexport.h"
#include "common/prompter.h"
#include "common/billnotices.h"
#include "common/scanfield.h"
#include "common/shortcuts.h"
#include "common/treewindow.h"
#include "common/uilook.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "data/errors.h"
#include "data/settings.h"
#include "data/states.h"
#include "login/loginsession.h"
#include "login/rights.h"
#include "reports/engine/reportpreview.h"
#include "stocktake/stocktakeprint.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

using Stocktake::ListKind;

namespace {
// The tabs are added in this order, but m_lists, m_grids and the tab texts are indexed by int(k).
// The order must therefore match the enum's values 0 to 4, or titles and exports land on the wrong
// tab.
constexpr ListKind Kinds[] = {ListKind::Expected, ListKind::Found, ListKind::Missing, ListKind::Misplaced, ListKind::Unknown};
// How often the counts of other desks' scans are read.
constexpr int LiveMs = 2000;

// A column wide enough for each of these texts.
int noteWidth(const DataGrid &g, const QStringList &texts)
{
    // The minimum is 110 px, and each text adds 24 px of room. A note measuring 60 px keeps 110,
    // and one measuring 100 px widens the column to 124. An empty list of texts gives 110.
    int wide = 110;
    for (const QString &text : texts)
        wide = std::max(wide, g.fontMetrics().horizontalAdvance(text) + 24);
    return wide;
}
} // namespace

// The callbacks are set to the real dialogs before anything else, so a test can replace them after
// construction.
StocktakeWindow::StocktakeWindow(Connection *conn, QWidget *parent) : QWidget(parent), m_conn(conn)
{
    setFont(UiLook::font(15));
    setWindowTitle(QStringLiteral("资产盘点"));
    askScope = [this] { return scopeDialog(); };
    askClose = [this](const std::vector<MissingItem> &missing, int misplaced) { return closeDialog(missing, misplaced); };

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    buildTopBar(outer);

    auto *body = new QWidget(this);
    UiLook::applyDataAreaLook(body);
    auto *bl = new QVBoxLayout(body);
    bl->setContentsMargins(8, 6, 8, 4);
    m_info = new QLabel(body);
    m_info->setObjectName(QStringLiteral("InfoLabel"));
    bl->addWidget(m_info);
    auto *scanRow = new QHBoxLayout;
    m_scan = new ScanField(body);
    // Refused scans return ok=false without touching the database: there is no count yet, or the
    // user lacks the Bills right.
    m_scan->onCode = [this](const QString &code) -> ScanAnswer {
        if (!m_header)
            return {false, QStringLiteral("请先选择或新建一个盘点，再扫描 %1。").arg(code)};
        // A scan is a write: told in the strip, as every other scan answer is.
        if (!Rights::currentAllows(Rights::Bills))
            return {false, Rights::refusal(QStringLiteral("盘点"), Rights::Bills)};
        // The scan is stored under the logged-in user's name, and the data layer's message becomes
        // the answer text.
        const Stocktake::ScanResult r = Stocktake::scan(*m_conn, m_id, code, LoginSession::current().LoginName);
        // The counts at once, and the rows of the lists this scan (and any
        // other desk's since) changed.
        readCounts();
        readListsIfStale();
        // Only a Found scan counts as ok. Misplaced, unknown or repeated scans reach showMessage
        // as problems and show in red.
        return {r.kind == Stocktake::ScanKind::Found, r.message};
    };
    // The answers go to the strip under the lists, beside the counts' tabs.
    m_scan->onAnswer = [this](const ScanAnswer &a) { showMessage(a.message, !a.ok); };
    m_scan->answerList()->hide(); // the window tells answers in its own strip
    scanRow->addWidget(m_scan, 2);
    m_counts = new QLabel(body);
    m_counts->setObjectName(QStringLiteral("CountsLabel"));
    m_counts->setFont(UiLook::font(17));
    scanRow->addWidget(m_counts, 3);
    bl->addLayout(scanRow);

    m_tabs = new QTabWidget(body);
    for (ListKind k : Kinds) {
        // Each list's Dataset belongs to the window, not the grid.
        auto *ds = new Dataset(conn, this);
        // Kept in order here, so that rows taken in after a scan find their place.
        ds->setSql(Stocktake::listSql(*conn, k, false));
        ds->setRowOrder(Stocktake::listOrder(k));
        // Unknown rows are keyed by their scan and all other lists by their item. takeScans relies
        // on this when it passes scan Ids to Unknown and item Ids to the rest.
        ds->setUpdateTable(k == ListKind::Unknown ? QStringLiteral("StocktakeScan") : QStringLiteral("StocktakeItem"), Stocktake::listKey(k));
        ds->setReadOnly(true);
        // With Id 0 the dataset is not opened here; readLists opens it once a count is shown.
        // Until then readListsIfStale does nothing, because it checks m_lists[0]->isOpen().
        ds->setParam(QStringLiteral("id"), 0);
        auto *g = new DataGrid(ds, m_tabs);
        g->setObjectName(QStringLiteral("StocktakeGrid%1").arg(int(k)));
        g->setEditTriggers(QAbstractItemView::NoEditTriggers);
        UiLook::applyDataAreaLook(g);
        g->addColumn(QStringLiteral("Code"), QStringLiteral("物品编号"), 130, Qt::AlignCenter);
        g->addColumn(QStringLiteral("Name"), QStringLiteral("物品名称"), 150);
        g->addColumn(QStringLiteral("Model"), QStringLiteral("规格型号"), 90);
        // Misplaced rows show the register's department and place, which differ from where the
        // item was scanned, so the headings say so.
        const bool register_ = k == ListKind::Misplaced;
        g->addColumn(QStringLiteral("Department"), register_ ? QStringLiteral("台帐使用部门") : QStringLiteral("使用部门"), 110);
        g->addColumn(QStringLiteral("Place"), register_ ? QStringLiteral("台帐存放位置") : QStringLiteral("存放位置"), 110);
        g->addColumn(QStringLiteral("keeper"), QStringLiteral("保管人员"), 70);
        // The notes of the long lists are few texts: the column is made wide
        // enough for each once, rather than every row measured again
        // whenever rows are taken in. The short lists fit their notes.
        QStringList notes;
        // Expected shows one of two fixed texts, and Missing shows each item state's note from 0
        // to ItemState::Highest. The other lists pass no texts and get the 110 px minimum.
        if (k == ListKind::Expected)
            notes = {QStringLiteral("未找到"), QStringLiteral("已盘到")};
        else if (k == ListKind::Missing)
            for (int state = 0; state <= ItemState::Highest; ++state)
                notes << ItemState::note(state);
        const int note = g->addColumn(QStringLiteral("Note"), k == ListKind::Expected ? QStringLiteral("盘点结果") : QStringLiteral("说明"),
                                      noteWidth(*g, notes));
        // These two lists size the note column to their text instead of using the fixed width.
        if (k == ListKind::Misplaced || k == ListKind::Unknown)
            g->setColumnFitsText(note);
        // Missing items were never scanned, so that list has no scan time or scanner columns.
        if (k != ListKind::Missing) {
            g->addColumn(QStringLiteral("ScannedAt"), QStringLiteral("扫描时间"), 150);
            g->addColumn(QStringLiteral("ScannedBy"), QStringLiteral("扫描人员"), 70);
        }
        // The code and name columns stay in view while scrolling sideways.
        g->setFrozenColumns(2);
        GridExport::enable(g, QStringLiteral("资产盘点-%1").arg(Stocktake::listTitle(k)));
        m_tabs->addTab(GridExport::withStatusLine(g, m_tabs), Stocktake::listTitle(k));
        // Both arrays are indexed by kind.
        m_lists[size_t(k)] = ds;
        m_grids[size_t(k)] = g;
    }
    bl->addWidget(m_tabs, 1);
    outer->addWidget(body, 1);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("MessageLabel"));
    m_message->setContentsMargins(8, 2, 8, 2);
    m_message->setMinimumHeight(25);
    outer->addWidget(m_message);

    // The timer is started in showEvent, not here.
    m_timer = new QTimer(this);
    m_timer->setInterval(LiveMs);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // A closed count takes no more scans, and a hidden window needs no updates, so ticks do
        // nothing then. A count that is not chosen gives no Id to read.
        if (!m_header || m_header->closed || !isVisible())
            return;
        try {
            readCounts();
            readListsIfStale();
        } catch (const DataError &e) {
            showMessage(e.message(), true);
        }
    });
    // With no count yet, this hides 结束盘点, disables both print buttons and shows the hint text.
    updateState();
}

StocktakeWindow::~StocktakeWindow() = default;

void StocktakeWindow::buildTopBar(QVBoxLayout *outer)
{
    auto *top = new QWidget(this);
    top->setAutoFillBackground(true);
    QPalette p = top->palette();
    p.setColor(QPalette::Window, QColor(236, 236, 228));
    top->setPalette(p);
    auto *bar = new QHBoxLayout(top);
    bar->setContentsMargins(10, 3, 6, 3);
    bar->addWidget(UiLook::titleLabel(QStringLiteral("资产盘点"), top));
    bar->addSpacing(12);
    bar->addWidget(new QLabel(QStringLiteral("盘点单"), top));
    m_chooser = new QComboBox(top);
    m_chooser->setObjectName(QStringLiteral("StocktakeCombo"));
    m_chooser->setMinimumWidth(260);
    m_chooser->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    UiLook::applyEditorLook(m_chooser);
    bar->addWidget(m_chooser, 1);
    // The lambda captures top and bar by reference, which is valid because it is only called
    // inside this function.
    const auto button = [&](const QString &hint, const QString &icon, const QString &name) {
        QToolButton *b = UiLook::iconButton(hint, UiLook::buttonIcon(icon), top);
        b->setObjectName(name);
        bar->addWidget(b);
        return b;
    };
    m_refresh = button(QStringLiteral("刷新"), QStringLiteral("刷新"), QStringLiteral("RefreshBtn"));
    m_append = button(QStringLiteral("新建盘点"), QStringLiteral("增加"), QStringLiteral("AppendBtn"));
    m_printList = button(QStringLiteral("打印盘点清单"), QStringLiteral("打印"), QStringLiteral("PrintListBtn"));
    m_printResult = button(QStringLiteral("打印盘点结果"), QStringLiteral("打印"), QStringLiteral("PrintResultBtn"));
    m_close = button(QStringLiteral("结束盘点"), QStringLiteral("登帐"), QStringLiteral("CloseCountBtn"));
    // The list of the tab in view, to a workbook or a CSV file.
    for (const auto &[hint, name, format] : {std::tuple{QStringLiteral("导出Excel"), QStringLiteral("ExportExcelBtn"), GridExport::Format::Excel},
                                            std::tuple{QStringLiteral("导出CSV"), QStringLiteral("ExportCsvBtn"), GridExport::Format::Csv}}) {
        // The binding is copied into a plain value before capture. The initializer list of tuples
        // is gone once the loop ends, but the button's lambda outlives it.
        const GridExport::Format f = format;
        connect(button(hint, hint, name), &QToolButton::clicked, this,
                [this, f] { GridExport::exportTo(m_grids[size_t(m_tabs->currentIndex())], f, this); });
    }
    bar->addSpacing(12);
    m_exit = button(QStringLiteral("退出"), QStringLiteral("退出"), QStringLiteral("CloseBtn"));
    outer->addWidget(top);

    connect(m_refresh, &QToolButton::clicked, this, &StocktakeWindow::refresh);
    connect(m_append, &QToolButton::clicked, this, &StocktakeWindow::openNew);
    connect(m_printList, &QToolButton::clicked, this, &StocktakeWindow::printChecklist);
    connect(m_printResult, &QToolButton::clicked, this, &StocktakeWindow::printResult);
    connect(m_close, &QToolButton::clicked, this, &StocktakeWindow::closeCount);
    connect(m_exit, &QToolButton::clicked, this, [this] { TreeWindow::closeWindow(this); });
    // Esc for 退出 and F5 for 刷新, as in every other window.
    Shortcuts::bindAll(this);
    // activated fires only on the user's choice, and fillChooser and showCount block signals while
    // they select an entry. Showing a count therefore never re-enters showCount.
    connect(m_chooser, &QComboBox::activated, this, [this](int index) { showCount(m_chooser->itemData(index).toLongLong()); });
}

// The work below runs on the first show only: later shows, such as after switching windows, keep
// the chosen count.
void StocktakeWindow::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // A failure here is reported, but the timer still starts and the scan field still gets focus.
    try {
        fillChooser();
        // The newest count still open, if any.
        if (m_chooser->count() > 0)
            showCount(m_chooser->itemData(0).toLongLong());
    } catch (const DataError &e) {
        Prompter::instance().report(e, this);
    }
    m_timer->start();
    m_scan->edit()->setFocus();
}

void StocktakeWindow::fillChooser()
{
    // The signals are blocked so clearing and refilling the combo does not switch counts.
    const QSignalBlocker block(m_chooser);
    m_chooser->clear();
    for (const Stocktake::Header &h : Stocktake::list(*m_conn))
        m_chooser->addItem(QStringLiteral("%1 %2%3").arg(h.code, h.scopeText(), h.closed ? QStringLiteral("（已结束）") : QString()), h.id);
    // The shown count is selected again if it is still listed; otherwise the combo keeps whatever
    // index refilling left.
    const int at = m_chooser->findData(m_id);
    if (at >= 0)
        m_chooser->setCurrentIndex(at);
}

void StocktakeWindow::showCount(qint64 id)
{
    // m_id is set even when no header is found. In that case the counts label is cleared and
    // m_shown stays zeroed.
    m_id = id;
    m_header = Stocktake::header(*m_conn, id);
    const int at = m_chooser->findData(id);
    if (at >= 0) {
        const QSignalBlocker block(m_chooser);
        m_chooser->setCurrentIndex(at);
    }
    // m_shown is reset so that, with no header, nothing from the previous count remains to compare
    // lists against.
    m_shown = {};
    readCounts();
    readLists();
    updateState();
    showMessage(QString(), false);
}

// This is also the only place m_shown is set, and m_shown is the target that readListsIfStale
// brings the lists up to.
void StocktakeWindow::readCounts()
{
    if (!m_header) {
        m_counts->setText(QString());
        return;
    }
    const Stocktake::Counts c = Stocktake::counts(*m_conn, m_id);
    m_shown = c;
    m_counts->setText(QStringLiteral("应盘 <b>%1</b>　已盘到 <b>%2</b>　未找到 <b>%3</b>　位置不符 <b>%4</b>　账外 <b>%5</b>")
                          .arg(c.expected)
                          .arg(c.found)
                          .arg(c.missing)
                          .arg(c.misplaced)
                          .arg(c.unknown));
}

namespace {
// What each list holds by the counts.
int countOf(const Stocktake::Counts &c, ListKind k)
{
    switch (k) {
    case ListKind::Expected: return c.expected;
    case ListKind::Found: return c.found;
    case ListKind::Missing: return c.missing;
    case ListKind::Misplaced: return c.misplaced;
    case ListKind::Unknown: return c.unknown;
    }
    return 0;
}
} // namespace

// This does nothing until a count is shown and its lists have been opened by readLists.
void StocktakeWindow::readListsIfStale()
{
    if (!m_header || !m_lists[0]->isOpen())
        return;
    // The lists are behind when they hold fewer scans than the counts report.
    const auto behind = [this] { return qint64(m_scans.size()) < m_shown.scans; };
    if (behind()) {
        // The scans stored since: past the highest one held, and when one
        // stored earlier was committed after it, every scan of the count.
        std::vector<qint64> scans, items;
        // Each new scan's Id goes to scans; its AssetId goes to items only when present, so an
        // unregistered item's scan feeds only the Unknown list.
        const auto take = [&](const QString &sql, const QVariantList &values) {
            QSqlQuery q = m_conn->query(sql, values);
            while (q.next()) {
                const qint64 scan = q.value(0).toLongLong();
                // insert refuses Ids already held, so the full read in the second pass adds only
                // the scans that were missed.
                if (!m_scans.insert(scan).second)
                    continue;
                m_lastScan = std::max(m_lastScan, scan);
                scans.push_back(scan);
                if (!q.value(1).isNull())
                    items.push_back(q.value(1).toLongLong());
            }
        };
        const QString sql = QStringLiteral("select Id, AssetId from StocktakeScan where StocktakeId = ?");
        // Example: the held scans are {1,2,4}, m_lastScan is 4 and the counts say 5. Reading Id >
        // 4 takes in 5, leaving 4 held against 5 counted. Scan 3 was committed late, so the full
        // read below takes it in.
        take(sql + QStringLiteral(" and Id > ?"), {m_id, m_lastScan});
        if (behind())
            take(sql, {m_id});
        takeScans(scans, items);
    }
    // A list the counts disagree with, though it holds every scan counted,
    // changed some other way (an item scanned elsewhere written off since
    // moves from 位置不符 to 账外): read again whole.
    if (qint64(m_scans.size()) == m_shown.scans)
        for (ListKind k : Kinds)
            if (m_lists[size_t(k)]->recordCount() != countOf(m_shown, k))
                m_lists[size_t(k)]->requery();
    // The tab titles are refreshed on every call, so a tick shows the new sizes even when nothing
    // changed.
    showListSizes();
}

// The rows of these scans (their Ids, and the Ids of their items) taken
// into each list: added, changed or dropped there.
void StocktakeWindow::takeScans(const std::vector<qint64> &scans, const std::vector<qint64> &items)
{
    for (ListKind k : Kinds) {
        const std::vector<qint64> &keys = k == ListKind::Unknown ? scans : items;
        if (keys.empty())
            continue;
        Dataset fresh(m_conn);
        fresh.setSql(Stocktake::listRowsSql(*m_conn, k));
        fresh.setReadOnly(true);
        fresh.setParam(QStringLiteral("id"), m_id);
        // The dialect renders the Id list as the value of the ids parameter.
        fresh.setParam(QStringLiteral("ids"), m_conn->dialect().idList(keys));
        fresh.open();
        m_lists[size_t(k)]->refreshRows(fresh, keys);
    }
}

// Each tab reads as its title with the list's row count in full-width brackets, for example
// 未找到（3）.
void StocktakeWindow::showListSizes()
{
    for (ListKind k : Kinds)
        m_tabs->setTabText(int(k), QStringLiteral("%1（%2）").arg(Stocktake::listTitle(k)).arg(m_lists[size_t(k)]->recordCount()));
}

void StocktakeWindow::readLists()
{
    // The scans first: one stored while the lists are read is taken in
    // again afterwards, which changes nothing.
    m_scans.clear();
    // Scan Ids start above 0, so resetting m_lastScan to 0 lets the next read start from the first
    // scan.
    m_lastScan = 0;
    QSqlQuery q = m_conn->query(QStringLiteral("select Id from StocktakeScan where StocktakeId = ?"), QVariantList{m_id});
    while (q.next()) {
        const qint64 scan = q.value(0).toLongLong();
        m_scans.insert(scan);
        m_lastScan = std::max(m_lastScan, scan);
    }
    for (ListKind k : Kinds) {
        Dataset *ds = m_lists[size_t(k)];
        ds->setParam(QStringLiteral("id"), m_id);
        // The first call opens each list; later calls, after a switch of count or 刷新, requery it
        // with the new Id.
        if (ds->isOpen())
            ds->requery();
        else
            ds->open();
    }
    showListSizes();
}

void StocktakeWindow::updateState()
{
    // Only an open count can be closed. Both print-outs stay available for a closed count.
    const bool open = m_header && !m_header->closed;
    m_close->setVisible(open);
    m_printList->setEnabled(bool(m_header));
    m_printResult->setEnabled(bool(m_header));
    if (!m_header) {
        m_info->setText(QStringLiteral("没有选定盘点：点“新建盘点”开始一次盘点。"));
        return;
    }
    const Stocktake::Header &h = *m_header;
    QString text = QStringLiteral("%1　%2　%3 由 %4 开始").arg(h.code, h.scopeText(), h.openedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm")), h.openedBy);
    text += h.closed ? QStringLiteral("　已于 %1 由 %2 结束").arg(h.closedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm")), h.closedBy)
                     : QStringLiteral("　盘点中");
    m_info->setText(text);
}

void StocktakeWindow::showMessage(const QString &text, bool problem)
{
    // Problems show in red; any other message clears the colour left by the previous problem.
    m_message->setStyleSheet(problem ? QStringLiteral("color: #c00000;") : QString());
    m_message->setText(text);
}

void StocktakeWindow::refresh()
{
    try {
        fillChooser();
        // With no count chosen, only the chooser is refilled. Otherwise the header is read again,
        // which picks up a close made at another desk.
        if (m_id) {
            m_header = Stocktake::header(*m_conn, m_id);
            readCounts();
            readLists();
        }
        updateState();
    } catch (const DataError &e) {
        Prompter::instance().report(e, this);
    }
}

void StocktakeWindow::openNew()
{
    // Rights are checked before the scope dialog, so a refused user is never asked.
    if (!Rights::mayWrite(Rights::Bills, QStringLiteral("新建盘点"), this))
        return;
    // An unset askScope behaves like a cancelled dialog.
    const std::optional<Stocktake::Scope> scope = askScope ? askScope() : std::nullopt;
    if (!scope)
        return;
    try {
        const Stocktake::Header h = Stocktake::open(*m_conn, *scope, LoginSession::current().LoginName);
        // m_id is set before fillChooser so the refilled combo selects the new count.
        m_id = h.id;
        fillChooser();
        showCount(h.id);
        // showCount has just read the counts, so m_shown.expected is the new count's expected
        // number.
        showMessage(QStringLiteral("已开始盘点 %1：应盘 %2 件，请扫描物品标签。").arg(h.code).arg(m_shown.expected), false);
    } catch (const DataError &e) {
        Prompter::instance().report(e, this);
    }
    // Focus goes back to the scan field even after an error, but not after a cancel.
    m_scan->edit()->setFocus();
}

void StocktakeWindow::closeCount()
{
    if (!m_header || m_header->closed)
        return;
    if (!Rights::mayWrite(Rights::Bills, QStringLiteral("结束盘点"), this))
        return;
    try {
        // The counts are read again so the dialog's misplaced number matches the database right
        // now.
        readCounts();
        std::vector<MissingItem> missing;
        // The missing list's query is run directly, and its columns are taken by position: 0, 1,
        // 2, 5 and 7 become id, code, name, place and note.
        QSqlQuery q = m_conn->query(Stocktake::listSql(*m_conn, ListKind::Missing), QVariantMap{{QStringLiteral("id"), m_id}});
        while (q.next())
            missing.push_back({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(), q.value(5).toString(), q.value(7).toString()});
        const std::optional<Stocktake::CloseOptions> options = askClose ? askClose(missing, m_shown.misplaced) : std::nullopt;
        if (!options)
            return;
        // Closing drafts the chosen bills; the outcome lists their codes and sizes, plus any notes
        // to pass on.
        const Stocktake::CloseOutcome out = Stocktake::close(*m_conn, m_id, LoginSession::current().LoginName, *options);
        QStringList lines{QStringLiteral("盘点 %1 已结束。").arg(m_header->code)};
        for (const Stocktake::DraftBill &b : out.transfers)
            lines << QStringLiteral("已生成调拨单 %1（%2 件，未登帐），请在“物品调拨”中核对后登帐。").arg(b.code).arg(b.items);
        if (!out.writeOffs.empty()) {
            QStringList codes;
            for (const Stocktake::DraftBill &b : out.writeOffs)
                codes << b.code;
            lines << QStringLiteral("已生成销账单 %1 张（未登帐）：%2，请在“物品销账”中核对后登帐。").arg(out.writeOffs.size()).arg(codes.join(QStringLiteral("、")));
        }
        lines << out.notes;
        // The open 物品调拨 and 物品销账 windows list the drafts now.
        if (!out.transfers.empty())
            BillNotices::instance().announce(QStringLiteral("Asset_Move"));
        if (!out.writeOffs.empty())
            BillNotices::instance().announce(QStringLiteral("Asset_Discard"));
        // refresh shows the closed state, hides 结束盘点 and marks the count closed in the chooser.
        refresh();
        // The strip gets only the first line; the full summary goes to the dialog.
        showMessage(lines.first(), false);
        Prompter::instance().information(lines.join(QLatin1Char('\n')), QString(), this);
    } catch (const DataError &e) {
        // The window is refreshed after a failure too, so it shows whatever state the database is
        // left in.
        refresh();
        Prompter::instance().information(Prompter::withReason(QStringLiteral("结束盘点失败！"), e), QString(), this);
    }
}

namespace {
// The same flag picks both the data builder and the template name. checklist throws DataError for
// a missing count, which is reported here.
void print(Connection &conn, qint64 id, bool result, QWidget *parent)
{
    try {
        const QString organisation = Settings::current().organisationName();
        const StocktakePrint::Output out =
            result ? StocktakePrint::result(conn, id, organisation) : StocktakePrint::checklist(conn, id, organisation);
        previewReport(QLatin1String(result ? StocktakePrint::ResultTemplate : StocktakePrint::ChecklistTemplate), *out.rows, out.vars, parent);
    } catch (const DataError &e) {
        Prompter::instance().report(e, parent);
    }
}
} // namespace

void StocktakeWindow::printChecklist()
{
    // The button is disabled without a count, but the check also guards direct calls.
    if (m_header)
        print(*m_conn, m_id, false, this);
}

void StocktakeWindow::printResult()
{
    if (m_header)
        print(*m_conn, m_id, true, this);
}

// ---------------------------------------------------------------- dialogs

std::optional<Stocktake::Scope> StocktakeWindow::scopeDialog()
{
    // The dialog offers three mutually exclusive scopes; the department scope is checked by
    // default and includes sub-departments.
    QDialog dlg(this);
    dlg.setWindowTitle(QStringLiteral("新建盘点"));
    dlg.setFont(UiLook::font(15));
    auto *form = new QFormLayout(&dlg);
    auto *byDept = new QRadioButton(QStringLiteral("按部门"), &dlg);
    auto *byPlace = new QRadioButton(QStringLiteral("按存放位置"), &dlg);
    auto *byType = new QRadioButton(QStringLiteral("按物品分类"), &dlg);
    byDept->setChecked(true);
    auto *dept = new QComboBox(&dlg);
    auto *withSub = new QCheckBox(QStringLiteral("含下级部门"), &dlg);
    withSub->setChecked(true);
    auto *place = new QComboBox(&dlg);
    place->setEditable(true);
    auto *type = new QComboBox(&dlg);
    try {
        QSqlQuery d = m_conn->query(QStringLiteral("select Id, Code, Name from Department order by Code"));
        while (d.next())
            dept->addItem(QStringLiteral("[%1]%2").arg(d.value(1).toString(), d.value(2).toString()), d.value(0));
        QSqlQuery p = m_conn->query(QStringLiteral("select Name from Positions order by Name"));
        while (p.next())
            place->addItem(p.value(0).toString());
        QSqlQuery t = m_conn->query(QStringLiteral("select Id, Code, Name from AssetType order by Id"));
        while (t.next())
            type->addItem(QStringLiteral("%1[%2]%3").arg(QString(qMax(0, int(t.value(0).toString().size()) / 2 - 1) * 2, QLatin1Char(' ')),
                                                         t.value(1).toString(), t.value(2).toString()),
                          t.value(0));
    } catch (const DataError &e) {
        Prompter::instance().report(e, this);
        // If a list cannot be read, no dialog is shown, and the caller treats this like a cancel.
        return std::nullopt;
    }
    auto *deptRow = new QHBoxLayout;
    deptRow->addWidget(dept, 1);
    deptRow->addWidget(withSub);
    form->addRow(byDept, deptRow);
    form->addRow(byPlace, place);
    form->addRow(byType, type);
    // Only the checked scope's widgets are enabled. The lambda is called once so the initial state
    // matches the default choice.
    const auto follow = [=] {
        dept->setEnabled(byDept->isChecked());
        withSub->setEnabled(byDept->isChecked());
        place->setEnabled(byPlace->isChecked());
        type->setEnabled(byType->isChecked());
    };
    for (QRadioButton *r : {byDept, byPlace, byType})
        connect(r, &QRadioButton::toggled, &dlg, follow);
    follow();
    auto *buttons = new QDialogButtonBox(&dlg);
    buttons->addButton(QStringLiteral("开始盘点"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("返回"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    form->addRow(buttons);
    dlg.resize(520, dlg.sizeHint().height());
    if (dlg.exec() != QDialog::Accepted)
        return std::nullopt;
    Stocktake::Scope s;
    if (byDept->isChecked()) {
        s.kind = Stocktake::ScopeKind::Department;
        // A department or category scope passes the chosen Id as text. A place scope passes the
        // trimmed text of an editable combo, which may be typed, new or empty.
        s.key = dept->currentData().toString();
        s.withSub = withSub->isChecked();
    } else if (byPlace->isChecked()) {
        s.kind = Stocktake::ScopeKind::Place;
        s.key = place->currentText().trimmed();
    } else {
        s.kind = Stocktake::ScopeKind::Category;
        s.key = type->currentData().toString();
    }
    return s;
}

std::optional<Stocktake::CloseOptions> StocktakeWindow::closeDialog(const std::vector<MissingItem> &missing, int misplaced)
{
    QDialog dlg(this);
    dlg.setWindowTitle(QStringLiteral("结束盘点"));
    dlg.setFont(UiLook::font(15));
    auto *lay = new QVBoxLayout(&dlg);
    lay->addWidget(new QLabel(QStringLiteral("结束后盘点单不能再扫描。台帐只经由单据改动：下面生成的单据都未登帐，请在单据窗口中核对后登帐。"), &dlg));
    auto *transfer = new QCheckBox(QStringLiteral("为位置不符的 %1 件物品生成调拨单").arg(misplaced), &dlg);
    // The transfer box is ticked and usable only when there is at least one misplaced item.
    transfer->setChecked(misplaced > 0);
    transfer->setEnabled(misplaced > 0);
    lay->addWidget(transfer);
    lay->addWidget(new QLabel(QStringLiteral("未找到的 %1 件物品：勾选要生成销账单的物品").arg(missing.size()), &dlg));
    // The day's bill codes run out at 9999 a kind: said before the clerk ticks more than that.
    const qint64 left = Stocktake::writeOffsLeft(*m_conn, QDate::currentDate());
    // The warning appears only when the remainder is not negative and is smaller than the number
    // of missing items.
    if (left >= 0 && left < qint64(missing.size())) {
        auto *limit = new QLabel(QStringLiteral("今天的单据编号只够再生成 %1 张销账单，勾选多于此数时不能结束盘点。").arg(left), &dlg);
        limit->setObjectName(QStringLiteral("WriteOffLimit"));
        limit->setStyleSheet(QStringLiteral("color: #c00000;"));
        lay->addWidget(limit);
    }
    auto *list = new QListWidget(&dlg);
    list->setObjectName(QStringLiteral("MissingList"));
    for (const MissingItem &m : missing) {
        auto *item = new QListWidgetItem(QStringLiteral("%1  %2  %3  %4").arg(m.code, m.name, m.place, m.note), list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        item->setData(Qt::UserRole, m.id);
    }
    lay->addWidget(list, 1);
    auto *all = new QPushButton(QStringLiteral("全选"), &dlg);
    auto *none = new QPushButton(QStringLiteral("全不选"), &dlg);
    auto *row = new QHBoxLayout;
    row->addWidget(all);
    row->addWidget(none);
    row->addStretch(1);
    lay->addLayout(row);
    // How the ticked items leave the register: every draft carries it.
    auto *modeRow = new QHBoxLayout;
    auto *modeLabel = new QLabel(QStringLiteral("销账方式"), &dlg);
    auto *mode = new QComboBox(&dlg);
    mode->setObjectName(QStringLiteral("WriteOffMode"));
    // The empty first entry means no write-off mode is preselected. If reading the modes fails,
    // the dialog still opens with only this entry.
    mode->addItem(QString());
    try {
        QSqlQuery q = m_conn->query(QStringLiteral("SELECT Name FROM DecMode ORDER BY Id"));
        while (q.next())
            mode->addItem(q.value(0).toString());
    } catch (const DataError &e) {
        Prompter::instance().report(e, this);
    }
    modeLabel->setBuddy(mode);
    modeRow->addWidget(modeLabel);
    modeRow->addWidget(mode, 1);
    lay->addLayout(modeRow);
    const auto checkAll = [list](Qt::CheckState s) {
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setCheckState(s);
    };
    connect(all, &QPushButton::clicked, &dlg, [=] { checkAll(Qt::Checked); });
    connect(none, &QPushButton::clicked, &dlg, [=] { checkAll(Qt::Unchecked); });
    auto *buttons = new QDialogButtonBox(&dlg);
    buttons->addButton(QStringLiteral("结束盘点"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("返回"), QDialogButtonBox::RejectRole);
    const auto ticked = [list] {
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->checkState() == Qt::Checked)
                return true;
        return false;
    };
    connect(buttons, &QDialogButtonBox::accepted, &dlg, [&dlg, mode, ticked] {
        // The dialog stays open only when an item is ticked with no mode chosen. With nothing
        // ticked, any mode, even an empty one, is accepted.
        if (ticked() && mode->currentText().trimmed().isEmpty()) {
            Prompter::instance().information(QStringLiteral("请选择销账方式！"), QString(), &dlg);
            mode->setFocus(Qt::OtherFocusReason);
            return;
        }
        dlg.accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    lay->addWidget(buttons);
    dlg.resize(620, 500);
    if (dlg.exec() != QDialog::Accepted)
        return std::nullopt;
    Stocktake::CloseOptions o;
    o.transfer = transfer->isChecked();
    // The mode is passed even when nothing is ticked.
    o.writeOffMode = mode->currentText().trimmed();
    // The ticked items' Asset Ids are collected in list order.
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked)
            o.writeOff.push_back(list->item(i)->data(Qt::UserRole).toLongLong());
    return o;
}
