#pragma once
#include "queries/datequerywindow.h"

#include <QDate>

class Connection;
class Dataset;
class DataGrid;

// The acquisition, transfer and write-off bill queries: the bill windows'
// look with every field read-only, a date window and Refresh, and no way to
// change anything. Untallied bills are listed whatever their date.
class BillQueryWindow : public DateQueryWindow {
    Q_OBJECT
public:
    enum class Kind { Acquisitions, Transfers, WriteOffs };
    BillQueryWindow(Kind kind, Connection *conn, QWidget *parent = nullptr);

    Dataset *lines() const { return m_lines; } // transfers only
    DataGrid *lineGrid() const { return m_lineGrid; }

    static void setTodayForTests(const QDate &d);

private:
    void openList(const QDate &from, const QDate &to) override;

    Kind m_kind;
    Dataset *m_lines = nullptr;
    DataGrid *m_lineGrid = nullptr;
};

class AcquisitionQueryWindow : public BillQueryWindow {
    Q_OBJECT
public:
    AcquisitionQueryWindow(Connection *conn, QWidget *parent = nullptr) : BillQueryWindow(Kind::Acquisitions, conn, parent) {}
};
class TransferQueryWindow : public BillQueryWindow {
    Q_OBJECT
public:
    TransferQueryWindow(Connection *conn, QWidget *parent = nullptr) : BillQueryWindow(Kind::Transfers, conn, parent) {}
};
class WriteOffQueryWindow : public BillQueryWindow {
    Q_OBJECT
public:
    WriteOffQueryWindow(Connection *conn, QWidget *parent = nullptr) : BillQueryWindow(Kind::WriteOffs, conn, parent) {}
};
