/*
 * Runs the login dialog and carries one login through to a new LoginSession. OkbtnClick reads the
 * trimmed code and password, then takes one of two paths. When the server enforces the levels, or
 * nothing is open yet, Login::tryServer checks both against the server, and the current connection
 * is later switched to the login's role. Otherwise Login::find reads the staff row and
 * PasswordHash::check compares the password, rewriting one stored as typed. Both paths share the
 * attempt counting in m_attempts, the beforeLogin question and the closing startSession, loggedIn
 * and accept, in that order.
 */
#include "login/loginform.h"
#include "common/busyguard.h"
#include "common/prompter.h"
#include "data/connection.h"
#include "data/errors.h"
#include "data/serverrights.h"
#include "data/settings.h"
#include "login/changepassform.h"
#include "login/dialogparts.h"
#include "login/login.h"
#include "login/loginsession.h"
#include "login/passwordhash.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

LoginForm::LoginForm(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("LoginForm"));
    setWindowTitle(QStringLiteral("系统登录"));
    setFont(DialogParts::songTi(15));
    setFixedSize(391, 203);

    CodeTextEdit = new QLineEdit(QStringLiteral("Admin"), this);
    CodeTextEdit->setObjectName(QStringLiteral("CodeTextEdit"));
    CodeTextEdit->setFixedWidth(129);
    DialogParts::makeCream(CodeTextEdit);
    PassTextEdit = new QLineEdit(this);
    PassTextEdit->setObjectName(QStringLiteral("PassTextEdit"));
    PassTextEdit->setFixedWidth(129);
    PassTextEdit->setEchoMode(QLineEdit::Password);
    DialogParts::makeCream(PassTextEdit);
    Okbtn = new QPushButton(QStringLiteral("登录"), this);
    Okbtn->setObjectName(QStringLiteral("Okbtn"));
    Okbtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("放弃"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));

    auto *codeLabel = new QLabel(QStringLiteral("登录编号"), this);
    codeLabel->setBuddy(CodeTextEdit);
    auto *passLabel = new QLabel(QStringLiteral("登录密码"), this);
    passLabel->setBuddy(PassTextEdit);

    auto *grid = new QGridLayout;
    grid->setContentsMargins(20, 28, 24, 20);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(14);
    grid->addWidget(codeLabel, 0, 0);
    grid->addWidget(CodeTextEdit, 0, 1);
    grid->addWidget(passLabel, 1, 0);
    grid->addWidget(PassTextEdit, 1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Okbtn);
    buttons->addWidget(CancelBtn);
    grid->addLayout(buttons, 2, 0, 1, 2);
    grid->setRowStretch(3, 1);

    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new DialogParts::PicturePanel(131, this));
    outer->addLayout(grid, 1);

    setTabOrder(CodeTextEdit, PassTextEdit);
    setTabOrder(PassTextEdit, Okbtn);
    setTabOrder(Okbtn, CancelBtn);

    connect(Okbtn, &QPushButton::clicked, this, &LoginForm::OkbtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void LoginForm::showEvent(QShowEvent *e)
{
    // Each opening of the dialog starts a fresh count of attempts; centring uses the screen's
    // available area, so a taskbar is left out.
    m_attempts = 0;
    if (QScreen *s = screen())
        move(s->availableGeometry().center() - rect().center());
    CodeTextEdit->setFocus();
    QDialog::showEvent(e);
}

void LoginForm::OkbtnClick()
{
    // m_attempts grows only through the failed lambda below, so after three refusals the next
    // click closes the dialog with the general refusal instead of trying again.
    if (m_attempts >= 3) {
        Prompter::instance().information(QStringLiteral("对不起，您没有权限登录该系统！"), QStringLiteral("错误"), this);
        reject();
        return;
    }
    const QString code = CodeTextEdit->text().trimmed();
    const QString password = PassTextEdit->text().trimmed();

    Login::StafferRow row;
    Login::ServerLogin server;
    bool enforced = false;
    try {
        Connection *conn = Connection::current();
        // A register whose settings name no user is opened by the login
        // itself, as the person: nothing is open before it.
        const ConnectionParams settings = Settings::current().connection();
        const bool open = conn && conn->isOpen();
        // Having nothing open is allowed only when the settings open the register as the person;
        // with no Connection object at all there is nowhere to log in.
        if (!conn || (!open && !ServerRights::opensAsPerson(settings)))
            throw DataError(QStringLiteral("数据库没有打开。"));
        // Without an open connection the server cannot be asked about its levels, and a register
        // the login itself opens as the person is treated as enforcing them.
        enforced = open ? ServerRights::enforced(*conn) : true;
        if (enforced) {
            BusyGuard busy;
            // The open connection serves only as the lookup; before the first login, conn is
            // passed unopened and the settings supply the register to connect to.
            server = Login::tryServer(open ? conn->params() : settings, conn, code, password);
            row = server.row;
        } else {
            row = Login::find(*conn, code);
        }
    } catch (const DataError &e) {
        // Reported like any other database error; it counts as no attempt.
        Prompter::instance().report(e, this);
        return;
    }

    // Every refusal below goes through here: it counts the attempt and empties both boxes, so
    // nothing from the refused try is left for the next one.
    auto failed = [this](const QString &text) {
        Prompter::instance().information(text, QStringLiteral("警告"), this);
        ++m_attempts;
        CodeTextEdit->clear();
        PassTextEdit->clear();
        CodeTextEdit->setFocus();
    };

    // The server refuses an unknown code as it refuses a wrong password.
    if (enforced && !server.accepted) {
        failed(QStringLiteral("用户密码错误，请重新登录！"));
        return;
    }
    // Reached on either path when no staff row was found for the code.
    if (!row.found) {
        failed(QStringLiteral("没有此用户，请重新登录！"));
        return;
    }
    // On the enforced path the server has already checked the password, so only the register's own
    // path compares it against Staffer.Pass; YesPlainText passes on as a match.
    const PasswordHash::Match match = enforced ? PasswordHash::Match::Yes : PasswordHash::check(password, row.pass);
    if (match == PasswordHash::Match::No) {
        failed(QStringLiteral("用户密码错误，请重新登录！"));
        return;
    }

    // A password someone else gave (pg-roles' file, an administrator) is
    // used once: the user chooses their own before the login is made.
    if (enforced && server.oneTime) {
        Prompter::instance().information(QStringLiteral("您的密码是管理员设置的临时密码：请先设置自己的新密码，设置好即完成登录。"),
                                         QStringLiteral("提示"), this);
        ChangePassForm change(this);
        // The change runs on the login's own connection from tryServer, which is still open as
        // that role at this point.
        change.forOneTimePassword(server.conn.get(), code, row.name, password);
        if (change.exec() != QDialog::Accepted) {
            reject();
            return;
        }
        // The server now holds the newly chosen password, so switchTo below must connect with it
        // rather than the one-time one.
        server.params.password = change.newPassword();
    }

    // The windows the new rights do not allow close first, each asking about
    // its unsaved changes as its own close does; a Cancel keeps the earlier login.
    if (beforeLogin && !beforeLogin(row.rights)) {
        reject();
        return;
    }

    if (enforced) {
        // The login's own connection is closed before the shared connection reconnects as the same
        // role.
        server.conn.reset();
        try {
            BusyGuard busy;
            // A failure here closes the dialog without startSession, so no new session is made.
            Login::switchTo(*Connection::current(), server.params);
        } catch (const DataError &e) {
            Prompter::instance().report(e, this);
            reject();
            return;
        }
    }

    QString stored; // on the server's register the password is the server's; nothing of it is kept
    // Only a register-side match against a password stored as typed is rewritten; on the enforced
    // path stored stays empty, as LoginSession expects when ServerRole is set.
    if (!enforced && match == PasswordHash::Match::YesPlainText) {
        BusyGuard busy; // the rewrite may wait for a lock another user holds
        stored = Login::upgradePlainText(*Connection::current(), row.id, row.pass, password);
    } else if (!enforced) {
        stored = row.pass;
    }
    // The session is set before loggedIn is emitted, so handlers that read LoginSession::current()
    // already see the new login.
    Login::startSession(code, row, stored, enforced);
    emit loggedIn(row.rights);
    accept();
}
