#pragma once
#include <QtGlobal>
#include <optional>
#include <vector>

class Connection;
class Dialect;
#include <QStringList>

// Which ledger items were added, changed or deleted since a moment, so a
// list of a million items can be brought up to date by reading those few
// again instead of all of them.
//
// The register keeps a change stamp per item in AssetStamp, written by
// triggers on Asset, so every writer (this program, another copy of it on
// another desk, the command-line tool) leaves one:
// - SQLite: every update or delete of an item stamps its Id with the next
//   number of a counter (writers take turns, so the numbers rise in the
//   order the changes are committed). New items need no stamp: their Ids
//   rise too, and every Id above the highest seen is new.
// - PostgreSQL: every insert, update or delete stamps the Ids it touched
//   with the id of its transaction. Transactions commit in any order, so
//   the moment to read from is the oldest transaction still running then:
//   every change not yet seen belongs to it or to a later one.
namespace ItemChanges {

// The table, its index and the triggers; for a new register and the
// upgrade of an older one (each statement may be run again).
QStringList installStatements(const Dialect &d);

// A moment to find changes from. Taken before the rows it stands for are
// read: a change committed in between is then read twice, never missed.
struct Since {
    qint64 stamp = 0;         // SQLite: the highest stamp; PostgreSQL: the oldest running transaction
    qint64 highestId = 0;     // SQLite: the highest item Id
    qint64 dataVersion = -1;  // SQLite: PRAGMA data_version of the connection
    qint64 ownChanges = -1;   // SQLite: rows the connection itself has changed so far
    bool valid = false;       // false: the register keeps no stamps
};
Since now(Connection &conn);

// The Ids of the items added, changed or deleted since `since` (a few
// read already may be among them); nothing when the register keeps no
// stamps, so the caller reads everything again. On SQLite nothing is
// asked of the file when no connection has written to it since.
std::optional<std::vector<qint64>> changedSince(Connection &conn, const Since &since);

} // namespace ItemChanges
