// What the import reads before anything reaches the register: the records
// mdb-export prints, mdb-schema's tables, the values of each Jet type, the
// header of an .mdb file, and spreadsheets in .csv and .xlsx.
#include "common/tableexport.h"
#include "import/csvreader.h"
#include "import/mdbformat.h"
#include "import/mdbsource.h"
#include "import/sheetreader.h"
#include "support/mdbfixture.h"
#include "support/workbookparts.h"

#include <QFile>
#include <QScopeGuard>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/resource.h>
#include <unistd.h>
#include <xlsxwriter.h>

namespace {

// One record as the reader's callback hands it over: the raw bytes of each field, whether each
// field was quoted, and the line where the record starts (the first line is 1).
struct Record {
    QList<QByteArray> fields;
    QList<bool> quoted;
    qint64 line;
};

// Feeds `input` in pieces of `piece` bytes.
QList<Record> readAll(const QByteArray &input, int piece, bool *finished = nullptr)
{
    QList<Record> out;
    // The callback runs once per complete record; its fields are copied into a Record so that
    // `out` still holds them after the reader is gone.
    CsvReader r([&](CsvRow &fields, qint64 line) {
        Record rec{{}, {}, line};
        for (const CsvField &f : fields) {
            rec.fields << f.bytes;
            rec.quoted << f.quoted;
        }
        out << rec;
    });
    // The last slice is cut short by std::min. For example, 10 bytes in pieces of 3 are fed as 3,
    // 3, 3 and 1 bytes, starting at offsets 0, 3, 6 and 9.
    for (qsizetype i = 0; i < input.size(); i += piece)
        r.feed(QByteArrayView(input).sliced(i, std::min<qsizetype>(piece, input.size() - i)));
    // finish() hands over a last record that has no line break. It returns false when the input
    // ends inside quotes. When `finished` is null the result is dropped.
    const bool ok = r.finish();
    if (finished)
        *finished = ok;
    return out;
}

QByteArray gbk(const QString &s)
{
    // The characters used here encode to the same bytes in GB18030 as in GBK, so the result serves
    // as GBK input.
    QStringEncoder e("GB18030");
    return e.encode(s);
}

// Runs `read` with this process's address space capped at what it holds now
// and `room` more: a reader that widens or unpacks what it reads runs out of
// it (std::bad_alloc) instead of passing on a machine with memory to spare.
template <typename Read>
void withinMemory(qint64 room, const Read &read)
{
    // The first field of /proc/self/statm is the process's size in pages. If the file cannot be
    // read, pages stays 0 and no cap is set.
    qint64 pages = 0;
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (statm.open(QIODevice::ReadOnly))
        pages = statm.readAll().split(' ').value(0).toLongLong();
    // Turned into bytes: for example, 50000 pages of 4096 bytes hold about 205 MB.
    const qint64 held = pages * sysconf(_SC_PAGESIZE);
    rlimit old{};
    getrlimit(RLIMIT_AS, &old);
    // A sanitizer's shadow memory takes terabytes of address space: no cap there.
    const bool cap = held > 0 && held < (qint64(64) << 30);
    if (cap) {
        rlimit capped = old;
        // Only the soft limit is lowered and the hard limit is kept from `old`. For example, 200
        // MB held plus 256 MB of room caps the address space near 456 MB.
        capped.rlim_cur = rlim_t(held + room);
        setrlimit(RLIMIT_AS, &capped);
    }
    // The guard puts the old limit back however `read` leaves, including by an exception, so later
    // tests run without the cap.
    const auto restore = qScopeGuard([&] {
        if (cap)
            setrlimit(RLIMIT_AS, &old);
    });
    read();
}

// The message of the ImportError `read` throws; empty when it throws none.
template <typename Read>
QString refusal(const Read &read)
{
    // Only ImportError and std::bad_alloc are caught here; any other exception passes on to the
    // caller.
    try {
        read();
    } catch (const ImportError &e) {
        return e.message();
    } catch (const std::bad_alloc &) {
        // Running out of memory becomes a message of its own. It contains none of the expected
        // wording, so the check fails and shows this text instead of the process dying.
        return QStringLiteral("std::bad_alloc");
    }
    return QString();
}

// Builds one cell of type inlineStr with the given reference, its text placed inside <is><t>.
QByteArray inlineCell(const QByteArray &ref, const QByteArray &text)
{
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

// Row 1 with the two headings in A1 and B1; the workbook tests put it before the rows they build.
const QByteArray HeaderRow = "<row r=\"1\">" + inlineCell("A1", "物品分类") + inlineCell("B1", "物品名称") + "</row>";

} // namespace

// QtTest runs the private slots in the order they are declared, and each *_data slot supplies the
// rows of the slot that shares its name.
class TestImportFormats : public QObject {
    Q_OBJECT
private slots:
    void exportRecords_data();
    void exportRecords();
    void exportRecordsEndingInsideQuotes();
    void codePages();
    void schemaOfTheOldFile();
    void values();
    void numbersComeBackAsTyped();
    void fileHeader();
    void csvSheets_data();
    void csvSheets();
    void xlsxSheet();
    void xlsxWrittenByAnotherProgram();
    void textsAndDatesComeBackAsWritten();
    void rowsStaySparse();
    void hostileWorkbooksAreRefused();
    void floodedCsvIsRefused();
};

void TestImportFormats::exportRecords_data()
{
    // Each row gives the size of the pieces the same input is fed in; the last, 65536, feeds the
    // whole input at once.
    QTest::addColumn<int>("piece");
    // Pieces of every size, so a quote, a doubled quote or a "\r\n" split
    // between two reads is read as one.
    for (int piece : {1, 2, 3, 7, 1 << 16})
        QTest::addRow("pieces of %d", piece) << piece;
}

void TestImportFormats::exportRecords()
{
    // Every row of exportRecords_data runs this body once, with the input cut into pieces of this
    // size.
    QFETCH(int, piece);
    // Header; a memo with a quote, a comma and Windows line breaks; a NULL
    // next to an empty quoted text; numbers bare; a last record without a
    // line break.
    const QByteArray input = "Id,Memo,Code,Price\n"
                             "1,\"line1\r\nsaid \"\"hi\"\", ok\r\nend\",,12.5\n"
                             "2,\"\",\"A,B\",-3\r\n"
                             "3,\"x\",\"y\",4";
    bool finished = false;
    const QList<Record> rows = readAll(input, piece, &finished);
    // The last record closes its quotes, so finish() must report success even though no line break
    // follows.
    QVERIFY(finished);
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[0].fields, (QList<QByteArray>{"Id", "Memo", "Code", "Price"}));
    // A doubled quote inside quotes reads as one quote, and the quoted "\r\n" breaks stay in the
    // field as they were.
    QCOMPARE(rows[1].fields, (QList<QByteArray>{"1", "line1\r\nsaid \"hi\", ok\r\nend", "", "12.5"}));
    // An unquoted empty field (a NULL) and a quoted empty one ("") both come back as empty bytes.
    // Only the quoted flag tells them apart, as the Memo of record 2 shows.
    QCOMPARE(rows[1].quoted, (QList<bool>{false, true, false, false}));
    QCOMPARE(rows[2].fields, (QList<QByteArray>{"2", "", "A,B", "-3"}));
    QCOMPARE(rows[2].quoted, (QList<bool>{false, true, true, false}));
    QCOMPARE(rows[3].fields, (QList<QByteArray>{"3", "x", "y", "4"}));
    // Lines where each record starts: the memo's two breaks push record 2 down.
    QCOMPARE(rows[1].line, 2);
    QCOMPARE(rows[2].line, 5);
    QCOMPARE(rows[3].line, 6);
}

void TestImportFormats::exportRecordsEndingInsideQuotes()
{
    // Starting at true shows that finish() itself set the flag to false.
    bool finished = true;
    const QList<Record> rows = readAll("Id,Name\n1,\"never closed\n", 4, &finished);
    QVERIFY(!finished);
    QCOMPARE(rows.size(), 1); // the header only
}

void TestImportFormats::codePages()
{
    const QString chinese = QStringLiteral("张三，办公室");
    QString out;
    // "GBK" and "CP936" are both accepted as names of the same code page.
    QVERIFY(TextDecoder(QStringLiteral("GBK")).decode(gbk(chinese), out));
    QCOMPARE(out, chinese);
    QVERIFY(TextDecoder(QStringLiteral("CP936")).decode(gbk(chinese), out));
    QCOMPARE(out, chinese);
    // A decoder made without a name reads UTF-8. The same decoder refuses the GBK bytes below.
    QVERIFY(TextDecoder().decode(chinese.toUtf8(), out));
    QCOMPARE(out, chinese);
    // GBK bytes are not UTF-8, and half a GBK character is not GBK.
    QVERIFY(!isUtf8(gbk(chinese)));
    QVERIFY(!TextDecoder().decode(gbk(chinese), out));
    QVERIFY(!TextDecoder(QStringLiteral("GBK")).decode(QByteArray("\xD5", 1), out));
    // An unknown code page name gives a decoder that reports itself as not valid.
    QVERIFY(!TextDecoder(QStringLiteral("no-such-code-page")).isValid());
}

void TestImportFormats::schemaOfTheOldFile()
{
    // As mdb-schema's access backend prints it (Jet 4 sizes in bytes).
    const QString text = QStringLiteral(
        "-- ----------------------------------------------------------\n"
        "-- MDB Tools - A library for reading MS Access database files\n"
        "-- ----------------------------------------------------------\n\n"
        "-- That file uses encoding UTF-8\n\n"
        "CREATE TABLE [Asset]\n"
        " (\n"
        "\t[Id]\t\t\tLong Integer, \n"
        "\t[Code]\t\t\tText (60), \n"
        "\t[Price]\t\t\tDouble, \n"
        "\t[BuyDate]\t\t\tDateTime, \n"
        "\t[State]\t\t\tByte NOT NULL, \n"
        "\t[Makeof]\t\t\tMemo/Hyperlink (255), \n"
        "\t[Photo]\t\t\tOLE (255), \n"
        "\t[Fee]\t\t\tCurrency, \n"
        "\t[Amount]\t\t\tNumeric (18, 2)\n"
        ");\n\n"
        "CREATE TABLE [Asset_Move_Item]\n"
        " (\n"
        "\t[MoveId]\t\t\tLong Integer\n"
        ");\n\n");
    QString error;
    // Errors come back through `error`; an empty string means the whole text was read.
    const QList<MdbFormat::JetTable> tables = MdbFormat::parseSchema(text, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(tables.size(), 2);
    // Tables come back in the order the text defines them.
    const MdbFormat::JetTable &asset = tables[0];
    QCOMPARE(asset.name, QStringLiteral("Asset"));
    using T = MdbFormat::JetType;
    // The type names map as follows: "Long Integer" to LongInteger, "Memo/Hyperlink (255)" to
    // Memo, "OLE (255)" to Ole and "Numeric (18, 2)" to Numeric. A trailing NOT NULL does not
    // change the type.
    const QList<QPair<QString, T>> expected = {{"Id", T::LongInteger}, {"Code", T::Text},    {"Price", T::Double},
                                               {"BuyDate", T::DateTime}, {"State", T::Byte},  {"Makeof", T::Memo},
                                               {"Photo", T::Ole},        {"Fee", T::Currency}, {"Amount", T::Numeric}};
    QCOMPARE(asset.columns.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(asset.columns[i].name, expected[i].first);
        QCOMPARE(asset.columns[i].type, expected[i].second);
    }
    // column() finds "Code" from "code", and the size is the 60 taken from "Text (60)".
    QCOMPARE(asset.column(QStringLiteral("code"))->size, 60);
    QCOMPARE(tables[1].name, QStringLiteral("Asset_Move_Item"));
    QCOMPARE(tables[1].columns.size(), 1);
}

void TestImportFormats::values()
{
    struct DateCase {
        const char *text;
        const char *expected; // empty: not a date
    };
    // A day 30 in February, hour 25, a time past 24:00:00, year 0, words and an empty string are
    // all refused.
    const DateCase dates[] = {
        {"2003-04-05 06:07:08", "2003-04-05 06:07:08"},
        {"2003-04-05", "2003-04-05 00:00:00"},
        // mdbtools rounds a moment before midnight up to 24:00:00 of the day.
        {"2003-12-31 24:00:00", "2004-01-01 00:00:00"},
        // and gives day 00 to a date it cannot place (before 1899-12-30, far past 9999).
        {"1900-01-00 00:00:00", ""},
        {"2003-02-30 00:00:00", ""},
        {"2003-04-05 25:00:00", ""},
        {"2003-04-05 24:00:01", ""},
        {"0000-01-01 00:00:00", ""},
        {"yesterday", ""},
        {"", ""},
    };
    for (const DateCase &c : dates) {
        QDateTime dt;
        const bool ok = MdbFormat::readDate(c.text, dt);
        // Only the first character is checked, so an empty `expected` means readDate must fail.
        QCOMPARE(ok, *c.expected != 0);
        if (ok)
            QCOMPARE(dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), QString::fromLatin1(c.expected));
    }

    qint64 i = 0;
    QVERIFY(MdbFormat::readInteger("-32768", i) && i == -32768);
    // A whole value written with ".0" reads as an integer; a true fraction such as 12.5 and
    // non-numbers are refused.
    QVERIFY(MdbFormat::readInteger("120.0", i) && i == 120);
    QVERIFY(!MdbFormat::readInteger("12.5", i));
    QVERIFY(!MdbFormat::readInteger("abc", i));

    QByteArray bytes;
    // Each pair of hex digits becomes one byte. An odd count of digits ("0200F") or a non-hex
    // digit is refused.
    QVERIFY(MdbFormat::readHex("0200FF0A", bytes));
    QCOMPARE(bytes, QByteArray("\x02\x00\xFF\x0A", 4));
    QVERIFY(!MdbFormat::readHex("0200F", bytes));
    QVERIFY(!MdbFormat::readHex("02XY", bytes));
}

void TestImportFormats::numbersComeBackAsTyped()
{
    // mdb-export prints a Double with sixteen significant digits.
    struct Case {
        const char *printed;
        double typed;
    };
    // Each printed text must read back as exactly the double the typed literal gives. For
    // "99.98999999999999" this is 99.99, so taking the sixteen printed digits as they stand would
    // not satisfy the check if their nearest double differs from 99.99.
    const Case cases[] = {{"99.98999999999999", 99.99}, {"1234.5", 1234.5},       {"0.3", 0.3},
                          {"-3", -3.0},                 {"1e+300", 1e300},        {"123456789.12", 123456789.12},
                          {"0.1", 0.1},                 {"19999.99", 19999.99},   {"5", 5.0}};
    for (const Case &c : cases) {
        double d = 0;
        QVERIFY(MdbFormat::readNumber(c.printed, d));
        QCOMPARE(d, c.typed); // exactly, not nearly
    }
    // A value that needs all sixteen digits is read as printed.
    double d = 0;
    QVERIFY(MdbFormat::readNumber("12345.67890123457", d));
    // Printing the result again with 16 significant digits must give back the same text.
    QCOMPARE(QByteArray::number(d, 'g', 16), QByteArray("12345.67890123457"));
    // A comma as decimal point, "nan" and "inf" are all refused.
    QVERIFY(!MdbFormat::readNumber("1,5", d));
    QVERIFY(!MdbFormat::readNumber("nan", d));
    QVERIFY(!MdbFormat::readNumber("inf", d));
}

void TestImportFormats::fileHeader()
{
    QTemporaryDir dir;
    struct Case {
        int version, codePage;
        QString readIn;
    };
    // A Jet 4 file holds Unicode; a Jet 3 file's texts are in the code page it
    // names, GBK when it names none.
    const Case cases[] = {{1, 936, QStringLiteral("UTF-8")},
                          {0, 0, QStringLiteral("GB18030")},
                          {0, 936, QStringLiteral("GB18030")},
                          {0, 950, QStringLiteral("Big5")},
                          {0, 1252, QStringLiteral("windows-1252")}};
    for (const Case &c : cases) {
        const QString path = dir.filePath(QStringLiteral("old-%1-%2.mdb").arg(c.version).arg(c.codePage));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // MdbFixture writes only a header with the given version and code page; that is all
        // readHeader looks at.
        f.write(MdbFixture::fileHeader(c.version, c.codePage));
        f.close();
        const MdbToolsSource::Header h = MdbToolsSource::readHeader(path);
        QCOMPARE(h.jetVersion, c.version);
        QCOMPARE(h.codePage, c.codePage);
        QCOMPARE(MdbToolsSource::codePageFor(h), c.readIn);
    }
    // A code page given by the clerk wins over a Jet 3 file's own.
    QCOMPARE(MdbToolsSource::codePageFor({0, 1252}, QStringLiteral("GBK")), QStringLiteral("GB18030"));

    const QString other = dir.filePath(QStringLiteral("not.mdb"));
    QFile f(other);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // 2048 bytes of 'x' carry no Jet header, so readHeader must throw rather than return a Header.
    f.write(QByteArray(0x800, 'x'));
    f.close();
    try {
        MdbToolsSource::readHeader(other);
        // This line is reached only if readHeader returned instead of throwing.
        QFAIL("a file that is not a Jet database was read");
    } catch (const ImportError &e) {
        QVERIFY(e.message().contains(QStringLiteral("不是 Access 数据库")));
    }
}

void TestImportFormats::csvSheets_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The third line is empty. The fourth holds the export's leading apostrophe before "-A1" and
    // "=SUM(A1)", and a bare -3 without one.
    const QString text = QStringLiteral("物品编号,物品名称,物品原值\r\n0001,\"电脑, 台式\",12.50\r\n\r\n'-A1,'=SUM(A1),-3\r\n");
    QTest::newRow("UTF-8 with a byte-order mark") << QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    QTest::newRow("UTF-8") << text.toUtf8();
    QTest::newRow("GBK") << gbk(text);
    // The comma in "电脑, 台式" is not quoted here, so the reader has to take the tab as the separator
    // to get three columns.
    const QString tabs = QStringLiteral("物品编号\t物品名称\t物品原值\r\n0001\t电脑, 台式\t12.50\r\n\r\n'-A1\t'=SUM(A1)\t-3\r\n");
    QTest::newRow("tab-separated") << tabs.toUtf8();
}

void TestImportFormats::csvSheets()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("items.csv"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    const Sheet s = SheetReader::read(path);
    QCOMPARE(s.headers, (QStringList{QStringLiteral("物品编号"), QStringLiteral("物品名称"), QStringLiteral("物品原值")}));
    QCOMPARE(s.rows.size(), size_t(2)); // the empty line is passed over
    QCOMPARE(s.rows[0].toList(), (QVariantList{QStringLiteral("0001"), QStringLiteral("电脑, 台式"), QStringLiteral("12.50")}));
    // The export's guard against formulas comes off; a plain negative number stays.
    QCOMPARE(s.rows[1].toList(), (QVariantList{QStringLiteral("-A1"), QStringLiteral("=SUM(A1)"), QStringLiteral("-3")}));
    QCOMPARE(s.lines, (std::vector<qint64>{2, 4}));
}

namespace {
// An ExportTable held in memory. value() goes through QVariantList::value, so a column past a
// row's end reads as a null QVariant.
class RowsTable : public ExportTable {
public:
    QList<Column> cols;
    QList<QVariantList> rows;
    QList<Column> columns() const override { return cols; }
    int rowCount() const override { return int(rows.size()); }
    QVariant value(int row, int column) const override { return rows[row].value(column); }
};
} // namespace

void TestImportFormats::xlsxSheet()
{
    // A workbook as Zentrav's own export writes it.
    RowsTable t;
    t.cols = {{QStringLiteral("物品编号"), ExportTable::Kind::Text},
              {QStringLiteral("物品原值"), ExportTable::Kind::Money},
              {QStringLiteral("采购日期"), ExportTable::Kind::Date},
              {QStringLiteral("建档日期"), ExportTable::Kind::DateTime},
              {QStringLiteral("备注"), ExportTable::Kind::Text}};
    // Row 2 holds only its code, with every other value null. Row 3 holds a text that looks like a
    // formula.
    t.rows = {{QStringLiteral("0001010001"), 99.99, QDate(2003, 4, 5), QDateTime(QDate(2003, 4, 5), QTime(13, 14, 15)), QStringLiteral("第一\n第二")},
              {QStringLiteral("0001010002"), QVariant(), QVariant(), QVariant(), QVariant()},
              {QStringLiteral("0001010003"), 0.3, QDate(1950, 1, 1), QVariant(), QStringLiteral("=1+1")}};
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ledger.xlsx"));
    QString error;
    QVERIFY2(TableExport::writeXlsx(t, path, QStringLiteral("物品台帐"), &error), qPrintable(error));
    const Sheet s = SheetReader::read(path);
    QCOMPARE(s.headers, (QStringList{QStringLiteral("物品编号"), QStringLiteral("物品原值"), QStringLiteral("采购日期"), QStringLiteral("建档日期"),
                                     QStringLiteral("备注")}));
    QCOMPARE(s.rows.size(), size_t(3));
    QCOMPARE(s.rows[0][0], QVariant(QStringLiteral("0001010001")));
    QCOMPARE(s.rows[0][1].toDouble(), 99.99);
    // Dates and date-times come back as QDateTime in UTC, a plain date at midnight.
    QCOMPARE(s.rows[0][2].toDateTime().toString(Qt::ISODate), QStringLiteral("2003-04-05T00:00:00Z"));
    QCOMPARE(s.rows[0][3].toDateTime().toString(Qt::ISODate), QStringLiteral("2003-04-05T13:14:15Z"));
    QCOMPARE(s.rows[0][4].toString(), QStringLiteral("第一\n第二"));
    // A null money value comes back null, not 0.
    QVERIFY(s.rows[1].value(1).isNull());
    QCOMPARE(s.rows[2][2].toDateTime().date(), QDate(1950, 1, 1));
    // The formula-like text comes back as the same text, not as a formula or its result.
    QCOMPARE(s.rows[2][4].toString(), QStringLiteral("=1+1"));
    QCOMPARE(s.lines, (std::vector<qint64>{2, 3, 4}));
}

void TestImportFormats::xlsxWrittenByAnotherProgram()
{
    // Cells with gaps, a number formatted as a date by a format of its own,
    // a boolean, an empty row in the middle and rich text in shared strings,
    // as other spreadsheet programs write them.
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("other.xlsx")));
    lxw_workbook *wb = workbook_new(path.constData());
    lxw_worksheet *ws = workbook_add_worksheet(wb, "Sheet1");
    lxw_format *dateFormat = workbook_add_format(wb);
    // Only this number format marks the cell in column 3 as a date, so the reader has to recognise
    // a date from a custom format.
    format_set_num_format(dateFormat, "yyyy\"年\"m\"月\"d\"日\"");
    lxw_format *bold = workbook_add_format(wb);
    format_set_bold(bold);
    // Column 1 gets no heading, which gives the empty QString() at index 1 of the headers.
    worksheet_write_string(ws, 0, 0, "分类", nullptr);
    worksheet_write_string(ws, 0, 2, "名称", nullptr);
    worksheet_write_string(ws, 0, 3, "日期", nullptr);
    worksheet_write_number(ws, 1, 0, 101, nullptr);
    // Two runs, bold "联想" and plain "电脑", stored as a rich shared string, which must come back
    // joined as one text.
    lxw_rich_string_tuple a = {bold, (char *)"联想"}, b = {nullptr, (char *)"电脑"};
    lxw_rich_string_tuple *parts[] = {&a, &b, nullptr};
    worksheet_write_rich_string(ws, 1, 2, parts, nullptr);
    worksheet_write_number(ws, 1, 3, 37716, dateFormat); // 2003-04-05
    worksheet_write_boolean(ws, 3, 0, 1, nullptr);
    // workbook_close writes the file; nothing is on disk before it returns.
    QCOMPARE(workbook_close(wb), LXW_NO_ERROR);

    const Sheet s = SheetReader::read(dir.filePath(QStringLiteral("other.xlsx")));
    QCOMPARE(s.headers, (QStringList{QStringLiteral("分类"), QString(), QStringLiteral("名称"), QStringLiteral("日期")}));
    QCOMPARE(s.rows.size(), size_t(2));
    QCOMPARE(s.rows[0][0].toDouble(), 101.0);
    QVERIFY(s.rows[0][1].isNull());
    QCOMPARE(s.rows[0][2].toString(), QStringLiteral("联想电脑"));
    QCOMPARE(s.rows[0][3].toDateTime().date(), QDate(2003, 4, 5));
    QCOMPARE(s.rows[1][0], QVariant(true));
    QCOMPARE(s.lines, (std::vector<qint64>{2, 4}));
}

void TestImportFormats::textsAndDatesComeBackAsWritten()
{
    // Excel's serial dates in the 1900 system count 1900 as a leap year: the
    // days before its 29 February start a day later than the days after it.
    struct Serial {
        double serial;
        QDateTime when;
        bool date1904 = false;
    };
    // Serial 60 (the 29 February of 1900) maps to the 28th, like serial 59. The fraction gives the
    // time, so 1.75 is 18:00, and 0.5 alone is noon of 1899-12-30.
    const Serial serials[] = {
        {1, QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC)},
        {1.75, QDateTime(QDate(1900, 1, 1), QTime(18, 0), Qt::UTC)},
        {59, QDateTime(QDate(1900, 2, 28), QTime(0, 0), Qt::UTC)},
        {60, QDateTime(QDate(1900, 2, 28), QTime(0, 0), Qt::UTC)}, // 1900-02-29, a day that never was
        {61, QDateTime(QDate(1900, 3, 1), QTime(0, 0), Qt::UTC)},
        {0.5, QDateTime(QDate(1899, 12, 30), QTime(12, 0), Qt::UTC)}, // a time alone
        {37716, QDateTime(QDate(2003, 4, 5), QTime(0, 0), Qt::UTC)},
        {0, QDateTime(QDate(1904, 1, 1), QTime(0, 0), Qt::UTC), true},
        {59, QDateTime(QDate(1904, 2, 29), QTime(0, 0), Qt::UTC), true},
    };
    for (const Serial &c : serials)
        QCOMPARE(SheetReader::fromSerial(c.serial, c.date1904), c.when);

    // The "_xHHHH_" escapes of a workbook's text; "_x005F_" is an underscore.
    const QPair<QString, QString> escapes[] = {
        {QStringLiteral("第一行_x000D_\n第二行"), QStringLiteral("第一行\r\n第二行")},
        {QStringLiteral("_x005F_x000D_"), QStringLiteral("_x000D_")},
        {QStringLiteral("a_x000d_b_x0041_"), QStringLiteral("a\rbA")},
        {QStringLiteral("__x0041__"), QStringLiteral("_A_")},
        {QStringLiteral("_x00"), QStringLiteral("_x00")},
        {QStringLiteral("_x004G_ _X0041_ _x0041"), QStringLiteral("_x004G_ _X0041_ _x0041")},
    };
    for (const auto &[stored, text] : escapes)
        QCOMPARE(SheetReader::decodeEscapes(stored), text);

    // What Zentrav's export writes comes back as it was: memos with Windows
    // line breaks and control characters, escapes a clerk typed, and the
    // dates of 1900 that old registers hold as placeholders.
    const QStringList texts = {QStringLiteral("第一行\r\n第二行"), QStringLiteral("行尾\r"), QStringLiteral("_x000D_"), QStringLiteral("a_x005F_b"),
                               QStringLiteral("x_x0041_y__x0042__"), QStringLiteral("铃\x07声"), QStringLiteral("_x00"), QStringLiteral("_x0041")};
    // Dates on both sides of the 29 February of 1900, which the serials above treat differently,
    // plus a time on the first day.
    const QList<QDateTime> dates = {QDateTime(QDate(1900, 1, 1), QTime(0, 0)), QDateTime(QDate(1900, 2, 28), QTime(0, 0)),
                                    QDateTime(QDate(1900, 3, 1), QTime(0, 0)), QDateTime(QDate(1900, 1, 1), QTime(6, 30, 15)),
                                    QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59))};
    RowsTable t;
    t.cols = {{QStringLiteral("备注"), ExportTable::Kind::Text}, {QStringLiteral("建档日期"), ExportTable::Kind::DateTime}};
    // There are 8 texts and 5 dates, so 8 rows are written; the last three get a null date.
    for (qsizetype i = 0; i < std::max(texts.size(), dates.size()); ++i)
        t.rows << QVariantList{texts.value(i), i < dates.size() ? QVariant(dates[i]) : QVariant()};
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ledger.xlsx"));
    QString error;
    QVERIFY2(TableExport::writeXlsx(t, path, QStringLiteral("物品台帐"), &error), qPrintable(error));
    const Sheet s = SheetReader::read(path);
    QCOMPARE(s.rows.size(), t.rows.size());
    for (qsizetype i = 0; i < texts.size(); ++i)
        QCOMPARE(s.rows[size_t(i)][0].toString(), texts[i]);
    for (qsizetype i = 0; i < dates.size(); ++i)
        QCOMPARE(s.rows[size_t(i)][1].toDateTime(), QDateTime(dates[i].date(), dates[i].time(), Qt::UTC));
}

void TestImportFormats::rowsStaySparse()
{
    // One value far out to the right on each of many rows, as a workbook of
    // 31 KB or a CSV file of commas has it: each row holds that one value,
    // not a row widened to its column.
    QTemporaryDir dir;
    const QString xlsx = dir.filePath(QStringLiteral("wide.xlsx"));
    // After the header, a row whose one cell sits at XFD, the last column, is repeated 3000 times.
    QVERIFY(writeWorkbook(xlsx, oneSheetWorkbook({QString(), HeaderRow, "<row>" + inlineCell("XFD2", "远") + "</row>", 3000})));
    const QString csv = dir.filePath(QStringLiteral("wide.csv"));
    QFile f(csv);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("物品分类,物品名称\n").toUtf8());
    // 16383 commas put "远" in field index 16383, the 16384th field, on each of 1000 lines.
    for (int i = 0; i < 1000; ++i)
        f.write(QByteArray(16383, ',') + QStringLiteral("远\n").toUtf8());
    f.close();

    for (const QString &path : {xlsx, csv}) {
        Sheet s;
        // If every row were widened, 3000 rows of 16384 values would be about 49 million
        // QVariants, far past 256 MiB of room.
        withinMemory(qint64(256) << 20, [&] {
            try {
                s = SheetReader::read(path);
            } catch (const std::bad_alloc &) {
                // After running out of memory, `s` stays empty, and the checks below fail on it
                // instead of the test aborting.
                QWARN("out of memory");
            }
        });
        QCOMPARE(s.headers, (QStringList{QStringLiteral("物品分类"), QStringLiteral("物品名称")}));
        QCOMPARE(s.rows.size(), size_t(path == xlsx ? 3000 : 1000));
        // A row holds one value but spans 16384 columns; size() gives the span and count() gives
        // the values held.
        QCOMPARE(s.rows.back().count(), qsizetype(1));
        QCOMPARE(s.rows.back().size(), qsizetype(16384));
        QCOMPARE(s.rows.back()[16383].toString(), QStringLiteral("远"));
        // A column inside the span that holds no value reads as null.
        QVERIFY(s.rows.back()[0].isNull());
    }
}

void TestImportFormats::hostileWorkbooksAreRefused()
{
    const QByteArray kilobyte(1024, 'a');
    // 1000 shared strings of 1 KB each, about 1 MB. Repeated 3000 times in the first case, it
    // unpacks to about 3 GB.
    const QByteArray megabyteOfStrings = ("<si><t>" + kilobyte + "</t></si>").repeated(1000);
    // Each SheetLimits tightens one limit and leaves the rest at their defaults, so every case
    // trips only the limit it names.
    SheetLimits small;
    small.rows = 3;
    SheetLimits fewCells;
    fewCells.cells = 5;
    SheetLimits fewStrings;
    fewStrings.sharedStrings = 2;
    SheetLimits smallWorkbook;
    smallWorkbook.workbookBytes = 4000;
    struct Case {
        const char *name;
        WorkbookPart rows, strings;
        SheetLimits limits;
        QStringList said; // all in the message
    };
    // The same cell references repeat on every copy of this row.
    const QByteArray row = "<row>" + inlineCell("A9", "0101") + inlineCell("B9", "台式机") + "</row>";
    const Case cases[] = {
        {"shared strings that unpack to 3 GB", {QString(), HeaderRow}, {QString(), {}, megabyteOfStrings, 3000}, {},
         {QStringLiteral("xl/sharedStrings.xml"), QStringLiteral("512 MB")}},
        {"a sheet that unpacks to 3 GB", {QString(), HeaderRow, QByteArray("<row></row>").repeated(100000), 3000}, {}, {},
         {QStringLiteral("sheet1.xml"), QStringLiteral("2 GB")}},
        {"a column reference past XFD", {QString(), HeaderRow + "<row><c r=\"AAAAAAAAAAAAAAAAAAAAAAAA2\"><v>1</v></c></row>"}, {}, {},
         {QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAA2"), QStringLiteral("XFD 列")}},
        {"a column reference one past XFD", {QString(), HeaderRow + "<row><c r=\"XFE2\"><v>1</v></c></row>"}, {}, {}, {QStringLiteral("XFE2")}},
        {"a row number past Excel's", {QString(), HeaderRow + "<row r=\"99999999999999999999\"><c r=\"A2\"><v>1</v></c></row>"}, {}, {},
         {QStringLiteral("第 1048576 行")}},
        {"a cell longer than a cell holds", {QString(), HeaderRow + "<row>" + inlineCell("A2", kilobyte.repeated(40)) + "</row>"}, {}, {},
         {QStringLiteral("第 2 行"), QStringLiteral("32767 个字符")}},
        {"a shared string longer than a cell holds", {QString(), HeaderRow}, {QString(), "<si><t>" + kilobyte.repeated(40) + "</t></si>"}, {},
         {QStringLiteral("共享字符串"), QStringLiteral("32767 个字符")}},
        {"a tag that never ends", {QString(), HeaderRow + "<row><c r=\"A2\" x=\"", kilobyte, 8 << 10, "\"/></row>"}, {}, {},
         {QStringLiteral("4 MB"), QStringLiteral("仍未结束")}},
        {"more rows than allowed", {QString(), HeaderRow, row, 4}, {}, small, {QStringLiteral("超过 3 行")}},
        {"more cells than allowed", {QString(), HeaderRow, row, 2}, {}, fewCells, {QStringLiteral("超过 5 个")}},
        {"more shared strings than allowed", {QString(), HeaderRow}, {QString(), {}, "<si><t>a</t></si>", 3}, fewStrings,
         {QStringLiteral("共享字符串超过 2 个")}},
        {"a workbook larger than allowed", {QString(), HeaderRow, row, 40}, {}, smallWorkbook, {QStringLiteral("解压后合计超过")}},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        const QString path = dir.filePath(QStringLiteral("hostile.xlsx"));
        // Removed first, so each case writes its own workbook and does not meet the last one's
        // file.
        QFile::remove(path);
        QVERIFY2(writeWorkbook(path, oneSheetWorkbook(c.rows, c.strings)), c.name);
        // The packed file stays under 8 MiB, so every size being tested comes from unpacking.
        QVERIFY2(QFileInfo(path).size() < (qint64(8) << 20), c.name);
        QString said;
        // With only 1 GiB of room, a reader that unpacked 3 GB before refusing would fail with
        // std::bad_alloc, which does not match the expected message.
        withinMemory(qint64(1) << 30, [&] { said = refusal([&] { SheetReader::read(path, {}, c.limits); }); });
        for (const QString &part : c.said)
            QVERIFY2(said.contains(part), qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.name), said)));
    }
    // Up to a limit the rows are read.
    const QString path = dir.filePath(QStringLiteral("fits.xlsx"));
    QVERIFY(writeWorkbook(path, oneSheetWorkbook({QString(), HeaderRow, row, 3})));
    // Three rows with a limit of 3 are read in full; the refusal starts only at the fourth.
    QCOMPARE(SheetReader::read(path, {}, small).rows.size(), size_t(3));
}

void TestImportFormats::floodedCsvIsRefused()
{
    SheetLimits twoRows;
    twoRows.rows = 2;
    SheetLimits smallFile;
    smallFile.csvBytes = 100;
    struct Case {
        const char *name;
        QByteArray bytes;
        SheetLimits limits;
        QStringList said;
    };
    const Case cases[] = {
        {"a line of commas", "物品分类,物品名称\n0101," + QByteArray(100000, ','), {}, {QStringLiteral("第 2 行"), QStringLiteral("16384 个字段")}},
        {"a quote never closed", "物品分类,物品名称\n0101,\"" + QByteArray(300000, 'a'), {}, {QStringLiteral("第 2 行"), QStringLiteral("32767 个字符")}},
        {"a cell longer than a cell holds", "物品分类,物品名称\n0101," + QByteArray(40000, 'a') + "\n", {}, {QStringLiteral("32767 个字符")}},
        {"more rows than allowed", "物品分类,物品名称\n" + QByteArray("0101,台式机\n").repeated(3), twoRows, {QStringLiteral("超过 2 行")}},
        {"a file larger than allowed", "物品分类,物品名称\n" + QByteArray("0101,台式机\n").repeated(30), smallFile, {QStringLiteral("超过 100 字节")}},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        const QString path = dir.filePath(QStringLiteral("flood.csv"));
        QFile f(path);
        // Truncate makes each case start flood.csv from empty, since cases differ in length.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes);
        f.close();
        // No memory cap is set here, so only the message itself is checked.
        const QString said = refusal([&] { SheetReader::read(path, {}, c.limits); });
        for (const QString &part : c.said)
            QVERIFY2(said.contains(part), qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.name), said)));
    }
}

// QTEST_GUILESS_MAIN runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestImportFormats)
#include "tst_import_formats.moc"
