/*
 * Shows the loan or the repair bills of a date window, chosen by Kind. A read-only dataset built
 * from LoanQueries feeds a grid on the left, and read-only bound boxes on the right show the
 * fields of the dataset's current row. openList replaces the statement and reopens the dataset for
 * a date window; the state box then narrows the open rows with an in-memory filter. print previews
 * the dataset under a guard, and showBill brings a given bill into view.
 */
#include "queries/loanquerywindow.h"

#include "bills/billframe.h"
#include "common/boundeditors.h"
#include "common/datagrid.h"
#include "common/gridexport.h"
#include "common/prompter.h"
#include "common/shortcuts.h"
#include "common/topbar.h"
#include "common/treewindow.h"
#include "common/uilook.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "data/errors.h"
#include "data/states.h"
#include "queries/loanqueries.h"
#include "queries/readonlyform.h"
#include "reports/engine/reportdata.h"
#include "reports/engine/reportpreview.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Set by tests to fix the day the opening window is counted from; an invalid date means the real
// today.
QDate s_today;

QDate todayNow()
{
    return s_today.isValid() ? s_today : QDate::currentDate();
}

struct Box {
    const char *label;
    const char *field;
    bool date;
    // fullRow puts the box on a row of its own and lets its editor span three grid columns.
    bool fullRow;
    bool money = false; // two decimals with thousands separators
};

} // namespace

void BillStateQueryWindow::setTodayForTests(const QDate &d)
{
    s_today = d;
}

bool BillStateQueryWindow::showBill(qint64 id)
{
    if (!m_list->isOpen())
        return false;
    // A bill hidden by the state filter is looked for again with the filter off: choosing index 0
    // fires currentIndexChanged, whose handler clears the filter. A closed bill outside the date
    // window is not in the dataset at all, so the answer is then false.
    if (!m_list->locate(QStringLiteral("Id"), id) && m_state->currentIndex() != 0)
        m_state->setCurrentIndex(0); // shows every state
    if (!m_list->locate(QStringLiteral("Id"), id))
        return false;
    // The grid row follows the dataset's current row, which locate has just moved to the bill.
    m_grid->selectRow(m_list->currentRow());
    return true;
}

BillStateQueryWindow::BillStateQueryWindow(Kind kind, Connection *conn, QWidget *parent)
    : DateQueryWindow(conn, parent), m_kind(kind)
{
    const bool loans = kind == Kind::Loans;
    setWindowTitle(loans ? QStringLiteral("物品借出查询") : QStringLiteral("物品维修单查询"));
    setObjectName(loans ? QStringLiteral("TAssetLoanQueryForm") : QStringLiteral("TAssetServiceQueryForm"));
    setFont(UiLook::font(15));

    auto *bar = new TopBar(loans ? QStringLiteral("物品借出单查询") : QStringLiteral("物品维修单查询"), this);
    bar->addDateWindow(m_from, m_to);
    m_state = new QComboBox(bar);
    m_state->setObjectName(QStringLiteral("StateComboBox"));
    m_state->setEditable(false);
    m_state->addItems(loans ? LoanQueries::loanStateChoices() : LoanQueries::repairStateChoices());
    bar->addWidget(m_state);
    QToolButton *refreshBtn = bar->addButton(QStringLiteral("刷新"), QStringLiteral("RefreshBtn"));
    bar->addStretch();
    QToolButton *printBtn = bar->addButton(QStringLiteral("打印"), QStringLiteral("PrintBtn"));
    QToolButton *closeBtn = bar->addButton(QStringLiteral("退出"), QStringLiteral("CloseBtn"));

    m_list = new Dataset(conn, this);
    auto *splitter = new QSplitter(this);
    m_grid = new DataGrid(m_list, splitter);
    m_grid->setObjectName(QStringLiteral("AssetAddDBGridEh"));
    m_grid->setRowColor([](const Dataset &ds, int row) {
        const QVariant s = ds.storageValue(row, QStringLiteral("State"));
        // A row with a null state keeps the grid's default colour, which the invalid QColor asks
        // for.
        return s.isNull() ? QColor() : BillFrame::stateColour(s.toInt(), true);
    });

    auto *right = new QWidget(splitter);
    auto *rightLay = new QVBoxLayout(right);
    auto addBoxes = [&](const QString &title, const std::vector<Box> &boxes) {
        auto *group = new QGroupBox(title, right);
        auto *g = new QGridLayout(group);
        int r = 0, c = 0;
        for (const Box &b : boxes) {
            // A full-row box never shares its row, so it moves to a fresh one first.
            if (b.fullRow && c != 0) {
                ++r;
                c = 0;
            }
            auto *label = formLabel(QString::fromUtf8(b.label), group);
            const QString field = QLatin1String(b.field);
            // Only the repair fee uses a money box. Dates get a date editor and everything else a
            // line editor; all are made read-only below.
            QLineEdit *editor = b.money ? readOnlyMoneyBox(m_list, field, group)
                                : b.date  ? static_cast<QLineEdit *>(new BoundDateEdit(m_list, field, group))
                                          : static_cast<QLineEdit *>(new BoundLineEdit(m_list, field, group));
            editor->setObjectName(field);
            editor->setReadOnly(true);
            UiLook::applyEditorLook(editor);
            g->addWidget(label, r, c * 2);
            g->addWidget(editor, r, c * 2 + 1, 1, b.fullRow ? 3 : 1);
            // Two boxes fill a row, their labels in grid columns 0 and 2. In the loan list, Code
            // and LoanDate take row 0, LoanDept and Loaner row 1, and IntendBackDate and
            // Loankeeper row 2. LoanTechState takes all of row 3, its editor over columns 1 to 3,
            // and BackDate starts row 4.
            if (b.fullRow || ++c == 2) {
                ++r;
                c = 0;
            }
        }
        rightLay->addWidget(group);
    };
    if (loans) {
        addBoxes(QStringLiteral("单据信息"),
                 {{"单  据  编  号", "Code", false, false}, {"借出日期", "LoanDate", true, false}, {"借  用  部  门", "LoanDept", false, false},
                  {"借用人员", "Loaner", false, false}, {"预计 归还 日期", "IntendBackDate", true, false}, {"借出人员", "Loankeeper", false, false},
                  {"借出时技术状态", "LoanTechState", false, true}, {"实际 归还 日期", "BackDate", true, false}, {"归还人员", "Backer", false, false},
                  {"接收人员", "BackKeeper", false, false}, {"归还时技术状态", "BackTechState", false, false}, {"单据状态", "StateName", false, false}});
    } else {
        addBoxes(QStringLiteral("单据信息"),
                 {{"单 据  编 号", "Code", false, false}, {"维 修  日 期", "ServiceDate", true, false}, {"维 修  单 位", "ServiceDept", false, false},
                  {"送 修  人 员", "Deliver", false, false}, {"预计完成日期", "IntendBackDate", true, false}, {"实际完成日期", "BackDate", true, false},
                  {"维 修  费 用", "Fee", false, false, true}, {"接收人员", "BackKeeper", false, false}, {"单 据  状 态", "StateName", false, false}});
        auto *cause = new QGroupBox(QStringLiteral("维修原因"), right);
        auto *memo = new BoundMemo(m_list, QStringLiteral("Cause"), cause);
        memo->setReadOnly(true);
        UiLook::applyEditorLook(memo);
        (new QVBoxLayout(cause))->addWidget(memo);
        rightLay->addWidget(cause);
    }
    addBoxes(QStringLiteral("物品信息"), {{"物品编号", "AssetCode", false, false}, {"物品名称", "Name", false, false},
                                          {"规格型号", "Model", false, false}, {"生产厂商", "Manufacturer", false, false}});
    auto *makeof = new QGroupBox(QStringLiteral("详细配置"), right);
    auto *memo = new BoundMemo(m_list, QStringLiteral("Makeof"), makeof);
    memo->setReadOnly(true);
    UiLook::applyEditorLook(memo);
    (new QVBoxLayout(makeof))->addWidget(memo);
    rightLay->addWidget(makeof, 1);
    auto *legend = new QHBoxLayout;
    // There is one legend label per state, coloured like the grid rows of that state; a state with
    // no colour shows in cream.
    const QStringList names = loans ? BillState::legend(QStringLiteral("借出"), QStringLiteral("归还"))
                                    : BillState::legend(QStringLiteral("维修"), QStringLiteral("完成"));
    for (int s = 0; s < names.size(); ++s) {
        auto *l = new QLabel(names[s], right);
        l->setFrameShape(QFrame::Box);
        l->setAlignment(Qt::AlignCenter);
        l->setAutoFillBackground(true);
        QPalette p = l->palette();
        const QColor c = BillFrame::stateColour(s, true);
        p.setColor(QPalette::Window, c.isValid() ? c : UiLook::Cream);
        l->setPalette(p);
        legend->addWidget(l);
    }
    rightLay->addLayout(legend);
    GridExport::enable(m_grid, windowTitle());
    bar->addExportButtons(m_grid, printBtn);
    splitter->addWidget(GridExport::withStatusLine(m_grid, splitter));
    splitter->addWidget(right);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({360, 640});

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(bar);
    lay->addWidget(splitter, 1);

    // Opening: one calendar month back to today, every state.
    const LoanQueries::DateWindow opening = LoanQueries::openingWindow(todayNow());
    m_from->setDate(opening.from);
    m_to->setDate(opening.to);
    // The list is opened before the grid has columns, so openList skips fitting here; the columns
    // are fitted once they are added below.
    openList(opening.from, opening.to);

    m_grid->addColumn(QStringLiteral("Code"), QStringLiteral("单据编号"), 110);
    m_grid->addColumn(QStringLiteral("Name"), QStringLiteral("物品名称"), 157);
    if (loans) {
        m_grid->addColumn(QStringLiteral("Loaner"), QStringLiteral("借用人员"), 80);
    } else {
        m_grid->setColumnFitsText(m_grid->addColumn(QStringLiteral("ServiceDept"), QStringLiteral("维修单位"), 82));
        m_grid->addColumn(QStringLiteral("ServiceDate"), QStringLiteral("维修日期"), 90, Qt::AlignCenter, DatasetModel::Format::Date);
    }
    m_grid->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    m_grid->fitColumns();

    connect(refreshBtn, &QToolButton::clicked, this, [this] { refresh(); });
    connect(m_state, &QComboBox::currentIndexChanged, this, [this] { applyStateChoice(); });
    connect(printBtn, &QToolButton::clicked, this, [this] { print(); });
    connect(closeBtn, &QToolButton::clicked, this, [this] { TreeWindow::closeWindow(this); });
    Shortcuts::bindAll(this);
}

void BillStateQueryWindow::openList(const QDate &from, const QDate &to)
{
    try {
        // Closing first lets the statement and parameters be replaced; a DataError is reported to
        // the user rather than leaving the window.
        m_list->close();
        if (m_kind == Kind::Loans)
            LoanQueries::applyLoans(*m_list, LoanQueries::loans(m_conn->dialect(), from, to));
        else
            LoanQueries::applyRepairs(*m_list, LoanQueries::repairs(m_conn->dialect(), from, to));
        m_list->open();
    } catch (const DataError &e) {
        Prompter::instance().report(e, this);
    }
    // With no columns yet, as on the opening read, there is nothing to fit.
    if (m_grid && m_grid->gridModel()->columnCount() > 0)
        m_grid->fitColumns();
}

void BillStateQueryWindow::applyStateChoice()
{
    const QString filter = LoanQueries::stateChoiceFilter(m_state->currentIndex());
    // Filtering is switched off first so that choice 0 shows every row. Any other choice sets its
    // text, turns filtering back on and moves to the first matching row.
    m_list->setFiltered(false);
    if (filter.isEmpty())
        return;
    m_list->setFilterText(filter);
    m_list->setFiltered(true);
    m_list->first();
}

void BillStateQueryWindow::print()
{
    // The guard freezes the grid and puts the cursor back, also when the report fails.
    DatasetStateGuard guard(*m_list);
    const DatasetReportData rows(*m_list);
    ReportVariables vars;
    // dwmc, the organisation name, is the only variable passed to the list templates here.
    vars.values.insert(QStringLiteral("dwmc"), BillFrame::organisationName());
    previewReport(m_kind == Kind::Loans ? QStringLiteral("loan-list") : QStringLiteral("repair-list"), rows, vars, this);
}
