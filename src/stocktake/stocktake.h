#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class Connection;

// The stocktake (资产盘点): counting the items where they stand.
//
// A count is opened for a department (with or without the departments
// below it), a place (存放位置) or a category and those below it. Opening
// freezes the items expected there (every item not written off) with where
// the register had them. Clerks then scan the items' labels, from any number
// of desks at once; each code counts once, settled by the database. At the
// end the count is closed: it is frozen, and draft bills put the register
// right through the ordinary bill windows (a transfer for the items that
// stand elsewhere than the register says, write-offs for the missing items
// the clerk chooses). Nothing here changes the ledger itself.
namespace Stocktake {

enum class ScopeKind { Department = 0, Place = 1, Category = 2 };

struct Scope {
    ScopeKind kind = ScopeKind::Department;
    QString key;          // department Id, place name, or category Id
    bool withSub = false; // a department: also the departments below it
};

struct Header {
    qint64 id = 0;
    QString code;
    ScopeKind kind = ScopeKind::Department;
    QString key, name;    // what the count covers: key as opened, name as shown
    bool withSub = false;
    bool closed = false;
    QString openedBy, closedBy;
    QDateTime openedAt, closedAt;
    // "部门：办公室（含下级部门）", "存放位置：一楼库房", "物品分类：[01]电子设备"
    QString scopeText() const;
};

// Opens a count and freezes its expected items, in one transaction.
// Throws DataError with a message for the clerk (an unknown department,
// place or category).
Header open(Connection &conn, const Scope &scope, const QString &user, const QDateTime &now = QDateTime::currentDateTime());

std::optional<Header> header(Connection &conn, qint64 id);
// A count named by its Id or its code.
std::optional<Header> find(Connection &conn, const QString &idOrCode);
// The counts still open first, then the closed ones, newest first.
std::vector<Header> list(Connection &conn);

enum class ScanKind {
    Found,     // expected here, counted now
    Misplaced, // on the books, but expected elsewhere (位置不符)
    Unknown,   // no item of the register has the code (账外)
    Again,     // scanned before: counts once
    Refused,   // the count is closed or unknown, or the code cannot be a code
};

struct ScanResult {
    ScanKind kind = ScanKind::Refused;
    QString code;    // the item's code, or what was scanned
    QString message; // what the clerk reads
    bool countClosed = false; // refused because the count has ended: no later scan can land
    qint64 scanId = 0;  // the stored scan of the code (also when scanned before); 0 when refused
    qint64 assetId = 0; // the item with the code; 0 when none has it
    bool ok() const { return kind == ScanKind::Found || kind == ScanKind::Misplaced || kind == ScanKind::Unknown; }
};

// Marks one scanned code, with the time and the user, in its own short
// transaction. A code several clerks scan at once is stored once: the
// unique index on the count and the code decides, not this process.
ScanResult scan(Connection &conn, qint64 id, const QString &code, const QString &user,
                const QDateTime &now = QDateTime::currentDateTime());

struct Counts {
    int expected = 0, found = 0, missing = 0, misplaced = 0, unknown = 0;
    int scans = 0;   // codes stored (each once)
    int repeats = 0; // scans of a code already stored
    bool operator==(const Counts &) const = default;
};
Counts counts(Connection &conn, qint64 id);
// The statement counts() runs, with the count's Id as its one parameter.
QString countsSql(const Connection &conn);

// The lists of a count: statements with the parameter :id, every one with
// the columns Code, Name, Model, Department, Place, keeper and Note.
// Ordered, the engine orders the rows; otherwise the statement has the
// columns of listOrder, for a dataset to keep them in that order
// (Dataset::setRowOrder), and ends with its conditions.
enum class ListKind { Expected, Found, Missing, Misplaced, Unknown };
QString listSql(const Connection &conn, ListKind kind, bool ordered = true);
QString listTitle(ListKind kind);
// What names a row of a list (a whole number): the item's Id, or in the
// list of codes not on the books the scan's Id (ScanId), since a code
// that no item has has no item.
QString listKey(ListKind kind);
// The columns a list is kept in order by, as listSql(…, false) names them:
// the same order as listSql's ORDER BY on SQLite (texts by their bytes).
QStringList listOrder(ListKind kind);
// The rows of a list whose key (listKey) is one of :ids (Dialect::idList),
// besides :id: after a scan, a list reads again only the rows it changed.
QString listRowsSql(const Connection &conn, ListKind kind);

struct CloseOptions {
    bool transfer = true;            // a draft transfer for the misplaced items
    std::vector<qint64> writeOff;    // the missing items (Asset Ids) to draft write-offs for
    QString writeOffMode;            // 销账方式 of every write-off draft, a name from the code list
    QDate day = QDate::currentDate(); // the bills' date
};

struct DraftBill {
    QString code;
    qint64 id = 0;
    int items = 0;
};

struct CloseOutcome {
    std::vector<DraftBill> transfers;
    std::vector<DraftBill> writeOffs;
    QStringList notes; // items left off the drafts, and why
};

// How many write-offs the codes of `day` still allow (-1: no limit), for
// the close to tell before the clerk chooses.
qint64 writeOffsLeft(Connection &conn, const QDate &day);

// Closes a count (freezes it) and saves the draft bills, untallied, in one
// transaction. Throws DataError when the count is closed already, when
// write-offs are asked for without a write-off mode from the code list, when
// the day has fewer bill codes left than bills to draft, or the register
// refuses; nothing is then written.
CloseOutcome close(Connection &conn, qint64 id, const QString &user, const CloseOptions &options,
                   const QDateTime &now = QDateTime::currentDateTime());

} // namespace Stocktake
