/*
 * Tests the asset history window, which lists items under a category tree and fills one page per
 * kind of bill for the current item: acquisition, transfers, loans, repairs and write-off. Moving
 * to another item re-reads every bill dataset and its record panels, and choosing a tree node
 * narrows the items. Later tests check the layout of the panels and the item card at 1024x600, and
 * the colour given to each state.
 */
#include "common/datagrid.h"
#include "common/datasettree.h"
#include "common/recordpanels.h"
#include "data/dataset.h"
#include "queries/assethistorywindow.h"
#include "support/enginesuite.h"
#include "support/fixtures.h"
#include "support/testdb.h"

#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QtTest>

// The asset history follows one item through every bill that touched it.
class TestAssetHistory : public EngineSuite {
    Q_OBJECT
private slots:
    void init()
    {
        OPEN_TEST_DB(db);
        // 01 is the parent of 0101, and 03 has no items, for the empty-category case.
        c().exec("INSERT INTO AssetType (Id, Code, Name, Parent_Id) VALUES ('01','01','设备',NULL), ('0101','0101','电脑','01'), ('02','02','家具',NULL), ('03','03','空',NULL)");
        c().exec("INSERT INTO Asset_Add (Id, Code, Type, Name, BuildDate, AddNumber, Firm, State) VALUES (7, '2024010101', '0101', '电脑', ?, 1, '某公司', 1)",
                 QVariantList{QDate(2024, 1, 1)});
        // Only A1 links to the acquisition bill (Add_Id 7); B1 and A0 have none.
        c().exec("INSERT INTO Asset (Id, Code, Name, Type, Add_Id, State, Department) VALUES (1, 'A1', '电脑', '0101', 7, 4, '财务部'), "
                 "(2, 'B1', '桌子', '02', NULL, 1, '办公室'), (3, 'A0', '主机', '01', NULL, 2, '')");
        // two transfers, the later bill entered first
        c().exec("INSERT INTO Asset_Move (Id, Code, BuildDate, MoveDate, ToDept, State) VALUES (21, '2024030101', ?, ?, '办公室', 1), (20, '2024020101', ?, ?, '财务部', 0)",
                 QVariantList{QDate(2024, 3, 1), QDate(2024, 3, 2), QDate(2024, 2, 1), QDate(2024, 2, 2)});
        // A1 is on both transfers, and B1 only on bill 20.
        c().exec("INSERT INTO Asset_Move_Item (MoveId, AssetId, keeper, Place) VALUES (21, 1, '李四', '二楼'), (20, 1, '张三', '一楼'), (20, 2, '王五', '三楼')");
        c().exec("INSERT INTO Asset_Loan (Code, AssetId, LoanDate, Loaner, BackDate, Backer, State) VALUES ('2024040101', 1, ?, '赵六', ?, '赵六', 3)",
                 QVariantList{QDate(2024, 4, 1), QDate(2024, 4, 10)});
        c().exec("INSERT INTO Asset_Service (Code, AssetId, ServiceDate, ServiceDept, Cause, State) VALUES ('2024050101', 1, ?, '维修站', '不开机', 3)",
                 QVariantList{QDate(2024, 5, 1)});
        c().exec("INSERT INTO Asset_Discard (Code, AssetId, DecDate, DecType, Cause, State) VALUES ('2024060101', 1, ?, '报废', '老化', 1)",
                 QVariantList{QDate(2024, 6, 1)});
    }

    void followsAnItemThroughItsBills()
    {
        AssetHistoryWindow w(&c());
        QCOMPARE(w.windowTitle(), QStringLiteral("物品变动查询"));
        QCOMPARE(w.items()->recordCount(), 3); // no category chosen: every item
        QCOMPARE(w.pages()->currentIndex(), 0);
        QVERIFY(w.items()->locate("Code", "A1"));
        QCOMPARE(w.acquisition()->asString("Code"), QStringLiteral("2024010101"));
        QCOMPARE(w.findChild<QLineEdit *>("Firm")->text(), QStringLiteral("某公司"));
        QCOMPARE(columnTexts(*w.transfers(), "Code"), (QStringList{"2024020101", "2024030101"})); // older bill first, untallied too
        QCOMPARE(columnTexts(*w.transfers(), "keeper"), (QStringList{"张三", "李四"}));
        // One record panel per transfer row.
        QCOMPARE(w.transferPanels()->panelCount(), 2);
        QCOMPARE(columnTexts(*w.loans(), "BackDate").size(), 1);
        QCOMPARE(w.loans()->asString("Backer"), QStringLiteral("赵六")); // loan and return on one panel
        QCOMPARE(w.loanPanels()->panelCount(), 1);
        QCOMPARE(w.repairs()->asString("Cause"), QStringLiteral("不开机"));
        QCOMPARE(w.writeOff()->asString("DecType"), QStringLiteral("报废"));
        QCOMPARE(w.pages()->tabText(2), QStringLiteral("物品借出/归还单"));

        // an item entered on the ledger directly: empty acquisition page and no loans
        QVERIFY(w.items()->locate("Code", "B1"));
        QCOMPARE(w.acquisition()->recordCount(), 0);
        // B1 still shows its one transfer, bill 20.
        QCOMPARE(w.transfers()->recordCount(), 1);
        QCOMPARE(w.loans()->recordCount(), 0);
        QCOMPARE(w.loanPanels()->panelCount(), 0);
        QCOMPARE(w.writeOff()->recordCount(), 0);
    }

    void categoriesNarrowTheItems_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<QStringList>("codes");
        // Type 01 takes A0 directly and A1 through its child 0101.
        QTest::newRow("parent takes its children") << "01" << QStringList{"A1", "A0"};
        QTest::newRow("leaf") << "0101" << QStringList{"A1"};
        QTest::newRow("no items") << "03" << QStringList{};
    }
    void categoriesNarrowTheItems()
    {
        QFETCH(QString, category);
        QFETCH(QStringList, codes);
        AssetHistoryWindow w(&c());
        QVERIFY(w.tree()->selectKey(category));
        QCOMPARE(columnTexts(*w.items(), "Code"), codes);
        if (codes.isEmpty()) {
            QCOMPARE(w.acquisition()->recordCount(), 0);
            QCOMPARE(w.transfers()->recordCount(), 0);
            // With no current item, the bound Code editor is blank.
            QCOMPARE(w.findChild<QLineEdit *>("Code")->text(), QString());
        } else {
            // sorting by name keeps the category
            w.grid()->clickTitle(1);
            QCOMPARE(w.items()->recordCount(), codes.size());
        }
    }

    // Record panels read in two columns, dates in the short form and money
    // with two decimals, each panel as tall as its boxes; the item card above
    // keeps its height in a window of the size a 1024x768 screen leaves.
    void panelsAndCardReadable()
    {
        // Gives the repair a fee with one decimal and the asset a price, to check that money shows
        // a thousands separator and two decimals.
        c().exec("UPDATE Asset_Service SET Fee = 1234.5, IntendBackDate = ? WHERE AssetId = 1", QVariantList{QDate(2021, 9, 9)});
        c().exec("UPDATE Asset SET Price = 18821.71, TechnicalState = '良好' WHERE Id = 1");
        AssetHistoryWindow w(&c());
        // Shown on screen so the layout computes real geometry.
        w.resize(1024, 600);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.items()->locate("Code", "A1"));
        // Lets the layout caused by the item change settle before any geometry is read.
        QCoreApplication::processEvents();

        QCOMPARE(w.height(), 600); // nothing in it asks for more
        auto *card = w.findChild<QLineEdit *>("TechnicalState"); // the card's last row
        QCOMPARE(card->text(), QStringLiteral("良好"));
        QCOMPARE(w.findChild<QLineEdit *>("Price")->text(), QStringLiteral("18,821.71"));
        QVERIFY(card->isVisible());
        // The card's last box keeps at least its hinted height, and its bottom lies inside the
        // window.
        QVERIFY2(card->height() >= card->minimumSizeHint().height(), qPrintable(QString::number(card->height())));
        QVERIFY(card->mapTo(&w, QPoint(0, card->height())).y() <= w.height());
        // the colour legend under the pages shows too
        QLabel *legend = nullptr;
        // The legend is found by its text; if several labels match, the last one wins.
        for (QLabel *l : w.findChildren<QLabel *>())
            if (l->text() == QStringLiteral("已经销账"))
                legend = l;
        QVERIFY(legend && legend->isVisible());
        QVERIFY(legend->mapTo(&w, QPoint(0, legend->height())).y() <= w.height());

        // Each case names a page, its panel list, two editors that must share a row, an optional
        // full-width editor below them, and a field with its expected text.
        struct Case {
            int page;
            RecordPanelList *list;
            const char *left, *right; // a pair on one row
            const char *fullRow;      // a box on a row of its own, or null
            const char *field;
            QString shown;
        };
        // The loan page puts LoanTechState on a row of its own, and the repair page checks Cause
        // at full width and, in a second case, shows Fee as 1,234.50 from 1234.5.
        const Case cases[] = {
            {1, w.transferPanels(), "Code", "MoveDate", nullptr, "MoveDate", "2024/2/2"},
            {2, w.loanPanels(), "Code", "LoanDate", "LoanTechState", "BackDate", "2024/4/10"},
            {3, w.repairPanels(), "Code", "ServiceDate", "Cause", "IntendBackDate", "2021/9/9"},
            {3, w.repairPanels(), "Fee", "BackKeeper", nullptr, "Fee", "1,234.50"},
        };
        for (const Case &k : cases) {
            w.pages()->setCurrentIndex(k.page);
            QCoreApplication::processEvents();
            // Only the first panel on each page is checked.
            RecordPanel *p = k.list->panelOfRow(0);
            QVERIFY(p);
            QWidget *left = p->editorOf(k.left), *right = p->editorOf(k.right);
            QCOMPARE(left->geometry().top(), right->geometry().top());
            // The same top, with left ending before right begins, means the two sit side by side
            // without overlapping.
            QVERIFY(left->geometry().right() < right->geometry().left());
            if (k.fullRow) {
                QWidget *full = p->editorOf(k.fullRow);
                QVERIFY(full->geometry().top() > left->geometry().top());
                // The full-row box must reach the right box's edge, allowing one pixel for
                // rounding.
                QVERIFY(full->geometry().right() >= right->geometry().right() - 1);
            }
            QCOMPARE(static_cast<QLineEdit *>(p->editorOf(k.field))->text(), k.shown);
            // as tall as its boxes, no taller: no box squeezed, no stretched gaps
            QTRY_COMPARE(p->height(), p->sizeHint().height());
            // A loose upper bound that catches a panel stretched to fill the page.
            QVERIFY2(p->height() < 300, qPrintable(QString::number(p->height())));
        }
    }

    void rowColoursByState()
    {
        // States 1 and 3 have fixed colours; 2 and 4 need only differ from each other.
        QCOMPARE(AssetHistoryWindow::stateColour(1), QColor(255, 251, 240));
        QCOMPARE(AssetHistoryWindow::stateColour(3), QColor(192, 220, 192));
        QVERIFY(AssetHistoryWindow::stateColour(2) != AssetHistoryWindow::stateColour(4));
    }
};

QTEST_MAIN(TestAssetHistory)
#include "tst_queries_history.moc"
