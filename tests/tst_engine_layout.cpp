// The report engine on small templates written here: how bands fall onto
// pages, groups and their totals, formats, variables, and the messages of a
// template that cannot be used.
#include "common/prompter.h"
#include "reports/engine/exactsum.h"
#include "reports/engine/reportdata.h"
#include "reports/engine/reportexpr.h"
#include "reports/engine/reportlayout.h"
#include "reports/engine/reportpainter.h"
#include "reports/engine/reportpreview.h"
#include "reports/engine/reporttemplate.h"

#include <QDir>
#include <QImage>
#include <cmath>
#include <limits>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A list template: A4 portrait, 10 mm margins (277 mm of height), with a
// title, a page header, groups on Dept, rows of 10 mm and a page footer.
QByteArray listTemplate(const QString &dataExtra = QString())
{
    // QString::arg fills only the lowest-numbered marker, so dataExtra lands after the data band's
    // height and the summary's "%2.2n" survives as a money format. An empty dataExtra leaves the
    // JSON as written. The body is 277 mm high, and the 7 mm page footer leaves 270 mm of it for
    // the other bands.
    return QStringLiteral(R"({
      "title": "清单",
      "page": {"paper": "A4", "margins": 10},
      "bands": [
        {"type": "reportTitle", "height": 20, "objects": [
          {"type": "text", "x": 0, "y": 0, "width": 190, "height": 10, "text": "物品清单 [cxrq]", "align": "center"}]},
        {"type": "pageHeader", "height": 7, "objects": [
          {"type": "text", "x": 0, "y": 0, "width": 40, "height": 7, "text": "物品编号", "frame": "all"}]},
        {"type": "groupHeader", "condition": "[Dept]", "height": 8, "objects": [
          {"type": "text", "x": 0, "y": 0, "width": 100, "height": 8, "text": "部门：[Dept]"}]},
        {"type": "data", "height": 10 %1, "objects": [
          {"type": "text", "x": 0, "y": 0, "width": 40, "height": 10, "text": "[Code]"},
          {"type": "text", "x": 40, "y": 0, "width": 40, "height": 10, "text": "[Price:#,##0.00]", "align": "right"}]},
        {"type": "groupFooter", "height": 8, "objects": [
          {"type": "text", "x": 0, "y": 0, "width": 190, "height": 8, "text": "小计 [COUNT()] 件 [SUM(Price):#,##0.00]"}]},
        {"type": "reportSummary", "height": 8, "objects": [
          {"type": "text", "x": 0, "y": 0, "width": 190, "height": 8, "text": "总计 [COUNT] 件 [SUM(Price):%2.2n]"}]},
        {"type": "pageFooter", "height": 7, "objects": [
          {"type": "text", "x": 0, "y": 0, "width": 60, "height": 7, "text": "[dwmc]"},
          {"type": "text", "x": 60, "y": 0, "width": 70, "height": 7, "text": "[Date:YYYY年MM月DD日]"},
          {"type": "text", "x": 130, "y": 0, "width": 60, "height": 7, "text": "第 [Page] 页 共 [TotalPages] 页"}]}
      ]})")
        .arg(dataExtra)
        .toUtf8();
}

// Each pair becomes one row with a code C001, C002, … padded to three digits. The column is named
// "DEPT" while the template asks for [Dept]; groupsAndTotals shows the group header still finds
// it, so fields are matched without regard to case.
RowsReportData rows(const QList<QPair<QString, double>> &deptPrices)
{
    // Starts with no rows; the loop below appends one per pair, keeping the caller's order.
    RowsReportData d({QStringLiteral("Code"), QStringLiteral("DEPT"), QStringLiteral("Price")}, {});
    int n = 0;
    for (const auto &dp : deptPrices)
        d.append({QStringLiteral("C%1").arg(++n, 3, 10, QLatin1Char('0')), dp.first, dp.second});
    return d;
}

// Wraps layoutReport for a held document. today feeds [Date:…] in the page footer, which is how
// pageFooterOnEveryPage sees 2024年11月09日 instead of the default 2024-03-05.
ReportDocument layout(const ReportTemplate &tpl, const ReportData &data, ReportVariables vars = {}, QDate today = QDate(2024, 3, 5))
{
    ReportInput in;
    in.tpl = &tpl;
    in.data = &data;
    in.variables = std::move(vars);
    in.today = today;
    return layoutReport(in);
}

// Returns the first Text primitive whose text matches exactly, or nullptr. Lines, rects and
// barcodes are ignored even when they carry the same text.
const ReportPrimitive *findText(const ReportPage &p, const QString &text)
{
    for (const ReportPrimitive &item : p.items)
        if (item.kind == ReportPrimitive::Text && item.text == text)
            return &item;
    return nullptr;
}

// dwmc feeds the page footer and CXRQ feeds the title's [cxrq]. The title in groupsAndTotals reads
// "物品清单 2024年03月05日", so variable names also match regardless of case.
ReportVariables orgAndDate()
{
    ReportVariables v;
    v.values.insert(QStringLiteral("dwmc"), QStringLiteral("示范单位"));
    v.values.insert(QStringLiteral("CXRQ"), QStringLiteral("2024年03月05日"));
    return v;
}

} // namespace

class TestEngineLayout : public QObject {
    Q_OBJECT
private slots:
    void rowsGrowForWrappedText();
    void formats_data();
    void formats();
    void groupsAndTotals();
    void nestedGroups();
    void bandsThatDoNotFitMoveToTheNextPage();
    void pageFooterOnEveryPage();
    // QtTest runs each *_data slot first and then runs the test once per row it adds.
    void sumsRoundTheExactSum_data();
    void sumsRoundTheExactSum();
    void groupSumsAreExact_data();
    void groupSumsAreExact();
    void pagesStartingInsideAGroupNameIt();
    void longTextShortenedAtAWholeCharacter();
    void streamedPagesMatchHeldPages();
    void dataBandStartingNewPages();
    void columnsFlowDownOrAcross_data();
    void columnsFlowDownOrAcross();
    void variablesAskedOnceAndUnknownNamesRefused();
    void brokenTemplates_data();
    void brokenTemplates();
    void missingTemplateAndLocalOverride();
    void previewReportToldTheFault();
};

// Rows cover dates given as QDateTime, QDate and text, number formats given doubles and text, a
// null value, and text under a number format.
void TestEngineLayout::formats_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected");
    const QDateTime dt(QDate(2024, 3, 5), QTime(0, 0));
    QTest::newRow("long date") << QVariant(dt) << "YYYY年MM月DD日" << "2024年03月05日";
    QTest::newRow("long date lower case") << QVariant(QDate(2024, 12, 25)) << "yyyy年mm月dd日" << "2024年12月25日";
    QTest::newRow("short date") << QVariant(dt) << "date" << "2024/3/5";
    // An empty format prints a date the same way as "date": year/month/day without leading zeros.
    QTest::newRow("natural date") << QVariant(dt) << "" << "2024/3/5";
    // A date stored as text is parsed and formatted like a real date rather than printed as it
    // stands.
    QTest::newRow("date stored as text") << QVariant("2024-03-05 00:00:00") << "YYYY年MM月DD日" << "2024年03月05日";
    QTest::newRow("money") << QVariant(1234567.891) << "#,##0.00" << "1,234,567.89";
    QTest::newRow("money %2.2n") << QVariant(-1234.5) << "%2.2n" << "-1,234.50";
    QTest::newRow("money from text") << QVariant("9876.5") << "#,##0.00" << "9,876.50";
    QTest::newRow("0.## whole") << QVariant(5000.0) << "0.##" << "5000";
    // 12.345 has no exact binary form, so the expected 12.35 shows that rounding works on the
    // decimal as written rather than on the stored double.
    QTest::newRow("0.## rounds") << QVariant(12.345) << "0.##" << "12.35";
    // 0.1 + 0.2 is a double just above 0.3, yet "0.##" prints "0.3", with no trailing noise.
    QTest::newRow("0.## one decimal") << QVariant(0.1 + 0.2) << "0.##" << "0.3";
    QTest::newRow("0.00") << QVariant(3.0) << "0.00" << "3.00";
    QTest::newRow("natural double") << QVariant(2.5) << "" << "2.5";
    // A null value prints as nothing, not as 0.00.
    QTest::newRow("null") << QVariant() << "#,##0.00" << "";
    // Text that is not a number passes through a number format unchanged.
    QTest::newRow("text under a number format") << QVariant("台") << "0.##" << "台";
}

// Checking isKnownReportFormat first means every format in the table, including the empty one, is
// also accepted when a template is validated; brokenTemplates shows "#.#" refused.
void TestEngineLayout::formats()
{
    QFETCH(QVariant, value);
    QFETCH(QString, format);
    QFETCH(QString, expected);
    QVERIFY(isKnownReportFormat(format));
    QCOMPARE(formatReportValue(value, format), expected);
}

void TestEngineLayout::groupsAndTotals()
{
    // The second argument names the template in error messages, as brokenTemplates checks.
    const ReportTemplate tpl = ReportTemplate::fromJson(listTemplate(), QStringLiteral("list"));
    // Two departments; the second starts again after a different one: a new group each time the value changes.
    const RowsReportData data = rows({{"财务", 1000.5}, {"财务", 2000.25}, {"信息", 300}, {"财务", 5}});
    // The subtotals work out as 1000.5 + 2000.25 = 3000.75, then 300, then 5. The summary counts
    // all four rows and sums them to 3305.75.
    const ReportDocument doc = layout(tpl, data, orgAndDate());
    QCOMPARE(doc.pageCount(), 1);
    QStringList texts = doc.pages[0].texts();
    // The page footer is placed when the page closes, after everything else.
    const QStringList expected{"物品清单 2024年03月05日", "物品编号",
                               "部门：财务", "C001", "1,000.50", "C002", "2,000.25", "小计 2 件 3,000.75",
                               "部门：信息", "C003", "300.00", "小计 1 件 300.00",
                               "部门：财务", "C004", "5.00", "小计 1 件 5.00",
                               "总计 4 件 3,305.75",
                               "示范单位", "2024年03月05日", "第 1 页 共 1 页"};
    // The list follows placement order. The footer comes last because it is placed when the page
    // closes. "[COUNT]" without parentheses counts all rows just as "COUNT()" does.
    QCOMPARE(texts, expected);

    // Title on top, page header under it, rows one under the other.
    const ReportPage &p = doc.pages[0];
    // The offsets add band heights to the 10 mm top margin. The title sits at 10, the 20 mm title
    // band puts the header at 30, the 7 mm header puts the group header at 37, its 8 mm puts C001
    // at 45, and the 10 mm row puts C002 at 55.
    QCOMPARE(findText(p, "物品清单 2024年03月05日")->rect.top(), 10.0);
    QCOMPARE(findText(p, "物品编号")->rect.top(), 30.0);
    QCOMPARE(findText(p, "部门：财务")->rect.top(), 37.0);
    QCOMPARE(findText(p, "C001")->rect.top(), 45.0);
    QCOMPARE(findText(p, "C002")->rect.top(), 55.0);
    // The mask keeps only the horizontal bits, since the alignment may also carry a vertical flag.
    QCOMPARE(findText(p, "1,000.50")->align & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    // The footer sits at the bottom of the printable area: 297 - 10 - 7.
    QCOMPARE(findText(p, "示范单位")->rect.top(), 280.0);
    // A framed cell brings its four rules.
    int lines = 0;
    // Only Line primitives of the page header band are counted, and that band holds one cell with
    // "frame": "all".
    for (const ReportPrimitive &item : p.items)
        lines += item.kind == ReportPrimitive::Line && item.band == ReportBand::PageHeader;
    QCOMPARE(lines, 4);
}

void TestEngineLayout::nestedGroups()
{
    // Department, then category inside it; each footer closes its own group, the inner first.
    const QByteArray json = R"({"bands": [
        {"type": "groupHeader", "condition": "[Dept]", "height": 5, "objects": [{"type": "text", "x": 0, "y": 0, "width": 90, "height": 5, "text": "部门：[Dept]"}]},
        {"type": "groupHeader", "condition": "[Cat]", "height": 5, "objects": [{"type": "text", "x": 0, "y": 0, "width": 90, "height": 5, "text": "分类：[Cat] 共 [COUNT()] 件"}]},
        {"type": "data", "height": 5, "objects": [{"type": "text", "x": 0, "y": 0, "width": 90, "height": 5, "text": "[Code] [Weight:0.##]"}]},
        {"type": "groupFooter", "height": 5, "objects": [{"type": "text", "x": 0, "y": 0, "width": 90, "height": 5, "text": "分类小计 [SUM(Weight):0.##]"}]},
        {"type": "groupFooter", "height": 5, "objects": [{"type": "text", "x": 0, "y": 0, "width": 90, "height": 5, "text": "部门小计 [COUNT()] [SUM(Weight):0.##] 最高 [MAX(Weight)]"}]},
        {"type": "reportSummary", "height": 5, "objects": [{"type": "text", "x": 0, "y": 0, "width": 90, "height": 5, "text": "总计 [COUNT()] [AVG(Weight):0.00]"}]}]})";
    // The tree has two group levels. The footers pair with the headers from the innermost out, so
    // the first footer closes Cat and the second closes Dept.
    const ReportTemplate tpl = ReportTemplate::fromJson(json, QStringLiteral("nested"));
    // An empty department sorts first and forms a group of its own; the same
    // category under another department is another group.
    const RowsReportData data({"Dept", "Cat", "Code", "Weight"}, {{QVariant(), "01", "A", 1.5},
                                                                 {"财务", "01", "B", 2},
                                                                 {"财务", "01", "C", 3},
                                                                 {"财务", "02", "D", QVariant()},
                                                                 {"信息", "02", "E", 10}});
    // D has no Weight, so "[Weight:0.##]" prints nothing and its category sum is 0. COUNT() still
    // counts it: 财务 has 3 rows. AVG skips it: (1.5 + 2 + 3 + 10) / 4 = 4.125 prints 4.13, not 16.5
    // / 5 = 3.30. Group headers already show their group's COUNT() before the rows are placed.
    const ReportDocument doc = layout(tpl, data);
    const QStringList expected{"部门：", "分类：01 共 1 件", "A 1.5", "分类小计 1.5", "部门小计 1 1.5 最高 1.5",
                               "部门：财务", "分类：01 共 2 件", "B 2", "C 3", "分类小计 5",
                               "分类：02 共 1 件", "D ", "分类小计 0", "部门小计 3 5 最高 3",
                               "部门：信息", "分类：02 共 1 件", "E 10", "分类小计 10", "部门小计 1 10 最高 10",
                               "总计 5 4.13"};
    QCOMPARE(doc.pages[0].texts(), expected);
}

// 60 rows of 10 mm, 30 in department A and 30 in B, cannot fit on fewer than three pages. The
// first page loses 35 mm to title, header and group header, so at most 23 rows fit there.
void TestEngineLayout::bandsThatDoNotFitMoveToTheNextPage()
{
    const ReportTemplate tpl = ReportTemplate::fromJson(listTemplate(), QStringLiteral("list"));
    QList<QPair<QString, double>> list;
    for (int i = 0; i < 60; ++i)
        list.append({i < 30 ? QStringLiteral("A") : QStringLiteral("B"), 1.0});
    const RowsReportData data = rows(list);
    const ReportDocument doc = layout(tpl, data, orgAndDate());
    QVERIFY(doc.pageCount() >= 3);
    // 280 is the top of the page footer: the 297 mm sheet less the 10 mm bottom margin and the 7
    // mm footer band.
    const double bodyBottom = 297 - 10 - 7;
    QList<int> seen;
    for (int pg = 0; pg < doc.pageCount(); ++pg) {
        const ReportPage &page = doc.pages[pg];
        // Nothing of the body runs into the page footer, and every page but the first repeats the header.
        for (const ReportPrimitive &item : page.items)
            if (item.band != ReportBand::PageFooter)
                QVERIFY2(item.rect.bottom() <= bodyBottom + 0.001, qPrintable(item.text));
        // The header appears exactly once per page. The title prints only on page 1, so later
        // pages put the header at the top margin.
        QCOMPARE(page.texts().count("物品编号"), 1);
        if (pg > 0)
            QCOMPARE(findText(page, "物品编号")->rect.top(), 10.0);
        // rowsOnPage lists the data row indices placed on the page; concatenating them across
        // pages must give 0..59.
        seen += page.rowsOnPage();
    }
    // Every row once, in order, none lost at a page break.
    QCOMPARE(seen.size(), 60);
    for (int i = 0; i < 60; ++i)
        QCOMPARE(seen[i], i);
    // A group header is never left alone at the bottom of a page: the row under it is on the same page.
    for (const ReportPage &page : doc.pages) {
        const QStringList t = page.texts();
        // Every code starts with "C", so the text right after the B group header must be a row and
        // not the next page's header.
        const int h = t.indexOf("部门：B");
        if (h >= 0)
            QVERIFY(t.value(h + 1).startsWith("C"));
    }
    // 60 rows of 1.0 each make the 60.00 total, which appears on the last page only.
    QVERIFY(doc.pages.last().texts().contains("总计 60 件 60.00"));
}

void TestEngineLayout::pageFooterOnEveryPage()
{
    const ReportTemplate tpl = ReportTemplate::fromJson(listTemplate(), QStringLiteral("list"));
    QList<QPair<QString, double>> list;
    for (int i = 0; i < 80; ++i)
        list.append({QStringLiteral("A"), 1.0});
    const RowsReportData data = rows(list);
    // A different today checks that the footer date comes from the layout date and not from the
    // variables.
    const ReportDocument doc = layout(tpl, data, orgAndDate(), QDate(2024, 11, 9));
    QVERIFY(doc.pageCount() >= 3);
    for (int pg = 0; pg < doc.pageCount(); ++pg) {
        const QStringList t = doc.pages[pg].texts();
        // "共 N 页" must give the final page count on every page, the first included, so the total
        // is known before page 1 is finished.
        QVERIFY(t.contains(QStringLiteral("第 %1 页 共 %2 页").arg(pg + 1).arg(doc.pageCount())));
        QVERIFY(t.contains("示范单位"));
        QVERIFY(t.contains("2024年11月09日"));
    }
}

void TestEngineLayout::sumsRoundTheExactSum_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<QString>("printed");
    // A sum is rounded as every money figure is, on its shortest decimal
    // form: 1.005 is the amount typed, and prints 1.01 alone or beside 1e13.
    QTest::newRow("1e13 and 1.005") << QList<double>{1e13, 1.005} << "10,000,000,000,001.01";
    QTest::newRow("1.005 printed as its row") << QList<double>{1.005} << "1.01";
    QTest::newRow("2.675 printed as its row") << QList<double>{2.675} << "2.68";
    QTest::newRow("tenths") << QList<double>{0.1, 0.2} << "0.30";
    // A plain double sum would lose 3.25 against 1e300 and print 0.00; the exact sum gets it back
    // once 1e300 cancels.
    QTest::newRow("1e300 comes and goes") << QList<double>{1e300, 3.25, -1e300} << "3.25";
    // 0.125 is exact in binary, so this is a true half cent, and it rounds away from zero in both
    // signs.
    QTest::newRow("a whole half cent, up") << QList<double>{0.125} << "0.13";
    QTest::newRow("a whole half cent, down") << QList<double>{-0.125} << "-0.13";
    // 1e-30 is far below any double's spacing near 0.125, yet the exact sum still sees it and the
    // result stays 0.13.
    QTest::newRow("a hair above half a cent") << QList<double>{0.125, 1e-30} << "0.13";
    // A hair no double near 0.125 tells apart leaves the half cent as it is.
    QTest::newRow("a hair below half a cent") << QList<double>{0.125, -1e-30} << "0.13";
    // At 1e-15 the sum falls clearly below the half cent and rounds down to 0.12.
    QTest::newRow("a hair a double tells apart") << QList<double>{0.125, -1e-15} << "0.12";
    // An empty sum prints 0.00, not an empty cell.
    QTest::newRow("nothing") << QList<double>{} << "0.00";
}

// Prices go through ExactSum, and roundedToCents is formatted with the money format the templates
// use.
void TestEngineLayout::sumsRoundTheExactSum()
{
    QFETCH(QList<double>, values);
    QFETCH(QString, printed);
    ExactSum sum;
    for (double v : values)
        sum.add(v);
    QCOMPARE(formatReportValue(sum.roundedToCents(), QStringLiteral("#,##0.00")), printed);
}

void TestEngineLayout::groupSumsAreExact_data()
{
    QTest::addColumn<QVariantList>("a"); // prices of group A, then of group B
    QTest::addColumn<QVariantList>("b");
    QTest::addColumn<QString>("subtotalA"); // empty: not checked
    QTest::addColumn<QString>("subtotalB");
    QTest::addColumn<QString>("total");
    // invalid is the expected doc.invalidRows, the number of rows whose price was not a usable
    // number and was counted as 0.
    QTest::addColumn<int>("invalid");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Running totals put the group after a large price a cent off, or to 0.00 or "nan".
    QTest::newRow("1e13 before cents") << QVariantList{1e13} << QVariantList{1.005} << "小计 1 件 10,000,000,000,000.00" << "小计 1 件 1.01"
                                       << "总计 2 件 10,000,000,000,001.01" << 0;
    // Only group B and its 3.75 are checked: the 1e300 in group A must not spoil the next group's
    // subtotal.
    QTest::newRow("1e300 before cents") << QVariantList{1e300} << QVariantList{3.25, 0.5} << "" << "小计 2 件 3.75" << "" << 0;
    // NaN is counted as one invalid row and as 0, so group A sums to 1.50 and the total is 1.5 +
    // 2.5 = 4.00.
    QTest::newRow("NaN before cents") << QVariantList{nan, 1.5} << QVariantList{2.5} << "小计 2 件 1.50" << "小计 1 件 2.50" << "总计 3 件 4.00" << 1;
    // Infinity and text that is not a number both count as invalid, which gives 2. Group A prints
    // 0.00, yet COUNT still gives 2 件.
    QTest::newRow("infinity and a word") << QVariantList{inf, QStringLiteral("一千")} << QVariantList{1.0} << "小计 2 件 0.00" << "小计 1 件 1.00"
                                         << "总计 3 件 1.00" << 2;
    // Empty prices add 0 and count as rows, but they are not invalid: invalidRows stays 0.
    QTest::newRow("empty prices") << QVariantList{QVariant(), 1.0} << QVariantList{QVariant()} << "小计 2 件 1.00" << "小计 1 件 0.00"
                                  << "总计 3 件 1.00" << 0;
}

// Codes run on across both groups (A1, A2, B3, …) because n is shared. Every case fits on one
// page, so the last page carries both subtotals and the total.
void TestEngineLayout::groupSumsAreExact()
{
    QFETCH(QVariantList, a);
    QFETCH(QVariantList, b);
    QFETCH(QString, subtotalA);
    QFETCH(QString, subtotalB);
    QFETCH(QString, total);
    QFETCH(int, invalid);
    const ReportTemplate tpl = ReportTemplate::fromJson(listTemplate(), QStringLiteral("list"));
    RowsReportData data({QStringLiteral("Code"), QStringLiteral("Dept"), QStringLiteral("Price")}, {});
    int n = 0;
    for (const QVariant &v : a)
        data.append({QStringLiteral("A%1").arg(++n), QStringLiteral("A"), v});
    for (const QVariant &v : b)
        data.append({QStringLiteral("B%1").arg(++n), QStringLiteral("B"), v});
    const ReportDocument doc = layout(tpl, data, orgAndDate());
    // body keeps the texts of the last page outside the page footer, in placement order, so its
    // last entry is whatever the report placed last.
    QStringList body;
    for (const ReportPrimitive &p : doc.pages.last().items)
        if (p.kind == ReportPrimitive::Text && p.band != ReportBand::PageFooter)
            body << p.text;
    QStringList subtotals;
    for (const QString &t : body)
        if (t.startsWith(QStringLiteral("小计")))
            subtotals << t;
    QCOMPARE(subtotals.size(), 2);
    if (!subtotalA.isEmpty())
        QCOMPARE(subtotals[0], subtotalA);
    QCOMPARE(subtotals[1], subtotalB);
    if (!total.isEmpty())
        QVERIFY2(body.contains(total), qPrintable(body.join(" | ")));
    // invalidRows is counted over the whole report, not per group.
    QCOMPARE(doc.invalidRows, invalid);
    // The report's last line says how many rows it counted as 0.
    if (invalid > 0)
        QCOMPARE(body.last(), QStringLiteral("注：有 %1 行的数值不是有效数字，小计和合计中按 0 计。").arg(invalid));
    else
        QVERIFY(body.last().startsWith(QStringLiteral("总计")));
}

void TestEngineLayout::pagesStartingInsideAGroupNameIt()
{
    // 40 rows of A fill page 1 and run onto page 2, then B begins on page 2.
    QList<QPair<QString, double>> list;
    // 45 rows: 40 in group A, then 5 in group B.
    for (int i = 0; i < 45; ++i)
        list.append({i < 40 ? QStringLiteral("A") : QStringLiteral("B"), 1.0});
    const RowsReportData data = rows(list);
    // Each call lays the report out afresh. QList::value returns an empty list for a page past the
    // end, so a missing page fails the comparisons instead of crashing.
    auto pageTexts = [&](const QByteArray &json, int page) {
        const ReportTemplate tpl = ReportTemplate::fromJson(json, QStringLiteral("list"));
        const ReportDocument doc = layout(tpl, data, orgAndDate());
        return doc.pages.value(page).texts();
    };
    const QByteArray json = listTemplate();
    QStringList t = pageTexts(json, 1);
    // page header, the group carried on, then its next rows
    QCOMPARE(t.mid(0, 3), (QStringList{"物品编号", "部门：A（续）", QStringLiteral("C%1").arg(pageTexts(json, 0).filter(QRegularExpression("^C0")).size() + 1, 3, 10, QLatin1Char('0'))}));
    QCOMPARE(t.count("部门：B"), 1); // a group that begins on the page is not "continued"
    QVERIFY(!t.contains("部门：B（续）"));
    // Group A's 40 rows of 1.0 close on page 2 with the subtotal covering rows from both pages.
    QVERIFY(t.contains("小计 40 件 40.00"));

    // The continued mark is the template's to choose, and a template may leave the header off.
    QByteArray own = json;
    // The x delimiter is needed because the inserted text contains `)"`, which would end a plain
    // raw string.
    own.replace(R"("condition": "[Dept]",)", R"x("condition": "[Dept]", "continuedText": " (接上页)",)x");
    QCOMPARE(pageTexts(own, 1).value(1), QStringLiteral("部门：A (接上页)"));
    QByteArray off = json;
    // With repeatOnNewPage false, page 2 goes from its page header straight to the next row.
    off.replace(R"("condition": "[Dept]",)", R"("condition": "[Dept]", "repeatOnNewPage": false,)");
    QVERIFY(pageTexts(off, 1).value(1).startsWith(QStringLiteral("C0")));

    // A page too short for the headers it repeats still ends: every row is placed once.
    QByteArray tall = json;
    // The band and its one object both grow to 200 mm. A page that repeats the 7 mm header and
    // this group header then has only 63 mm of its 270 mm body left for rows.
    tall.replace(R"("type": "groupHeader", "condition": "[Dept]", "height": 8)", R"("type": "groupHeader", "condition": "[Dept]", "height": 200)");
    tall.replace(R"("width": 100, "height": 8, "text": "部门：[Dept]")", R"("width": 100, "height": 200, "text": "部门：[Dept]")");
    const ReportTemplate tpl = ReportTemplate::fromJson(tall, QStringLiteral("tall"));
    const ReportDocument doc = layout(tpl, data, orgAndDate());
    QList<int> seen;
    for (const ReportPage &p : doc.pages)
        seen += p.rowsOnPage();
    // Only the row count is checked: the layout must end and place each of the 45 rows without
    // looping on pages too short for the repeated headers.
    QCOMPARE(seen.size(), 45);
}

void TestEngineLayout::longTextShortenedAtAWholeCharacter()
{
    // Both footer cells show [dwmc] at the same width; only the first asks for elision.
    const QByteArray json = R"({"bands": [
        {"type": "data", "height": 10, "objects": [{"type": "text", "x": 0, "y": 0, "width": 40, "height": 10, "text": "[Code]"}]},
        {"type": "pageFooter", "height": 7, "objects": [
          {"type": "text", "x": 0, "y": 0, "width": 40, "height": 7, "text": "[dwmc]", "elide": true},
          {"type": "text", "x": 50, "y": 0, "width": 40, "height": 7, "text": "[dwmc]"}]}]})";
    const ReportTemplate tpl = ReportTemplate::fromJson(json, QStringLiteral("footer"));
    // The image serves only as the paint device whose resolution the text is measured against:
    // 11811 dots per metre is 300 / 0.0254, about 300 dpi.
    QImage device(10, 10, QImage::Format_RGB32);
    device.setDotsPerMeterX(11811); // 300 dpi
    device.setDotsPerMeterY(11811);
    const double pxPerMm = 300 / 25.4;
    // Lays out one row with the given organisation and returns the footer texts as reportDrawnText
    // would draw them at 300 dpi.
    auto drawn = [&](const QString &organisation) {
        ReportVariables v;
        v.values.insert(QStringLiteral("dwmc"), organisation);
        const ReportDocument doc = layout(tpl, rows({{"A", 1}}), v);
        QStringList out;
        for (const ReportPrimitive &p : doc.pages[0].items)
            if (p.band == ReportBand::PageFooter && p.kind == ReportPrimitive::Text)
                out << reportDrawnText(p, pxPerMm, &device);
        return out;
    };
    // A short name stands whole.
    QCOMPARE(drawn(QStringLiteral("示范单位")), (QStringList{"示范单位", "示范单位"}));
    // A long one, here of characters outside the basic plane (two UTF-16
    // units each), ends in "…" after a whole character.
    const QString longName = QStringLiteral("某某省某某市") + QString::fromUtf8("𠀀𠀁𠀂𠀃").repeated(20);
    const QStringList t = drawn(longName);
    QVERIFY2(t[0].endsWith(QChar(0x2026)), qPrintable(t[0]));
    // With the ellipsis removed, what is left must be a proper prefix of the name, longer than two
    // units. Its last unit must not be a lone high surrogate, which would mean a character was cut
    // in half.
    const QString kept = t[0].chopped(1);
    QVERIFY(kept.size() > 2 && kept.size() < longName.size());
    QVERIFY(longName.startsWith(kept));
    QVERIFY(!kept.back().isHighSurrogate());
    // A cell that does not elide keeps the text and is cut at its edge when drawn.
    QCOMPARE(t[1], longName);
}

void TestEngineLayout::streamedPagesMatchHeldPages()
{
    const ReportTemplate tpl = ReportTemplate::fromJson(listTemplate(), QStringLiteral("list"));
    QList<QPair<QString, double>> list;
    for (int i = 0; i < 70; ++i)
        list.append({i < 40 ? QStringLiteral("A") : QStringLiteral("B"), 1.0});
    const RowsReportData data = rows(list);
    // The held layout is the reference: it keeps every page in memory, and the streamed pages must
    // match it text for text.
    const ReportDocument held = layout(tpl, data, orgAndDate());
    QVERIFY(held.pageCount() >= 3);

    ReportInput in;
    in.tpl = &tpl;
    in.data = &data;
    in.variables = orgAndDate();
    in.today = QDate(2024, 3, 5);
    // Given up front, totalPages lets streamed pages print "共 N 页" without a first full pass.
    in.totalPages = held.pageCount();
    QList<QStringList> streamed;
    // The sink receives each finished page and a page number that counts from 1. Returning false
    // stops the layout, so number < 2 continues after page 1 and stops after page 2.
    in.pageSink = [&](ReportPage &page, int number) {
        streamed.append(page.texts());
        return number < 2; // stop after the second page
    };
    const ReportDocument doc = layoutReport(in);
    // With a sink, pages are handed out and not kept; pageCount still reports the two pages that
    // were produced.
    QVERIFY(doc.pages.isEmpty());
    QCOMPARE(doc.pageCount(), 2);
    QCOMPARE(streamed.size(), 2);
    for (int i = 0; i < 2; ++i)
        QCOMPARE(streamed[i], held.pages[i].texts());
    // The template's footer uses [TotalPages], which is why a caller streaming it must supply
    // totalPages.
    QVERIFY(usesTotalPages(tpl));
}

void TestEngineLayout::dataBandStartingNewPages()
{
    // One page per row, as a bill form prints.
    const ReportTemplate tpl = ReportTemplate::fromJson(listTemplate(R"(, "startNewPage": true)"), QStringLiteral("list"));
    // Three rows in two departments; startNewPage on the data band gives each row its own page,
    // whatever the groups.
    const RowsReportData data = rows({{"A", 1}, {"A", 2}, {"B", 3}});
    const ReportDocument doc = layout(tpl, data, orgAndDate());
    QCOMPARE(doc.pageCount(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(doc.pages[i].rowsOnPage(), QList<int>{i});
}

void TestEngineLayout::columnsFlowDownOrAcross_data()
{
    QTest::addColumn<QString>("flow");
    QTest::addColumn<QList<QPointF>>("positions"); // of rows 0..3
    // Two columns of 50 mm on a custom 120 x 60 mm sheet with 10 mm margins (40 mm high): two rows of 20 mm a column.
    QTest::newRow("down") << "down" << QList<QPointF>{{10, 10}, {10, 30}, {60, 10}, {60, 30}};
    // "across" fills a line of both columns before moving down.
    QTest::newRow("across") << "across" << QList<QPointF>{{10, 10}, {60, 10}, {10, 30}, {60, 30}};
}

void TestEngineLayout::columnsFlowDownOrAcross()
{
    QFETCH(QString, flow);
    QFETCH(QList<QPointF>, positions);
    const QByteArray json = QStringLiteral(R"({"page": {"paper": {"width": 120, "height": 60}, "margins": 10, "columns": 2,
        "columnWidth": 50, "columnFlow": "%1"},
        "bands": [{"type": "data", "height": 20, "objects": [
          {"type": "rect", "x": 0, "y": 0, "width": 48, "height": 18, "radius": 2},
          {"type": "text", "x": 1, "y": 1, "width": 40, "height": 8, "text": "[Code]"}]}]})")
                                .arg(flow)
                                .toUtf8();
    const ReportTemplate tpl = ReportTemplate::fromJson(json, QStringLiteral("cols"));
    // A page holds 2 × 2 = 4 rows, so the fifth row starts page 2.
    const RowsReportData data = rows({{"A", 1}, {"A", 1}, {"A", 1}, {"A", 1}, {"A", 1}});
    const ReportDocument doc = layout(tpl, data);
    QCOMPARE(doc.pageCount(), 2);
    QCOMPARE(doc.pages[0].rowsOnPage(), (QList<int>{0, 1, 2, 3}));
    QCOMPARE(doc.pages[1].rowsOnPage(), QList<int>{4});
    QList<QPointF> got;
    // Each row's rect gives its position, and the template's corner radius must survive layout.
    for (const ReportPrimitive &p : doc.pages[0].items)
        if (p.kind == ReportPrimitive::Rect) {
            QCOMPARE(p.radius, 2.0);
            got.append(p.rect.topLeft());
        }
    QCOMPARE(got, positions);
}

void TestEngineLayout::variablesAskedOnceAndUnknownNamesRefused()
{
    // datespac appears four times: in the title and in each of the three rows.
    const QByteArray json = R"({"bands": [
        {"type": "reportTitle", "height": 10, "objects": [{"type": "text", "x": 0, "y": 0, "width": 100, "height": 10, "text": "[datespac]"}]},
        {"type": "data", "height": 10, "objects": [{"type": "text", "x": 0, "y": 0, "width": 100, "height": 10, "text": "[Code] [datespac]"}]}]})";
    const ReportTemplate tpl = ReportTemplate::fromJson(json, QStringLiteral("vars"));
    const RowsReportData data = rows({{"A", 1}, {"A", 2}, {"A", 3}});
    QStringList asked;
    ReportVariables vars;
    // Every answer is cached: the callback must be asked once for datespac however often it
    // appears. It is never asked for Code, which is a field; nullopt refuses any other name.
    vars.ask = [&](const QString &name) -> std::optional<QVariant> {
        asked << name;
        if (name == QLatin1String("datespac"))
            return QVariant(QStringLiteral("2024年02月01日 至 2024年02月29日"));
        return std::nullopt;
    };
    const ReportDocument doc = layout(tpl, data, vars);
    QCOMPARE(asked, QStringList{"datespac"});
    // Entry 1 is the first row's text, right after the title.
    QCOMPARE(doc.pages[0].texts().value(1), QStringLiteral("C001 2024年02月01日 至 2024年02月29日"));

    // A name that is neither a field nor a variable stops the report before any page.
    const ReportTemplate typo = ReportTemplate::fromJson(QByteArray(json).replace("[Code]", "[Cdoe]"), QStringLiteral("vars"));
    try {
        layout(typo, data, vars);
        QFAIL("an unknown name was accepted");
    } catch (const ReportError &e) {
        QCOMPARE(e.message(), QStringLiteral("报表模板“vars”无法使用：“[Cdoe]”既不是数据中的字段，也不是报表变量"));
    }
    // So does an aggregate of a missing field.
    const ReportTemplate badSum = ReportTemplate::fromJson(QByteArray(json).replace("[Code]", "[SUM(Cost)]"), QStringLiteral("vars"));
    // An aggregate over a field the data lacks is refused with the same exception type before any
    // page.
    QVERIFY_THROWS_EXCEPTION(ReportError, layout(badSum, data, vars));
}

void TestEngineLayout::brokenTemplates_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("fault");
    // %1 takes one object, so each case below differs from a valid template by a single object.
    const QByteArray okBand = R"({"type": "data", "height": 10, "objects": [%1]})";
    auto withObject = [&](const char *obj) { return QByteArray(R"({"bands": [)") + QString::fromUtf8(okBand).arg(QString::fromUtf8(obj)).toUtf8() + "]}"; };
    // The text's "\n" breaks put the doubled comma on its third line, which is the line the
    // message must name.
    QTest::newRow("not JSON") << QByteArray("{\n\"bands\": [\n{\"type\": \"data\",, }]}") << "第 3 行 JSON 格式错误";
    QTest::newRow("not an object") << QByteArray("[1, 2]") << "内容应当是一个 JSON 对象";
    QTest::newRow("no bands") << QByteArray(R"({"title": "x"})") << "缺少带区列表“bands”";
    QTest::newRow("unknown band") << QByteArray(R"({"bands": [{"type": "detail", "height": 5}]})") << "第 1 个带区的类型“detail”不认识";
    QTest::newRow("unknown object") << withObject(R"({"type": "circle", "x": 0, "y": 0, "width": 5, "height": 5})")
                                    << "带区“data”的第 1 个对象的类型“circle”不认识";
    QTest::newRow("unknown property") << withObject(R"({"type": "text", "x": 0, "y": 0, "width": 5, "height": 5, "txet": "a"})")
                                      << "有不认识的属性“txet”";
    QTest::newRow("unclosed bracket") << withObject(R"({"type": "text", "x": 0, "y": 0, "width": 5, "height": 5, "text": "[Code"})")
                                      << "没有对应的“]”";
    QTest::newRow("unknown function") << withObject(R"({"type": "text", "x": 0, "y": 0, "width": 5, "height": 5, "text": "[TOTAL(Price)]"})")
                                      << "不认识的函数“TOTAL”";
    QTest::newRow("unknown format") << withObject(R"({"type": "text", "x": 0, "y": 0, "width": 5, "height": 5, "text": "[Price:#.#]"})")
                                    << "不认识的显示格式“#.#”";
    QTest::newRow("barcode without data") << withObject(R"({"type": "barcode", "x": 0, "y": 0, "width": 5, "height": 5})")
                                          << "缺少条码内容“data”";
    // 300 mm is taller than any page body the template could get.
    QTest::newRow("band taller than a page") << QByteArray(R"({"bands": [{"type": "data", "height": 300}]})") << "一页放不下";
    QTest::newRow("columns wider than the page")
        << QByteArray(R"({"page": {"columns": 3, "columnWidth": 70}, "bands": [{"type": "data", "height": 10}]})") << "超出了可打印宽度";
    QTest::newRow("footer without header")
        << QByteArray(R"({"bands": [{"type": "data", "height": 10}, {"type": "groupFooter", "height": 5}]})") << "分组尾没有对应的分组头";
    QTest::newRow("two data bands")
        << QByteArray(R"({"bands": [{"type": "data", "height": 10}, {"type": "data", "height": 5}]})") << "同一种带区只能有一个";
    QTest::newRow("unknown paper") << QByteArray(R"({"page": {"paper": "A9"}, "bands": [{"type": "data", "height": 10}]})")
                                   << "纸张“A9”不认识";
    // Counts far beyond an int are refused before they are converted.
    QTest::newRow("columns beyond an int")
        << QByteArray(R"({"page": {"columns": 1e20}, "bands": [{"type": "data", "height": 10}]})") << "“columns”应当在 1 到 100 之间";
    // Zero columns fails a separate check with its own message, apart from the range check above.
    QTest::newRow("no columns") << QByteArray(R"({"page": {"columns": 0}, "bands": [{"type": "data", "height": 10}]})")
                                << "分栏数应当至少为 1";
    QTest::newRow("level beyond an int")
        << QByteArray(R"({"bands": [{"type": "groupHeader", "condition": "[Code]", "height": 5}, {"type": "data", "height": 10},)"
                      R"( {"type": "groupFooter", "level": 1e20, "height": 5}]})")
        << "“level”应当在 -1 到 1000 之间";
    // -3e9 lies below the smallest int (about -2.147e9), so it must be refused before conversion.
    QTest::newRow("level below an int")
        << QByteArray(R"({"bands": [{"type": "data", "height": 10, "level": -3e9}]})") << "“level”应当在 -1 到 1000 之间";
}

// Every message starts with the template's name and "无法使用", followed by the specific fault.
void TestEngineLayout::brokenTemplates()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, fault);
    try {
        ReportTemplate::fromJson(json, QStringLiteral("broken-form"));
        QFAIL("a broken template was accepted");
    } catch (const ReportError &e) {
        QVERIFY2(e.message().startsWith(QStringLiteral("报表模板“broken-form”无法使用：")), qPrintable(e.message()));
        QVERIFY2(e.message().contains(fault), qPrintable(e.message()));
    }
}

void TestEngineLayout::missingTemplateAndLocalOverride()
{
    // Templates are looked up in the override folder first. The scope guard clears it again so
    // later tests see only the compiled-in templates.
    QTemporaryDir dir;
    ReportTemplate::setOverrideFolder(dir.path());
    auto restore = qScopeGuard([] { ReportTemplate::setOverrideFolder(QString()); });

    QVERIFY_THROWS_EXCEPTION(ReportError, ReportTemplate::load(QStringLiteral("no-such-form")));
    // Loaded a second time only to check the exact message, which also names the file looked for.
    try {
        ReportTemplate::load(QStringLiteral("no-such-form"));
    } catch (const ReportError &e) {
        QCOMPARE(e.message(), QStringLiteral("报表模板“no-such-form”无法使用：找不到模板文件 no-such-form.json"));
    }

    // The compiled-in card template, until a file of the same name lies in the folder.
    QCOMPARE(ReportTemplate::load(QStringLiteral("item-cards")).title, QStringLiteral("物品卡片"));
    // A file named after the template plus ".json" in the override folder takes its place.
    QFile f(QDir(dir.path()).filePath(QStringLiteral("item-cards.json")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(R"({"title": "本单位卡片", "bands": [{"type": "data", "height": 50}]})");
    f.close();
    QCOMPARE(ReportTemplate::load(QStringLiteral("item-cards")).title, QStringLiteral("本单位卡片"));
    // sourcePath reports the file the template was read from, here the local copy.
    QCOMPARE(ReportTemplate::sourcePath(QStringLiteral("item-cards")), f.fileName());
}

void TestEngineLayout::previewReportToldTheFault()
{
    // A broken local copy of a template: the user gets the message, no preview opens.
    QTemporaryDir dir;
    ReportTemplate::setOverrideFolder(dir.path());
    // Both the override folder and the preview hook are restored on every way out, failures
    // included.
    auto restore = qScopeGuard([] {
        ReportTemplate::setOverrideFolder(QString());
        setReportPreviewHook({});
    });
    QFile f(QDir(dir.path()).filePath(QStringLiteral("item-labels.json")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("{ \"bands\": [ ");
    f.close();
    int previews = 0;
    // The hook receives every document that would be shown, so a preview that opens is counted
    // instead of displayed.
    setReportPreviewHook([&](const ReportDocument &) { ++previews; });
    // The scripted prompter records the messages the report code shows; shown and lastText read
    // them back.
    ScopedScriptedPrompter prompter;
    const RowsReportData data = rows({{"A", 1}});
    // previewReport reports the broken template by returning false, showing one message and
    // opening no preview.
    QVERIFY(!previewReport(QStringLiteral("item-labels"), data, {}, nullptr));
    QCOMPARE(previews, 0);
    QCOMPARE(prompter->shown.size(), size_t(1));
    QVERIFY(prompter->lastText().startsWith(QStringLiteral("报表模板“item-labels”无法使用：第 1 行 JSON 格式错误")));
}

// A row of a band that can grow is as tall as its wrapped text needs; its
// other cells grow with it, the rows stand one under the other, and no text
// runs past its cell. Without canGrow the row keeps its height.
void TestEngineLayout::rowsGrowForWrappedText()
{
    const QString long_ = QStringLiteral("账外：台帐中没有物品编号，扫描于二楼库房东侧货架第三层，请核对后补录台帐");
    RowsReportData data({QStringLiteral("Code"), QStringLiteral("Note")}, {});
    data.append({QStringLiteral("A1"), QStringLiteral("短")});
    data.append({QStringLiteral("A2"), long_});
    // A3's empty note keeps its row at the band's 7 mm in both modes.
    data.append({QStringLiteral("A3"), QString()});
    QImage paper(1, 1, QImage::Format_RGB32);
    // 600 / 0.0254 dots per metre makes the image a 600 dpi device for measuring text.
    paper.setDotsPerMeterX(qRound(600 / 0.0254));
    paper.setDotsPerMeterY(qRound(600 / 0.0254));
    // The same template is laid out with canGrow on and off.
    for (const bool grow : {true, false}) {
        const ReportTemplate tpl = ReportTemplate::fromJson(QStringLiteral(R"({"page": {"paper": "A4", "margins": 10}, "bands": [
            {"type": "data", "height": 7, "canGrow": %1, "objects": [
              {"type": "text", "x": 0, "y": 0, "width": 30, "height": 7, "text": "[Code]", "frame": "all"},
              {"type": "text", "x": 30, "y": 0, "width": 34, "height": 7, "text": "[Note]", "frame": "all", "wordWrap": true}]}]})")
                                                                 .arg(grow ? QStringLiteral("true") : QStringLiteral("false"))
                                                                 .toUtf8(),
                                                             QStringLiteral("grow"));
        const ReportDocument doc = layout(tpl, data);
        QCOMPARE(doc.pageCount(), 1);
        const ReportPage &page = doc.pages.front();
        const ReportPrimitive *a2 = findText(page, QStringLiteral("A2")), *note = findText(page, long_), *a3 = findText(page, QStringLiteral("A3"));
        QVERIFY(a2 && note && a3);
        QCOMPARE(findText(page, QStringLiteral("A1"))->rect.height(), 7.0);
        if (grow) {
            // More than 14 mm means the long note wrapped onto more lines than two rows of the
            // band's height could hold.
            QVERIFY2(note->rect.height() > 14, qPrintable(QString::number(note->rect.height())));
            QCOMPARE(a2->rect.height(), note->rect.height());
            // reportTextCut measures at 600 dpi whether the text overruns its rect: a grown cell
            // holds all its lines, and a fixed 7 mm cell does not.
            QVERIFY(!reportTextCut(*note, 600 / 25.4, &paper));
        } else {
            QCOMPARE(note->rect.height(), 7.0);
            QVERIFY(reportTextCut(*note, 600 / 25.4, &paper));
        }
        // In both modes A3 starts exactly where A2 ends, so a grown row pushes the rows below it
        // down.
        QCOMPARE(a3->rect.top(), a2->rect.bottom());
        QCOMPARE(a3->rect.height(), 7.0);
    }
}

QTEST_MAIN(TestEngineLayout)
#include "tst_engine_layout.moc"
