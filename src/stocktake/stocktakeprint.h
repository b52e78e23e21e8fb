#pragma once
#include "reports/engine/reportdata.h"
#include "reports/engine/reportlayout.h"

#include <memory>

class Connection;

// The stocktake's two print-outs, through the report engine:
//   the checklist before counting: the items expected, grouped by place,
//   each with the barcode of its code and a box to tick;
//   the result: the counts, then the missing, misplaced, unknown and found
//   items, one section each.
namespace StocktakePrint {

inline const char *const ChecklistTemplate = "stocktake-checklist";
inline const char *const ResultTemplate = "stocktake-result";

struct Output {
    std::unique_ptr<RowsReportData> rows;
    ReportVariables vars;
};

// Throws DataError when the count does not exist.
Output checklist(Connection &conn, qint64 id, const QString &organisationName);
Output result(Connection &conn, qint64 id, const QString &organisationName);

} // namespace StocktakePrint
