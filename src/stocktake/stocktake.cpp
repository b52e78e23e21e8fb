/*
 * Keeps stocktakes in the database. open freezes the on-the-books items of a department, place or
 * category into StocktakeItem. scan records each code once in StocktakeScan and keeps running
 * totals in the Stocktake row. close marks the count finished and drafts transfer and write-off
 * bills from what was found. counts derives its figures from those totals plus one subquery. The
 * five lists come from one statement builder, either ordered or with order columns and an optional
 * key filter. Scans and closes take turns on the Stocktake row, and close's prepare step can be
 * rerun by saveAll from nothing.
 */
#include "stocktake/stocktake.h"

#include "bills/billsave.h"
#include "common/helpers.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "data/errors.h"
#include "data/save.h"
#include "data/states.h"
#include "reference/itemlookup.h"

#include <QMap>
#include <QSet>
#include <QSqlQuery>

namespace Stocktake {

namespace {

// The longest code a label can carry (StocktakeScan.Code).
constexpr int MaxCodeLength = 60;

// The column order must match the value indexes in readHeader, 0 to 10; change both together.
const char *const HeaderColumns = "Id, Code, ScopeKind, ScopeKey, ScopeName, WithSub, State, OpenedBy, OpenedAt, ClosedBy, ClosedAt";

Header readHeader(const QSqlQuery &q)
{
    Header h;
    h.id = q.value(0).toLongLong();
    h.code = q.value(1).toString();
    h.kind = ScopeKind(q.value(2).toInt());
    h.key = q.value(3).toString();
    h.name = q.value(4).toString();
    h.withSub = q.value(5).toInt() != 0;
    // Any non-zero State reads as closed; open writes 0 and close writes 1.
    h.closed = q.value(6).toInt() != 0;
    h.openedBy = q.value(7).toString();
    h.openedAt = q.value(8).toDateTime();
    h.closedBy = q.value(9).toString();
    h.closedAt = q.value(10).toDateTime();
    return h;
}

// The expected items of a scope: the condition on Asset and its values.
struct Where {
    // An SQL condition on Asset with its own placeholders, to be appended after other conditions.
    QString sql;
    QVariantList values;
    // The scope's display name, which open stores as the count's ScopeName.
    QString name;
};

// Throws a Validation DataError for an empty key or a key with no matching row. A kind outside the
// enumeration throws a Usage error.
Where scopeCondition(Connection &conn, const Scope &scope)
{
    const QString key = scope.key.trimmed();
    switch (scope.kind) {
    case ScopeKind::Department: {
        const QVariant name = conn.scalar(QStringLiteral("select Name from Department where Id = ?"), QVariantList{key});
        if (key.isEmpty() || !name.isValid())
            throw DataError(QStringLiteral("没有编号为“%1”的部门！").arg(key), DataError::Validation);
        // With sub-departments, items are matched by the names of every department whose Id starts
        // with the key; for example, "01" matches departments "01", "0102" and so on. Without
        // them, only the named department's items match.
        if (scope.withSub)
            return {QStringLiteral("Department in (select Name from Department where Id like ?)"), {key + QLatin1Char('%')}, name.toString()};
        return {QStringLiteral("Department = ?"), {name.toString()}, name.toString()};
    }
    case ScopeKind::Place:
        if (key.isEmpty())
            throw DataError(QStringLiteral("没有指定存放位置！"), DataError::Validation);
        // A place has no table of its own here; the key is both the value and the name.
        return {QStringLiteral("Place = ?"), {key}, key};
    case ScopeKind::Category: {
        QSqlQuery q = conn.query(QStringLiteral("select Code, Name from AssetType where Id = ?"), QVariantList{key});
        if (key.isEmpty() || !q.next())
            throw DataError(QStringLiteral("没有编号为“%1”的物品分类！").arg(key), DataError::Validation);
        // A category always includes its descendants by id prefix, and its name is shown as
        // "[code]name".
        return {QStringLiteral("Type like ?"), {key + QLatin1Char('%')},
                QStringLiteral("[%1]%2").arg(q.value(0).toString(), q.value(1).toString())};
    }
    }
    throw DataError(QStringLiteral("盘点范围有误！"), DataError::Usage);
}

// Only one opener at a time numbers the counts of a day: SQLite holds the
// write lock from BEGIN IMMEDIATE; PostgreSQL takes an advisory lock.
void lockCodes(Connection &conn)
{
    // On SQLite nothing is done here: the transaction already holds the write lock. The second key
    // is a checksum of a fixed word, so every opener asks for the same lock pair.
    if (conn.engine() == Engine::PostgreSQL)
        conn.advisoryLock(0x5A454E54 /* "ZENT" */, int(qChecksum(QByteArrayView("stocktake"))));
}

} // namespace

QString Header::scopeText() const
{
    switch (kind) {
    case ScopeKind::Department:
        return QStringLiteral("部门：%1%2").arg(name, withSub ? QStringLiteral("（含下级部门）") : QString());
    case ScopeKind::Place: return QStringLiteral("存放位置：%1").arg(name);
    // Category scopes always read as including sub-categories, matching the prefix match in
    // scopeCondition.
    case ScopeKind::Category: return QStringLiteral("物品分类：%1（含下级分类）").arg(name);
    }
    return name;
}

// The steps run in order inside one transaction. The scope is checked first, so a bad scope fails
// before any lock is taken. Then the lock is taken, the code is numbered, the header row is
// inserted, the expected items are copied, and the expected count is stored. Nothing is committed
// unless every step succeeds.
Header open(Connection &conn, const Scope &scope, const QString &user, const QDateTime &now)
{
    Transaction tx(conn);
    const Where where = scopeCondition(conn, scope);
    lockCodes(conn);
    Dataset codes(&conn);
    // An empty Dataset with Stocktake as its update table is what NextBillCode takes the next code
    // of the day from.
    codes.setSql(QStringLiteral("select Code from Stocktake where 1 = 0"));
    codes.setUpdateTable(QStringLiteral("Stocktake"));
    codes.open();
    Header h;
    h.code = NextBillCode(codes, now.date());
    h.kind = scope.kind;
    h.key = scope.key.trimmed();
    h.name = where.name;
    // withSub is kept only for department scopes, because the other scopes never read it.
    h.withSub = scope.kind == ScopeKind::Department && scope.withSub;
    h.openedBy = user;
    h.openedAt = now;
    const QString insert = QStringLiteral("INSERT INTO Stocktake (Code, ScopeKind, ScopeKey, ScopeName, WithSub, State, OpenedBy, OpenedAt) "
                                          "VALUES (?, ?, ?, ?, ?, 0, ?, ?)");
    // The scope name is cut to 100 characters for its column, while the returned header keeps it
    // whole.
    const QVariantList values{h.code, int(h.kind), h.key, h.name.left(100), h.withSub ? 1 : 0, user, now};
    // PostgreSQL returns the new Id through RETURNING; the other engines read it back as the
    // insert's last id.
    if (conn.engine() == Engine::PostgreSQL) {
        QSqlQuery q = conn.query(insert + QStringLiteral(" RETURNING Id"), values);
        q.next();
        h.id = q.value(0).toLongLong();
    } else {
        h.id = conn.query(insert, values).lastInsertId().toLongLong();
    }
    // The expected items, frozen with where the register has them now.
    QVariantList itemValues{h.id};
    // The count's Id fills the SELECT's placeholder, and the scope's values fill those in
    // where.sql after it.
    itemValues << where.values;
    // The number of rows copied is the expected count, stored in the header row in the same
    // transaction.
    const int expected =
        conn.exec(QStringLiteral("INSERT INTO StocktakeItem (StocktakeId, AssetId, Code, Name, Model, Department, Place, keeper, State) "
                                 "SELECT ?, Id, Code, Name, Model, Department, Place, keeper, State FROM Asset WHERE %1 AND %2")
                      .arg(ItemState::onBooksSql(QStringLiteral("State")), where.sql),
                  itemValues);
    conn.exec(QStringLiteral("UPDATE Stocktake SET ExpectedCount = ? WHERE Id = ?"), QVariantList{expected, h.id});
    tx.commit();
    return h;
}

std::optional<Header> header(Connection &conn, qint64 id)
{
    QSqlQuery q = conn.query(QStringLiteral("select %1 from Stocktake where Id = ?").arg(QLatin1String(HeaderColumns)), QVariantList{id});
    if (!q.next())
        return std::nullopt;
    return readHeader(q);
}

// Tries the text as a code first, then as a numeric Id. For example, "42" finds the count coded
// "42" if there is one, otherwise Id 42; text that is neither gives nullopt.
std::optional<Header> find(Connection &conn, const QString &idOrCode)
{
    const QString text = idOrCode.trimmed();
    QSqlQuery q = conn.query(QStringLiteral("select %1 from Stocktake where Code = ?").arg(QLatin1String(HeaderColumns)), QVariantList{text});
    if (q.next())
        return readHeader(q);
    bool isId = false;
    const qint64 id = text.toLongLong(&isId);
    return isId ? header(conn, id) : std::nullopt;
}

std::vector<Header> list(Connection &conn)
{
    std::vector<Header> out;
    // Open counts (State 0) come first, newest first within each state.
    QSqlQuery q = conn.query(QStringLiteral("select %1 from Stocktake order by State, Id desc").arg(QLatin1String(HeaderColumns)));
    while (q.next())
        out.push_back(readHeader(q));
    return out;
}

ScanResult scan(Connection &conn, qint64 id, const QString &typed, const QString &user, const QDateTime &now)
{
    ScanResult r;
    r.code = typed.trimmed();
    // The length check runs before any database work. For example, a 61-character code is refused,
    // and the message shows at most its first 70 characters.
    if (r.code.isEmpty() || r.code.size() > MaxCodeLength) {
        r.message = QStringLiteral("“%1”不是物品编号（最长 %2 个字符）！").arg(r.code.left(MaxCodeLength + 10)).arg(MaxCodeLength);
        return r;
    }
    Transaction tx(conn);
    // The count's row is taken by each scan in turn, to add to its counts;
    // a close waits for the scan under way. SQLite's writers take turns.
    const QString lock = conn.engine() == Engine::PostgreSQL ? QStringLiteral(" FOR NO KEY UPDATE") : QString();
    // On PostgreSQL this row lock makes scans of the same count, and a close, wait for each other.
    QSqlQuery state = conn.query(QStringLiteral("select State, Code from Stocktake where Id = ?") + lock, QVariantList{id});
    if (!state.next()) {
        r.message = QStringLiteral("盘点单（Id = %1）不存在！").arg(id);
        return r;
    }
    if (state.value(0).toInt() != 0) {
        r.message = QStringLiteral("盘点 %1 已经结束，不能再扫描！").arg(state.value(1).toString());
        // countClosed lets the caller tell a finished count from other refusals.
        r.countClosed = true;
        return r;
    }
    // Releases the result set before the statements that follow use the same connection.
    state.finish();
    const std::optional<FoundItem> item = ItemLookup::byCode(conn, r.code);
    if (item) {
        // Once the item is found, its own code replaces the typed text, so the stored code and the
        // repeat check use the register's code.
        r.code = item->code;
        r.assetId = item->id;
    }
    // The Expected flag is fixed at scan time; a later change to the item does not move it between
    // found and unexpected.
    const bool expected = item && conn.scalar(QStringLiteral("select count(*) from StocktakeItem where StocktakeId = ? and AssetId = ?"),
                                              QVariantList{id, item->id})
                                          .toInt() > 0;
    // The conflict target is the count and the code, so a second scan of a code inserts nothing
    // and added is 0.
    const int added = conn.exec(QStringLiteral("INSERT INTO StocktakeScan (StocktakeId, Code, AssetId, ScannedAt, ScannedBy, Repeats, Expected) "
                                               "VALUES (?, ?, ?, ?, ?, 0, ?) ON CONFLICT (StocktakeId, Code) DO NOTHING"),
                                QVariantList{id, r.code, item ? QVariant(item->id) : QVariant(QMetaType(QMetaType::LongLong)), now, user,
                                             expected ? 1 : 0});
    const QString shown = item ? QStringLiteral("%1 %2").arg(item->code, item->name) : r.code;
    // A repeat only raises the repeat totals. A first scan raises ScanCount, and FoundCount only
    // when the item was expected.
    if (added == 0) {
        conn.exec(QStringLiteral("UPDATE StocktakeScan SET Repeats = Repeats + 1 WHERE StocktakeId = ? AND Code = ?"), QVariantList{id, r.code});
        conn.exec(QStringLiteral("UPDATE Stocktake SET RepeatCount = RepeatCount + 1 WHERE Id = ?"), QVariantList{id});
    } else {
        conn.exec(QStringLiteral("UPDATE Stocktake SET ScanCount = ScanCount + 1, FoundCount = FoundCount + ? WHERE Id = ?"),
                  QVariantList{expected ? 1 : 0, id});
    }
    // The stored scan: this one, or the first of the code.
    QSqlQuery first = conn.query(QStringLiteral("select Id, ScannedAt, ScannedBy from StocktakeScan where StocktakeId = ? and Code = ?"),
                                 QVariantList{id, r.code});
    first.next();
    r.scanId = first.value(0).toLongLong();
    const QDateTime firstAt = first.value(1).toDateTime();
    const QString firstBy = first.value(2).toString();
    first.finish();
    tx.commit();
    if (added == 0) {
        r.kind = ScanKind::Again;
        r.message = QStringLiteral("%1 已于 %2 由 %3 扫描过，只计一次！")
                        .arg(shown, firstAt.toString(QStringLiteral("HH:mm:ss")), firstBy);
        return r;
    }
    // A first scan is Found when expected, Misplaced when the item is on the books but outside the
    // count, and Unknown when the item is written off or not in the register.
    if (expected) {
        r.kind = ScanKind::Found;
        r.message = QStringLiteral("已盘到：%1").arg(shown);
    } else if (item && ItemState::onBooks(item->state)) {
        r.kind = ScanKind::Misplaced;
        r.message = QStringLiteral("位置不符：%1，台帐记在 %2 %3").arg(shown, item->department, item->place);
    } else {
        r.kind = ScanKind::Unknown;
        r.message = item ? QStringLiteral("账外：%1 已销账！").arg(shown) : QStringLiteral("账外：台帐中没有物品编号 %1！").arg(r.code);
    }
    return r;
}

QString countsSql(const Connection &)
{
    // The counts kept in the count's row, and of the scans of items it did
    // not expect those still on the books (through the index on the count
    // and the flag): an item written off since it was scanned counts as not
    // on the books (账外) from then on.
    return QStringLiteral("select ExpectedCount, FoundCount, ScanCount, RepeatCount, "
                          "(select count(*) from StocktakeScan s join Asset a on a.Id = s.AssetId "
                          "where s.StocktakeId = t.Id and s.Expected = 0 and %1) "
                          "from Stocktake t where t.Id = ?")
        .arg(ItemState::onBooksSql(QStringLiteral("a.State")));
}

// Derives the rest from the five read values. For example, expected 10, found 7, scans 9 and
// misplaced 1 give missing 3 and unknown 1.
Counts counts(Connection &conn, qint64 id)
{
    QSqlQuery q = conn.query(countsSql(conn), QVariantList{id});
    Counts c;
    // When the count does not exist, the default Counts is returned.
    if (!q.next())
        return c;
    c.expected = q.value(0).toInt();
    c.found = q.value(1).toInt();
    c.scans = q.value(2).toInt();
    c.repeats = q.value(3).toInt();
    c.misplaced = q.value(4).toInt();
    c.missing = c.expected - c.found;
    c.unknown = c.scans - c.found - c.misplaced;
    return c;
}

QString listTitle(ListKind kind)
{
    switch (kind) {
    case ListKind::Expected: return QStringLiteral("应盘物品");
    case ListKind::Found: return QStringLiteral("已盘到");
    case ListKind::Missing: return QStringLiteral("未找到");
    case ListKind::Misplaced: return QStringLiteral("位置不符");
    case ListKind::Unknown: return QStringLiteral("账外");
    }
    return QString();
}

namespace {

// A list's statement; `keys`, when not empty, is a further condition on
// the rows (the rows of some keys). Ordered, it ends with its ORDER BY;
// otherwise it has the columns of listOrder instead, for a window that
// keeps the rows in that order itself.
QString listStatement(ListKind kind, const QString &keys, bool ordered)
{
    // The state of an item now, as a note.
    const QString stateNote = ItemState::noteSql(QStringLiteral("a.State"));
    // keys is an SQL fragment; callers pass either nothing or the dialect's id-list condition.
    const QString also = keys.isEmpty() ? QString() : QStringLiteral(" and ") + keys;
    // By place and code: "PlaceOrder", not a name column, goes by its bytes
    // in the window as ORDER BY takes it on SQLite.
    const auto order = [ordered](const char *department, const char *place, const char *code) {
        // For example, with a department this gives " order by a.Department, a.Place, a.Code";
        // without one, " order by i.Place, i.Code".
        if (ordered)
            return QStringLiteral(" order by %1%2, %3")
                .arg(department ? QLatin1String(department) + QStringLiteral(", ") : QString(), QLatin1String(place), QLatin1String(code));
        return QString();
    };
    // Unordered, for example, this gives ", a.Department as DepartmentOrder, a.Place as
    // PlaceOrder"; these aliases are the ones listOrder returns.
    const auto orderColumns = [ordered](const char *department, const char *place) {
        if (ordered)
            return QString();
        return QStringLiteral(", %1%2 as PlaceOrder")
            .arg(department ? QLatin1String(department) + QStringLiteral(" as DepartmentOrder, ") : QString(), QLatin1String(place));
    };
    switch (kind) {
    // The left join keeps unscanned items in the list, noted 未找到.
    case ListKind::Expected:
        return QStringLiteral("select i.AssetId as AssetId, i.Code as Code, i.Name as Name, i.Model as Model, i.Department as Department, "
                              "i.Place as Place, i.keeper as keeper, case when s.Id is null then '未找到' else '已盘到' end as Note, "
                              "s.ScannedAt as ScannedAt, s.ScannedBy as ScannedBy%1 "
                              "from StocktakeItem i left join StocktakeScan s on s.StocktakeId = i.StocktakeId and s.AssetId = i.AssetId "
                              "where i.StocktakeId = :id%2%3")
            .arg(orderColumns(nullptr, "i.Place"), also, order(nullptr, "i.Place", "i.Code"));
    case ListKind::Found:
        // The inner join keeps only expected items that have been scanned.
        return QStringLiteral("select i.AssetId as AssetId, i.Code as Code, i.Name as Name, i.Model as Model, i.Department as Department, "
                              "i.Place as Place, i.keeper as keeper, '' as Note, s.ScannedAt as ScannedAt, s.ScannedBy as ScannedBy%1 "
                              "from StocktakeItem i join StocktakeScan s on s.StocktakeId = i.StocktakeId and s.AssetId = i.AssetId "
                              "where i.StocktakeId = :id%2%3")
            .arg(orderColumns(nullptr, "i.Place"), also, order(nullptr, "i.Place", "i.Code"));
    case ListKind::Missing:
        // The left join keeps items that are no longer in Asset, with a null State. State is
        // column 8, which planWriteOffs reads by position.
        return QStringLiteral("select i.AssetId as AssetId, i.Code as Code, i.Name as Name, i.Model as Model, i.Department as Department, "
                              "i.Place as Place, i.keeper as keeper, %1 as Note, a.State as State%2 "
                              "from StocktakeItem i left join Asset a on a.Id = i.AssetId "
                              "where i.StocktakeId = :id and not exists (select 1 from StocktakeScan s where s.StocktakeId = i.StocktakeId "
                              "and s.AssetId = i.AssetId)%3%4")
            .arg(stateNote, orderColumns(nullptr, "i.Place"), also, order(nullptr, "i.Place", "i.Code"));
    case ListKind::Misplaced:
        // Scans of items the count did not expect (the flag, through its index).
        return QStringLiteral("select s.AssetId as AssetId, a.Code as Code, a.Name as Name, a.Model as Model, a.Department as Department, "
                              "a.Place as Place, a.keeper as keeper, %1 as Note, s.ScannedAt as ScannedAt, s.ScannedBy as ScannedBy, "
                              "a.State as State, a.TechnicalState as TechnicalState%2 "
                              "from StocktakeScan s join Asset a on a.Id = s.AssetId "
                              "where s.StocktakeId = :id and s.Expected = 0 and %3%4%5")
            .arg(stateNote, orderColumns("a.Department", "a.Place"), ItemState::onBooksSql(QStringLiteral("a.State")), also,
                 order("a.Department", "a.Place", "a.Code"));
    case ListKind::Unknown:
        // AssetId can be null here, which is why this list is keyed and filtered by the scan's Id.
        return QStringLiteral("select s.AssetId as AssetId, s.Code as Code, a.Name as Name, a.Model as Model, a.Department as Department, "
                              "a.Place as Place, a.keeper as keeper, case when a.Id is null then '台帐中没有此编号' else '已销账' end as Note, "
                              "s.ScannedAt as ScannedAt, s.ScannedBy as ScannedBy, s.Id as ScanId "
                              "from StocktakeScan s left join Asset a on a.Id = s.AssetId "
                              "where s.StocktakeId = :id and s.Expected = 0 and (a.Id is null or %1)%2%3")
            .arg(ItemState::writtenOffSql(QStringLiteral("a.State")), also, ordered ? QStringLiteral(" order by s.Code") : QString());
    }
    return QString();
}

} // namespace

QString listSql(const Connection &, ListKind kind, bool ordered)
{
    return listStatement(kind, QString(), ordered);
}

QString listKey(ListKind kind)
{
    // Must name the same column that listRowsSql filters on for each kind.
    return kind == ListKind::Unknown ? QStringLiteral("ScanId") : QStringLiteral("AssetId");
}

// The names must match the aliases orderColumns gives and the columns the list selects, kind by
// kind.
QStringList listOrder(ListKind kind)
{
    switch (kind) {
    case ListKind::Expected:
    case ListKind::Found:
    case ListKind::Missing: return {QStringLiteral("PlaceOrder"), QStringLiteral("Code")};
    case ListKind::Misplaced: return {QStringLiteral("DepartmentOrder"), QStringLiteral("PlaceOrder"), QStringLiteral("Code")};
    case ListKind::Unknown: return {QStringLiteral("Code")};
    }
    return {};
}

QString listRowsSql(const Connection &conn, ListKind kind)
{
    // The key as the list's rows hold it: the scan's Id, or the item's (of
    // the expected item, or of the scan where the item was not expected).
    const QString key = kind == ListKind::Unknown     ? QStringLiteral("s.Id")
                        : kind == ListKind::Misplaced ? QStringLiteral("s.AssetId")
                                                      : QStringLiteral("i.AssetId");
    // Always unordered, so the rows carry their order columns and the caller sorts them by
    // listOrder.
    return listStatement(kind, conn.dialect().inIdList(key, QStringLiteral(":ids")), false);
}

namespace {

// Three empty Datasets bound to their tables. close appends drafts to them and saveAll saves all
// three together.
struct Drafts {
    Dataset moves, lines, discards;
    explicit Drafts(Connection *conn) : moves(conn), lines(conn), discards(conn)
    {
        // Empty lists of the three tables, to append the drafts to.
        const std::pair<Dataset *, const char *> tables[] = {{&moves, "Asset_Move"}, {&lines, "Asset_Move_Item"}, {&discards, "Asset_Discard"}};
        for (const auto &[ds, table] : tables) {
            ds->setSql(QStringLiteral("select * from %1 where 1 = 0").arg(QLatin1String(table)));
            ds->setUpdateTable(QLatin1String(table));
            ds->open();
        }
    }
    // Drops every appended draft, so a rerun of close's prepare step starts empty.
    void clear()
    {
        lines.cancelUpdates();
        moves.cancelUpdates();
        discards.cancelUpdates();
    }
};

struct MisplacedItem {
    qint64 id;
    QString code, department, place, keeper, technicalState;
    int state;
};

QDateTime dayStart(const QDate &d) { return QDateTime(d, QTime(0, 0)); }

// A transfer the close drafts: the department it moves its items into, the
// place it puts them at (their own when empty) and the items.
struct PlannedTransfer {
    QString toDept, place;
    std::vector<MisplacedItem> items;
};

// One transfer per bill: one line per item, each line keeping the item's
// keeper and technical state and putting it at the planned place.
void draftTransfer(Connection &conn, Drafts &d, const Header &h, const QString &user, const QDate &day, const PlannedTransfer &t,
                   CloseOutcome &out)
{
    // The Id is taken before saving so the lines below can refer to it.
    const qint64 moveId = newTransferBillId(conn, d.moves);
    QSet<QString> from;
    for (const MisplacedItem &i : t.items)
        from.insert(i.department);
    d.moves.append();
    d.moves.setValue(QStringLiteral("Id"), moveId);
    d.moves.setValue(QStringLiteral("Code"), NextBillCode(d.moves, day));
    d.moves.setValue(QStringLiteral("State"), BillState::Untallied);
    d.moves.setValue(QStringLiteral("MoveDate"), dayStart(day));
    d.moves.setValue(QStringLiteral("BuildDate"), dayStart(day));
    d.moves.setValue(QStringLiteral("Controller"), user);
    d.moves.setValue(QStringLiteral("ToDept"), t.toDept);
    // FromDept is set only when every item comes from one department; otherwise it stays unset.
    if (from.size() == 1)
        d.moves.setValue(QStringLiteral("FromDept"), *from.begin());
    d.moves.setValue(QStringLiteral("Summary"), QStringLiteral("资产盘点 %1（%2）：位置不符的物品").arg(h.code, h.scopeText()).left(200));
    d.moves.post();
    for (const MisplacedItem &i : t.items) {
        d.lines.append();
        d.lines.setValue(QStringLiteral("MoveId"), moveId);
        d.lines.setValue(QStringLiteral("AssetId"), i.id);
        // An empty planned place keeps each item at its own place.
        d.lines.setValue(QStringLiteral("Place"), t.place.isEmpty() ? i.place : t.place);
        d.lines.setValue(QStringLiteral("keeper"), i.keeper);
        d.lines.setValue(QStringLiteral("TechnicalState"), i.technicalState);
        d.lines.post();
    }
    // The code and final Id are filled in after saving by close, in the same order as the moves
    // rows.
    out.transfers.push_back({QString(), moveId, int(t.items.size())});
}

std::vector<PlannedTransfer> planTransfers(Connection &conn, const Header &h, CloseOutcome &out)
{
    // Reads the misplaced list. An item no longer in use gets a note and is left off every bill.
    QSqlQuery q = conn.query(listSql(conn, ListKind::Misplaced), QVariantMap{{QStringLiteral("id"), h.id}});
    std::vector<MisplacedItem> items;
    while (q.next()) {
        MisplacedItem i{q.value(0).toLongLong(), q.value(1).toString(), q.value(4).toString(), q.value(5).toString(),
                        q.value(6).toString(), q.value(11).toString(), q.value(10).toInt()};
        if (!ItemState::inUse(i.state))
            out.notes << QStringLiteral("物品 %1 %2，没有列入调拨单。").arg(i.code, ItemLookup::notPickableReason(i.state));
        else
            items.push_back(i);
    }
    if (items.empty())
        return {};
    std::vector<PlannedTransfer> planned;
    switch (h.kind) {
    case ScopeKind::Department:
        // For a department scope, one bill moves every item into the counted department and keeps
        // their places.
        planned.push_back({h.name, QString(), items});
        break;
    case ScopeKind::Place: {
        // A transfer moves its items into one department: one bill per
        // department the items belong to, each putting them at this place.
        QMap<QString, std::vector<MisplacedItem>> byDept;
        for (const MisplacedItem &i : items)
            byDept[i.department].push_back(i);
        for (auto it = byDept.cbegin(); it != byDept.cend(); ++it)
            planned.push_back({it.key(), h.name, it.value()});
        break;
    }
    case ScopeKind::Category:
        out.notes << QStringLiteral("按物品分类盘点：位置不符的 %1 件物品没有生成调拨单（调拨不改变物品分类）。").arg(items.size());
        break;
    }
    return planned;
}

// The chosen missing items a write-off can be drafted for, each once.
std::vector<qint64> planWriteOffs(Connection &conn, const Header &h, const std::vector<qint64> &chosen, CloseOutcome &out)
{
    // Repeated Ids count once. An Id not in the missing list, or one whose item is no longer in
    // Asset (state −1) or no longer in use, gets a note instead. For example, chosen 5, 5 and 9,
    // where 9 was scanned, plan only 5.
    std::vector<qint64> planned;
    if (chosen.empty())
        return planned;
    QMap<qint64, std::pair<QString, int>> missing; // Id -> code, state now
    QSqlQuery q = conn.query(listSql(conn, ListKind::Missing), QVariantMap{{QStringLiteral("id"), h.id}});
    while (q.next())
        missing.insert(q.value(0).toLongLong(), {q.value(1).toString(), q.value(8).isNull() ? -1 : q.value(8).toInt()});
    QSet<qint64> done;
    for (qint64 id : chosen) {
        if (done.contains(id))
            continue;
        done.insert(id);
        const auto it = missing.constFind(id);
        if (it == missing.cend()) {
            out.notes << QStringLiteral("物品（Id = %1）不在未找到的物品中，没有生成销账单。").arg(id);
            continue;
        }
        const auto &[code, state] = it.value();
        if (state < 0 || !ItemState::inUse(state)) {
            out.notes << QStringLiteral("物品 %1 %2，没有生成销账单。").arg(code, state < 0 ? QStringLiteral("已不在台帐中") : ItemLookup::notPickableReason(state));
            continue;
        }
        planned.push_back(id);
    }
    return planned;
}

void draftWriteOffs(Drafts &d, const Header &h, const QString &user, const QDate &day, const QString &mode,
                    const std::vector<qint64> &planned, CloseOutcome &out)
{
    if (planned.empty())
        return;
    // The day's numbers are read once; the drafts take the next ones in turn.
    qint64 number = LastBillNumber(d.discards, day);
    for (qint64 id : planned) {
        d.discards.append();
        d.discards.setValue(QStringLiteral("Code"), BillCodeOf(day, ++number));
        d.discards.setValue(QStringLiteral("State"), BillState::Untallied);
        d.discards.setValue(QStringLiteral("AssetId"), id);
        d.discards.setValue(QStringLiteral("DecType"), mode);
        d.discards.setValue(QStringLiteral("DecDate"), dayStart(day));
        d.discards.setValue(QStringLiteral("BuildDate"), dayStart(day));
        d.discards.setValue(QStringLiteral("Controller"), user);
        d.discards.setValue(QStringLiteral("Cause"), QStringLiteral("资产盘点 %1 未找到").arg(h.code).left(100));
        d.discards.post();
        // Each write-off covers one item; its Id stays 0 until close fills it in.
        out.writeOffs.push_back({QString(), 0, 1});
    }
}

// A bill code holds the day and a running number of four digits at most: a
// close that would draft more bills than the day has codes left is refused
// before any bill is drafted, saying how many the day still allows.
void requireDayCodes(Drafts &d, const QDate &day, qsizetype transfers, qsizetype writeOffs)
{
    // Runs before any bill is drafted, so a refusal leaves nothing appended. A negative count from
    // BillCodesLeft is not checked against. For example, 2 codes left and 3 needed refuses the
    // close, reporting both bill kinds at once.
    QStringList shortOf;
    const auto check = [&](Dataset &bills, qsizetype needed, const QString &kind) {
        if (needed == 0)
            return;
        const qint64 left = BillCodesLeft(bills, day);
        if (left >= 0 && needed > left)
            shortOf << QStringLiteral("%1还能生成 %2 张，本次要生成 %3 张").arg(kind).arg(left).arg(needed);
    };
    check(d.moves, transfers, QStringLiteral("调拨单"));
    check(d.discards, writeOffs, QStringLiteral("销账单"));
    if (!shortOf.isEmpty())
        throw DataError(QStringLiteral("%1的单据编号不够（每天每种单据最多 %2 张）：%3。盘点没有结束，什么也没有改动；"
                                       "请少选一些要销账的物品，或改日再结束盘点。")
                            .arg(day.toString(QStringLiteral("yyyy年M月d日")))
                            .arg(LastPossibleBillNumber(d.discards))
                            .arg(shortOf.join(QStringLiteral("；"))),
                        DataError::Validation);
}

} // namespace

// Gives the same figure that requireDayCodes checks the write-offs against.
qint64 writeOffsLeft(Connection &conn, const QDate &day)
{
    Drafts d(&conn);
    return BillCodesLeft(d.discards, day);
}

CloseOutcome close(Connection &conn, qint64 id, const QString &user, const CloseOptions &options, const QDateTime &now)
{
    Drafts d(&conn);
    CloseOutcome out;
    // A write-off says how the item left; a draft without one would be
    // tallied that way by a clerk who trusts the draft.
    const QString writeOffMode = options.writeOffMode.trimmed();
    // The write-off mode is checked only when write-offs are chosen, and before any write.
    if (!options.writeOff.empty()) {
        if (writeOffMode.isEmpty())
            throw DataError(QStringLiteral("请选择销账方式！"), DataError::Validation);
        if (conn.scalar(QStringLiteral("SELECT count(*) FROM DecMode WHERE Name = ?"), QVariantList{writeOffMode}).toInt() == 0)
            throw DataError(QStringLiteral("销账方式“%1”不在基础代码中！").arg(writeOffMode), DataError::Validation);
    }
    const auto prepare = [&] {
        // A transaction run again (after a deadlock) starts from nothing.
        d.clear();
        out = {};
        // The State = 0 condition makes closing a one-time step: a second close updates nothing.
        const int closed = conn.exec(QStringLiteral("UPDATE Stocktake SET State = 1, ClosedBy = ?, ClosedAt = ? WHERE Id = ? AND State = 0"),
                                     QVariantList{user, now, id});
        const std::optional<Header> h = header(conn, id);
        if (!h)
            throw DataError(QStringLiteral("盘点单（Id = %1）不存在！").arg(id), DataError::Conflict);
        if (closed == 0)
            throw DataError(QStringLiteral("盘点 %1 已经结束（%2 由 %3 结束），不能再次结束！")
                                .arg(h->code, h->closedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm")), h->closedBy),
                            DataError::Conflict);
        // Under the close, no scan can come in between the lists read here.
        const std::vector<PlannedTransfer> transfers = options.transfer ? planTransfers(conn, *h, out) : std::vector<PlannedTransfer>{};
        const std::vector<qint64> writeOffs = planWriteOffs(conn, *h, options.writeOff, out);
        requireDayCodes(d, options.day, qsizetype(transfers.size()), qsizetype(writeOffs.size()));
        for (const PlannedTransfer &t : transfers)
            draftTransfer(conn, d, *h, user, options.day, t, out);
        draftWriteOffs(d, *h, user, options.day, writeOffMode, writeOffs, out);
        // Claims codes for the drafts before saveAll saves them.
        claimBillCodes(conn, d.moves);
        claimBillCodes(conn, d.discards);
    };
    saveAll(conn, {&d.lines, &d.moves, &d.discards}, {}, prepare);
    // The bills as saved: their codes (renewed where another user took one) and Ids.
    const auto fill = [](Dataset &ds, std::vector<DraftBill> &bills) {
        for (int r = 0; r < ds.recordCount() && r < int(bills.size()); ++r) {
            bills[size_t(r)].code = ds.valueAt(r, ds.fieldIndex(QStringLiteral("Code"))).toString();
            bills[size_t(r)].id = ds.valueAt(r, ds.fieldIndex(QStringLiteral("Id"))).toLongLong();
        }
    };
    fill(d.moves, out.transfers);
    fill(d.discards, out.writeOffs);
    return out;
}

} // namespace Stocktake
