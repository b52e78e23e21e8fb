/*
 * Lets the clerk check a spreadsheet against the item ledger before importing it, and then import
 * it. The constructor matches the sheet's headers to ledger columns, loads labels for the item
 * categories, builds the grids and fills the mapping grid. It then runs refresh, which calls
 * ItemImport::prepare and stores the result in m_preview; showPreview draws every label, grid, tab
 * title and button state from that one value. Each change of mapping goes through mapHeader and
 * ends in another refresh. createMissing and importRows act on the last m_preview and refresh
 * again when the register has changed.
 */
#include "reference/itemimportdialog.h"

#include "common/busyguard.h"
#include "common/prompter.h"
#include "common/uilook.h"
#include "data/connection.h"
#include "data/errors.h"
#include "login/rights.h"
#include "reference/refshared.h"

#include <QComboBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The window title, also used as the caption of every prompt the dialog raises.
const QString Title = QStringLiteral("物品台帐导入");
// The rows the second tab lists; the rest are counted.
constexpr int ShownReadyRows = 1000;

// Builds a read-only grid that selects whole rows, has no row numbers and stretches its last
// column. An empty titles list gives a grid with no columns.
QTableWidget *table(const QStringList &titles, QWidget *parent)
{
    auto *t = new QTableWidget(0, int(titles.size()), parent);
    t->setHorizontalHeaderLabels(titles);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->verticalHeader()->hide();
    t->horizontalHeader()->setStretchLastSection(true);
    UiLook::applyDataAreaLook(t);
    return t;
}

// Looks up the caption of a ledger column among ItemImport::fields(); a column that is not among
// them is shown under its own name.
QString captionOf(const QString &column)
{
    for (const ItemImport::Field &f : ItemImport::fields())
        if (f.column == column)
            return f.caption;
    return column;
}

} // namespace

// Draws a 32×32 icon: a white page with four green lines at y 9, 14, 19 and 24, and a thick arrow
// from the left edge whose head ends at (15, 16), inside the page's left edge at x 10.
QIcon ItemImportDialog::buttonIcon()
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor green(0, 140, 60), grey(90, 90, 90);
    p.setPen(QPen(grey, 1.5));
    p.setBrush(Qt::white);
    p.drawRect(10, 3, 18, 26);
    p.setPen(QPen(green, 1.2));
    for (int y = 9; y <= 24; y += 5)
        p.drawLine(13, y, 25, y);
    p.setPen(QPen(green.darker(120), 3.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(2, 16, 15, 16);
    p.drawLine(10, 11, 15, 16);
    p.drawLine(10, 21, 15, 16);
    p.end();
    return QIcon(pm);
}

ItemImportDialog::ItemImportDialog(Connection *conn, Sheet sheet, const QString &fileName, QWidget *parent)
    : QDialog(parent), m_conn(conn), m_sheet(std::move(sheet))
{
    setWindowTitle(Title);
    setFont(UiLook::font(15));
    resize(960, 640);
    // m_columns holds one entry per sheet header in the same order. fillMapping and mapHeader
    // index it by header position, so it has to stay exactly as long as m_sheet.headers.
    m_columns = ItemImport::matchHeaders(m_sheet.headers);
    try {
        // The categories are read once, for display only. The ready grid shows a Type value
        // through this id-to-label table, and an id with no entry is shown as the raw id.
        QSqlQuery q = conn->query(QStringLiteral("SELECT %1, %2, %3 FROM %4")
                                      .arg(conn->quote(QStringLiteral("Id")), conn->quote(QStringLiteral("Code")), conn->quote(QStringLiteral("Name")),
                                           conn->quote(QStringLiteral("AssetType"))));
        while (q.next())
            m_categoryLabels.insert(q.value(0).toString(), Reference::nodeLabel(q.value(1), q.value(2), 1 << 20, false));
    } catch (const DataError &) {
        // The list then shows the categories' ids; the check reports what cannot be read.
    }

    auto *lay = new QVBoxLayout(this);
    auto *file = new QLabel(QStringLiteral("文件：%1").arg(fileName), this);
    file->setObjectName(QStringLiteral("FileLabel"));
    lay->addWidget(file);

    // The left pane holds the header mapping and the right pane the result of the check, at 300
    // and 660 pixels of the 960-pixel dialog.
    auto *split = new QSplitter(Qt::Horizontal, this);
    // Left: where each header goes.
    m_mapping = table({QStringLiteral("表头"), QStringLiteral("导入到")}, split);
    m_mapping->setObjectName(QStringLiteral("MappingGrid"));
    m_mapping->setSelectionMode(QAbstractItemView::NoSelection);
    split->addWidget(m_mapping);
    // Right: the check.
    auto *right = new QWidget(split);
    auto *rl = new QVBoxLayout(right);
    rl->setContentsMargins(0, 0, 0, 0);
    m_summary = new QLabel(right);
    m_summary->setObjectName(QStringLiteral("SummaryLabel"));
    m_summary->setWordWrap(true);
    rl->addWidget(m_summary);
    m_missing = new QLabel(right);
    m_missing->setObjectName(QStringLiteral("MissingLabel"));
    m_missing->setWordWrap(true);
    m_missing->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rl->addWidget(m_missing);
    m_tabs = new QTabWidget(right);
    // The refused grid gives the sheet line, the item code and the reason for each row that cannot
    // be imported.
    m_refused = table({QStringLiteral("行号"), QStringLiteral("物品编号"), QStringLiteral("不能导入的原因")}, m_tabs);
    m_refused->setObjectName(QStringLiteral("RefusedGrid"));
    // The ready grid starts with no columns; showPreview sets them from the preview each time,
    // because the imported columns follow the mapping.
    m_ready = table({}, m_tabs);
    m_ready->setObjectName(QStringLiteral("ReadyGrid"));
    // The tabs start without titles; showPreview writes them together with their row counts.
    m_tabs->addTab(m_refused, QString());
    m_tabs->addTab(m_ready, QString());
    rl->addWidget(m_tabs, 1);
    split->addWidget(right);
    split->setSizes({300, 660});
    lay->addWidget(split, 1);

    auto *buttons = new QDialogButtonBox(this);
    m_create = buttons->addButton(QStringLiteral("新建缺少的部门和职员…"), QDialogButtonBox::ActionRole);
    m_create->setObjectName(QStringLiteral("CreateMissingBtn"));
    m_import = buttons->addButton(QStringLiteral("导入"), QDialogButtonBox::AcceptRole);
    m_import->setObjectName(QStringLiteral("ImportBtn"));
    QPushButton *cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("CancelBtn"));
    // The buttons act themselves; the box only lays them out.
    // Enter asks to import (a question comes first); the other buttons only by a click or Space.
    m_import->setDefault(true);
    m_create->setAutoDefault(false);
    cancel->setAutoDefault(false);
    // The buttons are wired directly to the slots, so a click never closes the dialog through the
    // button box.
    connect(m_create, &QPushButton::clicked, this, &ItemImportDialog::createMissing);
    connect(m_import, &QPushButton::clicked, this, &ItemImportDialog::importRows);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    lay->addWidget(buttons);

    // fillMapping needs m_columns from matchHeaders above, and refresh then checks the rows
    // against that same mapping.
    fillMapping();
    refresh();
}

void ItemImportDialog::fillMapping()
{
    // One grid row per sheet header, with the header text in column 0 and a combo box in column 1.
    m_mapping->setRowCount(int(m_sheet.headers.size()));
    for (int i = 0; i < m_sheet.headers.size(); ++i) {
        auto *header = new QTableWidgetItem(m_sheet.headers[i]);
        m_mapping->setItem(i, 0, header);
        auto *combo = new QComboBox(m_mapping);
        // Entry 0 carries an empty column name and means the header is not imported; the ledger
        // fields follow it, each with its column name as data.
        combo->addItem(QStringLiteral("（不导入）"), QString());
        for (const ItemImport::Field &f : ItemImport::fields())
            combo->addItem(f.caption, f.column);
        // A header with no match, or one whose column is not among the fields, gets findData −1,
        // which is lifted to entry 0.
        combo->setCurrentIndex(std::max(0, combo->findData(m_columns[i])));
        // activated fires only on a choice made by the user, so the setCurrentIndex calls in
        // mapHeader do not call mapHeader again. The header index is captured by value for each
        // row.
        connect(combo, &QComboBox::activated, this, [this, i, combo] { mapHeader(i, combo->currentData().toString()); });
        m_mapping->setCellWidget(i, 1, combo);
    }
    m_mapping->resizeColumnToContents(0);
}

void ItemImportDialog::mapHeader(int header, const QString &column)
{
    // An index outside the header list is ignored, since callers other than the combo boxes can
    // reach this method.
    if (header < 0 || header >= m_columns.size())
        return;
    // A column goes to one header: the one it had before gives it up.
    if (!column.isEmpty())
        for (int i = 0; i < m_columns.size(); ++i)
            if (i != header && m_columns[i] == column) {
                m_columns[i].clear();
                if (auto *c = qobject_cast<QComboBox *>(m_mapping->cellWidget(i, 1)))
                    c->setCurrentIndex(0);
            }
    m_columns[header] = column;
    // The header's own combo is brought into line as well, which matters when mapHeader is called
    // from code rather than from that combo.
    if (auto *c = qobject_cast<QComboBox *>(m_mapping->cellWidget(header, 1)))
        c->setCurrentIndex(std::max(0, c->findData(column)));
    // Every mapping change runs the whole check again, so the counts and grids always describe the
    // current mapping.
    refresh();
}

void ItemImportDialog::refresh()
{
    try {
        // The busy guard only covers the prepare call; it is released before showPreview and
        // before any message is shown.
        BusyGuard busy;
        // The check gets today's date, and importRows passes the current date to commit again.
        m_preview = ItemImport::prepare(*m_conn, m_sheet, m_columns, QDate::currentDate());
    } catch (const DataError &e) {
        // On failure the preview is reset to an empty one, so every count shows zero, the import
        // button is turned off and the error text replaces the summary.
        m_preview = ItemImport::Preview();
        m_preview.error = Prompter::withReason(QStringLiteral("无法检查表中的行！"), e);
    }
    showPreview();
}

void ItemImportDialog::showPreview()
{
    const ItemImport::Preview &p = m_preview;
    if (!p.error.isEmpty()) {
        m_summary->setText(p.error);
    } else {
        // For example, with 120 rows, 100 of them ready, 30 of those numbered by category, and 20
        // refused, the four numbers are 120, 100, 30 and 20.
        QString text = QStringLiteral("共 %1 行：可以导入 %2 行（%3 行将按分类编号），不能导入 %4 行。")
                           .arg(p.total())
                           .arg(p.rows.size())
                           .arg(p.numbered)
                           .arg(p.refused.size());
        if (!p.unknownHeaders.isEmpty())
            text += QStringLiteral("\n不认识、不导入的表头：%1（可在左边指定导入到哪一列）").arg(p.unknownHeaders.join(QStringLiteral("、")));
        if (!p.duplicateHeaders.isEmpty())
            text += QStringLiteral("\n重复、不导入的表头：%1").arg(p.duplicateHeaders.join(QStringLiteral("、")));
        // Each note that came with the sheet is added to the summary on its own line.
        for (const QString &note : m_sheet.notes)
            text += QLatin1Char('\n') + note;
        m_summary->setText(text);
    }
    QStringList missing;
    // Categories, departments and staff that the sheet names but the register lacks are listed one
    // kind per line, and only kinds that have names get a line. The label is hidden when all three
    // lists are empty.
    for (const auto &[names, what] : {std::pair{&p.missingCategories, QStringLiteral("物品分类")}, std::pair{&p.missingDepartments, QStringLiteral("部门")},
                                      std::pair{&p.missingStaff, QStringLiteral("职员")}})
        if (!names->isEmpty())
            missing << QStringLiteral("数据库中没有的%1：%2").arg(what, names->join(QStringLiteral("、")));
    m_missing->setText(missing.join(QLatin1Char('\n')));
    m_missing->setVisible(!missing.isEmpty());
    // Only departments and staff can be created from here, so missing categories alone leave the
    // create button off.
    m_create->setEnabled(!p.missingDepartments.isEmpty() || !p.missingStaff.isEmpty());
    // Importing needs a check with no error and at least one ready row.
    m_import->setEnabled(p.error.isEmpty() && !p.rows.empty());

    // The refused grid is rebuilt from scratch on every refresh, and only its line and code
    // columns are sized to their contents.
    m_refused->setRowCount(int(p.refused.size()));
    for (int r = 0; r < p.refused.size(); ++r) {
        const ItemImport::Refusal &f = p.refused[r];
        m_refused->setItem(r, 0, new QTableWidgetItem(QString::number(f.line)));
        m_refused->setItem(r, 1, new QTableWidgetItem(f.code));
        m_refused->setItem(r, 2, new QTableWidgetItem(f.reason));
    }
    m_refused->resizeColumnToContents(0);
    m_refused->resizeColumnToContents(1);

    QStringList titles{QStringLiteral("行号")};
    for (const QString &c : p.columns)
        titles << captionOf(c);
    // clear() drops the old items and header labels before the columns of this preview are set.
    // Column 0 is the sheet line, taken from p.lines, which runs parallel to p.rows.
    m_ready->clear();
    m_ready->setColumnCount(int(titles.size()));
    m_ready->setHorizontalHeaderLabels(titles);
    // The number of rows listed is the ready count, capped at ShownReadyRows.
    const int shown = int(std::min<size_t>(p.rows.size(), ShownReadyRows));
    m_ready->setRowCount(shown);
    for (int r = 0; r < shown; ++r) {
        m_ready->setItem(r, 0, new QTableWidgetItem(QString::number(p.lines[size_t(r)])));
        for (int c = 0; c < p.columns.size(); ++c) {
            const QVariant &v = p.rows[size_t(r)][c];
            // Only the Type column is translated into a category label; every other value is shown
            // as its string.
            QString text = p.columns[c] == QLatin1String("Type") ? m_categoryLabels.value(v.toString(), v.toString()) : v.toString();
            // Dates as the program shows them, without the midnight time.
            if (text.endsWith(QLatin1String(" 00:00:00")) && text.size() == 19)
                text.chop(9);
            m_ready->setItem(r, c + 1, new QTableWidgetItem(text));
        }
    }
    m_tabs->setTabText(0, QStringLiteral("不能导入的行（%1）").arg(p.refused.size()));
    // The second tab mentions the cap only when some ready rows were left out of the grid.
    m_tabs->setTabText(1, p.rows.size() > size_t(shown) ? QStringLiteral("将导入的行（%1，列出前 %2 行）").arg(p.rows.size()).arg(shown)
                                                        : QStringLiteral("将导入的行（%1）").arg(p.rows.size()));
    // The refused tab is brought forward whenever any row is refused; otherwise the ready tab is
    // shown.
    m_tabs->setCurrentIndex(p.refused.isEmpty() ? 1 : 0);
}

void ItemImportDialog::createMissing()
{
    // The rights check comes before anything else, and a refusal ends the action.
    if (!Rights::mayWrite(Rights::Administration, QStringLiteral("新建部门和职员"), this))
        return;
    // The names created are those of the check the clerk is looking at, not a fresh one.
    const ItemImport::Preview &p = m_preview;
    QStringList lines;
    if (!p.missingDepartments.isEmpty())
        lines << QStringLiteral("部门（放在组织机构的根下）：%1").arg(p.missingDepartments.join(QStringLiteral("、")));
    if (!p.missingStaff.isEmpty())
        lines << QStringLiteral("职员（只有姓名，没有登录编号和操作权限）：%1").arg(p.missingStaff.join(QStringLiteral("、")));
    // Nothing is missing, so there is nothing to ask about. The button is off in this case, but
    // the method is public.
    if (lines.isEmpty())
        return;
    if (Prompter::instance().confirm(QStringLiteral("在数据库中新建下列部门和职员吗？\n\n%1").arg(lines.join(QLatin1Char('\n'))), Title, this)
        != Prompter::Yes)
        return;
    try {
        BusyGuard busy;
        // On failure the message is shown and the dialog keeps its current check unchanged.
        ItemImport::createMissing(*m_conn, p.missingDepartments, p.missingStaff);
    } catch (const DataError &e) {
        Prompter::instance().information(Prompter::withReason(QStringLiteral("新建部门和职员失败！"), e), Title, this);
        return;
    }
    // The check runs again so that rows refused only for the new departments or staff now pass.
    refresh();
}

void ItemImportDialog::importRows()
{
    const ItemImport::Preview &p = m_preview;
    // The same conditions as the button's enabled state, repeated because the method can be called
    // directly.
    if (!p.error.isEmpty() || p.rows.empty())
        return;
    if (!Rights::mayWrite(Rights::Administration, QStringLiteral("导入物品台帐"), this))
        return;
    QString question = QStringLiteral("把 %1 行导入物品台帐吗？").arg(p.rows.size());
    // When rows are refused, the question says how many will be skipped and how many imported.
    if (!p.refused.isEmpty())
        question = QStringLiteral("有 %1 行不能导入（见“不能导入的行”）。只导入其余的 %2 行吗？").arg(p.refused.size()).arg(p.rows.size());
    if (Prompter::instance().confirm(question, Title, this) != Prompter::Yes)
        return;
    ItemImport::Outcome o;
    {
        BusyGuard busy;
        // commit reads the sheet again with the current mapping and date, instead of using the
        // rows held in m_preview, and gets the refused count of the check the clerk confirmed. The
        // braces release the busy guard before any message is shown.
        o = ItemImport::commit(*m_conn, m_sheet, m_columns, QDate::currentDate(), true, int(p.refused.size()));
    }
    if (!o.ok) {
        // The detail, when present, goes on a second line under the message.
        Prompter::instance().information(o.detail.isEmpty() ? o.message : o.message + QLatin1Char('\n') + o.detail, Title, this);
        refresh(); // the register changed: the clerk sees the check as it is now
        return;
    }
    // The number written is kept for the caller through written(), and accept then closes the
    // dialog.
    m_written = o.written;
    Prompter::instance().information(o.message, Title, this);
    accept();
}
