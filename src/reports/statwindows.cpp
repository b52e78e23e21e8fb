/*
 * Builds one window class for six statistics reports. The kind chooses the report definition, the
 * window and bar captions, whether the bar has one date box or a from and to pair, and which
 * ReportQueries statement fills the grid. The constructor runs the first query before it adds the
 * report's columns: today for single-date reports, the previous calendar month for period reports.
 * runQuery reloads the shared Dataset, the footer, the column widths and the summary's chart.
 * refresh and print read the boxes through readBoxes. print compares the boxes with m_queried to
 * decide whether to query again before filling the heading.
 */
#include "reports/statwindows.h"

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
#include "data/settings.h"
#include "reports/engine/exactsum.h"
#include "reports/engine/reportpreview.h"
#include "reports/reportqueries.h"
#include "reports/summarychart.h"

#include <cmath>
#include <QLocale>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Stays invalid unless setTodayForTests sets it; while it is invalid, today() gives the system
// date.
QDate s_today;

// Maps each kind to its report definition; the empty report after the switch is reached only by a
// value outside the enumeration.
StatReport reportOf(StatReportWindow::Kind k)
{
    using K = StatReportWindow::Kind;
    switch (k) {
    case K::Summary: return StatReports::categorySummary();
    case K::CategoryList: return StatReports::categoryList();
    case K::DepartmentList: return StatReports::departmentList();
    case K::Matured: return StatReports::maturedList();
    case K::Additions: return StatReports::additionsList();
    case K::WriteOffs: return StatReports::writeoffsList();
    }
    return {};
}

// The caption differs from the bar's title for two of the windows.
QString captionOf(StatReportWindow::Kind k, const StatReport &r)
{
    using K = StatReportWindow::Kind;
    if (k == K::Summary)
        return QStringLiteral("物品分类汇总报表");
    if (k == K::DepartmentList)
        return QStringLiteral("部门物品分类明细表");
    return r.title;
}

// Only the summary's bar title differs from the report's own title; the window title comes from
// captionOf instead.
QString barTitleOf(StatReportWindow::Kind k, const StatReport &r)
{
    return k == StatReportWindow::Kind::Summary ? QStringLiteral("物品分类汇总表") : r.title;
}

// Turns a report column's format string into the grid's format. Any other string, an empty one
// included, gives Auto, which the constructor treats as text: left aligned, and fitted to its text
// in the summary.
DatasetModel::Format formatOf(const QString &f)
{
    if (f == QLatin1String("date"))
        return DatasetModel::Format::Date;
    if (f == QLatin1String("#,##0.00"))
        return DatasetModel::Format::Money;
    if (f == QLatin1String("0.##"))
        return DatasetModel::Format::ZeroHash;
    if (f == QLatin1String("0"))
        return DatasetModel::Format::Integer;
    return DatasetModel::Format::Auto;
}

// These are the numeric formats: the constructor right-aligns them, and only they are treated as
// figures.
bool isFigure(DatasetModel::Format f)
{
    return f == DatasetModel::Format::Money || f == DatasetModel::Format::ZeroHash || f == DatasetModel::Format::Integer;
}

} // namespace

void StatReportWindow::setTodayForTests(const QDate &d)
{
    s_today = d;
}

QDate StatReportWindow::today()
{
    // Each query passes this as its "now" date as well, so a fixed test day also fixes the query
    // results that depend on today.
    return s_today.isValid() ? s_today : QDate::currentDate();
}

StatReportWindow::StatReportWindow(Kind kind, Connection *conn, QWidget *parent)
    : QWidget(parent), m_kind(kind), m_report(reportOf(kind)), m_conn(conn)
{
    // The window caption and the export title both come from captionOf, so they match.
    setWindowTitle(captionOf(kind, m_report));
    setFont(UiLook::font(15));
    setObjectName(m_report.name);

    auto *bar = new TopBar(barTitleOf(kind, m_report), this);
    // Period reports get m_from and m_to from the bar and leave m_date null; the others get m_date
    // only. isPeriod decides which pointers every later method may use.
    if (isPeriod())
        bar->addDateWindow(m_from, m_to);
    else
        m_date = bar->addDate(QStringLiteral("DateEdit"), QStringLiteral("查询"),
                              kind == Kind::Matured ? QStringLiteral("时的到期物品情况") : QStringLiteral("时的物品情况"));
    QToolButton *refreshBtn = bar->addButton(QStringLiteral("刷新"), QStringLiteral("RefreshBtn"));
    bar->addStretch();
    QToolButton *printBtn = bar->addButton(QStringLiteral("打印"), QStringLiteral("PrintBtn"));
    QToolButton *closeBtn = bar->addButton(QStringLiteral("退出"), QStringLiteral("CloseBtn"));

    // The Dataset and grid exist before the layout and before the first query, because drawChart
    // and runQuery below use both.
    m_rows = new Dataset(conn, this);
    m_grid = new DataGrid(m_rows, this);
    m_grid->setObjectName(kind == Kind::Summary ? QStringLiteral("AssetAddDBGridEh") : QStringLiteral("AssetDBGridEh"));

    GridExport::enable(m_grid, captionOf(kind, m_report));
    bar->addExportButtons(m_grid, printBtn);

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(bar);
    if (kind == Kind::Summary) {
        // The summary's rows as a table and as a picture.
        auto *tabs = new QTabWidget(this);
        tabs->setObjectName(QStringLiteral("SummaryTabs"));
        tabs->setDocumentMode(true);
        tabs->addTab(m_grid, QStringLiteral("表格"));
        // m_chart is set only here, so the chart exists only in the summary. This first drawChart
        // runs before any query: summaryBars skips the closed Dataset and m_shownPeriod is still
        // empty, giving no bars and a title without a period; runQuery draws it again.
        m_chart = new SummaryChart(tabs);
        tabs->addTab(m_chart, QStringLiteral("图表"));
        drawChart();
        lay->addWidget(tabs, 1);
    } else {
        lay->addWidget(m_grid, 1);
    }
    lay->addWidget(new GridStatusLine(m_grid, this));

    // Opening: today for the single-date lists, the previous calendar month for the others.
    const QDate now = today();
    // The dates go into the boxes before the query, so showsBoxes is true straight after opening
    // when the query succeeds.
    if (isPeriod()) {
        const ReportPeriod p = previousCalendarMonth(now);
        m_from->setDate(p.from);
        m_to->setDate(p.to);
        runQuery(p.from, p.to);
    } else {
        m_date->setDate(now);
        runQuery(now, now);
    }

    for (const StatColumn &c : m_report.columns) {
        const DatasetModel::Format f = formatOf(c.format);
        // Figures are right aligned, dates centred, and every other column left aligned.
        Qt::Alignment a = isFigure(f) ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter;
        if (f == DatasetModel::Format::Date)
            a = Qt::AlignCenter;
        const int column = m_grid->addColumn(c.field, c.title, c.width, a, f);
        // The summary's few rows: its code and name columns as wide as their longest text.
        if (kind == Kind::Summary && f == DatasetModel::Format::Auto)
            m_grid->setColumnFitsText(column);
    }
    m_grid->setFrozenColumns(m_report.frozenColumns);
    // Only the summary can be re-sorted; the detail lists keep the order their query gives.
    m_grid->setSortable(kind == Kind::Summary);
    if (kind == Kind::Summary) {
        // 合计 under the name and the sum of each figure under its column,
        // in the column's own format; a figure that is not a finite number
        // counts as 0, as in the printed total.
        m_grid->setFooter([this](int column) -> QString {
            // The column index is taken as a position in m_report.columns. Column 0 stays empty,
            // column 1 holds the label, and any index past the report's columns gets nothing.
            if (column == 1)
                return QStringLiteral("合计");
            if (column < 2 || column >= m_report.columns.size())
                return {};
            // The field is looked up by name on each call, so a footer asked for while the rows
            // lack that field shows nothing.
            const int f = m_rows->fieldIndex(m_report.columns[column].field);
            if (f < 0)
                return {};
            ExactSum sum;
            // Values that summableNumber rejects are skipped. For example, 12.5, a non-number and
            // 3 sum to 15.5, which is shown in the column's own format.
            for (int r = 0; r < m_rows->recordCount(); ++r) {
                bool invalid = false;
                if (const std::optional<double> x = summableNumber(m_rows->valueAt(r, f), &invalid))
                    sum.add(*x);
            }
            return DatasetModel::format(sum.roundedToCents(), formatOf(m_report.columns[column].format));
        });
    }
    m_grid->fitColumns();

    connect(refreshBtn, &QToolButton::clicked, this, [this] { refresh(); });
    connect(printBtn, &QToolButton::clicked, this, [this] { print(); });
    // Closes the window through the window tree rather than by close() alone.
    connect(closeBtn, &QToolButton::clicked, this, [this] { TreeWindow::closeWindow(this); });
    Shortcuts::bindAll(this);
}

// Single-date reports are called with a equal to b and use only a; the summary, the two date lists
// and the write-offs also take today().
void StatReportWindow::runQuery(const QDate &a, const QDate &b)
{
    const Dialect &d = m_conn->dialect();
    const QDate now = today();
    ReportQuery q;
    switch (m_kind) {
    case Kind::Summary: q = ReportQueries::categorySummary(d, a, b, now); break;
    case Kind::CategoryList: q = ReportQueries::categoryList(d, a, now); break;
    case Kind::DepartmentList: q = ReportQueries::departmentList(d, a, now); break;
    case Kind::Matured: q = ReportQueries::maturedList(d, a); break;
    case Kind::Additions: q = ReportQueries::additionsList(d, a, b); break;
    case Kind::WriteOffs: q = ReportQueries::writeoffsList(d, a, b, now); break;
    }
    // The old rows are closed before the new statement is applied. If apply or open throws
    // DataError, m_queried is cleared so print will not print stale rows, and the error is shown
    // to the user. Everything after the try runs on both outcomes.
    try {
        m_rows->close();
        ReportQueries::apply(*m_rows, q);
        m_rows->open();
        m_queried = {a, b};
    } catch (const DataError &e) {
        m_queried = {};
        Prompter::instance().report(e, this);
    }
    m_grid->refreshFooter();
    // Skipped during the constructor's first query, because the columns are added only after it.
    if (m_grid->gridModel()->columnCount() > 0)
        m_grid->fitColumns();
    // Set from the requested dates even when the query failed, and used as the chart's title
    // period.
    m_shownPeriod = reportHeadingPeriod(a, b);
    drawChart();
}

void StatReportWindow::drawChart()
{
    if (!m_chart)
        return;
    QHash<QString, QString> names;
    // Without names, summaryBars labels each bar with its id in brackets.
    try {
        names = topLevelCategoryNames(*m_conn);
    } catch (const DataError &) {
        // Without the names the bars still show, under their ids.
    }
    m_chart->setBars(summaryBars(*m_rows, names), m_shownPeriod);
}

// On a box that is not a date, DateEdit's readers return false, and a and b are not used. A single
// date gives b equal to a.
bool StatReportWindow::readBoxes(QDate &a, QDate &b)
{
    if (isPeriod())
        return DateEdit::readWindow(m_from, m_to, this, a, b);
    if (!DateEdit::readOne(m_date, this, a))
        return false;
    b = a;
    return true;
}

bool StatReportWindow::refresh()
{
    QDate a, b;
    if (!readBoxes(a, b))
        return false;
    runQuery(a, b);
    return true;
}

// Compares the parsed box text with m_queried rather than the edits' committed dates, so a date
// typed but not yet committed already counts as changed. After a failed query this is always
// false.
bool StatReportWindow::showsBoxes() const
{
    if (!m_queried.from.isValid())
        return false;
    if (isPeriod())
        return DateEdit::parse(m_from->text()) == m_queried.from && DateEdit::parse(m_to->text()) == m_queried.to;
    return DateEdit::parse(m_date->text()) == m_queried.from;
}

ReportVariables StatReportWindow::printVariables() const
{
    ReportVariables v;
    // The matured list's printed report takes no organisation name.
    if (m_kind != Kind::Matured)
        v.values.insert(QStringLiteral("dwmc"), Settings::current().organisationName());
    // The summary's report names its period variable datespac and the lists name theirs cxrq. The
    // text stays empty when the last query failed.
    const QString periodName = m_kind == Kind::Summary ? QStringLiteral("datespac") : QStringLiteral("cxrq");
    QString text;
    if (m_queried.from.isValid())
        text = isPeriod() ? reportHeadingPeriod(m_queried.from, m_queried.to) : reportHeadingDate(m_queried.from);
    v.values.insert(periodName, text);
    return v;
}

bool StatReportWindow::print()
{
    // The heading states the period of the figures under it: boxes changed
    // since the last query are queried first, with Refresh's messages.
    if (!showsBoxes() && !refresh())
        return false;
    // refresh can return true while the query itself failed, because runQuery catches the error;
    // m_queried is what shows whether there are rows to print.
    if (!m_queried.from.isValid())
        return false;
    const ReportVariables vars = printVariables();
    // The printed report reads the same Dataset the grid shows, in its current order.
    const DatasetReportData rows(*m_rows);
    previewReport(m_report.name, rows, vars, this);
    return true;
}
