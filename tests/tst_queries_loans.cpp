/*
 * Checks that LoanQueries picks the right loan and repair bills and names their states. It also
 * checks that the choice filters and the personal list work on the rows the queries return. init
 * seeds one asset, six loan bills and five repair bills. Each test builds a query for a date
 * window or a loaner, applies it to a Dataset and opens it. The test then compares the rows as
 * Code:StateName pairs, in the order the dataset returns them.
 */
#include "data/dataset.h"
#include "queries/loanqueries.h"
#include "support/enginesuite.h"
#include "support/testdb.h"

#include <QtTest>

// Which loan and repair bills the queries and the personal list hold, on both engines.
class TestLoanQueries : public EngineSuite {
    Q_OBJECT

    QStringList codes(Dataset &ds)
    {
        QStringList out;
        // Looks up each column's index on every row and joins Code and StateName with a colon.
        // Order counts in every comparison.
        for (int r = 0; r < ds.recordCount(); ++r)
            out << ds.valueAt(r, ds.fieldIndex("Code")).toString() + ":" + ds.valueAt(r, ds.fieldIndex("StateName")).toString();
        return out;
    }

private slots:
    void init()
    {
        OPEN_TEST_DB(db);
        c().exec("INSERT INTO Asset (Id, Code, Name, Type, State) VALUES (1, 'A1', '电脑', '01', 1)");
        // Four values per bill: code, state, loan date, loaner.
        const QVariantList loans{"L0", 0, QDate(2023, 1, 5), "张三",  // entered long ago, not tallied
                                 "L1", 1, QDate(2023, 6, 1), "张三",  // out
                                 "L2", 2, QDate(2024, 1, 1), "李四",  // returned, not tallied
                                 "L3", 3, QDate(2024, 3, 1), "张三",  // returned inside the window
                                 "L4", 3, QDate(2024, 1, 31), "张三", // returned, loaned before the window
                                 "L5", 3, QDate(2024, 3, 15), "张三"}; // on the last day
        // Steps four values at a time and reorders them into the insert's columns. L1 gets AssetId
        // 99, which no Asset row has.
        for (int i = 0; i < loans.size(); i += 4)
            c().exec("INSERT INTO Asset_Loan (Code, AssetId, State, LoanDate, Loaner) VALUES (?,?,?,?,?)",
                     QVariantList{loans[i], loans[i] == "L1" ? 99 : 1, loans[i + 1], loans[i + 2], loans[i + 3]});
        // Repairs S0 to S4 take states 0 to 4, all dated 2020-01-01, so only the window decides
        // which of the later states show.
        for (int s = 0; s <= 4; ++s)
            c().exec("INSERT INTO Asset_Service (Code, AssetId, State, ServiceDate) VALUES (?,1,?,?)", QVariantList{QString("S%1").arg(s), s, QDate(2020, 1, 1)});
    }

    void loanQueryAndItsStateChoices()
    {
        Dataset ds(&c());
        // Window 2024-02-15 to 2024-03-15. L0, L1 and L2 (states 0–2) show whatever their date. Of
        // the state 3 bills, L3 (03-01) and L5 (03-15, the end day itself) fall inside, while L4
        // (01-31) falls outside.
        LoanQueries::applyLoans(ds, LoanQueries::loans(c().dialect(), QDate(2024, 2, 15), QDate(2024, 3, 15)));
        ds.open();
        QCOMPARE(codes(ds), (QStringList{"L0:借用未登帐", "L1:借用未归还", "L2:归还未登帐", "L3:已归还", "L5:已归还"}));
        // the bill whose item is gone keeps its row, with empty item columns
        QVERIFY(ds.locate("Code", "L1"));
        // L1 points at asset 99, so the asset columns come back null.
        QVERIFY(ds.isNull("AssetCode"));
        QVERIFY(ds.locate("Code", "L0"));
        QCOMPARE(ds.asString("AssetCode"), QStringLiteral("A1"));
        QCOMPARE(ds.asString("Name"), QStringLiteral("电脑"));

        // Choice 1 keeps the three bills of states 0–2. Choice 2 keeps the two returned ones, and
        // choice 0 gives no filter text at all.
        ds.setFilterText(LoanQueries::stateChoiceFilter(1));
        ds.setFiltered(true);
        QCOMPARE(ds.recordCount(), 3);
        ds.setFilterText(LoanQueries::stateChoiceFilter(2));
        QCOMPARE(codes(ds), (QStringList{"L3:已归还", "L5:已归还"}));
        QCOMPARE(LoanQueries::stateChoiceFilter(0), QString());
    }

    void repairQueryNamesItsStates()
    {
        Dataset ds(&c());
        // Every repair dates from 2020, outside this window, so only states 0–2 appear.
        LoanQueries::applyRepairs(ds, LoanQueries::repairs(c().dialect(), QDate(2024, 1, 1), QDate(2024, 1, 2)));
        ds.open();
        // closed bills of 2020 are outside the window; open ones stay whatever their date
        QCOMPARE(codes(ds), (QStringList{"S0:维修未登帐", "S1:维修未完成", "S2:完成未登帐"}));
        ds.close();
        // A window of a single day still takes in bills of that day, so S3 and S4 appear. S4's
        // state has an empty name.
        LoanQueries::applyRepairs(ds, LoanQueries::repairs(c().dialect(), QDate(2020, 1, 1), QDate(2020, 1, 1)));
        ds.open();
        QCOMPARE(codes(ds), (QStringList{"S0:维修未登帐", "S1:维修未完成", "S2:完成未登帐", "S3:维修已完成", "S4:"}));
        QCOMPARE(LoanQueries::repairStateChoices().at(2), QStringLiteral("维修已取回"));
    }

    void personalLoansAreTheTalliedOpenOnes()
    {
        Dataset ds(&c());
        // 张三's bills are in states 0, 1 and 3, and only state 1 is listed. L2 belongs to 李四.
        LoanQueries::applyLoans(ds, LoanQueries::personalLoans(c().dialect(), "张三"));
        ds.open();
        QCOMPARE(codes(ds), QStringList{"L1:借用未归还"});
        ds.close();
        LoanQueries::applyLoans(ds, LoanQueries::personalLoans(c().dialect(), "李四"));
        ds.open();
        QCOMPARE(codes(ds), QStringList{"L2:归还未登帐"});
        ds.close();
        // A part of a name matches nobody; the loaner is compared whole.
        LoanQueries::applyLoans(ds, LoanQueries::personalLoans(c().dialect(), "张"));
        ds.open();
        QCOMPARE(ds.recordCount(), 0);
    }
};

QTEST_MAIN(TestLoanQueries)
#include "tst_queries_loans.moc"
