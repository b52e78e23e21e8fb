#pragma once
#include "stocktake/stocktake.h"

#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <unordered_set>
#include <vector>

class Connection;
class DataGrid;
class Dataset;
class QComboBox;
class QLabel;
class QTabWidget;
class QTimer;
class QToolButton;
class ScanField;

// "资产盘点": pick a count (or open one for a department, a place or a
// category), scan the items' labels into the scan field without touching
// the mouse, watch the counts, and at the end close the count with draft
// bills. The counts come from the register, so scans made at other desks
// show here too: the counts at once after each scan here and every two
// seconds. The lists are read whole when a count is shown (and on 刷新);
// after that each takes in only the rows of the scans stored since.
class StocktakeWindow : public QWidget {
    Q_OBJECT
public:
    explicit StocktakeWindow(Connection *conn, QWidget *parent = nullptr);
    ~StocktakeWindow() override;

    // What a new count covers: a dialog, replaced in tests.
    std::function<std::optional<Stocktake::Scope>()> askScope;
    // On closing: whether to draft the transfer and which missing items to
    // write off (Asset Ids); nothing when the clerk thinks again. A dialog,
    // replaced in tests.
    struct MissingItem {
        qint64 id;
        QString code, name, place, note;
    };
    std::function<std::optional<Stocktake::CloseOptions>(const std::vector<MissingItem> &missing, int misplaced)> askClose;

    void openNew();       // 增加: a new count
    void closeCount();    // 结束盘点
    void refresh();       // 刷新: the counts, the lists and the list of counts
    void printChecklist();
    void printResult();
    // Shows the count with that Id.
    void showCount(qint64 id);
    qint64 currentId() const { return m_id; }

    ScanField *scanField() const { return m_scan; }
    QLabel *countsLabel() const { return m_counts; }
    QLabel *messageLabel() const { return m_message; }
    QComboBox *countChooser() const { return m_chooser; }
    DataGrid *grid(Stocktake::ListKind kind) const { return m_grids[size_t(kind)]; }
    Dataset *rows(Stocktake::ListKind kind) const { return m_lists[size_t(kind)]; }
    Stocktake::Counts shownCounts() const { return m_shown; }
    // Brings the lists up to the counts shown: the rows of the scans stored
    // since they were read; a list that still disagrees with its count (an
    // item written off since it was scanned) is read again whole.
    void readListsIfStale();

protected:
    void showEvent(QShowEvent *e) override;

private:
    void buildTopBar(class QVBoxLayout *outer);
    void fillChooser();
    void readCounts();
    void readLists();
    void takeScans(const std::vector<qint64> &scans, const std::vector<qint64> &items);
    void showListSizes();
    void showMessage(const QString &text, bool problem);
    void updateState();
    std::optional<Stocktake::Scope> scopeDialog();
    std::optional<Stocktake::CloseOptions> closeDialog(const std::vector<MissingItem> &missing, int misplaced);

    Connection *m_conn;
    qint64 m_id = 0;
    std::optional<Stocktake::Header> m_header;
    Stocktake::Counts m_shown;
    // The scans the lists hold (their Ids), and the highest of them.
    std::unordered_set<qint64> m_scans;
    qint64 m_lastScan = 0;
    bool m_shownOnce = false;
    QComboBox *m_chooser;
    QLabel *m_info, *m_counts, *m_message;
    ScanField *m_scan;
    QTabWidget *m_tabs;
    std::array<Dataset *, 5> m_lists{};
    std::array<DataGrid *, 5> m_grids{};
    QToolButton *m_append, *m_refresh, *m_printList, *m_printResult, *m_close, *m_exit;
    QTimer *m_timer;
};
