#pragma once
#include <QStringList>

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
//                  AssetId is empty when no item has the code (账外).
namespace StocktakeTables {

// The tables and indexes, for a new register and the upgrade of an older
// one (each statement may be run again).
QStringList installStatements(const Dialect &d);

} // namespace StocktakeTables
