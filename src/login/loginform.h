#pragma once
#include <QDialog>
#include <functional>

class QLineEdit;
class QPushButton;

// The login dialog "系统登录". Three failed attempts per opening; the fourth
// click refuses and closes the dialog. A successful login replaces
// LoginSession and emits loggedIn(rights) before the dialog closes, so the
// main window applies the rights (ApplyRights). A failed or cancelled login
// changes nothing; nor does one that beforeLogin refuses.
class LoginForm : public QDialog {
    Q_OBJECT
public:
    explicit LoginForm(QWidget *parent = nullptr);

    int attempts() const { return m_attempts; }

    // Asked with the new login's rights once its code and password are
    // right, before LoginSession changes (the main window closes the windows
    // those rights do not allow). False: the login is not made, the earlier
    // one stays, and the dialog closes.
    std::function<bool(int rights)> beforeLogin;

signals:
    void loggedIn(int rights);

protected:
    void showEvent(QShowEvent *e) override;

private:
    void OkbtnClick();

    QLineEdit *CodeTextEdit;
    QLineEdit *PassTextEdit;
    QPushButton *Okbtn;
    QPushButton *CancelBtn;
    int m_attempts = 0;
};
