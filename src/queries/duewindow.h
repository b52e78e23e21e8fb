#pragma once
#include "queries/duelist.h"

#include <QWidget>
#include <functional>

class Connection;
class DueReader;
class QLabel;
class QSpinBox;
class QTableView;
class QAbstractTableModel;

// 到期提醒: the loans and repairs past their planned day and the items near
// the end of their life, one line each, read in the background when the
// window opens and on 刷新. Enter or a double click on a line opens its bill,
// or for an end of life the item's history (openLine, set by the main window).
class DueWindow : public QWidget {
    Q_OBJECT
public:
    explicit DueWindow(Connection *conn, QWidget *parent = nullptr);
    ~DueWindow() override;

    QTableView *view() const { return m_view; }
    QSpinBox *daysBox() const { return m_days; }
    QLabel *statusLine() const { return m_status; }
    const QList<DueList::Line> &lines() const { return m_lines; }
    bool isReading() const;
    // The line shown in a row of the view (its sort applied).
    const DueList::Line *lineAt(int viewRow) const;

    // Reads the list again (in the background).
    void refresh();
    // Opens the bill or the item history of the current line.
    void openCurrent();
    // The list as the view shows it, in the print preview.
    void print();

    // Opens what a line is about; the main window sets it.
    std::function<void(const DueList::Line &)> openLine;

signals:
    // A read has come in (the main window's status bar shows the counts).
    void listRead(const DueList::Counts &counts, int days);

private:
    void showLines(const QList<DueList::Line> &lines);

    Connection *m_conn;
    DueReader *m_reader;
    QList<DueList::Line> m_lines;
    class DueModel *m_model;
    class QSortFilterProxyModel *m_sorted;
    QTableView *m_view;
    QSpinBox *m_days;
    QLabel *m_status;
    int m_readDays = DueList::DefaultDays;
    QDate m_readToday; // the day of the lines shown
};
