// 系统 → 导入旧数据库… through the main window: only into a new, empty
// register; the check's report before anything is written; the import with
// every window closed and everybody logged out afterwards.
#include "app/legacyimport.h"
#include "app/childwindowregistry.h"
#include "app/mainwindow.h"
#include "common/prompter.h"
#include "data/connection.h"
#include "login/loginsession.h"
#include "support/logins.h"
#include "support/mdbfixture.h"
#include "support/modal.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <functional>

// Each test gets a new MainWindow on its own SQLite file in m_dir, logged in as administrator. The
// scripted prompter hands out the queued file names and answers and records each text shown, so
// outcomes are read through prompter().lastText().
class TestAppLegacyImport : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Held by pointer so init can build a new one for each test; cleanup drops it only after m_w.
    std::unique_ptr<ScopedScriptedPrompter> m_prompter;
    std::unique_ptr<MainWindow> m_w;

    // Dereferences m_prompter, so it may be called only between init and cleanup.
    ScriptedPrompter &prompter() { return m_prompter->get(); }
    // The window's own connection, used to count the rows an import wrote, or did not write.
    Connection &c() { return m_w->connection(); }
    void logInAsAdmin()
    {
        // The session comes first, then rights 3 are applied to the menus; m_ImportMdb is expected
        // to be enabled only after both.
        setAdminSession();
        m_w->ApplyRights(3);
    }
    // The schema.txt of a folder holding what mdbtools printed for `f`.
    QString printed(const MdbFixture &f)
    {
        // The counter is shared with init, so folder names never repeat in a run: after init has
        // made Zentrav-1.db, the first call writes printed-2.
        const QString folder = m_dir.filePath(QStringLiteral("printed-%1").arg(++m_folders));
        f.write(folder);
        // Only schema.txt's path is returned; it is the file the prompter hands to the import's
        // file question.
        return QDir(folder).filePath(QStringLiteral("schema.txt"));
    }
    // Never reset, so that database files and fixture folders in m_dir, which lives for the whole
    // run, stay distinct from test to test.
    int m_folders = 0;
    // PATH as it was before standInSchema changed it; empty means it was not changed, and cleanup
    // restores it only then.
    QByteArray m_savedPath;

    // mdb-schema replaced, on the front of PATH, by a bash script running
    // `body` as a damaged file makes the real one behave; the file returned
    // holds the script's process id.
    QString standInSchema(const QByteArray &body)
    {
        const QString tools = m_dir.filePath(QStringLiteral("bin"));
        const QString pidFile = m_dir.filePath(QStringLiteral("mdb-schema.pid"));
        QDir().mkpath(tools);
        // An old pid file is removed first, so ended() can never read the process id of an earlier
        // test's script.
        QFile::remove(pidFile);
        QFile f(QDir(tools).filePath(QStringLiteral("mdb-schema")));
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write the stand-in");
        // The script writes its own pid ($$) before running `body`, so ended() can find the
        // process even while `body` is still looping.
        f.write("#!/bin/bash\necho $$ > '" + QFile::encodeName(pidFile) + "'\n" + body);
        f.close();
        // The script must be executable by its owner, or a PATH lookup would pass over it.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_savedPath = qgetenv("PATH");
        // Putting the bin folder first on PATH makes the name mdb-schema resolve to this script
        // before any installed program.
        qputenv("PATH", QFile::encodeName(tools) + ':' + m_savedPath);
        return pidFile;
    }
    // Writes a file holding only the header from MdbFixture::fileHeader(1) and no tables. It gets
    // past the file-type check, unlike notes.mdb below, and reaches mdb-schema.
    QString jet4File()
    {
        const QString mdb = m_dir.filePath(QStringLiteral("damaged.mdb"));
        QFile f(mdb);
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(mdb));
        f.write(MdbFixture::fileHeader(1));
        return mdb;
    }
    static bool ended(const QString &pidFile)
    {
        QFile f(pidFile);
        // The pid is 0 when the file is missing, unreadable or not a number.
        const pid_t pid = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : 0;
        // Signal 0 sends nothing and only checks whether the process exists; a nonzero result
        // means it is gone. An unknown pid counts as not ended, so a script that never ran cannot
        // pass.
        return pid > 0 && ::kill(pid, 0) != 0;
    }
    // Runs `steps` on the report dialog once the check is done and it is up.
    void whenTheReportOpens(const std::function<void(LegacyImportReportDialog &)> &steps)
    {
        // Must be called before the trigger: the report is modal, and trigger() returns only after
        // it is closed.
        whenModalOpens<LegacyImportReportDialog>(this, steps);
    }

private slots:
    // Set once for the run, before any window or login is created.
    void initTestCase() { qputenv("ZENTRAV_FAST_PWHASH", "1"); }
    void init()
    {
        // A new, numbered file for each test, so every test starts with an empty register.
        const QString path = m_dir.filePath(QStringLiteral("Zentrav-%1.db").arg(++m_folders));
        LoginSession::reset();
        m_prompter = std::make_unique<ScopedScriptedPrompter>();
        m_w = std::make_unique<MainWindow>(Settings::forDatabase(path));
        QVERIFY(m_w->connectDatabase());
        m_w->show();
        logInAsAdmin();
    }
    void cleanup()
    {
        // Undoes the PATH change, so a later test runs the real mdb-schema.
        if (!m_savedPath.isEmpty())
            qputenv("PATH", m_savedPath);
        m_savedPath.clear();
        // The window goes first, while the prompter it uses still exists.
        m_w.reset();
        m_prompter.reset();
        LoginSession::reset();
    }

    void importIntoTheNewRegister()
    {
        QVERIFY(m_w->action(QStringLiteral("m_ImportMdb"))->isEnabled());
        m_w->action(QStringLiteral("m_Codes"))->trigger(); // a window open before: it is closed first
        QVERIFY(m_w->registry().instance(QStringLiteral("m_Codes")));
        // The queued schema.txt answers the import's question about which file to read.
        prompter().files.push_back(printed(MdbFixture::oldRegister(true)));
        // Queued before the trigger, for the same reason as the other tests.
        whenTheReportOpens([this](LegacyImportReportDialog &dlg) {
            QVERIFY(dlg.reportText()->toPlainText().contains(QStringLiteral("Asset（物品台帐）：读出 4 行")));
            // The skip box stays hidden when no row has a problem; compare the damaged loan in the
            // next test.
            QVERIFY(dlg.skipBox()->isHidden());
            QVERIFY(dlg.importButton()->isEnabled());
            // The check wrote nothing.
            QCOMPARE(c().scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt(), 0);
            dlg.importButton()->click();
        });
        m_w->action(QStringLiteral("m_ImportMdb"))->trigger();
        QVERIFY2(prompter().lastText().startsWith(QStringLiteral("导入完成")), qPrintable(prompter().lastText()));
        QVERIFY(prompter().lastText().endsWith(QStringLiteral("请用旧系统的职员编号和密码重新登录。")));
        QCOMPARE(c().scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt(), 4);
        QCOMPARE(c().scalar(QStringLiteral("SELECT Name FROM Staffer WHERE Id = 3")).toString(), QStringLiteral("张三"));
        // Nobody stays logged in; the open window is gone.
        QVERIFY(LoginSession::current().LoginCode.isEmpty());
        // After the import nobody is logged in, so the entry is disabled again.
        QVERIFY(!m_w->action(QStringLiteral("m_ImportMdb"))->isEnabled());
        QVERIFY(!m_w->registry().instance(QStringLiteral("m_Codes")));
    }

    void rowsWithProblemsAreLeftOutOnlyWhenChosen()
    {
        MdbFixture f = MdbFixture::oldRegister();
        MdbFixture::Table &loans = f.table(QStringLiteral("Asset_Loan"));
        // Sets AssetId in the first loan row to 999, an id no Asset row has. The check then
        // reports row 1 (Id 4) of Asset_Loan.
        for (int i = 0; i < loans.columns.size(); ++i)
            if (loans.columns[i].name == QLatin1String("AssetId"))
                loans.rows[0][i] = "999";
        const QString leftOut = m_dir.filePath(QStringLiteral("未导入.csv"));
        prompter().files.push_back(printed(f));
        // The second queued file is where the rows left out are written.
        prompter().files.push_back(leftOut);
        whenTheReportOpens([](LegacyImportReportDialog &dlg) {
            QVERIFY(dlg.reportText()->toPlainText().contains(QStringLiteral("Asset_Loan 第 1 行（Id 4）：AssetId 999 在物品台帐中不存在")));
            QVERIFY(!dlg.skipBox()->isHidden());
            // Import stays disabled until the user agrees to leave the bad rows out.
            QVERIFY(!dlg.importButton()->isEnabled());
            dlg.skipBox()->setChecked(true);
            QVERIFY(dlg.importButton()->isEnabled());
            dlg.importButton()->click();
        });
        m_w->action(QStringLiteral("m_ImportMdb"))->trigger();
        QVERIFY2(prompter().lastText().contains(leftOut), qPrintable(prompter().lastText()));
        // Asset_Loan ends empty while Asset keeps its 4 rows, so the bad loan row was left out and
        // the assets were kept.
        QCOMPARE(c().scalar(QStringLiteral("SELECT count(*) FROM Asset_Loan")).toInt(), 0);
        QCOMPARE(c().scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt(), 4);
        QVERIFY(QFile::exists(leftOut));
    }

    void closingTheReportWritesNothing()
    {
        prompter().files.push_back(printed(MdbFixture::oldRegister()));
        // Rejecting the report is the same as closing it with its close button.
        whenTheReportOpens([](LegacyImportReportDialog &dlg) { dlg.reject(); });
        m_w->action(QStringLiteral("m_ImportMdb"))->trigger();
        QCOMPARE(c().scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt(), 0);
        // The login stays, unlike after a finished import.
        QVERIFY(!LoginSession::current().LoginCode.isEmpty());
    }

    void onlyIntoAnEmptyRegister()
    {
        // A single row in Units is enough for the import to refuse.
        c().exec(QStringLiteral("INSERT INTO Units (Name) VALUES ('台')"));
        m_w->action(QStringLiteral("m_ImportMdb"))->trigger();
        // One prompt only: the refusal. The file dialog never came up.
        QCOMPARE(prompter().shown.size(), size_t(1)); // no file asked for
        QVERIFY2(prompter().lastText().startsWith(QStringLiteral("只能导入到新的空数据库，当前数据库中计量单位（Units）已有 1 行。")),
                 qPrintable(prompter().lastText()));
    }

    // A damaged file keeps mdb-schema busy, printing warnings and nothing
    // else: the progress window comes up and paints, and its 取消 stops the
    // program at once.
    void cancelWhileADamagedFileIsRead()
    {
        // The loop runs for 20 seconds of the script's own time, so if 取消 did not stop it,
        // ended(pid) below would still find it alive.
        const QString pid = standInSchema("while [ $SECONDS -lt 20 ]; do echo 'mdb_read_table: Page 2 [size=4096] is not a valid table definition page' >&2; done\n");
        prompter().files.push_back(jet4File());
        QString label;
        bool pressed = false;
        // Runs in the event loop inside trigger(). Every 10 ms it looks through the top-level
        // widgets for a visible progress dialog with a visible 取消 button.
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *dlg = qobject_cast<QProgressDialog *>(w);
                if (!dlg || !dlg->isVisible())
                    continue;
                for (QPushButton *b : dlg->findChildren<QPushButton *>())
                    if (b->text() == QStringLiteral("取消") && b->isVisible()) {
                        // The label is read before the click, and the timer is stopped so the
                        // button is pressed only once.
                        label = dlg->labelText();
                        poll.stop();
                        b->click();
                        pressed = true;
                        return;
                    }
            }
        });
        poll.start(10);
        m_w->action(QStringLiteral("m_ImportMdb"))->trigger();
        QVERIFY2(pressed, "no progress window with 取消 while mdb-schema ran");
        QVERIFY2(label.contains(QStringLiteral("正在读取旧数据库中有哪些表")), qPrintable(label));
        QCOMPARE(prompter().lastText(), QStringLiteral("导入已取消，没有写入任何数据。"));
        QVERIFY2(ended(pid), "mdb-schema was left running");
        QCOMPARE(c().scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt(), 0);
    }

    // mdbtools' complaints about a damaged file can run to millions of
    // lines: the message stays short and names a file holding the first lines.
    void complaintsGoToAFile()
    {
        // Writes 100000 identical warning lines to standard error, then fails with exit code 1.
        standInSchema("yes 'mdb_read_table: Page 2 [size=4096] is not a valid table definition page' | head -n 100000 >&2\nexit 1\n");
        prompter().files.push_back(jet4File());
        m_w->action(QStringLiteral("m_ImportMdb"))->trigger();
        const QStringList lines = prompter().lastText().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("mdb-schema 读取旧数据库失败（文件可能已损坏）。"));
        QVERIFY2(lines[1].startsWith(QStringLiteral("详细信息已保存在：")), qPrintable(lines[1]));
        // Strips the fixed prefix to get the path of the detail file, converted to '/' separators.
        QFile detail(QDir::fromNativeSeparators(lines[1].mid(QStringLiteral("详细信息已保存在：").size())));
        QVERIFY(detail.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(detail.readAll());
        detail.remove();
        QVERIFY2(text.startsWith(QStringLiteral("mdb-schema 的错误输出共 100000 行，以下是前 20 行：\nmdb_read_table: Page 2")), qPrintable(text.left(300)));
        // One header line plus the first 20 warning lines, each ending in a newline, gives 21
        // newlines.
        QCOMPARE(text.count(QLatin1Char('\n')), 21);
    }

    void notAnAccessFile()
    {
        // A plain text file named .mdb, so only its content, not its name, can make the import
        // reject it.
        const QString other = m_dir.filePath(QStringLiteral("notes.mdb"));
        QFile f(other);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("just text");
        f.close();
        prompter().files.push_back(other);
        m_w->action(QStringLiteral("m_ImportMdb"))->trigger();
        QVERIFY(prompter().lastText().startsWith(QStringLiteral("该文件不是 Access 数据库（.mdb）")));
    }
};

QTEST_MAIN(TestAppLegacyImport)
#include "tst_app_legacyimport.moc"
