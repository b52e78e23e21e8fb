#include "common/boundeditors.h"
#include "common/datagrid.h"
#include "common/gridexport.h"
#include "common/tableexport.h"
#include "data/dataset.h"
#include "reports/engine/reportdata.h"
#include "reports/engine/reportlayout.h"
#include "reports/engine/reporttemplate.h"
#include "reports/reportqueries.h"
#include "reports/statreports.h"
#include "support/enginesuite.h"
#include "support/testdb.h"

#include <QtTest>
#include <limits>

// One amount shows the same cents wherever a clerk meets it: the ledger's
// grid and its status strip, the editor, a CSV file and a printed list, on
// either engine. The amounts are those whose double lies a hair below the
// half cent (2.675, 1.005) and one with a single decimal (8999.5).
class TestReportsMoney : public EngineSuite {
    Q_OBJECT

    void add(const QString &code, const QVariant &price, const QDate &buy = QDate(2000, 1, 1))
    {
        c().exec(QStringLiteral("INSERT INTO Asset (Code, Name, Type, BuyDate, Price, State) VALUES (?,?,'01',?,?,1)"),
                 QVariantList{code, QStringLiteral("物品") + code, buy, price});
    }

    // The texts of a report's pages, page footers left out.
    static QStringList pageTexts(const StatReport &report, const ReportData &rows, const ReportVariables &variables)
    {
        const ReportTemplate tpl = ReportTemplate::load(report.name);
        ReportInput in;
        in.tpl = &tpl;
        in.data = &rows;
        in.variables = variables;
        const ReportDocument doc = layoutReport(in);
        QStringList body;
        for (const ReportPage &p : doc.pages)
            for (const ReportPrimitive &prim : p.items)
                if (prim.kind == ReportPrimitive::Text && prim.band != ReportBand::PageFooter)
                    body << prim.text;
        return body;
    }

private slots:
    void init()
    {
        OPEN_TEST_DB(db);
        db->addCategory("01", "01", "甲", "0");
    }

    void oneAmountTheSameCentsEverywhere()
    {
        add("M1", 2.675);
        add("M2", 1.005);
        add("M3", 8999.5);
        const QStringList shown{"2.68", "1.01", "8,999.50"}, plain{"2.68", "1.01", "8999.50"};

        // The ledger's grid, as the ledger window sets up its price column.
        Dataset items(&c());
        items.setSql("SELECT Code, Price FROM Asset ORDER BY Code");
        items.open();
        DataGrid grid(&items);
        grid.addColumn("Code", "物品编号");
        grid.addColumn("Price", "物品原值", 80, Qt::AlignRight | Qt::AlignVCenter, DatasetModel::Format::ZeroHash);
        for (int r = 0; r < 3; ++r)
            QCOMPARE(grid.gridModel()->index(r, 1).data().toString(), shown[r]);
        GridStatusLine status(&grid);
        status.recount();
        QVERIFY2(status.text().contains("物品原值合计：9,003.18"), qPrintable(status.text()));

        // A CSV of the grid: two decimals, no separators.
        const QString csv = QString::fromUtf8(TableExport::csv(GridTable(&grid)));
        for (int r = 0; r < 3; ++r)
            QVERIFY2(csv.contains(QStringLiteral("M%1,%2\r\n").arg(r + 1).arg(plain[r])), qPrintable(csv));

        // The editor: two decimals, no separators.
        BoundLineEdit editor(&items, "Price");
        for (int r = 0; r < 3; ++r) {
            items.setCurrentRow(r);
            QCOMPARE(editor.text(), plain[r]);
        }

        // The matured list prints price and present value (no depreciation:
        // the price itself, rounded by the engine) on one row: the same cents.
        auto matured = ReportQueries::open(c(), ReportQueries::maturedList(c().dialect(), QDate(2024, 1, 1)));
        const DatasetReportData maturedRows(*matured);
        const QStringList page = pageTexts(StatReports::maturedList(), maturedRows, StatReports::dateVariables("某某单位", QDate(2024, 1, 1)));
        for (int r = 0; r < 3; ++r)
            QVERIFY2(page.count(shown[r]) == 2, qPrintable(shown[r] + " in " + page.join('|')));
        QVERIFY2(page.contains("资产原值总计：9,003.18"), qPrintable(page.join('|')));
        QVERIFY2(page.contains("资产现值总计：9,003.19"), qPrintable(page.join('|'))); // present values are rounded per row
    }

    // A price no money field takes, written by another program: the grid,
    // the CSV and the printed lists name it instead of printing "inf", and the
    // category summary points it out on either engine.
    void amountsNoFieldTakesAreNamed()
    {
        const double inf = std::numeric_limits<double>::infinity();
        add("I1", inf, QDate(2024, 2, 10));
        add("I2", -inf, QDate(2024, 2, 11));
        add("OK", 5.0, QDate(2024, 2, 12));
        add("OLD", 1.0, QDate(2020, 1, 1)); // held before the period: the category has an opening
        Dataset items(&c());
        items.setSql("SELECT Code, Price FROM Asset ORDER BY Code");
        items.open();
        DataGrid grid(&items);
        grid.addColumn("Code", "物品编号");
        grid.addColumn("Price", "物品原值");
        QCOMPARE(grid.gridModel()->index(0, 1).data().toString(), QStringLiteral("无效数值"));
        QCOMPARE(grid.gridModel()->index(1, 1).data().toString(), QStringLiteral("无效数值"));
        const QString csv = QString::fromUtf8(TableExport::csv(GridTable(&grid)));
        QVERIFY2(csv.contains("I1,无效数值\r\n") && csv.contains("I2,无效数值\r\n") && !csv.contains("inf"), qPrintable(csv));

        // Both in one category of the summary: the sum of +inf and -inf is no number.
        auto summary = ReportQueries::open(c(), ReportQueries::categorySummary(c().dialect(), QDate(2024, 2, 1), QDate(2024, 2, 29), QDate(2024, 3, 1)));
        QCOMPARE(summary->recordCount(), 1);
        const DatasetReportData rows(*summary);
        const QStringList page = pageTexts(StatReports::categorySummary(), rows,
                                           StatReports::summaryVariables("某某单位", QDate(2024, 2, 1), QDate(2024, 2, 29)));
        QVERIFY2(page.contains(invalidRowsNote(1)), qPrintable(page.join('|')));
        QVERIFY2(page.contains("无效数值"), qPrintable(page.join('|')));
    }
};

QTEST_MAIN(TestReportsMoney)
#include "tst_reports_money.moc"
