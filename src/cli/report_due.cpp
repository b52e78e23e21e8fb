#include "cli/report.h"
#include "queries/duelist.h"
#include "reports/engine/reportdata.h"
#include "reports/engine/reporttemplate.h"

// 到期提醒 on the command line: the list the window shows, for --date (the
// day taken as today, today by default) and --days (how far ahead an end of
// life is told, 30 by default).
namespace {

int daysOption(const CliReportRequest &req)
{
    if (!req.options.contains(QStringLiteral("--days")))
        return DueList::DefaultDays;
    const QString text = req.options.value(QStringLiteral("--days")).trimmed();
    bool ok = false;
    const int days = text.toInt(&ok);
    if (!ok || days < 0 || days > 3650)
        throw ReportError(QStringLiteral("--days 应为 0 到 3650 之间的整数：%1").arg(text));
    return days;
}

QList<CliReportColumn> dueColumns()
{
    return {{"Kind", "类别", {}},         {"Code", "单据编号/物品编号", {}}, {"ItemCode", "物品编号", {}}, {"ItemName", "物品名称", {}},
            {"Who", "人员/部门", {}},     {"DueDate", "到期日期", "date"},  {"Days", "天数", "0"},         {"DaysText", "逾期/剩余", {}}};
}

} // namespace

void registerDueReports()
{
    CliReport due;
    due.summary = QStringLiteral("到期提醒：逾期未还的借出单、逾期未完成的维修单、--days 天内（默认 30）到使用年限的物品（--date 为当天，默认今天）");
    due.dates = CliReportDates::Single;
    due.options = {QStringLiteral("--days")};
    due.build = [](const CliReportRequest &req) {
        const int days = daysOption(req);
        CliReportOutput out;
        out.templateName = QLatin1String(DueList::Template);
        out.rows = std::make_unique<RowsReportData>(DueList::rows(DueList::read(*req.conn, req.date, days)));
        out.variables = DueList::printVariables(req.organisationName, req.date, days);
        out.columns = dueColumns();
        return out;
    };
    registerReport(QStringLiteral("due-list"), due);
}
