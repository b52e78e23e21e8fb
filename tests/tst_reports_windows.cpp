/*
 * Tests the statistics report windows (category summary, category, additions, department and
 * matured lists) against a fresh test database, with today pinned to 2024-03-15 so each window's
 * default dates are fixed. init opens the database, pins the date and inserts two categories and
 * four assets; cleanup removes the print-preview hook and drops the database. Tests press toolbar
 * buttons found by object name. A scripted prompter records the messages shown and supplies file
 * names, and a preview hook collects the text of printed pages instead of showing a preview.
 */
#include "common/boundeditors.h"
#include "common/datagrid.h"
#include "common/gridexport.h"
#include "common/prompter.h"
#include "data/dataset.h"
#include "reports/engine/reportpreview.h"
#include "reports/statwindows.h"
#include "reports/summarychart.h"
#include "support/enginesuite.h"
#include "support/testdb.h"

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QPrinter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

// The summary and list windows: their opening dates, refresh, messages, footer and print.
class TestReportWindows : public EngineSuite {
    Q_OBJECT

    void fixture()
    {
        // Two top-level categories; their Parent_Id '0' is the root that the summary's chart rolls
        // children up to.
        c().exec("INSERT INTO AssetType (Id, Code, Name, Parent_Id) VALUES ('01','01','办公设备','0'), ('02','02','家具','0')");
        // Flat list read four values at a time (code, type, buy date, price): A1 and B1 are held
        // before February 2024, A2 is bought on the last day of February, and B2 on the first day
        // of March.
        const QVariantList rows{"A1", "01", QDate(2023, 5, 1), 100.25, "A2", "01", QDate(2024, 2, 29), 10.0, "B1", "02", QDate(2023, 1, 1), 5.5,
                                "B2", "02", QDate(2024, 3, 1), 7.0};
        // Each asset's name is its code plus 号, and State is 1 for all four.
        for (int i = 0; i < rows.size(); i += 4)
            c().exec("INSERT INTO Asset (Code, Name, Type, BuyDate, Price, State) VALUES (?,?,?,?,?,1)",
                     QVariantList{rows[i], rows[i].toString() + "号", rows[i + 1], rows[i + 2], rows[i + 3]});
    }

    // Finds the tool button by object name and clicks it; a missing button dereferences null and
    // crashes the test rather than failing it.
    static void click(QWidget *w, const char *name) { w->findChild<QToolButton *>(QLatin1String(name))->click(); }

private slots:
    void init()
    {
        OPEN_TEST_DB(db);
        // Pinned before any window is built, because each window takes its default dates from this
        // value when it is constructed.
        StatReportWindow::setTodayForTests(QDate(2024, 3, 15));
        fixture();
    }
    void cleanup()
    {
        // Resets the preview hook so a lambda that captured a finished test's locals is not called
        // by a later test.
        setReportPreviewHook({});
        db.reset();
    }

    void summaryOpensOnThePreviousMonth()
    {
        CategorySummaryWindow w(&c());
        QCOMPARE(w.windowTitle(), QStringLiteral("物品分类汇总报表"));
        // Today 2024-03-15 gives the whole previous month, 2024/2/1 to 2024/2/29, shown without
        // leading zeros.
        QCOMPARE(w.fromEdit()->text(), QStringLiteral("2024/2/1"));
        QCOMPARE(w.toEdit()->text(), QStringLiteral("2024/2/29"));
        // One row per category: 01 and 02.
        QCOMPARE(w.rows()->recordCount(), 2);
        QCOMPARE(w.grid()->footerText(1), QStringLiteral("合计"));
        // Opening count 2 is A1 and B1; the opening value 105.75 is 100.25 + 5.5.
        QCOMPARE(w.grid()->footerText(2), QStringLiteral("2"));          // qcsl
        QCOMPARE(w.grid()->footerText(3), QStringLiteral("105.75"));     // qcjz
        // A2, bought on 2024-02-29, counts as added, so the to date is inclusive.
        QCOMPARE(w.grid()->footerText(4), QStringLiteral("1"));          // zjsl (A2 on the to date)
        QCOMPARE(w.grid()->footerText(8), QStringLiteral("3"));          // qmsl
        // Closing value 115.75 is 105.75 plus A2's 10.
        QCOMPARE(w.grid()->footerText(9), QStringLiteral("115.75"));

        // a wider period after Refresh takes B2 in
        w.toEdit()->setText("2024-03-01");
        // Refresh accepts 2024-03-01 in dash form; B2 raises the added count to 2 and the closing
        // value to 115.75 + 7 = 122.75.
        click(&w, "RefreshBtn");
        QCOMPARE(w.grid()->footerText(4), QStringLiteral("2"));
        QCOMPARE(w.grid()->footerText(9), QStringLiteral("122.75"));
    }

    // The chart tab: values per top-level category (children rolled up into
    // it), drawn again on 刷新, printed and saved as a picture.
    void summaryChart()
    {
        // 电器 hangs under '00', not '0'; the test expects it among the top-level bars anyway.
        c().exec("INSERT INTO AssetType (Id, Code, Name, Parent_Id) VALUES ('0003','03','电器','00'), ('000301','0301','空调','0003'), "
                 "('000302','0302','电视','0003')");
        c().exec("INSERT INTO Asset (Code, Name, Type, BuyDate, Price, State) VALUES ('C1','空调1','000301',?,1000,1), "
                 "('C2','电视1','000302',?,2000.5,1), ('C3','电视2','000302',?,300,1)",
                 QVariantList{QDate(2023, 1, 1), QDate(2023, 6, 1), QDate(2024, 2, 10)});
        CategorySummaryWindow w(&c());
        auto *tabs = w.findChild<QTabWidget *>(QStringLiteral("SummaryTabs"));
        QVERIFY(tabs);
        QCOMPARE(tabs->tabText(1), QStringLiteral("图表"));
        QVERIFY(w.chart());
        // Bars group the subcategories under 0003: C1 and C2 are held before February and give an
        // opening value of 1000 + 2000.5 = 3000.5, and C3, bought 2024-02-10, gives an added value
        // of 300.
        const SummaryBars &b = w.chart()->bars();
        QCOMPARE(b.categories, (QStringList{"电器", "办公设备", "家具"}));
        QCOMPARE(b.opening, (QList<double>{3000.5, 100.25, 5.5}));
        QCOMPARE(b.added, (QList<double>{300, 10, 0}));
        QCOMPARE(b.writtenOff, (QList<double>{0, 0, 0}));
        QCOMPARE(b.closing, (QList<double>{3300.5, 110.25, 5.5}));
        // The chart shows the same figures, under the period shown.
        auto *series = qobject_cast<QBarSeries *>(w.chart()->chart()->series().value(0));
        QVERIFY(series);
        // The bar sets are opening, added, written off and closing, so index 3 holds the closing
        // values and index 1 the added values.
        QCOMPARE(series->barSets().size(), 4);
        QCOMPARE(series->barSets()[3]->label(), QStringLiteral("期末价值"));
        QCOMPARE(series->barSets()[3]->at(0), 3300.5);
        // The title carries the period in zero-padded 年月日 form, matching the printed headings.
        QVERIFY(w.chart()->chart()->title().contains(QStringLiteral("2024年02月01日 至 2024年02月29日")));

        // 刷新 with a wider period draws again: B2 is added on 2024-03-01.
        w.toEdit()->setText("2024-03-01");
        click(&w, "RefreshBtn");
        QCOMPARE(w.chart()->bars().added, (QList<double>{300, 10, 7}));
        // Column 2 is 家具, whose added value becomes B2's 7 once the wider period is queried.
        QCOMPARE(qobject_cast<QBarSeries *>(w.chart()->chart()->series().value(0))->barSets()[1]->at(2), 7.0);

        QTemporaryDir dir;
        ScopedScriptedPrompter prompter;
        // The scripted prompter answers the save dialog with a name that has no extension; the
        // button adds .png.
        prompter->files.push_back(dir.filePath("chart")); // .png is added
        click(w.chart(), "ExportPngBtn");
        const QImage picture(dir.filePath("chart.png"));
        // The picture has a fixed size, independent of the widget's size on screen.
        QCOMPARE(picture.size(), QSize(1600, 1000));
        // The chart fills the picture: the closing values' bars stand from its
        // left third to its right third, and the tallest reaches its top half.
        int minX = picture.width(), maxX = -1, minY = picture.height();
        // Scans every second pixel for the closing bars' colour and keeps the left-most,
        // right-most and highest hit.
        for (int y = 0; y < picture.height(); y += 2)
            for (int x = 0; x < picture.width(); x += 2)
                if (picture.pixelColor(x, y) == QColor(30, 60, 120)) {
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    minY = std::min(minY, y);
                }
        // Thresholds are a third and two thirds of 1600 for the width, and half of 1000 for the
        // height.
        QVERIFY2(minX < 1600 / 3 && maxX > 1600 * 2 / 3 && minY < 500, qPrintable(QStringLiteral("%1 %2 %3").arg(minX).arg(maxX).arg(minY)));
        // After saving, a message names the file that was written.
        QVERIFY(prompter->lastText().contains(QStringLiteral("chart.png")));

        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(dir.filePath("chart.pdf"));
        // Printing to a PDF printer writes a file whose header and size show that the chart was
        // drawn.
        w.chart()->printTo(&printer);
        QFile pdf(dir.filePath("chart.pdf"));
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        QVERIFY(pdf.read(5) == "%PDF-");
        QVERIFY(pdf.size() > 5000);

        // Only the summary has a chart; every list has its status strip and export.
        CategoryListWindow list(&c());
        QVERIFY(!list.chart());
        QVERIFY(list.findChild<QToolButton *>(QStringLiteral("ExportExcelBtn")));
        // Seven assets, totalling 100.25 + 10 + 5.5 + 7 + 1000 + 2000.5 + 300 = 3,423.25.
        // QTRY_COMPARE keeps polling while events are processed, so a status line that is filled
        // in later still matches.
        QTRY_COMPARE(list.findChild<GridStatusLine *>()->text(), QStringLiteral("共 7 行　　物品原值合计：3,423.25"));
    }

    void badDatesAreToldAndNothingChanges_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("message");
        // Each row picks a window kind, the date box to break, and the one message expected; list
        // kinds have a single date box.
        QTest::newRow("summary from") << int(StatReportWindow::Kind::Summary) << "from" << "起始日期格式错误？";
        QTest::newRow("summary to") << int(StatReportWindow::Kind::Summary) << "to" << "终止日期格式错误？";
        QTest::newRow("additions to") << int(StatReportWindow::Kind::Additions) << "to" << "终止日期格式错误？";
        QTest::newRow("category list") << int(StatReportWindow::Kind::CategoryList) << "date" << "日期格式错误？";
        QTest::newRow("matured list") << int(StatReportWindow::Kind::Matured) << "date" << "日期格式错误？";
    }
    void badDatesAreToldAndNothingChanges()
    {
        QFETCH(int, kind);
        QFETCH(QString, box);
        QFETCH(QString, message);
        ScopedScriptedPrompter prompter;
        StatReportWindow w(StatReportWindow::Kind(kind), &c());
        // Captured before the failed refresh so the test can check that the rows shown stay as
        // they were.
        const int before = w.rows()->recordCount();
        DateEdit *e = box == "from" ? w.fromEdit() : box == "to" ? w.toEdit() : w.dateEdit();
        // Month 13 and day 40 can't parse in any accepted form.
        e->setText("2024/13/40");
        click(&w, "RefreshBtn");
        // Exactly one message is expected: the failed refresh must not also report an empty result
        // or a second box.
        QCOMPARE(prompter->texts(), QStringList{message});
        QCOMPARE(w.rows()->recordCount(), before);
    }

    void listsOpenOnTheirDates()
    {
        CategoryListWindow list(&c());
        // The category list opens on today itself, and four assets are held on that day.
        QCOMPARE(list.dateEdit()->text(), QStringLiteral("2024/3/15"));
        QCOMPARE(list.rows()->recordCount(), 4);
        AdditionsListWindow added(&c());
        QCOMPARE(added.fromEdit()->text(), QStringLiteral("2024/2/1"));
        // The additions list opens on the previous month, like the summary.
        QCOMPARE(added.rows()->recordCount(), 1); // A2 on 2024-02-29; B2 on 2024-03-01 is not
        DepartmentListWindow dept(&c());
        QCOMPARE(dept.windowTitle(), QStringLiteral("部门物品分类明细表"));
        // The department list keeps its first five columns fixed while the rest scroll.
        QCOMPARE(dept.grid()->frozenColumns(), 5);
    }

    // The printed heading states the period of the figures under it: boxes
    // changed since the last query are queried first, with Refresh's messages.
    void printQueriesChangedBoxesFirst_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("boxes"); // box=text, applied in order
        QTest::addColumn<QString>("heading");   // empty: nothing printed
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<QStringList>("messages");
        using K = StatReportWindow::Kind;
        // B2, bought 2024-03-01, joins the period's additions
        QTest::newRow("summary, to changed") << int(K::Summary) << QStringList{"to=2024/3/1"} << "2024年02月01日 至 2024年03月01日"
                                             << QStringList{"17.00", "122.75"} << QStringList{} << QStringList{};
        // The period is changed in both boxes, in two different date forms; A2 from February must
        // drop out of the printed rows. In the summary row above, 17.00 is the period's added
        // total, 10 + 7.
        QTest::newRow("additions, period changed") << int(K::Additions) << QStringList{"from=2024/3/1", "to=2024-03-31"}
                                                   << "2024年03月01日 至 2024年03月31日" << QStringList{"B2", "7.00"} << QStringList{"A2"} << QStringList{};
        // held on 2024-03-01: not B2, bought that day
        QTest::newRow("category list, date changed") << int(K::CategoryList) << QStringList{"date=2024/3/1"} << "2024年03月01日"
                                                     << QStringList{"A1", "A2", "B1", "物品原值总计：115.75"} << QStringList{"B2"} << QStringList{};
        // The same date typed in dash form still prints today's holdings, B2 included, with a
        // total of 122.75.
        QTest::newRow("unchanged, other form") << int(K::CategoryList) << QStringList{"date=2024-03-15"} << "2024年03月15日"
                                               << QStringList{"B2", "物品原值总计：122.75"} << QStringList{} << QStringList{};
        // An unparsable box stops the print: the message from Refresh is shown and no preview is
        // made.
        QTest::newRow("matured, not a date") << int(K::Matured) << QStringList{"date=x"} << "" << QStringList{} << QStringList{}
                                             << QStringList{"日期格式错误？"};
        // 2024/2/30 has valid-looking parts but is not a real date, so it is rejected like any
        // unparsable text.
        QTest::newRow("summary, to not a date") << int(K::Summary) << QStringList{"to=2024/2/30"} << "" << QStringList{} << QStringList{}
                                                << QStringList{"终止日期格式错误？"};
    }
    void printQueriesChangedBoxesFirst()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, boxes);
        QFETCH(QString, heading);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        QFETCH(QStringList, messages);
        QStringList texts;
        int previews = 0;
        // Counts previews and gathers the text of every page, so a test can check both that
        // printing happened and what was printed.
        setReportPreviewHook([&](const ReportDocument &doc) {
            ++previews;
            for (const ReportPage &p : doc.pages)
                texts += p.texts();
        });
        ScopedScriptedPrompter prompter;
        StatReportWindow w(StatReportWindow::Kind(kind), &c());
        for (const QString &b : boxes) {
            // Each entry reads box=text; section keeps everything after the first '=' as the text.
            const QString box = b.section('=', 0, 0), text = b.section('=', 1);
            (box == "from" ? w.fromEdit() : box == "to" ? w.toEdit() : w.dateEdit())->setText(text);
        }
        click(&w, "PrintBtn");
        QCOMPARE(prompter->texts(), messages);
        // A print stopped by a bad date must produce no preview at all.
        QCOMPARE(previews, heading.isEmpty() ? 0 : 1);
        if (heading.isEmpty())
            return;
        QVERIFY2(texts.contains(heading), qPrintable(texts.join(" | ")));
        for (const QString &t : present)
            QVERIFY2(texts.contains(t), qPrintable(t));
        for (const QString &t : absent)
            QVERIFY2(!texts.contains(t), qPrintable(t));
        // the grid now shows the rows that were printed
        QVERIFY(w.showsBoxes());
    }

    // Printing with the boxes as last queried prints the rows shown, without reading again.
    void printWithUnchangedBoxesPrintsTheRowsShown()
    {
        QStringList texts;
        setReportPreviewHook([&](const ReportDocument &doc) {
            for (const ReportPage &p : doc.pages)
                texts += p.texts();
        });
        CategoryListWindow w(&c());
        // Inserted after the window has loaded its rows, so it only appears in print if printing
        // reads the database again.
        c().exec("INSERT INTO Asset (Code, Name, Type, BuyDate, Price, State) VALUES ('C9', '新物品', '01', ?, 1, 1)", QVariantList{QDate(2020, 1, 1)});
        click(&w, "PrintBtn");
        // The count stays at the four rows loaded when the window opened.
        QVERIFY(texts.contains("物品数量总计：4"));
        QVERIFY(!texts.contains("C9"));
    }

    // Money in two decimals with separators, columns wide enough for their
    // largest value and their titles.
    void moneyShowsWholeInTheGrids()
    {
        // A1's price gets enough digits to need a thousands separator; the other columns are set
        // so the matured list has figures to show for A1.
        c().exec("UPDATE Asset SET Price = 18821.71, NumberofYear = 12, DepreType = 1, spare = 5 WHERE Code = 'A1'");
        // Bought in 1990 with a price that has three decimals, to check rounding to two places and
        // a width of seven digits.
        c().exec("INSERT INTO Asset (Code, Name, Type, BuyDate, Price, State) VALUES ('A9', '服务器', '01', ?, 1234567.891, 4)", QVariantList{QDate(1990, 1, 1)});
        const QString big = QStringLiteral("1,234,567.89");
        MaturedListWindow m(&c());
        const int price = m.grid()->gridModel()->columnOfField("Price");
        const int present = m.grid()->gridModel()->columnOfField("zcxz");
        QVERIFY(m.rows()->locate("Code", "A9"));
        // The price is rounded to two decimals and grouped by thousands: 1234567.891 becomes
        // 1,234,567.89.
        QCOMPARE(m.grid()->gridModel()->index(m.rows()->currentRow(), price).data().toString(), big);
        QCOMPARE(m.grid()->gridModel()->index(m.rows()->currentRow(), present).data().toString(), big);
        const QFontMetrics fm(m.grid()->font());
        for (int col : {price, present})
            QVERIFY2(m.grid()->columnWidth(col) > fm.horizontalAdvance(big), qPrintable(QString::number(m.grid()->columnWidth(col))));
        // every title whole, "残值率[%]" among them
        for (int col = 0; col < m.grid()->gridModel()->columnCount(); ++col)
            QVERIFY2(m.grid()->columnWidth(col) >= m.grid()->horizontalHeader()->sectionSizeHint(col),
                     qPrintable(m.grid()->gridModel()->headerData(col, Qt::Horizontal).toString()));
        QCOMPARE(m.grid()->gridModel()->headerData(m.grid()->gridModel()->columnOfField("spare"), Qt::Horizontal).toString(), QStringLiteral("残值率[%]"));
        // The spare column keeps a minimum width of 73 even when its contents are narrower.
        QVERIFY(m.grid()->columnWidth(m.grid()->gridModel()->columnOfField("spare")) >= 73); // never narrower than designed

        // the summary: figures and the footer's sums
        CategorySummaryWindow sum(&c());
        // Starting in 1995 leaves only A9 held at the start, and the to date stays at its default
        // of 2024/2/29.
        sum.fromEdit()->setText("1995/1/1");
        click(&sum, "RefreshBtn");
        // Only categories holding something at the start of the period get a row, so 02 is left
        // out even though B1 was bought within the period.
        QCOMPARE(sum.rows()->recordCount(), 1); // only 01 held something on 1995-01-01
        const GridModel *model = sum.grid()->gridModel();
        auto cell = [&](const char *field) { return model->index(0, model->columnOfField(field)).data().toString(); };
        auto footer = [&](const char *field) { return sum.grid()->footerText(model->columnOfField(field)); };
        QCOMPARE(cell("qcjz"), QStringLiteral("1,234,567.89"));
        // The added value is A1's 18,821.71 plus A2's 10; B1 is not counted because its category
        // has no row.
        QCOMPARE(cell("zjjz"), QStringLiteral("18,831.71"));
        // 1234567.891 + 18831.71 = 1253399.601, shown rounded as 1,253,399.60.
        QCOMPARE(cell("qmjz"), QStringLiteral("1,253,399.60"));
        // The footer sums only the rows shown, so the added count is 2 (A1 and A2).
        QCOMPARE(footer("zjsl"), QStringLiteral("2"));
        QCOMPARE(footer("zjjz"), QStringLiteral("18,831.71"));
        QCOMPARE(footer("qmjz"), QStringLiteral("1,253,399.60"));
        QVERIFY(sum.grid()->columnWidth(model->columnOfField("qmjz")) > QFontMetrics(sum.grid()->font()).horizontalAdvance(QStringLiteral("1,253,399.60")));
    }
};

// Runs the test slots in order under a GUI application, which the windows and the chart need.
QTEST_MAIN(TestReportWindows)
#include "tst_reports_windows.moc"
