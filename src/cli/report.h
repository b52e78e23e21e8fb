#pragma once
#include "reports/engine/reportlayout.h"
#include "reports/reportqueries.h"

#include <QDate>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class Connection;
class ReportData;

// zentrav-cli report NAME --db FILE [--date D | --from D --to D] (--pdf OUT | --csv OUT | --xlsx OUT)
//
// Every printed report and list registers itself here under a name, with
// what it needs: a single date, a period or none, and any options of its own
// (e.g. "--category"). Given the request it returns its template, its rows,
// its variables and the columns of its CSV export.

// Which dates a report takes.
enum class CliReportDates { None, Single, Period };

struct CliReportRequest {
    Connection *conn = nullptr;
    QDate date;               // Single: --date, today by default
    QDate from, to;           // Period: --from/--to, the previous calendar month by default
    QMap<QString, QString> options; // the report's own options, by name with the dashes ("--category")
    QString organisationName; // from the register's settings (variable dwmc)
    QDate today;              // the printing date
};

struct CliReportColumn {
    QString field;  // a field of the rows
    QString title;  // the CSV header
    QString format; // a report display format ("date", "0.##" …); empty: the value's natural form
};

struct CliReportOutput {
    QString templateName;               // for --pdf
    // The rows; a list read by one statement may leave them empty and name
    // the statement in `query` instead: its CSV and its workbook are then
    // written as the rows come (forEachBatch), and the rows are read whole
    // only for a PDF.
    std::unique_ptr<ReportData> rows;
    std::optional<ReportQuery> query;
    ReportVariables variables;
    QList<CliReportColumn> columns;     // for --csv and --xlsx; empty: every field under its own name
};

// One report or list as zentrav-cli knows it: its help line, its dates and
// options, and how its rows are made.
struct CliReport {
    QString summary;                    // one line for the command's help
    CliReportDates dates = CliReportDates::None;
    // Period: the period taken when none is given (empty: the previous calendar month).
    std::function<std::pair<QDate, QDate>(const QDate &today)> defaultPeriod;
    QStringList options;                // options taking a value, e.g. {"--category"}
    // Throws ReportError or DataError with a message for the user on bad input.
    std::function<CliReportOutput(const CliReportRequest &)> build;
};

void registerReport(const QString &name, CliReport report);
QStringList registeredReports();
// The options of the reports' own (--category, --stocktake), each once.
QStringList registeredReportOptions();

// `zentrav-cli report NAME …` with the arguments after "report"; the
// command's entry (reportCommand in commands.h) registers every report first.
int runReport(const QStringList &args);

// The CSV text of rows under the given columns: UTF-8 after a byte-order
// mark, a header row of the titles, fields quoted when they hold a comma, a
// quote or a line break, text that a spreadsheet would run as a formula
// guarded (TableExport::csvField). Money is written as a plain number with
// two decimals (no separators).
QByteArray reportCsv(const ReportData &rows, const QList<CliReportColumn> &columns);

// The workbook of rows under the given columns (TableExport::writeXlsx):
// codes as text, money as money, dates as dates.
bool reportXlsx(const ReportData &rows, const QList<CliReportColumn> &columns, const QString &path, const QString &sheetName, QString *error);

// The CSV of reportCsv() and the workbook of reportXlsx() for the rows of
// `q`, written to `path` as they come, `batchRows` at a time (forEachBatch),
// in the order of `q`: the memory is a batch's, whatever the number of rows,
// and the file appears only when whole. Return the number of rows; throw
// ReportError or DataError on failure.
qint64 reportCsvAsRowsCome(Connection &conn, const ReportQuery &q, const QList<CliReportColumn> &columns, const QString &path,
                           int batchRows = 20000);
qint64 reportXlsxAsRowsCome(Connection &conn, const ReportQuery &q, const QList<CliReportColumn> &columns, const QString &path,
                            const QString &sheetName, int batchRows = 20000);

// The most pages `report … --pdf` writes unless --max-pages allows more.
inline constexpr int CliReportMaxPages = 5000;

// Registrations of each module's reports (report_*.cpp), called once by reportCommand().
void registerItemReports();
void registerStatReports();
void registerStocktakeReports(); // stocktakecmd.cpp
void registerDueReports();       // report_due.cpp
