/*
 * Describes each of the seven bill windows as a BillWindowDescription value that BillWindow::build
 * turns into widgets. Small helpers fill BillEditor, BillFrameSetup and BillAppendValue records,
 * and one function per bill kind assembles its list statement, columns, forms, combo lists, Append
 * values and print-out name. billWindowDescription picks that function by BillKind. Nothing here
 * touches the database or the widgets: each call builds a fresh description. Every field or alias
 * named must match a column of the list statement (or of the lines' table) for the builder's bound
 * editors and lookups to find it.
 */
#include "bills/billwindowdescription.h"

// The seven bill windows, each as the clerk sees it: its list, its forms
// (label, field, row, column, span), the names its combos offer, what 增加
// puts into a new bill and its print-out. BillWindow builds them.
//
// In the list statements below, "+State=" compares the state of a tallied
// bill as a value: the engine then reads the month's bills through the
// date's index instead of every tallied bill through the state's.

namespace {

// Column alignments for BillColumn. A column given neither keeps BillColumn's default, which is
// the same as Left.
const Qt::Alignment Centre = Qt::AlignCenter;
const Qt::Alignment Left = Qt::AlignLeft | Qt::AlignVCenter;

// Fills the position fields only. The access stays Editable and objectName stays empty until
// readOnly(), withLine() or named() returns a copy with them changed.
BillEditor editor(BillEditor::Kind kind, const QString &field, const QString &label, int row, int col, int span)
{
    BillEditor e;
    e.kind = kind;
    e.field = field;
    e.label = label;
    e.row = row;
    e.col = col;
    e.span = span;
    return e;
}
// span counts label/editor pairs, so on the three-pair grid a span of 3 fills the row. The builder
// gives the editor span*2-1 grid columns: a span of 2 takes 3 columns, its label sitting in the
// first column of the pair.
BillEditor line(const QString &field, const QString &label, int row, int col, int span = 1)
{
    return editor(BillEditor::Line, field, label, row, col, span);
}
BillEditor date(const QString &field, const QString &label, int row, int col, int span = 1)
{
    return editor(BillEditor::Date, field, label, row, col, span);
}
BillEditor combo(const QString &field, const QString &label, int row, int col, int span = 1)
{
    return editor(BillEditor::Combo, field, label, row, col, span);
}
// The register's category tree; the field holds the category's Id.
BillEditor categories(const QString &field, const QString &label, int row, int col)
{
    // The builder opens the AssetType lookup once, when any form lists an editor of this kind, and
    // the tree reads its categories from there.
    return editor(BillEditor::Categories, field, label, row, col, 1);
}
// The framed memo across the form, on its own row.
BillEditor memo(const QString &field, const QString &title, int row) { return editor(BillEditor::Memo, field, title, row, 0, 3); }

// order is appended as it stands. The callers pass Code or Name, which decides the order the staff
// names take in the combos.
QString staffSql(const QString &order) { return QStringLiteral("select Name from Staffer order by ") + order; }
// Shared by the transfer's and the loan's department combos.
const QString Departments = QStringLiteral("select Name from Department order by Code");

// The frame of a window whose heading is its caption; four legend labels
// make the list colour four states.
BillFrameSetup frame(BillKind kind, const QString &caption, const QString &table, const QString &listSql, const QStringList &legend)
{
    // caption and heading start the same; repairCompletion alone sets a heading of its own
    // afterwards.
    BillFrameSetup s;
    s.kind = kind;
    s.caption = s.heading = caption;
    s.table = table;
    s.listSql = listSql;
    s.legend = legend;
    // The four-state colouring is on only when the legend holds exactly four labels.
    s.fourState = legend.size() == 4;
    return s;
}

// Values that build()'s onAppend handler writes into a new bill: Maker writes the login's name,
// Today the start (00:00) of the frame's today.
BillAppendValue maker(const QString &field) { return {field, BillAppendValue::Maker}; }
BillAppendValue today(const QString &field) { return {field, BillAppendValue::Today}; }

// The item's fields as most windows name them.
QStringList itemFields(const QString &code, const QString &name, const QString &model)
{
    // The order matters: makeItemBox reads entries 0 to 4 as code, name, model, manufacturer and
    // configuration, and the fifth becomes a read-only memo.
    return {code, name, model, QStringLiteral("Manufacturer"), QStringLiteral("Makeof")};
}

// A return window edits the tallied bills (and those whose return is entered) of a statement
// that joins their item in, shows that item and neither appends, deletes
// nor prints.
BillWindowDescription returning(BillFrameSetup s)
{
    // A return window edits only bills that are already tallied, or whose return is entered but
    // not yet tallied. Untallied bills belong to the loan or repair window.
    s.editableStates = {BillState::Tallied, BillState::ReturnUntallied};
    // The return windows' list statements join Asset as B, so the bill's key is named through its
    // alias A.
    s.keyColumn = QStringLiteral("A.Id");
    s.appends = false;
    BillWindowDescription w;
    w.frame = s;
    // lookedUp is false because the statement joins the item's columns in under these aliases.
    // Shown gives the item box without "..." or the scan field. No Append values or template name
    // are set, so build() sets no onAppend and the window does not print.
    w.item = {itemFields("AssetCode", "Name", "Model"), false, BillItem::Shown};
    return w;
}

BillWindowDescription acquisition()
{
    BillWindowDescription w;
    // Untallied bills are listed whatever their date. Bills in any later state are listed only
    // when their BuildDate lies between :minDate and :maxDate.
    const QString list = QStringLiteral("Select * from Asset_Add where State=%1 or (State>%1 and BuildDate>=:minDate and BuildDate<=:maxDate) "
                                        "order by Code")
                             .arg(BillState::Untallied);
    // fourState follows from how many labels BillState::legend returns for this bill.
    w.frame = frame(BillKind::Acquisition, "物品增加单维护", "Asset_Add", list, BillState::legend("增加单"));

    // Width 0 leaves the Controller column at the view's own width.
    w.columns = {{"Code", "单据编号", 126, Centre}, {"BuildDate", "制单日期", 115, Centre},
                 {"Name", "物品名称", 152}, {"Controller", "制单人员", 0, Centre}};
    // The second form has stretch 1, so it takes the panel's spare height. The acquisition has
    // neither an item box nor a lines box, since its item is made by its tally.
    w.forms = {
        {"单据信息",
         {
             line("Code", "单据编号", 0, 0, 2), date("BuyDate", "购置日期", 0, 2),
             combo("Firm", "供应厂商", 1, 0, 3),
             combo("AppType", "增加方式", 2, 0), line("AddNumber", "增加数量", 2, 1), combo("Transactor", "经办人员", 2, 2),
             combo("Checker", "验收人员", 3, 0), combo("Controller", "制单人员", 3, 1), date("BuildDate", "制单日期", 3, 2),
         }},
        {"物品信息",
         {
             categories("Type", "物品类型", 0, 0).named("AssetTypeDBLookupTreeView"), line("Name", "物品名称", 0, 1, 2),
             line("Model", "规格型号", 1, 0), combo("Unit", "计量单位", 1, 1), line("Price", "物品原值", 1, 2),
             combo("Manufacturer", "生产厂商", 2, 0), date("ManufactureDate", "生产日期", 2, 1), line("ManufactureCode", "出厂编号", 2, 2),
             memo("Makeof", "详细配置", 3),
         },
         1},
    };
    // Each entry fills the combos of its fields with one statement's names. build() finds each
    // combo by its lowercased field among the editors it made, so every field here names a Combo
    // editor of this window. The three staff combos share one list.
    w.choices = {
        {{"Unit"}, "select Name from Units"},
        {{"Manufacturer"}, "select Name from Factory"},
        {{"Firm"}, "select Name from Firm"},
        {{"AppType"}, "select Name from AddMode"},
        {{"Checker", "Transactor", "Controller"}, staffSql("Code")},
    };
    // BuyDate and BuildDate both start at the frame's today; the clerk changes BuyDate when it
    // differs.
    w.append = {maker("Controller"), today("BuildDate"), today("BuyDate")};
    w.templateName = QString::fromUtf8(BillTemplates::Acquisition);
    return w;
}

BillWindowDescription transfer()
{
    BillWindowDescription w;
    const QString list = QStringLiteral("Select * from Asset_Move where State=%1 or (+State=%2 and BuildDate>=:minDate and BuildDate<=:maxDate) "
                                        "order by Code")
                             .arg(BillState::Untallied)
                             .arg(BillState::Tallied);
    w.frame = frame(BillKind::Transfer, "物品调拨单维护", "Asset_Move", list, BillState::legend("调拨单"));

    // The transfer's list shows no item columns; the items appear per line.
    w.columns = {{"Code", "单据编号", 0, Centre}, {"ToDept", "调入部门", 207, Centre}};
    w.forms = {
        {"单据信息",
         {
             line("Code", "单据编号", 0, 0), date("MoveDate", "调拨日期", 0, 1),
             combo("FromDept", "调出部门", 1, 0), combo("FromMgr", "调出部门经手人", 1, 1),
             combo("ToDept", "调入部门", 2, 0), combo("ToMgr", "调入部门经手人", 2, 1),
             combo("Manager", "批准人员", 3, 0), combo("Controller", "制单人员", 3, 1), date("BuildDate", "制单日期", 3, 2),
             memo("Summary", "备注", 4),
         }},
    };
    // The lines name the items.
    w.item.fields = itemFields("Assetcode", "Name", "Model");
    // When lines are present, build() uses these names for the lookups on the lines dataset rather
    // than on the bill list, and makes no item box.
    w.item.lookedUp = true;
    BillLines l;
    l.table = QStringLiteral("Asset_Move_Item");
    // addLines reads the lines of every listed bill and shows those of the current bill by
    // matching MoveId to its Id.
    l.billKey = QStringLiteral("MoveId");
    l.title = QStringLiteral("调拨物品明细");
    l.addTip = QStringLiteral("增加调拨资产");
    l.addName = QStringLiteral("AddMoveBtn");
    l.removeTip = QStringLiteral("删除调拨资产");
    l.removeName = QStringLiteral("DelMoveBtn");
    l.gridName = QStringLiteral("AssetMoveItemDBGridEh");
    l.columns = {{"Assetcode", "物品编号", 147, Centre}, {"Name", "物品名称", 162, Centre}, {"Model", "规格型号", 112, Centre},
                 {"Makeof", "详细配置", 225}, {"Manufacturer", "生产厂商", 148}};
    l.listTab = QStringLiteral("物品列表");
    l.detailTab = QStringLiteral("物品明细");
    l.detail.editors = {
        combo("Place", "存放位置", 0, 0).withLine(), combo("keeper", "调入部门保管员", 0, 1).withLine(),
        line("TechnicalState", "技术状态", 1, 0, 2).withLine(),
        line("Assetcode", "物品编号", 2, 0).readOnly(), line("Name", "物品名称", 2, 1).readOnly(),
        line("Model", "规格型号", 3, 0).readOnly(), line("Manufacturer", "生产厂商", 3, 1).readOnly(),
        memo("Makeof", "详细配置", 4).readOnly(),
    };
    // A line starts where its item is now, with its keeper and state; a
    // line left as it came keeps them.
    l.fromItem = {QStringLiteral("Place"), QStringLiteral("keeper"), QStringLiteral("TechnicalState")};
    // The detail form's Place and keeper combos go into the same editor map as the bill's, so the
    // choices below can fill them too.
    w.lines = l;
    w.choices = {
        {{"Place"}, "select Name from Positions"},
        {{"FromDept", "ToDept"}, Departments},
        {{"FromMgr", "ToMgr", "keeper", "Manager", "Controller"}, staffSql("Name")},
    };
    // Id comes first, so the bill has its key before the other values are set. newTransferBillId
    // picks at random a key that neither the list nor Asset_Move holds, and throws after 100
    // failed tries.
    w.append = {{"Id", BillAppendValue::NewTransferId}, maker("Controller"), today("MoveDate"), today("BuildDate")};
    w.templateName = QString::fromUtf8(BillTemplates::Transfer);
    return w;
}

BillWindowDescription writeOff()
{
    BillWindowDescription w;
    const QString list = QStringLiteral("Select * from Asset_Discard where State=%1 or (+State=%2 and BuildDate>=:minDate and BuildDate<=:maxDate) "
                                        "order by Code")
                             .arg(BillState::Untallied)
                             .arg(BillState::Tallied);
    w.frame = frame(BillKind::WriteOff, "物品销账单维护", "Asset_Discard", list, BillState::legend("销账单"));

    // lookedUp is true because the list statement reads only Asset_Discard, so the item's fields
    // come from lookups by AssetId. Chosen adds "..." beside the code and the scan field above.
    w.item = {itemFields("AssetCode", "name", "Model"), true, BillItem::Chosen};
    w.columns = {{"Code", "单据编号", 114, Centre}, {"name", "物品名称", 162, Centre}, {"DecType", "销账类型", 68, Centre}};
    w.forms = {
        {"单据信息",
         {
             line("Code", "单据编号", 0, 0), date("DecDate", "销账日期", 0, 1),
             combo("DecType", "销账方式", 1, 0), combo("Manager", "批准人员", 1, 1),
             combo("Transactor", "经办人员", 2, 0), combo("Controller", "制单人员", 2, 1), date("BuildDate", "制单日期", 2, 2),
             memo("Cause", "销账原因", 3),
         }},
    };
    w.choices = {
        {{"DecType"}, "select Name from DecMode"},
        {{"Manager", "Transactor", "Controller"}, staffSql("Name")},
    };
    // Controller takes the login's name; DecDate and BuildDate start at today.
    w.append = {maker("Controller"), today("DecDate"), today("BuildDate")};
    w.templateName = QString::fromUtf8(BillTemplates::WriteOff);
    return w;
}

BillWindowDescription loan()
{
    BillWindowDescription w;
    const QString list = QStringLiteral("Select * from Asset_Loan where State=%1 or (State>%1 and LoanDate>=:minDate and LoanDate<=:maxDate) "
                                        "order by Code")
                             .arg(BillState::Untallied);
    // The loan and the loan return share Asset_Loan and the same legend, so the colours of a state
    // agree in both windows.
    w.frame = frame(BillKind::Loan, "物品借出单维护", "Asset_Loan", list, BillState::legend("借出", "归还"));

    // "Modle": the loan's print-out names the model so.
    w.item = {itemFields("AssetCode", "Name", "Modle"), true, BillItem::Chosen};
    w.columns = {{"Code", " 单据编号", 0, Centre}, {"Name", "物品名称", 157}, {"Loaner", "借用人员"}};
    w.forms = {
        {"单据信息",
         {
             line("Code", "单据编号", 0, 0), date("LoanDate", "借出日期", 0, 1),
             combo("LoanDept", "借用部门", 1, 0), combo("Loaner", "借用人员", 1, 1),
             date("IntendBackDate", "预计归还日期", 2, 0), combo("Loankeeper", "借出人员", 2, 1),
             line("LoanTechState", "借出时技术状态", 3, 0, 2),
         }},
    };
    w.choices = {
        {{"LoanDept"}, Departments},
        {{"Loaner", "Loankeeper"}, staffSql("Name")},
    };
    // Loankeeper (借出人员) takes the login's name; the loan's forms have no Controller or BuildDate
    // editor.
    w.append = {maker("Loankeeper"), today("LoanDate")};
    w.templateName = QString::fromUtf8(BillTemplates::Loan);
    return w;
}

// Returns a loan: the returning fields above the loan's, which it only shows.
BillWindowDescription loanReturn()
{
    // Untallied loans are not listed. Tallied loans and those with a return entered always are;
    // returned ones only when their LoanDate falls between :minDate and :maxDate. The aliases give
    // the item columns the names that itemFields("AssetCode", "Name", "Model") expects.
    const QString list = QStringLiteral(
        "Select A.Id, A.Code as Code, A.AssetId, A.LoanDate, A.Loaner, A.LoanDept, A.Loankeeper, A.LoanTechState, A.IntendBackDate, "
        "A.State, A.BackDate, A.Backer, A.BackKeeper, A.BackTechState, B.Code as AssetCode, B.Name as Name, B.Model as Model, "
        "B.Manufacturer as Manufacturer, B.Makeof as Makeof from Asset_Loan A left join Asset B on A.AssetId=B.Id "
        "where A.State=%1 or A.State=%2 or (+A.State=%3 and A.LoanDate>=:minDate and A.LoanDate<=:maxDate) order by A.Code")
        .arg(BillState::Tallied).arg(BillState::ReturnUntallied).arg(BillState::Returned);
    // It shares Asset_Loan with the loan window but, through returning(), edits only the later
    // states.
    BillWindowDescription w = returning(frame(BillKind::LoanReturn, "物品归还单维护", "Asset_Loan", list, BillState::legend("借出", "归还")));

    w.columns = {{"Code", "单据编号", 0, Centre}, {"Name", "借出的物品名称", 157}, {"Loaner", "借用人员"}};
    w.forms = {
        {"归还单据信息",
         {
             date("BackDate", "归还日期", 0, 0), combo("Backer", "归还人员", 0, 1), combo("BackKeeper", "接收人员", 0, 2),
             memo("BackTechState", "归还时技术状态", 1),
         }},
        {"借出单据信息",
         {
             line("Code", "单据编号", 0, 0).readOnly(), date("LoanDate", "借出日期", 0, 1).readOnly(),
             line("LoanDept", "借用部门", 0, 2).readOnly(),
             line("Loaner", "借用人员", 1, 0).readOnly(), date("IntendBackDate", "预计归还日期", 1, 1).readOnly(),
             line("Loankeeper", "借出人员", 1, 2).readOnly(),
             line("LoanTechState", "借出时技术状态", 2, 0, 3).readOnly(),
         }},
    };
    // Only the two returning combos get lists. The loan's fields appear here as read-only line
    // editors, not combos.
    w.choices = {{{"Backer", "BackKeeper"}, staffSql("Code")}};
    return w;
}

BillWindowDescription repair()
{
    BillWindowDescription w;
    const QString list = QStringLiteral("Select * from Asset_Service where State=%1 or (State>%1 and ServiceDate>=:minDate and ServiceDate<=:maxDate) "
                                        "order by Code")
                             .arg(BillState::Untallied);
    // As with the loan, bills past Untallied are listed only within the date range, here by
    // ServiceDate.
    w.frame = frame(BillKind::Repair, "物品维修单维护", "Asset_Service", list, BillState::legend("维修", "完成"));

    w.item = {itemFields("Assetcode", "name", "Model"), true, BillItem::Chosen};
    // ServiceDept widens to its longest text as the rows come in.
    w.columns = {{"Code", "单据编号", 0, Centre}, {"name", "物品名称", 157, Centre},
                 {"ServiceDept", "维修单位", 82, Left, true}, {"ServiceDate", "维修日期"}};
    w.forms = {
        {"单据信息",
         {
             line("Code", "单据编号", 0, 0), date("ServiceDate", "维修日期", 0, 1),
             line("ServiceDept", "维修单位", 1, 0, 3),
             date("IntendBackDate", "预计完成日期", 2, 0), combo("Deliver", "送修人员", 2, 1),
             memo("Cause", "维修原因", 3),
         }},
    };
    w.choices = {{{"Deliver"}, staffSql("Name")}};
    // The repair appends only its date; no editor takes the login's name.
    w.append = {today("ServiceDate")};
    w.templateName = QString::fromUtf8(BillTemplates::Repair);
    return w;
}

// Completes a repair: the completion's fields above the repair's, which it only shows.
BillWindowDescription repairCompletion()
{
    const QString list = QStringLiteral(
        "Select A.Id, A.Code as Code, A.AssetId, A.ServiceDate, A.ServiceDept, A.Deliver, A.Cause, A.IntendBackDate, A.State, "
        "A.BackDate, A.Fee, A.BackKeeper, B.Code as AssetCode, B.Name as Name, B.Model as Model, B.Manufacturer as Manufacturer, "
        "B.Makeof as Makeof from Asset_Service A left join Asset B on A.AssetId=B.Id "
        "where A.State=%1 or A.State=%2 or (+A.State=%3 and A.ServiceDate>=:minDate and A.ServiceDate<=:maxDate) order by A.Code")
        .arg(BillState::Tallied).arg(BillState::ReturnUntallied).arg(BillState::Returned);
    // It follows the same pattern as the loan return, over Asset_Service with the repair's legend.
    BillWindowDescription w = returning(frame(BillKind::RepairCompletion, "物品维修完成单维护", "Asset_Service", list, BillState::legend("维修", "完成")));
    // This overrides the heading that frame() copied from the caption, so here the two differ.
    w.frame.heading = QStringLiteral("维修完成单维护");

    w.columns = {{"Code", "维修单号", 0, Centre}, {"Name", "物品名称", 157, Centre},
                 {"ServiceDept", "维修单位", 0, Left, true}, {"ServiceDate", "维修日期"}};
    w.forms = {
        {"物品维修完成单据信息",
         {
             date("BackDate", "完成日期", 0, 0), line("Fee", "维修费用", 0, 1), combo("BackKeeper", "接收人员", 0, 2),
         }},
        {"物品维修单据信息",
         {
             line("Code", "单据编号", 0, 0).readOnly(), date("ServiceDate", "维修日期", 0, 1).readOnly(),
             line("ServiceDept", "维修单位", 0, 2).readOnly(),
             date("IntendBackDate", "预计完成日期", 1, 0).readOnly(), line("Deliver", "送修人员", 1, 1).readOnly(),
             memo("Cause", "维修原因", 2).readOnly(),
         }},
    };
    // BackKeeper is the only combo; the repair's own fields are shown as read-only editors.
    w.choices = {{{"BackKeeper"}, staffSql("Code")}};
    return w;
}

} // namespace

BillWindowDescription billWindowDescription(BillKind kind)
{
    // Each call builds a fresh description; nothing is cached between windows.
    switch (kind) {
    case BillKind::Acquisition: return acquisition();
    case BillKind::Transfer: return transfer();
    case BillKind::WriteOff: return writeOff();
    case BillKind::Loan: return loan();
    case BillKind::LoanReturn: return loanReturn();
    case BillKind::Repair: return repair();
    case BillKind::RepairCompletion: return repairCompletion();
    }
    // Reached only by a value outside the seven kinds, which then gets the acquisition window.
    return acquisition();
}
