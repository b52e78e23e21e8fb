/*
 * Builds a read-only window for looking up what one staffer has on loan: a department tree above a
 * staff list on the left, and a stack of record panels for that staffer's loans on the right.
 * Choosing a tree node filters the staff list by department id prefix, and the loans dataset
 * follows the current staffer as its master, so the panels change with the staff row. Nothing here
 * can be edited. Print previews the loaded loans as the "loan-list" report, with the organisation
 * name passed in as a variable.
 */
#include "queries/personalloanswindow.h"
#include "queries/readonlyform.h"

#include "bills/billframe.h"
#include "common/datagrid.h"
#include "common/gridexport.h"
#include "common/datasettree.h"
#include "common/prompter.h"
#include "common/shortcuts.h"
#include "common/recordpanels.h"
#include "common/topbar.h"
#include "common/treewindow.h"
#include "common/uilook.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "data/errors.h"
#include "data/filter.h"
#include "queries/loanqueries.h"
#include "reference/refshared.h"
#include "reports/engine/reportdata.h"
#include "reports/engine/reportpreview.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

PersonalLoansWindow::PersonalLoansWindow(Connection *conn, QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("个人借用物品查询"));
    setObjectName(QStringLiteral("TUserLoanListForm"));
    setFont(UiLook::font(15));
    // Identifiers are quoted by the connection, so the SQL fits whatever dialect it speaks.
    auto q = [conn](const char *id) { return conn->quote(QLatin1String(id)); };

    m_depts = new Dataset(conn, this);
    m_depts->setSql(QStringLiteral("select * from %1 order by %2").arg(q("Department"), q("Code")));
    m_depts->setReadOnly(true);
    Reference::addNodeLabel(*m_depts, 60, false);
    // If opening fails, the error is reported over this window and the dataset stays closed; the
    // rest of the window is still built.
    openOrTell(m_depts, this);
    m_staff = new Dataset(conn, this);
    m_staff->setTable(QStringLiteral("Staffer"));
    m_staff->setReadOnly(true);
    openOrTell(m_staff, this);
    // The loans of the current person, read again whenever the person changes.
    m_loans = new Dataset(conn, this);
    LoanQueries::applyLoans(*m_loans, LoanQueries::personalLoans(conn->dialect(), QString()));
    // m_staff is the master: its current row supplies the parameters the loans are read with.
    m_loans->setMasterByParams(m_staff);
    // Opened after m_staff, which it follows, is already open.
    openOrTell(m_loans, this);

    auto *bar = new TopBar(QStringLiteral("个人借用物品查询"), this);
    bar->addStretch();
    QToolButton *printBtn = bar->addButton(QStringLiteral("打印"), QStringLiteral("PrintBtn"));
    QToolButton *closeBtn = bar->addButton(QStringLiteral("退出"), QStringLiteral("CloseBtn"));

    auto *outer = new QSplitter(Qt::Horizontal, this);
    auto *left = new QSplitter(Qt::Vertical, outer);
    m_tree = new DatasetTreeView(m_depts, left);
    m_tree->setObjectName(QStringLiteral("DeptdxDBTreeView"));
    m_tree->setExpandOnSelect(true);
    m_tree->treeModel()->setHint(&Reference::fullNodeLabel);
    UiLook::applyDataAreaLook(m_tree);
    m_staffGrid = new DataGrid(m_staff, left);
    m_staffGrid->setObjectName(QStringLiteral("StafferDBGridEh"));
    m_staffGrid->addColumn(QStringLiteral("Code"), QStringLiteral("职员编号"));
    m_staffGrid->addColumn(QStringLiteral("Name"), QStringLiteral("姓名"), 84);
    m_staffGrid->addColumn(QStringLiteral("Sex"), QStringLiteral("性别"), 32, Qt::AlignCenter);
    m_staffGrid->addColumn(QStringLiteral("Birthday"), QStringLiteral("出生日期"), 0, Qt::AlignCenter, DatasetModel::Format::Date);
    // Clicking a header does not re-sort the staff list.
    m_staffGrid->setSortable(false);
    m_staffGrid->fitColumns();
    GridExport::enable(m_staffGrid, QStringLiteral("个人借用物品查询-职员"));
    left->addWidget(m_tree);
    left->addWidget(m_staffGrid);

    // Each loan as in the loan query: its bill in two columns, then its item.
    struct Line {
        const char *label;
        const char *field;
        bool fullRow;
    };
    // Entries fill left to right, two to a row under setColumns(2); the one marked true takes the
    // whole row by itself.
    static const Line bill[] = {{"单  据  编  号", "Code", false},       {"借出日期", "LoanDate", false},
                                {"借  用  部  门", "LoanDept", false},   {"借用人员", "Loaner", false},
                                {"预计 归还 日期", "IntendBackDate", false}, {"借出人员", "Loankeeper", false},
                                {"借出时技术状态", "LoanTechState", true}, {"实际 归还 日期", "BackDate", false},
                                {"归还人员", "Backer", false},           {"接收人员", "BackKeeper", false},
                                {"归还时技术状态", "BackTechState", false}, {"单据状态", "StateName", false}};
    static const Line item[] = {{"物品编号", "AssetCode", false}, {"物品名称", "Name", false}, {"规格型号", "Model", false}, {"生产厂商", "Manufacturer", false}};
    // The lambda builds each panel; every editor it adds is looked up again by field and made
    // read-only.
    m_panels = new RecordPanelList(
        m_loans,
        [](RecordPanel &p) {
            p.setColumns(2);
            // Generic, so it takes either array by reference and the range-for knows its length.
            auto lines = [&p](const QString &heading, const auto &list) {
                p.addHeading(heading);
                for (const Line &l : list) {
                    p.addLine(QString::fromUtf8(l.label), QLatin1String(l.field), l.fullRow);
                    // qobject_cast gives null for an editor that is not a QLineEdit, and that
                    // editor is left as it is.
                    if (auto *e = qobject_cast<QLineEdit *>(p.editorOf(QLatin1String(l.field))))
                        e->setReadOnly(true);
                }
            };
            lines(QStringLiteral("单据信息"), bill);
            lines(QStringLiteral("物品信息"), item);
            p.addMemo(QStringLiteral("详细配置"), QStringLiteral("Makeof"));
            if (auto *m = qobject_cast<QPlainTextEdit *>(p.editorOf(QStringLiteral("Makeof"))))
                m->setReadOnly(true);
        },
        2, outer);
    m_panels->setNaturalHeight(true);
    outer->addWidget(left);
    outer->addWidget(m_panels);
    // Extra width goes to the loan panels, not to the left pane.
    outer->setStretchFactor(1, 1);
    // The left pane is as wide as the staff list, every column whole.
    UiLook::keepFirstPane(outer, [this](int total) { return std::min(m_staffGrid->wholeWidth(), total / 2); });

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(bar);
    lay->addWidget(outer, 1);

    connect(m_tree, &DatasetTreeView::nodeSelected, this, [this](const QString &key) { chooseDepartment(key); });
    connect(printBtn, &QToolButton::clicked, this, [this] { print(); });
    // Closes through TreeWindow, not a plain close().
    connect(closeBtn, &QToolButton::clicked, this, [this] { TreeWindow::closeWindow(this); });
    Shortcuts::bindAll(this);
}

void PersonalLoansWindow::chooseDepartment(const QString &id)
{
    // Keeps every staffer whose Dept_Id begins with the trimmed key, so key "01 " keeps both "01"
    // and "0102".
    m_staff->filterTo(Filter::startsWith(QStringLiteral("Dept_Id"), id.trimmed()));
}

void PersonalLoansWindow::print()
{
    // The guard puts the loans dataset back as it was once the report has read its rows.
    DatasetStateGuard guard(*m_loans);
    const DatasetReportData rows(*m_loans);
    ReportVariables vars;
    // The report reads the organisation name from the variable "dwmc".
    vars.values.insert(QStringLiteral("dwmc"), BillFrame::organisationName());
    previewReport(QStringLiteral("loan-list"), rows, vars, this);
}
