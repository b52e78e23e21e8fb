/*
 * Describes the statistical reports' windows and print-outs. Each StatReport pairs a key and a
 * Chinese title with its columns, then a trailing count. A column gives the field name, its
 * heading, its least width and its display format. The field names are the aliases the
 * ReportQueries statements give their columns (TypeCode, qcsl, zcxz and so on), so each column
 * finds its values by name in the rows. The ReportVariables functions fill the heading values
 * printed with a report, formatting dates with reportHeadingDate and reportHeadingPeriod.
 * OwnedDatasetRows gives a report the rows of a dataset it owns by forwarding every read to a
 * DatasetReportData built over that dataset.
 */
#include "reports/statreports.h"

#include "data/dataset.h"

namespace StatReports {

namespace {
// Money everywhere in these windows and print-outs: two decimals with thousands separators.
const QString Money = QStringLiteral("#,##0.00");
} // namespace

StatReport categorySummary()
{
    // The figures stand in the order the summary statement selects them: opening count and value,
    // additions, write-offs, then closing ones. The format "0" shows counts as whole numbers and
    // Money shows values in cents.
    return {QStringLiteral("category-summary"), QStringLiteral("物品分类汇总报表"),
            // The least widths: the window widens each column to its title, its
            // figures and its total, and the name to the longest name, so all ten
            // columns stand side by side on a 1024×768 screen.
            {{"Code", "资产分类编号", 60, {}}, {"name", "资产分类名称", 100, {}}, {"qcsl", "期初数量", 50, "0"}, {"qcjz", "期初价值", 70, Money},
             {"zjsl", "增加数量", 50, "0"}, {"zjjz", "增加价值", 70, Money}, {"xzsl", "销账数量", 50, "0"}, {"xzjz", "销账价值", 70, Money},
             {"qmsl", "期末数量", 50, "0"}, {"qmjz", "期末价值", 70, Money}},
            2};
}

StatReport categoryList()
{
    return {QStringLiteral("category-list"), QStringLiteral("物品分类明细列表"),
            {{"TypeCode", "分类编号", 90, {}}, {"TypeName", "分类名称", 103, {}}, {"Code", "物品编号", 90, {}}, {"Name", "物品名称", 167, {}},
             {"Model", "规格型号", 128, {}}, {"Makeof", "详细配置", 238, {}}, {"BuyDate", "启用日期", 96, "date"}, {"Price", "物品原值", 71, Money}},
            4};
}

StatReport departmentList()
{
    return {QStringLiteral("department-list"), QStringLiteral("部门物品分类明细列表"),
            {{"Department", "所属部门", 226, {}}, {"TypeCode", "分类编号", 102, {}}, {"TypeName", "分类名称", 173, {}}, {"Code", "物品编号", 118, {}},
             {"Name", "物品名称", 166, {}}, {"Model", "规格型号", 113, {}}, {"Makeof", "详细配置", 180, {}}, {"BuyDate", "启用日期", 90, "date"},
             {"Price", "物品原值", 80, Money}},
            5};
}

// spare is a percentage, shown with at most two decimals. zjnx is the life the query has already
// set to 120 months where the item has none, not the stored NumberofYear, so this column is never
// empty.
StatReport maturedList()
{
    return {QStringLiteral("matured-list"), QStringLiteral("到期物品明细列表"),
            {{"TypeCode", "分类编号", 90, {}}, {"TypeName", "分类名称", 103, {}}, {"Code", "资产编号", 90, {}}, {"Name", "资产名称", 153, {}},
             {"Model", "资产型号", 88, {}}, {"Makeof", "详细配置", 113, {}}, {"BuyDate", "启用日期", 86, "date"}, {"Price", "资产原值", 71, Money},
             {"spare", "残值率[%]", 73, "0.##"}, {"zjnx", "折旧年限[月]", 92, "0"}, {"zjfs", "折旧方式", 98, {}}, {"zcxz", "资产现值", 74, Money}},
            4};
}

StatReport additionsList()
{
    return {QStringLiteral("additions-list"), QStringLiteral("新增物品明细列表"),
            {{"TypeCode", "分类编号", 90, {}}, {"TypeName", "分类名称", 103, {}}, {"Code", "物品编号", 108, {}}, {"Name", "物品名称", 196, {}},
             {"Model", "规格型号", 158, {}}, {"Makeof", "详细配置", 164, {}}, {"BuyDate", "启用日期", 86, "date"}, {"Price", "物品原值", 71, Money}},
            4};
}

StatReport writeoffsList()
{
    return {QStringLiteral("writeoffs-list"), QStringLiteral("销账物品明细列表"),
            {{"TypeCode", "分类编号", 90, {}}, {"TypeName", "分类名称", 135, {}}, {"Code", "物品编号", 113, {}}, {"Name", "物品名称", 186, {}},
             {"Model", "规格型号", 88, {}}, {"Makeof", "详细配置", 113, {}}, {"BuyDate", "启用日期", 86, "date"}, {"DiscardDate", "销账日期", 90, "date"},
             {"Price", "物品原值", 71, Money}},
            4};
}

// The loan and repair lists have a trailing count of 0, where every list above has 2, 4 or 5.
StatReport loanList()
{
    return {QStringLiteral("loan-list"), QStringLiteral("物品借出查询"),
            {{"Code", "借用单号", 100, {}}, {"AssetCode", "物品编号", 100, {}}, {"Name", "物品名称", 157, {}}, {"Model", "规格型号", 100, {}},
             {"Loaner", "借用人员", 80, {}}, {"Loankeeper", "借出人员", 80, {}}, {"LoanDate", "借用日期", 90, "date"},
             {"BackDate", "归还日期", 90, "date"}, {"StateName", "单据状态", 90, {}}},
            0};
}

StatReport repairList()
{
    return {QStringLiteral("repair-list"), QStringLiteral("物品维修单查询"),
            {{"Code", "维修单号", 100, {}}, {"AssetCode", "物品编号", 100, {}}, {"Name", "物品名称", 157, {}}, {"Model", "规格型号", 100, {}},
             {"ServiceDept", "维修单位", 82, {}}, {"Deliver", "送出人员", 80, {}}, {"ServiceDate", "送出日期", 90, "date"},
             {"BackDate", "取回日期", 90, "date"}, {"StateName", "单据状态", 90, {}}},
            0};
}

// The period goes under datespac here but under cxrq in periodVariables, the same key
// dateVariables uses for a single day.
ReportVariables summaryVariables(const QString &organisation, const QDate &from, const QDate &to)
{
    ReportVariables v;
    v.values = {{QStringLiteral("dwmc"), organisation}, {QStringLiteral("datespac"), reportHeadingPeriod(from, to)}};
    return v;
}

ReportVariables dateVariables(const QString &organisation, const QDate &date)
{
    ReportVariables v;
    v.values = {{QStringLiteral("dwmc"), organisation}, {QStringLiteral("cxrq"), reportHeadingDate(date)}};
    return v;
}

ReportVariables periodVariables(const QString &organisation, const QDate &from, const QDate &to)
{
    ReportVariables v;
    v.values = {{QStringLiteral("dwmc"), organisation}, {QStringLiteral("cxrq"), reportHeadingPeriod(from, to)}};
    return v;
}

ReportVariables organisationVariables(const QString &organisation)
{
    ReportVariables v;
    v.values = {{QStringLiteral("dwmc"), organisation}};
    return v;
}

} // namespace StatReports

// m_rows is built on *m_ds, so this relies on m_ds being declared before m_rows. Members are
// initialised in declaration order, and if m_ds came later it would still be null when m_rows is
// made.
OwnedDatasetRows::OwnedDatasetRows(std::unique_ptr<Dataset> ds)
    : m_ds(std::move(ds)), m_rows(std::make_unique<DatasetReportData>(*m_ds))
{
}

// Defined here, where dataset.h is included, so the owned Dataset is deleted where its type is
// complete.
OwnedDatasetRows::~OwnedDatasetRows() = default;

// Each read goes to the DatasetReportData, which answers from the owned dataset. That dataset
// lives as long as this object, so the rows stay readable while the report holds it.
int OwnedDatasetRows::rowCount() const
{
    return m_rows->rowCount();
}

QStringList OwnedDatasetRows::fieldNames() const
{
    return m_rows->fieldNames();
}

QVariant OwnedDatasetRows::value(int row, int field) const
{
    return m_rows->value(row, field);
}
