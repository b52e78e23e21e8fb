/*
 * Registers three command-line reports over the asset ledger: item cards, item labels and the
 * whole ledger as a workbook. ledgerRows and wholeLedger open read-only Datasets on the request's
 * connection. They wrap them in ReportData objects that take ownership, so each dataset lives
 * exactly as long as the rows the report engine reads. Each registered build callback fills a
 * CliReportOutput with a template name, rows, print variables and export columns. The ledger
 * report sets no template and no variables, and it takes its columns from the Asset schema rather
 * than from a fixed list.
 */
#include "cli/report.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "data/money.h"
#include "reports/engine/itemprints.h"
#include "reports/engine/reportdata.h"
#include "reports/engine/reporttemplate.h"
#include "data/schema.h"
#include "reference/refshared.h"

namespace {

// A dataset that the rows of a report own.
class OwnedDatasetData : public ReportData {
public:
    // m_rows is built from *m_ds, which works only because m_ds is declared first and so is
    // initialised first; swapping the two fields would dereference an empty pointer.
    explicit OwnedDatasetData(std::unique_ptr<Dataset> ds) : m_ds(std::move(ds)), m_rows(*m_ds) {}
    // The three accessors only forward to the DatasetReportData view, which reads the owned
    // dataset.
    int rowCount() const override { return m_rows.rowCount(); }
    QStringList fieldNames() const override { return m_rows.fieldNames(); }
    QVariant value(int row, int field) const override { return m_rows.value(row, field); }

private:
    // Members are destroyed in reverse order, so m_rows goes before the dataset it reads.
    std::unique_ptr<Dataset> m_ds;
    DatasetReportData m_rows;
};

// The ledger in the order the ledger window keeps (by category), the whole
// of it or the branch of one category (--category ID: it and every category below it).
std::unique_ptr<ReportData> ledgerRows(const CliReportRequest &req)
{
    Connection &conn = *req.conn;
    auto ds = std::make_unique<Dataset>(&conn);
    const QString category = req.options.value(QStringLiteral("--category")).trimmed();
    QString where;
    if (req.options.contains(QStringLiteral("--category"))) {
        // The category must exist as an AssetType Id before any filtering; the count comes back as
        // a QVariant.
        const QVariant known = conn.scalar(QStringLiteral("select count(*) from AssetType where Id = :id"), QVariantMap{{QStringLiteral("id"), category}});
        // An empty --category value, or one naming no category, raises ReportError instead of
        // printing an empty report.
        if (category.isEmpty() || known.toInt() == 0)
            throw ReportError(QStringLiteral("没有编号为“%1”的物品分类").arg(category));
        where = QStringLiteral(" where %1 = :type").arg(conn.dialect().left(conn.quote(QStringLiteral("Type")), int(category.size())));
        // The Id itself is bound as a parameter; only its length enters the SQL text.
        ds->setParam(QStringLiteral("type"), category);
    }
    // Without --category, where is empty and the whole Asset table is read, ordered by category
    // and then by code.
    ds->setSql(QStringLiteral("select * from Asset%1 order by %2, Code").arg(where, conn.quote(QStringLiteral("Type"))));
    ds->setReadOnly(true);
    ds->open();
    return std::make_unique<OwnedDatasetData>(std::move(ds));
}

// The whole ledger with each item's category as the ledger window shows it
// ("[code]name", which 物品台帐导入 reads back): the rows own both datasets.
class LedgerData : public ReportData {
public:
    // items' typeName lookup points at types.get(), so the category dataset must be kept with the
    // rows for as long as they are read.
    LedgerData(std::unique_ptr<Dataset> types, std::unique_ptr<ReportData> items) : m_types(std::move(types)), m_items(std::move(items)) {}
    int rowCount() const override { return m_items->rowCount(); }
    QStringList fieldNames() const override { return m_items->fieldNames(); }
    QVariant value(int row, int field) const override { return m_items->value(row, field); }

private:
    // Declared before m_items, so it is destroyed after it, and the lookup target outlives the
    // dataset that uses it.
    std::unique_ptr<Dataset> m_types;
    std::unique_ptr<ReportData> m_items;
};

std::unique_ptr<ReportData> wholeLedger(const CliReportRequest &req)
{
    Connection &conn = *req.conn;
    auto types = std::make_unique<Dataset>(&conn);
    types->setSql(Reference::selectAll(conn, QStringLiteral("AssetType"), conn.quote(QStringLiteral("Code"))));
    types->setReadOnly(true);
    Reference::addNodeLabel(*types, 1 << 20, true);
    types->open();
    auto items = std::make_unique<Dataset>(&conn);
    items->setSql(QStringLiteral("select * from Asset order by %1, Code").arg(conn.quote(QStringLiteral("Type"))));
    items->setReadOnly(true);
    // typeName finds each item's Type among the Ids of types and shows that row's Text;
    // ledgerColumns exports typeName in Type's place.
    items->addLookupField(QStringLiteral("typeName"), QStringLiteral("Type"), types.get(), QStringLiteral("Id"), QStringLiteral("Text"));
    items->open();
    return std::make_unique<LedgerData>(std::move(types), std::make_unique<OwnedDatasetData>(std::move(items)));
}

// Every column of the ledger but its keys, under the captions the windows
// show: a workbook a clerk can edit and bring into another register.
QList<CliReportColumn> ledgerColumns()
{
    QList<CliReportColumn> out;
    // Columns come out in schema order, so the workbook's column order follows the Asset table
    // definition.
    for (const ColumnDef &c : Schema::table(QStringLiteral("Asset"))->columns) {
        if (c.name == QLatin1String("Id") || c.name == QLatin1String("Add_Id"))
            continue;
        // Type is replaced by the typeName lookup but keeps Type's own label as its caption.
        if (c.name == QLatin1String("Type")) {
            out.append({QStringLiteral("typeName"), c.label, {}});
            continue;
        }
        // State always gets the caption 状态; any other column uses its label, or its name when the
        // label is empty.
        const QString title = c.name == QLatin1String("State") ? QStringLiteral("状态") : c.label.isEmpty() ? c.name : c.label;
        // The format follows the column type. Money doubles are grouped with two decimals (1234.5
        // → 1,234.50). Other doubles show up to two decimals (2.5 → 2.5). Integers and bytes are
        // plain, and text gets no format.
        const QString format = c.type == ColumnType::Date                                         ? QStringLiteral("date")
                               : c.type == ColumnType::Double && Money::isField(c.name)           ? QStringLiteral("#,##0.00")
                               : c.type == ColumnType::Double                                     ? QStringLiteral("0.##")
                               : c.type == ColumnType::Integer || c.type == ColumnType::Byte      ? QStringLiteral("0")
                                                                                                  : QString();
        out.append({c.name, title, format});
    }
    return out;
}

QList<CliReportColumn> cardColumns()
{
    return {{"Code", "物品编号", {}},          {"Name", "物品名称", {}},          {"Model", "规格型号", {}},
            {"Unit", "计量单位", {}},          {"Price", "物品原值", "#,##0.00"},     {"Manufacturer", "生产厂商", {}},
            {"ManufactureDate", "生产日期", "date"}, {"ManufactureCode", "出厂编号", {}}, {"Firm", "供应厂商", {}},
            {"BuyDate", "采购日期", "date"},   {"Transactor", "经办人员", {}},    {"Place", "存放位置", {}},
            {"BuildDate", "建档日期", "date"}, {"AppType", "增加方式", {}},       {"Department", "使用部门", {}},
            {"User", "使用人员", {}},          {"keeper", "保管人员", {}},        {"TechnicalState", "技术状态", {}},
            {"Makeof", "详细配置", {}}};
}

QList<CliReportColumn> labelColumns()
{
    return {{"Code", "物品编号", {}},         {"Name", "物品名称", {}},
            {"Model", "规格型号", {}},        {"Manufacturer", "生产厂家", {}},
            {"ManufactureDate", "出厂日期", "date"}, {"keeper", "保管人员", {}}};
}

} // namespace

void registerItemReports()
{
    CliReport cards;
    cards.summary = QStringLiteral("物品卡片，每页三张（整个台帐，或 --category ID 一个分类及其下级）");
    cards.options = {QStringLiteral("--category")};
    cards.build = [](const CliReportRequest &req) {
        CliReportOutput out;
        out.templateName = QLatin1String(ItemCardsTemplate);
        // Cards and labels share ledgerRows, so --category narrows both in the same way.
        out.rows = ledgerRows(req);
        out.variables = itemCardVariables(req.organisationName);
        out.columns = cardColumns();
        return out;
    };
    registerReport(QStringLiteral("item-cards"), cards);

    CliReport labels;
    labels.summary = QStringLiteral("物品标签，每页两栏十张（整个台帐，或 --category ID 一个分类及其下级）");
    labels.options = {QStringLiteral("--category")};
    labels.build = [](const CliReportRequest &req) {
        CliReportOutput out;
        out.templateName = QLatin1String(ItemLabelsTemplate);
        // Labels set no print variables, unlike cards.
        out.rows = ledgerRows(req);
        out.columns = labelColumns();
        return out;
    };
    registerReport(QStringLiteral("item-labels"), labels);

    CliReport ledger;
    ledger.summary = QStringLiteral("整个物品台帐，每个物品一行、全部字段（只用于 --csv 或 --xlsx，可用 import-items 导入另一个数据库）");
    // The ledger declares no options and always reads every item; wholeLedger never looks at
    // --category.
    ledger.build = [](const CliReportRequest &req) {
        CliReportOutput out;
        out.rows = wholeLedger(req);
        out.columns = ledgerColumns();
        return out;
    };
    registerReport(QStringLiteral("ledger"), ledger);
}
