/*
 * Imports the old program's Access database into a new, empty register. run() reads the schema
 * mdbtools reports and refuses a database that lacks the key tables. It then walks tables() in
 * order; for each table a TableReader decodes the mdb-export CSV row by row, converts each mapped
 * column to the register's type, checks Ids and item references against the Ids kept from earlier
 * tables, and passes the rows that pass to a BulkWriter. The shared `kept` map is filled table by
 * table, so the order of tables() is what lets bill lines find their items and transfers. Refused
 * rows are gathered into the outcome and may be listed in a CSV file; everything is written in one
 * transaction that commits only when no row is refused or skipping is allowed, and a dry run
 * writes nothing.
 */
#include "import/legacyimport.h"

#include "common/tableexport.h"
#include "data/connection.h"
#include "data/errors.h"
#include "data/schema.h"
#include "data/textwidth.h"
#include "import/bulkwriter.h"
#include "import/csvreader.h"
#include "import/mdbformat.h"
#include "import/mdbsource.h"
#include "data/registerfiles.h"

#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSet>
#include <optional>

namespace {

using MdbFormat::JetType;

// Each pair is a table name and the caption the clerk sees. The list order is the import order
// run() follows, and tableOrder(), captionOf() and registerIsEmpty() all walk it.
const QList<QPair<QString, QString>> &tables()
{
    // What a bill line names comes before the line.
    static const QList<QPair<QString, QString>> t = {
        {QStringLiteral("PopedomItem"), QStringLiteral("操作权限")},  {QStringLiteral("Units"), QStringLiteral("计量单位")},
        {QStringLiteral("Positions"), QStringLiteral("存放位置")},    {QStringLiteral("AddMode"), QStringLiteral("增加方式")},
        {QStringLiteral("DecMode"), QStringLiteral("销账方式")},      {QStringLiteral("Factory"), QStringLiteral("制造厂商")},
        {QStringLiteral("Firm"), QStringLiteral("供应厂商")},         {QStringLiteral("Department"), QStringLiteral("组织机构")},
        {QStringLiteral("AssetType"), QStringLiteral("物品分类")},    {QStringLiteral("Staffer"), QStringLiteral("职员档案")},
        {QStringLiteral("Asset_Add"), QStringLiteral("物品增加单")},  {QStringLiteral("Asset"), QStringLiteral("物品台帐")},
        {QStringLiteral("Asset_Move"), QStringLiteral("物品调拨单")}, {QStringLiteral("Asset_Move_Item"), QStringLiteral("调拨单明细")},
        {QStringLiteral("Asset_Loan"), QStringLiteral("物品借出单")}, {QStringLiteral("Asset_Service"), QStringLiteral("物品维修单")},
        {QStringLiteral("Asset_Discard"), QStringLiteral("物品销账单")}, {QStringLiteral("Depreciate"), QStringLiteral("折旧")}};
    return t;
}

// What makes a database the old program's: its items, categories,
// departments and staff, each with the columns that name and place a row.
// A database that merely has a table called Asset is someone else's.
const QList<QPair<QString, QStringList>> &keyTables()
{
    // Each pair is a table and the columns it must all have; missingKeys() reports each table that
    // is not found and each of these columns that is absent.
    static const QList<QPair<QString, QStringList>> t = {
        {QStringLiteral("Asset"), {QStringLiteral("Id"), QStringLiteral("Code"), QStringLiteral("Name"), QStringLiteral("Type")}},
        {QStringLiteral("AssetType"), {QStringLiteral("Id"), QStringLiteral("Code"), QStringLiteral("Name"), QStringLiteral("Parent_Id")}},
        {QStringLiteral("Department"), {QStringLiteral("Id"), QStringLiteral("Code"), QStringLiteral("Name"), QStringLiteral("Parent_Id")}},
        {QStringLiteral("Staffer"), {QStringLiteral("Id"), QStringLiteral("Code"), QStringLiteral("Name")}}};
    return t;
}

// The bill columns that name an item, and the table each must find its row in.
struct Reference {
    const char *table;
    const char *column;
    const char *target;
};
// Every target here comes earlier in tables() than the table that refers to it, so the target's
// Ids are already in `kept` when the referring rows are read. The check compares numbers only,
// because `kept` holds just the numeric Ids.
const Reference References[] = {{"Asset_Move_Item", "MoveId", "Asset_Move"}, {"Asset_Move_Item", "AssetId", "Asset"},
                                {"Asset_Loan", "AssetId", "Asset"},          {"Asset_Service", "AssetId", "Asset"},
                                {"Asset_Discard", "AssetId", "Asset"}};

// Example: a column Name labelled 名称 gives “名称”（Name）; a column with no label gives just Name.
QString labelOf(const ColumnDef &c)
{
    return c.label.isEmpty() ? c.name : QStringLiteral("“%1”（%2）").arg(c.label, c.name);
}

// One old column read into one register column.
struct Mapped {
    // Index into the CSV row; header() sets it from the header's position.
    int field = -1;              // place in the mdb-export record
    // Points into the TableDef, so that definition must outlive the reader.
    const ColumnDef *column = nullptr;
    // The column's type in the old schema, or Unknown when the schema does not list it; only the
    // Picture case in value() reads it.
    JetType jet = JetType::Unknown;
};

// Reads one table's mdb-export output and checks each row; the rows that
// pass go to `keep`.
class TableReader {
public:
    // The report, the bad-row list and the kept map are held by reference and filled as rows
    // arrive, so they, `def` and `jet` must outlive the reader. The decoder is built from the
    // table's code page.
    TableReader(const TableDef &def, const MdbFormat::JetTable &jet, const QString &codePage, LegacyTableReport &report,
                QList<LegacyBadRow> &bad, const QHash<QString, QSet<qint64>> &kept)
        : m_def(def), m_jet(jet), m_decoder(codePage), m_report(report), m_bad(bad), m_kept(kept)
    {
    }

    // The columns the register writes, in the order `keep` receives them.
    QStringList columns() const
    {
        // Built from m_mapped, so it is complete only after the header row; run() asks for it on
        // the first kept row.
        QStringList out;
        for (const Mapped &m : m_mapped)
            out << m.column->name;
        return out;
    }

    // Called once for each row that passed every check, with values in columns() order. When it is
    // left empty, rows are checked and counted but go nowhere.
    std::function<void(const QVariantList &values)> keep;
    // Numeric Ids of the rows that passed, used to refuse a repeated Id. run() copies it into
    // `kept` after the table, so later tables can check their references against it.
    QSet<qint64> keptIds;
    // The same record for tables whose Id column is text; run() never copies these into `kept`.
    QSet<QString> keptTextIds;

    // The first record is the header. Each later one is a data row, numbered from 1 in m_row; the
    // CSV line argument is not used.
    void record(CsvRow &fields, qint64)
    {
        if (!m_headerRead) {
            header(fields);
            return;
        }
        // m_row and report.read count every data row, refused ones included, so report.read minus
        // report.refused is what reached keep.
        ++m_row;
        ++m_report.read;
        QStringList reasons;
        QVariantList values;
        values.reserve(m_mapped.size());
        // A row whose field count differs from the header is refused whole, without decoding any
        // value, because its fields cannot be matched to columns.
        if (fields.size() != m_header.size()) {
            reasons << QStringLiteral("字段个数（%1）与表头（%2）不符").arg(fields.size()).arg(m_header.size());
        } else {
            for (const Mapped &m : m_mapped)
                values << value(m, fields[m.field], reasons);
        }
        QString key;
        // Keys are checked only when every value converted, so a value that failed to convert
        // never also produces a duplicate or missing-reference reason.
        if (reasons.isEmpty())
            checkKeys(values, key, reasons);
        if (!reasons.isEmpty()) {
            ++m_report.refused;
            // When the key check did not run or found no key, the raw Id field is shown instead,
            // provided the header had an Id column and the row is long enough to hold it.
            if (key.isEmpty() && m_idField >= 0 && m_idField < fields.size())
                key = QString::fromUtf8(fields[m_idField].bytes);
            // Reasons are joined with a full-width semicolon. content() keeps the row as read, so
            // the clerk can find it in the old program.
            m_bad.append(LegacyBadRow{m_def.name, m_row, key, reasons.join(QStringLiteral("；")), content(fields)});
            return;
        }
        if (keep)
            keep(values);
    }

    bool headerRead() const { return m_headerRead; }

private:
    // Header names are decoded with the table's code page and trimmed. A name the register lacks
    // is reported as ignored; a second header naming the same column is skipped, so the first one
    // wins. Register columns that no header names are reported missing and are left empty on
    // write.
    void header(const CsvRow &fields)
    {
        m_headerRead = true;
        for (int i = 0; i < fields.size(); ++i) {
            QString name;
            m_decoder.decode(fields[i].bytes, name);
            name = name.trimmed();
            m_header << name;
            const ColumnDef *c = m_def.column(name);
            if (!c) {
                m_report.ignoredColumns << name;
                continue;
            }
            if (std::any_of(m_mapped.cbegin(), m_mapped.cend(), [&](const Mapped &m) { return m.column == c; }))
                continue;
            const MdbFormat::JetColumn *jc = m_jet.column(name);
            m_mapped.append(Mapped{i, c, jc ? jc->type : JetType::Unknown});
            if (c->name == QLatin1String("Id"))
                m_idField = i;
        }
        for (const ColumnDef &c : m_def.columns)
            if (!std::any_of(m_mapped.cbegin(), m_mapped.cend(), [&](const Mapped &m) { return m.column == &c; }))
                m_report.missingColumns << c.name;
    }

    // An unquoted empty field is null; a quoted empty field is a value (for text, an empty
    // string). A conversion failure appends a reason and returns null. A range or width failure
    // still returns the value but also adds a reason, so record() refuses the row either way.
    QVariant value(const Mapped &m, const CsvField &f, QStringList &reasons) const
    {
        const ColumnDef &c = *m.column;
        if (!f.quoted && f.bytes.isEmpty())
            return QVariant();
        const QByteArray &raw = f.bytes;
        switch (c.type) {
        case ColumnType::Text:
        case ColumnType::Memo: {
            QString text;
            if (!m_decoder.decode(raw, text)) {
                reasons << QStringLiteral("%1的文字无法按 %2 读出").arg(labelOf(c), m_decoder.codePage());
                return QVariant();
            }
            // Only Text has a width; Memo has none. Example: 51 characters in a column of width 50
            // add a reason quoting both numbers.
            if (c.type == ColumnType::Text && characterCount(text) > c.width)
                reasons << QStringLiteral("%1有 %2 个字符，超过 %3 个字符").arg(labelOf(c)).arg(characterCount(text)).arg(c.width);
            return text;
        }
        case ColumnType::AutoNumber:
        case ColumnType::Long:
        case ColumnType::Integer:
        case ColumnType::Byte: {
            qint64 v = 0;
            if (!MdbFormat::readInteger(raw, v)) {
                reasons << QStringLiteral("%1不是整数：%2").arg(labelOf(c), QString::fromUtf8(raw));
                return QVariant();
            }
            // These are the Byte, Integer and Long ranges, and AutoNumber shares the Long range.
            // Example: 300 is refused in a Byte column but passes in an Integer column.
            const auto [lo, hi] = c.type == ColumnType::Byte      ? std::pair<qint64, qint64>{0, 255}
                                  : c.type == ColumnType::Integer ? std::pair<qint64, qint64>{-32768, 32767}
                                                                  : std::pair<qint64, qint64>{-2147483648LL, 2147483647LL};
            if (v < lo || v > hi)
                reasons << QStringLiteral("%1超出范围（%2 到 %3）：%4").arg(labelOf(c)).arg(lo).arg(hi).arg(v);
            return v;
        }
        case ColumnType::Double: {
            double d = 0;
            if (!MdbFormat::readNumber(raw, d)) {
                reasons << QStringLiteral("%1不是有效的数字：%2").arg(labelOf(c), QString::fromUtf8(raw));
                return QVariant();
            }
            return d;
        }
        case ColumnType::Date: {
            QDateTime dt;
            if (!MdbFormat::readDate(raw, dt)) {
                QString shown;
                m_decoder.decode(raw, shown);
                reasons << QStringLiteral("%1不是有效的日期：%2").arg(labelOf(c), shown);
                return QVariant();
            }
            return Dialect::canonicalDateTime(dt);
        }
        case ColumnType::Picture: {
            QByteArray bytes;
            // A picture column whose old type is known but not binary is refused. When the old
            // type is Unknown, the hex reading is still tried.
            if (!MdbFormat::isBinary(m.jet) && m.jet != JetType::Unknown) {
                reasons << QStringLiteral("%1在旧数据库中不是图片字段").arg(labelOf(c));
                return QVariant();
            }
            // The field holds the bytes as hex text, two characters per byte, which content() also
            // assumes.
            if (!MdbFormat::readHex(raw, bytes)) {
                reasons << QStringLiteral("%1不是十六进制的图片数据").arg(labelOf(c));
                return QVariant();
            }
            return bytes;
        }
        }
        // Reached only for a column type the switch does not list; the row keeps a null value
        // without any reason.
        return QVariant();
    }

    // Takes values in m_mapped order. An Id must be present and not yet kept in this table, and a
    // column listed in References must name an Id its target table kept. A null reference passes,
    // so a bill row with no item is not refused. Only a row with no reason and a non-empty key is
    // remembered, so a refused row's Id does not block a later row that uses the same Id.
    void checkKeys(const QVariantList &values, QString &key, QStringList &reasons)
    {
        for (int i = 0; i < m_mapped.size(); ++i) {
            const ColumnDef &c = *m_mapped[i].column;
            const QVariant &v = values[i];
            if (c.name == QLatin1String("Id")) {
                // For a numeric Id only null counts as missing; for a text Id a blank value after
                // trimming does too.
                if (v.isNull() || (c.type == ColumnType::Text && v.toString().trimmed().isEmpty())) {
                    reasons << QStringLiteral("没有 Id");
                    continue;
                }
                key = v.toString();
                if (c.type == ColumnType::Text) {
                    if (keptTextIds.contains(key))
                        reasons << QStringLiteral("Id“%1”重复").arg(key);
                } else if (keptIds.contains(v.toLongLong())) {
                    reasons << QStringLiteral("Id %1 重复").arg(key);
                }
                continue;
            }
            if (v.isNull())
                continue;
            for (const Reference &r : References) {
                if (m_def.name != QLatin1String(r.table) || c.name != QLatin1String(r.column))
                    continue;
                // m_kept.value() gives an empty set for a target that was not kept, so every
                // reference to it is refused. Example: an Asset_Loan row with AssetId 17 is
                // refused unless an Asset row with Id 17 passed.
                if (!m_kept.value(QLatin1String(r.target)).contains(v.toLongLong()))
                    reasons << (QLatin1String(r.target) == QLatin1String("Asset")
                                    ? QStringLiteral("%1 %2 在物品台帐中不存在").arg(labelOf(c)).arg(v.toLongLong())
                                    : QStringLiteral("%1 %2 在物品调拨单中不存在").arg(labelOf(c)).arg(v.toLongLong()));
            }
        }
        // The key stays empty when no Id column is mapped, and such rows are not remembered.
        if (!reasons.isEmpty() || key.isEmpty())
            return;
        // Reached only when a key was set, which needs an Id among m_mapped, so the column lookup
        // finds it.
        if (m_def.column(QStringLiteral("Id"))->type == ColumnType::Text)
            keptTextIds.insert(key);
        else
            keptIds.insert(key.toLongLong());
    }

    // The row as read, for the clerk: column=value, pictures by their size.
    QString content(const CsvRow &fields) const
    {
        // Only non-null fields are listed. Each value is cut to 60 characters plus an ellipsis and
        // its line breaks are flattened, so one row stays on one line. Example: a picture field of
        // 2000 hex characters shows as <1000 字节>.
        QStringList parts;
        for (int i = 0; i < fields.size() && i < m_header.size(); ++i) {
            const CsvField &f = fields[i];
            if (!f.quoted && f.bytes.isEmpty())
                continue;
            const MdbFormat::JetColumn *jc = m_jet.column(m_header[i]);
            QString v;
            if (jc && MdbFormat::isBinary(jc->type))
                v = QStringLiteral("<%1 字节>").arg(f.bytes.size() / 2);
            else
                m_decoder.decode(f.bytes, v);
            if (v.size() > 60)
                v = v.left(60) + QStringLiteral("…");
            parts << m_header[i] + QLatin1Char('=') + v.replace(QLatin1Char('\n'), QLatin1Char(' ')).remove(QLatin1Char('\r'));
        }
        return parts.join(QStringLiteral("; "));
    }

    const TableDef &m_def;
    const MdbFormat::JetTable &m_jet;
    TextDecoder m_decoder;
    LegacyTableReport &m_report;
    QList<LegacyBadRow> &m_bad;
    const QHash<QString, QSet<qint64>> &m_kept;
    QStringList m_header;
    QList<Mapped> m_mapped;
    // Position of the Id column in the CSV row, or -1 when the header has none; it is used only to
    // name a refused row.
    int m_idField = -1;
    bool m_headerRead = false;
    qint64 m_row = 0;
};

// Quotes a fixed table or column name for the connection's engine.
QString q(Connection &conn, const char *name) { return conn.quote(QLatin1String(name)); }

qint64 count(Connection &conn, const QString &table)
{
    return conn.scalar(QStringLiteral("SELECT count(*) FROM %1").arg(conn.quote(table))).toLongLong();
}

// On PostgreSQL an identity column hands out numbers from a sequence that
// rows written with their own Id do not move: it is set past the largest
// Id, or the next item, bill or staff member would be refused as a
// duplicate. SQLite keeps the largest Id written by itself.
void continueNumbering(Connection &conn)
{
    if (conn.engine() != Engine::PostgreSQL)
        return;
    for (const TableDef &t : Schema::tables()) {
        const ColumnDef *id = t.column(QStringLiteral("Id"));
        // Only a table whose Id is AutoNumber has a sequence to move.
        if (!id || id->type != ColumnType::AutoNumber)
            continue;
        const QString table = conn.quote(t.name), column = conn.quote(QStringLiteral("Id"));
        // With an empty table setval(seq, 1, false) makes the next number 1; otherwise the next
        // number is max+1. Example: Asset with a largest Id of 842 next hands out 843.
        conn.query(QStringLiteral("SELECT setval(pg_get_serial_sequence('%1', 'id'), COALESCE((SELECT max(%2) FROM %1), 1), "
                                  "(SELECT max(%2) FROM %1) IS NOT NULL)")
                       .arg(table, column));
    }
}

void writeLeftOut(const QString &path, const QList<LegacyBadRow> &bad)
{
    // A path that RegisterFiles::check refuses for writing stops the import before anything is
    // written.
    if (const QString refused = RegisterFiles::check(path, RegisterFiles::Use::Write); !refused.isEmpty())
        throw ImportError(refused);
    // QSaveFile writes to a temporary file and replaces the target only on commit(), so a failed
    // write leaves any existing file as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw ImportError(QStringLiteral("无法写入未导入行的清单：%1").arg(path), f.errorString());
    // A UTF-8 BOM, CRLF line ends, and every field passed through TableExport::csvField.
    QByteArray out = TableExport::Utf8Bom;
    out += "表,第几行,Id,原因,内容\r\n";
    for (const LegacyBadRow &b : bad) {
        QStringList fields = {b.table, QString::number(b.row), b.key, b.reason, b.content};
        for (QString &s : fields)
            s = TableExport::csvField(s);
        out += fields.join(QLatin1Char(',')).toUtf8() + "\r\n";
    }
    f.write(out);
    if (!f.commit())
        throw ImportError(QStringLiteral("无法写入未导入行的清单：%1").arg(path), f.errorString());
}

// What the old program's database would have and `tables` lack: a whole
// table ("物品分类表 AssetType") or some of its key columns ("物品台帐表
// Asset 的列 Code、Type").
QStringList missingKeys(const QList<MdbFormat::JetTable> &tables)
{
    QStringList out;
    for (const auto &key : keyTables()) {
        const QString &name = key.first;
        const auto &columns = key.second;
        // Table names are matched without regard to letter case, as in run()'s lookup.
        const auto found = std::find_if(tables.cbegin(), tables.cend(), [&](const MdbFormat::JetTable &t) { return t.name.compare(name, Qt::CaseInsensitive) == 0; });
        const QString caption = LegacyImport::captionOf(name);
        if (found == tables.cend()) {
            out << QStringLiteral("%1表 %2").arg(caption, name);
            continue;
        }
        QStringList lacking;
        // A table that is present but lacks key columns gives one entry listing all of them.
        for (const QString &c : columns)
            if (!found->column(c))
                lacking << c;
        if (!lacking.isEmpty())
            out << QStringLiteral("%1表 %2 的列 %3").arg(caption, name, lacking.join(QStringLiteral("、")));
    }
    return out;
}

} // namespace

qint64 LegacyImportOutcome::rowsRead() const
{
    // Includes refused rows, since report.read counts every data row.
    qint64 n = 0;
    for (const LegacyTableReport &t : tables)
        n += t.read;
    return n;
}

qint64 LegacyImportOutcome::rowsWritten() const
{
    // run() zeroes every written count whenever nothing was committed, so this is 0 after a dry
    // run or a failure.
    qint64 n = 0;
    for (const LegacyTableReport &t : tables)
        n += t.written;
    return n;
}

QStringList LegacyImportOutcome::reportLines() const
{
    // One line per table in import order, then the warnings, then a heading and one line per bad
    // row. Written counts appear only when the import committed (`written`).
    QStringList out;
    for (const LegacyTableReport &t : tables) {
        if (!t.found) {
            out << QStringLiteral("%1（%2）：旧数据库中没有这个表").arg(t.table, t.caption);
            continue;
        }
        QString line = QStringLiteral("%1（%2）：读出 %3 行").arg(t.table, t.caption).arg(t.read);
        if (t.refused)
            line += QStringLiteral("，有问题 %1 行").arg(t.refused);
        if (written)
            line += QStringLiteral("，写入 %1 行").arg(t.written);
        if (!t.ignoredColumns.isEmpty())
            line += QStringLiteral("；不保留的列：%1").arg(t.ignoredColumns.join(QStringLiteral("、")));
        if (!t.missingColumns.isEmpty())
            line += QStringLiteral("；旧表中没有、留空的列：%1").arg(t.missingColumns.join(QStringLiteral("、")));
        out << line;
    }
    for (const QString &w : warnings)
        out << w;
    if (!badRows.isEmpty())
        out << QStringLiteral("有问题的行（%1 行）：").arg(badRows.size());
    for (const LegacyBadRow &b : badRows)
        out << QStringLiteral("%1 第 %2 行%3：%4").arg(b.table).arg(b.row).arg(b.key.isEmpty() ? QString() : QStringLiteral("（Id %1）").arg(b.key), b.reason);
    return out;
}

namespace LegacyImport {

QStringList tableOrder()
{
    QStringList out;
    for (const auto &t : tables())
        out << t.first;
    return out;
}

QString captionOf(const QString &table)
{
    // Matched without regard to letter case; an unknown table is returned as its own caption.
    for (const auto &t : tables())
        if (t.first.compare(table, Qt::CaseInsensitive) == 0)
            return t.second;
    return table;
}

bool registerIsEmpty(Connection &conn, QString *why)
{
    // PopedomItem is skipped because its seed rows are cleared on import. Staffer counts as empty
    // with no rows, or with exactly one row whose Code is the administrator's. The check stops at
    // the first table holding rows and, when `why` is given, puts that table's caption, name and
    // count there.
    for (const auto &t : tables()) {
        if (t.first == QLatin1String("PopedomItem"))
            continue;
        const qint64 n = count(conn, t.first);
        if (t.first == QLatin1String("Staffer")) {
            // A new register's administrator, whatever password it was given since.
            if (n == 0)
                continue;
            if (n == 1
                && conn.scalar(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = ?").arg(q(conn, "Staffer"), q(conn, "Code")), QVariantList{Schema::adminCode()})
                           .toLongLong()
                       == 1)
                continue;
        }
        if (n > 0) {
            if (why)
                *why = QStringLiteral("%1（%2）已有 %3 行").arg(t.second, t.first).arg(n);
            return false;
        }
    }
    return true;
}

LegacyImportOutcome run(Connection &conn, MdbSource &source, const LegacyImportOptions &options, const Progress &progress)
{
    // Every path ends with a message in `out`. Errors thrown inside become the message and detail;
    // a cancel resets the whole outcome.
    LegacyImportOutcome out;
    std::optional<Transaction> tx;
    // While mdbtools works on a table (or on the list of tables, named by an
    // empty name) and prints nothing, the progress is still asked: the
    // window paints and its 取消 is heard.
    QString reading;
    qint64 readSoFar = 0;
    // Without a progress callback the source always keeps going; otherwise the callback's answer,
    // given the current table and its rows read so far, decides.
    source.setKeepGoing([&] { return !progress || progress(reading, readSoFar); });
    // Cleared on leaving, so the source keeps no callback that captures this function's locals.
    const auto forget = qScopeGuard([&] { source.setKeepGoing({}); });
    try {
        QString schemaError;
        const QList<MdbFormat::JetTable> jetTables = MdbFormat::parseSchema(QString::fromUtf8(source.schema()), &schemaError);
        const auto jetTable = [&](const QString &name) -> const MdbFormat::JetTable * {
            for (const MdbFormat::JetTable &t : jetTables)
                if (t.name.compare(name, Qt::CaseInsensitive) == 0)
                    return &t;
            return nullptr;
        };
        const QStringList missing = missingKeys(jetTables);
        if (!missing.isEmpty()) {
            QStringList names;
            for (const MdbFormat::JetTable &t : jetTables)
                names << t.name;
            // At most 40 table names are listed, followed by the total when there are more.
            QString detail = QStringLiteral("旧数据库：%1\n其中的表：%2").arg(source.describe(), names.isEmpty() ? QStringLiteral("（没有）") : names.mid(0, 40).join(QStringLiteral("、")));
            if (names.size() > 40)
                detail += QStringLiteral(" 等 %1 个").arg(names.size());
            if (!schemaError.isEmpty())
                detail += QLatin1Char('\n') + schemaError;
            throw ImportError(QStringLiteral("这不是旧系统的数据库：缺少%1。").arg(missing.join(QStringLiteral("，"))), detail);
        }

        // The import holds the write lock from here on, so the register is
        // checked empty under it: nobody can begin using it meanwhile.
        if (!options.dryRun)
            tx.emplace(conn);
        QString why;
        // A check may run against a database that holds nothing yet (its
        // schema is made only by the import itself).
        const bool nothingYet = options.dryRun && Schema::inspect(conn) == Schema::State::Empty;
        if (!nothingYet && !registerIsEmpty(conn, &why))
            throw ImportError(QStringLiteral("只能导入到新的空数据库，当前数据库中%1。请新建一个数据库再导入。").arg(why));

        // A table's entry is added only after it has been read completely, so references can find
        // only tables that come earlier in tables().
        QHash<QString, QSet<qint64>> kept; // Ids written so far, by table
        bool adminInFile = false, anyAdministrator = false;
        // Gives a re-added administrator an Id past every imported staff member.
        qint64 largestStaffId = 0;

        for (const auto &entry : tables()) {
            // A plain name, not a structured binding: lambdas below capture it.
            const auto &tableName = entry.first;
            const auto &caption = entry.second;
            LegacyTableReport report;
            report.table = tableName;
            report.caption = caption;
            const MdbFormat::JetTable *jt = jetTable(tableName);
            if (!jt) {
                out.tables.append(report);
                // A missing Depreciate gives no warning: its rows are only counted anyway.
                if (tableName != QLatin1String("Depreciate"))
                    out.warnings << QStringLiteral("旧数据库中没有表 %1（%2），这部分数据为空。").arg(tableName, caption);
                continue;
            }
            report.found = true;
            const TableDef &def = *Schema::table(tableName);
            // No window reads or writes Depreciate's columns: its rows are counted, not kept.
            const bool writes = !options.dryRun && tableName != QLatin1String("Depreciate");
            // The code page is looked up by the name as the old schema spells it.
            TableReader reader(def, *jt, source.codePageOf(jt->name), report, out.badRows, kept);
            std::unique_ptr<BulkWriter> writer;
            bool seedCleared = false;
            QStringList cols;
            // A call with 0 before each table lets the clerk cancel between tables.
            if (progress && !progress(tableName, 0))
                throw ImportCancelled{};
            reader.keep = [&](const QVariantList &values) {
                if (cols.isEmpty())
                    cols = reader.columns();
                if (tableName == QLatin1String("Staffer")) {
                    const qsizetype rights = cols.indexOf(QStringLiteral("czqx")), code = cols.indexOf(QStringLiteral("Code")),
                                    id = cols.indexOf(QStringLiteral("Id"));
                    // A czqx of 3 or more counts as an administrator. The admin code is compared
                    // ignoring letter case and surrounding blanks.
                    if (rights >= 0 && values[rights].toLongLong() >= 3)
                        anyAdministrator = true;
                    if (code >= 0 && values[code].toString().trimmed().compare(Schema::adminCode(), Qt::CaseInsensitive) == 0)
                        adminInFile = true;
                    if (id >= 0)
                        largestStaffId = std::max(largestStaffId, values[id].toLongLong());
                }
                // In a dry run, and for Depreciate, rows are checked and counted but
                // report.written stays 0.
                if (!writes)
                    return;
                // The seed rows are deleted only when the table's first row is about to be
                // written, so an old Staffer table with no passing rows leaves the new register's
                // administrator in place.
                if (!seedCleared) {
                    // The rows a new register starts with make way for the old program's own.
                    if (tableName == QLatin1String("Staffer") || tableName == QLatin1String("PopedomItem"))
                        conn.exec(QStringLiteral("DELETE FROM %1").arg(conn.quote(tableName)));
                    seedCleared = true;
                }
                // Created on the first kept row, with the columns known by then.
                if (!writer)
                    writer = std::make_unique<BulkWriter>(conn, tableName, cols);
                writer->add(values);
                ++report.written;
            };
            // Progress is reported every 2000 rows read, and a cancel is thrown out through the
            // feed.
            CsvReader csv([&](CsvRow &fields, qint64 line) {
                reader.record(fields, line);
                if (progress && report.read % 2000 == 0 && report.read > 0 && !progress(tableName, report.read))
                    throw ImportCancelled{};
            });
            reading = tableName;
            // The callback always returns true. readSoFar lets the keep-going callback report the
            // count while mdbtools runs.
            source.exportTable(jt->name, [&](QByteArrayView piece) {
                csv.feed(piece);
                readSoFar = report.read;
                return true;
            });
            readSoFar = 0;
            // Output that ends inside quotes adds one bad row, numbered after the last row read.
            // It does not count in report.refused, but it does count in `refused` below and so
            // blocks the import unless bad rows are skipped.
            if (!csv.finish())
                out.badRows.append(LegacyBadRow{tableName, report.read + 1, QString(), QStringLiteral("mdb-export 的输出在引号内中断（文件可能已损坏）"), QString()});
            // Writes the rows still buffered before the next table's references are checked.
            if (writer)
                writer->flush();
            // Only the numeric Ids go into `kept`, which is what checkKeys() compares references
            // with.
            kept.insert(tableName, reader.keptIds);
            if (progress && !progress(tableName, report.read))
                throw ImportCancelled{};
            out.tables.append(report);
        }

        const LegacyTableReport *staff = nullptr;
        for (const LegacyTableReport &t : out.tables)
            if (t.table == QLatin1String("Staffer"))
                staff = &t;
        // With no administrator among the imported staff and no row using the admin code, the
        // administrator is added back with an empty password and the Id after the largest imported
        // one. This happens only when staff rows were written, since otherwise the seed rows were
        // never deleted. When the admin code was imported without rights 3, the clerk only gets a
        // warning.
        if (staff && staff->found && !anyAdministrator) {
            if (!adminInFile) {
                out.warnings << QStringLiteral("导入的职员中没有操作权限为 3 的用户，保留新数据库的管理员 %1（密码为空），请登录后及时设置密码。")
                                    .arg(Schema::adminCode());
                if (!options.dryRun && staff->written > 0)
                    conn.exec(QStringLiteral("INSERT INTO %1 (%2,%3,%4,%5,%6) VALUES (?,?,?,?,?)")
                                  .arg(q(conn, "Staffer"), q(conn, "Id"), q(conn, "Code"), q(conn, "Name"), q(conn, "czqx"), q(conn, "Pass")),
                              QVariantList{largestStaffId + 1, Schema::adminCode(), QStringLiteral("系统管理员"), 3, QString(QLatin1String(""))});
            } else {
                out.warnings << QStringLiteral("导入的职员中没有操作权限为 3 的用户：导入后没有人能维护基础数据和系统。");
            }
        }

        // Counts bad rows in all tables, including the entries for cut-off output.
        const qint64 refused = out.badRows.size();
        // A dry run returns here: no transaction was opened and nothing was written.
        if (options.dryRun) {
            out.ok = true;
            out.message = refused ? QStringLiteral("检查完成：读出 %1 行，其中 %2 行有问题，导入时会被拒绝。没有写入任何数据。").arg(out.rowsRead()).arg(refused)
                                  : QStringLiteral("检查完成：读出 %1 行，全部可以导入。没有写入任何数据。").arg(out.rowsRead());
            return out;
        }
        // Without skipping, the written counts are cleared and the outcome stays not ok.
        if (refused && !options.skipBadRows) {
            for (LegacyTableReport &t : out.tables)
                t.written = 0;
            out.message = QStringLiteral("旧数据库中有 %1 行有问题，没有导入任何数据。请先在旧系统中改正这些行，或者跳过有问题的行再导入。").arg(refused);
            return out; // the transaction rolls back
        }
        // The rows left out are listed before the rest goes in: a list that
        // cannot be written stops the import, so no row is left out unlisted.
        QString listed;
        if (refused && !options.leftOutFile.isEmpty()) {
            try {
                writeLeftOut(options.leftOutFile, out.badRows);
            } catch (const ImportError &e) {
                // The message gains a clause saying nothing was imported. The error is caught
                // below as an ImportError, and the transaction rolls back.
                throw ImportError(e.message() + QStringLiteral("，没有导入任何数据。"), e.detail());
            }
            listed = options.leftOutFile;
        }
        // If the commit throws, `out.written` stays false and the list just written is removed, so
        // no list names rows left out of an import that never happened.
        const auto unlist = qScopeGuard([&] {
            if (!out.written && !listed.isEmpty())
                QFile::remove(listed);
        });
        // Runs inside the transaction, before commit.
        continueNumbering(conn);
        // tx is always set here, because the dry run returned earlier.
        tx->commit();
        out.ok = true;
        out.written = true;
        out.leftOutFile = listed;
        out.message = QStringLiteral("导入完成：从 %1 写入 %2 行。").arg(source.describe()).arg(out.rowsWritten());
        if (refused) {
            out.message += QStringLiteral("有问题的 %1 行没有导入").arg(refused);
            if (!listed.isEmpty())
                out.message += QStringLiteral("，已列在 %1").arg(listed);
            out.message += QStringLiteral("。");
        }
    } catch (const ImportCancelled &) {
        // Resets everything, tables and bad rows included, so a cancelled run reports nothing it
        // read.
        out = LegacyImportOutcome();
        out.message = QStringLiteral("导入已取消，没有写入任何数据。");
    } catch (const ImportError &e) {
        // Unlike a cancel, the tables and bad rows read so far stay in the outcome.
        out.message = e.message();
        out.detail = e.detail();
    } catch (const DataError &e) {
        out.message = QStringLiteral("导入失败，没有写入任何数据：%1").arg(e.message());
        out.detail = e.detail();
    }
    // Without a commit only a dry run can be ok, and the written counts are cleared because the
    // transaction rolled back.
    if (!out.written) {
        out.ok = out.ok && options.dryRun;
        for (LegacyTableReport &t : out.tables)
            t.written = 0;
    }
    return out;
}

} // namespace LegacyImport
