/*
 * Checks the bill state query windows. BillStateQueryWindow is run once for loans and once for
 * repairs through data rows, and LoanQueryWindow is used for the date errors and printing. init
 * fixes today's date and seeds four loan bills and four repair bills with the same states and
 * dates. The windows open on a date range ending today and load the bills within it. The state
 * combo filters the loaded rows, and Refresh reads them again with the edited dates.
 */
#include "common/boundeditors.h"
#include "common/prompter.h"
#include "data/dataset.h"
#include "queries/loanquerywindow.h"
#include "reports/engine/reportlayout.h"
#include "reports/engine/reportpreview.h"
#include "support/enginesuite.h"
#include "support/fixtures.h"
#include "support/testdb.h"

#include <QComboBox>
#include <QToolButton>
#include <QtTest>

// The loan and repair query windows: opening dates, refresh, state choice, print.
class TestQueryWindows : public EngineSuite {
    Q_OBJECT

    static QStringList codes(Dataset *ds) { return columnTexts(*ds, QStringLiteral("Code")); }
    // Finds a tool button by its object name and clicks it directly, without a mouse event.
    static void click(QWidget *w, const char *name) { w->findChild<QToolButton *>(QLatin1String(name))->click(); }

private slots:
    void init()
    {
        OPEN_TEST_DB(db);
        // A fixed today makes the opening range 2024/2/15 to 2024/3/15.
        BillStateQueryWindow::setTodayForTests(QDate(2024, 3, 15));
        c().exec("INSERT INTO Asset (Id, Code, Name, Type, State) VALUES (1, 'A1', '电脑', '01', 2)");
        // Triples of code, state and date. Each loan also gives a repair with S for L, so L0 gives
        // S0.
        const QVariantList rows{"L0", 0, QDate(2023, 1, 5), "L1", 1, QDate(2024, 3, 1), "L3", 3, QDate(2024, 3, 1), "L4", 3, QDate(2024, 2, 14)};
        for (int i = 0; i < rows.size(); i += 3) {
            c().exec("INSERT INTO Asset_Loan (Code, AssetId, State, LoanDate, Loaner) VALUES (?,1,?,?,'张三')", QVariantList{rows[i], rows[i + 1], rows[i + 2]});
            c().exec("INSERT INTO Asset_Service (Code, AssetId, State, ServiceDate) VALUES (?,1,?,?)",
                     QVariantList{"S" + rows[i].toString().mid(1), rows[i + 1], rows[i + 2]});
        }
    }
    void cleanup()
    {
        setReportPreviewHook({});
        db.reset();
    }

    void stateChoicesFilterTheLoadedRows_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("loans") << int(BillStateQueryWindow::Kind::Loans) << "L";
        QTest::newRow("repairs") << int(BillStateQueryWindow::Kind::Repairs) << "S";
    }
    void stateChoicesFilterTheLoadedRows()
    {
        QFETCH(int, kind);
        QFETCH(QString, prefix);
        BillStateQueryWindow w(BillStateQueryWindow::Kind(kind), &c());
        QCOMPARE(w.minDateEdit()->text(), QStringLiteral("2024/2/15"));
        QCOMPARE(w.maxDateEdit()->text(), QStringLiteral("2024/3/15"));
        QCOMPARE(w.stateCombo()->currentIndex(), 0);
        // Rewrites the expected loan codes for the row's prefix, so L3 becomes S3 for repairs.
        auto p = [&](QStringList l) { for (QString &s : l) s = prefix + s.mid(1); return l; };
        // L4 (state 3, dated 02-14) lies before the range, while L0 shows in state 0 despite its
        // 2023 date.
        QCOMPARE(codes(w.list()), p({"L0", "L1", "L3"}));
        // tallied elsewhere after loading: the choice works on what was loaded
        c().exec(kind == 0 ? "UPDATE Asset_Loan SET State = 3" : "UPDATE Asset_Service SET State = 3");
        w.stateCombo()->setCurrentIndex(1);
        QCOMPARE(codes(w.list()), p({"L0", "L1"}));
        w.stateCombo()->setCurrentIndex(2);
        QCOMPARE(codes(w.list()), p({"L3"}));
        // Refresh keeps the choice for the new rows; a wider window takes L4 in
        w.minDateEdit()->setText("2024-02-14");
        click(&w, "RefreshBtn");
        QCOMPARE(codes(w.list()), p({"L1", "L3", "L4"}));
        w.stateCombo()->setCurrentIndex(0);
        QCOMPARE(w.list()->recordCount(), 3);
    }

    void badDatesAreTold()
    {
        ScopedScriptedPrompter prompter;
        LoanQueryWindow w(&c());
        // February 30 and "abc" each give their own message on Refresh. The list keeps the three
        // rows it opened with.
        w.minDateEdit()->setText("2024/2/30");
        click(&w, "RefreshBtn");
        w.minDateEdit()->setText("2024/2/1");
        w.maxDateEdit()->setText("abc");
        click(&w, "RefreshBtn");
        QCOMPARE(prompter->texts(), (QStringList{"起始日期格式错误？", "终止日期格式错误？"}));
        QCOMPARE(w.list()->recordCount(), 3);
    }

    void printListsTheFilteredRows()
    {
        QStringList texts;
        setReportPreviewHook([&](const ReportDocument &doc) {
            for (const ReportPage &p : doc.pages)
                texts += p.texts();
        });
        LoanQueryWindow w(&c());
        // Choice 2 leaves only L3. The print lists just that row and leaves it current.
        w.stateCombo()->setCurrentIndex(2);
        w.list()->first();
        click(&w, "PrintBtn");
        QVERIFY(texts.contains("物品借用单列表"));
        QVERIFY(texts.contains("L3"));
        QVERIFY(texts.contains("已归还"));
        QVERIFY(!texts.contains("L0"));
        QCOMPARE(w.list()->asString("Code"), QStringLiteral("L3"));
    }
};

QTEST_MAIN(TestQueryWindows)
#include "tst_queries_windows.moc"
