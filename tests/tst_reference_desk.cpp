// The reference windows at the clerk's desk: the keys of their buttons,
// Esc while a cell is typed into, Tab through the staff record, the
// department panel and the top of the trees kept in view.
#include "common/datagrid.h"
#include "common/datasettree.h"
#include "common/prompter.h"
#include "common/recordpanels.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "reference/assettypewindow.h"
#include "reference/deptwindow.h"
#include "reference/staffwindow.h"
#include "support/logins.h"
#include "support/testdb.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

class ReferenceDeskTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDb> db;
    Connection &c() { return db->conn(); }
    QVariant dbValue(const char *sql) { return c().scalar(QLatin1String(sql)); }

    template <class W> std::unique_ptr<W> open(QSize size = QSize(1018, 640))
    {
        auto w = std::make_unique<W>(&c());
        w->resize(size);
        w->show();
        w->activateWindow();
        if (!QTest::qWaitForWindowActive(w.get()))
            return nullptr;
        return w;
    }
    // As the clerk sees it once the window has drawn itself.
    static bool inView(RecordPanelList *list, QWidget *panel)
    {
        QCoreApplication::processEvents();
        if (!panel || !panel->isVisible())
            return false;
        const QRect r(panel->mapTo(list->viewport(), QPoint(0, 0)), panel->size());
        return list->viewport()->rect().contains(r);
    }

private slots:
    void init()
    {
        // The base-data windows write for a login with the rights of 系统管理.
        setAdminSession();
        db = std::make_unique<TestDb>(Engine::SQLite);
    }
    void cleanup() { db.reset(); }

    void categoryWindowKeys()
    {
        c().exec("INSERT INTO AssetType (Id, Code, Name, Parent_Id) VALUES ('00','00','全部',NULL)");
        ScopedScriptedPrompter p;
        auto w = open<AssetTypeWindow>();
        QVERIFY(w);
        QCOMPARE(w->saveButton()->toolTip(), QStringLiteral("保存（Ctrl+S）"));
        QCOMPARE(w->closeButton()->toolTip(), QStringLiteral("退出（Esc）"));
        w->tree()->setFocus();
        // Ctrl+N adds a child of the chosen category, Insert another one.
        QTest::keyClick(w->tree(), Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(w->types()->asString("Id"), QStringLiteral("0001"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Insert);
        QCOMPARE(w->types()->asString("Id"), QStringLiteral("000101"));
        // Ctrl+Delete deletes the current one.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(w->types()->recordCount(), 2);
        // Typing a name into a cell: Esc cancels the typing, the window stays.
        DataGrid *g = w->grid();
        w->types()->locate("Id", "0001");
        g->setFocus();
        const QModelIndex nameCell = g->model()->index(w->types()->currentRow(), 1);
        g->setCurrentIndex(nameCell);
        g->edit(nameCell);
        QLineEdit *cell = qobject_cast<QLineEdit *>(g->cellEditor());
        QVERIFY(cell);
        QTest::keyClicks(cell, QStringLiteral("PC"));
        QTest::keyClick(cell, Qt::Key_Escape);
        QVERIFY(w->isVisible());
        QVERIFY(!g->cellEditor());
        QCOMPARE(w->types()->asString("Name"), QStringLiteral("NoName"));
        // Typed again, Ctrl+S in the cell saves what was typed.
        g->edit(nameCell);
        cell = qobject_cast<QLineEdit *>(g->cellEditor());
        QVERIFY(cell);
        cell->selectAll();
        QTest::keyClicks(cell, QStringLiteral("PC"));
        QTest::keyClick(cell, Qt::Key_S, Qt::ControlModifier);
        QVERIFY2(p->shown.empty(), qPrintable(p->texts().join(',')));
        QCOMPARE(dbValue("SELECT Name FROM AssetType WHERE Id='0001'").toString(), QStringLiteral("PC"));
        // Esc with nothing in progress closes the window.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!w->isVisible());
    }

    void tabThroughTheStaffRecordAsItReads()
    {
        c().exec("INSERT INTO Department (Id, Code, Name, Parent_Id) VALUES ('00','00','本单位',NULL)");
        // Staff rows are the owner's to insert (Code is written only by the server's staff functions).
        db->owner().exec("INSERT INTO Staffer (Code, Name, Dept_Id) VALUES ('S1','张三','00')");
        ScopedScriptedPrompter p;
        auto w = open<StaffWindow>();
        QVERIFY(w);
        QWidget *page = w->findChild<QTabWidget *>()->widget(0);
        w->editorOf("Code")->setFocus();
        QList<QWidget *> visited{QApplication::focusWidget()};
        for (int i = 0; i < 40; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            if (!page->isAncestorOf(QApplication::focusWidget()))
                break;
            visited << QApplication::focusWidget();
        }
        QCOMPARE(visited.size(), 25); // 23 boxes of the record and its two memos
        for (int i = 1; i < visited.size(); ++i) {
            const QPoint a = visited[i - 1]->mapTo(page, QPoint(0, 0)), b = visited[i]->mapTo(page, QPoint(0, 0));
            QVERIFY2(b.y() > a.y() + 5 || (qAbs(b.y() - a.y()) <= 5 && b.x() > a.x()), qPrintable(QString::number(i)));
        }
        // Then along the top bar as it reads, 退出 last.
        QStringList bar;
        for (int i = 0; i < 4; ++i) {
            bar << QApplication::focusWidget()->accessibleName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(bar, (QStringList{"增加", "删除", "保存", "退出"}));
    }

    void departmentPanelStaysInView()
    {
        c().exec("INSERT INTO Department (Id, Code, Name, Parent_Id) VALUES ('00','00','本单位',NULL)");
        for (int i = 1; i <= 9; ++i) {
            const QString id = QStringLiteral("000%1").arg(i);
            c().exec("INSERT INTO Department (Id, Code, Name, Parent_Id) VALUES (?,?,?,'00')", {id, id, QStringLiteral("部门%1").arg(i)});
            c().exec("INSERT INTO Department (Id, Code, Name, Parent_Id) VALUES (?,?,?,?)",
                     {id + QStringLiteral("01"), id + QStringLiteral("01"), QStringLiteral("科%1").arg(i), id});
        }
        ScopedScriptedPrompter p;
        auto w = open<DeptWindow>(QSize(1018, 640));
        QVERIFY(w);
        RecordPanelList *list = w->panels();
        // The top of the tree is open: the root's departments are in view and the root can be chosen.
        const QModelIndex root = w->tree()->model()->index(0, 0);
        QVERIFY(w->tree()->isExpanded(root));
        QVERIFY(w->tree()->visualRect(w->tree()->model()->index(8, 0, root)).isValid());
        QVERIFY(w->tree()->selectKey("0003"));
        QVERIFY(w->tree()->selectKey("00"));
        QCOMPARE(w->departments()->asString("Id"), QStringLiteral("00"));
        QVERIFY(inView(list, list->currentPanel()));

        // A new department under 0003 is current and its panel in view at once.
        QVERIFY(w->tree()->selectKey("0003"));
        QTest::mouseClick(w->appendButton(), Qt::LeftButton);
        QCOMPARE(w->departments()->asString("Id"), QStringLiteral("000302"));
        QVERIFY(inView(list, list->currentPanel()));
        // Scrolled away, a click on its node brings it back.
        list->verticalScrollBar()->setValue(0);
        QVERIFY(!inView(list, list->currentPanel()));
        QVERIFY(w->tree()->selectKey("000302"));
        QVERIFY(inView(list, list->currentPanel()));
        // A refused delete leaves the list where it is, the department's panel in view.
        QVERIFY(w->tree()->selectKey("0009"));
        const int at = list->verticalScrollBar()->value();
        QVERIFY(at > 0);
        QTest::mouseClick(w->deleteButton(), Qt::LeftButton);
        QCOMPARE(p->lastText(), QStringLiteral("本部门有下级部门,不可删除！"));
        QCOMPARE(w->departments()->asString("Id"), QStringLiteral("0009"));
        QVERIFY(inView(list, list->currentPanel()));
        QCOMPARE(list->verticalScrollBar()->value(), at);
    }
};

QTEST_MAIN(ReferenceDeskTest)
#include "tst_reference_desk.moc"
