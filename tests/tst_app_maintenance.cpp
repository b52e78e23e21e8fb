// 系统 → 系统维护 → 数据库备份 / 数据库恢复 through the main window's menu,
// and the About window naming the register.
#include "app/brandforms.h"
#include "app/childwindowregistry.h"
#include "app/mainwindow.h"
#include "app/translations.h"
#include "common/prompter.h"
#include "data/connection.h"
#include "data/registerbackup.h"
#include "login/loginsession.h"
#include "support/logins.h"
#include "support/testdb.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Each test gets a new MainWindow on the same Zentrav.db, emptied by init and holding one
// department. Results are read through the scripted prompter and through separate connections to
// backup files, restore targets and the copies a restore keeps.
class TestAppMaintenance : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<ScopedScriptedPrompter> m_prompter;
    std::unique_ptr<MainWindow> m_w;

    // Valid only between init and cleanup, while m_prompter exists.
    ScriptedPrompter &prompter() { return m_prompter->get(); }
    // What 关于 says about the register.
    QString aboutText()
    {
        QString seen;
        // The zero-time shot is queued before the trigger and runs inside the About window's modal
        // loop. It reads the text and closes the window so that trigger() returns. If the active
        // modal widget is not an AboutForm, the result stays empty.
        QTimer::singleShot(0, this, [&] {
            if (auto *about = dynamic_cast<AboutForm *>(QApplication::activeModalWidget())) {
                seen = about->registerText();
                about->close();
            }
        });
        m_w->action(QStringLiteral("m_About"))->trigger();
        return seen;
    }
    // The same path in every test, which is why init deletes every file in m_dir first.
    QString registerPath() const { return m_dir.filePath(QStringLiteral("Zentrav.db")); }
    QString file(const QString &name) const { return m_dir.filePath(name); }
    void logInAsAdmin()
    {
        setAdminSession();
        m_w->ApplyRights(3);
    }
    QString departments(Connection &c)
    {
        // Names in Id order joined by commas; with departments 0001 and 0002 this gives "财务处,后勤处".
        return c.scalar(QStringLiteral("SELECT group_concat(Name, ',') FROM (SELECT Name FROM Department ORDER BY Id)")).toString();
    }
    void addDepartment(Connection &c, const QString &id, const QString &name)
    {
        // The id is used as both Id and Code.
        c.exec(QStringLiteral("INSERT INTO Department (Id, Code, Name) VALUES (?, ?, ?)"), QVariantList{id, id, name});
    }
    // The copies a restore keeps of the register it replaced; their count shows whether a restore
    // went ahead.
    QStringList keptFiles() const { return QDir(m_dir.path()).entryList({QStringLiteral("Zentrav.db.before-restore-*")}, QDir::Files); }

private slots:
    void initTestCase() { qputenv("ZENTRAV_FAST_PWHASH", "1"); }
    void init()
    {
        // Removes the registers, backups and kept copies left by earlier tests.
        for (const QString &f : QDir(m_dir.path()).entryList(QDir::Files))
            QFile::remove(m_dir.filePath(f));
        LoginSession::reset();
        m_prompter = std::make_unique<ScopedScriptedPrompter>();
        m_w = std::make_unique<MainWindow>(Settings::forDatabase(registerPath()));
        QVERIFY(m_w->connectDatabase());
        m_w->show();
        logInAsAdmin();
        // One department, 财务处, is the known content that the backups and restores are checked
        // against.
        addDepartment(m_w->connection(), QStringLiteral("0001"), QStringLiteral("财务处"));
    }
    void cleanup()
    {
        m_w.reset();
        m_prompter.reset();
        LoginSession::reset();
    }

    void backupThroughTheMenu()
    {
        const QString target = file(QStringLiteral("备份.db"));
        prompter().files.push_back(target);
        m_w->action(QStringLiteral("m_Backup"))->trigger();
        // The first prompt must be a save dialog, the one that received the queued target.
        QCOMPARE(prompter().shown.front().kind, QStringLiteral("save"));
        QVERIFY2(prompter().lastText().contains(QStringLiteral("备份完成")), qPrintable(prompter().lastText()));
        QVERIFY(RegisterBackup::checkCopy(target).ok);
        Connection copy;
        copy.open(ConnectionParams::sqlite(target), Connection::AllowReadOnly);
        QCOMPARE(departments(copy), QStringLiteral("财务处"));
        // The program goes on with its register as before.
        QVERIFY(m_w->connection().isOpen());
        QVERIFY(m_w->action(QStringLiteral("m_Backup"))->isEnabled());
    }

    // The windows close, the register is replaced and opened again, and
    // nobody stays logged in: the users are now those of the backup.
    void restoreThroughTheMenu()
    {
        // The backup is taken before 后勤处 is added, so it holds only 财务处, and that is what the
        // restore must bring back.
        QVERIFY(RegisterBackup::backup(registerPath(), file(QStringLiteral("b.db"))).ok);
        addDepartment(m_w->connection(), QStringLiteral("0002"), QStringLiteral("后勤处"));
        m_w->action(QStringLiteral("m_dept"))->trigger();
        m_w->action(QStringLiteral("m_QSumy"))->trigger();
        // Two open windows, so that the restore can be seen closing them.
        QCOMPARE(m_w->registry().openWindows().size(), 2);

        prompter().files.push_back(file(QStringLiteral("b.db")));
        // Yes answers the confirmation that names the copy the restore keeps.
        prompter().answers.push_back(Prompter::Yes);
        m_w->action(QStringLiteral("m_Restore"))->trigger();
        const auto &shown = prompter().shown;
        // Exactly three prompts: the file choice, the confirmation and the closing message.
        QCOMPARE(shown.size(), size_t(3));
        QCOMPARE(shown[0].kind, QStringLiteral("open"));
        QCOMPARE(shown[1].kind, QStringLiteral("confirm"));
        QVERIFY(shown[1].text.contains(QStringLiteral("Zentrav.db.before-restore-")));
        QVERIFY2(shown[2].text.contains(QStringLiteral("数据库已从")) && shown[2].text.contains(QStringLiteral("请重新登录")),
                 qPrintable(shown[2].text));

        QVERIFY(m_w->registry().openWindows().isEmpty());
        QVERIFY(m_w->connection().isOpen());
        QCOMPARE(departments(m_w->connection()), QStringLiteral("财务处"));
        // Both entries are disabled because nobody is logged in after the restore.
        QVERIFY(!m_w->action(QStringLiteral("m_Backup"))->isEnabled());
        QVERIFY(!m_w->action(QStringLiteral("m_QSumy"))->isEnabled());
        QCOMPARE(m_w->statusPanelText(1), QString());
        QCOMPARE(keptFiles().size(), 1);
        Connection kept;
        kept.open(ConnectionParams::sqlite(file(keptFiles().first())), Connection::AllowReadOnly);
        // The kept copy is the register as it was before the restore, so it still has 后勤处.
        QCOMPARE(departments(kept), QStringLiteral("财务处,后勤处"));
    }

    // Another copy of the program has the register open: nothing changes,
    // the program goes on with its register and its login.
    void restoreRefusedWhileAnotherCopyHasItOpen()
    {
        QVERIFY(RegisterBackup::backup(registerPath(), file(QStringLiteral("b.db"))).ok);
        addDepartment(m_w->connection(), QStringLiteral("0002"), QStringLiteral("后勤处"));
        Connection other;
        // A second open connection on the same file; the restore must refuse it as in use.
        other.open(ConnectionParams::sqlite(registerPath()));

        prompter().files.push_back(file(QStringLiteral("b.db")));
        prompter().answers.push_back(Prompter::Yes);
        m_w->action(QStringLiteral("m_Restore"))->trigger();
        QCOMPARE(prompter().lastText(), QString::fromUtf8(BackupMessages::InUse));
        QVERIFY(m_w->connection().isOpen());
        QCOMPARE(departments(m_w->connection()), QStringLiteral("财务处,后勤处"));
        QVERIFY(m_w->action(QStringLiteral("m_Restore"))->isEnabled());
        QVERIFY(keptFiles().isEmpty());
    }

    // Answering No, or choosing no file, leaves everything as it was.
    void restoreNotConfirmed()
    {
        QVERIFY(RegisterBackup::backup(registerPath(), file(QStringLiteral("b.db"))).ok);
        m_w->action(QStringLiteral("m_dept"))->trigger();
        prompter().files.push_back(file(QStringLiteral("b.db")));
        prompter().answers.push_back(Prompter::No);
        m_w->action(QStringLiteral("m_Restore"))->trigger();
        // No file is queued for this second trigger, so its open prompt gets none.
        m_w->action(QStringLiteral("m_Restore"))->trigger(); // no file chosen
        // The department window from before is still open after both attempts.
        QCOMPARE(m_w->registry().openWindows().size(), 1);
        QVERIFY(keptFiles().isEmpty());
        QVERIFY(m_w->action(QStringLiteral("m_Restore"))->isEnabled());
    }

    // A register on a PostgreSQL server: the entries name the server's tools.
    void postgresqlRegisterNamesTheServerTools()
    {
        // Settings for a PostgreSQL server; m_w is replaced without connectDatabase, so only the
        // messages of the entries are checked.
        Settings pg;
        pg.setConnection(ConnectionParams::fromPgString(QStringLiteral("host=db1 port=5433 dbname=zentrav user=clerk")));
        m_w = std::make_unique<MainWindow>(pg);
        m_w->ApplyRights(3);
        m_w->action(QStringLiteral("m_Backup"))->trigger();
        // The suggested dump file name carries today's date in ISO form.
        QVERIFY2(prompter().lastText().contains(
                     QStringLiteral("pg_dump --format=custom --file=zentrav-%1.dump --dbname='host=db1 port=5433 dbname=zentrav user=clerk'")
                         .arg(QDate::currentDate().toString(Qt::ISODate))),
                 qPrintable(prompter().lastText()));
        m_w->action(QStringLiteral("m_Restore"))->trigger();
        QVERIFY(prompter().lastText().contains(QStringLiteral("pg_restore --clean --if-exists --single-transaction")));
        QVERIFY(prompter().lastText().contains(QStringLiteral("所有用户退出")));
        // Every prompt was an information message: no file was asked for, and nothing was run.
        for (const auto &s : prompter().shown)
            QVERIFY(s.kind == QLatin1String("information"));
    }

    // A shared register whose settings name no user (each person connects
    // as themselves): nothing is opened at start-up, the login does it;
    // 关于 says so, and 数据库备份 and 数据库恢复 say that only the owner may.
    void perPersonRegisterOpensNothing()
    {
        Settings pg;
        // No user= in the connection string, so each person connects as themselves.
        pg.setConnection(ConnectionParams::fromPgString(QStringLiteral("host=db1 port=5433 dbname=zentrav")));
        m_w = std::make_unique<MainWindow>(pg);
        // Drops whatever was shown while the window was built, so texts() below covers only
        // connectDatabase.
        prompter().shown.clear();
        QVERIFY(m_w->connectDatabase());
        QCOMPARE(prompter().texts(), QStringList());
        QVERIFY(!m_w->connection().isOpen());
        const QString seen = aboutText();
        QVERIFY2(seen.contains(QStringLiteral("（登录时以职员本人的身份连接）")), qPrintable(seen));
        m_w->ApplyRights(3);
        // Rights are applied first so that both entries can be triggered, and each one answers
        // with the owner message.
        for (const char *entry : {"m_Backup", "m_Restore"}) {
            m_w->action(QLatin1String(entry))->trigger();
            QVERIFY2(prompter().lastText().contains(QStringLiteral("备份和恢复都须以数据库所有者的身份运行")), qPrintable(prompter().lastText()));
        }
    }

    void aboutNamesTheRegister()
    {
        const QString seen = aboutText();
        // The path appears with the platform's native separators.
        QVERIFY2(seen.contains(QDir::toNativeSeparators(registerPath())), qPrintable(seen));
    }

    void qtTextsInChinese()
    {
        // Once the translations are installed, Qt's standard buttons show Chinese text.
        QVERIFY(installQtTranslations(*QCoreApplication::instance()));
        QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    }
};

QTEST_MAIN(TestAppMaintenance)
#include "tst_app_maintenance.moc"
