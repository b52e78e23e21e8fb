// Where the clerk could wait for a background read, and the category
// summary window (bench/run --only reading). Each command ends with one line:
//   RESULT ms=<window's thread blocked by the action> peak_kb=<max RSS> ...
//
//   zentrav-bench during-read ACTION (--db F | --pg C)
//       the ledger window (台帐管理) opened, and at once, while the rest of
//       its rows is still read, ACTION: sort (a title clicked), edit (a
//       letter typed into the card's 物品名称) or ctrl_end (Ctrl+End in the
//       list). ms: from the action to the window painted again. Also:
//       stall_ms, the longest the window's thread did not answer from the
//       action until every row was in and what waited was done (done_ms).
//       Fails when the read was over before the action; as_asked=0 (and a
//       failure) when the window waited for the read or did not do as asked
//       (sorted over every row on the same item, on the true last row, the
//       typed letter kept).
//   zentrav-bench summary-window (--db F | --pg C)
//       the category summary window (物品分类汇总表) opened on the
//       register's last month, to its rows painted.
#include "benchsupport.h"
#include "common/datagrid.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "data/errors.h"
#include "reference/assetledgerwindow.h"
#include "reports/statwindows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <memory>
#include <QTimer>
#include <cstdio>

std::unique_ptr<QMainWindow> mainWindowUp(); // zentrav_bench.cpp

namespace {

const QDate Today(2026, 6, 30); // the generated register's today (bench/run)

// The longest time the event loop did not come round, measured by a timer
// that asks every 5 ms.
class StallMeter : public QObject {
public:
    StallMeter()
    {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_longest = std::max(m_longest, m_since.restart() - 5);
        });
        m_since.start();
        m_timer.start();
    }
    qint64 longest() const { return std::max<qint64>(m_longest, 0); }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

int fail(const char *why)
{
    std::fprintf(stderr, "%s\n", why);
    return 1;
}

int duringRead(const QString &action, const ConnectionParams &params)
{
    Connection conn;
    conn.open(params, Connection::NoFlags);
    AssetLedgerWindow w(&conn, AssetLedgerWindow::Mode::Management);
    w.resize(1024, 700);
    w.show();
    paint(w);
    Dataset *items = w.items();
    DataGrid *grid = w.grid();
    if (!items->isLoading())
        return fail("the ledger was read whole before the action");
    items->setCurrentRow(7); // the card on an item of the first rows, not the first
    const qint64 item = items->asInt(QStringLiteral("Id"));
    grid->setFocus();

    QElapsedTimer t;
    t.start();
    StallMeter meter;
    if (action == QLatin1String("sort")) {
        int col = 0;
        while (col < grid->model()->columnCount() && grid->model()->headerData(col, Qt::Horizontal).toString() != QStringLiteral("物品名称"))
            ++col;
        grid->clickTitle(col);
    } else if (action == QLatin1String("edit")) {
        auto *name = qobject_cast<QLineEdit *>(w.editorOf(QStringLiteral("Name")));
        if (!name)
            return fail("no 物品名称 in the card");
        name->setFocus();
        name->end(false);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QApplication::sendEvent(name, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QApplication::sendEvent(name, &release);
    } else if (action == QLatin1String("ctrl_end")) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
        QApplication::sendEvent(grid, &press);
    } else {
        return fail("during-read takes sort, edit or ctrl_end");
    }
    paint(w);
    const qint64 ms = t.elapsed();
    const bool stillReading = items->isLoading();
    while (items->isLoading())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    paint(w);
    const qint64 done = t.elapsed();
    const qint64 stall = meter.longest();

    const char *wrong = nullptr;
    if (!stillReading)
        wrong = "the action waited for the whole ledger";
    else if (action == QLatin1String("sort") && (items->sort() != QStringLiteral("Name DESC") || items->asInt(QStringLiteral("Id")) != item))
        wrong = "the sort is not over every row with the card on its item";
    else if (action == QLatin1String("edit") && (!items->asString(QStringLiteral("Name")).endsWith(QLatin1Char('x')) || items->asInt(QStringLiteral("Id")) != item))
        wrong = "the typed letter was lost";
    else if (action == QLatin1String("ctrl_end") && items->currentRow() != items->recordCount() - 1)
        wrong = "Ctrl+End did not end on the last row";
    if (action == QLatin1String("edit"))
        items->cancel();
    // The figure even when the window did not do as asked (the code before
    // the waits existed): as_asked says so, and the run fails.
    std::printf("RESULT ms=%lld peak_kb=%ld stall_ms=%lld done_ms=%lld rows=%d as_asked=%d\n", ms, peakKb(), stall, done,
                items->recordCount(), wrong ? 0 : 1);
    std::fflush(stdout);
    return wrong ? fail(wrong) : 0;
}

int summaryWindow(const ConnectionParams &params)
{
    const auto main = mainWindowUp(); // as when the clerk opens the summary from the menu
    Connection conn;
    conn.open(params, Connection::NoFlags);
    StatReportWindow::setTodayForTests(Today);
    QElapsedTimer t;
    t.start();
    StatReportWindow w(StatReportWindow::Kind::Summary, &conn);
    w.resize(1024, 700);
    w.show();
    paint(w);
    const qint64 ms = t.elapsed();
    int rows = 0;
    for (Dataset *d : w.findChildren<Dataset *>())
        rows += d->recordCount();
    std::printf("RESULT ms=%lld peak_kb=%ld rows=%d\n", ms, peakKb(), rows);
    std::fflush(stdout);
    return 0;
}

} // namespace

int readingBench(const QString &command, const QStringList &args)
{
    QString db, pg, name;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--db") && i + 1 < args.size()) db = args[++i];
        else if (args[i] == QLatin1String("--pg") && i + 1 < args.size()) pg = args[++i];
        else name = args[i];
    }
    if (db.isEmpty() == pg.isEmpty()) {
        std::fprintf(stderr, "usage: see the head of bench/reading_bench.cpp\n");
        return 2;
    }
    const ConnectionParams params = pg.isEmpty() ? ConnectionParams::sqlite(db) : ConnectionParams::fromPgString(pg);
    try {
        if (command == QLatin1String("during-read"))
            return duringRead(name, params);
        if (command == QLatin1String("summary-window"))
            return summaryWindow(params);
    } catch (const DataError &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    std::fprintf(stderr, "usage: see the head of bench/reading_bench.cpp\n");
    return 2;
}
