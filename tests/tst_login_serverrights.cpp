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
#include "support/modal.h"
#include "support/testdb.h"
#include "data/settings.h"

#include <QApplication>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QPushButton>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QDialog>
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
    // Stops the poll of a dialog that never opened.
    void stopAnswering()
    {
        for (QTimer *t : findChildren<QTimer *>())
            delete t;
    }

    // The register as a desk's zentrav.ini names it for this mode: host,
    // port and database, no user and no password.
    Settings deskSettings(int port = 0)
    {
        const QString ini = dir.filePath(QStringLiteral("zentrav.ini"));
        QFile f(ini);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        f.write(QStringLiteral("[General]\nEngine=postgresql\n[PostgreSQL]\nHost=%1\nPort=%2\nDatabase=%3\n")
                    .arg(db->params().host)
                    .arg(port ? port : db->params().port)
                    .arg(database)
                    .toUtf8());
        f.close();
        return Settings::load(ini);
    }
    // --pg as such a desk gives it: no user=.
    QStringList pgWithoutUser() const
    {
        return {QStringLiteral("--pg"), QStringLiteral("host=%1 port=%2 dbname=%3").arg(db->params().host).arg(db->params().port).arg(database)};
    }
    // A login role's own password, chosen by its owner (not one-time).
    void setOwnPassword(const QString &code, const QString &oneTime, const QString &own)
    {
        ConnectionParams p = db->params();
        p.user = role(code);
        p.password = oneTime;
        Connection c;
        c.open(p);
        Login::setServerPassword(c, code, own);
    }
    // Logs `code` in through the login window, as the only login: empty, or
    // what the window said when no login was made.
    QString logInByWindow(const QString &code, const QString &password)
    {
        LoginSession::reset();
        ScopedScriptedPrompter prompter;
        LoginForm f;
        f.show();
        attempt(f, code, password);
        return f.result() == QDialog::Accepted ? QString() : prompter->texts().join(QLatin1Char('|')) + QStringLiteral("（没有登录）");
    }
    QString currentUser(Connection &c) { return c.scalar(QStringLiteral("SELECT current_user")).toString(); }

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
        const QString refused = logInByWindow(QStringLiteral("L3"), QStringLiteral("third-level-pw"));
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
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
        // Made without a password: the window says what to do next.
        QCOMPARE(prompter->texts(),
                 QStringList{QStringLiteral("新职员 New1 还没有登录密码，不能登录：请选中该职员，点“设置初始密码”，把密码交给本人。")});
        prompter->shown.clear();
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

    // A desk whose zentrav.ini names no user opens nothing before the
    // login: the login window connects as the person, checks the register
    // on that connection and makes it the session's. A wrong password or
    // an unknown code is the usual refusal and counts; a server that cannot
    // be reached is an error and does not; a level-0 person, who reads no
    // table, logs in too; a register older than the program is refused, not
    // upgraded.
    void loginWithoutSharedUser()
    {
        const Settings desk = deskSettings();
        QVERIFY(desk.connection().user.isEmpty());
        Settings::setCurrent(desk);
        Connection session; // closed, as the program leaves it at start-up
        Connection::setCurrent(&session);
        setOwnPassword(QStringLiteral("L0"), passwords[QStringLiteral("L0")], QStringLiteral("zero-level-pw"));
        const auto cleanup = qScopeGuard([&] {
            Connection::setCurrent(&db->conn());
            Settings::setCurrent(Settings::defaults());
        });
        LoginSession::reset();
        {
            ScopedScriptedPrompter prompter;
            LoginForm f;
            f.show();
            const std::pair<QString, QString> refused[] = {{QStringLiteral("L0"), QStringLiteral("not-the-password")},
                                                           {QStringLiteral("Nobody"), QStringLiteral("zero-level-pw")}};
            int attempts = 0;
            for (const auto &[code, password] : refused) {
                attempt(f, code, password);
                QCOMPARE(prompter->lastText(), QStringLiteral("用户密码错误，请重新登录！"));
                QCOMPARE(f.attempts(), ++attempts);
                QVERIFY(!session.isOpen());
                QVERIFY(!LoginSession::current().isLoggedIn());
            }
        }
        {
            // Nothing listens on port 1: not a wrong password.
            Settings::setCurrent(deskSettings(1));
            ScopedScriptedPrompter prompter;
            LoginForm f;
            f.show();
            attempt(f, QStringLiteral("L0"), QStringLiteral("zero-level-pw"));
            QVERIFY2(prompter->lastText().contains(QStringLiteral("无法连接数据库服务器")), qPrintable(prompter->lastText()));
            QCOMPARE(f.attempts(), 0);
            QVERIFY(!session.isOpen());
            Settings::setCurrent(desk);
        }
        {
            // Older than the program: the person may not upgrade it.
            owner->exec(QStringLiteral("UPDATE SchemaVersion SET Version = Version - 1 WHERE Version = (SELECT max(Version) FROM SchemaVersion)"));
            ScopedScriptedPrompter prompter;
            LoginForm f;
            f.show();
            attempt(f, QStringLiteral("L0"), QStringLiteral("zero-level-pw"));
            owner->exec(QStringLiteral("UPDATE SchemaVersion SET Version = Version + 1 WHERE Version = (SELECT max(Version) FROM SchemaVersion)"));
            QVERIFY2(prompter->lastText().contains(QStringLiteral("职员的登录角色不能升级数据库")), qPrintable(prompter->lastText()));
            QVERIFY2(prompter->lastText().contains(QStringLiteral("（%1）").arg(db->ownerParams().user)), qPrintable(prompter->lastText()));
            QCOMPARE(f.attempts(), 0);
            QVERIFY(!session.isOpen());
            QVERIFY(!LoginSession::current().isLoggedIn());
        }
        ScopedScriptedPrompter prompter;
        LoginForm f;
        f.show();
        attempt(f, QStringLiteral("l0"), QStringLiteral("zero-level-pw"));
        QVERIFY2(f.result() == QDialog::Accepted, qPrintable(prompter->texts().join(QLatin1Char('|'))));
        QVERIFY(session.isOpen());
        QCOMPARE(currentUser(session), role(QStringLiteral("L0")));
        const LoginSession &s = LoginSession::current();
        QCOMPARE(s.LoginRights, 0);
        QCOMPARE(s.LoginCode, QStringLiteral("l0"));
        QVERIFY(s.ServerRole);
    }

    // The command line, given --pg without user=, connects as the person
    // named by --user; a restore there is refused: only the owner may.
    void cliWithoutSharedUser()
    {
        owner->exec(QStringLiteral("INSERT INTO Asset_Add (Code, Type, Name, Unit, Price, AddNumber, BuyDate, State) "
                                   "VALUES ('2024031502', '01', '打印机', '台', 1200, 1, ?, 0)"),
                    QVariantList{QDate(2024, 3, 2)});
        const QString bill = owner->scalar(QStringLiteral("SELECT max(Id) FROM Asset_Add")).toString();
        const QStringList tally = QStringList{QStringLiteral("tally"), QStringLiteral("acquisition"), bill, QStringLiteral("--user"), QStringLiteral("L3")}
                                  + pgWithoutUser();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("PGUSER"));
        env.insert(QStringLiteral("ZENTRAV_PASSWORD"), QStringLiteral("wrong-password"));
        CliRun r = runCli(tally, 120000, env);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("职员 L3 的密码错误，没有登帐。")), qPrintable(r.err));
        env.insert(QStringLiteral("ZENTRAV_PASSWORD"), QStringLiteral("third-level-pw"));
        r = runCli(tally, 120000, env);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(owner->scalar(QStringLiteral("SELECT count(*) FROM auditlog WHERE tablename = 'asset_add' AND action = 'UPDATE' AND rowkey = ? AND rolename = ?"),
                              QVariantList{bill, role(QStringLiteral("L3"))}).toInt() > 0);

        r = runCli(QStringList{QStringLiteral("restore"), QStringLiteral("--from"), dir.filePath(QStringLiteral("any.dump")), QStringLiteral("--user"),
                               QStringLiteral("L3")} + pgWithoutUser(),
                   120000, env);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("职员的登录角色（即使有系统管理权限）不能这样做，没有恢复数据库")), qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("user=%1").arg(db->ownerParams().user)), qPrintable(r.err));
    }

    // 设置初始密码 in the staff window of a level-3 user: a new one-time
    // password for a saved staff member, shown once; the role then takes it.
    // Refused for a row not saved yet, and to a level-2 user, by the window
    // and by the server.
    void initialPasswordFromStaffWindow()
    {
        const QString refused = logInByWindow(QStringLiteral("L3"), QStringLiteral("third-level-pw"));
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
        owner->exec(QStringLiteral("UPDATE Staffer SET Dept_Id = '01' WHERE Dept_Id IS NULL"));
        ScopedScriptedPrompter prompter;
        StaffWindow w(&db->conn());
        w.show();
        QVERIFY(w.tree()->selectKey("01"));
        auto *button = w.findChild<QToolButton *>(QStringLiteral("InitialPasswordBtn"));
        QVERIFY(button);
        const auto setFor = [&](const QString &code) {
            QString shown;
            if (!code.isEmpty() && !w.staff()->locate(QStringLiteral("Code"), code))
                return QStringLiteral("not listed");
            prompter->answers.push_back(Prompter::Yes);
            whenModalOpens<QDialog>(this, [&shown](QDialog &d) {
                if (d.objectName() == QLatin1String("InitialPasswordDialog"))
                    shown = d.findChild<QLineEdit *>(QStringLiteral("InitialPasswordEdit"))->text();
            });
            QTest::mouseClick(button, Qt::LeftButton); // returns once the dialog, if any, has closed
            stopAnswering(); // the poll of a dialog that never opened
            prompter->answers.clear();
            return shown;
        };
        const QString before = passwords[QStringLiteral("L1")];
        const QString given = setFor(QStringLiteral("L1"));
        QCOMPARE(given.size(), 20);
        QVERIFY(accepted(QStringLiteral("L1"), given));
        QVERIFY(!accepted(QStringLiteral("L1"), before));
        QCOMPARE(owner->scalar(QStringLiteral("SELECT shobj_description(oid, 'pg_authid') FROM pg_roles WHERE rolname = ?"),
                               QVariantList{role(QStringLiteral("L1"))}).toString(),
                 QLatin1String(ServerRights::OneTimeMark));

        // A row not saved yet has no login role: refused, nothing set.
        QVERIFY(w.tree()->selectKey("01"));
        QTest::mouseClick(w.appendButton(), Qt::LeftButton);
        w.staff()->setValue(QStringLiteral("Code"), QStringLiteral("New9"));
        w.staff()->setValue(QStringLiteral("czqx"), 1);
        prompter->shown.clear();
        QCOMPARE(setFor(QString()), QString());
        QCOMPARE(prompter->lastText(), QStringLiteral("请先保存职员档案，再设置初始密码。"));
        QTest::mouseClick(w.saveButton(), Qt::LeftButton);
        QVERIFY(prompter->lastText().startsWith(QStringLiteral("新职员 New9 还没有登录密码")));
        const QString fresh = setFor(QStringLiteral("New9"));
        QVERIFY(accepted(QStringLiteral("New9"), fresh));

        // A level-2 user: the window refuses, and so does the server.
        LoginSession s = LoginSession::current();
        s.LoginRights = 2;
        LoginSession::set(s);
        prompter->shown.clear();
        QCOMPARE(setFor(QStringLiteral("L1")), QString());
        QVERIFY(accepted(QStringLiteral("L1"), given));
        setOwnPassword(QStringLiteral("L1"), given, QStringLiteral("first-level-pw"));
        ConnectionParams p = db->params();
        p.user = role(QStringLiteral("L1"));
        p.password = QStringLiteral("first-level-pw");
        Connection l1;
        l1.open(p);
        try {
            l1.scalar(QStringLiteral("SELECT zentrav_staff_set_password('L0', ?)"),
                      QVariantList{ServerRights::verifier(l1, role(QStringLiteral("L0")), QStringLiteral("taken-over-pw"))});
            QFAIL("a level-1 user set another's password");
        } catch (const DataError &e) {
            QVERIFY2(e.fullText().contains(QStringLiteral("只有系统管理员可以修改职员")), qPrintable(e.fullText()));
        }
        QVERIFY(accepted(QStringLiteral("L0"), QStringLiteral("zero-level-pw")));
    }
};

QTEST_MAIN(LoginServerRightsTest)
#include "tst_login_serverrights.moc"
