// Every window at the clerk's desk: the main window at 1024×768 (and at
// 1600×1000) over a generated register, each function opened from its menu
// entry. Nothing may be squeezed below the size it needs, cut off at the
// window's edge, or show a grid column narrower than its title.
#include "app/childwindowregistry.h"
#include "app/mainwindow.h"
#include "bills/billwindows.h"
#include "common/datagrid.h"
#include "common/datasettree.h"
#include "common/prompter.h"
#include "common/uilook.h"
#include "data/dataset.h"
#include "login/loginsession.h"
#include "login/rights.h"
#include "reference/assetledgerwindow.h"
#include "support/cli.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QTreeView>
#include <functional>

// Test object whose slots each build a fresh MainWindow over one database generated once in
// initTestCase. The main window, the scripted prompter and the login session are per-test state,
// torn down in cleanup, so every slot starts with no child window open.
class TestAppDesk : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Path of the generated database inside m_dir. The temporary directory, and so the file, lives
    // as long as this test object.
    QString m_db;
    // Replaced in init before every test. Several tests end by checking that nothing was shown
    // through it, so any dialog a window raises counts as a failure.
    std::unique_ptr<ScopedScriptedPrompter> m_prompter;
    // Owned here so cleanup can destroy the window explicitly. It is null between tests.
    std::unique_ptr<MainWindow> m_w;

    // Builds and shows the main window at the given size, then installs a login session and
    // applies the same rights level to the window.
    void openMain(const QSize &screen)
    {
        m_w = std::make_unique<MainWindow>(Settings::forDatabase(m_db));
        // A failed connection stops this helper here, before the window is sized or shown.
        QVERIFY(m_w->connectDatabase());
        m_w->resize(screen);
        m_w->show();
        LoginSession s;
        s.LoginCode = QStringLiteral("Admin");
        s.LoginName = QStringLiteral("系统管理员");
        s.LoginRights = 3;
        // Installs the session globally; cleanup resets it so the next test does not inherit this
        // login.
        LoginSession::set(s);
        // Applied after the session is set, with the same level the session carries.
        m_w->ApplyRights(3);
        // Waits until the window is really on screen, so the geometry checks that follow see
        // laid-out sizes.
        QVERIFY(QTest::qWaitForWindowExposed(m_w.get()));
    }
    // True once every list of the window has all its rows (a long one is
    // read in the background) and what it posted to itself on the way (its
    // layout, its grids' geometry) has been delivered.
    static bool settled(QWidget *w)
    {
        // Delivers whatever is already posted before looking at the lists, so work queued by
        // opening the window has had its turn.
        QCoreApplication::sendPostedEvents();
        // Gathers both the datasets parented under the window and those its grids hold, since a
        // grid's dataset need not be a child of the window.
        QList<Dataset *> lists = w->findChildren<Dataset *>();
        for (DataGrid *g : w->findChildren<DataGrid *>())
            lists << g->dataset();
        // A null dataset is skipped. One still loading makes the whole check false, so qWaitFor
        // polls again.
        for (const Dataset *ds : lists)
            if (ds && ds->isLoading())
                return false;
        // What the last lists to arrive posted (a model reset's new geometry).
        QCoreApplication::sendPostedEvents();
        // Reached only when no list is loading.
        return true;
    }
    // The window of a menu entry once it has settled; null when it does not open or settle.
    QWidget *open(const QString &entry)
    {
        // A null window from the registry passes straight through to the caller unchanged.
        QWidget *w = m_w->registry().open(entry);
        // Polls settled for up to 60 seconds. On timeout the window stays open but is reported as
        // null, and callers fail on that.
        if (w && !QTest::qWaitFor([w] { return settled(w); }, 60000))
            return nullptr;
        return w;
    }
    // True when some ancestor between w and top (top excluded) is a scroll area, where a label may
    // extend past the window's visible rectangle without being cut.
    static bool insideScrollArea(QWidget *w, QWidget *top)
    {
        for (QWidget *p = w->parentWidget(); p && p != top; p = p->parentWidget())
            if (qobject_cast<QAbstractScrollArea *>(p))
                return true;
        return false;
    }

    // What a clerk would see as broken in one window, in words.
    static QStringList faults(QWidget *w)
    {
        QStringList out;
        // The whole window's minimum size hint against its actual size. For example, a 1100×700
        // hint in a 1024×768 window yields "needs 1100×700, has 1024×768".
        const QSize need = w->minimumSizeHint();
        if (need.width() > w->width() || need.height() > w->height())
            out << QStringLiteral("needs %1×%2, has %3×%4").arg(need.width()).arg(need.height()).arg(w->width()).arg(w->height());
        const QRect area = w->rect();
        for (QLabel *l : w->findChildren<QLabel *>()) {
            // Skipped: hidden, empty, word-wrapping, scrolled or pixmap labels. Every other label
            // must reach its minimumSizeHint in both directions and lie wholly inside the window's
            // rectangle.
            if (!l->isVisibleTo(w) || l->text().isEmpty() || l->wordWrap() || insideScrollArea(l, w) || !l->pixmap().isNull())
                continue;
            // The label's rectangle in window coordinates, mapped from its top-left corner through
            // any nesting of layouts.
            const QRect r(l->mapTo(w, QPoint(0, 0)), l->size());
            const QSize min = l->minimumSizeHint();
            if (l->width() < min.width() || l->height() < min.height() || !area.contains(r))
                out << QStringLiteral("label “%1” cut (%2×%3 of %4×%5)").arg(l->text()).arg(l->width()).arg(l->height()).arg(min.width()).arg(min.height());
        }
        for (DataGrid *g : w->findChildren<DataGrid *>()) {
            // Hidden grids are skipped. In a visible one, each shown column must be at least as
            // wide as its title needs.
            if (!g->isVisibleTo(w))
                continue;
            // The cast relies on every DataGrid carrying a MarkedHeader, the class that provides
            // titleWidth.
            auto *h = static_cast<MarkedHeader *>(g->horizontalHeader());
            for (int c = 0; c < g->model()->columnCount(); ++c)
                if (!g->isColumnHidden(c) && h->sectionSize(c) < h->titleWidth(c))
                    out << QStringLiteral("%1: column “%2” %3 px, its title needs %4")
                               .arg(g->objectName(), g->model()->headerData(c, Qt::Horizontal).toString())
                               .arg(h->sectionSize(c))
                               .arg(h->titleWidth(c));
        }
        return out;
    }

    // The cells of a column whose text does not show whole (elided).
    static QStringList cutCells(DataGrid *g, int column)
    {
        QStringList out;
        // Text room is the column width less the focus-frame horizontal margin plus one pixel, on
        // each side. For example, a margin of 1 takes 4 px, leaving 96 of a 100 px column.
        const int margins = 2 * (g->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, g) + 1);
        const int room = g->columnWidth(column) - margins;
        for (int r = 0; r < g->model()->rowCount(); ++r) {
            const QString text = g->model()->index(r, column).data().toString();
            // Measured with the grid's own font. A text whose advance equals the room exactly
            // still counts as whole.
            if (g->fontMetrics().horizontalAdvance(text) > room)
                out << text;
        }
        return out;
    }
    // Index of the first column whose header text equals title exactly, or -1 when none does;
    // callers skip a grid on -1.
    static int columnOf(DataGrid *g, const QString &title)
    {
        for (int c = 0; c < g->model()->columnCount(); ++c)
            if (g->model()->headerData(c, Qt::Horizontal).toString() == title)
                return c;
        return -1;
    }

private slots:
    void initTestCase()
    {
        // Set in the test process before the generator starts, so the child QProcess inherits it
        // with the rest of the environment.
        qputenv("ZENTRAV_FAST_PWHASH", "1");
        m_db = m_dir.filePath(QStringLiteral("desk.db"));
        QProcess gen;
        // Generates the one database that all tests share, with fixed counts and a fixed seed, so
        // every run sees the same register.
        gen.start(cliProgram(),
                  {QStringLiteral("generate"), QStringLiteral("--db"), m_db, QStringLiteral("--items"), QStringLiteral("600"),
                   QStringLiteral("--bills"), QStringLiteral("120"), QStringLiteral("--seed"), QStringLiteral("18")});
        // Allows the generator two minutes. A non-zero exit fails with its standard error as the
        // message.
        QVERIFY(gen.waitForFinished(120000));
        QVERIFY2(gen.exitCode() == 0, gen.readAllStandardError().constData());
    }
    void init() { m_prompter = std::make_unique<ScopedScriptedPrompter>(); }
    // The window is destroyed first, before the prompter and the session that were set up for it.
    void cleanup()
    {
        m_w.reset();
        m_prompter.reset();
        LoginSession::reset();
    }

    // Each row runs everyWindowFitsTheScreen once, with the main window at that size.
    void everyWindowFitsTheScreen_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::newRow("1024x768") << QSize(1024, 768);
        QTest::newRow("1600x1000") << QSize(1600, 1000);
    }
    void everyWindowFitsTheScreen()
    {
        QFETCH(QSize, screen);
        openMain(screen);
        // Every entry of the three rights lists, in that order. An entry listed twice is opened
        // twice.
        const QStringList entries = Rights::billEntries() + Rights::queryEntries() + Rights::baseDataEntries();
        QStringList found;
        for (const QString &entry : entries) {
            if (entry == QLatin1String("m_modifpassword"))
                continue;
            // A window that fails to open or settle stops the test at once. Layout faults are only
            // collected, so that every window is reported in one run.
            QWidget *w = open(entry);
            QVERIFY2(w, qPrintable(entry));
            for (const QString &f : faults(w))
                found << entry + QStringLiteral(": ") + f;
            // Becomes null when the window is deleted, so the wait below never touches a freed
            // widget.
            const QPointer<QWidget> gone(w);
            ChildWindowRegistry::closeChild(w);
            QTRY_VERIFY2(gone.isNull(), qPrintable(entry)); // deleted on close: the next window opens alone
        }
        // All faults are printed before the single failing check, naming each entry that does not
        // fit.
        for (const QString &f : found)
            qInfo().noquote() << f;
        QVERIFY2(found.isEmpty(), "the windows above do not fit");
        // No dialog may have appeared through the scripted prompter during the whole walk.
        QVERIFY(m_prompter->get().shown.empty());
    }

    // Esc closes every window the menus open, as its 退出 button does, with
    // the focus wherever the window puts it when it opens.
    void escClosesEveryWindow()
    {
        openMain(QSize(1024, 768));
        // The main window must be active. Otherwise there is no application focus widget for the
        // Esc key to go to.
        QVERIFY(QTest::qWaitForWindowActive(m_w.get()));
        const QStringList entries = Rights::billEntries() + Rights::queryEntries() + Rights::baseDataEntries();
        QStringList stayed;
        for (const QString &entry : entries) {
            if (entry == QLatin1String("m_modifpassword"))
                continue;
            QWidget *w = open(entry);
            QVERIFY2(w, qPrintable(entry));
            // Esc goes to wherever the focus lands, so the test first waits until the focus is
            // inside the opened window.
            QTRY_VERIFY2(QApplication::focusWidget() && w->isAncestorOf(QApplication::focusWidget()), qPrintable(entry));
            const QPointer<QWidget> gone(w);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            // Gives Esc two seconds to delete the window. One that stays is recorded and closed
            // through the registry, so the walk goes on to the next entry.
            if (!QTest::qWaitFor([&gone] { return gone.isNull(); }, 2000)) {
                stayed << entry;
                ChildWindowRegistry::closeChild(w);
                QTRY_VERIFY2(gone.isNull(), qPrintable(entry));
            }
        }
        QVERIFY2(stayed.isEmpty(), qPrintable(QStringLiteral("Esc left open: ") + stayed.join(QStringLiteral(", "))));
        QVERIFY(m_prompter->get().shown.empty());
    }

    void ledgerShowsADozenRowsAboveItsCard()
    {
        openMain(QSize(1024, 768));
        auto *w = qobject_cast<AssetLedgerWindow *>(open(QStringLiteral("m_AssetArchives")));
        QVERIFY(w);
        DataGrid *g = w->grid();
        // Whole rows that fit, found by integer division of the viewport height by the default row
        // height. For example, a 300 px viewport with 24 px rows gives 12.
        const int rowsInView = (g->viewport()->height()) / g->verticalHeader()->defaultSectionSize();
        QVERIFY2(rowsInView >= AssetLedgerWindow::ListRowsInView, qPrintable(QString::number(rowsInView)));
        // It opens on the first row of its order, and that row is in view.
        QCOMPARE(w->items()->currentRow(), 0);
        // rowAt(0) is the row at the viewport's top pixel, so 0 means the list is not scrolled
        // down.
        QCOMPARE(g->rowAt(0), 0);
        // The card below shows all its fields without scrolling; the splitter
        // between them still moves both ways.
        auto *split = qobject_cast<QSplitter *>(g->parentWidget());
        // The grid's direct parent must be the splitter that separates it from the card.
        QVERIFY(split);
        auto *card = w->findChild<QAbstractScrollArea *>(QStringLiteral("CardArea"));
        QVERIFY(card);
        // A maximum of 0 means the card's content fits its viewport. QTRY allows for layout that
        // arrives after the window has settled.
        QTRY_COMPARE(card->verticalScrollBar()->maximum(), 0);
        for (const QString &field : {QStringLiteral("Code"), QStringLiteral("AppType"), QStringLiteral("Makeof"), QStringLiteral("Summary")}) {
            QWidget *e = w->editorOf(field);
            QVERIFY2(e && e->isVisible(), qPrintable(field));
            // Each editor's rectangle, in viewport coordinates, must lie inside the visible
            // viewport.
            QVERIFY2(card->viewport()->rect().contains(QRect(e->mapTo(card->viewport(), QPoint(0, 0)), e->size())), qPrintable(field));
        }
        // The category shows its whole name.
        QCOMPARE(g->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("物品分类"));
        const QStringList cut = cutCells(g, 0);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(", "))));
        // The splitter is moved 120 px toward the list, then to 60 px beyond the original the
        // other way. Each exact compare shows no minimum size clamped the move: {400, 300} becomes
        // {280, 420}, then {460, 240}.
        const QList<int> before = split->sizes();
        split->setSizes({before[0] - 120, before[1] + 120});
        QCOMPARE(split->sizes()[0], before[0] - 120);
        split->setSizes({before[0] + 60, before[1] - 60});
        QCOMPARE(split->sizes()[0], before[0] + 60);
    }

    // The category tree of the acquisition opens as wide as its longest
    // entry, however narrow its box, and stays on the screen.
    void categoryPopupShowsWholeEntries()
    {
        openMain(QSize(1024, 768));
        QWidget *w = open(QStringLiteral("m_AddAsset"));
        QVERIFY(w);
        auto *combo = w->findChild<LookupTreeCombo *>(QStringLiteral("AssetTypeDBLookupTreeView"));
        QVERIFY(combo);
        combo->showPopup();
        QTreeView *view = combo->treeView();
        // The tree view's top-level window is the popup itself.
        QWidget *popup = view->window();
        QTRY_VERIFY(popup->isVisible());
        // The popup must already be wider than the combo box.
        QVERIFY(popup->width() > combo->width());
        // The rightmost pixel any entry needs: its visual rectangle's left edge plus the icon
        // width plus the text advance, taking the maximum over every row of the model, depth
        // first.
        const auto widest = [view] {
            int need = 0;
            // Declared as std::function so the lambda can call itself for the children of each
            // row.
            std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
                for (int r = 0; r < view->model()->rowCount(parent); ++r) {
                    const QModelIndex i = view->model()->index(r, 0, parent);
                    need = std::max(need, view->visualRect(i).left() + view->iconSize().width() +
                                              view->fontMetrics().horizontalAdvance(i.data().toString()));
                    walk(i);
                }
            };
            walk(QModelIndex());
            return need;
        };
        // Polled because the popup may widen after it is shown; widest is recomputed on each try.
        QTRY_VERIFY2(widest() <= view->viewport()->width(), qPrintable(QStringLiteral("%1 > %2").arg(widest()).arg(view->viewport()->width())));
        // The popup's frame, decorations included, must lie inside the available geometry of the
        // combo's screen.
        QVERIFY(combo->screen()->availableGeometry().contains(popup->frameGeometry()));
        combo->hidePopup();
    }

    // The category summary shows every column whole at 1024×768, 期末价值 included.
    void summaryShowsEveryColumn()
    {
        openMain(QSize(1024, 768));
        QWidget *w = open(QStringLiteral("m_QSumy"));
        QVERIFY(w);
        auto *g = w->findChild<DataGrid *>(QStringLiteral("AssetAddDBGridEh"));
        QVERIFY(g && g->model()->rowCount() > 0);
        // The viewport must have a width before column edges can be measured against it.
        QVERIFY(QTest::qWaitFor([g] { return g->viewport()->width() > 0; }));
        for (int c = 0; c < g->model()->columnCount(); ++c) {
            const QString title = g->model()->headerData(c, Qt::Horizontal).toString();
            // The column's right edge in viewport coordinates. sectionViewportPosition already
            // allows for horizontal scrolling.
            const int right = g->horizontalHeader()->sectionViewportPosition(c) + g->columnWidth(c);
            QVERIFY2(right <= g->viewport()->width(), qPrintable(QStringLiteral("%1 ends at %2 of %3").arg(title).arg(right).arg(g->viewport()->width())));
            QVERIFY2(cutCells(g, c).isEmpty(), qPrintable(title + QStringLiteral(": ") + cutCells(g, c).join(QStringLiteral(", "))));
        }
    }

    // 维修单位 shows its whole text wherever it is listed.
    void serviceDeptShowsWhole()
    {
        openMain(QSize(1024, 768));
        // Counts the rows of every grid that has the column. The final check proves something was
        // looked at, since grids without the column are skipped.
        int seen = 0;
        for (const char *entry : {"m_Maintain", "m_Retake", "m_QMaintain"}) {
            QWidget *w = open(QLatin1String(entry));
            QVERIFY2(w, entry);
            for (DataGrid *g : w->findChildren<DataGrid *>()) {
                const int c = columnOf(g, QStringLiteral("维修单位"));
                if (c < 0)
                    continue;
                seen += g->model()->rowCount();
                const QStringList cut = cutCells(g, c);
                QVERIFY2(cut.isEmpty(), qPrintable(QLatin1String(entry) + QStringLiteral(": ") + cut.join(QStringLiteral(", "))));
            }
            // Closed before the next entry opens, so each window is checked alone.
            ChildWindowRegistry::closeChild(w);
        }
        QVERIFY(seen > 0);
    }

    void staffListsShowEveryColumnWhole()
    {
        openMain(QSize(1024, 768));
        for (const char *entry : {"m_Staffer", "m_grloanlist"}) {
            QWidget *w = open(QLatin1String(entry));
            QVERIFY2(w, entry);
            auto *g = w->findChild<DataGrid *>(QStringLiteral("StafferDBGridEh"));
            QVERIFY(g);
            // A horizontal scroll range of 0 means every column fits across the grid's width.
            QVERIFY2(g->horizontalScrollBar()->maximum() == 0, entry);
            ChildWindowRegistry::closeChild(w);
        }
    }

    void billLegendStaysInView()
    {
        openMain(QSize(1024, 768));
        for (const QString &entry : Rights::billEntries()) {
            // The ledger and the stocktake are no bill windows.
            if (entry == QLatin1String("m_Archives") || entry == QLatin1String("m_Stocktake"))
                continue;
            // qobject_cast gives null for a window that is not a BillWindow, so the check fails
            // naming the entry.
            auto *w = qobject_cast<BillWindow *>(open(entry));
            QVERIFY2(w, qPrintable(entry));
            for (QLabel *l : w->frame()->legendLabels()) {
                const QRect r(l->mapTo(w, QPoint(0, 0)), l->size());
                // Each legend label must be visible and lie whole inside the bill window's
                // rectangle.
                QVERIFY2(l->isVisible() && w->rect().contains(r), qPrintable(entry + QStringLiteral(": ") + l->text()));
            }
            ChildWindowRegistry::closeChild(w);
        }
    }

    void codeTablesOpenAtTheirOwnSize()
    {
        openMain(QSize(1024, 768));
        // The ledger opens first, and the code table opens over it.
        QWidget *ledger = open(QStringLiteral("m_AssetArchives"));
        QWidget *codes = open(QStringLiteral("m_Codes"));
        QVERIFY(ledger && codes);
        auto *frame = qobject_cast<QMdiSubWindow *>(codes->parentWidget());
        QVERIFY(frame);
        QVERIFY(!frame->isMaximized());
        // The code table's size must equal exactly the size stored in its designed-size property.
        QCOMPARE(codes->size(), codes->property(UiLook::DesignedSizeProperty).toSize());
        // The maximised window under it stays maximised; brought forward again, each keeps its own way.
        QVERIFY(qobject_cast<QMdiSubWindow *>(ledger->parentWidget())->isMaximized());
        // The return values are ignored. Only the two frames' maximised states are checked after
        // the windows are brought forward again.
        open(QStringLiteral("m_AssetArchives"));
        open(QStringLiteral("m_Codes"));
        QVERIFY(!frame->isMaximized());
        QVERIFY(qobject_cast<QMdiSubWindow *>(ledger->parentWidget())->isMaximized());
    }

    void menusOpenWithAltAndTheirLetter()
    {
        openMain(QSize(1024, 768));
        // Each Alt+letter must open the popup menu whose object name is paired with it.
        const QList<std::pair<Qt::Key, QString>> letters = {{Qt::Key_S, QStringLiteral("m_Sys")},     {Qt::Key_M, QStringLiteral("m_Manage")},
                                                            {Qt::Key_Q, QStringLiteral("m_Query")},   {Qt::Key_R, QStringLiteral("m_Statistics")},
                                                            {Qt::Key_B, QStringLiteral("m_BasicInfo")}, {Qt::Key_H, QStringLiteral("m_Helps")}};
        for (const auto &[key, name] : letters) {
            QTest::keyClick(m_w.get(), key, Qt::AltModifier);
            QTRY_VERIFY2(QApplication::activePopupWidget(), qPrintable(name));
            QCOMPARE(QApplication::activePopupWidget()->objectName(), name);
            // Closed so that the next Alt press starts with no menu open.
            QApplication::activePopupWidget()->close();
        }
    }

    void toolbarIconsInColourWhileEnabled()
    {
        // The login, transfer, loan and return buttons are enabled: their
        // icons must not look like the grey of a disabled one.
        openMain(QSize(1024, 768));
        // Each action is looked up by object name and must exist and be enabled.
        for (const char *name : {"b_Login", "b_Prepare", "b_loan", "b_back"}) {
            QAction *a = m_w->action(QLatin1String(name));
            QVERIFY(a && a->isEnabled());
            const QImage img = a->icon().pixmap(32, 32).toImage();
            double chroma = 0;
            int opaque = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) {
                    const QColor c = img.pixelColor(x, y);
                    if (c.alpha() < 128)
                        continue;
                    ++opaque;
                    // Chroma is the largest channel minus the smallest, summed over pixels with
                    // alpha of at least 128. For example, (200, 80, 40) adds 160, while a grey
                    // (120, 120, 120) adds 0.
                    chroma += std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()});
                }
            // The average chroma per opaque pixel must exceed 40. std::max in the message keeps
            // the division defined when no pixel is opaque.
            QVERIFY2(opaque > 0 && chroma / opaque > 40, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(name)).arg(chroma / std::max(1, opaque))));
        }
    }
};

// Creates the application object and runs every private slot in declaration order, with init and
// cleanup around each one.
QTEST_MAIN(TestAppDesk)
#include "tst_app_desk.moc"
