/*
 * Tests the acquisition, transfer and write-off query windows against one fixed set of bills, with
 * today pinned so the default date window is predictable. Each bill table holds a State 0 bill
 * dated long ago, a State 1 bill inside the default window and a State 1 bill before it. The
 * expected lists show State 0 bills listed whatever their date and State 1 bills listed only
 * inside the window.
 */
#include "common/boundeditors.h"
#include "common/prompter.h"
#include "data/dataset.h"
#include "queries/billquerywindow.h"
#include "support/enginesuite.h"
#include "support/fixtures.h"
#include "support/testdb.h"

#include <QLineEdit>
#include <QToolButton>
#include <QtTest>

// The acquisition, transfer and write-off bill queries on both engines.
class TestBillQueries : public EngineSuite {
    Q_OBJECT
private slots:
    void init()
    {
        OPEN_TEST_DB(db);
        // Pins today to 2024-03-15, which makes the default start date 2024/2/15.
        BillQueryWindow::setTodayForTests(QDate(2024, 3, 15));
        c().exec("INSERT INTO AssetType (Id, Code, Name, Parent_Id) VALUES ('01','0101','电脑',NULL)");
        c().exec("INSERT INTO Asset (Id, Code, Name, Type, State) VALUES (1, 'A1', '电脑', '01', 4)");
        // Flat groups of four (Code, State, BuildDate, Type); D1 has no type.
        const QVariantList add{"D0", 0, QDate(2023, 1, 1), "01", "D1", 1, QDate(2024, 3, 1), QVariant(), "D2", 1, QDate(2024, 2, 1), "01"};
        for (int i = 0; i < add.size(); i += 4)
            c().exec("INSERT INTO Asset_Add (Code, State, BuildDate, Type, Name) VALUES (?,?,?,?,'电脑')", QVariantList{add[i], add[i + 1], add[i + 2], add[i + 3]});
        c().exec("INSERT INTO Asset_Move (Id, Code, State, BuildDate, ToDept) VALUES (1,'M0',0,?,'甲'), (2,'M1',1,?,'乙'), (3,'M2',1,?,'丙')",
                 QVariantList{QDate(2022, 1, 1), QDate(2024, 3, 10), QDate(2024, 1, 1)});
        c().exec("INSERT INTO Asset_Move_Item (MoveId, AssetId, keeper) VALUES (2, 1, '张三'), (2, 9, '李四')");
        // write-offs are listed by their write-off date, not the bill date
        c().exec("INSERT INTO Asset_Discard (Code, AssetId, State, BuildDate, DecDate) VALUES ('X0',1,0,?,?), ('X1',1,1,?,?), ('X2',9,1,?,?)",
                 QVariantList{QDate(2020, 1, 1), QDate(2020, 1, 1), QDate(2023, 1, 1), QDate(2024, 3, 1), QDate(2024, 3, 1), QDate(2023, 1, 1)});
    }

    void acquisitions()
    {
        AcquisitionQueryWindow w(&c());
        QCOMPARE(w.windowTitle(), QStringLiteral("物品增加单查询"));
        QCOMPARE(w.minDateEdit()->text(), QStringLiteral("2024/2/15"));
        QCOMPARE(columnTexts(*w.list(), "Code"), (QStringList{"D0", "D1"}));
        // The type column joins the type's code in brackets with its name, and a bill without a
        // type shows empty.
        QCOMPARE(columnTexts(*w.list(), "Typename"), (QStringList{"[0101]电脑", ""}));
        // The dashed form is accepted too, and moving the start to 2024-02-01 takes in D2.
        w.minDateEdit()->setText("2024-02-01");
        w.findChild<QToolButton *>("RefreshBtn")->click();
        QCOMPARE(columnTexts(*w.list(), "Code"), (QStringList{"D0", "D1", "D2"}));
    }

    void transfersAndTheirLines()
    {
        TransferQueryWindow w(&c());
        QCOMPARE(columnTexts(*w.list(), "Code"), (QStringList{"M0", "M1"}));
        // M0 is current on opening and has no lines.
        QCOMPARE(w.lines()->recordCount(), 0); // a bill without lines
        QVERIFY(w.list()->locate("Code", "M1"));
        QCOMPARE(columnTexts(*w.lines(), "keeper"), (QStringList{"张三", "李四"}));
        // Asset 9 is not in Asset, so its line shows no asset code.
        QCOMPARE(columnTexts(*w.lines(), "AssetCode"), (QStringList{"A1", ""})); // the item of the second line is gone
        // The keeper editor follows the current line, which is the first one after the locate.
        QCOMPARE(w.findChild<QLineEdit *>("keeper")->text(), QStringLiteral("张三"));
    }

    void writeOffsByTheirDate()
    {
        ScopedScriptedPrompter prompter;
        WriteOffQueryWindow w(&c());
        QCOMPARE(columnTexts(*w.list(), "Code"), (QStringList{"X0", "X1"}));
        QVERIFY(w.list()->locate("Code", "X0"));
        QCOMPARE(w.list()->asString("Name"), QStringLiteral("电脑"));
        // In 2022/1/1 to 2023/1/1, X1 drops out even though its BuildDate is 2023-01-01, because
        // its DecDate is 2024-03-01; X2 comes in by its DecDate.
        w.minDateEdit()->setText("2022/1/1");
        w.maxDateEdit()->setText("2023/1/1");
        w.findChild<QToolButton *>("RefreshBtn")->click();
        QCOMPARE(columnTexts(*w.list(), "Code"), (QStringList{"X0", "X2"}));
        QVERIFY(w.list()->locate("Code", "X2"));
        QVERIFY(w.list()->isNull("AssetCode"));
        // February 30 is not a date, so the scripted prompter receives the warning and the earlier
        // two rows stay listed.
        w.maxDateEdit()->setText("2023/2/30");
        w.findChild<QToolButton *>("RefreshBtn")->click();
        QCOMPARE(prompter->texts(), QStringList{"终止日期格式错误？"});
        QCOMPARE(w.list()->recordCount(), 2);
    }
};

QTEST_MAIN(TestBillQueries)
#include "tst_queries_bills.moc"
