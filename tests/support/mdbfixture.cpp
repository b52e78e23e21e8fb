/*
 * Builds in memory the text of an mdbtools dump of the old program's Access register, then writes
 * it out as schema.txt plus one CSV per table. The static field helpers format single values the
 * way mdb-export writes them. Tables are declared with addTable and filled with addRow, whose
 * field lists are positional and follow the column order. oldRegister() assembles a fixed sample
 * register from the current Schema column definitions, adjusted to the old layout. fileHeader()
 * separately produces a standalone first page of a Jet file and plays no part in the text dump.
 */
#include "support/mdbfixture.h"

#include "data/schema.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>

// Strings are encoded as UTF-8 before quoting, matching the encoding the schema banner declares.
QByteArray MdbFixture::text(const QString &s) { return bytes(s.toUtf8()); }

QByteArray MdbFixture::bytes(const QByteArray &encoded)
{
    QByteArray b = encoded;
    // Quotes are doubled, CSV style: a field holding a"b becomes "a""b". Commas and line breaks
    // stay as they are inside the quotes.
    b.replace('"', "\"\"");
    return '"' + b + '"';
}

// Dates are quoted but not escaped, and toLatin1 is used on the ISO text.
QByteArray MdbFixture::date(const QString &isoDateTime) { return '"' + isoDateTime.toLatin1() + '"'; }

// Pictures are upper-case hex in quotes, so binary bytes that look like quotes or line breaks
// never reach the CSV raw; the bytes 0A 1B FF give "0A1BFF".
QByteArray MdbFixture::picture(const QByteArray &raw) { return '"' + raw.toHex().toUpper() + '"'; }

MdbFixture::Table &MdbFixture::table(const QString &name)
{
    // Linear search by exact name; if a name were added twice, the first table with it is the one
    // returned.
    for (Table &t : tables)
        if (t.name == name)
            return t;
    // An unknown name stops the suite, so a misspelt table name in a fixture fails at once.
    qFatal("no fixture table %s", qPrintable(name));
}

// New tables go to the end, so schema.txt lists tables in the order they were added.
void MdbFixture::addTable(const QString &name, const QList<Column> &columns) { tables.append(Table{name, columns, {}}); }

// Fields are positional and are not checked against the column count; a null field is an empty
// QByteArray and exports as nothing between commas.
void MdbFixture::addRow(const QString &name, const QList<QByteArray> &fields) { table(name).rows.append(fields); }

QByteArray MdbFixture::fileHeader(int version, int codePage)
{
    // A 0x800-byte page of zeros; only the signature, the name, the version byte and the code page
    // are set before the masking pass.
    QByteArray page(0x800, '\0');
    // Four fixed signature bytes, then the 15-character name at offset 4.
    page.replace(0, 4, QByteArray("\x00\x01\x00\x00", 4));
    page.replace(4, 15, "Standard Jet DB");
    page[0x14] = char(version);
    // The code page is stored low byte first: 936 is 0x03A8, so offset 0x3C gets 0xA8 and 0x3D
    // gets 0x03.
    page[0x3C] = char(codePage & 0xFF);
    page[0x3D] = char(codePage >> 8);
    unsigned char s[256];
    const unsigned char key[4] = {0xC7, 0xDA, 0x39, 0x6B};
    // Key scheduling: the identity permutation is shuffled using the four-byte key repeated over
    // all 256 positions.
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % 4]) & 0xFF;
        std::swap(s[i], s[j]);
    }
    // The masked span depends on the version: 126 bytes for version 0 and 128 otherwise, both
    // starting at offset 0x18.
    const int length = version == 0 ? 126 : 128;
    for (int k = 0, i = 0, j = 0; k < length; ++k) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        // Each byte in the span is XORed with the next keystream byte. The version byte at 0x14
        // lies before the span and stays plain, while the code page at 0x3C falls inside it and is
        // masked.
        page[0x18 + k] = char(static_cast<unsigned char>(page[0x18 + k]) ^ s[(s[i] + s[j]) & 0xFF]);
    }
    return page;
}

QByteArray MdbFixture::schemaText() const
{
    // The fixed banner that mdb-schema prints ahead of the tables, reproduced as the start of
    // schema.txt.
    QByteArray out = "-- ----------------------------------------------------------\n"
                     "-- MDB Tools - A library for reading MS Access database files\n"
                     "-- Copyright (C) 2000-2011 Brian Bruns and others.\n"
                     "-- Files in libmdb are licensed under LGPL and the utilities under\n"
                     "-- the GPL, see COPYING.LIB and COPYING files respectively.\n"
                     "-- Check out http://mdbtools.sourceforge.net\n"
                     "-- ----------------------------------------------------------\n\n"
                     "-- That file uses encoding UTF-8\n\n";
    for (const Table &t : tables) {
        out += "CREATE TABLE [" + t.name.toUtf8() + "]\n (\n";
        for (int i = 0; i < t.columns.size(); ++i) {
            const Column &c = t.columns[i];
            out += "\t[" + c.name.toUtf8() + "]\t\t\t" + c.type.toUtf8();
            // Only Text, OLE and Memo/Hyperlink carry a size, and a size of 0 prints as 255, so a
            // Memo/Hyperlink column declared without a size shows "(255)".
            if (c.type == QLatin1String("Text") || c.type == QLatin1String("OLE") || c.type == QLatin1String("Memo/Hyperlink"))
                out += " (" + QByteArray::number(c.size ? c.size : 255) + ")";
            // Every column but the last ends with a comma and a space before the newline.
            out += i + 1 < t.columns.size() ? ", \n" : "\n";
        }
        out += ");\n\n";
    }
    out += "\n";
    return out;
}

QByteArray MdbFixture::exportText(const Table &t) const
{
    QByteArray out;
    QStringList names;
    for (const Column &c : t.columns)
        names << c.name;
    // The header line is the column names joined by commas, unquoted.
    out += names.join(QLatin1Char(',')).toUtf8() + '\n';
    for (const QList<QByteArray> &row : t.rows)
        out += row.join(',') + '\n';
    return out;
}

void MdbFixture::write(const QString &folder) const
{
    // A folder that cannot be made shows up as the open below failing, which stops the suite.
    QDir().mkpath(folder);
    QFile s(QDir(folder).filePath(QStringLiteral("schema.txt")));
    if (!s.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(s.fileName()));
    s.write(schemaText());
    for (const Table &t : tables) {
        // Each table gets one file named after the table with a .csv suffix; an existing file is
        // overwritten.
        QFile f(QDir(folder).filePath(t.name + QStringLiteral(".csv")));
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(f.fileName()));
        f.write(exportText(t));
    }
}

namespace {

// A register table as the old program's Jet 4 file declares it.
QList<MdbFixture::Column> jetColumns(const QString &table)
{
    QList<MdbFixture::Column> out;
    // Columns come in Schema's order, so the dumped field order matches the register's definition.
    for (const ColumnDef &c : Schema::table(table)->columns) {
        switch (c.type) {
        // AutoNumber and Long both print as Long Integer.
        case ColumnType::AutoNumber:
        case ColumnType::Long: out.append({c.name, QStringLiteral("Long Integer")}); break;
        case ColumnType::Integer: out.append({c.name, QStringLiteral("Integer")}); break;
        case ColumnType::Byte: out.append({c.name, QStringLiteral("Byte")}); break;
        case ColumnType::Double: out.append({c.name, QStringLiteral("Double")}); break;
        case ColumnType::Date: out.append({c.name, QStringLiteral("DateTime")}); break;
        // Text width is doubled: a column of width 20 prints as Text (40).
        case ColumnType::Text: out.append({c.name, QStringLiteral("Text"), c.width * 2}); break;
        case ColumnType::Memo: out.append({c.name, QStringLiteral("Memo/Hyperlink")}); break;
        case ColumnType::Picture: out.append({c.name, QStringLiteral("OLE")}); break;
        }
    }
    return out;
}

} // namespace

MdbFixture MdbFixture::oldRegister(bool gbk)
{
    MdbFixture f;
    // The text helper for this fixture gives UTF-8 normally and GB18030 bytes when gbk is set;
    // ASCII texts such as codes come out the same either way.
    const auto t = [gbk](const QString &s) {
        if (!gbk)
            return text(s);
        // A new encoder per call, so no state carries from one field to the next.
        QStringEncoder e("GB18030");
        return bytes(e.encode(s));
    };
    const auto n = [](qint64 v) { return number(v); };
    const auto d = [](const char *s) { return date(QString::fromLatin1(s)); };
    // One row of `table`: the given columns, every other one NULL.
    const auto row = [&f](const QString &table, const QMap<QString, QByteArray> &values) {
        // A key missing from the map makes value() return an empty QByteArray, which exports as an
        // empty field, that is NULL.
        QList<QByteArray> fields;
        // Fields follow the table's column order, so the map's order does not matter and keys
        // naming no column are ignored.
        for (const Column &c : f.table(table).columns)
            fields << values.value(c.name);
        f.addRow(table, fields);
    };
    // Tables are added in this order, which is also their order in schema.txt.
    for (const QString &name : {QStringLiteral("PopedomItem"), QStringLiteral("Units"), QStringLiteral("Positions"), QStringLiteral("AddMode"),
                                QStringLiteral("DecMode"), QStringLiteral("Factory"), QStringLiteral("Firm"), QStringLiteral("Department"),
                                QStringLiteral("AssetType"), QStringLiteral("Staffer"), QStringLiteral("Asset_Add"), QStringLiteral("Asset"),
                                QStringLiteral("Asset_Move"), QStringLiteral("Asset_Move_Item"), QStringLiteral("Asset_Loan"),
                                QStringLiteral("Asset_Service"), QStringLiteral("Asset_Discard")})
        f.addTable(name, jetColumns(name));
    // The old ledger kept a column of its own the register has no use for,
    // and the old staff table had no identity card column.
    f.table(QStringLiteral("Asset")).columns.append({QStringLiteral("OldBarcode"), QStringLiteral("Text"), 40});
    // removeIf drops the column by name; if Schema had no IdCard column, the staff table stays as
    // it was.
    f.table(QStringLiteral("Staffer")).columns.removeIf([](const Column &c) { return c.name == QLatin1String("IdCard"); });
    // A table with no counterpart in the register, declared by hand.
    f.addTable(QStringLiteral("Depreciate"), {{QStringLiteral("Id"), QStringLiteral("Long Integer")}, {QStringLiteral("Rate"), QStringLiteral("Double")}});

    const QStringList levels = {QStringLiteral("无权限"), QStringLiteral("查询"), QStringLiteral("单据"), QStringLiteral("管理")};
    // Ids 0 to 3 follow the order of the list.
    for (int i = 0; i < levels.size(); ++i)
        row(QStringLiteral("PopedomItem"), {{"Id", n(i)}, {"Name", t(levels[i])}});
    // Keys with gaps, as years of deleting leave them.
    row(QStringLiteral("Units"), {{"Id", n(1)}, {"Name", t(QStringLiteral("台"))}});
    row(QStringLiteral("Units"), {{"Id", n(2)}, {"Name", t(QStringLiteral("件"))}});
    row(QStringLiteral("Units"), {{"Id", n(5)}, {"Name", t(QStringLiteral("套"))}});
    row(QStringLiteral("Positions"), {{"Id", n(1)}, {"Name", t(QStringLiteral("一号库房"))}});
    row(QStringLiteral("AddMode"), {{"Id", n(1)}, {"Name", t(QStringLiteral("购入"))}});
    row(QStringLiteral("DecMode"), {{"Id", n(1)}, {"Name", t(QStringLiteral("报废"))}});
    row(QStringLiteral("Factory"), {{"Id", n(1)}, {"Name", t(QStringLiteral("联想"))}});
    row(QStringLiteral("Firm"), {{"Id", n(3)}, {"Name", t(QStringLiteral("某某公司"))}});

    // Department and category keys are texts, and parents are named by Id; the root rows have no
    // Parent_Id.
    row(QStringLiteral("Department"), {{"Id", t("00")}, {"Code", t("00")}, {"Name", t(QStringLiteral("本单位"))}});
    // The Summary holds a double quote and a comma; text() doubles the quote and keeps the comma
    // inside the quotes.
    row(QStringLiteral("Department"), {{"Id", t("0001")}, {"Code", t("0001")}, {"Name", t(QStringLiteral("办公室"))}, {"Parent_Id", t("00")},
                                       {"Summary", t(QStringLiteral("负责\"综合\"事务, 及文书"))}});
    row(QStringLiteral("Department"), {{"Id", t("0002")}, {"Code", t("0002")}, {"Name", t(QStringLiteral("技术部"))}, {"Parent_Id", t("00")}});
    row(QStringLiteral("AssetType"), {{"Id", t("00")}, {"Code", t("00")}, {"Name", t(QStringLiteral("全部"))}});
    // For categories Id and Code differ (Id 0001, Code 01), unlike the departments, where they are
    // equal.
    row(QStringLiteral("AssetType"), {{"Id", t("0001")}, {"Code", t("01")}, {"Name", t(QStringLiteral("电子设备"))}, {"Parent_Id", t("00")}});
    row(QStringLiteral("AssetType"), {{"Id", t("000101")}, {"Code", t("0101")}, {"Name", t(QStringLiteral("计算机"))}, {"Parent_Id", t("0001")}});
    row(QStringLiteral("AssetType"), {{"Id", t("000102")}, {"Code", t("0102")}, {"Name", t(QStringLiteral("打印机"))}, {"Parent_Id", t("0001")}});

    // A photograph: the format byte, then bytes that look like quotes,
    // commas and line breaks.
    const QByteArray photo = QByteArray("\x02\x00\x22\x2C\x0A\x0D\xFF\xD8", 8) + QByteArray(300, '\x5A');
    // The first staff row fills nearly every kind of field: a date, a decimal as printed text, a
    // memo with CRLF line breaks and quotes, a hex picture, a level and a password.
    row(QStringLiteral("Staffer"), {{"Id", n(3)}, {"Code", t("admin")}, {"Name", t(QStringLiteral("张三"))}, {"Dept_Id", t("0001")},
                                    {"Sex", t(QStringLiteral("男"))}, {"Birthday", d("1970-01-02 00:00:00")}, {"Height", number(QStringLiteral("175.5"))},
                                    {"Work_Summary", t(QStringLiteral("1990年入职\r\n\"优秀\"员工, 多次获奖\r\n第三行"))},
                                    {"Photo", picture(photo)}, {"czqx", n(3)}, {"Pass", t("Secret1")}});
    // The second row fills only a few fields and leaves the rest NULL.
    row(QStringLiteral("Staffer"), {{"Id", n(7)}, {"Code", t("S0002")}, {"Name", t(QStringLiteral("李四"))}, {"Dept_Id", t("0002")}, {"czqx", n(2)}});

    // number() passes the printed text through as is, so the price keeps every digit it was
    // printed with.
    row(QStringLiteral("Asset_Add"), {{"Id", n(10)}, {"Code", t("2003040501")}, {"Controller", t(QStringLiteral("张三"))},
                                      {"BuildDate", d("2003-04-05 00:00:00")}, {"Type", t("000101")}, {"Name", t(QStringLiteral("联想电脑"))},
                                      {"Price", number(QStringLiteral("99.98999999999999"))}, {"AddNumber", n(2)}, {"State", n(1)}});
    // Item 100: lent out; its date of manufacture one moment before midnight.
    row(QStringLiteral("Asset"), {{"Id", n(100)}, {"Code", t("0001010001")}, {"Name", t(QStringLiteral("联想电脑"))}, {"Add_Id", n(10)},
                                  {"Type", t("000101")}, {"Unit", t(QStringLiteral("台"))}, {"Price", number(QStringLiteral("99.98999999999999"))},
                                  {"ManufactureDate", d("2003-03-31 24:00:00")}, {"BuyDate", d("2003-04-05 00:00:00")},
                                  {"BuildDate", d("2003-04-05 00:00:00")}, {"NumberofYear", n(60)},
                                  {"Makeof", t(QStringLiteral("P4 2.4G, 512M \"内存\""))}, {"Department", t(QStringLiteral("办公室"))},
                                  {"keeper", t(QStringLiteral("张三"))}, {"User", t(QStringLiteral("李四"))}, {"State", n(2)},
                                  {"spare", number(QStringLiteral("5"))}, {"DepreType", n(1)}, {"OldBarcode", t("X-1")}});
    // Items 100 and 101 point at the intake bill through Add_Id 10; items 105 and 106 have none.
    row(QStringLiteral("Asset"), {{"Id", n(101)}, {"Code", t("0001010002")}, {"Name", t(QStringLiteral("联想电脑"))}, {"Add_Id", n(10)},
                                  {"Type", t("000101")}, {"Price", number(QStringLiteral("1234.5"))}, {"BuyDate", d("2003-04-05 00:00:00")},
                                  {"State", n(1)}, {"Place", t(QStringLiteral("一号库房"))}});
    // Across the four items the State values 1 to 4 each appear once.
    row(QStringLiteral("Asset"), {{"Id", n(105)}, {"Code", t("0001020001")}, {"Name", t(QStringLiteral("激光打印机"))}, {"Type", t("000102")},
                                  {"Price", number(QStringLiteral("0.3"))}, {"BuyDate", d("2004-01-15 00:00:00")}, {"State", n(3)}});
    // The written-off item carries its own disposal fields, matching the Asset_Discard row for it
    // further down.
    row(QStringLiteral("Asset"), {{"Id", n(106)}, {"Code", t("0001020002")}, {"Name", t(QStringLiteral("针式打印机"))}, {"Type", t("000102")},
                                  {"Price", number(QStringLiteral("2580"))}, {"BuyDate", d("2001-06-01 00:00:00")}, {"State", n(4)},
                                  {"DiscardDate", d("2004-02-01 00:00:00")}, {"DecType", t(QStringLiteral("报废"))},
                                  {"DiscardCause", t(QStringLiteral("无法修复"))}});

    // A transfer bill's key is a random number the old program chose.
    row(QStringLiteral("Asset_Move"), {{"Id", n(1987654321)}, {"Code", t("2003050101")}, {"MoveDate", d("2003-05-01 00:00:00")},
                                       {"FromDept", t(QStringLiteral("技术部"))}, {"ToDept", t(QStringLiteral("办公室"))}, {"State", n(1)}});
    // The line refers to the bill by its large Id and to item 101 by AssetId.
    row(QStringLiteral("Asset_Move_Item"), {{"Id", n(1)}, {"MoveId", n(1987654321)}, {"AssetId", n(101)}, {"keeper", t(QStringLiteral("张三"))},
                                            {"Place", t(QStringLiteral("一号库房"))}});
    // The loan, repair and write-off bills each refer to one item (100, 105 and 106), matching
    // those items' states.
    row(QStringLiteral("Asset_Loan"), {{"Id", n(4)}, {"Code", t("2003060101")}, {"AssetId", n(100)}, {"LoanDate", d("2003-06-01 00:00:00")},
                                       {"Loaner", t(QStringLiteral("李四"))}, {"LoanDept", t(QStringLiteral("办公室"))}, {"State", n(1)}});
    row(QStringLiteral("Asset_Service"), {{"Id", n(2)}, {"Code", t("2004011501")}, {"AssetId", n(105)}, {"ServiceDate", d("2004-01-20 00:00:00")},
                                          {"Fee", number(QStringLiteral("150.5"))}, {"State", n(1)}});
    row(QStringLiteral("Asset_Discard"), {{"Id", n(9)}, {"Code", t("2004020101")}, {"AssetId", n(106)}, {"DecDate", d("2004-02-01 00:00:00")},
                                          {"DecType", t(QStringLiteral("报废"))}, {"State", n(1)}});
    row(QStringLiteral("Depreciate"), {{"Id", n(1)}, {"Rate", number(QStringLiteral("0.05"))}});
    // Returned by value; the caller may still add or change rows before write().
    return f;
}
