/*
 * Connects the menu entries to their real windows, and routes each line of the due-reminder window
 * to the window that acts on it. Most entries use plug<W>(). The due list and the initialisation
 * ledger need factory lambdas, because their windows receive callbacks when built. openDueLine
 * opens its target through the registry and shows an information prompt when the item or bill
 * cannot be displayed. switchLedgerToManagementMode switches an existing ledger window over to
 * management mode.
 */
#include "app/childwindows.h"
#include "data/settings.h"
#include "app/childwindowregistry.h"
#include "bills/billwindows.h"
#include "reference/assetledgerwindow.h"
#include "reference/assettypewindow.h"
#include "reference/codetableswindow.h"
#include "reference/deptwindow.h"
#include "reference/staffwindow.h"
#include "reports/engine/itemprints.h"
#include "reports/statwindows.h"
#include "queries/auditlogwindow.h"
#include "queries/loanquerywindow.h"
#include "queries/assethistorywindow.h"
#include "queries/billquerywindow.h"
#include "queries/personalloanswindow.h"
#include "queries/duewindow.h"
#include "common/prompter.h"
#include "login/rights.h"
#include "stocktake/stocktakewindow.h"

namespace {

// A line of 到期提醒 opened: an overdue loan or repair in the window that
// closes it (归还, 维修完成) for a login that may write bills, else in its
// bill query; an item near the end of its life in its history.
void openDueLine(ChildWindowRegistry &registry, QWidget *from, const DueList::Line &line)
{
    bool shown = false;
    if (line.kind == DueList::Kind::EndOfLife) {
        // The cast fails, and shown stays false, when the entry holds a window of another type,
        // such as a placeholder.
        if (auto *w = qobject_cast<AssetHistoryWindow *>(registry.open(QStringLiteral("m_QArchives"))))
            shown = w->showItem(line.itemId);
    } else {
        const bool loan = line.kind == DueList::Kind::Loan;
        // The login's rights choose between the bill window that can close the loan or repair and
        // the read-only bill query for it.
        if (Rights::currentAllows(Rights::Bills)) {
            // A loan goes to m_Back (归还) and a repair to m_Retake (维修完成). The result counts as
            // shown when the bill loads or when pending edits kept the window on its current bill.
            if (auto *w = qobject_cast<BillWindow *>(registry.open(loan ? QStringLiteral("m_Back") : QStringLiteral("m_Retake"))))
                shown = w->frame()->showBill(line.billId) || w->frame()->hasPendingChanges(); // kept: the clerk chose 取消
        } else if (auto *w = qobject_cast<BillStateQueryWindow *>(registry.open(loan ? QStringLiteral("m_QLoan") : QStringLiteral("m_QMaintain")))) {
            shown = w->showBill(line.billId);
        }
    }
    // One prompt covers every failure path, quoting the item's or bill's code according to the
    // line's kind.
    if (!shown)
        Prompter::instance().information(
            line.kind == DueList::Kind::EndOfLife ? QStringLiteral("找不到物品 %1，它可能已被删除。请刷新到期提醒。").arg(line.code)
                                                  : QStringLiteral("找不到单据 %1，它可能已被删除。请刷新到期提醒。").arg(line.code),
            QString(), from);
}

} // namespace

// One line per finished window (see childwindowregistry.h). "m_Archives"
// and "m_AssetArchives" share the ledger window: plug it once.
void plugChildWindows(ChildWindowRegistry &registry)
{
    registry.plug<DeptWindow>(QStringLiteral("m_dept"));
    registry.plug<StaffWindow>(QStringLiteral("m_Staffer"));
    registry.plug<AssetTypeWindow>(QStringLiteral("m_Assetype"));
    registry.plug<CodeTablesWindow>(QStringLiteral("m_Codes"));
    registry.plug<AcquisitionBillWindow>(QStringLiteral("m_AddAsset"));
    registry.plug<TransferBillWindow>(QStringLiteral("m_Prepare"));
    registry.plug<LoanBillWindow>(QStringLiteral("m_Loan"));
    registry.plug<LoanReturnBillWindow>(QStringLiteral("m_Back"));
    registry.plug<RepairBillWindow>(QStringLiteral("m_Maintain"));
    registry.plug<RepairCompletionBillWindow>(QStringLiteral("m_Retake"));
    registry.plug<WriteOffBillWindow>(QStringLiteral("m_DecAsset"));
    registry.plug<StocktakeWindow>(QStringLiteral("m_Stocktake"));
    registry.plug<AssetHistoryWindow>(QStringLiteral("m_QArchives"));
    registry.plug<AcquisitionQueryWindow>(QStringLiteral("m_QAddAsset"));
    registry.plug<TransferQueryWindow>(QStringLiteral("m_QPrepare"));
    registry.plug<WriteOffQueryWindow>(QStringLiteral("m_QDecAsset"));
    registry.plug<LoanQueryWindow>(QStringLiteral("m_QLoan"));
    registry.plug<AuditLogWindow>(QStringLiteral("m_AuditLog"));
    registry.plug<RepairQueryWindow>(QStringLiteral("m_QMaintain"));
    registry.plug<PersonalLoansWindow>(QStringLiteral("m_grloanlist"));
    registry.plug<CategorySummaryWindow>(QStringLiteral("m_QSumy"));
    registry.plug<CategoryListWindow>(QStringLiteral("m_zcfllb"));
    registry.plug<DepartmentListWindow>(QStringLiteral("m_bmzcmxlb"));
    registry.plug<AdditionsListWindow>(QStringLiteral("m_AddList"));
    registry.plug<WriteOffsListWindow>(QStringLiteral("m_decList"));
    registry.plug<MaturedListWindow>(QStringLiteral("m_matureAssetList"));
    // A lambda is needed so the window gets its openLine callback. It holds the registry by
    // reference, so the registry must outlive the due window.
    registry.plug(QStringLiteral("m_Due"), [&registry](QWidget *parent) -> QWidget * {
        auto *w = new DueWindow(Connection::current(), parent);
        // The window itself is passed as the prompt's parent, and its own registry call opens the
        // target window.
        w->openLine = [&registry, w](const DueList::Line &line) { openDueLine(registry, w, line); };
        return w;
    });
    // Plugged by key, so every entry defined with the ledger's key opens this initialisation-mode
    // ledger.
    registry.plug(
        QStringLiteral("m_AssetArchives"),
        [](QWidget *parent) -> QWidget * {
            auto *ledger = new AssetLedgerWindow(Connection::current(), AssetLedgerWindow::Mode::Initialisation, parent);
            // Cards carry the organisation name from the current settings; labels need only the
            // items.
            ledger->printCards = [](AssetLedgerWindow &w) { printItemCards(*w.items(), &w, Settings::current().organisationName()); };
            ledger->printLabels = [](AssetLedgerWindow &w) { printItemLabels(*w.items(), &w); };
            return ledger;
        },
        [](QWidget *w) { return static_cast<AssetLedgerWindow *>(w)->queryClose(); });
}

bool switchLedgerToManagementMode(QWidget *w)
{
    // Any other window, or null, gives false and is left unchanged.
    auto *ledger = qobject_cast<AssetLedgerWindow *>(w);
    if (!ledger)
        return false;
    ledger->setManagementMode();
    return true;
}
