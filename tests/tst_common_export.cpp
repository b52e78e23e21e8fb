/*
 * Checks export from a grid to files and the clipboard. GridExport takes a DataGrid's visible
 * columns and its current rows, after filter and sort, and writes them as CSV or an xlsx workbook
 * through TableExport. TableExport's writers also accept any ExportTable, such as the two small
 * in-memory tables below. The workbook tests read each file back with readXlsx to check cell
 * types, number formats, frozen panes and how rows are split across sheets. Other tests cover
 * cancelled or refused writes, Ctrl+C copying, and the status line's row count and money total.
 */
#include "common/datagrid.h"
#include "common/gridexport.h"
#include "common/prompter.h"
#include "common/tableexport.h"
#include "data/dataset.h"
#include "data/registerfiles.h"
#include "support/testdb.h"
#include "support/xlsxreader.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A fixed table for the writers: one column of each kind.
class FixedTable : public ExportTable {
public:
    // The test fills columns and rows directly; value() reads rows[r][c], so every row needs one
    // entry per column.
    QList<Column> cols;
    QList<QVariantList> rows;
    QList<Column> columns() const override { return cols; }
    int rowCount() const override { return int(rows.size()); }
    QVariant value(int r, int c) const override { return rows[r][c]; }
};

// Rows counted, one number column, without storing them.
class CountingTable : public ExportTable {
public:
    // Only a count is stored, and value() makes row r hold r + 1. This lets a million-row sheet be
    // checked by arithmetic without keeping the values in memory.
    int n = 0;
    QList<Column> columns() const override { return {{QStringLiteral("序号"), Kind::Integer}}; }
    int rowCount() const override { return n; }
    QVariant value(int r, int) const override { return r + 1; }
};

// Returns the whole contents of a file, or an empty array when it cannot be opened; used to
// compare a file before and after a write that must not change it.
QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Export of what a grid shows to CSV and Excel, and Ctrl+C: the rows as the
// clerk sees them, typed cells in the workbook, text that cannot run as a
// formula.
class ExportTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestDb> db;
    std::unique_ptr<Dataset> items;
    // Every path from file() lives here. The Excel test also scans this directory for leftover
    // partial files.
    QTemporaryDir dir;
    QString file(const QString &name) const { return dir.filePath(name); }

    // The ledger grid of a small register: code, name, price (money), date, state.
    std::unique_ptr<DataGrid> ledgerGrid()
    {
        auto g = std::make_unique<DataGrid>(items.get());
        // This title contains a line break, but both the CSV header and the workbook title cell
        // expect it without the break.
        g->addColumn(QStringLiteral("Code"), QStringLiteral("物品\n编号"));
        g->addColumn(QStringLiteral("Name"), QStringLiteral("物品名称"));
        // Money format shows two decimals in the grid text (1234.5 becomes 1234.50) and gives the
        // workbook cell the #,##0.00 format.
        g->addColumn(QStringLiteral("Price"), QStringLiteral("物品原值"), 0, Qt::AlignRight, DatasetModel::Format::Money);
        g->addColumn(QStringLiteral("BuyDate"), QStringLiteral("启用日期"), 0, Qt::AlignCenter, DatasetModel::Format::Date);
        g->addColumn(QStringLiteral("State"), QStringLiteral("状态"));
        g->addColumn(QStringLiteral("Model"), QStringLiteral("规格型号"));
        // Column 5 is Model. Because it is hidden, it must stay out of the CSV, the workbook and
        // the clipboard.
        g->setColumnHidden(5, true);
        // Adds the export actions to the grid (the CSV test finds one by object name) and supplies
        // the sheet name the workbook test expects.
        GridExport::enable(g.get(), QStringLiteral("物品台帐"));
        return g;
    }

private slots:
    void init()
    {
        db = std::make_unique<TestDb>(Engine::SQLite);
        // Each row covers an edge case: a formula-like name, a negative price with a date before
        // 1900, a row with neither price nor date, and a name containing a comma.
        const struct {
            const char *code, *name, *type;
            QVariant price;
            QDate bought;
        } rows[] = {{"0001", "书柜", "0001", 1234.5, QDate(2024, 2, 29)},
                    {"0002", "=HYPERLINK(\"http://x\")", "0001", -20.0, QDate(1899, 12, 31)},
                    {"0003", "椅子,带轮", "0002", QVariant(), QDate()},
                    {"0004", "电脑", "0001", 5000.0, QDate(2023, 1, 1)}};
        // An invalid QDate is bound as a null QVariant, so the third row's BuyDate is null rather
        // than an invalid date.
        for (const auto &r : rows)
            db->conn().exec(QStringLiteral("INSERT INTO Asset (Code, Name, Type, Price, BuyDate, State, Model) VALUES (?,?,?,?,?,1,'X1')"),
                            QVariantList{QLatin1String(r.code), QString::fromUtf8(r.name), QLatin1String(r.type), r.price,
                                         r.bought.isValid() ? QVariant(r.bought) : QVariant()});
        items = std::make_unique<Dataset>(&db->conn());
        items->setTable(QStringLiteral("Asset"));
        items->setReadOnly(true);
        items->open();
    }
    void cleanup()
    {
        items.reset();
        db.reset();
    }

    // A leading =, +, -, @, tab or carriage return gets an apostrophe, but a plain negative number
    // such as -12.50 does not. A field containing a comma, quote, carriage return or line break is
    // then wrapped in double quotes with inner quotes doubled. So -1,234.50 is quoted but not
    // prefixed, while =1,2 is both.
    void csvFieldsCannotRunAsFormulas_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("field");
        QTest::newRow("formula") << "=SUM(A1:A9)" << "'=SUM(A1:A9)";
        QTest::newRow("plus") << "+cmd|' /C calc'!A0" << "'+cmd|' /C calc'!A0";
        QTest::newRow("minus expression") << "-2+3" << "'-2+3";
        QTest::newRow("at") << "@SUM(1)" << "'@SUM(1)";
        QTest::newRow("tab") << "\t=1" << "'\t=1";
        QTest::newRow("carriage return") << "\r=1" << "\"'\r=1\"";
        QTest::newRow("formula with comma") << "=1,2" << "\"'=1,2\"";
        QTest::newRow("negative number") << "-12.50" << "-12.50";
        QTest::newRow("grouped number") << "-1,234.50" << "\"-1,234.50\"";
        QTest::newRow("plain text") << "书柜" << "书柜";
        QTest::newRow("quotes") << "19\" 显示器" << "\"19\"\" 显示器\"";
        QTest::newRow("line break") << "甲\n乙" << "\"甲\n乙\"";
        QTest::newRow("equals inside") << "a=b" << "a=b";
        QTest::newRow("empty") << "" << "";
    }
    void csvFieldsCannotRunAsFormulas()
    {
        QFETCH(QString, text);
        QFETCH(QString, field);
        QCOMPARE(TableExport::csvField(text), field);
    }

    // The filter Type='0001' keeps 0001, 0002 and 0004, and the title click orders them 0004,
    // 0002, 0001. Each line ends in CRLF, so splitting the file leaves an empty string at the end.
    void csvOfWhatTheGridShows()
    {
        auto g = ledgerGrid();
        items->setFilterText(QStringLiteral("Type='0001'"));
        items->setFiltered(true);
        g->clickTitle(0); // descending by code
        const QString out = file(QStringLiteral("台帐.csv"));
        ScopedScriptedPrompter p;
        // The prompter answers the save dialog with a name lacking .csv; the file is then expected
        // at out, with the extension appended.
        p->files.push_back(file(QStringLiteral("台帐"))); // the extension is added
        QVERIFY(g->actions().size() >= 4);
        g->findChild<QAction *>(QStringLiteral("ExportCsvAction"))->trigger();
        const QByteArray bytes = bytesOf(out);
        // The file must begin with the UTF-8 byte order mark; on failure, the message shows the
        // first bytes in hex.
        QVERIFY2(bytes.startsWith("\xEF\xBB\xBF"), bytes.left(20).toHex().constData());
        QCOMPARE(QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n")),
                 (QStringList{"物品编号,物品名称,物品原值,启用日期,状态", "0004,电脑,5000.00,2023/1/1,1",
                              "0002,\"'=HYPERLINK(\"\"http://x\"\")\",-20.00,1899/12/31,1", "0001,书柜,1234.50,2024/2/29,1", ""}));
        QVERIFY(p->lastText().contains(QStringLiteral("已导出 3 行")));
        QVERIFY(p->lastText().contains(QStringLiteral("台帐.csv")));
    }

    // The workbook holds the grid's rows with numbers as numbers in money
    // format, dates as dates, codes as text; the title row is frozen.
    void excelWorkbookReadBack()
    {
        auto g = ledgerGrid();
        g->setFrozenColumns(1);
        g->clickTitle(2); // descending by price: nulls last
        ScopedScriptedPrompter p;
        const QString out = file(QStringLiteral("台帐.xlsx"));
        p->files.push_back(out);
        // Sorting by price descending gives 5000, 1234.5, -20, then the null price. Sheet rows 2
        // to 5 therefore hold codes 0004, 0001, 0002 and 0003.
        QVERIFY(GridExport::exportTo(g.get(), GridExport::Format::Excel));
        const XlsxBook book = readXlsx(out);
        QVERIFY2(book.ok, qPrintable(book.error));
        QCOMPARE(book.sheets.size(), 1);
        const XlsxSheet &s = book.sheets[0];
        QCOMPARE(s.name, QStringLiteral("物品台帐"));
        // One frozen grid column plus the title row put the split at B2; lastRow 5 is the title
        // plus four data rows.
        QCOMPARE(s.frozenCell, QStringLiteral("B2"));
        QCOMPARE(s.lastRow, 5);
        const QStringList titles = {"物品编号", "物品名称", "物品原值", "启用日期", "状态"};
        for (int c = 0; c < titles.size(); ++c)
            QCOMPARE(s.cell(QString(QChar('A' + c)) + QStringLiteral("1")).value, titles[c]);
        QVERIFY(!s.cells.contains(QStringLiteral("F1"))); // the hidden column stays out
        // Row 2: the dearest item.
        QVERIFY(s.cell("A2").type != QLatin1String("n"));
        QCOMPARE(s.cell("A2").value, QStringLiteral("0004"));
        QCOMPARE(s.cell("C2").type, QStringLiteral("n"));
        QCOMPARE(s.cell("C2").value.toDouble(), 5000.0);
        QCOMPARE(s.cell("C2").format, QStringLiteral("#,##0.00"));
        QCOMPARE(s.cell("D2").type, QStringLiteral("n"));
        QCOMPARE(s.cell("D2").value.toDouble(), 44927.0); // 2023-01-01
        QCOMPARE(s.cell("D2").format, QStringLiteral("yyyy/m/d"));
        QCOMPARE(s.cell("E2").type, QStringLiteral("n"));
        QCOMPARE(s.cell("E2").value.toInt(), 1);
        QCOMPARE(s.cell("C3").value.toDouble(), 1234.5);
        QCOMPARE(s.cell("D3").value.toDouble(), 45351.0); // 2024-02-29
        // A formula-like name is a text cell, never a formula; a date before
        // 1900 (which Excel cannot hold) is written as its text.
        QCOMPARE(s.cell("B4").value, QStringLiteral("=HYPERLINK(\"http://x\")"));
        QVERIFY(s.cell("B4").type != QLatin1String("n"));
        QCOMPARE(s.cell("C4").value.toDouble(), -20.0);
        QCOMPARE(s.cell("D4").value, QStringLiteral("1899/12/31"));
        QVERIFY(s.cell("D4").type != QLatin1String("n"));
        // No price and no date: empty cells.
        QCOMPARE(s.cell("A5").value, QStringLiteral("0003"));
        QVERIFY(!s.cells.contains(QStringLiteral("C5")) || s.cell("C5").value.isEmpty());
        QVERIFY(!s.cells.contains(QStringLiteral("D5")) || s.cell("D5").value.isEmpty());
        // Widths follow the contents: the names wider than the states.
        QVERIFY(s.widths.size() >= 5);
        QVERIFY2(s.widths[1] > s.widths[4], qPrintable(QStringLiteral("%1 %2").arg(s.widths[1]).arg(s.widths[4])));
        // No temporary part file may remain beside the finished workbook.
        QVERIFY(QDir(dir.path()).entryList({QStringLiteral("*.part-*")}).isEmpty());
    }

    // More rows than a sheet holds go on to a second sheet, nothing lost.
    void rowsBeyondOneSheet()
    {
        // There are 1048578 rows and each sheet gets its own title row. The first sheet fills all
        // 1048576 rows: the title plus values 1 to 1048575. The second sheet holds its title and
        // the last three values, ending at row 4 with 1048578.
        CountingTable t;
        t.n = 1048575 + 3;
        QString error;
        const QString out = file(QStringLiteral("big.xlsx"));
        QVERIFY2(TableExport::writeXlsx(t, out, QStringLiteral("清单"), &error), qPrintable(error));
        const XlsxBook book = readXlsx(out);
        QVERIFY2(book.ok, qPrintable(book.error));
        QCOMPARE(book.sheets.size(), 2);
        QCOMPARE(book.sheets[1].name, QStringLiteral("清单 (2)"));
        QCOMPARE(book.sheets[0].lastRow, 1048576);
        QCOMPARE(book.sheets[0].cell("A1048576").value.toInt(), 1048575);
        QCOMPARE(book.sheets[1].cell("A1").value, QStringLiteral("序号"));
        QCOMPARE(book.sheets[1].lastRow, 4);
        QCOMPARE(book.sheets[1].cell("A4").value.toInt(), 1048578);
    }

    // A failed or stopped export leaves an earlier file of that name alone.
    void failedExportKeepsTheEarlierFile()
    {
        FixedTable t;
        t.cols = {{QStringLiteral("名称"), ExportTable::Kind::Text}};
        for (int i = 0; i < 5000; ++i)
            t.rows << QVariantList{QStringLiteral("物品%1").arg(i)};
        // A progress callback that returns false stops the write. Each writer must then fail with
        // the cancellation message and leave the earlier file unchanged.
        const auto stop = [](int, int) { return false; };
        for (const bool excel : {true, false}) {
            const QString out = file(excel ? QStringLiteral("keep.xlsx") : QStringLiteral("keep.csv"));
            QString error;
            QVERIFY(excel ? TableExport::writeXlsx(t, out, QStringLiteral("a"), &error) : TableExport::writeCsv(t, out, &error));
            const QByteArray before = bytesOf(out);
            // Changing a cell makes any completed second write differ from the first, so the byte
            // comparison would catch an overwrite.
            t.rows[0][0] = QStringLiteral("改过的");
            QVERIFY(excel ? !TableExport::writeXlsx(t, out, QStringLiteral("b"), &error, 0, stop) : !TableExport::writeCsv(t, out, &error, stop));
            QCOMPARE(error, QStringLiteral("导出已取消"));
            QCOMPARE(bytesOf(out), before);
            // Only the finished file itself may match its name as a prefix, so no partial file is
            // left beside it.
            QCOMPARE(QDir(dir.path()).entryList({QFileInfo(out).fileName() + QLatin1Char('*')}), QStringList{QFileInfo(out).fileName()});
            t.rows[0][0] = QStringLiteral("物品0");
        }
        QString error;
        // A target inside a folder that does not exist fails, with a message saying so.
        QVERIFY(!TableExport::writeXlsx(t, file(QStringLiteral("no/such/folder/x.xlsx")), QStringLiteral("c"), &error));
        QVERIFY(error.contains(QStringLiteral("文件夹不存在")));
        // Neither writer puts a file over the register this process has open, or its log.
        const QString reg = db->params().sqlitePath;
        for (const QString &target : {reg, reg + QStringLiteral("-wal")}) {
            error.clear();
            QVERIFY(!TableExport::writeXlsx(t, target, QStringLiteral("d"), &error));
            QCOMPARE(error, RegisterFiles::refusal(target));
            error.clear();
            QVERIFY(!TableExport::writeCsv(t, target, &error));
            QCOMPARE(error, RegisterFiles::refusal(target));
        }
        QCOMPARE(db->conn().scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt(), 4);
        QCOMPARE(db->conn().scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
    }

    void ctrlCCopiesTheSelectedRows()
    {
        auto g = ledgerGrid();
        g->show();
        QApplication::clipboard()->clear();
        g->selectRow(0);
        // Rows 0 and 3 are selected without rows 1 and 2. The clipboard gets them in grid order as
        // tab-separated cells, with no title row, no hidden column, and each line ending in a line
        // break.
        g->selectionModel()->select(g->model()->index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        g->setFocus();
        QTest::keyClick(g.get(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("0001\t书柜\t1234.50\t2024/2/29\t1\n0004\t电脑\t5000.00\t2023/1/1\t1\n"));
    }

    void statusLineCountsAndTotals()
    {
        auto g = ledgerGrid();
        GridStatusLine line(g.get());
        // The total sums the money column over the shown rows: 1234.5 - 20 + 5000 = 6214.5, and
        // the null price adds nothing.
        QCOMPARE(line.text(), QStringLiteral("共 4 行　　物品原值合计：6,214.50"));
        items->setFilterText(QStringLiteral("Type='0002'"));
        items->setFiltered(true);
        // Only 0003 has Type 0002 and its price is null, so the total is 0.00. QTRY_COMPARE keeps
        // processing events until the text matches or it times out.
        QTRY_COMPARE(line.text(), QStringLiteral("共 1 行　　物品原值合计：0.00"));
        items->setFiltered(false);
        QTRY_COMPARE(line.text(), QStringLiteral("共 4 行　　物品原值合计：6,214.50"));
        // A grid without money columns says only how many rows it shows.
        DataGrid plain(items.get());
        plain.addColumn(QStringLiteral("Code"), QStringLiteral("物品编号"));
        GridStatusLine count(&plain);
        // With no money column, the total part is left off.
        QCOMPARE(count.text(), QStringLiteral("共 4 行"));
    }
};

QTEST_MAIN(ExportTest)
#include "tst_common_export.moc"
