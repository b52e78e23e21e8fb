#pragma once
#include <QDialog>

class Connection;
class QLineEdit;
class QPushButton;

// The password dialog "修改密码" of the logged-in user. The old password is
// checked against the one read at login (LoginSession::LoginPassword), not
// read again; the new one is stored as a hash in one transaction.
// On a register whose server enforces the levels the password is the
// server's: the old one is checked by a connection with it, the new one set
// through the server (only its verifier is sent).
class ChangePassForm : public QDialog {
    Q_OBJECT
public:
    explicit ChangePassForm(QWidget *parent = nullptr);

    // At a login with a one-time password, before the login is made: the
    // change runs on `conn` (connected as the login role of `code`), and
    // the old password is the one just typed.
    void forOneTimePassword(Connection *conn, const QString &code, const QString &name, const QString &typed);
    QString newPassword() const { return m_newPassword; }

protected:
    void showEvent(QShowEvent *e) override;

private:
    void OkbtnClick();
    void clearPasswords();

    QLineEdit *CodenameTextEdit;
    QLineEdit *OldPassTextEdit;
    QLineEdit *NewPass1TextEdit;
    QLineEdit *NewPass2TextEdit;
    QPushButton *Okbtn;
    QPushButton *CancelBtn;
    Connection *m_oneTimeConn = nullptr;
    QString m_code, m_name, m_typed, m_newPassword;
};
