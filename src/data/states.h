#pragma once
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <optional>

// The State columns by name: what an item's or a bill's number means, what
// the windows call it, and the SQL that reads it. The numbers are what the
// register stores (and what registers brought in from the old program hold):
// never renumber them.

// `column IN (a,b)`: the rows whose state is one of `states`.
QString stateInSql(const QString &column, std::initializer_list<int> states);

// Asset.State: where an item is.
namespace ItemState {
constexpr int InUse = 0;       // 正常使用: as acquired, or back from a loan or a repair
constexpr int InUsePlaced = 1; // 正常使用 too: entered on the ledger card, or placed by a transfer
constexpr int Lent = 2;        // 借出未归还
constexpr int InRepair = 3;    // 维修未完成
constexpr int WrittenOff = 4;  // 已经销账
constexpr int Highest = WrittenOff;

// In normal use (0 and 1 mean the same to every reader): a new bill may take it.
constexpr bool inUse(int state) { return state < Lent; }
// Not written off: counted by a stocktake, listed with the new items.
constexpr bool onBooks(int state) { return state < WrittenOff; }

// The name the windows show ("正常使用" for 0 and 1, "借出未归还" ...);
// empty for a number no state has.
QString name(int state);
// The state a name stands for: "正常使用" is 1, as the ledger card enters
// an item. Nothing for a name no state has.
std::optional<int> fromName(const QString &name);
// What a scan or a count says of an item out of use: "已借出", "正在维修",
// "已销账"; empty for an item in use and for a number no state has.
QString note(int state);

// The same tests as SQL over a State column (`column` already quoted).
QString inUseSql(const QString &column);      // column < 2
QString onBooksSql(const QString &column);    // column < 4
QString writtenOffSql(const QString &column); // column >= 4
// CASE column WHEN 2 THEN '已借出' ... ELSE '' END: note() in a statement.
QString noteSql(const QString &column);
} // namespace ItemState

// The State of a bill table. Acquisition, transfer and write-off bills use
// the first two; a loan or a repair carries both halves on one row and uses
// all four (the repair's completion is its return).
namespace BillState {
constexpr int Untallied = 0;       // 未登帐: may be edited, deleted, printed and tallied
constexpr int Tallied = 1;         // 已登帐: frozen; a loan's or repair's item is out
constexpr int ReturnUntallied = 2; // the return entered, not tallied; nothing in the program
                                   // stores it, but the return windows take it like 1
constexpr int Returned = 3;        // the return tallied
constexpr int Highest = Returned;

// The bill windows' legend, one label per state: "增加单未登帐",
// "增加单已登帐" for a bill of two states; for a loan or a repair its two
// halves' names before 未登帐 and 已登帐 ("借出…", "归还…").
QStringList legend(const QString &bill);
QStringList legend(const QString &out, const QString &back);
// The query windows' name of a loan's or a repair's state ("借用未归还",
// "维修已完成" ...); empty for a number no state has.
QString loanName(int state);
QString repairName(int state);
} // namespace BillState
