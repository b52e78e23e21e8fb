/*
 * Rolls the category summary's rows up to top-level categories and draws them as a four-series bar
 * chart, which can also be printed or saved as a PNG. topLevelCategoryNames and summaryBars make
 * the data that the summary window hands to setBars. SummaryChart keeps the bars and the period,
 * marks its chart stale, and builds the on-screen QChartView only when it is shown or asked for.
 * Printing and export do not reuse the on-screen chart: drawAt builds a new one in a temporary
 * scene sized to the target. Both the PNG file and a print-to-file name are checked through
 * RegisterFiles first.
 */
#include "reports/summarychart.h"

#include "common/prompter.h"
#include "common/uilook.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "data/registerfiles.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDate>
#include <QDir>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLegend>
#include <QMap>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValueAxis>
#include <cmath>

namespace {

// A category id is its parent's id followed by two characters; the root is "00".
QString topLevelId(const QString &id)
{
    // Keeps the first four characters, the root and one level below it. For example, "000105"
    // gives "0001", while "0001" and "00" stay as they are.
    return id.size() > 4 ? id.left(4) : id;
}

} // namespace

// Reads every category whose id has four characters or fewer, the root included. Column and table
// names are quoted by the connection for its dialect. The summary window catches a DataError from
// here and draws without names.
QHash<QString, QString> topLevelCategoryNames(Connection &conn)
{
    QHash<QString, QString> names;
    const QString id = conn.quote(QStringLiteral("Id"));
    QSqlQuery q = conn.query(QStringLiteral("SELECT %1, %2 FROM %3 WHERE length(%1) <= 4")
                                 .arg(id, conn.quote(QStringLiteral("Name")), conn.quote(QStringLiteral("AssetType"))));
    while (q.next())
        names.insert(q.value(0).toString(), q.value(1).toString());
    return names;
}

SummaryBars summaryBars(const Dataset &rows, const QHash<QString, QString> &topNames)
{
    // A field missing from the rows has index -1 and is left out of the sums. A missing TypeId or
    // a closed Dataset gives no bars at all.
    const int typeId = rows.fieldIndex(QStringLiteral("TypeId"));
    const int fields[4] = {rows.fieldIndex(QStringLiteral("qcjz")), rows.fieldIndex(QStringLiteral("zjjz")),
                           rows.fieldIndex(QStringLiteral("xzjz")), rows.fieldIndex(QStringLiteral("qmjz"))};
    // QMap orders by id string, so the bars run in ascending id order.
    QMap<QString, std::array<double, 4>> byTop; // ordered by id: the tree's order
    if (typeId >= 0 && rows.isOpen()) {
        for (int r = 0; r < rows.recordCount(); ++r) {
            // A top-level id seen for the first time gets a value-initialised array, so its four
            // sums start at zero.
            auto &sums = byTop[topLevelId(rows.valueAt(r, typeId).toString())];
            for (int k = 0; k < 4; ++k)
                if (fields[k] >= 0)
                    sums[size_t(k)] += rows.valueAt(r, fields[k]).toDouble();
        }
    }
    SummaryBars bars;
    for (auto it = byTop.cbegin(); it != byTop.cend(); ++it) {
        const QString name = topNames.value(it.key());
        // A top-level id without a name is shown as the id in full-width brackets, for example
        // "（0009）".
        bars.categories << (name.isEmpty() ? QStringLiteral("（%1）").arg(it.key()) : name);
        // Rounds each sum to cents after summing, so 1234.567 becomes 1234.57.
        auto rounded = [](double v) { return std::round(v * 100) / 100; };
        bars.opening << rounded(it.value()[0]);
        bars.added << rounded(it.value()[1]);
        bars.writtenOff << rounded(it.value()[2]);
        bars.closing << rounded(it.value()[3]);
    }
    return bars;
}

SummaryChart::SummaryChart(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SummaryChart"));
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(6, 2, 6, 2);
    bar->addStretch(1);
    QToolButton *printBtn = UiLook::iconButton(QStringLiteral("打印图表"), UiLook::buttonIcon(QStringLiteral("打印")), this);
    printBtn->setObjectName(QStringLiteral("PrintChartBtn"));
    QToolButton *pngBtn = UiLook::iconButton(QStringLiteral("导出图片"), QIcon(), this);
    pngBtn->setObjectName(QStringLiteral("ExportPngBtn"));
    pngBtn->setText(QStringLiteral("导出图片"));
    pngBtn->setIcon(QIcon());
    pngBtn->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->addWidget(printBtn);
    bar->addWidget(pngBtn);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addLayout(bar);
    connect(printBtn, &QToolButton::clicked, this, &SummaryChart::print);
    connect(pngBtn, &QToolButton::clicked, this, &SummaryChart::exportPicture);
}

// Const, but it creates and rebuilds the chart through mutable members. The view is made on the
// first call and placed under the button row. While m_stale is set, which it is from construction
// and after each setBars, a new chart replaces the old one, and the old chart is deleted only
// after setChart has taken the new one.
QChartView *SummaryChart::view() const
{
    if (!m_view) {
        m_view = new QChartView(const_cast<SummaryChart *>(this));
        m_view->setObjectName(QStringLiteral("SummaryChartView"));
        m_view->setRenderHint(QPainter::Antialiasing);
        m_layout->addWidget(m_view, 1);
    }
    if (m_stale) {
        QChart *old = m_view->chart();
        m_view->setChart(buildChart(m_bars, m_period));
        delete old;
        m_stale = false;
    }
    return m_view;
}

QChart *SummaryChart::chart() const
{
    return view()->chart();
}

// Only stores the bars when the chart is hidden, such as on the table tab; showEvent builds it
// later.
void SummaryChart::setBars(const SummaryBars &bars, const QString &period)
{
    m_bars = bars;
    m_period = period;
    m_stale = true;
    if (isVisible())
        view();
}

void SummaryChart::showEvent(QShowEvent *e)
{
    view();
    QWidget::showEvent(e);
}

// Static, and returns a new chart that the caller owns: the view through setChart, or drawAt's
// scene. The y range starts at 0 and reaches 10% above the largest value, for example 0 to 5500
// for a top of 5000 before applyNiceNumbers rounds it. With no positive value the range is 0 to 1.
QChart *SummaryChart::buildChart(const SummaryBars &bars, const QString &period)
{
    auto *chart = new QChart;
    chart->setTitle(period.isEmpty() ? QStringLiteral("物品分类汇总图") : QStringLiteral("物品分类汇总图　%1").arg(period));
    chart->setTitleFont(UiLook::font(18));
    chart->setAnimationOptions(QChart::NoAnimation);
    auto *series = new QBarSeries(chart);
    const std::array<std::pair<QString, const QList<double> *>, 4> sets = {{{QStringLiteral("期初价值"), &bars.opening},
                                                                            {QStringLiteral("本期增加"), &bars.added},
                                                                            {QStringLiteral("本期销账"), &bars.writtenOff},
                                                                            {QStringLiteral("期末价值"), &bars.closing}}};
    const QColor colours[4] = {QColor(70, 110, 170), QColor(80, 160, 90), QColor(200, 90, 70), QColor(30, 60, 120)};
    double top = 0;
    for (size_t k = 0; k < sets.size(); ++k) {
        auto *set = new QBarSet(sets[k].first, series);
        set->setObjectName(sets[k].first);
        set->setColor(colours[k]);
        for (double v : *sets[k].second) {
            set->append(v);
            top = std::max(top, v);
        }
        series->append(set);
    }
    chart->addSeries(series);
    auto *x = new QBarCategoryAxis(chart);
    // An empty category list gets one placeholder label, so the axis is never empty.
    x->append(bars.categories.isEmpty() ? QStringList{QStringLiteral("（本期没有数据）")} : bars.categories);
    x->setLabelsFont(UiLook::font(13));
    chart->addAxis(x, Qt::AlignBottom);
    series->attachAxis(x);
    auto *y = new QValueAxis(chart);
    y->setRange(0, top > 0 ? top * 1.1 : 1);
    y->setLabelFormat(QStringLiteral("%.0f"));
    y->setTitleText(QStringLiteral("价值（元）"));
    y->setLabelsFont(UiLook::font(12));
    y->applyNiceNumbers();
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(y);
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->legend()->setFont(UiLook::font(13));
    return chart;
}

// The scene owns the chart once it is added, so the chart goes when the scene leaves scope.
// Activating the layout places the chart's items at the new size before render maps the scene
// rectangle onto the target.
void SummaryChart::drawAt(QPainter &p, const QRectF &target) const
{
    // A chart of its own, laid out for the target's shape rather than the window's.
    QGraphicsScene scene;
    QChart *chart = buildChart(m_bars, m_period);
    scene.addItem(chart);
    chart->resize(target.size());
    if (chart->layout())
        chart->layout()->activate();
    scene.render(&p, target, QRectF(QPointF(0, 0), target.size()));
}

QImage SummaryChart::picture(const QSize &size) const
{
    // The white fill keeps the PNG from having a transparent background.
    QImage img(size, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    drawAt(p, QRectF(QPointF(0, 0), size));
    return img;
}

// RegisterFiles::check returns an empty string when writing is allowed. On either failure the
// message is written through error, so callers must pass a valid pointer.
bool SummaryChart::savePng(const QString &path, QString *error) const
{
    if (const QString refused = RegisterFiles::check(path, RegisterFiles::Use::Write); !refused.isEmpty()) {
        *error = refused;
        return false;
    }
    if (!picture().save(path, "PNG")) {
        *error = QStringLiteral("无法写入图片 %1").arg(QDir::toNativeSeparators(path));
        return false;
    }
    return true;
}

void SummaryChart::printTo(QPrinter *printer) const
{
    printer->setPageOrientation(QPageLayout::Landscape);
    QPainter p(printer);
    p.setRenderHint(QPainter::Antialiasing);
    // Laid out at screen size in the page's shape, then scaled onto the page.
    const QRect page = p.viewport();
    const QSize layout(1200, page.width() > 0 ? 1200 * page.height() / page.width() : 800);
    p.scale(double(page.width()) / layout.width(), double(page.height()) / layout.height());
    drawAt(p, QRectF(QPointF(0, 0), layout));
}

// The suggested file is in Documents, or in the home folder when that location is unknown, and is
// named with today's ISO date. An empty path means the user cancelled. A name without ".png" gets
// it appended.
void SummaryChart::exportPicture()
{
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString suggested = QDir(docs.isEmpty() ? QDir::homePath() : docs)
                                  .filePath(QStringLiteral("物品分类汇总图-%1.png").arg(QDate::currentDate().toString(Qt::ISODate)));
    QString path = Prompter::instance().saveFile(QStringLiteral("导出图片"), QStringLiteral("PNG 图片 (*.png)"), suggested, this);
    if (path.isEmpty())
        return;
    if (!path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
        path += QStringLiteral(".png");
    QString error;
    if (!savePng(path, &error))
        Prompter::instance().information(error, QStringLiteral("导出图片"), this);
    else
        Prompter::instance().information(QStringLiteral("图表已保存为 %1").arg(QDir::toNativeSeparators(path)), QStringLiteral("导出图片"), this);
}

// Uses a high-resolution printer in landscape; printTo sets landscape again for callers that skip
// this dialog. Nothing is printed when the dialog is cancelled or the output file is refused.
void SummaryChart::print()
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    QPrintDialog dlg(&printer, this);
    dlg.setWindowTitle(QStringLiteral("打印图表"));
    if (dlg.exec() != QDialog::Accepted)
        return;
    // The dialog's "print to file" names a file like any export.
    if (const QString refused = RegisterFiles::check(printer.outputFileName(), RegisterFiles::Use::Write); !refused.isEmpty()) {
        Prompter::instance().information(refused, QStringLiteral("打印图表"), this);
        return;
    }
    printTo(&printer);
}
