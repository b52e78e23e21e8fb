/*
 * Tests the tally command, and the login that writing commands perform, by running the
 * command-line program as a child process against a test register. openRegister reopens the
 * database in a given role and adds the category that bills refer to. acquisitionBill inserts an
 * acquisition bill with a chosen item count. start, finish and cli run the program with whatever
 * arguments a test builds, and tests append target() so the program reaches the same database. The
 * cases cover tallying once and then being refused, logging in by code, password and rights, the
 * hashing limits of the shipped program, malformed requests, and several processes tallying one
 * bill at once.
 */
#include "data/connection.h"
#include "login/passwordhash.h"
#include "support/cli.h"
#include "support/enginesuite.h"
#include "support/testdb.h"

#include <QFile>
#include <QTemporaryDir>

#include <QProcess>
#include <QTest>
#include <sodium.h>

// Lets Engine values be held in a QVariant, which QTest data columns need.
Q_DECLARE_METATYPE(Engine)

// zentrav-cli tally: the window's tally without a window, and two of them at once.
class CliTallyTest : public EngineSuite {
    Q_OBJECT
private:

    // Connection arguments for the register under test; each test puts them last on the command
    // line.
    QStringList target() const { return db->cliArgs(); }
    // Arguments are passed exactly as given and no input is written; the caller appends target()
    // itself.
    QProcess *start(const QStringList &args)
    {
        auto *p = new QProcess(this);
        p->start(cliProgram(), args);
        return p;
    }
    // Exit code (or -1 after an abnormal exit) and standard error; the tests here read nothing
    // from standard output.
    struct Run {
        int code;
        QString err;
    };
    // Waits at most one minute, then frees the process once its output is read.
    Run finish(QProcess *p)
    {
        p->waitForFinished(60000);
        Run r{p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1, QString::fromUtf8(p->readAllStandardError())};
        p->deleteLater();
        return r;
    }
    Run cli(const QStringList &args) { return finish(start(args)); }
    // Inserts an unposted bill (State 0) for category 0001, where AddNumber is how many assets a
    // tally creates. Every bill shares the same Code, so the new row is found by max(Id).
    qint64 acquisitionBill(int number)
    {
        db->conn().exec(QStringLiteral("INSERT INTO Asset_Add (Code, Type, Name, AddNumber, State) VALUES ('2024031501','0001','椅子',?,0)"),
                        QVariantList{number});
        return db->conn().scalar(QStringLiteral("SELECT max(Id) FROM Asset_Add")).toLongLong();
    }

    // PostgreSQL rows are skipped when no server is available. The old database is released before
    // the current data row's database is opened in the given role. Category 0001 is added because
    // acquisition bills refer to it.
    void openRegister(TestDb::As as)
    {
        if (TestDb::currentEngine() == Engine::PostgreSQL)
            SKIP_UNLESS_PG_SERVER();
        db.reset();
        db = TestDb::forCurrentRow(as);
        db->addCategory(QStringLiteral("0001"), QStringLiteral("01"), QStringLiteral("办公家具"));
    }

private slots:
    // Tests run as Admin unless they call openRegister again.
    void init() { openRegister(TestDb::As::Admin); }

    void tallyOnceThenRefuse()
    {
        // A bill of 3 items: the first tally creates 3 assets, the second is refused and the count
        // stays at 3.
        const QString id = QString::number(acquisitionBill(3));
        Run r = cli(QStringList{QStringLiteral("tally"), QStringLiteral("acquisition"), id, QStringLiteral("--user"), QStringLiteral("Admin")} + target());
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(db->conn().scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt(), 3);
        r = cli(QStringList{QStringLiteral("tally"), QStringLiteral("acquisition"), id, QStringLiteral("--user"), QStringLiteral("Admin")} + target());
        QVERIFY(r.code != 0);
        QVERIFY2(r.err.contains(QStringLiteral("单据已登帐，不可再次登帐！")), qPrintable(r.err));
        QCOMPARE(db->conn().scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt(), 3);
    }

    // The user of a tally logs in as at the login dialog: the code without
    // regard to letter case, the password (never on the command line), and
    // the rights the bill windows need.
    void theUserLogsIn_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("how");      // how the password is given: none, file, env
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("says");     // empty: tallied
        // An empty "says" means the tally must succeed and create both assets.
        QTest::newRow("Admin, empty password") << "Admin" << "none" << "" << "";
        QTest::newRow("code in another case") << "aDMIN" << "none" << "" << "";
        // czqx levels 0 and 1 lack the rights; level 2 is enough.
        QTest::newRow("rights 0") << "clerk0" << "none" << "" << "操作权限不够";
        QTest::newRow("rights 1") << "clerk1" << "none" << "" << "操作权限不够";
        QTest::newRow("rights 2") << "clerk2" << "none" << "" << "";
        // keeper's password is stored hashed, so giving none fails.
        QTest::newRow("password missing") << "keeper" << "none" << "" << "密码错误";
        QTest::newRow("password from a file") << "keeper" << "file" << "秘密 1" << "";
        QTest::newRow("password from the environment") << "keeper" << "env" << "秘密 1" << "";
        QTest::newRow("wrong password") << "keeper" << "file" << "秘密 2" << "密码错误";
        // oldhand's password is stored as typed, and the comparison respects letter case.
        QTest::newRow("password kept as typed, right") << "oldhand" << "env" << "plain" << "";
        QTest::newRow("password kept as typed, wrong") << "oldhand" << "env" << "Plain" << "密码错误";
    }
    void theUserLogsIn()
    {
        // Logins checked against Staffer.Pass, which a register guarded by the server does not use.
        openRegister(TestDb::As::Owner);
        QFETCH(QString, user);
        QFETCH(QString, how);
        QFETCH(QString, password);
        QFETCH(QString, says);
        // Staff rows are inserted after openRegister, because it replaces the database.
        Connection &c = db->conn();
        const QString staff = QStringLiteral("INSERT INTO Staffer (Code, Name, czqx, Pass) VALUES (?,?,?,?)");
        c.exec(staff, QVariantList{QStringLiteral("clerk0"), QStringLiteral("甲"), 0, QString(QLatin1String(""))});
        c.exec(staff, QVariantList{QStringLiteral("clerk1"), QStringLiteral("乙"), 1, QString(QLatin1String(""))});
        c.exec(staff, QVariantList{QStringLiteral("clerk2"), QStringLiteral("丙"), 2, QString(QLatin1String(""))});
        // keeper's stored password is a hash of 秘密 1.
        c.exec(staff, QVariantList{QStringLiteral("keeper"), QStringLiteral("丁"), 2, PasswordHash::make(QStringLiteral("秘密 1"))});
        c.exec(staff, QVariantList{QStringLiteral("oldhand"), QStringLiteral("戊"), 3, QStringLiteral("plain")});
        const QString id = QString::number(acquisitionBill(2));

        QTemporaryDir dir;
        QStringList args{QStringLiteral("tally"), QStringLiteral("acquisition"), id, QStringLiteral("--user"), user};
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Drops any inherited password variable, so only the row's way of giving the password
        // applies.
        env.remove(QStringLiteral("ZENTRAV_PASSWORD"));
        if (how == QLatin1String("file")) {
            QFile f(dir.filePath(QStringLiteral("pass")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The file ends in a newline; the "password from a file" row still succeeds, so the
            // program reads the line without its end.
            f.write(password.toUtf8() + "\n");
            args << QStringLiteral("--password-file") << f.fileName();
        } else if (how == QLatin1String("env")) {
            env.insert(QStringLiteral("ZENTRAV_PASSWORD"), password);
        }
        // QProcess is used directly here so the child gets the edited environment.
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(cliProgram(), args + target());
        QVERIFY(p.waitForFinished(60000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        const int tallied = c.scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt();
        if (says.isEmpty()) {
            QVERIFY2(p.exitCode() == 0, qPrintable(err));
            QCOMPARE(tallied, 2);
        } else {
            // A refusal exits 1 and creates none of the bill's assets.
            QCOMPARE(p.exitCode(), 1);
            QVERIFY2(err.contains(says), qPrintable(err));
            QCOMPARE(tallied, 0);
        }
        // A password kept as typed is stored as a hash once it has been given right.
        const QString stored = c.scalar(QStringLiteral("SELECT Pass FROM Staffer WHERE Code = 'oldhand'")).toString();
        // Only oldhand's successful rows rehash the stored password; failed logins and other users
        // leave 'plain' in place.
        QCOMPARE(PasswordHash::isHash(stored), user == QLatin1String("oldhand") && says.isEmpty());
    }

    // save-bill and import-items log their user in as tally does, save-bill
    // with the bill windows' rights and import-items with 系统管理's; for
    // anyone else nothing is written. A check (--dry-run) asks nobody.
    void writingCommandsAskWhoWrites_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("user");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");
        // Without --user the program exits 2 and names the option it wants.
        QTest::newRow("save-bill, no user") << "save-bill" << QStringList() << 2 << "--user CODE";
        QTest::newRow("save-bill, rights 1") << "save-bill" << QStringList{"--user", "clerk1"} << 1
                                             << "职员 clerk1 的操作权限不够（保存单据需要“单据处理”或“系统管理”权限），没有保存单据。";
        QTest::newRow("save-bill, wrong password") << "save-bill" << QStringList{"--user", "keeper"} << 1 << "密码错误";
        // CLERK2 must match clerk2, since codes are compared without regard to letter case.
        QTest::newRow("save-bill, rights 2") << "save-bill" << QStringList{"--user", "CLERK2"} << 0 << "";
        QTest::newRow("import-items, no user") << "import-items" << QStringList() << 2 << "--user CODE";
        QTest::newRow("import-items, rights 2") << "import-items" << QStringList{"--user", "clerk2"} << 1
                                                << "职员 clerk2 的操作权限不够（导入数据需要“系统管理”权限），没有导入数据。";
        QTest::newRow("import-items, rights 3") << "import-items" << QStringList{"--user", "clerk3"} << 0 << "";
        // With --dry-run no user is given, yet the command exits 0 and writes nothing.
        QTest::newRow("import-items, a check") << "import-items --dry-run" << QStringList() << 0 << "";
    }
    void writingCommandsAskWhoWrites()
    {
        // Logins checked against Staffer.Pass, which a register guarded by the server does not use.
        openRegister(TestDb::As::Owner);
        QFETCH(QString, command);
        QFETCH(QStringList, user);
        QFETCH(int, code);
        QFETCH(QString, says);
        Connection &c = db->conn();
        const QString staff = QStringLiteral("INSERT INTO Staffer (Code, Name, czqx, Pass) VALUES (?,?,?,?)");
        // clerk1–clerk3 get a czqx equal to their number, an empty password and the name 职员1–职员3.
        for (int level = 1; level <= 3; ++level)
            c.exec(staff, QVariantList{QStringLiteral("clerk%1").arg(level), QStringLiteral("职员%1").arg(level), level, QString(QLatin1String(""))});
        // keeper has full rights but a hashed password, and none is given, so it fails on the
        // password.
        c.exec(staff, QVariantList{QStringLiteral("keeper"), QStringLiteral("丁"), 3, PasswordHash::make(QStringLiteral("秘密 1"))});
        QTemporaryDir dir;
        // The command text is split on spaces, so "import-items --dry-run" becomes two arguments.
        QStringList args = command.split(QLatin1Char(' '));
        if (args.front() == QLatin1String("import-items")) {
            QFile f(dir.filePath(QStringLiteral("items.csv")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // One item row in category 01, the code given to addCategory, so a successful import
            // creates one Asset row.
            f.write(QStringLiteral("物品分类,物品名称\n01,台式机\n").toUtf8());
            args << QStringLiteral("--from") << f.fileName();
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("ZENTRAV_PASSWORD"));
        // runCli takes a two-minute limit and the environment stripped of the password variable.
        const CliRun r = runCli(args + user + target(), 120000, env);
        QVERIFY2(r.code == code, qPrintable(r.out + r.err));
        QVERIFY2(r.err.contains(says), qPrintable(r.err));
        // Rows are written only on success and never under --dry-run.
        const bool written = code == 0 && !command.contains(QLatin1String("--dry-run"));
        if (args.front() == QLatin1String("save-bill")) {
            QCOMPARE(c.scalar(QStringLiteral("SELECT count(*) FROM Asset_Move")).toInt(), written ? 1 : 0);
            // The bill's maker is the user who logged in.
            if (written)
                QCOMPARE(c.scalar(QStringLiteral("SELECT Controller FROM Asset_Move")).toString(), QStringLiteral("职员2"));
        } else {
            QCOMPARE(c.scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt(), written ? 1 : 0);
        }
    }

    // The shipped zentrav-cli hashes a password with the interactive limits
    // whatever ZENTRAV_FAST_PWHASH says; only the test suites honour it.
    void shippedProgramIgnoresFastHashing()
    {
        // Logins checked against Staffer.Pass, which a register guarded by the server does not use.
        openRegister(TestDb::As::Owner);
        Connection &c = db->conn();
        // A password kept as typed; a successful login rehashes it, which reveals the limits the
        // program used.
        c.exec(QStringLiteral("INSERT INTO Staffer (Code, Name, czqx, Pass) VALUES ('oldhand', '戊', 2, 'plain')"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZENTRAV_PASSWORD"), QStringLiteral("plain"));
        // The fast-hash flag is set in the child's environment, which the shipped program must
        // ignore.
        env.insert(QStringLiteral("ZENTRAV_FAST_PWHASH"), QStringLiteral("1"));
        const CliRun r = runCli(QStringList{QStringLiteral("save-bill"), QStringLiteral("--user"), QStringLiteral("oldhand")} + target(), 120000, env);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // The hash string names its limits: "$argon2id$v=19$m=<KiB>,t=<passes>,p=1$…".
        const auto limitsOf = [](unsigned long long ops, size_t mem) { return QStringLiteral("$m=%1,t=%2,").arg(mem / 1024).arg(ops); };
        const QString stored = c.scalar(QStringLiteral("SELECT Pass FROM Staffer WHERE Code = 'oldhand'")).toString();
        QVERIFY2(stored.contains(limitsOf(crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE)), qPrintable(stored));
        QCOMPARE(PasswordHash::check(QStringLiteral("plain"), stored), PasswordHash::Match::Yes);
        // The suites themselves make quick hashes while it is set, and the shipped ones when it is not.
        qputenv("ZENTRAV_FAST_PWHASH", "1");
        QVERIFY(PasswordHash::make(QStringLiteral("x")).contains(limitsOf(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN)));
        qunsetenv("ZENTRAV_FAST_PWHASH");
        QVERIFY(PasswordHash::make(QStringLiteral("x")).contains(limitsOf(crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE)));
    }

    void badRequests_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("says");
        // Each "says" is text that must appear on standard error.
        QTest::newRow("unknown user") << QStringList{"tally", "acquisition", "1", "--user", "nobody"} << "nobody";
        QTest::newRow("unknown kind") << QStringList{"tally", "purchase", "1", "--user", "Admin"} << "KIND";
        QTest::newRow("no such bill") << QStringList{"tally", "loan", "999", "--user", "Admin"} << "单据不存在";
        // ZERO stands for the id of the zero-count bill, replaced before the run.
        QTest::newRow("refused by the bill") << QStringList{"tally", "acquisition", "ZERO", "--user", "Admin"} << "增加数量为0，不可登帐！";
    }
    void badRequests()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, says);
        // A zero-count bill is made for every row, though only one row refers to it.
        const QString zero = QString::number(acquisitionBill(0));
        args.replaceInStrings(QStringLiteral("ZERO"), zero);
        const Run r = cli(args + target());
        QVERIFY(r.code != 0);
        QVERIFY2(r.err.contains(says), qPrintable(r.err));
        // No request creates any asset.
        QCOMPARE(db->conn().scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt(), 0);
    }

    // Several users tally the same bill at the same moment: exactly one applies.
    void concurrentTalliesOfOneBill()
    {
        // Five rounds of a fresh 20-item bill each: 100 assets in all.
        for (int round = 0; round < 5; ++round) {
            const QString id = QString::number(acquisitionBill(20));
            std::vector<QProcess *> procs;
            // Three processes tally the same bill and are started before any is waited on.
            for (int i = 0; i < 3; ++i)
                procs.push_back(start(QStringList{QStringLiteral("tally"), QStringLiteral("acquisition"), id, QStringLiteral("--user"), QStringLiteral("Admin")} + target()));
            int ok = 0, refused = 0;
            for (QProcess *p : procs) {
                const Run r = finish(p);
                // Any failure other than the already-tallied refusal fails the test.
                if (r.code == 0)
                    ++ok;
                else if (r.err.contains(QStringLiteral("单据已登帐，不可再次登帐！")))
                    ++refused;
                else
                    QFAIL(qPrintable(r.err));
            }
            QCOMPARE(ok, 1);
            QCOMPARE(refused, 2);
            // Exactly 20 assets carry this bill's id, so the refused tallies added none.
            QCOMPARE(db->conn().scalar(QStringLiteral("SELECT count(*) FROM Asset WHERE Add_Id = ?"), QVariantList{id.toLongLong()}).toInt(), 20);
        }
        // 5 × 20 = 100 distinct codes: no asset code was handed out twice across rounds or
        // processes.
        QCOMPARE(db->conn().scalar(QStringLiteral("SELECT count(DISTINCT Code) FROM Asset")).toInt(), 100);
    }
};

// Runs the suite without a GUI application object.
QTEST_GUILESS_MAIN(CliTallyTest)
#include "tst_cli_tallycmd.moc"
