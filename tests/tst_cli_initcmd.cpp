/*
 * Runs the built command-line program's init command as a child process and checks what it leaves
 * behind. On success it expects the register schema with one Admin staffer at level 3, and a
 * second init must keep rows already stored. On refusal, a plain text file or a SQLite database
 * with an unrelated table must get a nonzero exit and the refusal text, and its bytes must stay
 * identical, which is proved by comparing SHA-256 digests taken before and after. Argument errors
 * must exit with 2 and a fixed first stderr line. The PostgreSQL case runs only when a test server
 * is reachable.
 */
#include "data/connection.h"
#include "data/schema.h"
#include "support/cli.h"
#include "support/testdb.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// zentrav-cli init, run as a user would run it.
class CliInitTest : public QObject {
    Q_OBJECT
private:
    using Run = CliRun;
    static Run cli(const QStringList &args) { return runCli(args, 60000); }
    // Hashes the whole file with SHA-256 so that a refused init can be shown to have left every
    // byte unchanged.
    static QByteArray digest(const QString &path)
    {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }

private slots:
    void initTestCase()
    {
        // Stops the whole suite at once if the program is missing, so no slot reports a misleading
        // failure from a process that could not start.
        QVERIFY2(QFile::exists(cliProgram()),
                 "zentrav-cli must be built before this suite runs");
    }

    void createsThenKeepsARegister()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("new.db"));
        Run r = cli({QStringLiteral("init"), QStringLiteral("--db"), path});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        {
            Connection c;
            c.open(ConnectionParams::sqlite(path), Connection::NoFlags);
            QCOMPARE(Schema::inspect(c), Schema::State::Zentrav);
            // Exactly one row must match: the Admin staffer at level 3 that init creates.
            QCOMPARE(c.scalar(QStringLiteral("SELECT count(*) FROM Staffer WHERE Code='Admin' AND czqx=3")).toInt(), 1);
            // This marker row is the evidence for the second run: if init rebuilt the register,
            // the Units count checked below would be 0 rather than 1.
            c.exec(QStringLiteral("INSERT INTO Units (Name) VALUES ('台')"));
        }
        r = cli({QStringLiteral("init"), QStringLiteral("--db"), path}); // a second init keeps the data
        QVERIFY2(r.code == 0, qPrintable(r.err));
        Connection c;
        c.open(ConnectionParams::sqlite(path), Connection::NoFlags);
        QCOMPARE(c.scalar(QStringLiteral("SELECT count(*) FROM Units")).toInt(), 1);
    }

    void refusesWhatIsNotOurs_data()
    {
        QTest::addColumn<QByteArray>("content");
        // The flag decides how the file is made: raw bytes are written when it is false, and a
        // real SQLite database is built when it is true, leaving the content column unused.
        QTest::addColumn<bool>("sqlite");
        QTest::newRow("text file") << QByteArray("just some notes\n") << false;
        QTest::newRow("another program's database") << QByteArray() << true;
    }
    void refusesWhatIsNotOurs()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, sqlite);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("other.db"));
        if (sqlite) {
            Connection c;
            c.open(ConnectionParams::sqlite(path));
            c.exec(QStringLiteral("CREATE TABLE orders (id INTEGER)"));
            // Puts the database in DELETE journal mode so its table sits in the single file that
            // digest reads rather than in a write-ahead log beside it.
            c.exec(QStringLiteral("PRAGMA journal_mode=DELETE"));
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        // The digest taken here and the comparison at the end show that init writes nothing to a
        // file it refuses.
        const QByteArray before = digest(path);
        const Run r = cli({QStringLiteral("init"), QStringLiteral("--db"), path});
        QVERIFY(r.code != 0);
        QVERIFY2(r.err.contains(QStringLiteral("不是 Zentrav 数据库")), qPrintable(r.err));
        QCOMPARE(digest(path), before);
    }

    // Each says what was wrong; a command it does not know is followed by the list of those it does.
    void badArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("firstLine");
        QTest::newRow("no register") << QStringList{"init"} << "用法: zentrav-cli init --db FILE | --pg \"host=… dbname=… user=…\"";
        QTest::newRow("unknown argument") << QStringList{"init", "--bogus"} << "init: 不认识的参数 --bogus";
        QTest::newRow("unknown command") << QStringList{"nosuchcommand"} << "不认识的命令：nosuchcommand";
    }
    void badArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, firstLine);
        const Run r = cli(args);
        // Argument errors exit with 2, while the refusals in refusesWhatIsNotOurs only need a
        // nonzero code.
        QCOMPARE(r.code, 2);
        // Output ending in a newline splits into the text plus one empty last element.
        const QStringList lines = r.err.split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), firstLine);
        // Only the unknown-command row may print more than one line, because the general usage
        // with its command list follows the first line.
        if (args.first() == QLatin1String("nosuchcommand"))
            QVERIFY2(r.err.contains(QStringLiteral("用法: zentrav-cli COMMAND [参数]")) && r.err.contains(QStringLiteral("  init ")), qPrintable(r.err));
        else
            QCOMPARE(lines.size(), 2); // the one line and its end
    }

    void initOnPostgreSQL()
    {
        SKIP_UNLESS_PG_SERVER();
        TestDb empty(Engine::PostgreSQL, false);
        const ConnectionParams p = empty.params();
        // The two-argument arg call fills %3 with the database and %4 with the user, giving libpq
        // keyword=value text such as host=localhost port=5432 dbname=x user=y.
        const QString conninfo = QStringLiteral("host=%1 port=%2 dbname=%3 user=%4").arg(p.host).arg(p.port).arg(p.database, p.user);
        const Run r = cli({QStringLiteral("init"), QStringLiteral("--pg"), conninfo});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(Schema::inspect(empty.conn()), Schema::State::Zentrav);
        // A newly initialised register holds four PopedomItem rows.
        QCOMPARE(empty.conn().scalar(QStringLiteral("SELECT count(*) FROM PopedomItem")).toInt(), 4);
    }
};

// Uses a QCoreApplication only, since nothing here needs a GUI.
QTEST_GUILESS_MAIN(CliInitTest)
#include "tst_cli_initcmd.moc"
