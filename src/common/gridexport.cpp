/*
 * Lets a read-only DataGrid be exported and copied, and keeps a strip of counts under it.
 * GridTable presents the grid's visible columns in screen order as an ExportTable, which exportTo
 * hands to TableExport's xlsx or csv writer and selectionText hands to its tab-separated
 * formatter. enable must run before the context-menu actions work, because it stores the
 * "exportName" property that exportTo reads for the file and sheet name. GridStatusLine listens to
 * the grid model and recounts rows and money totals, merging bursts of changes into one recount.
 */
#include "common/gridexport.h"

#include "common/datagrid.h"
#include "common/prompter.h"
#include "common/uilook.h"
#include "data/dataset.h"
#include "data/money.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

namespace {

using Kind = ExportTable::Kind;

// The folder of the last successful export in this run; it is offered first next time, as long as
// it still exists.
QString s_lastFolder;

// An explicit column format wins; Auto falls back to the field's type, and columns with no field
// (fieldIndex < 0) export as text. ZeroHash and Double columns become Money only when
// Money::isField accepts the field name.
ExportTable::Kind kindOf(const DataGrid *grid, int column)
{
    const DatasetModel::Column &c = grid->gridModel()->columns()[size_t(column)];
    switch (c.format) {
    case DatasetModel::Format::Money: return Kind::Money;
    case DatasetModel::Format::Date: return Kind::Date;
    case DatasetModel::Format::DateTime: return Kind::DateTime;
    case DatasetModel::Format::Integer: return Kind::Integer;
    case DatasetModel::Format::ZeroHash: return Money::isField(c.field) ? Kind::Money : Kind::Number;
    case DatasetModel::Format::Auto: break;
    }
    if (c.fieldIndex < 0)
        return Kind::Text;
    switch (grid->dataset()->field(c.fieldIndex).type) {
    case FieldType::Integer: return Kind::Integer;
    case FieldType::Double: return Money::isField(c.field) ? Kind::Money : Kind::Number;
    case FieldType::Text: return Kind::Text;
    // These types decide nothing here, so they end up as Money or Auto below.
    case FieldType::DateTime:
    case FieldType::Blob:
    case FieldType::Variant: break;
    }
    return Money::isField(c.field) ? Kind::Money : Kind::Auto;
}

QString titleOf(const DataGrid *grid, int column)
{
    // Titles broken over two lines on screen are one line in a file.
    return grid->gridModel()->headerData(column, Qt::Horizontal).toString().remove(QLatin1Char('\n')).trimmed();
}

QString defaultFolder()
{
    // A remembered folder that has since been removed falls through to Documents, and then to the
    // home directory.
    if (!s_lastFolder.isEmpty() && QFileInfo(s_lastFolder).isDir())
        return s_lastFolder;
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !docs.isEmpty() && QFileInfo(docs).isDir() ? docs : QDir::homePath();
}

QString withExtension(QString path, const QString &ext)
{
    // The check ignores case, so "list.XLSX" stays as it is while "list" becomes "list.xlsx".
    if (!path.endsWith(QLatin1Char('.') + ext, Qt::CaseInsensitive))
        path += QLatin1Char('.') + ext;
    return path;
}

} // namespace

// ---- GridTable -------------------------------------------------------------

GridTable::GridTable(const DataGrid *grid) : m_grid(grid)
{
    const QHeaderView *h = grid->horizontalHeader();
    const int n = grid->gridModel()->columnCount();
    // Walking visual positions exports columns in the order the user dragged them into, not in
    // model order; hidden sections are skipped, and m_modelColumns keeps the model column behind
    // each exported one.
    for (int visual = 0; visual < n; ++visual) {
        const int c = h->logicalIndex(visual);
        if (c < 0 || h->isSectionHidden(c))
            continue;
        m_modelColumns << c;
        m_columns << Column{titleOf(grid, c), kindOf(grid, c)};
    }
}

int GridTable::rowCount() const
{
    return m_grid->gridModel()->rowCount();
}

QVariant GridTable::value(int row, int column) const
{
    const GridModel *m = m_grid->gridModel();
    // EditRole supplies the raw value (a number or date), not the formatted display text, so the
    // writers can type each cell by its Kind.
    return m->data(m->index(row, m_modelColumns.value(column, -1)), Qt::EditRole);
}

// ---- export -----------------------------------------------------------------

namespace GridExport {

bool isMoneyColumn(const DataGrid *grid, int column)
{
    const auto &cols = grid->gridModel()->columns();
    if (column < 0 || column >= int(cols.size()))
        return false;
    return cols[size_t(column)].format == DatasetModel::Format::Money || Money::isField(cols[size_t(column)].field);
}

void enable(DataGrid *grid, const QString &name, bool manyRows)
{
    // exportTo reads this property later for the suggested file name and the worksheet name.
    grid->setProperty("exportName", name);
    if (manyRows)
        grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // With ActionsContextMenu, the right-click menu lists the actions added below, in the order
    // they are added.
    grid->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto *copy = new QAction(QStringLiteral("复制"), grid);
    copy->setObjectName(QStringLiteral("CopyAction"));
    copy->setShortcut(QKeySequence::Copy);
    // WidgetShortcut makes Ctrl+C copy only while this grid has focus, so several grids in one
    // window do not compete for it.
    copy->setShortcutContext(Qt::WidgetShortcut);
    QObject::connect(copy, &QAction::triggered, grid, [grid] { copySelection(grid); });
    auto *sep = new QAction(grid);
    sep->setSeparator(true);
    auto *excel = new QAction(UiLook::buttonIcon(QStringLiteral("导出Excel")), QStringLiteral("导出Excel…"), grid);
    excel->setObjectName(QStringLiteral("ExportExcelAction"));
    QObject::connect(excel, &QAction::triggered, grid, [grid] { exportTo(grid, Format::Excel, grid); });
    auto *csv = new QAction(UiLook::buttonIcon(QStringLiteral("导出CSV")), QStringLiteral("导出CSV…"), grid);
    csv->setObjectName(QStringLiteral("ExportCsvAction"));
    QObject::connect(csv, &QAction::triggered, grid, [grid] { exportTo(grid, Format::Csv, grid); });
    grid->addActions({copy, sep, excel, csv});
}

void addButtons(QBoxLayout *bar, DataGrid *grid, int index)
{
    QWidget *parent = bar->parentWidget();
    for (const auto &[hint, name, format] : {std::tuple{QStringLiteral("导出Excel"), QStringLiteral("ExportExcelBtn"), Format::Excel},
                                            std::tuple{QStringLiteral("导出CSV"), QStringLiteral("ExportCsvBtn"), Format::Csv}}) {
        QToolButton *b = UiLook::iconButton(hint, UiLook::buttonIcon(hint), parent);
        b->setObjectName(name);
        const Format f = format;
        QObject::connect(b, &QToolButton::clicked, grid, [grid, f] { exportTo(grid, f, grid); });
        // index++ places the CSV button right after the Excel one; with -1 both buttons are
        // appended.
        bar->insertWidget(index < 0 ? -1 : index++, b);
    }
    // Made after their neighbours, they still come in their place for Tab.
    UiLook::tabAlong(bar);
}

bool exportTo(DataGrid *grid, Format format, QWidget *parent)
{
    Prompter &ask = Prompter::instance();
    Dataset *ds = grid->dataset();
    const bool excel = format == Format::Excel;
    const QString caption = excel ? QStringLiteral("导出Excel") : QStringLiteral("导出CSV");
    if (!ds->isOpen()) {
        ask.information(QStringLiteral("没有可导出的数据！"), caption, parent);
        return false;
    }
    // A list still being read in the background is exported whole.
    if (ds->isLoading())
        ds->finishLoading();
    const QString ext = excel ? QStringLiteral("xlsx") : QStringLiteral("csv");
    QString name = grid->property("exportName").toString();
    if (name.isEmpty())
        name = QStringLiteral("导出");
    // For example, an exportName of "盘点" gives "盘点-YYYY-MM-DD.xlsx" in defaultFolder().
    const QString suggested = QDir(defaultFolder()).filePath(QStringLiteral("%1-%2.%3").arg(name, QDate::currentDate().toString(Qt::ISODate), ext));
    const QString chosen = ask.saveFile(caption, excel ? QStringLiteral("Excel 工作簿 (*.xlsx)") : QStringLiteral("CSV 文件 (*.csv)"), suggested, parent);
    if (chosen.isEmpty())
        return false;
    const QString path = withExtension(chosen, ext);

    const GridTable table(grid);
    QString error;
    bool ok = false;
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // The maximum is at least 1 because a 0..0 range makes QProgressDialog show a busy
        // indicator instead of progress.
        QProgressDialog dlg(QStringLiteral("正在导出……"), QStringLiteral("取消"), 0, std::max(1, table.rowCount()), parent);
        dlg.setWindowTitle(caption);
        dlg.setWindowModality(Qt::WindowModal);
        dlg.setMinimumDuration(500);
        // processEvents keeps the Cancel button responsive during the write; returning false tells
        // the writer to stop, and it then reports failure through `error`.
        const TableExport::Progress progress = [&](int done, int) {
            dlg.setValue(done);
            QApplication::processEvents();
            return !dlg.wasCanceled();
        };
        ok = excel ? TableExport::writeXlsx(table, path, name, &error, grid->frozenColumns(), progress)
                   : TableExport::writeCsv(table, path, &error, progress);
        QApplication::restoreOverrideCursor();
    }
    if (!ok) {
        ask.information(error, caption, parent);
        return false;
    }
    // The folder is remembered only after a successful write, so a failed attempt does not change
    // what is offered next time.
    s_lastFolder = QFileInfo(path).absolutePath();
    if (ask.confirm(QStringLiteral("已导出 %1 行到\n%2\n\n现在打开这个文件吗？").arg(table.rowCount()).arg(QDir::toNativeSeparators(path)), caption, parent)
        == Prompter::Yes)
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    return true;
}

QWidget *withStatusLine(DataGrid *grid, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *lay = new QVBoxLayout(box);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(grid, 1);
    lay->addWidget(new GridStatusLine(grid, box));
    return box;
}

QString selectionText(const DataGrid *grid)
{
    const GridTable table(grid);
    QList<int> rows;
    // selectedIndexes yields one index per selected cell, so rows are deduplicated here.
    for (const QModelIndex &i : grid->selectionModel()->selectedIndexes())
        if (!rows.contains(i.row()))
            rows << i.row();
    // With nothing selected, the current row is copied instead; with neither, rows stays empty and
    // so does the text.
    if (rows.isEmpty() && grid->currentIndex().isValid())
        rows << grid->currentIndex().row();
    // Sorting puts rows in the grid's order instead of the order they were clicked.
    std::sort(rows.begin(), rows.end());
    QList<int> cols;
    for (int c = 0; c < table.columns().size(); ++c)
        cols << c;
    return TableExport::tabSeparated(table, rows, cols);
}

void copySelection(const DataGrid *grid)
{
    const QString text = selectionText(grid);
    // Empty text leaves whatever the clipboard held untouched.
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

} // namespace GridExport

// ---- status strip -------------------------------------------------------------

GridStatusLine::GridStatusLine(DataGrid *grid, QWidget *parent) : QLabel(parent), m_grid(grid)
{
    setObjectName(QStringLiteral("StatusLine"));
    setContentsMargins(8, 2, 8, 2);
    setFont(UiLook::font(14));
    setFrameShape(QFrame::StyledPanel);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    QAbstractItemModel *m = grid->gridModel();
    // Each of these signals can change the row count or a money total.
    connect(m, &QAbstractItemModel::modelReset, this, &GridStatusLine::schedule);
    connect(m, &QAbstractItemModel::layoutChanged, this, &GridStatusLine::schedule);
    connect(m, &QAbstractItemModel::rowsInserted, this, &GridStatusLine::schedule);
    connect(m, &QAbstractItemModel::rowsRemoved, this, &GridStatusLine::schedule);
    connect(m, &QAbstractItemModel::dataChanged, this, &GridStatusLine::schedule);
    // The first count is done at once, so the strip is filled before any change arrives.
    recount();
}

void GridStatusLine::schedule()
{
    // Many changes in a row (a refresh, a pick of many items) are counted once.
    if (m_pending)
        return;
    m_pending = true;
    // The zero-delay timer fires after the current batch of notifications has been handled. If
    // recount() was called directly in the meantime, m_pending is already false and the timer does
    // nothing.
    QTimer::singleShot(0, this, [this] {
        if (m_pending)
            recount();
    });
}

void GridStatusLine::recount()
{
    m_pending = false;
    const GridModel *m = m_grid->gridModel();
    const Dataset *ds = m_grid->dataset();
    const int rows = m->rowCount();
    QLocale grouped = QLocale::c();
    // The C locale omits group separators by default; resetting its options turns them on, so
    // 12345 shows as "12,345".
    grouped.setNumberOptions(QLocale::DefaultNumberOptions);
    QStringList parts{QStringLiteral("共 %1 行").arg(grouped.toString(rows))};
    if (ds->isLoading())
        parts[0] += QStringLiteral("（其余正在读取）");
    // Only visible money columns that are backed by a dataset field get a total; each total sums
    // every row the model shows.
    for (int c = 0; c < m->columnCount(); ++c) {
        if (!GridExport::isMoneyColumn(m_grid, c) || m_grid->isColumnHidden(c))
            continue;
        const int f = m->columns()[size_t(c)].fieldIndex;
        if (f < 0)
            continue;
        double sum = 0;
        for (int r = 0; r < rows; ++r)
            sum += ds->valueAt(r, f).toDouble();
        parts << QStringLiteral("%1合计：%2").arg(titleOf(m_grid, c), Money::text(sum));
    }
    setText(parts.join(QStringLiteral("　　")));
}
