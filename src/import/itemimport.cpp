/*
 * Imports items from a spreadsheet into the Asset table in two steps that share one check. prepare
 * matches the sheet's headers to columns and checks every row against the register: categories,
 * departments, staff, existing codes, widths and ranges. It gives rows that lack a code a new one,
 * and returns the rows to write with the reasons for those refused, writing nothing. commit runs
 * prepare again inside a transaction after LockItemCodes, so the check and the insert see the same
 * register, and writes through BulkWriter only when the refusals still match what the preview
 * reported. createMissing adds the departments and staff that a preview found missing, so a later
 * preview can pass.
 */
#include "import/itemimport.h"

#include "common/helpers.h"
#include "common/itemcodes.h"
#include "data/connection.h"
#include "data/errors.h"
#include "data/money.h"
#include "data/schema.h"
#include "data/states.h"
#include "data/textwidth.h"
#include "import/bulkwriter.h"
#include "import/mdbformat.h"

#include <QHash>
#include <QSet>
#include <QSqlQuery>
#include <cmath>
#include <cstdio>
#include <map>

namespace {

const QString Asset = QStringLiteral("Asset");

// Other names clerks and the program's own lists give the ledger's columns.
const QHash<QString, QStringList> &aliases()
{
    // Built on first use and keyed by column. headerIndex adds each alias after the column's name,
    // caption and schema label.
    static const QHash<QString, QStringList> a = {
        {QStringLiteral("Type"), {QStringLiteral("物品类型"), QStringLiteral("分类"), QStringLiteral("类别"), QStringLiteral("资产分类"), QStringLiteral("物品类别")}},
        {QStringLiteral("Code"), {QStringLiteral("编号"), QStringLiteral("资产编号")}},
        {QStringLiteral("Name"), {QStringLiteral("名称"), QStringLiteral("资产名称")}},
        {QStringLiteral("Manufacturer"), {QStringLiteral("生产厂家"), QStringLiteral("制造厂商")}},
        {QStringLiteral("ManufactureDate"), {QStringLiteral("出厂日期")}},
        {QStringLiteral("BuyDate"), {QStringLiteral("购置日期"), QStringLiteral("启用日期")}},
        {QStringLiteral("Firm"), {QStringLiteral("供应商")}},
        {QStringLiteral("State"), {QStringLiteral("状态"), QStringLiteral("物品状态")}},
        {QStringLiteral("NumberofYear"), {QStringLiteral("折旧年限")}},
        {QStringLiteral("spare"), {QStringLiteral("残值率")}},
        {QStringLiteral("Price"), {QStringLiteral("原值"), QStringLiteral("单价")}},
        {QStringLiteral("Department"), {QStringLiteral("部门")}},
        {QStringLiteral("User"), {QStringLiteral("使用人")}},
        {QStringLiteral("keeper"), {QStringLiteral("保管人"), QStringLiteral("保管员")}},
    };
    return a;
}

// Drops every space, turns fullwidth square brackets into ASCII ones and lowers the case, so "资产
// 编号" matches "资产编号" and "CODE" matches "code".
QString normalHeader(const QString &h)
{
    QString out;
    out.reserve(h.size());
    for (const QChar c : h) {
        if (c.isSpace())
            continue;
        if (c == QChar(0xFF3B))
            out += QLatin1Char('[');
        else if (c == QChar(0xFF3D))
            out += QLatin1Char(']');
        else
            out += c.toLower();
    }
    return out;
}

const QHash<QString, QString> &headerIndex()
{
    // Built once. QHash::insert replaces an earlier entry, so when two columns share a normalized
    // header, the one inserted later wins.
    static const QHash<QString, QString> index = [] {
        QHash<QString, QString> h;
        for (const ItemImport::Field &f : ItemImport::fields()) {
            h.insert(normalHeader(f.column), f.column);
            h.insert(normalHeader(f.caption), f.column);
            if (const ColumnDef *c = Schema::column(Asset, f.column); c && !c->label.isEmpty())
                h.insert(normalHeader(c->label), f.column);
            for (const QString &a : aliases().value(f.column))
                h.insert(normalHeader(a), f.column);
        }
        return h;
    }();
    return index;
}

// Falls back to the column name itself when the column is not among the import fields.
QString captionOf(const QString &column)
{
    for (const ItemImport::Field &f : ItemImport::fields())
        if (f.column == column)
            return f.caption;
    return column;
}

QString labelOf(const QString &column) { return QStringLiteral("“%1”").arg(captionOf(column)); }

// A cell as text: numbers without a trailing ".0", dates as yyyy-MM-dd.
QString cellText(const QVariant &v)
{
    // A whole number below 1e15 prints without decimals (3.0 gives "3"). Other numbers print with
    // 15 significant digits (2.5 gives "2.5"). A date-time at midnight prints as a date alone.
    switch (v.typeId()) {
    case QMetaType::Double: {
        const double d = v.toDouble();
        return d == std::floor(d) && std::fabs(d) < 1e15 ? QString::number(qint64(d)) : QString::number(d, 'g', 15);
    }
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        return dt.time() == QTime(0, 0) ? dt.date().toString(Qt::ISODate) : dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default:
        return v.toString().trimmed();
    }
}

// A date as the register stores it ("yyyy-MM-dd HH:mm:ss"), without the
// locale machinery of QDateTime::toString (a large sheet has many dates).
QString canonical(const QDateTime &dt)
{
    const QDate d = dt.date();
    const QTime t = dt.time();
    char buf[32];
    // Fixed-width fields give exactly 19 characters for years 0 to 9999.
    const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
    return QString::fromLatin1(buf, n);
}

// Strips thousands commas, the two yen/yuan signs, percent signs and spaces from a text cell, so
// "¥1,234.50" reads as 1234.5 and "5%" reads as 5. A cell of any type other than double or text is
// not read as a number, and neither are NaN or infinity.
bool cellNumber(const QVariant &v, double &out)
{
    if (v.typeId() == QMetaType::Double) {
        out = v.toDouble();
        return std::isfinite(out);
    }
    if (v.typeId() != QMetaType::QString)
        return false;
    QString t = v.toString().trimmed();
    t.remove(QLatin1Char(',')).remove(QChar(0xFFE5)).remove(QChar(0x00A5)).remove(QLatin1Char('%')).remove(QLatin1Char(' '));
    bool ok = false;
    out = t.toDouble(&ok);
    return ok && std::isfinite(out);
}

// The depreciation methods by the names the windows show.
const QHash<QString, int> DepreciationNames = {{QStringLiteral("不提折旧"), 0}, {QStringLiteral("平均年限法"), 1}, {QStringLiteral("年数总和法"), 2}};

// hasChildren is filled in only after every category has been read.
struct Category {
    QString id, code, name;
    bool hasChildren = false;
};

// The register's side of the check: categories, names and item codes.
struct RegisterFacts {
    // Every category by its id.
    QHash<QString, Category> byId;
    // Only categories that have a code.
    QHash<QString, QString> idByCode;
    // Lists, not single ids, so that a name shared by several categories can be reported as
    // ambiguous.
    QHash<QString, QStringList> idsByName;
    QSet<QString> departments, staff, codes;
    // The codes already in the register, noted per category for numbering rows that have none.
    QHash<QString, ItemCodeNumbers> byType;

    explicit RegisterFacts(Connection &conn)
    {
        const auto q = [&](const char *n) { return conn.quote(QLatin1String(n)); };
        QSqlQuery t = conn.query(QStringLiteral("SELECT %1, %2, %3, %4 FROM %5").arg(q("Id"), q("Code"), q("Name"), q("Parent_Id"), q("AssetType")));
        // Parents are collected first and marked afterwards, because a child may come back before
        // its parent.
        QSet<QString> parents;
        while (t.next()) {
            Category c{t.value(0).toString(), t.value(1).toString(), t.value(2).toString(), false};
            byId.insert(c.id, c);
            if (!c.code.isEmpty())
                idByCode.insert(c.code, c.id);
            idsByName[c.name.trimmed()].append(c.id);
            // A null Parent_Id is a top-level category with no parent to mark.
            if (!t.value(3).isNull())
                parents.insert(t.value(3).toString());
        }
        for (const QString &p : parents)
            if (byId.contains(p))
                byId[p].hasChildren = true;
        // Names are trimmed here as the cells are, so extra spaces on either side do not make a
        // name look missing.
        for (const auto &[set, table] : {std::pair{&departments, "Department"}, std::pair{&staff, "Staffer"}}) {
            QSqlQuery n = conn.query(QStringLiteral("SELECT %1 FROM %2").arg(q("Name"), q(table)));
            while (n.next())
                set->insert(n.value(0).toString().trimmed());
        }
        QSqlQuery items = conn.query(QStringLiteral("SELECT %1, %2 FROM %3").arg(q("Code"), q("Type"), q("Asset")));
        // The Asset table may be large; reading forward only avoids keeping rows already read.
        items.setForwardOnly(true);
        while (items.next()) {
            const QString code = items.value(0).toString(), type = items.value(1).toString();
            codes.insert(code);
            byType[type].note(type, code);
        }
    }

    // The category a cell names: its id, its code, "[code]name" as the
    // ledger shows it, or its name when only one category has it.
    QString category(const QString &text, QString &reason) const
    {
        // Tries, in order, the id, the code, "[code]name", and a name that only one category has.
        // For example, "[0101]台式机" looks up the code "0101". close > 1 requires at least one
        // character between the brackets.
        if (byId.contains(text))
            return text;
        if (const auto it = idByCode.constFind(text); it != idByCode.cend())
            return *it;
        if (text.startsWith(QLatin1Char('['))) {
            const qsizetype close = text.indexOf(QLatin1Char(']'));
            if (close > 1)
                if (const auto it = idByCode.constFind(text.mid(1, close - 1)); it != idByCode.cend())
                    return *it;
        }
        const QStringList named = idsByName.value(text);
        if (named.size() == 1)
            return named.front();
        // No category has the name, or several have it; in both cases an empty id is returned.
        reason = named.isEmpty() ? QStringLiteral("物品分类“%1”不存在").arg(text)
                                 : QStringLiteral("物品分类名称“%1”不唯一，请写分类代码").arg(text);
        return QString();
    }
};

// A row that passed its checks, waiting for its code.
struct Pending {
    // type is kept so that rows without a code can be numbered within their category.
    QVariantList values;
    qint64 line;
    QString type;
};

} // namespace

namespace ItemImport {

const QList<Field> &fields()
{
    // Every Asset column except Id and Add_Id, in schema order. Each caption is the schema label,
    // or the column name when there is none; State is given a caption of its own.
    static const QList<Field> all = [] {
        QList<Field> out;
        const TableDef *t = Schema::table(Asset);
        for (const ColumnDef &c : t->columns) {
            if (c.name == QLatin1String("Id") || c.name == QLatin1String("Add_Id"))
                continue;
            QString caption = c.label;
            if (c.name == QLatin1String("State"))
                caption = QStringLiteral("状态");
            if (caption.isEmpty())
                caption = c.name;
            out.append(Field{c.name, caption});
        }
        return out;
    }();
    return all;
}

QString columnForHeader(const QString &header)
{
    return headerIndex().value(normalHeader(header));
}

// Gives one entry per header: the first header naming a column takes it, and later ones for the
// same column, like unknown ones, get an empty string.
QStringList matchHeaders(const QStringList &headers)
{
    QStringList out;
    QSet<QString> taken;
    for (const QString &h : headers) {
        const QString c = columnForHeader(h);
        if (c.isEmpty() || taken.contains(c)) {
            out << QString();
            continue;
        }
        taken.insert(c);
        out << c;
    }
    return out;
}

// A date-time cell is used as it is. A number is read as an Excel serial only within the range
// given here; anything else gives an invalid date.
QDateTime readDate(const QVariant &cell)
{
    if (cell.typeId() == QMetaType::QDateTime)
        return cell.toDateTime();
    if (cell.typeId() == QMetaType::Double) {
        const double d = cell.toDouble();
        // Excel's serial numbers of the years 1900 to 9999.
        if (d >= 1 && d < 2958466)
            return SheetReader::fromSerial(d);
        return {};
    }
    QString t = cell.toString().trimmed();
    // '/' and '.' become dashes, 年 and 月 become dashes, and 日 is dropped, so a date written in any
    // of these ways reaches MdbFormat::readDate as year-month-day with dashes.
    t.replace(QLatin1Char('/'), QLatin1Char('-')).replace(QLatin1Char('.'), QLatin1Char('-'));
    t.replace(QStringLiteral("年"), QStringLiteral("-")).replace(QStringLiteral("月"), QStringLiteral("-")).remove(QStringLiteral("日"));
    t = t.simplified();
    QDateTime dt;
    if (!MdbFormat::readDate(t.toLatin1(), dt))
        return {};
    return dt;
}

Preview prepare(Connection &conn, const Sheet &sheet, const QStringList &mapping, const QDate &today)
{
    Preview p;
    // With no mapping given, the headers are matched automatically. The mapping is then padded
    // with empty entries so that each header has one.
    p.mapping = mapping.isEmpty() ? matchHeaders(sheet.headers) : mapping;
    while (p.mapping.size() < sheet.headers.size())
        p.mapping << QString();
    // Each column once, taken by its first header.
    QHash<QString, int> fieldOf; // column -> header index
    // A header left unmapped is listed as unknown when it is not blank and names no column. It is
    // listed as a duplicate when the column it names is already mapped from another header.
    for (int i = 0; i < sheet.headers.size(); ++i) {
        const QString &c = p.mapping[i];
        if (c.isEmpty()) {
            const QString named = columnForHeader(sheet.headers[i]);
            if (!sheet.headers[i].trimmed().isEmpty() && named.isEmpty())
                p.unknownHeaders << sheet.headers[i];
            else if (!named.isEmpty() && p.mapping.contains(named))
                p.duplicateHeaders << sheet.headers[i];
            continue;
        }
        // A column mapped from two headers keeps the first. The second is cleared and listed as a
        // duplicate.
        if (fieldOf.contains(c)) {
            p.duplicateHeaders << sheet.headers[i];
            p.mapping[i].clear();
            continue;
        }
        fieldOf.insert(c, i);
    }
    // Every item needs a category, so without a Type column nothing is checked and the preview
    // carries only the error.
    if (!fieldOf.contains(QStringLiteral("Type"))) {
        p.error = QStringLiteral("表中没有物品分类列（物品分类），无法导入：每个物品都要指定到末级分类。");
        return p;
    }
    // The columns written: those found in the file, plus Code, State and BuildDate, in fields()
    // order. The values of each row and the BulkWriter columns follow this order, and Code is
    // included so that numbering has a place to write.
    for (const Field &f : fields())
        if (fieldOf.contains(f.column) || f.column == QLatin1String("Code") || f.column == QLatin1String("State")
            || f.column == QLatin1String("BuildDate"))
            p.columns << f.column;
    const qsizetype codeAt = p.columns.indexOf(QStringLiteral("Code"));
    const int codeWidth = Schema::column(Asset, QStringLiteral("Code"))->width;

    // The register is read once per call. Inside commit this read happens after the item codes are
    // locked.
    const RegisterFacts facts(conn);
    // Holds the line of the first row that gave each code. It is used in messages about
    // duplicates, and to keep new codes clear of the codes in the file.
    QHash<QString, qint64> givenCodes; // code -> line, in the file
    QHash<QString, ItemCodeNumbers> fileCodes;
    QSet<QString> missingCategories, missingDepartments, missingStaff;
    std::vector<Pending> pending;
    pending.reserve(sheet.rows.size());

    // What each written column is, worked out once rather than per cell.
    enum class Role { Type, Code, Department, Person, State, Depreciation, Other };
    // whenAbsent is the value written when the file has no column for this one: State is
    // InUsePlaced, BuildDate is today, and anything else is null.
    struct ColumnRule {
        QString column;
        const ColumnDef *def;
        int at; // the header it is read from, -1 when none
        Role role;
        QVariant whenAbsent;
    };
    std::vector<ColumnRule> rules;
    for (const QString &column : p.columns) {
        const Role role = column == QLatin1String("Type")         ? Role::Type
                          : column == QLatin1String("Code")       ? Role::Code
                          : column == QLatin1String("Department") ? Role::Department
                          : column == QLatin1String("keeper") || column == QLatin1String("User") || column == QLatin1String("Transactor")
                              ? Role::Person
                          : column == QLatin1String("State")     ? Role::State
                          : column == QLatin1String("DepreType") ? Role::Depreciation
                                                                 : Role::Other;
        // Not in the file: as the ledger card enters a new item.
        const QVariant absent = role == Role::State                     ? QVariant(ItemState::InUsePlaced)
                                : column == QLatin1String("BuildDate") ? QVariant(Dialect::canonicalDate(today))
                                                                       : QVariant();
        rules.push_back(ColumnRule{column, Schema::column(Asset, column), fieldOf.value(column, -1), role, absent});
    }

    for (size_t r = 0; r < sheet.rows.size(); ++r) {
        const SheetRow &cells = sheet.rows[r];
        const qint64 line = r < sheet.lines.size() ? sheet.lines[r] : qint64(r) + 2;
        QStringList reasons;
        QVariantList values;
        values.reserve(qsizetype(rules.size()));
        QString type, code;
        for (const ColumnRule &rule : rules) {
            const QString &column = rule.column;
            const ColumnDef &def = *rule.def;
            // The column is written, but the file has no column for it.
            if (rule.at < 0) {
                values << rule.whenAbsent;
                continue;
            }
            static const QVariant none;
            // A row shorter than the header reads its missing cells as null.
            const QVariant &cell = rule.at < cells.size() ? cells[rule.at] : none;
            // Empty means null, or text that is blank after trimming.
            const bool empty = cell.isNull() || (cell.typeId() == QMetaType::QString && cell.toString().trimmed().isEmpty());
            // The category must resolve to a leaf. It is listed as missing only when no category
            // has the name, not when the name is shared.
            if (rule.role == Role::Type) {
                if (empty) {
                    reasons << QStringLiteral("没有物品分类");
                } else {
                    QString why;
                    const QString named = cellText(cell);
                    type = facts.category(named, why);
                    if (type.isEmpty()) {
                        reasons << why;
                        if (!facts.idsByName.contains(named))
                            missingCategories.insert(named);
                    } else if (facts.byId.value(type).hasChildren) {
                        reasons << QStringLiteral("物品分类“%1”下还有下级分类，必须指定到末级类别").arg(named);
                    }
                }
                // type is appended even when empty, so every later value stays at its column's
                // position.
                values << type;
                continue;
            }
            // An empty State cell still gets InUsePlaced; any other empty cell writes null.
            if (empty) {
                values << (rule.role == Role::State ? QVariant(ItemState::InUsePlaced) : QVariant());
                continue;
            }
            switch (def.type) {
            case ColumnType::Text: {
                const QString text = cellText(cell);
                // The width is counted in code points, as the engines count VARCHAR(n).
                if (characterCount(text) > def.width)
                    reasons << QStringLiteral("%1有 %2 个字符，超过 %3 个字符").arg(labelOf(column)).arg(characterCount(text)).arg(def.width);
                // A department, keeper, user or transactor must already exist by name. Names that
                // do not are collected for createMissing.
                if (rule.role == Role::Department && !facts.departments.contains(text)) {
                    reasons << QStringLiteral("使用部门“%1”不在组织机构中").arg(text);
                    missingDepartments.insert(text);
                } else if (rule.role == Role::Person && !facts.staff.contains(text)) {
                    reasons << QStringLiteral("%1“%2”不在职员档案中").arg(captionOf(column), text);
                    missingStaff.insert(text);
                }
                // Only the Code column fills code, for the duplicate checks after the loop.
                if (rule.role == Role::Code)
                    code = text;
                values << text;
                break;
            }
            // Money columns must also pass Money::refusal. A refused value is still appended, but
            // the row is refused as a whole.
            case ColumnType::Double: {
                double d = 0;
                if (!cellNumber(cell, d))
                    reasons << QStringLiteral("%1不是有效的数字：%2").arg(labelOf(column), cellText(cell));
                else if (Money::isField(column))
                    if (!Money::refusal(captionOf(column), d).isEmpty())
                        reasons << QStringLiteral("%1超出范围（最多 999,999,999,999.99）：%2").arg(labelOf(column), cellText(cell));
                values << d;
                break;
            }
            // A State or depreciation cell may give its name instead of a number; a name it
            // recognizes skips the range check. Otherwise the value must be a whole number within
            // the range: a Byte column refuses "300", and any integer column refuses "2.5".
            case ColumnType::Integer:
            case ColumnType::Byte: {
                double d = 0;
                bool named = false;
                if (rule.role == Role::State) {
                    if (const std::optional<int> state = ItemState::fromName(cellText(cell))) {
                        d = *state;
                        named = true;
                    }
                } else if (rule.role == Role::Depreciation) {
                    if (const auto it = DepreciationNames.constFind(cellText(cell)); it != DepreciationNames.cend()) {
                        d = *it;
                        named = true;
                    }
                }
                const double lo = def.type == ColumnType::Byte ? 0 : -32768;
                const double hi = rule.role == Role::State ? ItemState::Highest : def.type == ColumnType::Byte ? 255 : 32767;
                if (!named && (!cellNumber(cell, d) || d != std::floor(d) || d < lo || d > hi)) {
                    reasons << QStringLiteral("%1不是 %2 到 %3 的整数：%4").arg(labelOf(column)).arg(lo).arg(hi).arg(cellText(cell));
                    values << QVariant();
                } else {
                    values << qint64(d);
                }
                break;
            }
            case ColumnType::Date: {
                const QDateTime dt = readDate(cell);
                if (!dt.isValid()) {
                    reasons << QStringLiteral("%1不是有效的日期：%2").arg(labelOf(column), cellText(cell));
                    values << QVariant();
                } else {
                    // The ledger's dates are days: a time in the cell (14:30) is not kept.
                    values << canonical(QDateTime(dt.date(), QTime(0, 0)));
                }
                break;
            }
            default:
                values << cellText(cell);
            }
        }
        // A code is checked first against the register and then against earlier rows. It is
        // recorded even when the row is refused for other reasons, so later duplicates still name
        // that row and numbering never hands it out.
        if (!code.isEmpty()) {
            if (facts.codes.contains(code))
                reasons << QStringLiteral("物品编号“%1”已在台帐中").arg(code);
            else if (const auto it = givenCodes.constFind(code); it != givenCodes.cend())
                reasons << QStringLiteral("物品编号“%1”与第 %2 行重复").arg(code).arg(*it);
            else
                givenCodes.insert(code, line);
        }
        if (!reasons.isEmpty()) {
            p.refused.append(Refusal{line, code, reasons.join(QStringLiteral("；"))});
            continue;
        }
        // Only accepted rows add to the file's per-category numbers.
        if (!code.isEmpty())
            fileCodes[type].note(type, code);
        pending.push_back(Pending{std::move(values), line, type});
    }

    // Rows without a code are numbered as an acquisition numbers its items:
    // the category id and a running number past the category's count and
    // its largest number (the rows of the file included), never one taken.
    QHash<QString, QString> nextNumber;
    std::map<qint64, Refusal> lateRefusals;
    // Numbering starts past the larger of the register's and the file's largest number for the
    // category, with their counts together. It goes on with next() until the code is taken neither
    // in the register nor in the file. nextNumber keeps the place reached for each category.
    for (Pending &row : pending) {
        if (!row.values[codeAt].toString().isEmpty())
            continue;
        QString &number = nextNumber[row.type];
        if (number.isEmpty()) {
            const ItemCodeNumbers held = facts.byType.value(row.type), file = fileCodes.value(row.type);
            number = ItemCodeNumbers::startPast(ItemCodeNumbers::less(held.largest, file.largest) ? file.largest : held.largest,
                                                held.count + file.count);
        }
        QString code;
        do {
            number = ItemCodeNumbers::next(number);
            code = ItemCodeNumbers::code(row.type, number);
        } while (facts.codes.contains(code) || givenCodes.contains(code));
        // A code too wide for the column refuses the row. Its line is set to -1 so the loop below
        // leaves it out of the rows written.
        if (characterCount(code) > codeWidth) {
            lateRefusals.emplace(row.line, Refusal{row.line, QString(), QStringLiteral("编出的物品编号“%1”超过 %2 个字符").arg(code).arg(codeWidth)});
            row.line = -1;
            continue;
        }
        givenCodes.insert(code, row.line);
        row.values[codeAt] = code;
        ++p.numbered;
    }
    // Keeps the rows that survived numbering, with their lines in the same order.
    for (Pending &row : pending) {
        if (row.line < 0)
            continue;
        p.rows.push_back(std::move(row.values));
        p.lines.push_back(row.line);
    }
    // The numbering refusals are merged in and the list is sorted by line, so refusals read in
    // sheet order.
    if (!lateRefusals.empty()) {
        for (const auto &[line, refusal] : lateRefusals)
            p.refused.append(refusal);
        std::stable_sort(p.refused.begin(), p.refused.end(), [](const Refusal &a, const Refusal &b) { return a.line < b.line; });
    }
    // The missing names are sorted so the lists read the same on every preview.
    const auto sorted = [](const QSet<QString> &s) {
        QStringList l(s.cbegin(), s.cend());
        l.sort();
        return l;
    };
    p.missingCategories = sorted(missingCategories);
    p.missingDepartments = sorted(missingDepartments);
    p.missingStaff = sorted(missingStaff);
    return p;
}

Outcome commit(Connection &conn, const Sheet &sheet, const QStringList &mapping, const QDate &today, bool skipRefused, int expectedRefused)
{
    Outcome out;
    // Every return before tx.commit leaves the transaction uncommitted, and every DataError ends
    // in the catch below.
    try {
        Transaction tx(conn);
        // An acquisition tallied meanwhile would number its items from the
        // same largest codes: the check waits until it has committed.
        LockItemCodes(conn);
        // The rows are checked again under the lock, so the codes given out cannot clash with an
        // acquisition committed since the preview.
        out.preview = prepare(conn, sheet, mapping, today);
        const Preview &p = out.preview;
        if (!p.error.isEmpty()) {
            out.message = p.error;
            return out;
        }
        // A negative expectedRefused skips this check. Otherwise, for example, 3 rows refused at
        // the preview and 4 now means nothing is written and the clerk is asked to preview again.
        if (expectedRefused >= 0 && p.refused.size() != expectedRefused) {
            out.message = QStringLiteral("预览之后台帐有了变动（现在有 %1 行不能导入，预览时是 %2 行），没有导入任何物品，请重新预览。")
                              .arg(p.refused.size())
                              .arg(expectedRefused);
            return out;
        }
        // Refused rows stop the whole import unless the caller chose to skip them.
        if (!p.refused.isEmpty() && !skipRefused) {
            out.message = QStringLiteral("有 %1 行不能导入，没有导入任何物品。").arg(p.refused.size());
            return out;
        }
        BulkWriter writer(conn, Asset, p.columns);
        for (const QVariantList &row : p.rows)
            writer.add(row);
        // On PostgreSQL the last batch is still held until this flush, so it must come before the
        // commit.
        writer.flush();
        tx.commit();
        out.ok = true;
        out.written = writer.written();
        out.message = QStringLiteral("已导入 %1 个物品").arg(out.written);
        if (p.numbered)
            out.message += QStringLiteral("（其中 %1 个按分类编了物品编号）").arg(p.numbered);
        if (!p.refused.isEmpty())
            out.message += QStringLiteral("，%1 行不能导入，没有写入").arg(p.refused.size());
        out.message += QStringLiteral("。");
    } catch (const DataError &e) {
        out.ok = false;
        out.written = 0;
        out.message = QStringLiteral("导入失败，没有导入任何物品：%1").arg(e.message());
        out.detail = e.detail();
    }
    return out;
}

void createMissing(Connection &conn, const QStringList &departments, const QStringList &staff)
{
    const auto q = [&](const char *n) { return conn.quote(QLatin1String(n)); };
    // Departments and staff are added in one transaction. The throw below leaves the whole
    // transaction uncommitted.
    Transaction tx(conn);
    if (!departments.isEmpty()) {
        // New departments go under the root "00", which is created with the name NoName when it is
        // missing.
        const QString root = QStringLiteral("00");
        if (conn.scalar(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = ?").arg(q("Department"), q("Id")), QVariantList{root}).toInt() == 0)
            conn.exec(QStringLiteral("INSERT INTO %1 (%2,%3,%4) VALUES (?,?,?)").arg(q("Department"), q("Id"), q("Code"), q("Name")),
                      QVariantList{root, root, QStringLiteral("NoName")});
        int largest = 0;
        // Children of the root have ids of "00" plus two hex digits. The largest suffix is found,
        // and suffixes that are not hex are skipped.
        QSqlQuery children = conn.query(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(q("Id"), q("Department"), q("Parent_Id")), QVariantList{root});
        while (children.next()) {
            bool ok = false;
            const int v = children.value(0).toString().mid(root.size(), 2).toInt(&ok, 16);
            if (ok)
                largest = std::max(largest, v);
        }
        // Names already present are skipped, and so are names repeated in the list, because each
        // new name joins have.
        QSet<QString> have;
        QSqlQuery names = conn.query(QStringLiteral("SELECT %1 FROM %2").arg(q("Name"), q("Department")));
        while (names.next())
            have.insert(names.value(0).toString().trimmed());
        for (const QString &name : departments) {
            if (have.contains(name.trimmed()))
                continue;
            // The two hex digits allow at most 0xFF children; adding one more throws.
            if (++largest > 0xFF)
                throw DataError(QStringLiteral("组织机构的根下已有 255 个部门，不能再增加“%1”。").arg(name), DataError::Validation);
            // For example, with a largest suffix of 9, the next id is "000A". The code is the same
            // as the id.
            const QString id = root + QString::number(largest, 16).toUpper().rightJustified(2, QLatin1Char('0'));
            conn.exec(QStringLiteral("INSERT INTO %1 (%2,%3,%4,%5) VALUES (?,?,?,?)").arg(q("Department"), q("Id"), q("Code"), q("Name"), q("Parent_Id")),
                      QVariantList{id, id, name.trimmed(), root});
            have.insert(name.trimmed());
        }
    }
    if (!staff.isEmpty()) {
        QSet<QString> have;
        QSqlQuery names = conn.query(QStringLiteral("SELECT %1 FROM %2").arg(q("Name"), q("Staffer")));
        while (names.next())
            have.insert(names.value(0).toString().trimmed());
        for (const QString &name : staff) {
            if (have.contains(name.trimmed()))
                continue;
            // Each staff member gets only a name, with czqx set to 0.
            conn.exec(QStringLiteral("INSERT INTO %1 (%2,%3) VALUES (?,?)").arg(q("Staffer"), q("Name"), q("czqx")), QVariantList{name.trimmed(), 0});
            have.insert(name.trimmed());
        }
    }
    tx.commit();
}

} // namespace ItemImport
