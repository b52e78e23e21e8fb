// The main window: its menu and toolbars, rights, the child-window registry
// rules, the close queries of the child windows and start-up without a register.
#include "app/childwindowregistry.h"
#include "app/mainwindow.h"
#include "bills/billframe.h"
#include "bills/billwindows.h"
#include "common/datagrid.h"
#include "common/prompter.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "login/loginform.h"
#include "login/loginsession.h"
#include "login/rights.h"
#include "reference/assetledgerwindow.h"
#include "reference/staffwindow.h"
#include "stocktake/stocktakewindow.h"
#include "support/logins.h"
#include "support/testdb.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <memory>

// A child window with a close query whose answer the test sets, built the
// way the program's windows are.
class QueryWindow : public QWidget {
    Q_OBJECT
public:
    // The title is fixed here so a test can tell that the registry kept what the constructor
    // built; the connection pointer is kept so a test can check which connection the registry
    // hands to a window it builds.
    QueryWindow(Connection *conn, QWidget *parent) : QWidget(parent), conn(conn) { setWindowTitle(QStringLiteral("测试单据")); }
    Connection *conn;
    // This is the reply queryClose gives. It is false by default, so a close is refused until a
    // test sets it to true.
    bool answer = false;
    // Counts every call of queryClose, whether it comes from a close event or from a direct call.
    int asked = 0;
    // Only counts and replies; it shows no prompt, so a test needs no scripted answer for this
    // window.
    bool queryClose()
    {
        ++asked;
        return answer;
    }

protected:
    // A close goes through queryClose. A true answer lets it proceed; false keeps the window open,
    // and the caller (closeChild or the main window's close) sees that it stayed.
    void closeEvent(QCloseEvent *e) override
    {
        if (queryClose())
            e->accept();
        else
            e->ignore();
    }
};

// Each private slot is one test; QtTest runs initTestCase once first, then init before and cleanup
// after every test. m_dir lives as long as this object, so the database file in it, and every row
// written to it, carries over from one test to the next; tests that count rows therefore empty the
// tables first or insert only what is missing.
class TestAppMainWindow : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Replaces the program's message prompts with scripted ones; a test resets it to get real
    // message boxes and recreates it afterwards.
    std::unique_ptr<ScopedScriptedPrompter> m_prompter;
    // Held by pointer so that a test can destroy the window and build another with other settings.
    std::unique_ptr<MainWindow> m_w;

    // The scripted prompter whose answers a test sets and whose shown list records each message in
    // order.
    ScriptedPrompter &prompter() { return m_prompter->get(); }
    void newMainWindow(const Settings &settings, bool connect)
    {
        // The old window is destroyed before the new one is built, so two main windows never exist
        // at once.
        m_w.reset();
        m_w = std::make_unique<MainWindow>(settings);
        // On a failed connection QVERIFY leaves this helper early and records the failure, but the
        // calling test carries on.
        if (connect)
            QVERIFY(m_w->connectDatabase());
        // Shown so that the visibility checks on toolbars mean something: a child of a hidden
        // window never reports itself visible.
        m_w->show();
    }

    QStringList allWindowEntries() const
    {
        // Every entry that opens a child window: the query, bill and base-data lists joined
        // together.
        return Rights::queryEntries() + Rights::billEntries() + Rights::baseDataEntries();
    }
    // The frame of the active child window, or null when none is open.
    QMdiSubWindow *activeFrame() { return m_w->findChild<QMdiArea *>()->activeSubWindow(); }
    void enableAll()
    {
        setAdminSession();
        // Level 3 is the level that turns on every query, bill and base-data entry, as the
        // rightsLevels rows show.
        m_w->ApplyRights(3);
    }

    // Staff who log in with the rights levels 0 to 3 ("L0" … "L3", no
    // password), and a category to enter acquisitions under.
    void addUsersAndCategory()
    {
        Connection &c = m_w->connection();
        // Adds four staffers, L0 to L3, whose czqx equals their level; windowsFollowTheLogin
        // checks that LoginRights after their login equals that level.
        for (int level = 0; level <= 3; ++level) {
            const QString code = QStringLiteral("L%1").arg(level);
            // A staffer is inserted only when missing, because the database persists across tests
            // and the same code would otherwise be inserted again.
            if (c.scalar(QStringLiteral("SELECT count(*) FROM Staffer WHERE Code = ?"), QVariantList{code}).toInt() == 0)
                c.exec(QStringLiteral("INSERT INTO Staffer (Code, Name, czqx, Pass) VALUES (?, ?, ?, '')"),
                       QVariantList{code, QStringLiteral("级别%1").arg(level), level});
        }
        // Runs only when the table is empty: a root category '00' and one child '0001' under it,
        // which is the Type the acquisition tests enter.
        if (c.scalar(QStringLiteral("SELECT count(*) FROM AssetType")).toInt() == 0) {
            c.exec(QStringLiteral("INSERT INTO AssetType (Id, Code, Name, Parent_Id) VALUES ('00','00','全部',NULL)"));
            c.exec(QStringLiteral("INSERT INTO AssetType (Id, Code, Name, Parent_Id) VALUES ('0001','01','电脑','00')"));
        }
    }
    // 系统登录 as the clerk uses it: the code typed, 登录 clicked; from the
    // menu entry or from the tool bar's button.
    bool logInAs(const QString &code, const QString &entry = QStringLiteral("m_login"))
    {
        bool filled = false;
        // The zero-delay timer fires once an event loop runs, which is the login dialog's own loop
        // started by trigger(). If the active modal widget is not a LoginForm at that moment,
        // nothing is filled in and false is returned.
        QTimer::singleShot(0, this, [&] {
            auto *dlg = qobject_cast<LoginForm *>(QApplication::activeModalWidget());
            if (!dlg)
                return;
            // Set before the click, so true means the dialog was reached, not that the login
            // succeeded.
            filled = true;
            dlg->findChild<QLineEdit *>(QStringLiteral("CodeTextEdit"))->setText(code);
            QTest::mouseClick(dlg->findChild<QPushButton *>(QStringLiteral("Okbtn")), Qt::LeftButton);
            // A refused login leaves the dialog open; rejecting it ends its loop so that trigger()
            // returns.
            if (dlg->isVisible())
                dlg->reject();
        });
        // The entry argument chooses the path: the menu's m_login by default, or the tool bar's
        // b_Login.
        m_w->action(entry)->trigger();
        return filled;
    }
    QStringList openEntries(const QStringList &entries) const
    {
        // Keeps the order of the entries, so the result compares directly with a list written in
        // the same order.
        QStringList open;
        for (const QString &e : entries)
            if (m_w->registry().instance(e))
                open << e;
        return open;
    }
    // The bill toolbar's entry in the toolbars' context menu of the main window.
    QAction *billBarToggle(QMenu *menu) const
    {
        // Matched by pointer against the bill toolbar's own toggle action; returns null if the
        // menu does not hold it.
        for (QAction *a : menu->actions())
            if (a == m_w->billToolBar()->toggleViewAction())
                return a;
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        // Set once before the first window is built, so every test runs with it.
        qputenv("ZENTRAV_FAST_PWHASH", "1");
    }
    void init()
    {
        // Each test starts logged out, whatever the previous test left behind.
        LoginSession::reset();
        m_prompter = std::make_unique<ScopedScriptedPrompter>();
        // Every test gets a fresh, connected window on the same database file in m_dir.
        newMainWindow(Settings::forDatabase(m_dir.filePath(QStringLiteral("Zentrav.db"))), true);
    }
    void cleanup()
    {
        // The window goes first, then the prompter it may still call while closing, and the
        // session last.
        m_w.reset();
        m_prompter.reset();
        LoginSession::reset();
    }

    void menuAndToolBars()
    {
        // Sub-menus and their entries in order. Every hint of the menu is the
        // entry's caption (系统退出 and 关于 have none, and show no other).
        struct Sub { const char *name; const char *caption; QStringList entries; };
        // Each entry is written as objectName|text, the same form the loop below builds from the
        // actions.
        const QList<Sub> subs = {
            {"m_Sys", "系统(&S)", {"m_login|系统登录", "m_modifpassword|修改密码", "m_maintenance|系统维护", "m_ImportMdb|导入旧数据库…", "m_exit|系统退出"}},
            {"m_Manage", "物品管理(&M)", {"m_AddAsset|物品增加", "m_Archives|台帐管理", "m_Prepare|物品调拨", "m_Loan|物品借出",
                                      "m_Back|物品归还", "m_Maintain|物品维修", "m_Retake|维修完成", "m_DecAsset|物品销账", "m_Stocktake|资产盘点"}},
            {"m_Query", "系统查询(&Q)", {"m_QArchives|物品变动情况查询", "m_QAddAsset|物品增加单据查询", "m_QPrepare|物品调拨单据查询",
                                     "m_QLoan|物品借出单据查询", "m_QMaintain|物品维修单据查询", "m_QDecAsset|物品销账单据查询",
                                     "m_grloanlist|个人借用物品查询", "m_Due|到期提醒"}},
            {"m_Statistics", "统计报表(&R)", {"m_QSumy|物品分类汇总报表", "m_zcfllb|物品分类明细列表", "m_bmzcmxlb|部门物品明细列表",
                                          "m_AddList|新增物品明细列表", "m_decList|销账物品明细列表", "m_matureAssetList|到期资产明细列表"}},
            {"m_BasicInfo", "基础信息维护(&B)", {"m_dept|组织机构维护", "m_Staffer|职员档案维护", "m_Assetype|物品类别维护",
                                             "m_AssetArchives|物品台帐维护", "m_Codes|基础代码维护"}},
            {"m_Window", "窗口(&W)", {"m_Cascade|层叠", "m_Tile|平铺", "m_NextWindow|下一个"}},
            {"m_Helps", "帮助(&H)", {"m_Help|帮助", "m_About|关于"}},
        };
        const QList<QAction *> top = m_w->menuBar()->actions();
        // Exactly seven top-level menus, in this order.
        QCOMPARE(top.size(), subs.size());
        for (int i = 0; i < subs.size(); ++i) {
            QMenu *menu = top.at(i)->menu();
            QVERIFY(menu);
            QCOMPARE(menu->objectName(), QLatin1String(subs.at(i).name));
            QCOMPARE(menu->title(), QString::fromUtf8(subs.at(i).caption));
            QVERIFY(menu->isEnabled());
            // Hints are shown in every menu, and each action's tool tip must equal its text, which
            // rules out any other hint.
            QVERIFY(menu->toolTipsVisible());
            QStringList got;
            for (QAction *a : menu->actions()) {
                got << a->objectName() + QLatin1Char('|') + a->text();
                QCOMPARE(a->toolTip(), a->text());
            }
            QCOMPARE(got, subs.at(i).entries);
        }
        // 系统维护 under 系统: backup and restore.
        QMenu *maintenance = m_w->findChild<QMenu *>(QStringLiteral("m_maintenance"));
        QVERIFY(maintenance);
        QStringList got;
        for (QAction *a : maintenance->actions())
            got << a->objectName() + QLatin1Char('|') + a->text();
        // 系统维护 is itself a sub-menu, holding three entries.
        QCOMPARE(got, (QStringList{"m_Backup|数据库备份", "m_Restore|数据库恢复", "m_AuditLog|操作日志"}));

        // The toolbars, left to right, with their hints.
        const QStringList bars = {"LoginToolBar", "BillToolBar", "HelpToolBar"};
        // A separator is written as a bare |. Buttons are compared by their tool tip, since they
        // show icons only.
        const QList<QStringList> buttons = {
            {"b_Login|系统登录"},
            {"b_Archives|台帐管理", "b_AddAsset|增加物品", "b_Prepare|物品调拨", "b_loan|物品借出", "b_back|物品归还",
             "b_Maintain|物品维修", "b_Retake|维修完成", "b_DelAsset|物品销账"},
            {"b_help|帮助", "b_About|关于", "|", "b_Exit|系统退出"}};
        for (int i = 0; i < bars.size(); ++i) {
            auto *tb = m_w->findChild<QToolBar *>(bars.at(i));
            QVERIFY(tb);
            QCOMPARE(tb->toolButtonStyle(), Qt::ToolButtonIconOnly);
            QStringList got;
            for (QAction *a : tb->actions()) {
                got << (a->isSeparator() ? QStringLiteral("|") : a->objectName() + QLatin1Char('|') + a->toolTip());
                if (!a->isSeparator())
                    QVERIFY2(!a->icon().isNull(), qPrintable(a->objectName()));
            }
            QCOMPARE(got, buttons.at(i));
        }

        // The status bar: two panels of 400 px.
        for (int i = 0; i < 2; ++i)
            QCOMPARE(m_w->findChild<QLabel *>(QStringLiteral("StatusPanel%1").arg(i))->width(), 400);
        // A fresh, logged-out window carries the program name alone as its title.
        QCOMPARE(m_w->windowTitle(), QStringLiteral("Zentrav"));
    }

    void rightsLevels_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("queries");
        QTest::addColumn<bool>("bills");
        QTest::addColumn<bool>("baseData");
        // The rows for 4 and -1 lie outside 0 to 3: level 4 enables what level 3 does, and -1 what
        // level 0 does.
        QTest::newRow("0") << 0 << false << false << false;
        QTest::newRow("1") << 1 << true << false << false;
        QTest::newRow("2") << 2 << true << true << false;
        QTest::newRow("3") << 3 << true << true << true;
        QTest::newRow("4") << 4 << true << true << true;
        QTest::newRow("negative") << -1 << false << false << false;
    }
    void rightsLevels()
    {
        QFETCH(int, level);
        QFETCH(bool, queries);
        QFETCH(bool, bills);
        QFETCH(bool, baseData);
        // These entries stay enabled at every level, the negative one included.
        const QStringList always = Rights::alwaysEnabledEntries();
        const QStringList q = {"m_QArchives", "m_QAddAsset", "m_QPrepare", "m_QLoan", "m_QMaintain", "m_QDecAsset", "m_QSumy",
                               "m_zcfllb", "m_bmzcmxlb", "m_matureAssetList", "m_AddList", "m_decList", "m_grloanlist", "m_modifpassword"};
        const QStringList b = {"m_AddAsset", "m_Archives", "m_Prepare", "m_Loan", "m_Back", "m_Maintain", "m_Retake", "m_DecAsset",
                               "m_Stocktake"};
        const QStringList d = {"m_dept", "m_Staffer", "m_Assetype", "m_AssetArchives", "m_Codes"};

        // From everything on, and from everything off: the level alone decides.
        for (int from : {3, 0}) {
            m_w->ApplyRights(from);
            LoginSession s;
            s.LoginCode = QStringLiteral("u");
            s.LoginName = QStringLiteral("某人");
            s.LoginRights = level;
            s.LoginTime = QDateTime(QDate(2024, 1, 2), QTime(8, 9, 10));
            s.StafferId = 7;
            // The status text comes from the session set here, not from the level passed to
            // ApplyRights.
            LoginSession::set(s);
            m_w->ApplyRights(level);
            for (const QString &n : always)
                QVERIFY2(m_w->action(n)->isEnabled(), qPrintable(n));
            for (const QString &n : q)
                QVERIFY2(m_w->action(n)->isEnabled() == queries, qPrintable(n));
            for (const QString &n : b)
                QVERIFY2(m_w->action(n)->isEnabled() == bills, qPrintable(n));
            // Backup, restore, import and the audit log follow the base-data column, so they are
            // on only at level 3 and above.
            for (const QString &n : d + QStringList{"m_Backup", "m_Restore", "m_ImportMdb", "m_AuditLog"})
                QVERIFY2(m_w->action(n)->isEnabled() == baseData, qPrintable(n));
            // The bill toolbar is shown exactly when the bill entries are enabled.
            QCOMPARE(m_w->billToolBar()->isVisible(), bills);
            // Panel 1 shows the code in brackets, the name, ten spaces, then only the time of day
            // as hh:mm:ss; a login at 8:09:10 reads 08:09:10.
            QCOMPARE(m_w->statusPanelText(1), QStringLiteral("登录人：[u]某人          登录时间：08:09:10"));
            // m_Popedom stays disabled at every level, level 4 included.
            QVERIFY(!m_w->action(QStringLiteral("m_Popedom"))->isEnabled());
        }
    }

    void startsLoggedOut()
    {
        for (QAction *a : m_w->findChildren<QAction *>()) {
            const QString n = a->objectName();
            // Only m_ entries are checked, and a sub-menu's own action is skipped; menuAndToolBars
            // checks that those menus are enabled.
            if (!n.startsWith(QLatin1String("m_")) || a->menu())
                continue;
            // A fresh, logged-out window enables exactly the entries on the always-enabled list.
            QVERIFY2(a->isEnabled() == Rights::alwaysEnabledEntries().contains(n), qPrintable(n));
        }
        QVERIFY(!m_w->billToolBar()->isVisible());
        // The login and help toolbars are shown while logged out; only the bill toolbar waits for
        // rights.
        QVERIFY(m_w->findChild<QToolBar *>(QStringLiteral("LoginToolBar"))->isVisible());
        QVERIFY(m_w->findChild<QToolBar *>(QStringLiteral("HelpToolBar"))->isVisible());
        // With no login, panel 1 is empty.
        QCOMPARE(m_w->statusPanelText(1), QString());
    }

    void loginThroughTheMenu()
    {
        // The ini file is written beside the database before the window is rebuilt, so the new
        // window reads it.
        QSettings ini(m_dir.filePath(QStringLiteral("zentrav.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("General/OrganisationName"), QStringLiteral("某某研究所"));
        ini.sync();
        newMainWindow(Settings::forDatabase(m_dir.filePath(QStringLiteral("Zentrav.db"))), true);
        // Panel 0 shows the organisation name taken from the ini.
        QCOMPARE(m_w->statusPanelText(0), QStringLiteral("某某研究所"));
        prompter().clear();
        // The code is typed with spaces around it, yet the status bar below shows [Admin], so the
        // code is trimmed. This login goes through the toolbar's b_Login.
        QVERIFY(logInAs(QStringLiteral(" Admin "), QStringLiteral("b_Login")));
        for (const QString &n : allWindowEntries())
            QVERIFY2(m_w->action(n)->isEnabled(), qPrintable(n));
        QVERIFY(m_w->billToolBar()->isVisible());
        QVERIFY(m_w->statusPanelText(1).startsWith(QStringLiteral("登录人：[Admin]系统管理员          登录时间：")));
        // The administrator still has the empty password of a new register: a reminder, not a stop.
        QCOMPARE(prompter().shown.size(), size_t(1));
        QCOMPARE(prompter().shown.front().title, QStringLiteral("提示"));
        QVERIFY(prompter().shown.front().text.contains(QStringLiteral("修改密码")));
    }

    void secondClickBringsToFrontWithoutReload()
    {
        enableAll();
        // Counts the windows actually built, so a window brought to the front emits nothing.
        QSignalSpy created(&m_w->registry(), &ChildWindowRegistry::created);
        m_w->action(QStringLiteral("m_QArchives"))->trigger();
        QPointer<QWidget> first = m_w->registry().instance(QStringLiteral("m_QArchives"));
        QVERIFY(first);
        QCOMPARE(first->windowTitle(), QStringLiteral("物品变动查询"));
        // The first child window opens maximised.
        QVERIFY(activeFrame()->isMaximized());
        m_w->action(QStringLiteral("m_QLoan"))->trigger();
        QCOMPARE(activeFrame()->widget()->windowTitle(), QStringLiteral("物品借出查询"));

        // On the third trigger the first window returns to the front and nothing is built, so
        // three triggers give two creations.
        m_w->action(QStringLiteral("m_QArchives"))->trigger();
        QCOMPARE(activeFrame()->widget(), first.data());
        QCOMPARE(created.count(), 2);

        // Closed and clicked again: a fresh window.
        QVERIFY(ChildWindowRegistry::closeChild(first));
        // The registry forgets the window as soon as it is closed, before its widget is deleted.
        QVERIFY(!m_w->registry().instance(QStringLiteral("m_QArchives")));
        m_w->action(QStringLiteral("m_QArchives"))->trigger();
        QCOMPARE(created.count(), 3);
        // The widget is deleted later, hence the retry. By then the new window exists, and only
        // its frame and m_QLoan's frame remain.
        QTRY_VERIFY(first.isNull());
        QVERIFY(m_w->registry().instance(QStringLiteral("m_QArchives")));
        QCOMPARE(m_w->findChild<QMdiArea *>()->subWindowList().size(), 2);
    }

    // A frame deleted without closing (as the main window's teardown does):
    // its entry goes, the others stay.
    void frameDeletedWithoutClosingIsForgotten()
    {
        enableAll();
        QSignalSpy created(&m_w->registry(), &ChildWindowRegistry::created);
        m_w->action(QStringLiteral("m_QLoan"))->trigger();
        QPointer<QWidget> loans = m_w->registry().instance(QStringLiteral("m_QLoan"));
        m_w->action(QStringLiteral("m_QArchives"))->trigger();
        QPointer<QWidget> history = m_w->registry().instance(QStringLiteral("m_QArchives"));
        QVERIFY(loans && history);
        // The active frame is m_QArchives's, the last one opened. Deleting it deletes the widget
        // inside at once, so the QPointer is already null on the next line.
        delete activeFrame();
        QVERIFY(history.isNull());
        // The entry is dropped at once, with no close event involved.
        QVERIFY(!m_w->registry().instance(QStringLiteral("m_QArchives")));
        // Pending events are run so that any deferred clean-up has happened; m_QLoan's entry must
        // survive it.
        QCoreApplication::processEvents();
        QCOMPARE(m_w->registry().instance(QStringLiteral("m_QLoan")), loans.data());

        // m_QLoan still names the same window, so its trigger builds nothing; m_QArchives is built
        // afresh, which is the third creation.
        m_w->action(QStringLiteral("m_QLoan"))->trigger();
        QCOMPARE(created.count(), 2);
        m_w->action(QStringLiteral("m_QArchives"))->trigger();
        QCOMPARE(created.count(), 3);
        QVERIFY(m_w->registry().instance(QStringLiteral("m_QArchives")));
    }

    // 窗口 lists the open windows as the menu opens, the active one checked;
    // an entry brings its window to the front, also a minimised one.
    void windowMenuListsTheOpenWindows()
    {
        enableAll();
        QMenu *menu = m_w->findChild<QMenu *>(QStringLiteral("m_Window"));
        QVERIFY(menu);
        auto listed = [&] {
            // aboutToShow is emitted by hand, as the menu does when it opens, so the list is
            // rebuilt without the menu being shown.
            emit menu->aboutToShow();
            QStringList got;
            for (QAction *a : menu->actions())
                if (a->objectName() == QLatin1String("OpenWindowEntry"))
                    got << (a->isChecked() ? QStringLiteral("*") : QString()) + a->text();
            return got;
        };
        QCOMPARE(listed(), QStringList{});

        m_w->action(QStringLiteral("m_QArchives"))->trigger();
        m_w->action(QStringLiteral("m_QLoan"))->trigger();
        QCOMPARE(listed(), (QStringList{"&1 物品变动查询", "*&2 物品借出查询"}));

        // The list is made again each time: no entry twice, none for a closed window.
        activeFrame()->showMinimized();
        m_w->action(QStringLiteral("m_QMaintain"))->trigger();
        // Three windows give three entries, so the list is rebuilt each time rather than appended
        // to.
        QCOMPARE(listed().size(), 3);
        QMdiSubWindow *loans = nullptr;
        for (QMdiSubWindow *f : m_w->findChild<QMdiArea *>()->subWindowList())
            if (f->widget()->windowTitle() == QStringLiteral("物品借出查询"))
                loans = f;
        QVERIFY(loans && loans->isMinimized());
        // Triggering the entry of the minimised window restores it and makes it active.
        for (QAction *a : menu->actions())
            if (a->text() == QStringLiteral("&2 物品借出查询"))
                a->trigger();
        QCOMPARE(activeFrame(), loans);
        QVERIFY(!loans->isMinimized());
        // Exactly one entry is checked.
        QCOMPARE(listed().filter(QStringLiteral("*")), QStringList{"*&2 物品借出查询"});

        QVERIFY(ChildWindowRegistry::closeChild(loans->widget()));
        // The frame goes later, hence the retry; the closed window's entry then disappears.
        QTRY_COMPARE(listed().size(), 2);

        // 下一个 goes round the open windows; 平铺 shows them all at once.
        QMdiSubWindow *before = activeFrame();
        m_w->action(QStringLiteral("m_NextWindow"))->trigger();
        QVERIFY(activeFrame() != before);
        // Tiling leaves no frame maximised or minimised.
        m_w->action(QStringLiteral("m_Tile"))->trigger();
        for (QMdiSubWindow *f : m_w->findChild<QMdiArea *>()->subWindowList())
            QVERIFY(!f->isMaximized() && !f->isMinimized());
    }

    void deptWindowStaysWhereItIs()
    {
        enableAll();
        QSignalSpy created(&m_w->registry(), &ChildWindowRegistry::created);
        m_w->action(QStringLiteral("m_dept"))->trigger();
        QWidget *dept = m_w->registry().instance(QStringLiteral("m_dept"));
        QVERIFY(dept);
        m_w->action(QStringLiteral("m_Staffer"))->trigger();
        QMdiArea *area = m_w->findChild<QMdiArea *>();
        const QList<QMdiSubWindow *> order = area->subWindowList(QMdiArea::StackingOrder);
        QMdiSubWindow *active = area->activeSubWindow();
        QVERIFY(active->widget() != dept);

        // A second 组织机构维护, unlike the other entries, changes neither the stacking order nor the
        // active window, and it builds nothing.
        m_w->action(QStringLiteral("m_dept"))->trigger();
        QCOMPARE(area->subWindowList(QMdiArea::StackingOrder), order);
        QCOMPARE(area->activeSubWindow(), active);
        QCOMPARE(created.count(), 2);
        QCOMPARE(m_w->registry().instance(QStringLiteral("m_dept")), dept);
    }

    void ledgerManagementMode()
    {
        enableAll();
        // Uses isHidden rather than isVisible, so the button's own state counts, whatever its
        // parents show.
        auto visible = [](QWidget *w, const char *name) { return !w->findChild<QWidget *>(QLatin1String(name))->isHidden(); };
        auto heading = [](QWidget *w) { return w->findChild<QLabel *>(QStringLiteral("TitleLabel"))->text(); };

        m_w->action(QStringLiteral("m_AssetArchives"))->trigger();
        QPointer<QWidget> ledger = m_w->registry().instance(QStringLiteral("m_AssetArchives"));
        // Opened from 物品台帐维护, the ledger is in initialisation mode, with its append and delete
        // buttons showing.
        QCOMPARE(ledger->windowTitle(), QStringLiteral("物品台帐初始化"));
        QVERIFY(visible(ledger, "AppendBtn") && visible(ledger, "DelBtn"));
        // Its two print buttons run the item card and label print-outs.
        auto *lw = qobject_cast<AssetLedgerWindow *>(ledger.data());
        // Both print hooks are set on the window the registry built.
        QVERIFY(lw && lw->printCards && lw->printLabels);

        // 台帐管理 switches the open window, it does not open another.
        m_w->action(QStringLiteral("b_Archives"))->trigger();
        // The toolbar's b_Archives is registered under m_Archives and returns the very window that
        // was opened as m_AssetArchives, now switched to management mode.
        QCOMPARE(m_w->registry().instance(QStringLiteral("m_Archives")), ledger.data());
        QCOMPARE(ledger->windowTitle(), QStringLiteral("物品台帐管理"));
        // The frame's title follows the widget's title.
        QCOMPARE(activeFrame()->windowTitle(), QStringLiteral("物品台帐管理"));
        QCOMPARE(heading(ledger), QStringLiteral("物品台帐管理"));
        // Management mode hides the append and delete buttons.
        QVERIFY(!visible(ledger, "AppendBtn") && !visible(ledger, "DelBtn"));

        // The mode stays with the window.
        m_w->action(QStringLiteral("m_AssetArchives"))->trigger();
        // Going back through m_AssetArchives finds the same window, still in management mode.
        QCOMPARE(m_w->registry().instance(QStringLiteral("m_AssetArchives")), ledger.data());
        QCOMPARE(ledger->windowTitle(), QStringLiteral("物品台帐管理"));

        // Closed, the next 物品台帐维护 opens a fresh window in initialisation mode.
        QVERIFY(ChildWindowRegistry::closeChild(ledger));
        m_w->action(QStringLiteral("m_AssetArchives"))->trigger();
        QWidget *fresh = m_w->registry().instance(QStringLiteral("m_AssetArchives"));
        // After closeChild a new window is built, back in initialisation mode, and the old frame
        // no longer counts among the sub-windows.
        QVERIFY(fresh && fresh != ledger.data());
        QCOMPARE(fresh->windowTitle(), QStringLiteral("物品台帐初始化"));
        QVERIFY(visible(fresh, "AppendBtn"));
        QCOMPARE(m_w->findChild<QMdiArea *>()->subWindowList().size(), 1);
    }

    // Two bill windows in the MDI area; a save of the first one is refused
    // because another program holds the register's write lock, then saved
    // once the lock is gone. The message boxes are real ones. The first
    // window stays the active one with the focus in it all along, so the
    // next 登帐 tallies its own bill.
    void failedSaveKeepsTheBillWindowActive()
    {
        enableAll();
        LoginSession s;
        s.LoginCode = QStringLiteral("Admin");
        s.LoginName = QStringLiteral("系统管理员");
        s.LoginRights = 3;
        LoginSession::set(s);
        // With the scripted prompter gone, messages appear as real QMessageBox dialogs.
        m_prompter.reset(); // real message boxes
        QStringList shown;
        QTimer closer;
        // Every 20 ms, any active modal message box has its text recorded and is accepted, so each
        // modal loop ends without a click.
        connect(&closer, &QTimer::timeout, this, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                shown << box->text();
                box->accept();
            }
        });
        closer.start(20);

        m_w->activateWindow();
        // The main window must be active for the focus to land where the test puts it.
        QVERIFY(QTest::qWaitForWindowActive(m_w.get()));
        QMdiArea *area = m_w->findChild<QMdiArea *>();
        m_w->action(QStringLiteral("m_DecAsset"))->trigger();
        auto *other = qobject_cast<BillWindow *>(m_w->registry().instance(QStringLiteral("m_DecAsset")));
        m_w->action(QStringLiteral("m_AddAsset"))->trigger();
        auto *mine = qobject_cast<BillWindow *>(m_w->registry().instance(QStringLiteral("m_AddAsset")));
        QVERIFY(mine && other);
        QMdiSubWindow *mineFrame = area->activeSubWindow();
        QCOMPARE(mineFrame->widget(), mine);
        // The m_DecAsset window gets a pending bill as well, so a tally wrongly sent to it would
        // have something to act on.
        QTest::mouseClick(other->frame()->appendButton(), Qt::LeftButton); // the other window holds a bill too
        // The acquisition window is made active again before its Name editor is typed into.
        area->setActiveSubWindow(mineFrame);
        QTest::mouseClick(mine->frame()->appendButton(), Qt::LeftButton);
        QWidget *name = mine->editorOf(QStringLiteral("Name"));
        name->setFocus();
        QTest::keyClicks(name, QStringLiteral("PC100"));
        // The focus the main window holds (and gives back when it is active again) is in the first window.
        const auto stillMine = [&] {
            // Uses the main window's remembered focus widget, which stays set even while a message
            // box holds the application focus; the application focus must then be either null or
            // that same widget.
            QWidget *focus = m_w->focusWidget();
            return area->activeSubWindow() == mineFrame && focus && mine->isAncestorOf(focus) &&
                   (!QApplication::focusWidget() || QApplication::focusWidget() == focus);
        };
        const auto focusName = [&] { return m_w->focusWidget() ? m_w->focusWidget()->objectName() : QStringLiteral("no focus"); };
        QVERIFY(stillMine());

        Connection &conn = m_w->connection();
        // A busy wait of 200 ms brings the refused save back quickly.
        conn.exec(QStringLiteral("PRAGMA busy_timeout = 200")); // the lock is not worth 5 s of the suite's time
        Connection holder;
        // A second connection to the same register, with the same parameters.
        holder.open(conn.params());
        holder.begin(); // BEGIN IMMEDIATE: the write lock
        // The save is refused: one message box, the edit still pending, and the window and the
        // focus unchanged.
        QTest::mouseClick(mine->frame()->saveButton(), Qt::LeftButton);
        QCOMPARE(shown.size(), 1);
        QVERIFY(mine->frame()->hasPendingChanges());
        QVERIFY2(stillMine(), qPrintable(focusName()));

        // Once the lock is released, the same save passes without any message.
        holder.rollback();
        QTest::mouseClick(mine->frame()->saveButton(), Qt::LeftButton);
        QCOMPARE(shown.size(), 1);
        QVERIFY(!mine->frame()->hasPendingChanges());
        // The typed name has reached the register.
        QCOMPARE(conn.scalar(QStringLiteral("SELECT Name FROM Asset_Add")).toString(), QStringLiteral("PC100"));
        QVERIFY2(stillMine(), qPrintable(focusName()));
        // The next 登帐 is this window's: its bill is refused for its own reason.
        QTest::mouseClick(mine->frame()->tallyButton(), Qt::LeftButton);
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown.back(), QStringLiteral("增加数量为0，不可登帐！"));
        QVERIFY(stillMine());
        // Nothing reached Asset_Discard, so the other window's pending bill was not tallied.
        QCOMPARE(conn.scalar(QStringLiteral("SELECT count(*) FROM Asset_Discard")).toInt(), 0);
        // The refusal said why.
        QVERIFY2(shown.front().startsWith(QStringLiteral("保存失败！\n")) && shown.front().size() > 6, qPrintable(shown.front()));
    }

    // A login closes the windows its rights do not allow, the one on top
    // first, each asking about unsaved changes as its close does; the others
    // stay open. What Admin typed is saved as Admin's.
    void windowsFollowTheLogin_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QStringList>("staying");
        // Which windows stay, by level: the query from level 1, the bill windows from 2, and staff
        // and departments from 3.
        const QStringList queries{"m_QLoan"}, bills{"m_AddAsset", "m_Archives", "m_Stocktake"}, admin{"m_Staffer", "m_dept"};
        QTest::newRow("0") << 0 << QStringList();
        QTest::newRow("1") << 1 << queries;
        QTest::newRow("2") << 2 << queries + bills;
        QTest::newRow("3") << 3 << queries + bills + admin;
    }
    void windowsFollowTheLogin()
    {
        QFETCH(int, level);
        QFETCH(QStringList, staying);
        addUsersAndCategory();
        QVERIFY(logInAs(QStringLiteral("Admin")));
        QCOMPARE(LoginSession::current().LoginCode, QStringLiteral("Admin"));
        // The order matters, because openEntries keeps it and comparisons below use it.
        const QStringList all{"m_QLoan", "m_AddAsset", "m_Archives", "m_Stocktake", "m_Staffer", "m_dept"};
        for (const QString &e : all)
            m_w->action(e)->trigger();
        QCOMPARE(openEntries(all), all);
        // 台帐管理 is the ledger in management mode: a bill window.
        QCOMPARE(m_w->registry().instance(QStringLiteral("m_Archives"))->windowTitle(), QStringLiteral("物品台帐管理"));
        // Admin leaves a new acquisition unsaved.
        auto *bill = qobject_cast<BillWindow *>(m_w->registry().instance(QStringLiteral("m_AddAsset")));
        QTest::mouseClick(bill->frame()->appendButton(), Qt::LeftButton);
        // The row is posted to the list but not saved, which leaves a pending change.
        bill->list()->setValue(QStringLiteral("Name"), QStringLiteral("Admin 的电脑"));
        bill->list()->post();

        prompter().clear();
        // One scripted Yes: the bill window's question saves the row before the window closes.
        prompter().answers = {Prompter::Yes};
        QVERIFY(logInAs(QStringLiteral("L%1").arg(level)));
        QCOMPARE(LoginSession::current().LoginCode, QStringLiteral("L%1").arg(level));
        QCOMPARE(LoginSession::current().LoginRights, level);
        // Windows close later, hence the retry until only the level's windows remain.
        QTRY_COMPARE(openEntries(all), staying);
        Connection &c = m_w->connection();
        // Below level 2 the bill window closes. It asks one question, and Yes saves the row with
        // Admin's name, 系统管理员, as its Controller rather than the new user's name.
        if (level < 2) {
            QCOMPARE(prompter().texts(), QStringList{QStringLiteral("数据已经修改，需要保存吗？")});
            QCOMPARE(c.scalar(QStringLiteral("SELECT Controller FROM Asset_Add WHERE Name = 'Admin 的电脑'")).toString(),
                     QStringLiteral("系统管理员"));
        } else {
            // At level 2 and above the bill window stays open, asks nothing, and its row is still
            // unsaved.
            for (const ScriptedPrompter::Shown &m : prompter().shown)
                QVERIFY2(m.kind != QLatin1String("question"), qPrintable(m.text));
            QVERIFY(bill->frame()->hasPendingChanges());
        }
        QCOMPARE(m_w->action(QStringLiteral("m_Staffer"))->isEnabled(), level >= 3);
        QCOMPARE(m_w->billToolBar()->isVisible(), level >= 2);
        // Clears the acquisitions, because the database carries over to the next row.
        c.exec(QStringLiteral("DELETE FROM Asset_Add"));
    }

    // 取消 at a window's question keeps the earlier login whole: its
    // session, its menu and the window with what was typed in it.
    void cancelKeepsTheEarlierLogin()
    {
        addUsersAndCategory();
        QVERIFY(logInAs(QStringLiteral("Admin")));
        m_w->action(QStringLiteral("m_QLoan"))->trigger();
        m_w->action(QStringLiteral("m_AddAsset"))->trigger();
        m_w->action(QStringLiteral("m_Staffer"))->trigger();
        auto *bill = qobject_cast<BillWindow *>(m_w->registry().instance(QStringLiteral("m_AddAsset")));
        QTest::mouseClick(bill->frame()->appendButton(), Qt::LeftButton);
        prompter().clear();
        // Cancel at the question drops the whole new login.
        prompter().answers = {Prompter::Cancel};
        QVERIFY(logInAs(QStringLiteral("L0")));
        QCOMPARE(prompter().texts(), QStringList{QStringLiteral("数据已经修改，需要保存吗？")});
        QCOMPARE(LoginSession::current().LoginCode, QStringLiteral("Admin"));
        QVERIFY(m_w->action(QStringLiteral("m_dept"))->isEnabled());
        QVERIFY(m_w->statusPanelText(1).startsWith(QStringLiteral("登录人：[Admin]")));
        QCOMPARE(m_w->registry().instance(QStringLiteral("m_AddAsset")), bill);
        QVERIFY(bill->frame()->hasPendingChanges());
        // Nothing was saved: Cancel saves nothing.
        QCOMPARE(m_w->connection().scalar(QStringLiteral("SELECT count(*) FROM Asset_Add")).toInt(), 0);
    }

    // Every write asks the current login when it writes, whatever path
    // reaches it: windows Admin left open while the session became another
    // user's, their buttons, their keys, and the toolbars' context menu.
    void writesAskTheCurrentLogin_data()
    {
        QTest::addColumn<int>("level");
        for (int level = 0; level <= 3; ++level)
            QTest::newRow(qPrintable(QString::number(level))) << level;
    }
    void writesAskTheCurrentLogin()
    {
        QFETCH(int, level);
        // bills means bill writes are allowed, from level 2; admin means staff records may be
        // changed, only at level 3.
        const bool bills = level >= 2, admin = level >= 3;
        const QString billRefusal = QStringLiteral("（需要“单据处理”或“系统管理”权限）。");
        addUsersAndCategory();
        Connection &c = m_w->connection();
        // Both tables are emptied so that the counts below start from zero.
        c.exec(QStringLiteral("DELETE FROM Asset_Add"));
        c.exec(QStringLiteral("DELETE FROM Asset"));
        QVERIFY(logInAs(QStringLiteral("Admin")));
        m_w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_w.get()));
        // Admin opens 职员档案维护 and 物品增加, and saves two untallied acquisitions.
        m_w->action(QStringLiteral("m_Staffer"))->trigger();
        auto *staff = qobject_cast<StaffWindow *>(m_w->registry().instance(QStringLiteral("m_Staffer")));
        m_w->action(QStringLiteral("m_AddAsset"))->trigger();
        auto *bill = qobject_cast<BillWindow *>(m_w->registry().instance(QStringLiteral("m_AddAsset")));
        QVERIFY(staff && bill);
        BillFrame *f = bill->frame();
        // Two acquisitions with quantity 1: one to be deleted and one to be tallied.
        for (const char *name : {"要删除的", "要登帐的"}) {
            QTest::mouseClick(f->appendButton(), Qt::LeftButton);
            bill->list()->setValue(QStringLiteral("Name"), QString::fromUtf8(name));
            bill->list()->setValue(QStringLiteral("Type"), QStringLiteral("0001"));
            bill->list()->setValue(QStringLiteral("AddNumber"), 1);
            bill->list()->post();
        }
        // Saved through the frame directly while Admin is logged in; both rows stay untallied.
        QVERIFY(f->save());
        QCOMPARE(c.scalar(QStringLiteral("SELECT count(*) FROM Asset_Add")).toInt(), 2);

        // The session becomes the level's user without the windows closing.
        LoginSession s = LoginSession::current();
        // The session is swapped by hand, followed by ApplyRights, bypassing the login so that no
        // window closes.
        s.LoginCode = QStringLiteral("L%1").arg(level);
        s.LoginName = QStringLiteral("级别%1").arg(level);
        s.LoginRights = level;
        LoginSession::set(s);
        m_w->ApplyRights(level);
        prompter().clear();

        // The escalation: the user makes himself 系统管理 in the staff window and saves.
        QVERIFY(staff->staff()->locate(QStringLiteral("Code"), s.LoginCode));
        staff->staff()->setValue(QStringLiteral("czqx"), 3);
        staff->staff()->post();
        QTest::mouseClick(staff->saveButton(), Qt::LeftButton);
        // Only level 3 may save; its row is 3 already. Any other level keeps its own level and
        // gets one refusal.
        QCOMPARE(c.scalar(QStringLiteral("SELECT czqx FROM Staffer WHERE Code = ?"), QVariantList{s.LoginCode}).toInt(), admin ? 3 : level);
        QCOMPARE(prompter().texts(), admin ? QStringList() : QStringList{QStringLiteral("当前用户无权修改职员档案（需要“系统管理”权限）。")});
        prompter().clear();
        // Its 删除 takes no row off the list.
        const int staffRows = staff->staff()->recordCount();
        QTest::mouseClick(staff->deleteButton(), Qt::LeftButton);
        // A refused delete leaves the row count as it was, while level 3 loses one row.
        QCOMPARE(staff->staff()->recordCount(), admin ? staffRows - 1 : staffRows);
        QCOMPARE(prompter().texts(), admin ? QStringList() : QStringList{QStringLiteral("当前用户无权修改职员档案（需要“系统管理”权限）。")});
        // Drops the pending deletion so that nothing is saved later.
        staff->staff()->cancelUpdates();
        prompter().clear();

        // The acquisition window: 删除 and Ctrl+S, 登帐 and F9.
        m_w->findChild<QMdiArea *>()->setActiveSubWindow(m_w->registry().frame(QStringLiteral("m_AddAsset")));
        QVERIFY(bill->list()->locate(QStringLiteral("Name"), QStringLiteral("要删除的")));
        QTest::mouseClick(f->deleteButton(), Qt::LeftButton);
        f->grid()->setFocus();
        QTest::keyClick(f->grid(), Qt::Key_S, Qt::ControlModifier);
        // With rights, the deletion is saved and 1 row is left. Without them both rows stay, and
        // the delete and the Ctrl+S save each give one refusal.
        QCOMPARE(c.scalar(QStringLiteral("SELECT count(*) FROM Asset_Add")).toInt(), bills ? 1 : 2);
        if (!bills) {
            QCOMPARE(prompter().texts(), (QStringList{QStringLiteral("当前用户无权删除单据") + billRefusal,
                                                      QStringLiteral("当前用户无权保存单据") + billRefusal}));
            // The bill is still there, in the list as in the register.
            QVERIFY(bill->list()->locate(QStringLiteral("Name"), QStringLiteral("要删除的")));
        }
        prompter().clear();
        QVERIFY(bill->list()->locate(QStringLiteral("Name"), QStringLiteral("要登帐的")));
        QTest::mouseClick(f->tallyButton(), Qt::LeftButton);
        if (bills) {
            // Tallying a bill of quantity 1 makes exactly one item.
            QCOMPARE(c.scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt(), 1);
        } else {
            f->grid()->setFocus();
            // F9 is the tally key. The button and the key each give one refusal, nothing is
            // tallied, and both bills keep State 0.
            QTest::keyClick(f->grid(), Qt::Key_F9);
            QCOMPARE(prompter().texts(), (QStringList{QStringLiteral("当前用户无权登帐") + billRefusal, QStringLiteral("当前用户无权登帐") + billRefusal}));
            QCOMPARE(c.scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt(), 0);
            QCOMPARE(c.scalar(QStringLiteral("SELECT count(*) FROM Asset_Add WHERE State = 0")).toInt(), 2);
        }

        // The toolbars' context menu cannot bring the bill toolbar back, nor its buttons open a bill window.
        std::unique_ptr<QMenu> menu(m_w->createPopupMenu());
        QVERIFY(menu);
        QAction *toggle = billBarToggle(menu.get());
        QVERIFY(toggle);
        // The bill toolbar's toggle is usable only with bill rights.
        QCOMPARE(toggle->isVisible() && toggle->isEnabled(), bills);
        toggle->trigger();
        QCOMPARE(m_w->billToolBar()->isVisible(), false); // shown before for 2 and 3: hidden by the toggle; never shown for 0 and 1
        if (!bills) {
            // The first bill button is b_Archives, as menuAndToolBars lists; without rights its
            // trigger must open no ledger window.
            m_w->billToolBar()->actions().constFirst()->trigger();
            QVERIFY(!m_w->registry().instance(QStringLiteral("m_Archives")));
        }
        // Pending edits in both windows are dropped before cleanup destroys the main window.
        staff->staff()->cancelUpdates();
        bill->frame()->list()->cancelUpdates();
    }

    // A save and a tally are told in the main window's status bar: the
    // bill's code and, for a tally, the items it made or changed.
    void billWorkIsToldInTheStatusBar()
    {
        addUsersAndCategory();
        Connection &c = m_w->connection();
        c.exec(QStringLiteral("DELETE FROM Asset_Add"));
        c.exec(QStringLiteral("DELETE FROM Asset"));
        QVERIFY(logInAs(QStringLiteral("Admin")));
        prompter().clear();
        m_w->action(QStringLiteral("m_AddAsset"))->trigger();
        auto *bill = qobject_cast<BillWindow *>(m_w->registry().instance(QStringLiteral("m_AddAsset")));
        QVERIFY(bill);
        BillFrame *f = bill->frame();
        QTest::mouseClick(f->appendButton(), Qt::LeftButton);
        bill->list()->setValue(QStringLiteral("Name"), QStringLiteral("服务器"));
        bill->list()->setValue(QStringLiteral("Type"), QStringLiteral("0001"));
        // Quantity 5, so the tally below makes five items.
        bill->list()->setValue(QStringLiteral("AddNumber"), 5);
        bill->list()->post();
        // The bill's code is already filled in after the post, before any save.
        const QString code = bill->list()->value(QStringLiteral("Code")).toString();
        QVERIFY(!code.isEmpty());
        // There is no note until something is saved or tallied.
        QCOMPARE(m_w->statusNote(), QString());
        QTest::mouseClick(f->saveButton(), Qt::LeftButton);
        QCOMPARE(m_w->statusNote(), QStringLiteral("单据 %1 已保存").arg(code));
        QTest::mouseClick(f->tallyButton(), Qt::LeftButton);
        QCOMPARE(c.scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt(), 5);
        // The tally note adds the item count, here 5 items for a quantity of 5.
        QCOMPARE(m_w->statusNote(), QStringLiteral("单据 %1 已登帐（5 件物品）").arg(code));
        // The save and the tally both went through without any message.
        QVERIFY2(prompter().texts().isEmpty(), qPrintable(prompter().texts().join(QLatin1Char('\n'))));

        // A one-item bill, through the same path.
        m_w->action(QStringLiteral("m_Loan"))->trigger();
        auto *loan = qobject_cast<BillWindow *>(m_w->registry().instance(QStringLiteral("m_Loan")));
        QVERIFY(loan);
        QTest::mouseClick(loan->frame()->appendButton(), Qt::LeftButton);
        const qint64 item = c.scalar(QStringLiteral("SELECT min(Id) FROM Asset")).toLongLong();
        // pickAsset is replaced so that chooseAsset takes the lowest asset id instead of asking,
        // which gives the loan bill one item.
        loan->pickAsset = [item] { return std::optional<qint64>(item); };
        loan->chooseAsset();
        const QString loanCode = loan->list()->value(QStringLiteral("Code")).toString();
        QTest::mouseClick(loan->frame()->tallyButton(), Qt::LeftButton);
        QVERIFY2(prompter().texts().isEmpty(), qPrintable(prompter().texts().join(QLatin1Char('\n'))));
        QCOMPARE(m_w->statusNote(), QStringLiteral("单据 %1 已登帐（1 件物品）").arg(loanCode));
        // The note fits beside the panels at 1024×768.
        m_w->resize(1024, 768);
        auto *note = m_w->findChild<QLabel *>(QStringLiteral("StatusNote"));
        QVERIFY(note);
        QTRY_VERIFY2(note->width() >= note->sizeHint().width(), qPrintable(QStringLiteral("%1 < %2").arg(note->width()).arg(note->sizeHint().width())));
    }

    void exitAsksEveryChild()
    {
        enableAll();
        // The next m_AddAsset trigger builds a QueryWindow instead of the bill window, with the
        // main window's connection as the constructor's first argument.
        m_w->registry().plug<QueryWindow>(QStringLiteral("m_AddAsset"));
        m_w->action(QStringLiteral("m_QLoan"))->trigger();
        m_w->action(QStringLiteral("m_AddAsset"))->trigger();
        QPointer<QueryWindow> bill = qobject_cast<QueryWindow *>(m_w->registry().instance(QStringLiteral("m_AddAsset")));
        m_w->action(QStringLiteral("m_QDecAsset"))->trigger();
        QVERIFY(bill);
        QCOMPARE(bill->conn, &m_w->connection());
        QCOMPARE(bill->windowTitle(), QStringLiteral("测试单据"));

        // With the answer false, exit asks this window once and stops; the main window stays open
        // with all three frames.
        bill->answer = false;
        m_w->action(QStringLiteral("b_Exit"))->trigger();
        QCOMPARE(bill->asked, 1);
        QVERIFY(m_w->isVisible());
        QCOMPARE(m_w->findChild<QMdiArea *>()->subWindowList().size(), 3);
        // The window's own close box asks too.
        QVERIFY(!ChildWindowRegistry::closeChild(bill));
        // closeChild goes through the same closeEvent, so this is the second call.
        QCOMPARE(bill->asked, 2);
        QVERIFY(bill);

        // With the answer true, every child accepts and the main window closes.
        bill->answer = true;
        QVERIFY(m_w->close());
        QVERIFY(!m_w->isVisible());
    }

    // Closing the program with an unsaved bill behind another window: the
    // bill's window comes to the front before its question, which names it.
    void exitShowsTheWindowThatAsks()
    {
        enableAll();
        m_w->action(QStringLiteral("m_AddAsset"))->trigger();
        auto *bill = qobject_cast<BillWindow *>(m_w->registry().instance(QStringLiteral("m_AddAsset")));
        QVERIFY(bill);
        QTest::mouseClick(bill->frame()->appendButton(), Qt::LeftButton);
        QVERIFY(bill->frame()->hasPendingChanges());
        m_w->action(QStringLiteral("m_QLoan"))->trigger();
        QMdiArea *area = m_w->findChild<QMdiArea *>();
        QCOMPARE(area->activeSubWindow()->widget(), m_w->registry().instance(QStringLiteral("m_QLoan")));

        // What is in front when the question comes.
        struct Watching : ScriptedPrompter {
            QMdiArea *area = nullptr;
            QList<QWidget *> inFront;
            // Records the widget of the active frame each time a question comes, then answers as
            // the scripted prompter would.
            Answer question(const QString &text, const QString &title, QWidget *parent) override
            {
                inFront << (area->activeSubWindow() ? area->activeSubWindow()->widget() : nullptr);
                return ScriptedPrompter::question(text, title, parent);
            }
        };
        auto watching = std::make_unique<Watching>();
        Watching *p = watching.get();
        p->area = area;
        p->answers = {Prompter::Cancel};
        // Installed in place of the scoped prompter's own prompter.
        Prompter::install(std::move(watching));
        const bool closed = m_w->close();
        // The recorded data is copied out before the prompters are replaced below.
        const QList<QWidget *> inFront = p->inFront;
        const std::vector<ScriptedPrompter::Shown> shown = p->shown;
        m_prompter.reset();
        // A fresh scripted prompter serves the rest of the test and cleanup.
        m_prompter = std::make_unique<ScopedScriptedPrompter>();

        QVERIFY(!closed);
        // Exactly one question, asked while the bill's window was in front, although m_QLoan's
        // window was active before the close.
        QCOMPARE(inFront, QList<QWidget *>{bill});
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown[0].text, QStringLiteral("数据已经修改，需要保存吗？"));
        // The question's title names the window that asks.
        QCOMPARE(shown[0].title, QStringLiteral("提示信息 — ") + bill->windowTitle());
        QVERIFY(!bill->windowTitle().isEmpty());
        QVERIFY(bill->frame()->hasPendingChanges());
        // Drops the unsaved row.
        bill->list()->cancelUpdates();
    }

    void startsWithoutARegister_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        // Each row names a broken start and a phrase that the error message must contain.
        QTest::newRow("missing folder") << "missing" << "文件夹不存在";
        QTest::newRow("not a database") << "garbage" << "不是 Zentrav 数据库";
        QTest::newRow("another program's database") << "foreign" << "不是 Zentrav 数据库";
        QTest::newRow("read-only file") << "readonly" << "只读";
        QTest::newRow("PostgreSQL unreachable") << "pg" << "无法连接数据库服务器";
    }
    void startsWithoutARegister()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        // For missing, two folders that do not exist are placed in the path, so the program would
        // have to create them.
        const QString path = dir.filePath(kind == QLatin1String("missing") ? QStringLiteral("no/such/Zentrav.db") : QStringLiteral("Zentrav.db"));
        QByteArray before;
        Settings settings = Settings::forDatabase(path);
        if (kind == QLatin1String("garbage")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // 4096 bytes of 'x': a file with the right name that is not a database.
            f.write(QByteArray(4096, 'x'));
        } else if (kind == QLatin1String("foreign")) {
            Connection c;
            c.open(ConnectionParams::sqlite(path));
            // A real SQLite database that holds only an unrelated table.
            c.exec(QStringLiteral("CREATE TABLE invoices (id INTEGER)"));
        } else if (kind == QLatin1String("readonly")) {
            {
                Connection c;
                // The connection is opened and closed inside the block, which leaves the file on
                // disk; after that, only the owner may read it.
                c.open(ConnectionParams::sqlite(path));
            }
            QFile::setPermissions(path, QFileDevice::ReadOwner);
            // The superuser can still write a read-only file, so this row is skipped in that case.
            if (QFileInfo(path).isWritable())
                QSKIP("running as root: a read-only file is still writable");
        } else if (kind == QLatin1String("pg")) {
            // Port 1 on the local machine, where no database server answers.
            ConnectionParams p = ConnectionParams::fromPgString(QStringLiteral("host=127.0.0.1 port=1 dbname=zentrav user=zentrav"));
            settings.setConnection(p);
        }
        // Any existing file is read in full so that it can be compared after the failed start.
        if (QFile::exists(path)) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            before = f.readAll();
        }

        // The fixture's window goes first; this one is built here so that the result of
        // connectDatabase is checked here.
        m_w.reset();
        prompter().clear();
        m_w = std::make_unique<MainWindow>(settings);
        // The reason is shown, then the main window opens all the same.
        QVERIFY(!m_w->connectDatabase());
        // Exactly one message, titled 错误, containing the row's reason.
        QCOMPARE(prompter().shown.size(), size_t(1));
        QCOMPARE(prompter().shown.front().title, QStringLiteral("错误"));
        QVERIFY2(prompter().shown.front().text.contains(reason), qPrintable(prompter().shown.front().text));
        m_w->show();
        QVERIFY(!m_w->connection().isOpen());
        // Even though it never opened, the window's connection is the current one.
        QCOMPARE(Connection::current(), &m_w->connection());
        // No organisation name is shown without a register.
        QCOMPARE(m_w->statusPanelText(0), QString());
        // Nothing was written, nothing was made.
        if (kind == QLatin1String("missing"))
            QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("no"))));
        // Every file that existed before keeps its bytes.
        if (!before.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), before);
        }

        // The program runs on: a login reports the database it cannot read.
        prompter().clear();
        // OK is clicked with no code typed, then the dialog is rejected to end its loop.
        QTimer::singleShot(0, this, [&] {
            if (auto *dlg = qobject_cast<LoginForm *>(QApplication::activeModalWidget())) {
                QTest::mouseClick(dlg->findChild<QPushButton *>(QStringLiteral("Okbtn")), Qt::LeftButton);
                dlg->reject();
            }
        });
        m_w->action(QStringLiteral("m_login"))->trigger();
        // The result is one message, no session, and base data still disabled.
        QCOMPARE(prompter().shown.size(), size_t(1));
        QVERIFY(!LoginSession::current().isLoggedIn());
        QVERIFY(!m_w->action(QStringLiteral("m_dept"))->isEnabled());
        if (kind == QLatin1String("readonly"))
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
};

// Builds the application object that widgets need and runs every private slot of
// TestAppMainWindow.
QTEST_MAIN(TestAppMainWindow)
#include "tst_app_mainwindow.moc"
