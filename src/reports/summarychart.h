#pragma once
#include <QHash>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class Connection;
class Dataset;
class QPainter;
class QPrinter;
class QChart;
class QChartView;

// The category summary's values rolled up to the top-level categories (the
// children of the root "00"): a category's rows count under the top-level
// category its id begins with.
struct SummaryBars {
    QStringList categories;  // top-level category names, in tree order
    QList<double> opening, added, writtenOff, closing;
};

// The names of the top-level categories by id.
QHash<QString, QString> topLevelCategoryNames(Connection &conn);
// `rows`: the summary's visible rows (TypeId, qcjz, zjjz, xzjz, qmjz).
SummaryBars summaryBars(const Dataset &rows, const QHash<QString, QString> &topNames);

// The chart tab of the category summary: opening and closing values per
// top-level category as bars, additions and write-offs beside them, with
// 打印图表 and 导出图片 (PNG).
class SummaryChart : public QWidget {
    Q_OBJECT
public:
    explicit SummaryChart(QWidget *parent = nullptr);

    // The bars are kept at once; the chart itself is laid out when it is
    // first shown or asked for (building a chart costs tens of milliseconds,
    // which the summary window would otherwise add to its opening).
    void setBars(const SummaryBars &bars, const QString &period);
    const SummaryBars &bars() const { return m_bars; }
    QChart *chart() const;

    // The chart as a picture of `size` pixels.
    QImage picture(const QSize &size = QSize(1600, 1000)) const;
    bool savePng(const QString &path, QString *error) const;
    // Draws the chart on the printer's page, filling it.
    void printTo(QPrinter *printer) const;

    // The buttons' work: ask for a file or a printer, then do it.
    void exportPicture();
    void print();

protected:
    void showEvent(QShowEvent *e) override;

private:
    static QChart *buildChart(const SummaryBars &bars, const QString &period);
    void drawAt(QPainter &p, const QRectF &target) const;
    // The view holding the chart of the bars now kept, made or drawn again when stale.
    QChartView *view() const;
    class QVBoxLayout *m_layout;
    mutable QChartView *m_view = nullptr;
    mutable bool m_stale = true;
    SummaryBars m_bars;
    QString m_period;
};
