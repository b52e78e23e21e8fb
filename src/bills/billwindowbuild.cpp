// The builder of the bill windows: makes the frame, list columns, forms,
// item or lines box, combo lists and Append values a window's description
// (billwindowdescriptions.cpp) names. What the windows do once built (choosing the
// item, the lines, scanning, the print-out) is in billwindows.cpp.
#include "bills/billsave.h"
#include "bills/billwindows.h"

#include "common/boundeditors.h"
#include "common/datagrid.h"
#include "common/datasettree.h"
#include "common/scanfield.h"
#include "common/uilook.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "login/loginsession.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QDateTime dayStart(const QDate &d) { return QDateTime(d, QTime(0, 0)); }

// A group box of labelled editors on a grid of label/editor pairs.
class Form {
public:
    Form(const QString &title, QWidget *parent) : box(new QGroupBox(title, parent)), grid(new QGridLayout(box))
    {
        grid->setHorizontalSpacing(6);
        grid->setVerticalSpacing(5);
        for (int c : {1, 3, 5})
            grid->setColumnStretch(c, 1);
    }
    void add(const QString &label, QWidget *editor, int row, int col, int span = 1)
    {
        editor->setParent(box);
        grid->addWidget(formLabel(label, box), row, col * 2);
        grid->addWidget(editor, row, col * 2 + 1, 1, span * 2 - 1);
    }
    // A framed memo across the box.
    QGroupBox *memoBox(const QString &title, QWidget *memo, int row)
    {
        auto *g = new QGroupBox(title, box);
        auto *l = new QVBoxLayout(g);
        memo->setParent(g);
        l->addWidget(memo);
        grid->addWidget(g, row, 0, 1, 6);
        grid->setRowStretch(row, 1);
        return g;
    }
    QGroupBox *box;
    QGridLayout *grid;
};

BillEditor readOnlyLine(const QString &field)
{
    BillEditor e;
    e.field = field;
    e.access = BillEditor::ReadOnly;
    return e;
}

} // namespace

void BillWindow::build(const BillWindowDescription &desc)
{
    m_frame = new BillFrame(m_conn, desc.frame, this);
    Dataset *ds = m_frame->list();
    for (const BillForm &f : desc.forms)
        for (const BillEditor &e : f.editors)
            if (e.kind == BillEditor::Categories && !m_types)
                addCategories(ds);
    if (desc.lines)
        addLines(*desc.lines, desc.item.fields);
    else if (desc.item.lookedUp)
        addItemLookups(ds, desc.item.fields);

    for (const BillColumn &c : desc.columns) {
        const int column = m_frame->grid()->addColumn(c.field, c.title, c.width, c.align);
        if (c.fitsText)
            m_frame->grid()->setColumnFitsText(column);
    }

    for (const BillForm &f : desc.forms)
        m_frame->panelLayout()->addWidget(makeForm(f, ds, m_frame->panel()), f.stretch);
    if (desc.item.box == BillItem::Chosen)
        addScanField(m_frame->panel());
    if (desc.item.box != BillItem::NoBox)
        m_frame->panelLayout()->addWidget(makeItemBox(desc.item), 1);
    if (m_choose)
        connect(m_choose, &QToolButton::clicked, this, &BillWindow::chooseAsset);
    if (desc.lines)
        m_frame->panelLayout()->addWidget(makeLinesBox(*desc.lines), 1);

    for (const BillChoices &c : desc.choices) {
        std::vector<BoundComboBox *> combos;
        for (const QString &field : c.fields)
            combos.push_back(qobject_cast<BoundComboBox *>(m_editorOf.value(field.toLower())));
        m_lists.push_back({std::move(combos), c.sql});
    }

    if (m_lines) {
        connect(m_addLine, &QToolButton::clicked, this, &BillWindow::addLine);
        connect(m_delLine, &QToolButton::clicked, this, &BillWindow::removeLine);
        connect(m_lines, &Dataset::currentRowChanged, this, &BillWindow::updateLineEditors);
        connect(m_lines, &Dataset::layoutReset, this, &BillWindow::updateLineEditors);
        m_frame->onStateChanged = [this](bool) { updateLineEditors(); };
        // Deleting a bill deletes its lines.
        m_frame->onDelete = [this](Dataset &) {
            while (!m_lines->isEmpty()) {
                m_lines->first();
                m_lines->remove();
            }
        };
    }
    if (!desc.append.empty())
        m_frame->onAppend = [this, values = desc.append](Dataset &d, const QDate &today) {
            for (const BillAppendValue &v : values) {
                switch (v.source) {
                case BillAppendValue::Maker: d.setValue(v.field, LoginSession::current().LoginName); break;
                case BillAppendValue::Today: d.setValue(v.field, dayStart(today)); break;
                // The Id is chosen now so that lines can name the bill before it is
                // saved; it never repeats a bill in the list or in the table.
                case BillAppendValue::NewTransferId: d.setValue(v.field, newTransferBillId(*m_conn, d)); break;
                }
            }
        };
    m_frame->templateName = desc.templateName;
}

// The register's categories, for the category tree of the acquisition's item.
void BillWindow::addCategories(Dataset *ds)
{
    m_types = new Dataset(m_conn, this);
    m_types->setSql(QStringLiteral("select * from AssetType order by Code"));
    m_types->setReadOnly(true);
    m_types->addCalculatedField(QStringLiteral("Text"), FieldType::Text,
                                [](const Dataset &d, int r) { return d.storageValue(r, QStringLiteral("Name")); });
    m_types->open();
    ds->addLookupField(QStringLiteral("AssetTypeName"), QStringLiteral("Type"), m_types, QStringLiteral("Id"), QStringLiteral("Name"));
}

// The lines of the listed bills (every line of them, whichever bill is
// current), read again whenever the list is.
void BillWindow::addLines(const BillLines &desc, const QStringList &itemFields)
{
    Dataset *ds = list();
    m_lines = new Dataset(m_conn, this);
    m_linesKey = desc.billKey;
    m_linesFromItem = desc.fromItem;
    for (const BillEditor &e : desc.detail.editors)
        m_lineLabels.insert(e.field.toLower(), e.label);
    const QString billIds = m_conn->dialect().inIdList(m_conn->quote(desc.billKey), QStringLiteral(":billIds"));
    m_lines->setSql(QStringLiteral("select * from %1 where %2").arg(m_conn->quote(desc.table), billIds));
    m_lines->setUpdateTable(desc.table);
    m_lines->setParam(QStringLiteral("billIds"), m_conn->dialect().idList({}));
    connect(ds, &Dataset::opened, this, [this, ds] {
        m_lines->setParam(QStringLiteral("billIds"), m_conn->dialect().idList(ds->distinctKeys(QStringLiteral("Id"))));
    });
    addItemLookups(m_lines, itemFields);
    m_lines->open();
    m_lines->setSort(QStringLiteral("Id"));
    m_lines->setMasterByKeys(ds, {desc.billKey}, {QStringLiteral("Id")});
    m_frame->addDetail(m_lines);
}

QWidget *BillWindow::makeEditor(const BillEditor &e, Dataset *ds)
{
    QWidget *w = nullptr;
    switch (e.kind) {
    case BillEditor::Line: w = new BoundLineEdit(ds, e.field); break;
    case BillEditor::Date: w = new BoundDateEdit(ds, e.field); break;
    case BillEditor::Combo: w = new BoundComboBox(ds, e.field); break;
    case BillEditor::Memo: w = new BoundMemo(ds, e.field); w->setMinimumHeight(44); break;
    case BillEditor::Categories: w = new LookupTreeCombo(ds, e.field, m_types); break;
    }
    if (!e.objectName.isEmpty())
        w->setObjectName(e.objectName);
    m_editorOf.insert(e.field.toLower(), w);
    switch (e.access) {
    case BillEditor::Editable: m_frame->addEditor(w); break;
    case BillEditor::ReadOnly: w->setEnabled(false); break;
    case BillEditor::WithLine: m_lineEditors.push_back(w); break;
    }
    return w;
}

QGroupBox *BillWindow::makeForm(const BillForm &desc, Dataset *ds, QWidget *parent)
{
    Form form(desc.title, parent);
    for (const BillEditor &e : desc.editors) {
        QWidget *w = makeEditor(e, ds);
        if (e.kind == BillEditor::Memo)
            form.memoBox(e.label, w, e.row);
        else
            form.add(e.label, w, e.row, e.col, e.span);
    }
    return form.box;
}

// "物品信息": the bill's item, looked up or joined in, with the picker button
// beside the code and the scan field above when the item is chosen here.
QGroupBox *BillWindow::makeItemBox(const BillItem &desc)
{
    Form item(QStringLiteral("物品信息"), m_frame->panel());
    // The scan field above the item's fields, on a row of its own.
    const int top = m_scan ? 1 : 0;
    if (m_scan) {
        m_scan->setParent(item.box);
        item.grid->addWidget(m_scan, 0, 0, 1, 6);
    }
    const QStringList &names = desc.fields;
    auto *codeRow = new QWidget;
    auto *cl = new QHBoxLayout(codeRow);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(2);
    cl->addWidget(makeEditor(readOnlyLine(names[0]), list()), 1);
    if (desc.box == BillItem::Chosen) {
        m_choose = new QToolButton(codeRow);
        m_choose->setText(QStringLiteral("..."));
        m_choose->setObjectName(QStringLiteral("ChooseAssetButton"));
        m_choose->setToolTip(QStringLiteral("选择物品"));
        cl->addWidget(m_choose);
        m_frame->addEditor(m_choose);
    }
    item.add(QStringLiteral("物品编号"), codeRow, top, 0);
    item.add(QStringLiteral("物品名称"), makeEditor(readOnlyLine(names[1]), list()), top, 1, 2);
    item.add(QStringLiteral("规格型号"), makeEditor(readOnlyLine(names[2]), list()), top + 1, 0);
    item.add(QStringLiteral("生产厂商"), makeEditor(readOnlyLine(names[3]), list()), top + 1, 1, 2);
    BillEditor configuration = readOnlyLine(names[4]);
    configuration.kind = BillEditor::Memo;
    item.memoBox(QStringLiteral("详细配置"), makeEditor(configuration, list()), top + 2);
    return item.box;
}

// The lines' box: the scan field and the two line buttons on the caption
// line, then the lines' list and the current line's editors on two tabs.
QGroupBox *BillWindow::makeLinesBox(const BillLines &desc)
{
    auto *linesBox = new QGroupBox(desc.title, m_frame->panel());
    auto *lb = new QVBoxLayout(linesBox);
    auto *buttons = new QHBoxLayout;
    addScanField(linesBox);
    buttons->addWidget(m_scan, 1);
    m_addLine = UiLook::iconButton(desc.addTip, UiLook::buttonIcon(QStringLiteral("增加")), linesBox);
    m_addLine->setObjectName(desc.addName);
    m_delLine = UiLook::iconButton(desc.removeTip, UiLook::buttonIcon(QStringLiteral("删除")), linesBox);
    m_delLine->setObjectName(desc.removeName);
    // Beside the scan field's entry line, above its answers.
    buttons->addWidget(m_addLine, 0, Qt::AlignTop);
    buttons->addWidget(m_delLine, 0, Qt::AlignTop);
    lb->addLayout(buttons);
    m_frame->addStateButton(m_addLine);
    m_frame->addStateButton(m_delLine);
    auto *tabs = new QTabWidget(linesBox);
    m_linesGrid = new DataGrid(m_lines, tabs);
    m_linesGrid->setObjectName(desc.gridName);
    m_linesGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    UiLook::applyDataAreaLook(m_linesGrid);
    for (const BillColumn &c : desc.columns)
        m_linesGrid->addColumn(c.field, c.title, c.width, c.align);
    tabs->addTab(m_linesGrid, desc.listTab);

    auto *detail = new QWidget(tabs);
    UiLook::applyDataAreaLook(detail);
    auto *dl = new QVBoxLayout(detail);
    dl->addWidget(makeForm(desc.detail, m_lines, detail));
    tabs->addTab(detail, desc.detailTab);
    lb->addWidget(tabs, 1);
    for (QWidget *w : m_lineEditors)
        UiLook::applyEditorLook(w);
    return linesBox;
}
