/*
 * Tests the window that maintains six code tables, one page per table, switched by page buttons.
 * addName drives each page as a user would: append a row, then set its name through the grid's
 * model. The tests check titles and headers per page, one save for all pages, the save question on
 * close, and that one failing table reports alone and keeps its change. They also cover the open
 * cell editor, delete on an empty page and over-long names.
 */
#include "common/datagrid.h"
#include "common/prompter.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "reference/codetableswindow.h"
#include "support/logins.h"
#include "support/enginesuite.h"
#include "support/testdb.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

class TestCodeTablesWindow : public EngineSuite {
    Q_OBJECT
    QVariant dbValue(const QString &sql, const QVariantList &args = {}) { return db->conn().scalar(sql, args); }
    // A real mouse click, so the button's clicked signal runs the window's own handler.
    static void click(QAbstractButton *b) { QTest::mouseClick(b, Qt::LeftButton); }

    // Appends a row on the shown page and types its name, as a user would.
    static void addName(CodeTablesWindow &w, const QString &name)
    {
        // Append makes the new record current, so the table's currentRow below is the new row and
        // column 0 is its name.
        click(w.appendButton());
        DataGrid *g = w.grid(w.currentPage());
        QVERIFY(g->model()->setData(g->model()->index(w.table(w.currentPage())->currentRow(), 0), name));
    }

private slots:
    // Runs before every test, so each test gets a fresh database opened after the admin session is
    // set.
    void init()
    {
        // The base-data windows write for a login with the rights of 系统管理.
        setAdminSession();
        OPEN_TEST_DB(db);
    }

    // Each row gives a page index, the window title expected after its button is clicked and the
    // header of the grid's first column.
    void pageTitlesFollowTheButtons_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("columnTitle");
        QTest::newRow("units") << 0 << "计量单位维护" << "计量单位";
        QTest::newRow("places") << 1 << "存放位置维护" << "存放位置";
        QTest::newRow("add modes") << 2 << "增加方式维护" << "增加方式";
        QTest::newRow("write-off modes") << 3 << "销账方式维护" << "销账方式";
        QTest::newRow("manufacturers") << 4 << "制造厂商维护" << "制造厂商";
        QTest::newRow("suppliers") << 5 << "供应厂商维护" << "供应厂商";
    }
    void pageTitlesFollowTheButtons()
    {
        QFETCH(int, page);
        QFETCH(QString, title);
        QFETCH(QString, columnTitle);
        CodeTablesWindow w(&db->conn());
        w.show();
        // Before any click the window shows page 0, whichever row is being run.
        QCOMPARE(w.pageTitle(), QString("计量单位维护"));
        click(w.pageButton(page));
        QCOMPARE(w.currentPage(), page);
        QCOMPARE(w.pageTitle(), title);
        QCOMPARE(w.grid(page)->model()->headerData(0, Qt::Horizontal).toString(), columnTitle);
    }

    // Rows added on page 0 and page 5 are both written by a single save, which shows the save
    // covers every page and not just the shown one.
    void savesEveryTableAndAsksOnClose()
    {
        ScopedScriptedPrompter prompter;
        CodeTablesWindow w(&db->conn());
        w.show();
        addName(w, "台");
        click(w.pageButton(5));
        addName(w, "华强公司");
        click(w.saveButton());
        QVERIFY(prompter->shown.empty());
        QCOMPARE(dbValue("select Name from Units").toString(), QString("台"));
        QCOMPARE(dbValue("select Name from Firm").toString(), QString("华强公司"));
        // After a successful save nothing is pending, so closing needs no question.
        QVERIFY(w.queryClose());
        // Changing only the supplier page raises the question.
        addName(w, "远方公司");
        // Answers are queued before close; Cancel keeps the window open, so close returns false.
        prompter->answers.push_back(Prompter::Cancel);
        QVERIFY(!w.close());
        QCOMPARE(prompter->lastText(), QString("数据已经修改，需要保存吗？"));
        // No closes without saving, so Firm still holds only the row saved earlier.
        prompter->answers.push_back(Prompter::No);
        QVERIFY(w.close());
        QCOMPARE(dbValue("select count(*) from Firm").toInt(), 1);
    }

    void oneFailingTableShowsOnlyItsMessage()
    {
        // A seeded row lets page 3 change an existing record (row 0) instead of appending one; its
        // Id 1 appears in the expected message.
        db->conn().exec("insert into DecMode (Name) values ('报废')");
        ScopedScriptedPrompter prompter;
        CodeTablesWindow w(&db->conn());
        w.show();
        for (int page = 0; page < CodeTablesWindow::PageCount; ++page) {
            click(w.pageButton(page));
            if (page == 3) {
                DataGrid *g = w.grid(3);
                QVERIFY(g->model()->setData(g->model()->index(0, 0), "报损"));
            } else {
                addName(w, QStringLiteral("名%1").arg(page));
            }
        }
        // Someone else removes the write-off mode this window changed.
        db->openAnother()->exec("delete from DecMode");
        click(w.saveButton());
        // Only the failing table reports, and the other five tables still get their single new row
        // each.
        QCOMPARE(prompter->texts(), QStringList{"减少方式代码表保存失败！\n记录（Id = 1）已被其他用户修改或删除，请刷新后再试。"});
        for (const char *t : {"Units", "Positions", "AddMode", "Factory", "Firm"})
            QCOMPARE(dbValue(QStringLiteral("select count(*) from %1").arg(t)).toInt(), 1);
        // The failed table keeps its pending change while a table that saved has none left.
        QVERIFY(w.table(3)->hasPendingUpdates());
        QVERIFY(!w.table(0)->hasPendingUpdates());
        // Yes whose save fails again keeps the window and the change.
        prompter->answers.push_back(Prompter::Yes);
        QVERIFY(!w.close());
        QVERIFY(w.table(3)->hasPendingUpdates());
    }

    void typedNameIsSavedFromTheOpenCell()
    {
        ScopedScriptedPrompter prompter;
        CodeTablesWindow w(&db->conn());
        w.show();
        // The window must be exposed before the append can show a visible cell editor.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        click(w.pageButton(4));
        click(w.appendButton());
        // Append opens the new row's cell for typing.
        auto *editor = w.grid(4)->viewport()->findChild<QLineEdit *>();
        QVERIFY(editor && editor->isVisible());
        // The text stays in the open editor and is never committed by hand, so the save has to
        // take it from the cell.
        QTest::keyClicks(editor, "Lenovo");
        click(w.saveButton());
        QVERIFY(prompter->shown.empty());
        QCOMPARE(dbValue("select Name from Factory").toString(), QString("Lenovo"));
        QVERIFY(w.queryClose());
    }

    void deleteOnAnEmptyPageDoesNothing()
    {
        // Units gets one row while page 1 stays empty.
        db->conn().exec("insert into Units (Name) values ('个')");
        ScopedScriptedPrompter prompter;
        CodeTablesWindow w(&db->conn());
        w.show();
        click(w.pageButton(1));
        click(w.deleteButton());
        // Delete with no rows shows no prompt and leaves nothing to save.
        QVERIFY(prompter->shown.empty());
        QVERIFY(w.queryClose());
        click(w.pageButton(0));
        click(w.deleteButton());
        // On page 0 the one unit is deleted, and the save then removes it from the database.
        QCOMPARE(w.table(0)->recordCount(), 0);
        click(w.saveButton());
        QCOMPARE(dbValue("select count(*) from Units").toInt(), 0);
    }

    void namesLongerThanTheColumnAreRefused()
    {
        ScopedScriptedPrompter prompter;
        CodeTablesWindow w(&db->conn());
        w.show();
        click(w.appendButton());
        DataGrid *g = w.grid(0);
        // Eleven characters are refused with one prompt, and the name stays null.
        QVERIFY(!g->model()->setData(g->model()->index(0, 0), QString(11, QChar(u'个'))));
        QCOMPARE(prompter->shown.size(), size_t(1));
        QVERIFY(w.table(0)->isNull("Name"));
    }
};

QTEST_MAIN(TestCodeTablesWindow)
#include "tst_reference_codetables.moc"
