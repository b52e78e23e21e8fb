/*
 * Registers the statistics reports for the command line through add. add wraps a StatReport
 * definition in a CliReport whose build sets the template name and export columns from that
 * definition. A per-report fill callback then supplies the data and the print variables. The six
 * category and detail reports hand back a query built for the connection's SQL dialect. The loan
 * and repair lists instead open their own Dataset, pass it on as owned rows, and default their
 * period to the opening range of the loan query window.
 */
#include "cli/report.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "queries/loanqueries.h"
#include "reports/reportqueries.h"
#include "reports/statreports.h"

// The category summary, the five detail lists and the loan and repair lists.
namespace {

// Each StatColumn's field, title and format is copied, so CSV and workbook columns match the
// printed definition.
QList<CliReportColumn> csvColumns(const StatReport &r)
{
    QList<CliReportColumn> out;
    for (const StatColumn &c : r.columns)
        out.append({c.field, c.title, c.format});
    return out;
}

// defaultPeriod is empty unless given; only the loan and repair lists pass one.
void add(const StatReport &r, const QString &summary, CliReportDates dates, const std::function<void(const CliReportRequest &, CliReportOutput &)> &fill,
         std::function<std::pair<QDate, QDate>(const QDate &)> defaultPeriod = {})
{
    CliReport report;
    report.summary = summary;
    report.dates = dates;
    report.defaultPeriod = std::move(defaultPeriod);
    // r and fill are captured by value because the callback runs long after add returns. The
    // report is registered under r.name, which is also its template name.
    report.build = [r, fill](const CliReportRequest &req) {
        CliReportOutput out;
        out.templateName = r.name;
        out.columns = csvColumns(r);
        // fill runs after the template and columns are set and adds the query or the rows, plus
        // the variables.
        fill(req, out);
        return out;
    };
    registerReport(r.name, report);
}

// The loan and repair lists default to the window their query windows open on.
std::pair<QDate, QDate> queryWindowPeriod(const QDate &today)
{
    // The opening window computed from today becomes the report's default from/to pair.
    const LoanQueries::DateWindow w = LoanQueries::openingWindow(today);
    return {w.from, w.to};
}

} // namespace

void registerStatReports()
{
    using namespace StatReports;
    add(categorySummary(), QStringLiteral("物品分类汇总报表（--from/--to，默认上个月）"), CliReportDates::Period,
        [](const CliReportRequest &req, CliReportOutput &out) {
            // Besides the period, the summary query also takes req.today.
            out.query = ReportQueries::categorySummary(req.conn->dialect(), req.from, req.to, req.today);
            out.variables = summaryVariables(req.organisationName, req.from, req.to);
        });
    add(categoryList(), QStringLiteral("物品分类明细列表：某日持有的物品（--date，默认今天）"), CliReportDates::Single,
        [](const CliReportRequest &req, CliReportOutput &out) {
            out.query = ReportQueries::categoryList(req.conn->dialect(), req.date, req.today);
            out.variables = dateVariables(req.organisationName, req.date);
        });
    add(departmentList(), QStringLiteral("部门物品明细列表：某日各部门持有的物品（--date，默认今天）"), CliReportDates::Single,
        [](const CliReportRequest &req, CliReportOutput &out) {
            out.query = ReportQueries::departmentList(req.conn->dialect(), req.date, req.today);
            out.variables = dateVariables(req.organisationName, req.date);
        });
    add(maturedList(), QStringLiteral("到期资产明细列表：某日已到折旧年限的物品及现值（--date，默认今天）"), CliReportDates::Single,
        [](const CliReportRequest &req, CliReportOutput &out) {
            // Of the date-only reports, this is the one whose query is not given req.today.
            out.query = ReportQueries::maturedList(req.conn->dialect(), req.date);
            out.variables = dateVariables(req.organisationName, req.date);
        });
    add(additionsList(), QStringLiteral("新增物品明细列表（--from/--to，默认上个月）"), CliReportDates::Period,
        [](const CliReportRequest &req, CliReportOutput &out) {
            out.query = ReportQueries::additionsList(req.conn->dialect(), req.from, req.to);
            out.variables = periodVariables(req.organisationName, req.from, req.to);
        });
    add(writeoffsList(), QStringLiteral("销账物品明细列表（--from/--to，默认上个月）"), CliReportDates::Period,
        [](const CliReportRequest &req, CliReportOutput &out) {
            out.query = ReportQueries::writeoffsList(req.conn->dialect(), req.from, req.to, req.today);
            out.variables = periodVariables(req.organisationName, req.from, req.to);
        });
    add(loanList(), QStringLiteral("物品借用单列表：未归还的全部借出单，及借出日期在 --from/--to 内（默认一个月前至今天）的已归还单"), CliReportDates::Period,
        [](const CliReportRequest &req, CliReportOutput &out) {
            auto ds = std::make_unique<Dataset>(req.conn);
            // applyLoans puts the loan query for the period on the dataset, and the dataset is
            // opened before being handed over.
            LoanQueries::applyLoans(*ds, LoanQueries::loans(req.conn->dialect(), req.from, req.to));
            ds->open();
            // OwnedDatasetRows takes the dataset, so it stays open while the rows are printed or
            // exported.
            out.rows = std::make_unique<OwnedDatasetRows>(std::move(ds));
            out.variables = organisationVariables(req.organisationName);
        },
        queryWindowPeriod);
    add(repairList(), QStringLiteral("物品维修单列表：未完成的全部维修单，及维修日期在 --from/--to 内（默认一个月前至今天）的已完成单"), CliReportDates::Period,
        [](const CliReportRequest &req, CliReportOutput &out) {
            auto ds = std::make_unique<Dataset>(req.conn);
            // Same as the loan list, with the repair query.
            LoanQueries::applyRepairs(*ds, LoanQueries::repairs(req.conn->dialect(), req.from, req.to));
            ds->open();
            out.rows = std::make_unique<OwnedDatasetRows>(std::move(ds));
            out.variables = organisationVariables(req.organisationName);
        },
        queryWindowPeriod);
}
