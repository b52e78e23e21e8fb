/*
 * Builds the main MDI window. It sets up the menus and toolbars, whose actions are kept by object
 * name in m_actions, and a ChildWindowRegistry that maps menu entries to child window classes. It
 * also builds the status bar and the connection that all child windows reach through
 * Connection::setCurrent. A login's rights level passes through ApplyRights into applyGrant, which
 * enables entries by group, and into refreshDueCounts, which starts the asynchronous DueReader.
 * Backup, restore and legacy import need the administration level and first close every child
 * window through the registry. Teardown follows a fixed order: wait hook, due reader, MDI area,
 * then connection.
 */
#include "app/mainwindow.h"
#include "data/serverrights.h"
#include "app/brandforms.h"
#include "app/childwindowregistry.h"
#include "app/childwindows.h"
#include "app/guide.h"
#include "app/helpwindow.h"
#include "app/legacyimport.h"
#include "app/maintenance.h"
#include "bills/billframe.h"
#include "common/busyguard.h"
#include "common/prompter.h"
#include "data/errors.h"
#include "data/registerbackup.h"
#include "data/schema.h"
#include "data/audittrail.h"
#include "login/changepassform.h"
#include "login/loginform.h"
#include "login/loginsession.h"
#include "login/rights.h"
#include "queries/duereader.h"
#include "queries/duewindow.h"

#include <QAction>
#include <algorithm>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMdiArea>
#include <QPointer>
#include <QMenu>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

namespace {
// The window class that both m_Archives and m_AssetArchives open; buildMenus redefines both
// entries with it after the menus are built.
const QString LedgerKey = QStringLiteral("TAssetVindcatorForm");

QIcon appIcon(const QString &name)
{
    // Entries listed with an empty icon name get a null icon; other names resolve to a PNG under
    // the :/app/icons resource prefix.
    return name.isEmpty() ? QIcon() : QIcon(QStringLiteral(":/app/icons/%1.png").arg(name));
}

// One menu entry that opens a child window.
struct WindowEntry {
    // Object name of the menu action and the entry name known to the registry.
    const char *name;
    const char *caption;
    const char *key;   // the window class
    const char *icon;
};
} // namespace

MainWindow::MainWindow(const Settings &settings, QWidget *parent)
    : QMainWindow(parent), m_settings(settings), m_mdi(new QMdiArea(this))
{
    setObjectName(QStringLiteral("AssetMainForm"));
    setWindowTitle(QStringLiteral("Zentrav"));
    setWindowIcon(appIcon(QStringLiteral("applications-office")));
    resize(1023, 768);
    // Centres the window on the primary screen's free area; it is left where it is when there is
    // no primary screen.
    if (QScreen *s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());

    m_mdi->setObjectName(QStringLiteral("MdiArea"));
    m_mdi->setBackground(QColor(128, 128, 128));
    setCentralWidget(m_mdi);
    // The registry must exist before buildMenus, since windowEntries defines every child window
    // entry in it.
    m_registry = new ChildWindowRegistry(m_mdi, this);

    buildMenus();
    // Toolbar buttons forward to menu actions looked up by name, so the menus must be built first.
    buildToolBars();
    plugChildWindows(*m_registry);
    // Each window remembers the window class it was opened as, for the rights it needs.
    connect(m_registry, &ChildWindowRegistry::created, this, [this](const QString &key, QWidget *w) {
        // levelOfWindow reads this property when a window carries no level of its own.
        w->setProperty("registryKey", key);
        // A bill window's saves and tallies are told in the status bar.
        for (BillFrame *f : w->findChildren<BillFrame *>()) {
            connect(f, &BillFrame::done, this, [this](const QString &text) {
                m_note->setText(text);
                m_note->setToolTip(text);
            });
            // A tally may return, complete or lend an item: the due counts change.
            connect(f, &BillFrame::tallied, this, [this] { refreshDueCounts(); });
        }
        // The 到期提醒 window's own read is the freshest count.
        if (auto *due = qobject_cast<DueWindow *>(w))
            connect(due, &DueWindow::listRead, this, [this](const DueList::Counts &c, int days) { showDueCounts(c, days); });
    });

    // Panel 0 holds the organisation name with the due button at its right end; panel 1 holds the
    // login line written by ApplyRights.
    for (int i = 0; i < 2; ++i) {
        m_panels[i] = new QLabel(this);
        m_panels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        m_panels[i]->setFixedWidth(400);
        m_panels[i]->setFrameShape(QFrame::Panel);
        m_panels[i]->setFrameShadow(QFrame::Sunken);
        statusBar()->addWidget(m_panels[i]);
    }
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("StatusNote"));
    m_note->setMinimumWidth(0);
    // Stretch 1 gives the note all the width the two fixed panels leave.
    statusBar()->addWidget(m_note, 1);
    // The due counts stand at the right end of panel 0, after the
    // organisation's name: beside the two panels of 400 px a 1024-pixel
    // screen keeps room only for the note of a save or a tally.
    m_due = new QToolButton(m_panels[0]);
    m_due->setObjectName(QStringLiteral("DueCounts"));
    m_due->setAutoRaise(true);
    m_due->hide();
    // A layout on the label itself lets the stretch push the due button to the panel's right edge
    // over the name.
    auto *panelRow = new QHBoxLayout(m_panels[0]);
    panelRow->setContentsMargins(0, 0, 6, 0); // clear of the panel's frame
    panelRow->addStretch(1);
    panelRow->addWidget(m_due);
    // The button takes the same path as the 到期提醒 menu entry.
    connect(m_due, &QToolButton::clicked, this, [this] { openChild(QStringLiteral("m_Due")); });
    m_dueReader = new DueReader(this);
    connect(m_dueReader, &DueReader::finished, this, [this](const QList<DueList::Line> &lines) {
        // The background read uses the default span of days, while a DueWindow reports its own
        // span through listRead.
        showDueCounts(DueList::countsOf(lines), DueList::DefaultDays);
    });
    connect(m_dueReader, &DueReader::failed, this, [this](const QString &message) {
        showDueText(QStringLiteral("到期：读取失败"), QStringLiteral("到期提醒读取失败：") + message);
    });
    statusBar()->setSizeGripEnabled(true);

    // Before a login only the always-enabled entries work and the bill toolbar is hidden.
    applyGrant(Rights::NoRights);

    // Until a register is open, every window reports that the database is not open.
    Connection::setCurrent(&m_conn);
    // While a save or tally waits for a lock another user holds, the windows
    // keep painting and what is clicked meanwhile is dropped.
    Connection::setWaitHook(&BusyGuard::whileWaiting);
}

MainWindow::~MainWindow()
{
    // The wait hook is removed before anything it could reach is torn down.
    Connection::setWaitHook({});
    delete m_dueReader; // a read under way is stopped before the register closes
    m_dueReader = nullptr;
    delete m_mdi; // the child windows go before the connection they use
    m_mdi = nullptr;
    m_conn.close();
    // Only clears the current connection if it still points at this one.
    if (Connection::current() == &m_conn)
        Connection::setCurrent(nullptr);
}

bool MainWindow::connectDatabase(QWidget *splash)
{
    // A shared register whose settings name no user is opened by the login,
    // as the person; its schema is checked there (Login::tryServer).
    if (ServerRights::opensAsPerson(m_settings.connection())) {
        // No connection is opened here; the panel shows the bare organisation name until the login
        // connects.
        m_panels[0]->setText(m_settings.organisationName());
        return true;
    }
    try {
        // A register that cannot be written here still serves queries and
        // reports; every save and tally then says it is read-only.
        m_conn.open(m_settings.connection(), Connection::CreateIfMissing | Connection::AllowReadOnly);
        Schema::ensure(m_conn);
    } catch (const DataError &e) {
        // A DataError from open or from Schema::ensure leaves no half-open connection behind. The
        // splash is closed before the error box, which has this window as parent only once it is
        // visible.
        m_conn.close();
        if (splash)
            splash->close();
        Prompter::instance().error(e.fullText(), QStringLiteral("错误"), isVisible() ? this : nullptr);
        return false;
    }
    // What a backup or restore cut short left beside the register.
    if (m_conn.params().engine == Engine::SQLite && !m_conn.isReadOnly())
        RegisterBackup::removeLeftovers(QFileInfo(m_conn.params().sqlitePath).absolutePath());
    m_panels[0]->setText(m_conn.isReadOnly() ? m_settings.organisationName() + QStringLiteral("（只读）") : m_settings.organisationName());
    // Stamps the current login on a freshly opened connection, which matters when connectDatabase
    // runs again after a restore.
    setAuditUser();
    return true;
}

// The staff code the audit log writes for this connection's changes (SQLite).
void MainWindow::setAuditUser()
{
    // Does nothing when no connection is open, such as before a login that connects as the person.
    // A failure is shown to the user and not passed on.
    if (!m_conn.isOpen())
        return;
    try {
        AuditTrail::setUser(m_conn, LoginSession::current().LoginCode);
    } catch (const DataError &e) {
        Prompter::instance().error(e.fullText(), QStringLiteral("错误"), isVisible() ? this : nullptr);
    }
}

QAction *MainWindow::makeAction(const QString &name, const QString &caption, const QString &hint, const QString &icon, bool enabled)
{
    // Every action is recorded by object name in m_actions, which action(), levelOfWindow and
    // activeWindowKey search.
    auto *a = new QAction(appIcon(icon), caption, this);
    a->setObjectName(name);
    if (!hint.isEmpty())
        a->setToolTip(hint);
    a->setEnabled(enabled);
    m_actions.insert(name, a);
    return a;
}

void MainWindow::buildMenus()
{
    QMenuBar *bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenuBar"));
    // Each sub-menu opens with Alt and its letter (Alt+S 系统, Alt+M 物品管理, ...).
    auto subMenu = [&](const QString &name, const QString &caption) {
        QMenu *m = bar->addMenu(caption);
        m->setObjectName(name);
        m->setToolTipsVisible(true);
        return m;
    };
    // Each window entry starts disabled until applyGrant enables its group. It is defined in the
    // registry with its window class and caption, and opens through openChild by its entry name.
    auto windowEntries = [&](QMenu *menu, std::initializer_list<WindowEntry> entries) {
        for (const WindowEntry &e : entries) {
            const QString name = QLatin1String(e.name);
            const QString caption = QString::fromUtf8(e.caption);
            QAction *a = makeAction(name, caption, caption, QLatin1String(e.icon), false);
            menu->addAction(a);
            m_registry->define(name, QLatin1String(e.key), caption);
            connect(a, &QAction::triggered, this, [this, name] { openChild(name); });
        }
    };

    QMenu *sys = subMenu(QStringLiteral("m_Sys"), QStringLiteral("系统(&S)"));
    sys->addAction(makeAction(QStringLiteral("m_login"), QStringLiteral("系统登录"), QStringLiteral("系统登录"), QStringLiteral("changes-allow"), true));
    sys->addAction(makeAction(QStringLiteral("m_modifpassword"), QStringLiteral("修改密码"), QStringLiteral("修改密码"), QString(), false));
    // 系统维护: backup and restore of the register and the audit log, for rights level 3.
    QMenu *maintenance = sys->addMenu(QStringLiteral("系统维护"));
    maintenance->setObjectName(QStringLiteral("m_maintenance"));
    maintenance->menuAction()->setObjectName(QStringLiteral("m_maintenance"));
    maintenance->setToolTipsVisible(true);
    maintenance->addAction(makeAction(QStringLiteral("m_Backup"), QStringLiteral("数据库备份"), QStringLiteral("数据库备份"), QString(), false));
    maintenance->addAction(makeAction(QStringLiteral("m_Restore"), QStringLiteral("数据库恢复"), QStringLiteral("数据库恢复"), QString(), false));
    connect(action(QStringLiteral("m_Backup")), &QAction::triggered, this, &MainWindow::m_BackupClick);
    connect(action(QStringLiteral("m_Restore")), &QAction::triggered, this, &MainWindow::m_RestoreClick);
    // 操作日志: who changed what, for rights level 3.
    windowEntries(maintenance, {{"m_AuditLog", "操作日志", "TAuditLogForm", ""}});
    // 导入旧数据库…: the old program's register into a new, empty one, for rights level 3.
    sys->addAction(makeAction(QStringLiteral("m_ImportMdb"), QStringLiteral("导入旧数据库…"), QStringLiteral("导入旧数据库…"), QString(), false));
    connect(action(QStringLiteral("m_ImportMdb")), &QAction::triggered, this, &MainWindow::m_ImportMdbClick);
    sys->addAction(makeAction(QStringLiteral("m_exit"), QStringLiteral("系统退出"), QString(), QStringLiteral("application-exit"), true));
    connect(action(QStringLiteral("m_login")), &QAction::triggered, this, &MainWindow::m_loginClick);
    connect(action(QStringLiteral("m_modifpassword")), &QAction::triggered, this, &MainWindow::m_modifpasswordClick);
    connect(action(QStringLiteral("m_exit")), &QAction::triggered, this, &QWidget::close);

    QMenu *manage = subMenu(QStringLiteral("m_Manage"), QStringLiteral("物品管理(&M)"));
    windowEntries(manage, {{"m_AddAsset", "物品增加", "TAssetAddForm", "list-add"},
                           {"m_Archives", "台帐管理", "TAssetVindcatorForm", "accessories-dictionary"},
                           {"m_Prepare", "物品调拨", "TAssetMoveForm", "mail-send-receive"},
                           {"m_Loan", "物品借出", "TAssetLoanForm", "edit-redo"},
                           {"m_Back", "物品归还", "TAssetLoanBackForm", "edit-undo"},
                           {"m_Maintain", "物品维修", "TAssetMaintainForm", "applications-engineering"},
                           {"m_Retake", "维修完成", "TAssetServiceBackForm", "emblem-default"},
                           {"m_DecAsset", "物品销账", "TAssetDiscardForm", "edit-delete"},
                           {"m_Stocktake", "资产盘点", "TStocktakeForm", "edit-find-replace"}});

    QMenu *query = subMenu(QStringLiteral("m_Query"), QStringLiteral("系统查询(&Q)"));
    windowEntries(query, {{"m_QArchives", "物品变动情况查询", "TAssetArchivesForm", "edit-find"},
                          {"m_QAddAsset", "物品增加单据查询", "TAssetAddQueryForm", ""},
                          {"m_QPrepare", "物品调拨单据查询", "TAssetMoveQueryForm", ""},
                          {"m_QLoan", "物品借出单据查询", "TAssetLoanQueryForm", ""},
                          {"m_QMaintain", "物品维修单据查询", "TAssetServiceQueryForm", ""},
                          {"m_QDecAsset", "物品销账单据查询", "TAssetDiscardQueryForm", ""},
                          {"m_grloanlist", "个人借用物品查询", "TUserLoanListForm", ""},
                          {"m_Due", "到期提醒", "TDueListForm", ""}});

    QMenu *reports = subMenu(QStringLiteral("m_Statistics"), QStringLiteral("统计报表(&R)"));
    windowEntries(reports, {{"m_QSumy", "物品分类汇总报表", "TAssetTypeSumForm", "document-print-preview"},
                            {"m_zcfllb", "物品分类明细列表", "TAsscttypeListForm", ""},
                            {"m_bmzcmxlb", "部门物品明细列表", "TAssetDeptListForm", ""},
                            {"m_AddList", "新增物品明细列表", "TAssetAddListForm", ""},
                            {"m_decList", "销账物品明细列表", "TAssetDecListForm", ""},
                            {"m_matureAssetList", "到期资产明细列表", "TmatureAssetListForm", ""}});

    QMenu *basic = subMenu(QStringLiteral("m_BasicInfo"), QStringLiteral("基础信息维护(&B)"));
    windowEntries(basic, {{"m_dept", "组织机构维护", "TDeptEditForm", "preferences-system"},
                          {"m_Staffer", "职员档案维护", "TStafferEditForm", "system-users"},
                          {"m_Assetype", "物品类别维护", "TAssetTypeForm", "emblem-package"},
                          {"m_AssetArchives", "物品台帐维护", "TAssetVindcatorForm", ""},
                          {"m_Codes", "基础代码维护", "TCodeForm", ""}});
    // The ledger window opens in initialisation mode unless "台帐管理" switches it.
    m_registry->define(QStringLiteral("m_Archives"), LedgerKey, QStringLiteral("物品台帐初始化"));
    // Defined after windowEntries, so both entries open the ledger with the initialisation
    // caption; m_ArchivesClick switches its window to management mode.
    m_registry->define(QStringLiteral("m_AssetArchives"), LedgerKey, QStringLiteral("物品台帐初始化"));

    // 窗口: the open windows, arranged or gone to; it needs no rights, since
    // it only shows windows the login already allows.
    QMenu *windows = subMenu(QStringLiteral("m_Window"), QStringLiteral("窗口(&W)"));
    windows->addAction(makeAction(QStringLiteral("m_Cascade"), QStringLiteral("层叠"), QStringLiteral("层叠"), QString(), true));
    windows->addAction(makeAction(QStringLiteral("m_Tile"), QStringLiteral("平铺"), QStringLiteral("平铺"), QString(), true));
    windows->addAction(makeAction(QStringLiteral("m_NextWindow"), QStringLiteral("下一个"), QStringLiteral("下一个"), QString(), true));
    action(QStringLiteral("m_NextWindow"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F6));
    connect(action(QStringLiteral("m_Cascade")), &QAction::triggered, m_mdi, &QMdiArea::cascadeSubWindows);
    connect(action(QStringLiteral("m_Tile")), &QAction::triggered, m_mdi, &QMdiArea::tileSubWindows);
    connect(action(QStringLiteral("m_NextWindow")), &QAction::triggered, m_mdi, &QMdiArea::activateNextSubWindow);
    // Rebuilt each time the menu opens, so it lists the windows open at that moment.
    connect(windows, &QMenu::aboutToShow, this, [this, windows] { listOpenWindows(windows); });

    QMenu *help = subMenu(QStringLiteral("m_Helps"), QStringLiteral("帮助(&H)"));
    help->addAction(makeAction(QStringLiteral("m_Help"), QStringLiteral("帮助"), QStringLiteral("帮助"), QStringLiteral("help-browser"), true));
    help->addAction(makeAction(QStringLiteral("m_About"), QStringLiteral("关于"), QString(), QStringLiteral("help-about"), true));
    connect(action(QStringLiteral("m_About")), &QAction::triggered, this, &MainWindow::m_AboutClick);
    connect(action(QStringLiteral("m_Help")), &QAction::triggered, this, [this] { showHelp(Guide::homePage()); });
    // F1: the guide's page of the window in front (the contents when none is open).
    // Not a menu entry: it needs no rights and shows in no menu.
    auto *contextHelp = new QAction(QStringLiteral("本窗口帮助"), this);
    contextHelp->setObjectName(QStringLiteral("ContextHelp"));
    contextHelp->setShortcut(QKeySequence::HelpContents);
    addAction(contextHelp);
    // activeWindowKey gives the front window's class, or an empty key when none is active.
    connect(contextHelp, &QAction::triggered, this, [this] { showHelp(Guide::pageForWindow(activeWindowKey())); });

    // Items kept from the original menu set that no menu shows and nothing uses.
    auto *hiddenReports = new QMenu(QStringLiteral("统计报表"), this);
    hiddenReports->setObjectName(QStringLiteral("m_Reports"));
    for (const char *caption : {"资产台帐", "资产分类汇总表", "资产变动汇总表", "部门资产汇总表", "部门资产变动表"})
        hiddenReports->addAction(QString::fromUtf8(caption));
    makeAction(QStringLiteral("m_Popedom"), QStringLiteral("操作权限维护"), QString(), QString(), false);
    auto *lookup = new QComboBox(this);
    lookup->setObjectName(QStringLiteral("LookupCombo"));
    lookup->hide();
}

void MainWindow::listOpenWindows(QMenu *menu)
{
    // Removes the entries added by the previous opening, found by object name, and keeps the three
    // fixed ones.
    for (QAction *a : menu->actions())
        if (a->objectName() == QLatin1String("OpenWindowEntry") || a->objectName() == QLatin1String("OpenWindowSeparator"))
            delete a;
    const QList<QMdiSubWindow *> frames = m_mdi->subWindowList(QMdiArea::CreationOrder);
    if (frames.isEmpty())
        return;
    menu->addSeparator()->setObjectName(QStringLiteral("OpenWindowSeparator"));
    int n = 0;
    for (QMdiSubWindow *frame : frames) {
        const QString title = frame->widget() ? frame->widget()->windowTitle() : frame->windowTitle();
        // The first nine are reached by their digit, as in every program with this menu.
        const QString text = ++n <= 9 ? QStringLiteral("&%1 %2").arg(n).arg(title) : title;
        QAction *a = menu->addAction(text);
        a->setObjectName(QStringLiteral("OpenWindowEntry"));
        a->setToolTip(title);
        a->setCheckable(true);
        a->setChecked(frame == m_mdi->activeSubWindow());
        // The QPointer turns an entry whose window has since closed into a no-op.
        connect(a, &QAction::triggered, this, [this, frame = QPointer<QMdiSubWindow>(frame)] {
            if (!frame)
                return;
            if (frame->isMinimized())
                frame->showNormal();
            m_mdi->setActiveSubWindow(frame);
        });
    }
}

void MainWindow::buildToolBars()
{
    auto toolBar = [&](const QString &name, const QString &title) {
        auto *tb = new QToolBar(title, this);
        tb->setObjectName(name);
        tb->setIconSize(QSize(32, 32));
        tb->setToolButtonStyle(Qt::ToolButtonIconOnly);
        tb->setMovable(false);
        addToolBar(Qt::TopToolBarArea, tb);
        return tb;
    };
    // A button runs the handler of its menu entry; its own action keeps its own hint.
    auto button = [&](QToolBar *tb, const QString &name, const QString &hint, const QString &entry, const QString &icon) {
        // The button's own action is enabled here; for the bill toolbar applyGrant later sets it
        // by rights.
        QAction *a = makeAction(name, hint, hint, icon, true);
        tb->addAction(a);
        if (!entry.isEmpty())
            connect(a, &QAction::triggered, action(entry), &QAction::trigger);
        return a;
    };

    m_loginBar = toolBar(QStringLiteral("LoginToolBar"), QStringLiteral("登录"));
    button(m_loginBar, QStringLiteral("b_Login"), QStringLiteral("系统登录"), QStringLiteral("m_login"), QStringLiteral("changes-allow"));

    m_billBar = toolBar(QStringLiteral("BillToolBar"), QStringLiteral("单据"));
    button(m_billBar, QStringLiteral("b_Archives"), QStringLiteral("台帐管理"), QStringLiteral("m_Archives"), QStringLiteral("accessories-dictionary"));
    button(m_billBar, QStringLiteral("b_AddAsset"), QStringLiteral("增加物品"), QStringLiteral("m_AddAsset"), QStringLiteral("list-add"));
    button(m_billBar, QStringLiteral("b_Prepare"), QStringLiteral("物品调拨"), QStringLiteral("m_Prepare"), QStringLiteral("mail-send-receive"));
    button(m_billBar, QStringLiteral("b_loan"), QStringLiteral("物品借出"), QStringLiteral("m_Loan"), QStringLiteral("edit-redo"));
    button(m_billBar, QStringLiteral("b_back"), QStringLiteral("物品归还"), QStringLiteral("m_Back"), QStringLiteral("edit-undo"));
    button(m_billBar, QStringLiteral("b_Maintain"), QStringLiteral("物品维修"), QStringLiteral("m_Maintain"), QStringLiteral("applications-engineering"));
    button(m_billBar, QStringLiteral("b_Retake"), QStringLiteral("维修完成"), QStringLiteral("m_Retake"), QStringLiteral("emblem-default"));
    button(m_billBar, QStringLiteral("b_DelAsset"), QStringLiteral("物品销账"), QStringLiteral("m_DecAsset"), QStringLiteral("edit-delete"));

    m_helpBar = toolBar(QStringLiteral("HelpToolBar"), QStringLiteral("帮助"));
    button(m_helpBar, QStringLiteral("b_help"), QStringLiteral("帮助"), QStringLiteral("m_Help"), QStringLiteral("help-browser"));
    button(m_helpBar, QStringLiteral("b_About"), QStringLiteral("关于"), QStringLiteral("m_About"), QStringLiteral("help-about"));
    m_helpBar->addSeparator();
    button(m_helpBar, QStringLiteral("b_Exit"), QStringLiteral("系统退出"), QStringLiteral("m_exit"), QStringLiteral("application-exit"));
}

QString MainWindow::statusPanelText(int panel) const
{
    // Any index other than 0 or 1 gives an empty string.
    return panel >= 0 && panel < 2 ? m_panels[panel]->text() : QString();
}

QString MainWindow::statusNote() const { return m_note->text(); }

void MainWindow::ApplyRights(int level)
{
    // The audit user is set first, so changes made under the new login carry its code.
    setAuditUser();
    m_panels[1]->setText(Rights::loginLine(LoginSession::current()));
    // m_level must be set before refreshDueCounts and showDueText, which both test it.
    m_level = level;
    applyGrant(level);
    refreshDueCounts();
}

void MainWindow::refreshDueCounts()
{
    // Hidden below the queries level or without an open connection.
    if (m_level < Rights::Queries || !m_conn.isOpen()) {
        m_due->hide();
        return;
    }
    // The "reading" text appears only when the button is hidden, so a refresh keeps the previous
    // counts on show until new ones arrive.
    if (m_due->isHidden())
        showDueText(QStringLiteral("到期：正在读取…"), QStringLiteral("正在读取到期提醒…"));
    m_dueReader->start(m_conn, DueList::today());
}

void MainWindow::showDueCounts(const DueList::Counts &c, int days)
{
    showDueText(DueList::statusText(c), QStringLiteral("到期提醒：%1。点击打开到期提醒。").arg(DueList::countsText(c, days)));
}

void MainWindow::showDueText(const QString &text, const QString &tip)
{
    // A result that arrives after a logout to a lower level does not bring the button back.
    if (m_level < Rights::Queries)
        return;
    m_due->setText(text);
    m_due->setToolTip(tip);
    m_due->show();
}

void MainWindow::applyGrant(int level)
{
    const Rights::Grant g = Rights::grantFor(level);
    for (const QString &name : Rights::billEntries())
        action(name)->setEnabled(g.bills);
    m_billBar->setVisible(g.bills);
    for (const QString &name : Rights::queryEntries())
        action(name)->setEnabled(g.queries);
    for (const QString &name : Rights::baseDataEntries())
        action(name)->setEnabled(g.baseData);
    // Maintenance entries follow the base-data grant; their handlers still check for the
    // administration level.
    for (const QString &name : Rights::maintenanceEntries())
        action(name)->setEnabled(g.baseData);
    // The bill toolbar cannot be brought back from the toolbars' context
    // menu, and its buttons follow their entries.
    m_billBar->toggleViewAction()->setVisible(g.bills);
    m_billBar->toggleViewAction()->setEnabled(g.bills);
    for (QAction *a : m_billBar->actions())
        a->setEnabled(g.bills);
}

// A window's own level property wins. Otherwise it needs the lowest level among the menu entries
// that open its window class, starting from Administration. For the ledger class, reached by
// m_Archives and m_AssetArchives, that is the lower of those two entries' levels; actions with no
// registry entry, such as toolbar buttons, are skipped.
int MainWindow::levelOfWindow(QWidget *w) const
{
    const QVariant own = w->property(Rights::LevelProperty);
    if (own.isValid())
        return own.toInt();
    const QString key = w->property("registryKey").toString();
    int level = Rights::Administration;
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it)
        if (m_registry->hasEntry(it.key()) && m_registry->keyOf(it.key()) == key)
            level = std::min(level, Rights::levelOfEntry(it.key()));
    return level;
}

bool MainWindow::closeWindowsBeyond(int level)
{
    QList<QWidget *> windows = m_registry->openWindows(); // bottom first
    // Reversed so the top window is asked first.
    std::reverse(windows.begin(), windows.end());
    for (QWidget *w : windows) {
        if (levelOfWindow(w) <= level)
            continue;
        // Stops at the first refusal; windows already closed stay closed, and the login is
        // refused.
        if (!ChildWindowRegistry::closeChild(w))
            return false;
    }
    return true;
}

void MainWindow::logOut()
{
    // ApplyRights(0) writes the login line of the reset session, so panel 1 is cleared after it.
    LoginSession::reset();
    ApplyRights(0);
    m_panels[1]->clear();
}

void MainWindow::openChild(const QString &entry)
{
    // Two entries have their own handlers; every other entry opens straight from the registry.
    if (entry == QLatin1String("m_dept"))
        m_deptClick();
    else if (entry == QLatin1String("m_Archives"))
        m_ArchivesClick();
    else
        m_registry->open(entry);
}

void MainWindow::m_deptClick()
{
    // An open department window is left where it is, not brought to the front.
    if (!m_registry->instance(QStringLiteral("m_dept")))
        m_registry->open(QStringLiteral("m_dept"));
}

void MainWindow::m_ArchivesClick()
{
    // open may return null, which switchToManagementMode ignores.
    switchToManagementMode(m_registry->open(QStringLiteral("m_Archives")));
}

// A ledger window that switches itself only needs its frame retitled. Otherwise the add and delete
// buttons are hidden, the title is changed in the label, window and frame, and the managementMode
// property is set.
void MainWindow::switchToManagementMode(QWidget *w)
{
    if (!w)
        return;
    const QString caption = QStringLiteral("物品台帐管理");
    if (switchLedgerToManagementMode(w)) {
        if (auto *frame = qobject_cast<QMdiSubWindow *>(w->parentWidget()))
            frame->setWindowTitle(w->windowTitle());
        return;
    }
    for (const char *name : {"AppendBtn", "DelBtn"})
        if (auto *b = w->findChild<QWidget *>(QLatin1String(name)))
            b->hide();
    if (auto *title = w->findChild<QLabel *>(QStringLiteral("TitleLabel")))
        title->setText(caption);
    w->setWindowTitle(caption);
    if (auto *frame = qobject_cast<QMdiSubWindow *>(w->parentWidget()))
        frame->setWindowTitle(caption);
    w->setProperty("managementMode", true);
}

QString MainWindow::activeWindowKey() const
{
    const QMdiSubWindow *frame = m_mdi->activeSubWindow();
    if (!frame)
        return {};
    // Finds the entry whose registry frame is the active one and returns that entry's window
    // class.
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it)
        if (m_registry->hasEntry(it.key()) && m_registry->frame(it.key()) == frame)
            return m_registry->keyOf(it.key());
    return {};
}

void MainWindow::showHelp(const QString &page)
{
    // Made on first use and kept for every later help request.
    if (!m_help)
        m_help = new HelpWindow(this);
    m_help->showPage(page);
}

void MainWindow::m_loginClick()
{
    LoginForm dlg(this);
    // Runs before the new rights take effect: windows above the new level must close first, or the
    // login does not go ahead.
    dlg.beforeLogin = [this](int level) { return closeWindowsBeyond(level); };
    connect(&dlg, &LoginForm::loggedIn, this, &MainWindow::ApplyRights);
    if (dlg.exec() != QDialog::Accepted)
        return;
    const LoginSession &s = LoginSession::current();
    // Only a level above 2 on a login without a server role is warned about an empty password.
    if (s.LoginRights > 2 && !s.ServerRole && s.LoginPassword.isEmpty())
        Prompter::instance().information(QStringLiteral("您的登录密码为空，请及时通过“系统→修改密码”设置密码。"),
                                         QStringLiteral("提示"), this);
}

void MainWindow::m_modifpasswordClick()
{
    ChangePassForm dlg(this);
    dlg.exec();
}

void MainWindow::m_AboutClick()
{
    const ConnectionParams p = m_settings.connection();
    QString text = QStringLiteral("当前数据库：%1").arg(p.describe());
    if (p.engine == Engine::PostgreSQL)
        text += QStringLiteral("（PostgreSQL）");
    // Without an open connection, the text says either that the login connects as the person or
    // that no database is open; the organisation is added only with an open connection.
    if (!m_conn.isOpen() && ServerRights::opensAsPerson(p))
        text += QStringLiteral("\n（登录时以职员本人的身份连接）");
    else if (!m_conn.isOpen())
        text += QStringLiteral("\n（没有打开）");
    else if (!m_settings.organisationName().isEmpty())
        text += QStringLiteral("\n单位：%1").arg(m_settings.organisationName());
    AboutForm dlg(text, this);
    dlg.exec();
}

void MainWindow::m_BackupClick()
{
    if (!Rights::mayWrite(Rights::Administration, QStringLiteral("备份数据库"), this))
        return;
    Maintenance::backup(m_settings.connection(), this);
}

void MainWindow::m_RestoreClick()
{
    if (!Rights::mayWrite(Rights::Administration, QStringLiteral("恢复数据库"), this))
        return;
    Maintenance::RestoreSteps steps;
    // Every window and the connection go first: the restore takes the
    // register for itself, and nothing of this program may hold it open.
    steps.closeAll = [this] {
        if (!m_registry->queryCloseAll())
            return false;
        m_registry->destroyAll();
        m_conn.close();
        return true;
    };
    // The program goes on with the register as it now is; after a restore
    // its users and rights are those of the backup, so nobody stays logged in.
    steps.reopen = [this](bool restored) {
        if (restored)
            logOut();
        connectDatabase();
    };
    Maintenance::restore(m_settings.connection(), this, steps);
}

void MainWindow::m_ImportMdbClick()
{
    if (!Rights::mayWrite(Rights::Administration, QStringLiteral("导入旧数据库"), this))
        return;
    LegacyImportWindow::Steps steps;
    // Everything a window holds is read again from the imported register.
    steps.closeAll = [this] {
        if (!m_registry->queryCloseAll())
            return false;
        m_registry->destroyAll();
        return true;
    };
    // Its users and rights are the old program's: nobody stays logged in.
    steps.afterImport = [this] { logOut(); };
    LegacyImportWindow::run(m_conn, this, steps);
}

void MainWindow::bringToFront()
{
    // A minimised window is restored before it is raised and given focus.
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent *e)
{
    // A child window that refuses to close keeps the whole program open.
    if (!m_registry->queryCloseAll()) {
        e->ignore();
        return;
    }
    e->accept();
    // The connection is closed only once every child window has agreed to close.
    m_conn.close();
}
