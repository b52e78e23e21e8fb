#pragma once
#include <QStringList>

class Connection;
class Dialect;

// The tables of the stocktake (资产盘点), kept beside the register's own:
//
//   Stocktake      one count: what it covers (a department with or without
//                  its sub-departments, a place, or a category and those
//                  below it), who opened and closed it, whether it is closed.
//   StocktakeItem  the items expected there, frozen when the count was
//                  opened, with where the register had them then.
//   StocktakeScan  each code scanned, once: the unique index on
//                  (StocktakeId, Code) lets the database settle a code that
//                  several clerks scan at the same moment, on any number of
//                  desks; a code scanned again only counts its repeats.
//                  AssetId is empty when no item has the code (账外);
//                  Expected says whether the count expected its item,
//                  settled when the code is stored (the expected items
//                  never change).
//
// A count keeps its counts in its own row (ExpectedCount, ScanCount,
// FoundCount, RepeatCount), written in the transaction that stores each
// scan: the counts after a scan are read from one row, not by counting
// every scan and every expected item again.
namespace StocktakeTables {

// The tables and indexes, for a new register and the upgrade of an older
// one (each statement may be run again).
QStringList installStatements(const Dialect &d);
// Adds the kept counts and the scans' Expected flag to the tables of
// installStatements, where they lack them, and fills them from what the
// tables hold (a new register after installStatements, the upgrade of an
// older one; may be run again).
void addCounts(Connection &conn);

} // namespace StocktakeTables
