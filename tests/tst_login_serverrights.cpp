// Logging in on a shared PostgreSQL register set up by pg-roles: the login
// dialog and the command line connect as the person's own login role, the
// server judges the password, and a one-time password is changed at the
// first login. The test server asks every role but its superuser for a
// password (scripts/pg-test-server), so a wrong one is refused here.
#include "common/prompter.h"
#include "data/connection.h"
#include "data/serverrights.h"
#include "login/changepassform.h"
#include "login/login.h"
#include "login/loginform.h"
#include "login/loginsession.h"
#include "data/dataset.h"
#include "common/datasettree.h"
#include "reference/staffwindow.h"
#include "support/cli.h"
#include "support/testdb.h"

#include <QApplication>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <map>
#include <memory>

class LoginServerRightsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestDb> db;
    std::unique_ptr<Connection> owner; // the register's owner, beside the session's connection
    QTemporaryDir dir;
    QString database;
    std::map<QString, QString> passwords; // from pg-roles' file

    QString role(const QString &code) const { return ServerRights::loginRole(database, code); }

    bool accepted(const QString &code, const QString &password) const
    {
        ConnectionParams p = db->params();
        p.user = role(code);
        p.password = password;
        return ServerRights::passwordAccepted(p);
    }

    static void attempt(LoginForm &f, const QString &code, const QString &pass)
    {
        f.findChild<QLineEdit *>(QStringLiteral("CodeTextEdit"))->setText(code);
        f.findChild<QLineEdit *>(QStringLiteral("PassTextEdit"))->setText(pass);
        QTest::mouseClick(f.findChild<QPushButton *>(QStringLiteral("Okbtn")), Qt::LeftButton);
    }

    // Fills the password change once it opens over the login (old, new,
    // new again), or cancels it when `newPassword` is empty; `opened` tells
    // whether it opened. Polls, since the login may spin events first.
    void answerPasswordChange(const QString &oldPassword, const QString &newPassword, bool &opened)
    {
        auto *timer = new QTimer(this);
        timer->setInterval(5);
        connect(timer, &QTimer::timeout, this, [timer, &opened, oldPassword, newPassword] {
            auto *f = qobject_cast<ChangePassForm *>(QApplication::activeModalWidget());
            if (!f)
                return;
            timer->stop();
            timer->deleteLater();
            opened = true;
            if (newPassword.isEmpty()) {
                f->reject();
                return;
            }
            f->findChild<QLineEdit *>(QStringLiteral("OldPassTextEdit"))->setText(oldPassword);
            f->findChild<QLineEdit *>(QStringLiteral("NewPass1TextEdit"))->setText(newPassword);
            f->findChild<QLineEdit *>(QStringLiteral("NewPass2TextEdit"))->setText(newPassword);
            QTest::mouseClick(f->findChild<QPushButton *>(QStringLiteral("Okbtn")), Qt::LeftButton);
            if (f->isVisible())
                f->reject();
        });
        timer->start();
    }
    // Stops the poll of a password change that never opened.
    void stopAnswering()
    {
        for (QTimer *t : findChildren<QTimer *>())
            delete t;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(cliProgram()), "zentrav-cli must be built before this suite runs");
        SKIP_UNLESS_PG_SERVER();
        db = std::make_unique<TestDb>(Engine::PostgreSQL);
        database = db->params().database;
        owner = std::make_unique<Connection>();
        owner->open(db->ownerParams());
        db->addDepartment(QStringLiteral("01"), QStringLiteral("01"), QStringLiteral("办公室"));
        db->addCategory(QStringLiteral("01"), QStringLiteral("01"), QStringLiteral("电脑"));
        for (int level = 0; level <= 3; ++level)
            owner->exec(QStringLiteral("INSERT INTO Staffer (Code, Name, czqx, Pass) VALUES (?, ?, ?, 'hash')"),
                        QVariantList{QStringLiteral("L%1").arg(level), QStringLiteral("职员%1").arg(level), level});
        const QString file = dir.filePath(QStringLiteral("passwords.txt"));
        const CliRun run = runCli(QStringList{QStringLiteral("pg-roles")} + db->ownerCliArgs() + QStringList{QStringLiteral("--passwords-file"), file});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            passwords[line.section(QLatin1Char('\t'), 0, 0)] = line.section(QLatin1Char('\t'), 2);
        for (const char *code : {"L1", "L2", "L3"})
            QVERIFY(!passwords[QLatin1String(code)].isEmpty());

        QVERIFY(!accepted(QStringLiteral("L2"), QStringLiteral("not-the-password")));
        Connection::setCurrent(&db->conn());
    }

    void cleanupTestCase()
    {
        Connection::setCurrent(nullptr);
        // The fixture drops the database and this register's roles.
        owner.reset();
        db.reset();
    }

    // A wrong password and an unknown code are the server's refusal, shown
    // as the login's usual message; nothing changes.
    void wrongPasswordRefused()
    {
        LoginSession::reset();
        const std::pair<QString, QString> cases[] = {{QStringLiteral("L2"), QStringLiteral("not-the-password")},
                                                     {QStringLiteral("Nobody"), passwords[QStringLiteral("L2")]}};
        for (const auto &[code, password] : cases) {
            ScopedScriptedPrompter prompter;
            LoginForm f;
            f.show();
            attempt(f, code, password);
            QCOMPARE(prompter->lastText(), QStringLiteral("用户密码错误，请重新登录！"));
            QVERIFY(f.isVisible());
            QVERIFY(!LoginSession::current().isLoggedIn());
            QCOMPARE(db->conn().scalar(QStringLiteral("SELECT current_user")).toString(), db->params().user);
        }
    }

    // The file's password is one-time: the first login opens the password
    // change; cancelling it makes no login; once changed, the session is
    // the person's own role and the file's password no longer works.
    void firstLoginChangesThePassword()
    {
        LoginSession::reset();
        const QString once = passwords[QStringLiteral("L2")];
        {
            ScopedScriptedPrompter prompter;
            LoginForm f;
            f.show();
            bool opened = false;
            answerPasswordChange(once, QString(), opened);
            attempt(f, QStringLiteral("L2"), once);
            stopAnswering();
            QVERIFY(opened);
            QVERIFY(!LoginSession::current().isLoggedIn());
            QCOMPARE(db->conn().scalar(QStringLiteral("SELECT current_user")).toString(), db->params().user);
        }
        ScopedScriptedPrompter prompter;
        LoginForm f;
        f.show();
        bool opened = false;
        answerPasswordChange(once, QStringLiteral("my-own-secret-2"), opened);
        attempt(f, QStringLiteral("L2"), once);
        stopAnswering();
        QVERIFY(opened);
        QVERIFY2(f.result() == QDialog::Accepted, qPrintable(prompter->texts().join(QLatin1Char('|'))));
        const LoginSession &s = LoginSession::current();
        QCOMPARE(s.LoginRights, 2);
        QCOMPARE(s.LoginName, QStringLiteral("职员2"));
        QCOMPARE(db->conn().scalar(QStringLiteral("SELECT current_user")).toString(), role(QStringLiteral("L2")));
        QVERIFY(!accepted(QStringLiteral("L2"), once));
        QVERIFY(accepted(QStringLiteral("L2"), QStringLiteral("my-own-secret-2")));
        QVERIFY(prompter->texts().contains(QStringLiteral("密码修改成功！")));

        // The next login with the new password asks nothing.
        ScopedScriptedPrompter again;
        LoginForm g;
        g.show();
        attempt(g, QStringLiteral("L2"), QStringLiteral("my-own-secret-2"));
        QVERIFY(g.result() == QDialog::Accepted);
        QCOMPARE(again->texts(), QStringList());

        // 修改密码 later checks the old password with the server and sets
        // the new one there.
        const auto change = [](const QString &oldPassword, const QString &newPassword) {
            ChangePassForm c;
            c.show();
            c.findChild<QLineEdit *>(QStringLiteral("OldPassTextEdit"))->setText(oldPassword);
            c.findChild<QLineEdit *>(QStringLiteral("NewPass1TextEdit"))->setText(newPassword);
            c.findChild<QLineEdit *>(QStringLiteral("NewPass2TextEdit"))->setText(newPassword);
            QTest::mouseClick(c.findChild<QPushButton *>(QStringLiteral("Okbtn")), Qt::LeftButton);
            return c.result() == QDialog::Accepted;
        };
        QVERIFY(!change(once, QStringLiteral("another-secret")));
        QCOMPARE(again->lastText(), QStringLiteral("输入的原有密码不正确"));
        QVERIFY(!change(QStringLiteral("my-own-secret-2"), QStringLiteral("short")));
        QVERIFY(again->lastText().contains(QStringLiteral("密码至少要有 8 个字符")));
        QVERIFY(change(QStringLiteral("my-own-secret-2"), QStringLiteral("another-secret")));
        QVERIFY(accepted(QStringLiteral("L2"), QStringLiteral("another-secret")));
        QVERIFY(!accepted(QStringLiteral("L2"), QStringLiteral("my-own-secret-2")));
    }

    // The command line connects as the person: the audit log names them.
    void cliTallyAsThePerson()
    {
        const QString code = QStringLiteral("L3");
        ConnectionParams p = db->params();
        p.user = role(code);
        p.password = passwords[code];
        Connection c;
        c.open(p);
        Login::setServerPassword(c, code, QStringLiteral("third-level-pw"));
        owner->exec(QStringLiteral("INSERT INTO Asset_Add (Code, Type, Name, Unit, Price, AddNumber, BuyDate, State) "
                                   "VALUES ('2024031501', '01', '台式机', '台', 4999.5, 2, ?, 0)"),
                    QVariantList{QDate(2024, 3, 1)});
        const QString bill = owner->scalar(QStringLiteral("SELECT max(Id) FROM Asset_Add")).toString();
        const QStringList args = QStringList{QStringLiteral("tally"), QStringLiteral("acquisition"), bill, QStringLiteral("--user"), code} + db->cliArgs();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZENTRAV_PASSWORD"), QStringLiteral("wrong-password"));
        CliRun r = runCli(args, 120000, env);
        QVERIFY(r.code != 0);
        QVERIFY2(r.err.contains(QStringLiteral("职员 L3 的密码错误")), qPrintable(r.err));
        env.insert(QStringLiteral("ZENTRAV_PASSWORD"), QStringLiteral("third-level-pw"));
        r = runCli(args, 120000, env);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(owner->scalar(QStringLiteral("SELECT count(*) FROM auditlog WHERE tablename = 'asset' AND action = 'INSERT' AND rolename = ?"),
                               QVariantList{role(code)}).toInt(), 2);
        // A one-time password is refused on the command line.
        env.insert(QStringLiteral("ZENTRAV_PASSWORD"), passwords[QStringLiteral("L1")]);
        r = runCli(QStringList{QStringLiteral("tally"), QStringLiteral("acquisition"), bill, QStringLiteral("--user"), QStringLiteral("L1")} + db->cliArgs(),
                   120000, env);
        QVERIFY(r.code != 0);
        QVERIFY2(r.err.contains(QStringLiteral("临时密码")), qPrintable(r.err));
    }

    // The staff window of a level-3 user creates, renames, gives a level to
    // and removes staff through the server's staff functions: each person's
    // login role follows.
    void staffWindowThroughTheFunctions()
    {
        LoginSession::reset();
        {
            ScopedScriptedPrompter prompter;
            LoginForm f;
            f.show();
            attempt(f, QStringLiteral("L3"), QStringLiteral("third-level-pw"));
            QVERIFY2(f.result() == QDialog::Accepted, qPrintable(prompter->texts().join(QLatin1Char('|'))));
        }
        QCOMPARE(db->conn().scalar(QStringLiteral("SELECT current_user")).toString(), role(QStringLiteral("L3")));
        const auto memberOf = [&](const QString &code, int level) {
            return owner->scalar(QStringLiteral("SELECT pg_has_role(?, ?, 'MEMBER')"), QVariantList{role(code), ServerRights::groupRole(database, level)}).toBool();
        };
        const auto roleExists = [&](const QString &code) {
            return owner->scalar(QStringLiteral("SELECT count(*) FROM pg_roles WHERE rolname = ?"), QVariantList{role(code)}).toInt() == 1;
        };
        ScopedScriptedPrompter prompter;
        StaffWindow w(&db->conn());
        w.show();
        QVERIFY(w.tree()->selectKey("01"));
        QTest::mouseClick(w.appendButton(), Qt::LeftButton);
        w.staff()->setValue(QStringLiteral("Code"), QStringLiteral("New1"));
        w.staff()->setValue(QStringLiteral("Name"), QStringLiteral("新职员"));
        w.staff()->setValue(QStringLiteral("czqx"), 1);
        w.staff()->setValue(QStringLiteral("Mobile_Tel_No"), QStringLiteral("13900001111"));
        QTest::mouseClick(w.saveButton(), Qt::LeftButton);
        QCOMPARE(prompter->texts(), QStringList());
        QVERIFY(roleExists(QStringLiteral("New1")));
        QVERIFY(memberOf(QStringLiteral("New1"), 1));
        QVERIFY(!memberOf(QStringLiteral("New1"), 2));
        QCOMPARE(owner->scalar(QStringLiteral("SELECT Mobile_Tel_No FROM Staffer WHERE Code = 'New1'")).toString(), QStringLiteral("13900001111"));
        QCOMPARE(owner->scalar(QStringLiteral("SELECT Dept_Id FROM Staffer WHERE Code = 'New1'")).toString(), QStringLiteral("01"));

        // A new code and a higher level: the role is renamed and regrouped.
        QVERIFY(w.staff()->locate(QStringLiteral("Code"), QStringLiteral("New1")));
        w.staff()->edit();
        w.staff()->setValue(QStringLiteral("Code"), QStringLiteral("New2"));
        w.staff()->setValue(QStringLiteral("czqx"), 2);
        QTest::mouseClick(w.saveButton(), Qt::LeftButton);
        QCOMPARE(prompter->texts(), QStringList());
        QVERIFY(!roleExists(QStringLiteral("New1")));
        QVERIFY(memberOf(QStringLiteral("New2"), 2));
        QCOMPARE(owner->scalar(QStringLiteral("SELECT czqx FROM Staffer WHERE Code = 'New2'")).toInt(), 2);

        // Removed: the row and the role go.
        QVERIFY(w.staff()->locate(QStringLiteral("Code"), QStringLiteral("New2")));
        QTest::mouseClick(w.deleteButton(), Qt::LeftButton);
        QTest::mouseClick(w.saveButton(), Qt::LeftButton);
        QCOMPARE(prompter->texts(), QStringList());
        QVERIFY(!roleExists(QStringLiteral("New2")));
        QCOMPARE(owner->scalar(QStringLiteral("SELECT count(*) FROM Staffer WHERE Code = 'New2'")).toInt(), 0);
    }
};

QTEST_MAIN(LoginServerRightsTest)
#include "tst_login_serverrights.moc"
