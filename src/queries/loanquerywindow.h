#pragma once
#include "queries/datequerywindow.h"

#include <QDate>

class Connection;
class QComboBox;

// The loan query and the repair query: bills not yet closed whatever their
// date, closed ones whose loan or repair date lies in the date window; a
// state choice that filters the loaded rows; the bill and its item on the
// right; a printable list. Nothing can be changed here.
class BillStateQueryWindow : public DateQueryWindow {
    Q_OBJECT
public:
    enum class Kind { Loans, Repairs };
    BillStateQueryWindow(Kind kind, Connection *conn, QWidget *parent = nullptr);

    Kind kind() const { return m_kind; }
    QComboBox *stateCombo() const { return m_state; }

    // Filters the rows already loaded by the state choice (no new query);
    // refresh() applies it again after its query.
    void applyStateChoice();
    void print();
    // Makes the bill `id` current, showing every state when the choice hides
    // it; false when the list does not hold it.
    bool showBill(qint64 id);

    static void setTodayForTests(const QDate &d);

private:
    void openList(const QDate &from, const QDate &to) override;
    void afterRefresh() override { applyStateChoice(); }

    Kind m_kind;
    QComboBox *m_state;
};

class LoanQueryWindow : public BillStateQueryWindow {
    Q_OBJECT
public:
    LoanQueryWindow(Connection *conn, QWidget *parent = nullptr) : BillStateQueryWindow(Kind::Loans, conn, parent) {}
};

class RepairQueryWindow : public BillStateQueryWindow {
    Q_OBJECT
public:
    RepairQueryWindow(Connection *conn, QWidget *parent = nullptr) : BillStateQueryWindow(Kind::Repairs, conn, parent) {}
};
