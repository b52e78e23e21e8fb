#pragma once
#include "queries/datequerywindow.h"

class QComboBox;
class QLabel;

// 操作日志: who changed what, from AuditLog, for the date window of the top
// bar, one person (staff code or login role) or everyone, one table or
// every one; newest first. Nothing can be changed here. On a SQLite
// register a line under the grid says what the log cannot see.
class AuditLogWindow : public DateQueryWindow {
    Q_OBJECT
public:
    explicit AuditLogWindow(Connection *conn, QWidget *parent = nullptr);

    QComboBox *userCombo() const { return m_user; }
    QComboBox *tableCombo() const { return m_table; }
    QLabel *noteLabel() const { return m_note; }

    // The words under the grid on a SQLite register.
    static QString sqliteNote();

private:
    void openList(const QDate &from, const QDate &to) override;
    void fillChoices();

    QComboBox *m_user = nullptr;
    QComboBox *m_table = nullptr;
    QLabel *m_note = nullptr;
};
