/*
 * Builds and runs the change-password dialog: the constructor lays a picture panel beside a grid
 * of four labelled line edits and two buttons, and OkbtnClick carries out the whole change.
 * forOneTimePassword must be called before the dialog is shown to point it at a given connection
 * and code; otherwise showEvent and OkbtnClick read LoginSession::current() and
 * Connection::current(). OkbtnClick checks the old password first, then that the two new entries
 * agree, then writes the new password through Login, and only after that write succeeds records it
 * for newPassword() and accepts the dialog.
 */
#include "login/changepassform.h"
#include "common/busyguard.h"
#include "common/prompter.h"
#include "data/connection.h"
#include "data/errors.h"
#include "data/serverrights.h"
#include "login/dialogparts.h"
#include "login/login.h"
#include "login/loginsession.h"
#include "login/passwordhash.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace {
// Every editor gets the dialog's cream styling, and password editors hide what is typed.
QLineEdit *editor(QWidget *parent, const char *name, bool password)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    if (password)
        e->setEchoMode(QLineEdit::Password);
    DialogParts::makeCream(e);
    return e;
}
} // namespace

ChangePassForm::ChangePassForm(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("ChangePassForm"));
    setWindowTitle(QStringLiteral("修改密码"));
    setFont(DialogParts::songTi(15));
    setFixedSize(405, 259);

    CodenameTextEdit = editor(this, "CodenameTextEdit", false);
    CodenameTextEdit->setReadOnly(true);
    // The name line can be neither edited nor tabbed into, so the tab order set below starts at
    // the old password.
    CodenameTextEdit->setFocusPolicy(Qt::NoFocus);
    OldPassTextEdit = editor(this, "OldPassTextEdit", true);
    NewPass1TextEdit = editor(this, "NewPass1TextEdit", true);
    NewPass2TextEdit = editor(this, "NewPass2TextEdit", true);
    Okbtn = new QPushButton(QStringLiteral("修改"), this);
    Okbtn->setObjectName(QStringLiteral("Okbtn"));
    Okbtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("放弃"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));

    auto *grid = new QGridLayout;
    grid->setContentsMargins(20, 24, 24, 20);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(12);
    // The loop puts pair i on grid row i, so r ends at 4 for the button row, and row 5 takes the
    // stretch that keeps the fields at the top.
    const std::pair<const char *, QLineEdit *> rows[] = {{"用户名称", CodenameTextEdit}, {"原有密码", OldPassTextEdit},
                                                         {"更新密码", NewPass1TextEdit}, {"再次输入", NewPass2TextEdit}};
    int r = 0;
    for (const auto &[label, edit] : rows) {
        auto *l = new QLabel(QString::fromUtf8(label), this);
        l->setBuddy(edit);
        grid->addWidget(l, r, 0);
        grid->addWidget(edit, r, 1);
        ++r;
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Okbtn);
    buttons->addWidget(CancelBtn);
    grid->addLayout(buttons, r, 0, 1, 2);
    grid->setRowStretch(r + 1, 1);

    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new DialogParts::PicturePanel(147, this));
    outer->addLayout(grid, 1);

    setTabOrder(OldPassTextEdit, NewPass1TextEdit);
    setTabOrder(NewPass1TextEdit, NewPass2TextEdit);
    setTabOrder(NewPass2TextEdit, Okbtn);
    setTabOrder(Okbtn, CancelBtn);

    connect(Okbtn, &QPushButton::clicked, this, &ChangePassForm::OkbtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void ChangePassForm::forOneTimePassword(Connection *conn, const QString &code, const QString &name, const QString &typed)
{
    m_oneTimeConn = conn;
    m_code = code;
    m_name = name;
    m_typed = typed;
}

void ChangePassForm::showEvent(QShowEvent *e)
{
    const LoginSession &s = LoginSession::current();
    // In the one-time case there is no session yet, so the code and name given to
    // forOneTimePassword are shown; code "A01" with name "x" reads "[A01]x".
    if (m_oneTimeConn)
        CodenameTextEdit->setText(QStringLiteral("[") + m_code + QStringLiteral("]") + m_name);
    else
        CodenameTextEdit->setText(QStringLiteral("[") + s.LoginCode + QStringLiteral("]") + s.LoginName);
    // The dialog is centred on the available area of its screen each time it is shown.
    if (QScreen *sc = screen())
        move(sc->availableGeometry().center() - rect().center());
    OldPassTextEdit->setFocus();
    QDialog::showEvent(e);
}

// Runs after each refused attempt, so every retry starts with all three password fields empty and
// focus on the old one.
void ChangePassForm::clearPasswords()
{
    OldPassTextEdit->clear();
    NewPass1TextEdit->clear();
    NewPass2TextEdit->clear();
    OldPassTextEdit->setFocus();
}

void ChangePassForm::OkbtnClick()
{
    const LoginSession &s = LoginSession::current();
    const QString oldPassword = OldPassTextEdit->text().trimmed();
    // conn can be null outside a one-time change when there is no current connection; the write
    // step below refuses that case.
    Connection *conn = m_oneTimeConn ? m_oneTimeConn : Connection::current();
    // This one flag picks both how the old password is checked and how the new one is written.
    const bool server = m_oneTimeConn || s.ServerRole;
    bool oldRight = false;
    try {
        if (m_oneTimeConn) {
            oldRight = oldPassword == m_typed;
        } else if (server) {
            // The old password counts as right only if the server accepts the current connection's
            // parameters with it in place of their password; with no connection oldRight stays
            // false and the server is not asked.
            ConnectionParams p = conn ? conn->params() : ConnectionParams();
            p.password = oldPassword;
            BusyGuard busy;
            oldRight = conn && ServerRights::passwordAccepted(p);
        } else {
            // Any result but Match::No counts as right.
            oldRight = PasswordHash::check(oldPassword, s.LoginPassword) != PasswordHash::Match::No;
        }
    } catch (const DataError &e) {
        Prompter::instance().information(Prompter::withReason(QStringLiteral("密码修改失败！"), e), QStringLiteral("警告"), this);
        return;
    }
    if (!oldRight) {
        Prompter::instance().information(QStringLiteral("输入的原有密码不正确"), QStringLiteral("警告"), this);
        clearPasswords();
        return;
    }
    const QString newPassword = NewPass1TextEdit->text().trimmed();
    // Both new entries are trimmed before comparing, so leading or trailing spaces never make them
    // differ.
    if (newPassword != NewPass2TextEdit->text().trimmed()) {
        Prompter::instance().information(QStringLiteral("两次输入的新密码不相同！"), QStringLiteral("警告"), this);
        clearPasswords();
        return;
    }
    // Only the server path refuses a new password equal to the old one.
    if (server && newPassword == oldPassword) {
        Prompter::instance().information(QStringLiteral("新密码不能与原有密码相同！"), QStringLiteral("警告"), this);
        clearPasswords();
        return;
    }
    try {
        if (!conn || (!m_oneTimeConn && !s.isLoggedIn()))
            throw DataError(QStringLiteral("没有登录。"));
        BusyGuard busy;
        if (server) {
            // Login::setServerPassword refuses a password shorter than 8 characters with a
            // DataError, which is reported below.
            Login::setServerPassword(*conn, m_oneTimeConn ? m_code : s.LoginCode, newPassword);
        } else {
            const QString stored = Login::changePassword(*conn, s.StafferId, newPassword);
            // The session takes the new hash so a second change in the same session checks the old
            // password against it.
            LoginSession::setPassword(stored);
        }
    } catch (const DataError &e) {
        Prompter::instance().information(Prompter::withReason(QStringLiteral("密码修改失败！"), e), QStringLiteral("警告"), this);
        return;
    }
    // newPassword() stays empty unless this point is reached.
    m_newPassword = newPassword;
    Prompter::instance().information(QStringLiteral("密码修改成功！"), QStringLiteral("提示"), this);
    accept();
}
