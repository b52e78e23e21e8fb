#pragma once
#include <QWidget>

class Connection;
class Dataset;
class DataGrid;
class DateEdit;
class QDate;

// What the bill queries share: one read-only list queried for the date
// window of the top bar ("from 至 to", 刷新), its grid on the left. The
// window builds its bar and panes and says how the list is read (openList).
class DateQueryWindow : public QWidget {
    Q_OBJECT
public:
    Dataset *list() const { return m_list; }
    DataGrid *grid() const { return m_grid; }
    DateEdit *minDateEdit() const { return m_from; }
    DateEdit *maxDateEdit() const { return m_to; }

    // Reads the date window and queries again; a box that is not a date is
    // told and nothing changes.
    bool refresh();

protected:
    DateQueryWindow(Connection *conn, QWidget *parent);

    // Reads the list for the window from..to (a failure is told).
    virtual void openList(const QDate &from, const QDate &to) = 0;
    // After Refresh's query (the loan query's state choice).
    virtual void afterRefresh() {}

    Connection *m_conn;
    Dataset *m_list = nullptr;
    DataGrid *m_grid = nullptr;
    DateEdit *m_from = nullptr;
    DateEdit *m_to = nullptr;
};
