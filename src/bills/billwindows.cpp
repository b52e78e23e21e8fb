// The bill windows once built (billwindowbuild.cpp makes them from their
// descriptions): the item looked up beside a bill, choosing the bill's item,
// the transfer's lines, the scan field and the print-out's rows.
#include "bills/billwindows.h"

#include "common/boundeditors.h"
#include "common/prompter.h"
#include "common/scanfield.h"
#include "common/uilook.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "data/errors.h"
#include "reference/assetpicker.h"
#include "reference/itemlookup.h"
#include "reference/refshared.h"
#include "reports/engine/reportdata.h"
#include "reports/engine/reportlayout.h"

#include <QCloseEvent>
#include <QSqlQuery>
#include <QVBoxLayout>

BillWindow::BillWindow(Connection *conn, BillKind kind, QWidget *parent) : QWidget(parent), m_conn(conn), m_kind(kind)
{
    setFont(UiLook::font(15));
    pickAsset = [this]() { return AssetPickerDialog::chooseAsset(m_conn, this); };
    build(billWindowDescription(kind));
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(m_frame);
    setWindowTitle(m_frame->setup().caption);

    m_frame->fillLists = [this] {
        for (auto &[combos, sql] : m_lists) {
            const QStringList names = Reference::readNames(*m_conn, sql);
            for (BoundComboBox *c : combos)
                c->setChoices(names);
        }
    };
    m_frame->printData = [this](ReportVariables &vars) { return printRows(vars); };
    for (QWidget *w : m_frame->editors())
        UiLook::applyEditorLook(w);
    for (QWidget *w : m_editorOf)
        UiLook::applyEditorLook(w);
    m_frame->changeControlState();
}

BillWindow::~BillWindow() = default;

Dataset *BillWindow::list() const { return m_frame->list(); }

void BillWindow::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    m_frame->showFirstTime(m_frame->today());
}

void BillWindow::closeEvent(QCloseEvent *e) { BillWindows::closeQuery(m_frame, e); }

namespace {
// The item fields shown beside bills, for the items a list of whole numbers names.
QString itemFieldsSql(const Connection &conn)
{
    const auto q = [&conn](const char *id) { return conn.quote(QLatin1String(id)); };
    return QStringLiteral("select %1, %2, %3, %4, %5, %6 from %7 where %8")
        .arg(q("Id"), q("Code"), q("Name"), q("Model"), q("Manufacturer"), q("Makeof"), q("Asset"),
             conn.dialect().inIdList(q("Id"), QStringLiteral(":ids")));
}
} // namespace

// The item fields shown beside a bill, looked up by AssetId among the items
// the listed bills (or their lines) name: read whenever those are read, and
// for each item picked, so a new line shows its item at once.
void BillWindow::addItemLookups(Dataset *ds, const QStringList &names)
{
    if (!m_assets) {
        m_assets = new Dataset(m_conn, this);
        m_assets->setSql(itemFieldsSql(*m_conn));
        m_assets->setReadOnly(true);
        m_assets->setParam(QStringLiteral("ids"), m_conn->dialect().idList({}));
        m_assets->open();
        // Whenever the bills or lines naming the items are read again.
        connect(ds, &Dataset::opened, this, &BillWindow::readItemFields);
    }
    const QStringList from = {QStringLiteral("Code"), QStringLiteral("Name"), QStringLiteral("Model"), QStringLiteral("Manufacturer"),
                              QStringLiteral("Makeof")};
    for (int i = 0; i < names.size(); ++i)
        ds->addLookupField(names[i], QStringLiteral("AssetId"), m_assets, QStringLiteral("Id"), from[i]);
}

void BillWindow::readItemFields()
{
    const Dataset *naming = m_lines ? m_lines : list();
    if (!m_assets || !naming->isOpen())
        return;
    try {
        m_assets->setParam(QStringLiteral("ids"), m_conn->dialect().idList(naming->distinctKeys(QStringLiteral("AssetId"))));
        m_assets->requery();
    } catch (const DataError &e) {
        Prompter::instance().report(e, this);
    }
}

// The picked item as the register holds it now.
void BillWindow::readItemField(qint64 id)
{
    Dataset fresh(m_conn);
    fresh.setSql(itemFieldsSql(*m_conn));
    fresh.setReadOnly(true);
    fresh.setParam(QStringLiteral("ids"), m_conn->dialect().idList({id}));
    fresh.open();
    m_assets->refreshRows(fresh, {id});
}

// ---------------------------------------------------------------- the one-item bills

void BillWindow::chooseAsset()
{
    Dataset *ds = list();
    if (!ds->isOpen() || ds->isEmpty() || !m_frame->currentEditable() || !pickAsset)
        return;
    usePicked(&BillWindow::setItem);
}

// Asks the picker for an item and hands it to `use`; a refusal of the
// register is reported. False when no item was picked.
bool BillWindow::usePicked(void (BillWindow::*use)(qint64))
{
    const std::optional<qint64> id = pickAsset();
    if (!id)
        return false;
    try {
        (this->*use)(*id);
    } catch (const DataError &e) {
        Prompter::instance().report(e, this);
    }
    return true;
}

void BillWindow::setItem(qint64 id)
{
    Dataset *ds = list();
    readItemField(id);
    ds->setValue(QStringLiteral("AssetId"), id);
    ds->post();
}

// ---------------------------------------------------------------- lines

void BillWindow::updateLineEditors()
{
    if (!m_lines)
        return;
    const bool on = m_frame->currentEditable() && !m_lines->isEmpty();
    for (QWidget *w : m_lineEditors)
        w->setEnabled(on);
}

void BillWindow::addLine()
{
    Dataset *ds = list();
    if (!m_lines || !ds->isOpen() || ds->isEmpty() || !m_frame->currentEditable() || !m_lines->isOpen() || !pickAsset)
        return;
    if (usePicked(&BillWindow::appendLine)) {
        updateLineEditors();
        if (!m_lineNote.isEmpty())
            Prompter::instance().information(m_lineNote, QString(), this);
    }
}

// The values a new line of item `id` starts with: the item's own, as the
// register holds them now (null where the item has none).
QVariantList BillWindow::itemValuesForLine(qint64 id) const
{
    QVariantList values;
    if (m_linesFromItem.isEmpty())
        return values;
    QStringList cols;
    for (const QString &f : m_linesFromItem)
        cols << m_conn->quote(f);
    QSqlQuery q = m_conn->query(QStringLiteral("select %1 from %2 where %3 = ?")
                                    .arg(cols.join(QStringLiteral(", ")), m_conn->quote(QStringLiteral("Asset")), m_conn->quote(QStringLiteral("Id"))),
                                QVariantList{id});
    const bool found = q.next();
    for (int i = 0; i < m_linesFromItem.size(); ++i)
        values << (found ? q.value(i) : QVariant());
    return values;
}

void BillWindow::appendLine(qint64 id)
{
    Dataset *ds = list();
    try {
        ds->post();
        readItemField(id);
        const QVariantList own = itemValuesForLine(id);
        m_frame->holdCurrent();
        m_lines->append();
        m_lines->setValue(m_linesKey, ds->value(QStringLiteral("Id")));
        m_lines->setValue(QStringLiteral("AssetId"), id);
        m_lineNote.clear();
        for (int i = 0; i < own.size(); ++i) {
            if (own[i].isNull())
                continue;
            try {
                m_lines->setValue(m_linesFromItem[i], own[i]);
            } catch (const DataError &e) {
                // Longer than the line can hold: the field stays empty and
                // the clerk is told, rather than the item not going on the bill.
                if (e.kind() != DataError::Validation)
                    throw;
                const QString label = m_lineLabels.value(m_linesFromItem[i].toLower(), m_linesFromItem[i]);
                m_lineNote += QStringLiteral("物品的%1“%2”超过本单能记的长度，本行的%1空着，请重新填写。").arg(label, own[i].toString());
            }
        }
        m_lines->post();
    } catch (const DataError &) {
        m_lines->cancel();
        throw;
    }
}

// ---------------------------------------------------------------- scanning

void BillWindow::addScanField(QWidget *parent)
{
    m_scan = new ScanField(parent);
    m_scan->onCode = [this](const QString &code) {
        const ScanAnswer answer = scanCode(code);
        Dataset *ds = list();
        const bool onBill = ds->isOpen() && !ds->isEmpty() && ds->currentRow() >= 0;
        m_scanBill = onBill ? ds->value(QStringLiteral("Code")).toString() : QString();
        m_scanItem = onBill && !m_lines && !ds->isNull(QStringLiteral("AssetId")) ? ds->asInt(QStringLiteral("AssetId")) : -1;
        return answer;
    };
    // The answer speaks of one bill (and its item): it goes when another
    // bill is current, the list is read again or the bill's item changes.
    Dataset *ds = list();
    connect(ds, &Dataset::currentRowChanged, this, &BillWindow::dropStaleScanAnswer);
    connect(ds, &Dataset::opened, this, &BillWindow::dropStaleScanAnswer);
    connect(ds, &Dataset::layoutReset, this, &BillWindow::dropStaleScanAnswer);
    connect(ds, &Dataset::valueChanged, this, &BillWindow::dropStaleScanAnswer);
}

void BillWindow::dropStaleScanAnswer()
{
    if (!m_scan || m_scanBill.isEmpty())
        return;
    Dataset *ds = list();
    bool same = ds->isOpen() && !ds->isEmpty() && ds->currentRow() >= 0 && ds->value(QStringLiteral("Code")).toString() == m_scanBill;
    if (same && !m_lines)
        same = (ds->isNull(QStringLiteral("AssetId")) ? -1 : ds->asInt(QStringLiteral("AssetId"))) == m_scanItem;
    if (same)
        return;
    m_scanBill.clear();
    m_scanItem = -1;
    m_scan->clearMessage();
}

ScanAnswer BillWindow::scanCode(const QString &code)
{
    Dataset *ds = list();
    if (!ds->isOpen() || ds->isEmpty() || !m_frame->currentEditable())
        return {false, QStringLiteral("没有可编辑的单据，请先增加单据，再扫描 %1。").arg(code)};
    const std::optional<FoundItem> item = ItemLookup::byCode(*m_conn, code);
    if (!item)
        return {false, QStringLiteral("物品编号 %1 不存在！").arg(code)};
    const QString reason = ItemLookup::notPickableReason(item->state);
    if (!reason.isEmpty())
        return {false, QStringLiteral("物品 %1 %2，不可选择！").arg(item->code, reason)};
    const QString shown = QStringLiteral("%1 %2").arg(item->code, item->name);
    if (m_lines) {
        // The lines in view are this bill's; the cursor goes to the line the item is on.
        if (m_lines->locate(QStringLiteral("AssetId"), item->id))
            return {false, QStringLiteral("物品 %1 已在本单中（重复扫描）！").arg(shown)};
        appendLine(item->id);
        updateLineEditors();
        if (!m_lineNote.isEmpty())
            return {false, QStringLiteral("已加入：%1。%2").arg(shown, m_lineNote)};
        return {true, QStringLiteral("已加入：%1（本单共 %2 件）").arg(shown).arg(m_lines->recordCount())};
    }
    if (!ds->isNull(QStringLiteral("AssetId")) && ds->asInt(QStringLiteral("AssetId")) == item->id)
        return {false, QStringLiteral("物品 %1 已是本单的物品（重复扫描）！").arg(shown)};
    setItem(item->id);
    return {true, QStringLiteral("已选定：%1").arg(shown)};
}

void BillWindow::removeLine()
{
    Dataset *ds = list();
    if (!m_lines || !ds->isOpen() || ds->isEmpty() || !m_frame->currentEditable() || m_lines->isEmpty())
        return;
    m_frame->holdCurrent();
    m_lines->remove();
    updateLineEditors();
}

// ---------------------------------------------------------------- print-outs

std::unique_ptr<ReportData> BillWindow::printRows(ReportVariables &vars) const
{
    Dataset *ds = list();
    auto rows = std::make_unique<RowsReportData>();
    if (ds->isEmpty())
        return rows;
    const int cur = ds->currentRow();
    if (m_lines) {
        // The header's fields are variables; one row per line of the bill.
        for (int f = 0; f < ds->fieldCount(); ++f)
            vars.values.insert(ds->field(f).name, ds->valueAt(cur, f));
        QStringList fields;
        for (int f = 0; f < m_lines->fieldCount(); ++f)
            fields << m_lines->field(f).name;
        rows->setFields(fields);
        for (int r = 0; r < m_lines->recordCount(); ++r) {
            QVariantList row;
            for (int f = 0; f < m_lines->fieldCount(); ++f)
                row << m_lines->valueAt(r, f);
            rows->append(row);
        }
        return rows;
    }
    QStringList fields;
    QVariantList row;
    for (int f = 0; f < ds->fieldCount(); ++f) {
        fields << ds->field(f).name;
        row << ds->valueAt(cur, f);
    }
    rows->setFields(fields);
    rows->append(row);
    return rows;
}
