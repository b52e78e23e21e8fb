/*
 * Lays out the printed list and summary templates over rows built in memory and checks the texts
 * that land on the pages, with no database involved. Each test loads a template by report name,
 * fills a ReportInput with it, a RowsReportData and heading variables, calls layoutReport and
 * searches the collected texts. The checks cover group headers, subtotals and totals, page
 * numbering and footers, landscape pages, and the continuation mark when a page starts inside a
 * group. listRows supplies the four rows shared by the category, department, matured and write-off
 * tests.
 */
#include "reports/engine/reportdata.h"
#include "reports/engine/reportlayout.h"
#include "reports/engine/reporttemplate.h"
#include "reports/statreports.h"

#include <QtTest>

// The printed lists laid out over a few rows: groups, subtotals, totals, footers.
class TestPrintedLists : public QObject {
    Q_OBJECT

    static QStringList allTexts(const ReportDocument &doc)
    {
        QStringList out;
        // Pages are joined in order, so indexOf on the result compares positions across page
        // breaks too.
        for (const ReportPage &p : doc.pages)
            out += p.texts();
        return out;
    }

    // Four items: A1 1234.5 and A2 1.0 with no department, A3 10.0 of 财务部 in category 01, and B1
    // 100.0 of 财务部 in category 02. Category 01 sums to 1,245.50 and all four to 1,345.50. The
    // present value is price / 10, so A1 prints 123.45 and category 01's present values sum to
    // 123.45 + 0.1 + 1.0 = 124.55.
    static RowsReportData listRows(bool withDepartment)
    {
        QStringList fields{"TypeCode", "TypeName", "Code", "Name", "Model", "Makeof", "BuyDate", "Price", "DiscardDate", "spare", "zjfs", "NumberofYear", "zjnx", "zcxz"};
        // Department goes in front of both the field names and each row, so every other column
        // keeps its position.
        if (withDepartment)
            fields.prepend("Department");
        auto r = [&](const QString &dept, const QString &type, const QString &code, double price) {
            // the last row has no life stored: the list used 120 months
            const QVariant life = code == "B1" ? QVariant() : QVariant(60);
            // zjnx is 120 exactly when NumberofYear is empty, which gives the "60月" and "120月"
            // cells of the matured list.
            QVariantList row{type, "分类" + type, code, "物品" + code, "M-1", "", QDate(2024, 1, 2), price, QDate(2024, 2, 3), 5.0, "平均年限法", life,
                             life.isNull() ? 120 : 60, price / 10};
            if (withDepartment)
                row.prepend(dept);
            return row;
        };
        // The two rows with no department come first, so the department list opens with the empty
        // department before 财务部.
        return RowsReportData(fields, {r("", "01", "A1", 1234.5), r("", "01", "A2", 1.0), r("财务部", "01", "A3", 10.0), r("财务部", "02", "B1", 100.0)});
    }

private slots:
    void categoryListGroups()
    {
        const ReportTemplate tpl = ReportTemplate::load(StatReports::categoryList().name);
        RowsReportData rows = listRows(false);
        ReportInput in;
        in.tpl = &tpl;
        in.data = &rows;
        in.variables = StatReports::dateVariables("某某单位", QDate(2024, 5, 10));
        // A fixed today keeps the printed date in the footer from depending on the clock.
        in.today = QDate(2024, 5, 11);
        const QStringList t = allTexts(layoutReport(in));
        for (const char *s : {"物品分类明细列表", "2024年05月10日", "物品分类编号：01", "物品分类名称：分类01", "物品分类编号：02", "分类小计", "物品数量小计：3",
                              "物品原值小计：1,245.50", "物品数量小计：1", "物品原值小计：100.00", "物品总计", "物品数量总计：4", "物品原值总计：1,345.50",
                              "某某单位", "第 1 页 / 共 1 页", "1,234.50", "2024/1/2"})
            QVERIFY2(t.contains(QString::fromUtf8(s)), s);
    }

    void departmentListNestsCategoriesInDepartments()
    {
        const ReportTemplate tpl = ReportTemplate::load(StatReports::departmentList().name);
        RowsReportData rows = listRows(true);
        ReportInput in;
        in.tpl = &tpl;
        in.data = &rows;
        in.variables = StatReports::dateVariables("某某单位", QDate(2024, 5, 10));
        const QStringList t = allTexts(layoutReport(in));
        // category 01 appears under both departments, each with its own subtotal
        QCOMPARE(t.count("物品分类编号：01"), 2);
        // The empty department still prints its caption, with nothing after the colon.
        QVERIFY(t.contains("所属部门名称："));
        QVERIFY(t.contains("所属部门名称：财务部"));
        // The category subtotal of the empty department comes before that department's subtotal:
        // the inner group closes first.
        QVERIFY(t.indexOf("物品分类数量小计：2") < t.indexOf("部门物品数量小计：2"));
        // 财务部 holds A3 and B1: 10.00 + 100.00.
        QVERIFY(t.contains("部门物品原值小计：110.00"));
        QVERIFY(t.contains("物品数量总计：4"));
    }

    void maturedAndWriteOffsColumns()
    {
        const ReportTemplate matured = ReportTemplate::load(StatReports::maturedList().name);
        RowsReportData rows = listRows(false);
        ReportInput in;
        in.tpl = &matured;
        in.data = &rows;
        in.variables = StatReports::dateVariables("某某单位", QDate(2024, 5, 10));
        QStringList t = allTexts(layoutReport(in));
        for (const char *s : {"到期资产分类明细列表", "资产分类编号：01", "60月", "120月", "平均年限法", "1,234.50", "123.45", "资产原值小计：1,245.50",
                              "资产现值小计：124.55", "资产现值总计：134.55", "资产数量总计：4", "第 1 页 / 共 1 页"})
            QVERIFY2(t.contains(QString::fromUtf8(s)), s);
        QVERIFY(!t.contains("月")); // a life is always printed
        QVERIFY(!t.contains("某某单位")); // its footer has the page number only

        const ReportTemplate writeoffs = ReportTemplate::load(StatReports::writeoffsList().name);
        // Only the template and variables change; the same four rows feed the write-off list,
        // whose DiscardDate of 2024-02-03 prints as 2024/2/3.
        in.tpl = &writeoffs;
        in.variables = StatReports::periodVariables("某某单位", QDate(2024, 2, 1), QDate(2024, 2, 29));
        t = allTexts(layoutReport(in));
        for (const char *s : {"销账物品分类明细列表", "2024年02月01日 至 2024年02月29日", "销账日期", "2024/2/3", "1,234.50", "物品原值总计：1,345.50"})
            QVERIFY2(t.contains(QString::fromUtf8(s)), s);
    }

    void summaryTotals()
    {
        const ReportTemplate tpl = ReportTemplate::load(StatReports::categorySummary().name);
        // Null additions and write-offs must print as nothing rather than zero. Opening values
        // total 10.5 + 4.0 = 14.50 and closing values 11.75 + 4.0 = 15.75; both totals are checked
        // below.
        RowsReportData rows({"Code", "name", "qcsl", "qcjz", "zjsl", "zjjz", "xzsl", "xzjz", "qmsl", "qmjz"},
                            {{"01", "甲", 2, 10.5, 1, 1.25, QVariant(), QVariant(), 3, 11.75}, {"02", "乙", 1, 4.0, QVariant(), QVariant(), 1, 4.0, 1, 4.0}});
        ReportInput in;
        in.tpl = &tpl;
        in.data = &rows;
        in.variables = StatReports::summaryVariables("某某单位", QDate(2024, 2, 1), QDate(2024, 2, 29));
        in.today = QDate(2024, 3, 15);
        const ReportDocument doc = layoutReport(in);
        // The summary is laid out on landscape pages.
        QCOMPARE(doc.page.orientation, QPageLayout::Landscape);
        const QStringList t = allTexts(doc);
        // money with two decimals and separators, counts as whole numbers
        for (const char *s : {"物品分类汇总表", "2024年02月01日 至 2024年02月29日", "期初结存", "本期新增", "本期销账", "期末结存", "合        计", "10.50",
                              "1.25", "14.50", "15.75", "3", "制表日期：2024年03月15日", "某某单位", "第 1 页 / 共 1 页"})
            QVERIFY2(t.contains(QString::fromUtf8(s)), s);
    }

    // A page that starts inside a department and a category names both again
    // under the page header; a category that begins on the page is not marked.
    void departmentListContinuesItsGroups()
    {
        const ReportTemplate tpl = ReportTemplate::load(StatReports::departmentList().name);
        // Starts empty; the add lambda below appends the rows.
        RowsReportData rows({"Department", "TypeCode", "TypeName", "Code", "Name", "Model", "Makeof", "BuyDate", "Price"}, {});
        auto add = [&](const QString &dept, const QString &type, int count) {
            for (int i = 0; i < count; ++i)
                rows.append({dept, type, "分类" + type, QStringLiteral("%1%2").arg(type).arg(rows.rowCount(), 4, 10, QLatin1Char('0')), "物品", "", "",
                             QDate(2024, 1, 2), 10.0});
        };
        // 115 rows in all, enough for the layout to need the three or more pages asserted below.
        add("财务部", "01", 50);
        add("财务部", "02", 60);
        add("办公室", "01", 5);
        ReportInput in;
        in.tpl = &tpl;
        in.data = &rows;
        in.variables = StatReports::dateVariables("某某单位", QDate(2024, 5, 10));
        const ReportDocument doc = layoutReport(in);
        QVERIFY(doc.pageCount() >= 3);
        const QStringList pageHeader{"物品编号", "物品名称", "规格型号", "启用日期", "物品原值"};
        // The first page is skipped: only later pages can start inside a group.
        for (int pg = 1; pg < doc.pageCount(); ++pg) {
            const QStringList t = doc.pages[pg].texts();
            QCOMPARE(t.mid(0, 5), pageHeader);
            // Index of the first data row printed on this page, used to work out which groups were
            // already open.
            const int first = doc.pages[pg].rowsOnPage().value(0);
            const QString dept = rows.value(first, 0).toString(), type = rows.value(first, 1).toString();
            // A department begins on the page when its first row is row 0 or follows another
            // department's row; a category also begins whenever its department does.
            const bool deptBegins = first == 0 || rows.value(first - 1, 0) != dept;
            const bool typeBegins = deptBegins || rows.value(first - 1, 1) != type;
            const QString mark = QStringLiteral("（续）");
            // Texts 0–4 are the page header, 5–7 the repeated group captions, and 8 the first
            // row's code. The mark goes on the department caption and the category name, never on
            // the category code.
            QCOMPARE(t.value(5), "所属部门名称：" + dept + (deptBegins ? QString() : mark));
            QCOMPARE(t.value(6), "物品分类编号：" + type);
            QCOMPARE(t.value(7), "物品分类名称：分类" + type + (typeBegins ? QString() : mark));
            QCOMPARE(t.value(8), rows.value(first, 3).toString());
            QVERIFY(t.contains(QStringLiteral("第 %1 页 / 共 %2 页").arg(pg + 1).arg(doc.pageCount())));
        }
        // page 2 starts inside both groups of the first department
        QCOMPARE(doc.pages[1].texts().value(5), QStringLiteral("所属部门名称：财务部（续）"));
        QCOMPARE(doc.pages[1].texts().value(7), QStringLiteral("物品分类名称：分类01（续）"));
    }

    void loanAndRepairLists_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("caption");
        QTest::newRow("loans") << StatReports::loanList().name << "物品借用单列表" << "借用人员";
        QTest::newRow("repairs") << StatReports::repairList().name << "物品维修单列表" << "维修单位";
    }
    void loanAndRepairLists()
    {
        QFETCH(QString, name);
        QFETCH(QString, title);
        QFETCH(QString, caption);
        const ReportTemplate tpl = ReportTemplate::load(name);
        // One row carries the fields of both the loan and the repair template, so the same data
        // feeds each data row.
        RowsReportData rows({"Code", "AssetCode", "Name", "Model", "Loaner", "Loankeeper", "LoanDate", "BackDate", "StateName", "ServiceDept", "Deliver", "ServiceDate"},
                            {{"2024030101", "A1", "电脑", "M", "张三", "李四", QDate(2024, 3, 1), QVariant(), "借用未归还", "维修站", "王五", QDate(2024, 3, 2)}});
        ReportInput in;
        in.tpl = &tpl;
        in.data = &rows;
        // These variables carry no date; the 2024年03月15日 checked below matches in.today and
        // neither row date.
        in.variables = StatReports::organisationVariables("某某单位");
        in.today = QDate(2024, 3, 15);
        const ReportDocument doc = layoutReport(in);
        QCOMPARE(doc.page.orientation, QPageLayout::Landscape);
        const QStringList t = allTexts(doc);
        for (const QString &s : {title, caption, QStringLiteral("2024年03月15日"), QStringLiteral("借用未归还"), QStringLiteral("某某单位"), QStringLiteral("第 1 页 / 共 1 页")})
            QVERIFY2(t.contains(s), qPrintable(s));
    }
};

QTEST_MAIN(TestPrintedLists)
#include "tst_reports_printed.moc"
