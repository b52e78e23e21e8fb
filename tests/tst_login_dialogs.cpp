// The login dialog, the password change and the stored password forms,
// on a fresh register per test (SQLite, and PostgreSQL when available).
#include "common/prompter.h"
#include "data/connection.h"
#include "login/changepassform.h"
#include "login/login.h"
#include "login/loginform.h"
#include "login/loginsession.h"
#include "login/passwordhash.h"
#include "login/rights.h"
#include "support/testdb.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>

// Engine values pass through QVariant in the global data rows, so Qt's meta-type system must know
// the type.
Q_DECLARE_METATYPE(Engine)

class TestLoginDialogs : public QObject {
    Q_OBJECT

    std::unique_ptr<TestDb> m_db;

    // Valid only between init() and cleanup(), because cleanup() resets m_db.
    Connection &conn() { return m_db->conn(); }

    // Rights and password are QVariant so that a row can store SQL NULL in czqx or Pass, as the
    // "null password and null rights" row does.
    void addStaffer(const QString &code, const QString &name, const QVariant &rights, const QVariant &pass)
    {
        conn().exec(QStringLiteral("INSERT INTO Staffer (Code, Name, czqx, Pass) VALUES (?,?,?,?)"),
                    QVariantList{code, name, rights, pass});
    }
    QString storedPass(const QString &code)
    {
        // toString() turns a NULL Pass, or a missing row, into an empty string, so callers cannot
        // tell NULL from "".
        return conn().scalar(QStringLiteral("SELECT Pass FROM Staffer WHERE Code = ?"), QVariantList{code}).toString();
    }
    // Types into the login dialog and clicks "登录".
    static void attempt(LoginForm &f, const QString &code, const QString &pass)
    {
        // The object names must match the form's widgets; a renamed widget makes findChild return
        // null and crashes the test.
        f.findChild<QLineEdit *>(QStringLiteral("CodeTextEdit"))->setText(code);
        f.findChild<QLineEdit *>(QStringLiteral("PassTextEdit"))->setText(pass);
        QTest::mouseClick(f.findChild<QPushButton *>(QStringLiteral("Okbtn")), Qt::LeftButton);
    }
    static void change(ChangePassForm &f, const QString &oldPass, const QString &new1, const QString &new2)
    {
        f.findChild<QLineEdit *>(QStringLiteral("OldPassTextEdit"))->setText(oldPass);
        f.findChild<QLineEdit *>(QStringLiteral("NewPass1TextEdit"))->setText(new1);
        f.findChild<QLineEdit *>(QStringLiteral("NewPass2TextEdit"))->setText(new2);
        QTest::mouseClick(f.findChild<QPushButton *>(QStringLiteral("Okbtn")), Qt::LeftButton);
    }
    // Logs `code` in through the dialog; fails the test when it does not succeed.
    bool logIn(const QString &code, const QString &pass)
    {
        // Collects the messages this login raises; they are discarded when the helper returns.
        ScopedScriptedPrompter prompter;
        LoginForm f;
        f.show();
        attempt(f, code, pass);
        // Both conditions are required: the dialog accepted, and the session reporting a login.
        return f.result() == QDialog::Accepted && LoginSession::current().isLoggedIn();
    }

private slots:
    void initTestCase()
    {
        // Set before any test function or its data function runs, so every PasswordHash::make call
        // in this file happens after it.
        qputenv("ZENTRAV_FAST_PWHASH", "1");
    }
    // Each test runs once per engine row added here; init() reads the row through
    // TestDb::currentEngine().
    void initTestCase_data() { TestDb::addEngineRows(); }
    void init()
    {
        // Logins checked against Staffer.Pass: registers the server does not
        // guard (tst_login_serverrights logs in on those).
        if (TestDb::currentEngine() == Engine::PostgreSQL)
            SKIP_UNLESS_PG_SERVER();
        // A fresh register opened as its owner for every test, so rows added by one test never
        // reach the next.
        m_db = TestDb::forCurrentRow(TestDb::As::Owner);
        // The forms find their database through Connection::setCurrent, not through a parameter.
        Connection::setCurrent(&conn());
        // Clears any login left by the previous test.
        LoginSession::reset();
    }
    void cleanup()
    {
        // The current connection is unset before m_db is destroyed, so no pointer to the closed
        // connection remains.
        Connection::setCurrent(nullptr);
        m_db.reset();
        LoginSession::reset();
    }

    void successfulLogin_data()
    {
        QTest::addColumn<QString>("typedCode");
        QTest::addColumn<QString>("typedPass");
        QTest::addColumn<QString>("storedCode");
        QTest::addColumn<QVariant>("storedPass");
        QTest::addColumn<QVariant>("storedRights");
        QTest::addColumn<int>("rights");
        // "Admin" is not inserted (see successfulLogin); the fresh register already holds it with
        // an empty password and rights 3.
        QTest::newRow("seeded Admin, empty password") << "Admin" << "" << "Admin" << QVariant() << QVariant() << 3;
        // Both fields are trimmed: "  zhang  " finds "zhang", and " 123 " matches the hash of
        // "123".
        QTest::newRow("blanks around code and password") << "  zhang  " << " 123 " << "zhang" << QVariant(PasswordHash::make("123")) << QVariant(2) << 2;
        // The code is matched regardless of letter case, but the session keeps the typed "ZHANG".
        QTest::newRow("code in another letter case") << "ZHANG" << "123" << "zhang" << QVariant(PasswordHash::make("123")) << QVariant(1) << 1;
        QTest::newRow("quote in code and password") << "O'Neil" << "a'b\"c" << "O'Neil" << QVariant(PasswordHash::make("a'b\"c")) << QVariant(2) << 2;
        // Typed null variants bind as SQL NULL: a NULL Pass accepts an empty password, and NULL
        // rights log in as 0.
        QTest::newRow("null password and null rights") << "li" << "" << "li" << QVariant(QMetaType(QMetaType::QString)) << QVariant(QMetaType(QMetaType::Int)) << 0;
        QTest::newRow("rights 0") << "wang" << "x" << "wang" << QVariant(PasswordHash::make("x")) << QVariant(0) << 0;
    }
    void successfulLogin()
    {
        QFETCH(QString, typedCode);
        QFETCH(QString, typedPass);
        QFETCH(QString, storedCode);
        QFETCH(QVariant, storedPass);
        QFETCH(QVariant, storedRights);
        QFETCH(int, rights);
        // Every row except the seeded Admin needs its staffer inserted first.
        if (storedCode != QLatin1String("Admin"))
            addStaffer(storedCode, QStringLiteral("张三"), storedRights, storedPass);

        ScopedScriptedPrompter prompter;
        LoginForm f;
        QSignalSpy spy(&f, &LoginForm::loggedIn);
        f.show();
        const QDateTime before = QDateTime::currentDateTime();
        attempt(f, typedCode, typedPass);
        // A successful login raises no prompt at all.
        QCOMPARE(prompter->texts(), QStringList());
        QCOMPARE(f.result(), int(QDialog::Accepted));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), rights);
        const LoginSession &s = LoginSession::current();
        QCOMPARE(s.LoginCode, typedCode.trimmed());
        QCOMPARE(s.LoginRights, rights);
        // Leaves a one-second margin below the time taken just before the click.
        QVERIFY(s.LoginTime >= before.addSecs(-1));
        // The name comes from the register, including the seeded Admin, whose name this test never
        // sets.
        QVERIFY(!s.LoginName.isEmpty());
    }

    void lockoutAfterThreeFailures()
    {
        addStaffer(QStringLiteral("zhang"), QStringLiteral("张三"), 2, PasswordHash::make(QStringLiteral("Secret")));
        ScopedScriptedPrompter prompter;
        LoginForm f;
        QSignalSpy spy(&f, &LoginForm::loggedIn);
        f.show();
        attempt(f, QStringLiteral("nobody"), QString());
        // A failed attempt clears both fields.
        QCOMPARE(f.findChild<QLineEdit *>(QStringLiteral("CodeTextEdit"))->text(), QString());
        QCOMPARE(f.findChild<QLineEdit *>(QStringLiteral("PassTextEdit"))->text(), QString());
        // The stored hash is of "Secret", so "secret" fails: passwords are compared
        // case-sensitively.
        attempt(f, QStringLiteral("zhang"), QStringLiteral("secret")); // case counts
        attempt(f, QStringLiteral("Admin"), QStringLiteral("x"));
        // Three failures leave the dialog open; the lockout message comes only on the next click.
        QVERIFY(f.isVisible());
        // The fourth click shows the error and rejects the dialog without checking the correct
        // password.
        attempt(f, QStringLiteral("zhang"), QStringLiteral("Secret")); // right, but too late
        QCOMPARE(prompter->texts(), (QStringList{QStringLiteral("没有此用户，请重新登录！"), QStringLiteral("用户密码错误，请重新登录！"),
                                                 QStringLiteral("用户密码错误，请重新登录！"), QStringLiteral("对不起，您没有权限登录该系统！")}));
        QCOMPARE(prompter->shown.at(0).title, QStringLiteral("警告"));
        QCOMPARE(prompter->shown.at(1).title, QStringLiteral("警告"));
        QCOMPARE(prompter->shown.at(3).title, QStringLiteral("错误"));
        QVERIFY(!f.isVisible());
        QCOMPARE(f.result(), int(QDialog::Rejected));
        QCOMPARE(spy.count(), 0);
        QVERIFY(!LoginSession::current().isLoggedIn());

        // Opening the dialog again gives three new attempts.
        prompter->clear();
        // Showing the dialog again resets the failure count, so the correct password now logs in.
        f.show();
        attempt(f, QStringLiteral("zhang"), QStringLiteral("Secret"));
        QCOMPARE(prompter->texts(), QStringList());
        QCOMPARE(spy.count(), 1);
    }

    void failedLoginKeepsEarlierSession()
    {
        QVERIFY(logIn(QStringLiteral("Admin"), QString()));
        const QDateTime t = LoginSession::current().LoginTime;
        ScopedScriptedPrompter prompter;
        LoginForm f;
        f.show();
        attempt(f, QStringLiteral("Admin"), QStringLiteral("wrong"));
        QTest::mouseClick(f.findChild<QPushButton *>(QStringLiteral("CancelBtn")), Qt::LeftButton);
        QCOMPARE(f.result(), int(QDialog::Rejected));
        QCOMPARE(LoginSession::current().LoginCode, QStringLiteral("Admin"));
        // An unchanged LoginTime shows that the failed attempt did not overwrite the earlier
        // session.
        QCOMPARE(LoginSession::current().LoginTime, t);
    }

    void storedPasswordWithTrailingBlankNeverMatches()
    {
        addStaffer(QStringLiteral("old"), QStringLiteral("老"), 1, QStringLiteral("abc "));
        ScopedScriptedPrompter prompter;
        LoginForm f;
        f.show();
        // The typed password is trimmed to "abc" and compared with the untrimmed stored "abc ", so
        // this row cannot log in.
        attempt(f, QStringLiteral("old"), QStringLiteral("abc "));
        QCOMPARE(prompter->lastText(), QStringLiteral("用户密码错误，请重新登录！"));
    }

    void plainTextPasswordIsRewrittenAsHash()
    {
        addStaffer(QStringLiteral("old"), QStringLiteral("老"), 1, QStringLiteral("Pa'ss"));
        // Plain-text passwords are also compared case-sensitively; the failure leaves the stored
        // text untouched.
        QVERIFY(!logIn(QStringLiteral("old"), QStringLiteral("pa'ss")));
        QCOMPARE(storedPass(QStringLiteral("old")), QStringLiteral("Pa'ss"));
        QVERIFY(logIn(QStringLiteral("old"), QStringLiteral("Pa'ss")));
        const QString stored = storedPass(QStringLiteral("old"));
        // A successful login replaces the plain text with a hash and keeps that hash in the
        // session.
        QVERIFY(PasswordHash::isHash(stored));
        QCOMPARE(LoginSession::current().LoginPassword, stored);
        QVERIFY(PasswordHash::check(QStringLiteral("Pa'ss"), stored) == PasswordHash::Match::Yes);
        // The hash now logs in; the plain text stored earlier is gone.
        LoginSession::reset();
        QVERIFY(logIn(QStringLiteral("old"), QStringLiteral("Pa'ss")));
        // Typing the stored hash itself is refused, so a hashed Pass is never compared as plain
        // text.
        QVERIFY(!logIn(QStringLiteral("old"), stored));
    }

    void databaseErrorCountsAsNoAttempt()
    {
        ScopedScriptedPrompter prompter;
        LoginForm f;
        f.show();
        // Closed after the form is shown, so every click meets a database error.
        conn().close();
        for (int i = 0; i < 4; ++i)
            attempt(f, QStringLiteral("Admin"), QString());
        QCOMPARE(prompter->texts().size(), 4);
        QVERIFY(!prompter->texts().contains(QStringLiteral("对不起，您没有权限登录该系统！")));
        // Database errors are reported but not counted, so four clicks neither lock out nor close
        // the dialog.
        QCOMPARE(f.attempts(), 0);
        QVERIFY(f.isVisible());
    }

    void changePasswordMessages()
    {
        addStaffer(QStringLiteral("zhang"), QStringLiteral("张三"), 2, PasswordHash::make(QStringLiteral("old1")));
        QVERIFY(logIn(QStringLiteral("zhang"), QStringLiteral("old1")));
        ScopedScriptedPrompter prompter;
        ChangePassForm f;
        f.show();
        // The form shows the logged-in staffer as "[code]name".
        QCOMPARE(f.findChild<QLineEdit *>(QStringLiteral("CodenameTextEdit"))->text(), QStringLiteral("[zhang]张三"));

        // The old password is checked case-sensitively against the session's password.
        change(f, QStringLiteral("OLD1"), QStringLiteral("n"), QStringLiteral("n"));
        QCOMPARE(prompter->shown.back().text, QStringLiteral("输入的原有密码不正确"));
        QCOMPARE(prompter->shown.back().title, QStringLiteral("警告"));
        // As with the login, a failure clears all three fields.
        for (const char *name : {"OldPassTextEdit", "NewPass1TextEdit", "NewPass2TextEdit"})
            QCOMPARE(f.findChild<QLineEdit *>(QLatin1String(name))->text(), QString());

        change(f, QStringLiteral("old1"), QStringLiteral("new1"), QStringLiteral("new2"));
        QCOMPARE(prompter->shown.back().text, QStringLiteral("两次输入的新密码不相同！"));
        QCOMPARE(prompter->shown.back().title, QStringLiteral("警告"));
        // A mismatch of the two new passwords leaves the stored hash unchanged.
        QVERIFY(PasswordHash::check(QStringLiteral("old1"), storedPass(QStringLiteral("zhang"))) == PasswordHash::Match::Yes);
        QVERIFY(f.isVisible());

        // All three fields are trimmed: " old1 " matches, and "new'1 " equals " new'1" after
        // trimming.
        change(f, QStringLiteral(" old1 "), QStringLiteral("new'1 "), QStringLiteral(" new'1"));
        QCOMPARE(prompter->shown.back().text, QStringLiteral("密码修改成功！"));
        QCOMPARE(prompter->shown.back().title, QStringLiteral("提示"));
        QVERIFY(!f.isVisible());
        const QString stored = storedPass(QStringLiteral("zhang"));
        QVERIFY2(stored.startsWith(QLatin1String("$argon2id$")), qPrintable(stored));
        QVERIFY(PasswordHash::check(QStringLiteral("new'1"), stored) == PasswordHash::Match::Yes);
        // The session's LoginPassword follows the new hash, and that is what the next change
        // checks against.
        QCOMPARE(LoginSession::current().LoginPassword, stored);

        // A second change in the same run needs the new password as the old one.
        prompter->clear();
        ChangePassForm again;
        again.show();
        change(again, QStringLiteral("old1"), QStringLiteral("x"), QStringLiteral("x"));
        QCOMPARE(prompter->lastText(), QStringLiteral("输入的原有密码不正确"));
        change(again, QStringLiteral("new'1"), QString(), QString()); // empty is accepted
        QCOMPARE(prompter->lastText(), QStringLiteral("密码修改成功！"));
        QCOMPARE(storedPass(QStringLiteral("zhang")), QString());
        LoginSession::reset();
        QVERIFY(logIn(QStringLiteral("zhang"), QString()));
    }

    void failedChangeKeepsOldPassword()
    {
        addStaffer(QStringLiteral("zhang"), QStringLiteral("张三"), 2, PasswordHash::make(QStringLiteral("old1")));
        QVERIFY(logIn(QStringLiteral("zhang"), QStringLiteral("old1")));
        const QString before = LoginSession::current().LoginPassword;
        // Removing the row after the login makes the save fail while the old password still checks
        // out.
        conn().exec(QStringLiteral("DELETE FROM Staffer WHERE Code = ?"), QVariantList{QStringLiteral("zhang")});
        ScopedScriptedPrompter prompter;
        ChangePassForm f;
        f.show();
        change(f, QStringLiteral("old1"), QStringLiteral("n"), QStringLiteral("n"));
        QCOMPARE(prompter->texts(), QStringList{QStringLiteral("密码修改失败！\n没有找到该用户的档案。")});
        QCOMPARE(prompter->shown.back().title, QStringLiteral("警告"));
        QVERIFY(f.isVisible());
        // A failed save leaves the session's password unchanged, so the old password still works
        // for a later change.
        QCOMPARE(LoginSession::current().LoginPassword, before);
    }

    void loginLine()
    {
        LoginSession s;
        s.LoginCode = QStringLiteral("admin");
        s.LoginName = QStringLiteral("系统管理员");
        s.LoginTime = QDateTime(QDate(2024, 3, 5), QTime(9, 7, 3));
        // Code in brackets, then the name, a run of blanks, and only the time as hh:mm:ss; the
        // date is left out.
        QCOMPARE(Rights::loginLine(s), QStringLiteral("登录人：[admin]系统管理员          登录时间：09:07:03"));
    }
};

// Supplies main() and the application object that the dialogs need.
QTEST_MAIN(TestLoginDialogs)
#include "tst_login_dialogs.moc"
