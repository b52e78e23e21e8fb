// zentrav-cli report: named reports printed headlessly to PDF or exported
// as CSV, and the messages for bad requests.
#include "cli/commands.h"
#include "cli/report.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "data/settings.h"
#include "reports/engine/reportdata.h"
#include "reports/reportqueries.h"
#include "reports/statreports.h"
#include "support/testdb.h"
#include "support/xlsxreader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <unistd.h>

// Lets an Engine travel in a QVariant, so the _data slots' engine column can be read back with
// QFETCH(Engine, engine).
Q_DECLARE_METATYPE(Engine)

namespace {

// Outcome of one in-process run: the exit code and all text written through the stderr descriptor
// during it.
struct CliRun {
    // Starts at -1, which none of the checks here accept as a result.
    int rc = -1;
    QString err;
};

// Runs zentrav-cli in this process with its stderr caught.
CliRun runCaught(const QStringList &args)
{
    // The captured text goes to a file in a temporary directory, which is removed when the
    // function returns, after the file has been read back.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stderr.txt"));
    // Flushed first so text already buffered for stderr reaches the real stream rather than the
    // capture file.
    fflush(stderr);
    // A duplicate of the original descriptor, kept so stderr can be put back after the run.
    const int saved = dup(fileno(stderr));
    FILE *f = fopen(QFile::encodeName(path).constData(), "w");
    // From here on, writes to the stderr descriptor go into the file, whether they come from stdio
    // or straight from the descriptor.
    dup2(fileno(f), fileno(stderr));
    CliRun r;
    // runCli runs the command inside this process, so anything it registers or reads globally is
    // shared with the test, such as reports added by registerReport.
    r.rc = runCli(args);
    // Flushed again before restoring, or error text still buffered would go to the real stderr and
    // be missing from err.
    fflush(stderr);
    // The original is restored before the file is closed, so descriptor 2 never points at a closed
    // file.
    dup2(saved, fileno(stderr));
    close(saved);
    fclose(f);
    QFile in(path);
    // If the file cannot be opened, err stays empty, and any message check then fails showing an
    // empty text.
    if (in.open(QIODevice::ReadOnly))
        r.err = QString::fromUtf8(in.readAll());
    return r;
}

// Inserts one Asset row. Only code, name and type vary; the model, maker, keeper, unit, price
// 4999.5, manufacture date 2023-05-06 and buy date 2024-03-15 are the same for every item, so the
// tests can count them in the output.
void addItem(Connection &conn, const QString &code, const QString &type, const QString &name)
{
    conn.exec(QStringLiteral("insert into Asset (Code, Name, Type, Unit, Price, Model, Manufacturer, ManufactureDate, BuyDate, "
                             "keeper, Makeof, State) values (:code, :name, :type, '台', 4999.5, 'ThinkCentre M720', '联想（北京）有限公司', "
                             ":md, :bd, '李四', 'i5 / 16GB / 512GB', 1)"),
              {{"code", code},
               {"name", name},
               {"type", type},
               {"md", QDateTime(QDate(2023, 5, 6), QTime(0, 0))},
               {"bd", QDateTime(QDate(2024, 3, 15), QTime(0, 0))}});
}

// A register with the categories 0001 (with 000101 below it) and 0002.
struct Register {
    // The register's database. Its folder also holds the output files of several tests.
    TestDb db;
    QString path;
    explicit Register(Engine engine = Engine::SQLite) : db(engine)
    {
        // Used as the --db argument only when the engine is SQLite.
        path = db.params().sqlitePath;
        // A root 00 with 0001 and 0002 under it, and 000101 under 0001. Each Id begins with its
        // parent's Id, except those under the root.
        db.conn().exec(QStringLiteral("insert into AssetType (Id, Code, Name, Parent_Id) values "
                                      "('00', '00', '全部', null), ('0001', '01', '计算机', '00'), "
                                      "('000101', '0101', '笔记本', '0001'), ('0002', '02', '车辆', '00')"));
        // On PostgreSQL no organisation name is stored, because these settings are kept per
        // database file.
        if (engine == Engine::PostgreSQL)
            return;
        Settings s = Settings::forDatabase(path);
        // This name shows in the item-cards footer on each page and in
        // CliReportRequest::organisationName.
        s.setOrganisationName(QStringLiteral("示范大学资产管理处"));
        s.save();
    }
    // How the command line names this register.
    QStringList dbArgs() const
    {
        // An SQLite register is named by its file alone.
        if (db.params().engine == Engine::SQLite)
            return {QStringLiteral("--db"), path};
        // A server register is named by a libpq-style connection string, for example "host=h
        // port=5432 dbname=d user=u". " password=..." is appended only when a password is set.
        const ConnectionParams &p = db.params();
        return {QStringLiteral("--pg"), QStringLiteral("host=%1 port=%2 dbname=%3 user=%4%5")
                                            .arg(p.host)
                                            .arg(p.port)
                                            .arg(p.database, p.user, p.password.isEmpty() ? QString() : QStringLiteral(" password=") + p.password)};
    }
};

// Full path of a program found on PATH, or empty if there is none; callers skip the test on empty.
QString tool(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

// The program's standard output. It is empty if the program does not finish within 120 seconds or
// exits non-zero, so a failed tool shows up as empty output in the checks.
QString runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The records of a CSV file written by the report command. An unreadable file gives an empty list.
QStringList csvLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // A spreadsheet reads the file as UTF-8 by its byte-order mark.
    const QByteArray bytes = f.readAll();
    if (!bytes.startsWith("\xEF\xBB\xBF"))
        return {QStringLiteral("(no byte-order mark)")};
    // Records end in CRLF; a bare line feed inside a quoted field stays within its record.
    QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"));
    // The final CRLF leaves one empty string at the end; it is dropped so the list holds only the
    // header and the records.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

// Drives the report subcommand through runCli inside the process. The last test runs the built
// program as a child process instead.
class TestCliReport : public QObject {
    Q_OBJECT
private slots:
    void itemCardsOfAThousandItemsToPdf();
    // An addEngineRows() call gives the test one row per engine, in the engine column that the
    // test reads with QFETCH.
    void itemLabelsOfOneBranchToCsv_data() { TestDb::addEngineRows(); }
    void itemLabelsOfOneBranchToCsv();
    void badRequests_data();
    void badRequests();
    void registeredReportsGetTheirDates();
    void listsToCsvAsTheWholeListWas_data() { TestDb::addEngineRows(); }
    void listsToCsvAsTheWholeListWas();
    void awkwardValuesAsRowsComeAsTheWholeList_data() { TestDb::addEngineRows(); }
    void awkwardValuesAsRowsComeAsTheWholeList();
    void longPdfIsRefusedUnlessAllowed();
    void theProgramItselfWritesPdf();
};

void TestCliReport::itemCardsOfAThousandItemsToPdf()
{
    const QString pdftotext = tool(QStringLiteral("pdftotext")), pdffonts = tool(QStringLiteral("pdffonts")),
                  pdfinfo = tool(QStringLiteral("pdfinfo"));
    // All three poppler tools are needed, for the page count, the text and the fonts.
    if (pdftotext.isEmpty() || pdffonts.isEmpty() || pdfinfo.isEmpty())
        QSKIP("poppler-utils (pdftotext, pdffonts, pdfinfo) are not installed: scripts/setup installs them");
    Register reg;
    QStringList codes;
    {
        // The 1000 inserts share one transaction, committed before the command runs so that the
        // command sees every row.
        Transaction tx(reg.db.conn());
        for (int i = 1; i <= 1000; ++i) {
            // Every third item is in category 0002 (333 of the 1000); the rest are in 0001.
            const QString type = i % 3 == 0 ? QStringLiteral("0002") : QStringLiteral("0001");
            // Codes are the type followed by i padded to four digits, e.g. i=7 gives 00010007 and
            // i=3 gives 00020003. They are unique because i is.
            codes << type + QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
            addItem(reg.db.conn(), codes.last(), type, QStringLiteral("物品%1").arg(i));
        }
        tx.commit();
    }
    const QString out = QDir(reg.db.folder()).filePath(QStringLiteral("cards.pdf"));
    const CliRun r = runCaught({"report", "item-cards", "--db", reg.path, "--pdf", out});
    QVERIFY2(r.rc == 0, qPrintable(r.err));

    // Three cards a page.
    const QString info = runTool(pdfinfo, {out});
    // 1000 cards at three a page make ceil(1000/3) = 334 pages. \b keeps a count such as 3340 from
    // matching.
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+334\\b"))), qPrintable(info));
    // Every item code is in the text, and the footer's organisation name.
    const QString text = runTool(pdftotext, {QStringLiteral("-layout"), out, QStringLiteral("-")});
    QVERIFY(!text.isEmpty());
    for (const QString &c : codes)
        QVERIFY2(text.contains(c), qPrintable(c));
    // The Chinese text reads back as printed (a glyph shared with a CJK
    // radical is not copied out as the radical; digits after letters are kept).
    QCOMPARE(text.count(QStringLiteral("物品卡片")), 1000);
    QCOMPARE(text.count(QStringLiteral("生产厂商")), 1000);
    // The organisation name appears once in each of the 334 page footers.
    QCOMPARE(text.count(QStringLiteral("示范大学资产管理处")), 334);
    // One page marker per page, and the last of them is page 334.
    QCOMPARE(text.count(QRegularExpression(QStringLiteral("第\\s*\\d+\\s*页"))), 334);
    QVERIFY(text.contains(QRegularExpression(QStringLiteral("第\\s*334\\s*页"))));
    // The buy date from addItem, printed in year-month-day form on each card.
    QCOMPARE(text.count(QStringLiteral("2024年03月15日")), 1000);
    QCOMPARE(text.count(QStringLiteral("ThinkCentre M720")), 1000);
    // A CJK font is embedded.
    const QStringList fonts = runTool(pdffonts, {out}).split(QLatin1Char('\n'));
    // Passes if any font line names CJK and has "yes" among its whitespace-separated fields.
    bool cjkEmbedded = false;
    for (const QString &line : fonts)
        if (line.contains(QStringLiteral("CJK")) && line.simplified().split(QLatin1Char(' ')).contains(QStringLiteral("yes")))
            cjkEmbedded = true;
    QVERIFY2(cjkEmbedded, qPrintable(fonts.join(QLatin1Char('\n'))));
}

void TestCliReport::itemLabelsOfOneBranchToCsv()
{
    QFETCH(Engine, engine);
    if (engine == Engine::PostgreSQL)
        SKIP_UNLESS_PG_SERVER();
    Register reg(engine);
    QTemporaryDir outDir;
    addItem(reg.db.conn(), QStringLiteral("00010001"), QStringLiteral("0001"), QStringLiteral("台式机"));
    // A name with a comma and double quotes, to test CSV quoting: in the expected line each quote
    // is doubled and the whole field is wrapped in quotes.
    addItem(reg.db.conn(), QStringLiteral("0001010001"), QStringLiteral("000101"), QStringLiteral("笔记本, 14\" \"轻薄\""));
    addItem(reg.db.conn(), QStringLiteral("00020001"), QStringLiteral("0002"), QStringLiteral("货车"));
    const QString out = QDir(outDir.path()).filePath(QStringLiteral("labels.csv"));
    // --category 0001 should include 000101 below it and leave 0002 out.
    const CliRun r = runCaught(QStringList{"report", "item-labels"} + reg.dbArgs() + QStringList{"--category", "0001", "--csv", out});
    QVERIFY2(r.rc == 0, qPrintable(r.err));
    // The branch of 0001: itself and 000101 below it, not 0002; fields with a comma or quote quoted.
    const QStringList expected{
        "物品编号,物品名称,规格型号,生产厂家,出厂日期,保管人员",
        "00010001,台式机,ThinkCentre M720,联想（北京）有限公司,2023/5/6,李四",
        "0001010001,\"笔记本, 14\"\" \"\"轻薄\"\"\",ThinkCentre M720,联想（北京）有限公司,2023/5/6,李四",
    };
    QCOMPARE(csvLines(out), expected);

    // The whole ledger without --category.
    const CliRun all = runCaught(QStringList{"report", "item-cards"} + reg.dbArgs() + QStringList{"--csv", out});
    QCOMPARE(all.rc, 0);
    const QStringList lines = csvLines(out);
    // The header and all three items, 0002 included.
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines[0].startsWith(QStringLiteral("物品编号,物品名称,规格型号,计量单位,物品原值,")));
    // The 0002 item comes last, and its price 4999.5 is written with two decimals.
    QVERIFY(lines[3].startsWith(QStringLiteral("00020001,货车,ThinkCentre M720,台,4999.50,")));
}

// Exit code 2 marks a mistake in the arguments. Exit code 1 marks a failure found while running: a
// missing or foreign database file, an unknown category, or an output that cannot be written.
void TestCliReport::badRequests_data()
{
    QTest::addColumn<QStringList>("args"); // DB stands for the register, OUT for the output file
    QTest::addColumn<int>("rc");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown report") << QStringList{"report", "no-such", "--db", "DB", "--pdf", "OUT"} << 2 << "没有名为“no-such”的报表";
    QTest::newRow("no database") << QStringList{"report", "item-cards", "--pdf", "OUT"} << 2 << "请用 --db FILE 或 --pg";
    QTest::newRow("no output") << QStringList{"report", "item-cards", "--db", "DB"} << 2 << "请用 --pdf OUT、--csv OUT 或 --xlsx OUT";
    QTest::newRow("value missing") << QStringList{"report", "item-cards", "--db", "DB", "--csv"} << 2 << "参数 --csv 缺少取值";
    QTest::newRow("unknown option") << QStringList{"report", "item-cards", "--db", "DB", "--bogus", "1", "--pdf", "OUT"} << 2
                                    << "报表“item-cards”不认识参数 --bogus";
    QTest::newRow("dates for an undated report") << QStringList{"report", "item-cards", "--db", "DB", "--date", "2024-01-01", "--pdf", "OUT"}
                                                 << 2 << "不按日期查询";
    // MISSING, FOREIGN and NOFOLDER are further placeholders that badRequests replaces with real
    // paths.
    QTest::newRow("missing database file") << QStringList{"report", "item-cards", "--db", "MISSING", "--pdf", "OUT"} << 1
                                           << "找不到数据库文件";
    QTest::newRow("not our database") << QStringList{"report", "item-cards", "--db", "FOREIGN", "--pdf", "OUT"} << 1
                                      << "该数据库不是 Zentrav 数据库";
    QTest::newRow("unknown category") << QStringList{"report", "item-labels", "--db", "DB", "--category", "09", "--pdf", "OUT"} << 1
                                      << "没有编号为“09”的物品分类";
    QTest::newRow("output folder missing") << QStringList{"report", "item-labels", "--db", "DB", "--csv", "NOFOLDER"} << 1 << "无法写入";
}

void TestCliReport::badRequests()
{
    QFETCH(QStringList, args);
    QFETCH(int, rc);
    QFETCH(QString, message);
    Register reg;
    // One item is added so that no failure comes from an empty register.
    addItem(reg.db.conn(), QStringLiteral("00010001"), QStringLiteral("0001"), QStringLiteral("台式机"));
    const QDir dir(reg.db.folder());
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    // A valid SQLite file holding only an unrelated table, used to provoke the "not a Zentrav
    // database" message.
    const QString foreign = dir.filePath(QStringLiteral("other.db"));
    {
        // The connection is scoped so the file is closed before the command opens it.
        Connection c;
        c.open(ConnectionParams::sqlite(foreign));
        c.exec(QStringLiteral("create table Inventory (x integer)"));
    }
    // Replaces each placeholder with a real path inside the register's folder.
    for (QString &a : args) {
        if (a == QLatin1String("DB"))
            a = reg.path;
        else if (a == QLatin1String("OUT"))
            a = out;
        else if (a == QLatin1String("MISSING"))
            a = dir.filePath(QStringLiteral("missing.db"));
        else if (a == QLatin1String("FOREIGN"))
            a = foreign;
        else if (a == QLatin1String("NOFOLDER"))
            a = dir.filePath(QStringLiteral("no/such/folder/out.csv"));
    }
    const CliRun r = runCaught(args);
    QCOMPARE(r.rc, rc);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    // Nothing written, nothing created.
    QVERIFY(!QFile::exists(out));
    // Naming a missing --db file must not create that file.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("missing.db"))));
}

// A generated register of 3000 items on the row's engine, named as the
// command line names it; the database or folder lives as long as `keep`.
static QStringList generatedRegister(Engine engine, std::unique_ptr<TestDb> &keep, QTemporaryDir &dir)
{
    // Returns an empty list if generation fails, and callers check for that. An SQLite register is
    // the file g.db in `dir`; a server register is the database owned by `keep`.
    QStringList args;
    if (engine == Engine::PostgreSQL) {
        keep = std::make_unique<TestDb>(Engine::PostgreSQL, false);
        args = keep->cliArgs();
    } else {
        args = QStringList{QStringLiteral("--db"), dir.filePath(QStringLiteral("g.db"))};
    }
    // Called with the same seed, size and --today by every caller here, so the row thresholds
    // below rest on one generated register.
    if (runCli(QStringList{"generate", "--items", "3000", "--bills", "600", "--seed", "3", "--today", "2026-06-30"} + args) != 0)
        return {};
    return args;
}

// The category summary and the detail lists, on a server written to CSV as
// their rows come through a cursor, give byte for byte the CSV of the whole
// list read at once (on SQLite they are still read at once), an empty list
// its header alone.
void TestCliReport::listsToCsvAsTheWholeListWas()
{
    QFETCH(Engine, engine);
    if (engine == Engine::PostgreSQL)
        SKIP_UNLESS_PG_SERVER();
    std::unique_ptr<TestDb> server;
    QTemporaryDir dir;
    const QStringList db = generatedRegister(engine, server, dir);
    QVERIFY(!db.isEmpty());
    Connection conn;
    // On SQLite, db[1] is the file path that follows "--db".
    conn.open(engine == Engine::PostgreSQL ? server->params() : ConnectionParams::sqlite(db[1]), Connection::NoFlags);
    const Dialect &d = conn.dialect();
    // `today` is the real date handed to the queries. `day` and `from` match the dates given to
    // the command. `far` is a period with no additions, so the last row checks an empty list.
    const QDate today = QDate::currentDate(), day(2026, 6, 30), from(2026, 1, 1), far(2030, 1, 1);
    // Each row pairs a named report with the query the test runs itself, the command's date
    // arguments matching that query's dates, and a minimum row count so the comparison cannot pass
    // on an empty list.
    const struct {
        StatReport report;
        ReportQuery query;
        QStringList dates;
        int rowsAtLeast;
    } lists[] = {
        {StatReports::categorySummary(), ReportQueries::categorySummary(d, from, day, today), {"--from", "2026-01-01", "--to", "2026-06-30"}, 20},
        {StatReports::categoryList(), ReportQueries::categoryList(d, day, today), {"--date", "2026-06-30"}, 2000},
        {StatReports::departmentList(), ReportQueries::departmentList(d, day, today), {"--date", "2026-06-30"}, 2000},
        {StatReports::maturedList(), ReportQueries::maturedList(d, day), {"--date", "2026-06-30"}, 100},
        {StatReports::additionsList(), ReportQueries::additionsList(d, from, day), {"--from", "2026-01-01", "--to", "2026-06-30"}, 100},
        {StatReports::writeoffsList(), ReportQueries::writeoffsList(d, from, day, today), {"--from", "2026-01-01", "--to", "2026-06-30"}, 10},
        {StatReports::additionsList(), ReportQueries::additionsList(d, far, far), {"--from", "2030-01-01", "--to", "2030-01-01"}, 0},
    };
    for (const auto &l : lists) {
        // The CSV columns come from the report's own definition: field, title and format.
        QList<CliReportColumn> columns;
        for (const StatColumn &c : l.report.columns)
            columns.append({c.field, c.title, c.format});
        const OwnedDatasetRows whole(ReportQueries::open(conn, l.query));
        // A minimum of 0 means the list must be exactly empty.
        QVERIFY2(whole.rowCount() >= l.rowsAtLeast && (l.rowsAtLeast > 0 || whole.rowCount() == 0), qPrintable(l.report.name));
        const QString out = dir.filePath(l.report.name + QStringLiteral(".csv"));
        const CliRun r = runCaught(QStringList{"report", l.report.name} + db + l.dates + QStringList{"--csv", out});
        QVERIFY2(r.rc == 0, qPrintable(l.report.name + r.err));
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray got = f.readAll();
        const QByteArray expected = reportCsv(whole, columns);
        QVERIFY2(got == expected, qPrintable(l.report.name));
        // One CRLF for each row plus one for the header, so an empty list is a header line alone.
        QCOMPARE(got.count("\r\n"), whole.rowCount() + 1);
    }
}

// A list of awkward values (quotes, commas, line breaks, text a spreadsheet
// would run, nulls, Chinese, amounts that are and are not whole cents, dates
// with and without a time) written as its rows come, in batches of two and
// in one, gives byte for byte the CSV reportCsv() makes of the whole list
// read at once, and the workbook reportXlsx() makes of it (in names' pinyin
// order on either engine).
void TestCliReport::awkwardValuesAsRowsComeAsTheWholeList()
{
    QFETCH(Engine, engine);
    if (engine == Engine::PostgreSQL)
        SKIP_UNLESS_PG_SERVER();
    Register reg(engine);
    Connection &conn = reg.db.owner();
    // Twenty texts, among them a null string and an empty one.
    const QStringList texts{
        QStringLiteral("逗号,在中间"),  QStringLiteral("引号\"在中间\""), QStringLiteral("两行\n文字"), QStringLiteral("回车\r换行"),
        QStringLiteral("=SUM(A1:A2)"), QStringLiteral("+86 10 1234"),    QStringLiteral("-12.50"),       QStringLiteral("-1,000.5"),
        QStringLiteral("-12\n"),       QStringLiteral("@人"),            QStringLiteral("\t制表"),        QStringLiteral("-"),
        QStringLiteral("\xFEFF开头的标记"), QStringLiteral("张三"),       QStringLiteral("阿里"),          QStringLiteral("ABC"),
        QString(),                     QStringLiteral(""),               QStringLiteral("_x000D_"),      QStringLiteral("中文，全角"),
    };
    // Eighteen amounts, the last one null. Among them are half-cent cases such as 2.675 and
    // -0.005, negative zero and very large values.
    const QList<QVariant> amounts{1234.5, -0.005, 0.1 + 0.2, 1.0 / 3, -3.14159, 99999999.99, 1e15, 2.675, -2.5, 0.0, -0.0, 12.345,
                                  0.004, -0.004, 1e-9, 987654321.987, 5e18, QVariant()};
    // Sixty rows, so the texts cycle three times.
    for (int i = 0; i < 60; ++i) {
        const QVariant text = texts[i % texts.size()];
        // Always a valid date: years 1995 to 2034, months 1 to 12, days 1 to 28. Every third row
        // has the time 09:05:07, e.g. i=3 gives year 1998, month 4, day 4 at that time; the others
        // are at midnight.
        const QDateTime day(QDate(1995 + i % 40, 1 + i % 12, 1 + i % 28), i % 3 == 0 ? QTime(9, 5, 7) : QTime(0, 0));
        // Every seventh row, and row 5, get code C005, so several rows share a code. The first 18
        // prices are the fixed amounts; the rest are seeded by i and range from -5000 to
        // 994999.99. Years are null on every sixth row and otherwise i*37-400, e.g. -363 for i=1.
        // The buy date is null on every ninth row. The manufacture time moves by i hours, minutes
        // and seconds.
        conn.exec(QStringLiteral("insert into Asset (Code, Name, Type, Model, Makeof, Price, spare, NumberofYear, BuyDate, ManufactureDate) "
                                 "values (:code, :name, '0001', :model, :makeof, :price, :spare, :years, :bd, :md)"),
                  {{"code", QStringLiteral("C%1").arg(i % 7 == 0 ? 5 : i, 3, 10, QLatin1Char('0'))},
                   {"name", i % 4 == 0 ? QVariant(QStringLiteral("名称%1").arg(i % 5)) : text},
                   {"model", texts[(i * 7) % texts.size()]},
                   {"makeof", i % 5 == 0 ? QVariant() : QVariant(QStringLiteral("配置 %1, \"第%2项\"").arg(i).arg(i % 3))},
                   {"price", i < amounts.size() ? amounts[i] : QVariant(QRandomGenerator(i).bounded(100000000) / 100.0 - 5000)},
                   {"spare", amounts[(i * 5) % amounts.size()]},
                   {"years", i % 6 == 0 ? QVariant() : QVariant(i * 37 - 400)},
                   {"bd", i % 9 == 0 ? QVariant() : QVariant(day)},
                   {"md", day.addSecs(i * 3661)}});
    }
    ReportQuery q;
    q.sql = QStringLiteral("SELECT Code, Name, Model, Makeof, Price, spare, NumberofYear, BuyDate, ManufactureDate FROM Asset");
    q.order = {QStringLiteral("Name"), QStringLiteral("Code")};
    // The same field appears twice with different formats, and one title holds a comma and quotes,
    // to test header quoting.
    const QList<CliReportColumn> columns{
        {"Code", "编号", {}},         {"Name", "名称", {}},          {"Model", "型号", {}},          {"Makeof", "配置, \"说明\"", {}},
        {"Price", "原值", "#,##0.00"}, {"Price", "原值（数）", {}},  {"spare", "残值率", "0.##"},    {"NumberofYear", "年限", "0"},
        {"NumberofYear", "年限（元）", "0.00"}, {"spare", "残值（整）", "0"}, {"BuyDate", "启用", "date"}, {"ManufactureDate", "生产", {}},
    };
    const OwnedDatasetRows whole(ReportQueries::open(conn, q));
    QCOMPARE(whole.rowCount(), 60);
    const QByteArray expected = reportCsv(whole, columns);
    QTemporaryDir dir;
    const QString wholeBook = dir.filePath(QStringLiteral("whole.xlsx"));
    QString error;
    // The workbook of the whole list is the reference for both batch sizes.
    QVERIFY2(reportXlsx(whole, columns, wholeBook, QStringLiteral("清单"), &error), qPrintable(error));
    // A batch of 2 fetches the 60 rows in 30 steps; a batch of 1000 takes them all in one.
    for (const int batchRows : {2, 1000}) {
        const QString out = dir.filePath(QStringLiteral("rows-%1.csv").arg(batchRows));
        QCOMPARE(reportCsvAsRowsCome(conn, q, columns, out, batchRows), qint64(60));
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray got = f.readAll();
        // On a mismatch the lines are compared one by one, so the failure shows the first line
        // that differs; the line counts are compared after.
        if (got != expected) {
            const QList<QByteArray> a = got.split('\n'), b = expected.split('\n');
            for (int i = 0; i < std::min(a.size(), b.size()); ++i)
                QCOMPARE(QString::fromUtf8(a[i]), QString::fromUtf8(b[i]));
            QCOMPARE(a.size(), b.size());
        }
        const QString book = dir.filePath(QStringLiteral("rows-%1.xlsx").arg(batchRows));
        QCOMPARE(reportXlsxAsRowsCome(conn, q, columns, book, QStringLiteral("清单"), batchRows), qint64(60));
        for (const char *part : {"xl/worksheets/sheet1.xml", "xl/styles.xml", "xl/workbook.xml", "[Content_Types].xml"}) {
            const QByteArray want = readZipPart(wholeBook, QLatin1String(part));
            // Checked non-empty first, so two missing parts cannot compare as equal.
            QVERIFY2(!want.isEmpty(), part);
            QVERIFY2(readZipPart(book, QLatin1String(part)) == want, part);
        }
    }
}

// A print-out longer than the page limit is refused before any page is
// written, saying what to do instead; --max-pages moves the limit.
void TestCliReport::longPdfIsRefusedUnlessAllowed()
{
    std::unique_ptr<TestDb> none;
    QTemporaryDir dir;
    const QStringList db = generatedRegister(Engine::SQLite, none, dir);
    QVERIFY(!db.isEmpty());
    const QString out = dir.filePath(QStringLiteral("list.pdf"));
    // --max-pages is appended per case to this request.
    const QStringList list = QStringList{"report", "category-list"} + db + QStringList{"--date", "2026-06-30", "--pdf", out};

    // A list of 3000 items takes more than three pages, so the request is refused with exit code 1
    // and no file.
    CliRun r = runCaught(list + QStringList{"--max-pages", "3"});
    QCOMPARE(r.rc, 1);
    QCOMPARE(r.err.trimmed(), QStringLiteral("报表“category-list”超过 3 页，没有输出 PDF。请改用 --csv OUT 或 --xlsx OUT 导出，或缩小查询范围（日期、分类）；"
                                             "确要输出这么多页，请用 --max-pages N 放宽页数上限。"));
    QVERIFY(!QFile::exists(out));
    // Zero and a non-number are both usage errors with exit code 2, and they also leave no file.
    for (const char *bad : {"0", "many"}) {
        r = runCaught(list + QStringList{"--max-pages", bad});
        QCOMPARE(r.rc, 2);
        QCOMPARE(r.err.trimmed(), QStringLiteral("--max-pages 要写一个正整数（PDF 最多输出的页数）"));
        QVERIFY(!QFile::exists(out));
    }

    r = runCaught(list); // the default limit holds a list of 3000 items
    QVERIFY2(r.rc == 0, qPrintable(r.err));
    QVERIFY(QFileInfo(out).size() > 0);
    // Removed so the next run's file is known to be new.
    QVERIFY(QFile::remove(out));
    r = runCaught(list + QStringList{"--max-pages", "100000"});
    QVERIFY2(r.rc == 0, qPrintable(r.err));
    QVERIFY(QFileInfo(out).size() > 0);
}

void TestCliReport::registeredReportsGetTheirDates()
{
    // build appends every request it gets, so the size shows how many requests reached the report.
    QList<CliReportRequest> seen;
    CliReport period;
    period.summary = QStringLiteral("试验用的期间报表");
    period.dates = CliReportDates::Period;
    period.build = [&](const CliReportRequest &req) {
        seen.append(req);
        CliReportOutput out;
        out.templateName = QStringLiteral("item-labels");
        out.rows = std::make_unique<RowsReportData>(QStringList{"code", "price", "day"},
                                                    QList<QVariantList>{{"A1", 1234.5, QDate(2024, 2, 3)}, {"A2", QVariant(), QVariant()}});
        // The field is named "CODE" while the row's column is "code", and the CSV still shows A1,
        // so field names match regardless of case.
        out.columns = {{"CODE", "编号", {}}, {"price", "原值", "#,##0.00"}, {"day", "日期", "YYYY年MM月DD日"}};
        return out;
    };
    registerReport(QStringLiteral("test-period"), period);
    CliReport single = period;
    single.dates = CliReportDates::Single;
    // The copy keeps the same build and differs only in taking a single date.
    registerReport(QStringLiteral("test-single"), single);

    Register reg;
    const QString out = QDir(reg.db.folder()).filePath(QStringLiteral("p.csv"));
    // The --to date is written with slashes and no leading zeros. 29 February is valid because
    // 2024 is a leap year.
    CliRun r = runCaught({"report", "test-period", "--db", reg.path, "--from", "2024-02-01", "--to", "2024/2/29", "--csv", out});
    QVERIFY2(r.rc == 0, qPrintable(r.err));
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].from, QDate(2024, 2, 1));
    QCOMPARE(seen[0].to, QDate(2024, 2, 29));
    QCOMPARE(seen[0].organisationName, QStringLiteral("示范大学资产管理处"));
    // money as a plain number with two decimals
    QCOMPARE(csvLines(out), (QStringList{"编号,原值,日期", "A1,1234.50,2024年02月03日", "A2,,"}));

    // Without dates: the previous calendar month, as the windows open.
    r = runCaught({"report", "test-period", "--db", reg.path, "--csv", out});
    QCOMPARE(r.rc, 0);
    // With no dates given, the period runs from the first to the last day of the month before the
    // current one.
    const QDate first(QDate::currentDate().year(), QDate::currentDate().month(), 1);
    QCOMPARE(seen.last().from, first.addMonths(-1));
    QCOMPARE(seen.last().to, first.addDays(-1));
    r = runCaught({"report", "test-single", "--db", reg.path, "--date", "2024/5/10", "--csv", out});
    QCOMPARE(r.rc, 0);
    QCOMPARE(seen.last().date, QDate(2024, 5, 10));

    // None of the rejected requests below may reach build.
    const int before = int(seen.size());
    // A single --date is refused for a period report.
    r = runCaught({"report", "test-period", "--db", reg.path, "--date", "2024-01-01", "--csv", out});
    QCOMPARE(r.rc, 2);
    QVERIFY(r.err.contains(QStringLiteral("请用 --from D --to D")));
    // Month 13 is rejected as a malformed start date.
    r = runCaught({"report", "test-period", "--db", reg.path, "--from", "2024-13-01", "--to", "2024-01-31", "--csv", out});
    QCOMPARE(r.rc, 2);
    QVERIFY(r.err.contains(QStringLiteral("起始日期格式错误：2024-13-01")));
    // Text that is not a date is refused for a single-date report.
    r = runCaught({"report", "test-single", "--db", reg.path, "--date", "明天", "--csv", out});
    QCOMPARE(r.rc, 2);
    QVERIFY(r.err.contains(QStringLiteral("日期格式错误：明天")));
    QCOMPARE(int(seen.size()), before);

    // The list of reports names them all.
    r = runCaught({"report"});
    // Without a report name the command exits with code 2 and lists the reports, including those
    // registered during this run.
    QCOMPARE(r.rc, 2);
    for (const char *name : {"item-cards", "item-labels", "test-period"})
        QVERIFY(r.err.contains(QLatin1String(name)));
}

void TestCliReport::theProgramItselfWritesPdf()
{
    // The built program, without a display: it must still find its fonts.
    const QString bin = QDir(qEnvironmentVariable("ZENTRAV_BIN_DIR")).filePath(QStringLiteral("zentrav-cli"));
    // Skipped unless the variable is set and the program exists there.
    if (qEnvironmentVariableIsEmpty("ZENTRAV_BIN_DIR") || !QFile::exists(bin))
        QSKIP("zentrav-cli is not built beside the tests (run through ctest after building zentrav-cli)");
    Register reg;
    addItem(reg.db.conn(), QStringLiteral("00010001"), QStringLiteral("0001"), QStringLiteral("台式机"));
    const QString out = QDir(reg.db.folder()).filePath(QStringLiteral("labels.pdf"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With neither variable set, the child starts without a display.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    p.setProcessEnvironment(env);
    p.start(bin, {"report", "item-labels", "--db", reg.path, "--pdf", out});
    QVERIFY(p.waitForFinished(60000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Only the PDF signature at the start of the file is checked.
    QVERIFY(f.read(5) == "%PDF-");
}

QTEST_MAIN(TestCliReport)
#include "tst_cli_report.moc"
