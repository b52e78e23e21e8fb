/*
 * Shares text routines, hierarchical-id and bill-code numbering, and grid sorting among the
 * windows. The tree routines read a dataset named "tree" through a Parent_Id filter, under a
 * DatasetStateGuard. The bill routines build "yyyyMMdd" codes and find the day's highest number
 * across the loaded rows and the bill table. NextBillCode and BillCodesLeft both combine
 * LastBillNumber with LastPossibleBillNumber, whose limit comes from the Code column's width. Most
 * routines that read a dataset call post() first, so an edit in progress is counted.
 */
#include "common/helpers.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "data/errors.h"

#include <QGuiApplication>
#include <QCursor>
#include <algorithm>
#include <limits>

QString PadString(const QString &s, int n, QChar c, bool onTheLeft)
{
    // A string already n or more characters long is returned whole; for example, PadString("7", 3,
    // '0', true) gives "007".
    if (s.size() >= n)
        return s;
    const QString fill(n - s.size(), c);
    return onTheLeft ? fill + s : s + fill;
}

bool IsNumericType(int typeId)
{
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float: return true;
    default: return false;
    }
}

bool IsInteger(const QString &s)
{
    // Leading blanks are skipped before parsing; a string that is blank or empty is not an
    // integer.
    int i = 0;
    while (i < s.size() && s.at(i).isSpace())
        ++i;
    const QString body = s.mid(i);
    if (body.isEmpty())
        return false;
    bool ok = false;
    const qlonglong v = body.toLongLong(&ok, 10);
    // The value is parsed as 64-bit and then range-checked, so "3000000000" is rejected instead of
    // wrapping.
    return ok && v >= std::numeric_limits<qint32>::min() && v <= std::numeric_limits<qint32>::max();
}

QString PadNumber(qint64 v, int w)
{
    return PadString(QString::number(v), w, QLatin1Char('0'), true);
}

QString RightStr(const QString &s, quint16 n)
{
    // Asking for more characters than s holds returns s whole.
    return n >= s.size() ? s : s.right(n);
}

QString MidStr(const QString &s, quint16 p, quint16 n)
{
    // p counts from 1, and 0 is treated as 1; for example, MidStr("abcdef", 2, 3) gives "bcd", and
    // a start past the end gives an empty string.
    if (p < 1)
        p = 1;
    if (p > s.size())
        return QString();
    return s.mid(p - 1, n);
}

QString LeftStr(const QString &s, quint16 n)
{
    return s.left(n);
}

qint64 HexToInt(const QString &s)
{
    bool ok = false;
    const qint64 v = s.toLongLong(&ok, 16);
    // toLongLong alone accepts some forms this rejects, such as surrounding blanks, a sign or a
    // "0x" prefix; here only bare hex digits pass.
    if (!ok || s.trimmed() != s || s.startsWith(QLatin1Char('-')) || s.startsWith(QLatin1Char('+'))
        || s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        throw DataError(QStringLiteral("“%1”不是有效的十六进制数。").arg(s), DataError::Validation);
    return v;
}

namespace {
// The rows of a tree dataset whose parent is `id`, seen through a filter
// that the guard puts back afterwards.
void filterChildren(Dataset &tree, const QString &id)
{
    // The field name is fixed, so every tree dataset passed to these routines must have a
    // Parent_Id column.
    tree.filterTo(Filter::equals(QStringLiteral("Parent_Id"), id));
}
} // namespace

bool HasChildren(Dataset &tree, const QString &id)
{
    // Posting first makes an edit in progress count as a child.
    tree.post();
    DatasetStateGuard guard(tree);
    filterChildren(tree, id);
    return tree.recordCount() > 0;
}

QString NextChildId(Dataset &tree, const QString &parentId)
{
    tree.post();
    // Starting at 0 makes the first child's suffix 01. For example, under parent "01" with
    // children "0101" and "0103", m becomes 3 and the new id is "0104".
    qint64 m = 0;
    {
        DatasetStateGuard guard(tree);
        filterChildren(tree, parentId);
        const int idField = tree.fieldIndex(QStringLiteral("Id"));
        for (int row = 0; row < tree.recordCount(); ++row) {
            // The last two characters of every child id must be hex digits, otherwise HexToInt
            // throws a DataError.
            const qint64 v = HexToInt(RightStr(tree.valueAt(row, idField).toString(), 2));
            if (v > m)
                m = v;
        }
    }
    if (m >= 0xFF)
        throw DataError(QStringLiteral("该节点下的编号已用到 FF，不能再增加下级节点。"), DataError::Validation);
    const QString id = parentId + PadString(QString::number(m + 1, 16).toUpper(), 2, QLatin1Char('0'), true);
    const int idField = tree.fieldIndex(QStringLiteral("Id"));
    const int width = idField >= 0 ? tree.field(idField).width : 0;
    // A non-zero declared width limits depth: each level adds two characters to the id.
    if (width > 0 && id.size() > width)
        throw DataError(QStringLiteral("层级太深，不能再增加下级节点（编号最多 %1 位）。").arg(width), DataError::Validation);
    return id;
}

void LockItemCodes(Connection &conn)
{
    // Every caller passes the same pair of keys, so all writers of item codes contend for one
    // lock.
    conn.advisoryLock(0x5A454E54 /* "ZENT" */, int(qChecksum(QByteArrayView("asset.code"))));
}

qint64 LastBillNumber(Dataset &bills, const QDate &date)
{
    const QString p = date.toString(QStringLiteral("yyyyMMdd"));
    qint64 n = 0;
    // Only codes that begin with the day's eight digits count; the rest of the code must be an
    // integer, and the largest one wins.
    auto consider = [&](const QString &code) {
        if (LeftStr(code, 8) != p)
            return;
        // The whole suffix after the date, so a day may go past 99.
        const QString suffix = code.mid(8);
        if (!IsInteger(suffix))
            return;
        const qint64 v = suffix.trimmed().toLongLong();
        if (v > n)
            n = v;
    };
    bills.post();
    const int codeField = bills.fieldIndex(QStringLiteral("Code"));
    if (codeField >= 0) {
        DatasetStateGuard guard(bills);
        for (int row = 0; row < bills.recordCount(); ++row)
            consider(bills.valueAt(row, codeField).toString());
        // Rows deleted but not yet saved still hold their code in the table.
    }
    // The table may hold bills of the day the list does not show (tallied ones
    // outside its date window, or another user's).
    Connection *conn = bills.connection();
    // The table query runs only when the list is bound to an update table and has an open
    // connection; otherwise the loaded rows alone decide.
    if (!bills.updateTable().isEmpty() && conn && conn->isOpen()) {
        const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %1 LIKE ?")
                                .arg(conn->quote(QStringLiteral("Code")), conn->quote(bills.updateTable()));
        // The LIKE pattern is the day's prefix followed by '%', and the matches are checked again
        // by consider().
        QSqlQuery q = conn->query(sql, QVariantList{p + QLatin1Char('%')});
        while (q.next())
            consider(q.value(0).toString());
    }
    return n;
}

qint64 LastPossibleBillNumber(const Dataset &bills)
{
    const int codeField = bills.fieldIndex(QStringLiteral("Code"));
    const int width = codeField >= 0 ? bills.field(codeField).width : 0;
    // A Code column with no digits left after the date, or no declared width, gives -1, meaning no
    // limit.
    if (width <= 8)
        return -1;
    qint64 top = 0;
    // One 9 per digit after the date: a width of 10 gives 99 and a width of 12 gives 9999. At most
    // 18 digits are counted, which keeps the result within qint64.
    for (int i = 8; i < width && i < 8 + 18; ++i)
        top = top * 10 + 9;
    return top;
}

QString BillCodesUsedUp(const QDate &date, qint64 last)
{
    return QStringLiteral("%1的单据编号已用完（每天最多 %2 张），这一天不能再增加单据！")
        .arg(date.toString(QStringLiteral("yyyy年M月d日")))
        .arg(last);
}

// The sequence is padded to at least two digits: number 7 gives "…07" and number 105 gives "…105".
QString BillCodeOf(const QDate &date, qint64 n) { return date.toString(QStringLiteral("yyyyMMdd")) + PadNumber(n, 2); }

qint64 BillCodesLeft(Dataset &bills, const QDate &date)
{
    const qint64 top = LastPossibleBillNumber(bills);
    if (top < 0)
        return -1;
    // Never negative, even if the day already holds a code larger than the column's limit.
    return std::max<qint64>(0, top - LastBillNumber(bills, date));
}

QString NextBillCode(Dataset &bills, const QDate &date)
{
    const qint64 n = LastBillNumber(bills, date) + 1;
    const qint64 top = LastPossibleBillNumber(bills);
    // A limit of -1 skips the check, so the number only grows.
    if (top >= 0 && n > top)
        throw DataError(BillCodesUsedUp(date, top), DataError::Validation);
    return BillCodeOf(date, n);
}

bool HasPendingUpdates(Dataset &ds)
{
    ds.post();
    return ds.hasPendingUpdates();
}

QString SortKeyFor(const Dataset &ds, const QString &fieldName)
{
    const int i = ds.fieldIndex(fieldName);
    if (i < 0)
        return QString();
    const Field &f = ds.field(i);
    // Long fields and calculated fields yield an empty key, which SortGridByColumn treats as a
    // column that cannot be sorted.
    if (f.isLong)
        return QString();
    switch (f.kind) {
    case Field::Data: return f.name;
    case Field::Lookup: return f.keyField;
    case Field::Calculated: return QString();
    }
    return QString();
}

SortMarker SortGridByColumn(Dataset &ds, const QString &fieldName, SortMarker current)
{
    if (!ds.isOpen())
        return SortMarker::None;
    const QString key = SortKeyFor(ds, fieldName);
    // A key containing ';' is refused, as is an empty key.
    if (key.isEmpty() || key.contains(QLatin1Char(';')))
        return SortMarker::None;
    // The wait cursor is used only when a GUI application exists.
    const bool hasGui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
    if (hasGui)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // The destructor restores the cursor on every return path, including when setSort throws.
    struct Restore {
        bool on;
        ~Restore()
        {
            if (on)
                QGuiApplication::restoreOverrideCursor();
        }
    } restore{hasGui};
    // A column showing Down switches to ascending; a column showing None or Up sorts descending,
    // so the first click on a column gives Down.
    if (current == SortMarker::Down) {
        ds.setSort(key + QStringLiteral(" ASC"));
        return SortMarker::Up;
    }
    ds.setSort(key + QStringLiteral(" DESC"));
    return SortMarker::Down;
}
