/*
 * Checks PersonalLoansWindow, where the department tree narrows the staff list and the current
 * staff row chooses the loans shown. Each loan is shown on its own record panel, and the print
 * button sends the loans to the report engine. init seeds a three-node department tree, four
 * staff, one asset and six loans without dates. Print texts are caught through the report preview
 * hook. cleanup clears the hook and drops the database so each test starts again from init.
 */
#include "common/datasettree.h"
#include "common/recordpanels.h"
#include "data/dataset.h"
#include "queries/personalloanswindow.h"
#include "reports/engine/reportlayout.h"
#include "reports/engine/reportpreview.h"
#include "support/enginesuite.h"
#include "support/testdb.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QtTest>

// The personal loan list: department, person, the loans out in that name.
class TestPersonalLoans : public EngineSuite {
    Q_OBJECT
private slots:
    void init()
    {
        OPEN_TEST_DB(db);
        // Root 01 with children 0101 and 0102. No staff is placed in 0102.
        c().exec("INSERT INTO Department (Id, Code, Name, Parent_Id) VALUES ('01','01','总部',NULL), ('0101','0101','财务部','01'), ('0102','0102','空部门','01')");
        // Staff rows are the owner's to insert (Code is written only by the server's staff functions).
        db->owner().exec("INSERT INTO Staffer (Code, Name, Dept_Id) VALUES ('001','张三','01'), ('002','李四','0101'), ('003','张三','0101'), ('004','王五','0101')");
        c().exec("INSERT INTO Asset (Id, Code, Name, Type, State) VALUES (1, 'A1', '电脑', '01', 2)");
        // Triples of code, state and loaner. 张三 has one bill in each state from 0 to 3.
        const QVariantList loans{"L0", 0, "张三", "L1", 1, "张三", "L2", 2, "张三", "L3", 3, "张三", "L4", 1, "李四", "L5", 3, "王五"};
        for (int i = 0; i < loans.size(); i += 3)
            c().exec("INSERT INTO Asset_Loan (Code, AssetId, State, Loaner) VALUES (?,1,?,?)", QVariantList{loans[i], loans[i + 1], loans[i + 2]});
    }
    void cleanup()
    {
        // The print tests' hook captures a local list by reference, so it is cleared before that
        // list goes away.
        setReportPreviewHook({});
        db.reset();
    }

    void loansFollowThePerson()
    {
        PersonalLoansWindow w(&c());
        QCOMPARE(w.windowTitle(), QStringLiteral("个人借用物品查询"));
        QCOMPARE(w.staff()->recordCount(), c().scalar("SELECT COUNT(*) FROM Staffer").toInt()); // before a department is chosen: everyone
        QVERIFY(w.staff()->locate("Code", "001"));
        // Of 张三's states 0–3, only L1 (state 1) and L2 (state 2) are listed, and there is one
        // panel per loan.
        QCOMPARE(w.loans()->recordCount(), 2); // L1 and L2: tallied, not returned
        QCOMPARE(w.panels()->panelCount(), 2);
        // a namesake sees the same loans
        QVERIFY(w.staff()->locate("Code", "003"));
        QCOMPARE(w.loans()->recordCount(), 2);
        QVERIFY(w.staff()->locate("Code", "004"));
        // 王五's only bill, L5, is in state 3.
        QCOMPARE(w.loans()->recordCount(), 0); // only a returned loan

        // 0101 holds 002, 003 and 004. The first of them, 002 (李四), becomes current, so its loan
        // L4 is shown.
        QVERIFY(w.tree()->selectKey("0101"));
        QCOMPARE(w.staff()->recordCount(), 3);
        QCOMPARE(w.staff()->asString("Code"), QStringLiteral("002"));
        QCOMPARE(w.loans()->asString("Code"), QStringLiteral("L4"));
        // Choosing 01 brings back all four staff, including those of its child department.
        QVERIFY(w.tree()->selectKey("01"));
        QCOMPARE(w.staff()->recordCount(), 4);
        // An empty department empties both the staff list and the panels.
        QVERIFY(w.tree()->selectKey("0102"));
        QCOMPARE(w.staff()->recordCount(), 0);
        QCOMPARE(w.panels()->panelCount(), 0);
    }

    // Each loan on a panel in two columns, under its headings, with a memo
    // of three lines; dates in the short form.
    void panelsReadInTwoColumns()
    {
        // Gives L1 dates so the date editors have something to show. They show them as
        // year/month/day without leading zeros.
        c().exec("UPDATE Asset_Loan SET LoanDate = ?, IntendBackDate = ? WHERE Code = 'L1'", QVariantList{QDate(2021, 9, 9), QDate(2021, 10, 1)});
        c().exec("UPDATE Asset SET Makeof = ? WHERE Id = 1", QVariantList{QStringLiteral("一\n二\n三")});
        PersonalLoansWindow w(&c());
        w.resize(1024, 600);
        w.show();
        // The window must be shown and exposed before the panel geometry means anything.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.staff()->locate("Code", "001"));
        // Lets the panels be built and laid out for the newly located person.
        QCoreApplication::processEvents();
        RecordPanel *p = w.panels()->panelOfRow(0);
        QVERIFY(p);
        QCOMPARE(static_cast<QLineEdit *>(p->editorOf("LoanDate"))->text(), QStringLiteral("2021/9/9"));
        QCOMPARE(static_cast<QLineEdit *>(p->editorOf("IntendBackDate"))->text(), QStringLiteral("2021/10/1"));
        // Each pair must share a top edge, with the left editor ending before the right one
        // begins.
        for (const auto &[l, r] : {std::pair{"Code", "LoanDate"}, {"BackKeeper", "BackTechState"}, {"AssetCode", "Name"}}) {
            QCOMPARE(p->editorOf(l)->geometry().top(), p->editorOf(r)->geometry().top());
            QVERIFY(p->editorOf(l)->geometry().right() < p->editorOf(r)->geometry().left());
        }
        auto *memo = static_cast<QPlainTextEdit *>(p->editorOf("Makeof"));
        QCOMPARE(memo->toPlainText(), QStringLiteral("一\n二\n三"));
        QVERIFY(p->findChildren<QLabel *>().size() > 16);
        // QTRY is used because the height settles only after layout events have run.
        QTRY_COMPARE(p->height(), p->sizeHint().height()); // as tall as its boxes ask
        QVERIFY2(memo->height() >= 3 * memo->fontMetrics().lineSpacing(), qPrintable(QString::number(memo->height())));
    }

    void printsTheLoansOfThePerson()
    {
        QStringList texts;
        // Collects the text of every page in place of showing a preview.
        setReportPreviewHook([&](const ReportDocument &doc) {
            for (const ReportPage &p : doc.pages)
                texts += p.texts();
        });
        PersonalLoansWindow w(&c());
        QVERIFY(w.staff()->locate("Code", "001"));
        // Prints for 001 (张三). L1 appears, and 归还未登帐 is L2's state, so both of their loans are
        // printed; 李四's L4 is not.
        w.findChild<QToolButton *>("PrintBtn")->click();
        QVERIFY(texts.contains("物品借用单列表"));
        QVERIFY(texts.contains("L1"));
        QVERIFY(texts.contains("归还未登帐"));
        QVERIFY(!texts.contains("L4"));
    }
};

QTEST_MAIN(TestPersonalLoans)
#include "tst_queries_personal.moc"
