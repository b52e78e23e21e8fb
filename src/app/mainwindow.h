#pragma once
#include "data/connection.h"
#include "data/settings.h"
#include "queries/duelist.h"

#include <QHash>
#include <QMainWindow>

class ChildWindowRegistry;
class DueReader;
class QToolButton;
class HelpWindow;
class QLabel;
class QMdiArea;
class QMenu;
class QToolBar;

// The main form: the MDI frame every function opens in, with the main menu,
// the login, bill and help toolbars, the two status panels, the one database
// connection of the program and the child-window registry.
//
// Menu entries and toolbar buttons are QActions named as in the rest of the
// program (objectName "m_dept", "b_Login", ...); action(name) finds them.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(const Settings &settings, QWidget *parent = nullptr);
    ~MainWindow() override;

    // Opens the register the settings name; the connection every window uses.
    // When it cannot be opened the reason is shown in a message box ("错误"),
    // after `splash` (if any) is closed so it cannot hide the message, and
    // false is returned; the program runs on without a connection and every
    // window reports the data it cannot read.
    bool connectDatabase(QWidget *splash = nullptr);
    Connection &connection() { return m_conn; }

    // Enables the menu entries and shows the bill toolbar for a rights level,
    // and writes the login line of the current LoginSession.
    void ApplyRights(int level);
    // Nobody logged in: the entries of before the first login, an empty login line.
    void logOut();

    ChildWindowRegistry &registry() { return *m_registry; }
    QAction *action(const QString &name) const { return m_actions.value(name); }
    QToolBar *billToolBar() const { return m_billBar; }
    QString statusPanelText(int panel) const;
    // What the last bill window reported done (a save, a tally), beside the panels.
    QString statusNote() const;
    // 到期提醒 in the status bar: the counts of what is overdue or near its
    // end of life, read in the background after a login of level 1 or more
    // and after each tally; a click opens the 到期提醒 window. Hidden otherwise.
    QToolButton *dueButton() const { return m_due; }
    DueReader *dueReader() const { return m_dueReader; }

    // "台帐管理" opens the ledger window and switches it to management mode.
    // The real ledger window does it itself (childwindows.cpp); otherwise the children AppendBtn and DelBtn are hidden, the
    // QLabel TitleLabel and the caption become "物品台帐管理" and the
    // property "managementMode" is set.
    static void switchToManagementMode(QWidget *ledgerWindow);

    // The registry key of the active child window (empty when none).
    QString activeWindowKey() const;
    // 帮助 → 帮助 and the toolbar's 帮助 open the guide; F1 opens the page
    // of the active window. The help window stays beside the main window.
    void showHelp(const QString &page);
    HelpWindow *helpWindow() const { return m_help; }

public slots:
    // Another start of the program asked this copy to come forward.
    void bringToFront();

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    void setAuditUser();
    QAction *makeAction(const QString &name, const QString &caption, const QString &hint, const QString &icon, bool enabled);
    void buildMenus();
    void buildToolBars();
    // Fills the 窗口 menu, as it opens, with the windows open now.
    void listOpenWindows(QMenu *menu);
    void openChild(const QString &entry);
    // The menu entries, the bill toolbar and its entry in the toolbars' context menu for a level.
    void applyGrant(int level);
    // Reads the 到期提醒 counts again for the current login (none: hidden).
    void refreshDueCounts();
    void showDueCounts(const DueList::Counts &c, int days);
    void showDueText(const QString &text, const QString &tip);
    // The rights level an open child window needs: its own (Rights::LevelProperty)
    // or else the lowest of the menu entries that open it.
    int levelOfWindow(QWidget *w) const;
    // Closes, the top one first, every open window a login of `level` may
    // not use; each asks about unsaved changes as its close does. False when
    // one of them stays (the clerk chose 取消).
    bool closeWindowsBeyond(int level);

    void m_loginClick();
    void m_modifpasswordClick();
    void m_AboutClick();
    void m_deptClick();
    void m_ArchivesClick();
    void m_BackupClick();
    void m_RestoreClick();
    void m_ImportMdbClick();

    Settings m_settings;
    Connection m_conn;
    QMdiArea *m_mdi;
    ChildWindowRegistry *m_registry;
    QHash<QString, QAction *> m_actions;
    QToolBar *m_loginBar = nullptr;
    QToolBar *m_billBar = nullptr;
    QToolBar *m_helpBar = nullptr;
    QLabel *m_panels[2] = {nullptr, nullptr};
    QLabel *m_note = nullptr;
    QToolButton *m_due = nullptr;
    DueReader *m_dueReader = nullptr;
    int m_level = 0; // the rights level applied last
    HelpWindow *m_help = nullptr;
};
