/*
 * Runs the built zentrav-cli as a child process against a fresh SQLite test database and checks
 * what it writes. It covers each report's CSV rows, the default window of the loan and repair
 * lists, the exit code and message for date options that don't fit a report, and the typed cells
 * of an xlsx export. init seeds one category, two assets, one loan and one repair before each test
 * function, and cleanup drops the database. run() adds the shared argument tail and reads the CSV
 * back. initTestCase skips every test when the binary is not found.
 */
#include "support/testdb.h"
#include "support/xlsxreader.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

// zentrav-cli report NAME for the summary, the detail lists and the loan and
// repair lists: the grid's columns and rows as CSV, the dates as the window takes them.
class TestReportsCli : public QObject {
    Q_OBJECT

    std::unique_ptr<TestDb> db;
    // Path of the executable, set once by initTestCase from ZENTRAV_BIN_DIR; both run() and
    // listAsExcel start it.
    QString bin;

    // Outcome of one invocation: code stays -1 when the process does not finish within 60 s, and
    // csv stays empty when the output file is missing or lacks the byte-order mark.
    struct Run {
        int code = -1;
        QString err;
        QStringList csv;
    };

    // Callers pass only the report name and its date options; this adds "report" in front and the
    // database and CSV target behind, then returns the CSV as one string per line.
    Run run(QStringList args)
    {
        const QString out = QDir(db->folder()).filePath("out.csv");
        // Removing the previous file first keeps a failed run from reading the last test's output
        // as its own.
        QFile::remove(out);
        args = QStringList{"report"} + args + QStringList{"--db", db->params().sqlitePath, "--csv", out};
        QProcess p;
        p.start(bin, args);
        Run r;
        // On a timeout r returns with code -1 and no stderr, so the caller's check for exit code 0
        // fails.
        if (!p.waitForFinished(60000))
            return r;
        r.code = p.exitCode();
        r.err = QString::fromUtf8(p.readAllStandardError());
        QFile f(out);
        if (f.open(QIODevice::ReadOnly)) {
            // A spreadsheet reads the file as UTF-8 by its byte-order mark.
            QByteArray bytes = f.readAll();
            // Without the mark csv stays empty, so any comparison against expected rows fails
            // rather than reading text of unknown encoding.
            if (!bytes.startsWith("\xEF\xBB\xBF"))
                return r;
            // Lines end in CRLF, so "a\r\nb\r\n" splits into "a", "b" and "", and the check below
            // drops that trailing empty element.
            r.csv = QString::fromUtf8(bytes.mid(3)).split("\r\n");
            if (!r.csv.isEmpty() && r.csv.last().isEmpty())
                r.csv.removeLast();
        }
        return r;
    }

private slots:
    void initTestCase()
    {
        bin = QDir(qEnvironmentVariable("ZENTRAV_BIN_DIR")).filePath("zentrav-cli");
        // An unset variable gives an empty directory and a relative "zentrav-cli" path, so both
        // conditions are tested.
        if (qEnvironmentVariableIsEmpty("ZENTRAV_BIN_DIR") || !QFile::exists(bin))
            QSKIP("zentrav-cli is not built beside the tests (run through ctest after building zentrav-cli)");
    }
    void init()
    {
        // A fresh database for each test function, so the inserts of
        // loanListsDefaultToTheQueryWindow never reach another test.
        db = std::make_unique<TestDb>(Engine::SQLite);
        Connection &c = db->conn();
        c.exec("INSERT INTO AssetType (Id, Code, Name, Parent_Id) VALUES ('01','01','办公设备','0')");
        // A1 (2019-01-31, 1000, life 60 months, method 1, spare 5) is held before February 2024,
        // and A2 (10.5) is bought on its last day. So the Feb 2024 summary opens at 1 / 1000.00,
        // adds 1 / 10.50 and closes at 2 / 1010.50. At 2024-01-01, 59 months after A1's purchase,
        // the matured list prints A1 at 5 % of 1000 = 50.00.
        c.exec("INSERT INTO Asset (Code, Name, Type, BuyDate, Price, State, Department, NumberofYear, DepreType, spare) VALUES "
               "('A1','电脑','01',?,1000,1,'财务部',60,1,5), ('A2','桌子','01',?,10.5,1,NULL,NULL,NULL,NULL)",
               QVariantList{QDate(2019, 1, 31), QDate(2024, 2, 29)});
        c.exec("INSERT INTO Asset_Loan (Code, AssetId, State, LoanDate, Loaner) VALUES ('L1', 1, 1, ?, '张三')", QVariantList{QDate(2020, 1, 1)});
        // One repair dated 2024-02-03, which the repair-list row below finds with a window of that
        // single day.
        c.exec("INSERT INTO Asset_Service (Code, AssetId, State, ServiceDate, ServiceDept) VALUES ('S1', 1, 3, ?, '维修站')", QVariantList{QDate(2024, 2, 3)});
    }
    void cleanup() { db.reset(); }

    void reportsAsCsv_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("csv");
        // The --to date in slashes without leading zeros is accepted like the dashed form; the
        // empty write-off count and value come out as empty cells, not zeros.
        QTest::newRow("category-summary") << QStringList{"category-summary", "--from", "2024-02-01", "--to", "2024/2/29"}
                                          << QStringList{"资产分类编号,资产分类名称,期初数量,期初价值,增加数量,增加价值,销账数量,销账价值,期末数量,期末价值",
                                                         "01,办公设备,1,1000.00,1,10.50,,,2,1010.50"};
        QTest::newRow("category-list") << QStringList{"category-list", "--date", "2024-02-29"}
                                       << QStringList{"分类编号,分类名称,物品编号,物品名称,规格型号,详细配置,启用日期,物品原值", "01,办公设备,A1,电脑,,,2019/1/31,1000.00"};
        // The item with no department sorts first and prints with an empty first cell.
        QTest::newRow("department-list") << QStringList{"department-list", "--date", "2024-03-01"}
                                         << QStringList{"所属部门,分类编号,分类名称,物品编号,物品名称,规格型号,详细配置,启用日期,物品原值",
                                                        ",01,办公设备,A2,桌子,,,2024/2/29,10.50", "财务部,01,办公设备,A1,电脑,,,2019/1/31,1000.00"};
        QTest::newRow("matured-list") << QStringList{"matured-list", "--date", "2024-01-01"}
                                      << QStringList{"分类编号,分类名称,资产编号,资产名称,资产型号,详细配置,启用日期,资产原值,残值率[%],折旧年限[月],折旧方式,资产现值",
                                                     "01,办公设备,A1,电脑,,,2019/1/31,1000.00,5,60,平均年限法,50.00"};
        QTest::newRow("additions-list") << QStringList{"additions-list", "--from", "2024-02-01", "--to", "2024-02-29"}
                                        << QStringList{"分类编号,分类名称,物品编号,物品名称,规格型号,详细配置,启用日期,物品原值", "01,办公设备,A2,桌子,,,2024/2/29,10.50"};
        // Nothing is written off in February 2024: the file holds the header row only.
        QTest::newRow("writeoffs-list") << QStringList{"writeoffs-list", "--from", "2024-02-01", "--to", "2024-02-29"}
                                        << QStringList{"分类编号,分类名称,物品编号,物品名称,规格型号,详细配置,启用日期,销账日期,物品原值"};
        QTest::newRow("loan-list") << QStringList{"loan-list", "--from", "2024-02-01", "--to", "2024-02-29"}
                                   << QStringList{"借用单号,物品编号,物品名称,规格型号,借用人员,借出人员,借用日期,归还日期,单据状态", "L1,A1,电脑,,张三,,2020/1/1,,借用未归还"};
        QTest::newRow("repair-list") << QStringList{"repair-list", "--from", "2024-02-03", "--to", "2024-02-03"}
                                     << QStringList{"维修单号,物品编号,物品名称,规格型号,维修单位,送出人员,送出日期,取回日期,单据状态", "S1,A1,电脑,,维修站,,2024/2/3,,维修已完成"};
    }
    void reportsAsCsv()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, csv);
        const Run r = run(args);
        // On a non-zero exit the failure message shows the CLI's stderr.
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(r.csv, csv);
    }

    // Given no dates, the loan and repair lists take the window their query
    // windows open on (a month back to today), not the previous calendar month.
    void loanListsDefaultToTheQueryWindow_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("dateColumn");
        QTest::newRow("loans") << "loan-list" << "Asset_Loan" << "LoanDate";
        QTest::newRow("repairs") << "repair-list" << "Asset_Service" << "ServiceDate";
    }
    void loanListsDefaultToTheQueryWindow()
    {
        QFETCH(QString, list);
        QFETCH(QString, table);
        QFETCH(QString, dateColumn);
        const QDate today = QDate::currentDate();
        // T1 is dated today, T2 exactly one month back and T3 one day before that, so the window
        // must include its first day and stop there.
        db->conn().exec(QStringLiteral("INSERT INTO %1 (Code, AssetId, State, %2) VALUES ('T1', 2, 3, ?), ('T2', 2, 3, ?), ('T3', 2, 3, ?)").arg(table, dateColumn),
                        QVariantList{today, today.addMonths(-1), today.addMonths(-1).addDays(-1)});
        const Run r = run({list});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QStringList codes;
        // Skips the header row and keeps the first column, the document code; the seeded L1 or S1
        // may also appear and is not checked.
        for (const QString &line : r.csv.mid(1))
            codes << line.section(',', 0, 0);
        QVERIFY2(codes.contains("T1") && codes.contains("T2") && !codes.contains("T3"), qPrintable(codes.join(',')));
    }

    void datesAsTheWindowTakesThem_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::newRow("summary takes a period") << QStringList{"category-summary", "--date", "2024-01-01"} << "--from D --to D";
        QTest::newRow("list takes a date") << QStringList{"matured-list", "--from", "2024-01-01", "--to", "2024-01-02"} << "--date D";
        // 2024-02-30 is not a calendar day, so the --to date is rejected even though its shape is
        // right.
        QTest::newRow("bad to date") << QStringList{"additions-list", "--from", "2024-01-01", "--to", "2024-02-30"} << "终止日期格式错误";
    }
    void datesAsTheWindowTakesThem()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        const Run r = run(args);
        // Date option errors end with exit code 2, and the message on stderr names the expected
        // form.
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(error), qPrintable(r.err));
    }

    // --xlsx: the same rows as --csv, typed: codes as text, prices as money, dates as dates.
    void listAsExcel()
    {
        const QString out = QDir(db->folder()).filePath("list.xlsx");
        QProcess p;
        // Started directly instead of through run(), since run() always asks for --csv.
        p.start(bin, {"report", "department-list", "--date", "2024-03-01", "--db", db->params().sqlitePath, "--xlsx", out});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        const XlsxBook book = readXlsx(out);
        QVERIFY2(book.ok, qPrintable(book.error));
        const XlsxSheet &s = book.sheets.value(0);
        QCOMPARE(s.name, QStringLiteral("department-list"));
        // A frozen cell of A2 keeps the header row in view while scrolling.
        QCOMPARE(s.frozenCell, QStringLiteral("A2"));
        QCOMPARE(s.cell("A1").value, QStringLiteral("所属部门"));
        QCOMPARE(s.cell("I1").value, QStringLiteral("物品原值"));
        // One header row and two item rows.
        QCOMPARE(s.lastRow, 3);
        // Row 2: the item of no department, first; row 3: 财务部's.
        QCOMPARE(s.cell("D2").value, QStringLiteral("A2"));
        QCOMPARE(s.cell("B2").value, QStringLiteral("01"));
        // The category code stays text so its leading zero survives in the spreadsheet.
        QVERIFY(s.cell("B2").type != QLatin1String("n"));
        QCOMPARE(s.cell("H2").type, QStringLiteral("n"));
        QCOMPARE(s.cell("H2").value.toDouble(), 45351.0); // 2024-02-29
        QCOMPARE(s.cell("H2").format, QStringLiteral("yyyy/m/d"));
        QCOMPARE(s.cell("I2").value.toDouble(), 10.5);
        QCOMPARE(s.cell("I2").format, QStringLiteral("#,##0.00"));
        QCOMPARE(s.cell("A3").value, QStringLiteral("财务部"));
        QCOMPARE(s.cell("I3").value.toDouble(), 1000.0);
    }
};

QTEST_MAIN(TestReportsCli)
#include "tst_reports_cli.moc"
