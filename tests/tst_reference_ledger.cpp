/*
 * Drives the asset ledger window against each engine the suite runs on. It covers the category
 * tree filtering the item list, appending only in a leaf category, saves that span several
 * categories and leave the tree and list as they were, failed saves that keep the edits, and the
 * two window modes. It also exercises the choice lists filled from the code tables, and how the
 * window behaves while a large ledger is still being read in the background. init() opens an empty
 * database under an administrator session. fixture() adds a small category tree with four items,
 * and the background tests add 300 more.
 */
#include "common/boundeditors.h"
#include "common/datagrid.h"
#include "common/datasettree.h"
#include "common/prompter.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "reference/assetledgerwindow.h"
#include "support/logins.h"
#include "support/enginesuite.h"
#include "support/testdb.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <algorithm>

class TestLedgerWindow : public EngineSuite {
    Q_OBJECT

    void addItem(const QString &code, const QString &name, const QString &type, int state = 1)
    {
        // Values are bound positionally. State defaults to 1, and B1 is given 4, which makes it
        // the written-off item that categoryFilter still expects to list.
        db->conn().exec(QStringLiteral("insert into Asset (Code, Name, Type, State) values (?,?,?,?)"), QVariantList{code, name, type, state});
    }
    // 00 全部 / 0001 电脑 (0101 台式机, 0102 笔记本) / 0002 家具 (empty leaf)
    void fixture()
    {
        // Arguments are id, code, name and parent id. 0002 has no children and no items, so it
        // serves as the empty leaf.
        db->addCategory("00", "00", "全部", QVariant());
        db->addCategory("0001", "01", "电脑", "00");
        db->addCategory("000101", "0101", "台式机", "0001");
        db->addCategory("000102", "0102", "笔记本", "0001");
        db->addCategory("0002", "02", "家具", "00");
        addItem("A1", "联想台式机", "000101");
        addItem("A2", "戴尔台式机", "000101");
        addItem("B1", "华为笔记本", "000102", 4);
        // No category has id 99, so X1 falls outside every tree node.
        addItem("X1", "无类别物品", "99");
    }
    QVariant dbValue(const QString &sql, const QVariantList &args = {}) { return db->conn().scalar(sql, args); }
    static void click(QToolButton *b) { QTest::mouseClick(b, Qt::LeftButton); }

private slots:
    void init()
    {
        // The base-data windows write for a login with the rights of 系统管理.
        setAdminSession();
        OPEN_TEST_DB(db);
    }

    // A large ledger opens on its first rows; a grey note in the top bar
    // says the rest is still being read, and goes once every row is in.
    void noteWhileTheRestIsRead()
    {
        // The destructor puts the default limits back even when a QVERIFY returns early, so later
        // tests see the usual reading behaviour. The smaller limits make a 304-row ledger count as
        // large.
        struct Restore {
            ~Restore() { Dataset::setBackgroundRows(200000, 2000); }
        } restore;
        Dataset::setBackgroundRows(100, 20);
        fixture();
        {
            // One transaction for all 300 inserts. Codes come out zero-padded, N000 to N299, so
            // they sort as text.
            Transaction tx(db->conn());
            for (int i = 0; i < 300; ++i)
                addItem(QStringLiteral("N%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("物品"), QStringLiteral("000101"));
            tx.commit();
        }
        if (TestDb::currentEngine() == Engine::PostgreSQL)
            db->conn().exec(QStringLiteral("ANALYZE asset")); // the server's estimate of the size decides
        AssetLedgerWindow w(&db->conn());
        w.show();
        auto *note = w.findChild<QLabel *>(QStringLiteral("NoteLabel"));
        QVERIFY(note);
        // Checked right after show(): the window is up while rows are still being read.
        QVERIFY(w.items()->isLoading());
        QVERIFY(note->isVisible());
        QCOMPARE(note->text(), QStringLiteral("正在读取其余物品……"));
        QSignalSpy loaded(w.items(), &Dataset::loaded);
        QVERIFY(loaded.wait(10000));
        QVERIFY(!note->isVisible());
        // 304 is the fixture's 4 items plus the 300 added above.
        QCOMPARE(w.items()->recordCount(), 304);
    }

    // While the rest of a large ledger is read the clerk works on: a letter
    // typed into the card goes in at once; a title click, Ctrl+End and a
    // find wait for every row, the note over the list says so, and once the
    // rows are in they are done over all of them, the card on the same item.
    // The readers hold their rows until let go, so the read is surely still
    // under way whatever the test waits for meanwhile.
    void workWhileTheRestIsRead_data()
    {
        QTest::addColumn<QString>("action");
        for (const char *a : {"type", "sort", "ctrlEnd", "find"})
            QTest::newRow(a) << QString::fromLatin1(a);
    }
    void workWhileTheRestIsRead()
    {
        QFETCH(QString, action);
        struct Restore {
            ~Restore()
            {
                // Readers are released before the limits are restored, so a failing row does not
                // leave held reads for the next test.
                Dataset::holdBackgroundReads(false);
                Dataset::setBackgroundRows(200000, 2000);
            }
        } restore;
        Dataset::setBackgroundRows(100, 20);
        fixture();
        {
            Transaction tx(db->conn());
            // names in another order than the items' keys
            for (int i = 0; i < 300; ++i)
                addItem(QStringLiteral("N%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("Item%1").arg(i * 37 % 300, 3, 10, QLatin1Char('0')),
                        QStringLiteral("000101"));
            tx.commit();
        }
        if (TestDb::currentEngine() == Engine::PostgreSQL)
            db->conn().exec(QStringLiteral("ANALYZE asset"));
        // Set before the window is built, so the background read starts held and stays under way
        // until released below.
        Dataset::holdBackgroundReads(true);
        AssetLedgerWindow w(&db->conn(), AssetLedgerWindow::Mode::Management);
        w.resize(1024, 700);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        Dataset *items = w.items();
        QVERIFY(items->isLoading());
        // Row 7 is one of the rows already read. Its id and name are kept to show later that the
        // card stayed on the same item.
        items->setCurrentRow(7);
        const qint64 item = items->asInt("Id");
        const QString name = items->asString("Name");
        // May be null until some action needs waiting. It is looked up again below for that
        // reason.
        auto *note = w.grid()->findChild<QLabel *>(QStringLiteral("WaitingNote"));

        if (action == QLatin1String("type")) {
            auto *edit = qobject_cast<QLineEdit *>(w.editorOf("Name"));
            edit->setFocus();
            edit->end(false);
            QTest::keyClicks(edit, "xyz");
            QVERIFY(items->isLoading()); // went in without waiting for the rest
            QCOMPARE(items->asString("Name"), name + "xyz");
            // Typing into the card needs no waiting, so no waiting text is set.
            QVERIFY(w.grid()->waitingText().isEmpty());
        } else if (action == QLatin1String("sort")) {
            w.grid()->clickTitle(2); // 物品名称, descending
            QVERIFY(items->isLoading());
            QCOMPARE(items->asInt("Id"), item);
            QVERIFY(w.grid()->waitingText().endsWith(QStringLiteral("读完后排序")));
        } else if (action == QLatin1String("ctrlEnd")) {
            w.grid()->setFocus();
            QTest::keyClick(w.grid(), Qt::Key_End, Qt::ControlModifier);
            QVERIFY(items->isLoading());
            QCOMPARE(items->asInt("Id"), item);
            QVERIFY(w.grid()->waitingText().endsWith(QStringLiteral("读完后转到最后一行")));
        } else {
            QVERIFY(w.grid()->findNext(QStringLiteral("N299")));
            QVERIFY(items->isLoading());
            QVERIFY(w.grid()->waitingText().endsWith(QStringLiteral("读完后查找“N299”")));
        }
        // Only the actions that must wait set a waiting text, and each one is prefixed the same
        // way and shown in the note over the grid.
        if (!w.grid()->waitingText().isEmpty()) {
            QVERIFY(w.grid()->waitingText().startsWith(QStringLiteral("正在读取… ")));
            note = w.grid()->findChild<QLabel *>(QStringLiteral("WaitingNote"));
            QVERIFY(note && note->isVisible());
        }
        // Events run while the reads are held, and the load must still be pending afterwards.
        QCoreApplication::processEvents(); // painting goes on meanwhile
        QVERIFY(items->isLoading());

        Dataset::holdBackgroundReads(false);
        // Polls until the released readers finish. The deferred sort, jump or find then runs over
        // all 304 rows.
        QTRY_VERIFY(!items->isLoading());
        QCOMPARE(items->recordCount(), 304);
        QVERIFY(w.grid()->waitingText().isEmpty());
        QVERIFY(!note || !note->isVisible());
        if (action == QLatin1String("type")) {
            QCOMPARE(items->asInt("Id"), item);
            QCOMPARE(items->asString("Name"), name + "xyz");
            QVERIFY(w.save());
            QCOMPARE(dbValue("select Name from Asset where Id = ?", {item}).toString(), name + "xyz");
        } else if (action == QLatin1String("sort")) {
            QCOMPARE(items->asInt("Id"), item);
            // Only the Item names are collected, since the fixture's four names are Chinese.
            // Reading them backwards and finding them ascending proves a descending sort over all
            // 300.
            QStringList names;
            for (int r = 0; r < items->recordCount(); ++r)
                if (const QString n = items->valueAt(r, items->fieldIndex("Name")).toString(); n.startsWith("Item"))
                    names << n;
            QCOMPARE(names.size(), 300);
            QVERIFY(std::is_sorted(names.rbegin(), names.rend()));
            QCOMPARE(w.grid()->currentIndex().row(), items->currentRow());
        } else if (action == QLatin1String("ctrlEnd")) {
            // 303 is the last index of 304 rows.
            QCOMPARE(items->currentRow(), 303);
            QCOMPARE(items->asString("Code"), QStringLiteral("X1")); // the last of the category order
            QCOMPARE(w.grid()->currentIndex().row(), 303);
        } else {
            QCOMPARE(items->asString("Code"), QStringLiteral("N299"));
            QCOMPARE(w.grid()->currentIndex().row(), items->currentRow());
        }
    }

    void categoryFilter()
    {
        fixture();
        AssetLedgerWindow w(&db->conn());
        w.show();
        // Unfiltered, the list also holds X1, whose category is unknown.
        QCOMPARE(w.items()->recordCount(), 4); // unfiltered until a node is chosen
        // An item whose category is unknown shows an empty category cell.
        QVERIFY(w.items()->locate("Code", "X1"));
        // Column 0 shows the category as [code]name, and it is empty when the type matches no
        // category.
        QCOMPARE(w.grid()->model()->index(w.items()->currentRow(), 0).data().toString(), QString());
        QVERIFY(w.items()->locate("Code", "A1"));
        QCOMPARE(w.grid()->model()->index(w.items()->currentRow(), 0).data().toString(), QString("[0101]台式机"));
        w.tree()->selectKey("00");
        // Under 00, X1 drops out, leaving A1, A2 and B1.
        QCOMPARE(w.items()->recordCount(), 3);
        w.tree()->selectKey("0001");
        QCOMPARE(w.items()->recordCount(), 3); // written-off items are listed and editable too
        QVERIFY(w.cardEnabled());
        w.tree()->selectKey("000102");
        QCOMPARE(w.items()->recordCount(), 1);
        QCOMPARE(static_cast<QLineEdit *>(w.editorOf("Name"))->text(), QString("华为笔记本"));
        QVERIFY(w.cardEnabled());
        w.tree()->selectKey("0002");
        QCOMPARE(w.items()->recordCount(), 0);
        // An empty category shows no record, so the card is disabled.
        QVERIFY(!w.cardEnabled());
    }

    void appendInALeaf()
    {
        fixture();
        ScopedScriptedPrompter prompter;
        AssetLedgerWindow w(&db->conn());
        w.show();
        // 0001 has children, so appending is refused with a message and no pending record is made.
        w.tree()->selectKey("0001");
        click(w.appendButton());
        QCOMPARE(prompter->texts(), QStringList{"必须指定到末级类别，才能添加物品！"});
        QVERIFY(!w.items()->hasPendingUpdates());
        w.tree()->selectKey("0002");
        QVERIFY(!w.cardEnabled());
        click(w.appendButton());
        // Still the single message from before: appending in the leaf 0002 asks nothing.
        QCOMPARE(prompter->shown.size(), size_t(1));
        QVERIFY(w.cardEnabled());
        // The new record takes its type from the category id, and its code and name from the
        // category's code and name. Dates default to today and the state to 1.
        QCOMPARE(w.items()->asString("Type"), QString("0002"));
        QCOMPARE(w.items()->asString("Code"), QString("02"));
        QCOMPARE(w.items()->asString("Name"), QString("家具"));
        QCOMPARE(w.items()->asDate("BuildDate"), QDate::currentDate());
        QCOMPARE(w.items()->asDate("BuyDate"), QDate::currentDate());
        QCOMPARE(w.items()->asInt("State"), 1);
        QVERIFY(w.items()->isNull("Add_Id"));
        auto *code = static_cast<QLineEdit *>(w.editorOf("Code"));
        QCOMPARE(code->text(), QString("02"));
        // Saving raises no message and writes the defaults, including a null Add_Id.
        w.items()->setValue("Code", "020001");
        click(w.saveButton());
        QCOMPARE(prompter->shown.size(), size_t(1));
        QCOMPARE(dbValue("select Type from Asset where Code='020001'").toString(), QString("0002"));
        QCOMPARE(dbValue("select State from Asset where Code='020001'").toInt(), 1);
        QVERIFY(dbValue("select Add_Id from Asset where Code='020001'").isNull());
    }

    void appendWithoutCategories()
    {
        ScopedScriptedPrompter prompter;
        AssetLedgerWindow w(&db->conn());
        w.show();
        click(w.appendButton());
        QCOMPARE(prompter->texts(), QStringList{"没有指定类别，不能添加物品！"});
    }

    void saveWritesOtherCategoriesAndRestoresTheList()
    {
        fixture();
        ScopedScriptedPrompter prompter;
        AssetLedgerWindow w(&db->conn());
        w.show();
        w.tree()->selectKey("000101");
        // The A2 change is posted under 000101 and stays pending after switching to 0001. A single
        // save there writes it together with B1's deletion.
        QVERIFY(w.items()->locate("Code", "A2"));
        w.items()->setValue("Model", "T100");
        w.items()->post();
        w.tree()->selectKey("0001");
        QVERIFY(w.items()->locate("Code", "B1"));
        click(w.deleteButton());
        QVERIFY(w.items()->locate("Code", "A1"));
        click(w.saveButton());
        QVERIFY(prompter->shown.empty());
        QCOMPARE(dbValue("select Model from Asset where Code='A2'").toString(), QString("T100"));
        QCOMPARE(dbValue("select count(*) from Asset where Code='B1'").toInt(), 0);
        // After the save, the tree keeps 0001, the list reloads without B1, and A1 stays current.
        QCOMPARE(w.tree()->selectedKey(), QString("0001"));
        QCOMPARE(w.items()->recordCount(), 2);
        QCOMPARE(w.items()->asString("Code"), QString("A1"));
    }

    void failedSaveRestoresTheListAndKeepsChanges()
    {
        fixture();
        ScopedScriptedPrompter prompter;
        AssetLedgerWindow w(&db->conn());
        w.show();
        w.tree()->selectKey("000101");
        QVERIFY(w.items()->locate("Code", "A2"));
        w.items()->setValue("Model", "T100");
        w.items()->post();
        // Another desk removes the item meanwhile.
        db->openAnother()->exec("delete from Asset where Code='A2'");
        click(w.saveButton());
        // One failure message. The list, the current record A2 and the pending change all survive,
        // so the clerk can retry.
        QCOMPARE(prompter->texts().size(), 1);
        QVERIFY2(prompter->lastText().startsWith("保存失败！\n记录（Id = "), qPrintable(prompter->lastText()));
        QCOMPARE(w.items()->recordCount(), 2);
        QCOMPARE(w.items()->asString("Code"), QString("A2"));
        QVERIFY(w.items()->hasPendingUpdates());
    }

    void modesAndPrintHooks()
    {
        fixture();
        ScopedScriptedPrompter prompter;
        AssetLedgerWindow w(&db->conn());
        w.show();
        QCOMPARE(w.title(), QString("物品台帐初始化"));
        QVERIFY(w.appendButton()->isVisible());
        // The hint names the button's key where it has one.
        QCOMPARE(w.printCardsButton()->toolTip(), QString("打印资产卡片（Ctrl+P）"));
        QCOMPARE(w.printLabelsButton()->toolTip(), QString("打印资产标签"));
        int listed = -1;
        // The hook replaces the report. It records the list size and moves to the last row, as a
        // report walking the list would.
        w.printCards = [&](AssetLedgerWindow &win) {
            listed = win.items()->recordCount();
            win.items()->last(); // the report walks the list
        };
        w.tree()->selectKey("000101");
        QVERIFY(w.items()->locate("Code", "A1"));
        const int row = w.items()->currentRow();
        click(w.printCardsButton());
        QCOMPARE(listed, 2);
        // The window puts the current row back after the hook has moved it.
        QCOMPARE(w.items()->currentRow(), row);
        // Management mode renames both the title and the window title, and hides appending and
        // deleting.
        w.setManagementMode();
        QCOMPARE(w.title(), QString("物品台帐管理"));
        QCOMPARE(w.windowTitle(), QString("物品台帐管理"));
        QVERIFY(!w.appendButton()->isVisible());
        QVERIFY(!w.deleteButton()->isVisible());
    }

    void choiceListsComeFromTheCodeTables()
    {
        fixture();
        // The unit list comes from the Units table.
        db->conn().exec("insert into Units (Name) values ('台')");
        db->conn().exec("insert into Units (Name) values ('套')");
        // Staff rows are the owner's to insert (Code is written only by the server's staff functions).
        db->owner().exec("insert into Staffer (Code, Name) values ('5','乙员工')");
        db->conn().exec("insert into Department (Id, Code, Name) values ('00','00','总部')");
        AssetLedgerWindow w(&db->conn());
        w.show();
        auto *unit = static_cast<QComboBox *>(w.editorOf("Unit"));
        QCOMPARE(unit->count(), 2);
        QCOMPARE(unit->itemText(1), QString("套"));
        // Each of the three staff fields lists the staffer inserted above and 系统管理员.
        for (const char *f : {"keeper", "Transactor", "User"}) {
            auto *c = static_cast<QComboBox *>(w.editorOf(f));
            QVERIFY(c->findText("乙员工") >= 0);
            QVERIFY(c->findText("系统管理员") >= 0);
        }
        QCOMPARE(static_cast<QComboBox *>(w.editorOf("Department"))->itemText(0), QString("总部"));
        // A typed value that is not in the list is kept as text.
        w.tree()->selectKey("000101");
        unit->setFocus();
        unit->lineEdit()->selectAll();
        QTest::keyClicks(unit->lineEdit(), "box");
        QCOMPARE(w.items()->asString("Unit"), QString("box"));
    }
};

QTEST_MAIN(TestLedgerWindow)
#include "tst_reference_ledger.moc"
