// zentrav-cli's help, version and refusals as a user meets them, and its
// manual pages against the commands and options the program really knows.
#include "cli/commands.h"
#include "support/cli.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

// A manual page's text with roff's escapes for dashes and fonts taken out.
QString manualPage(const QString &relative)
{
    // The page's path is built from the ZENTRAV_SOURCE_DIR environment variable, then
    // "/packaging/", then the relative name. If that variable is unset, the path begins at
    // "/packaging/" instead.
    QFile f(qEnvironmentVariable("ZENTRAV_SOURCE_DIR") + QStringLiteral("/packaging/") + relative);
    // A page that cannot be opened comes back as an empty string. manualPagesNameEverything
    // reports that as a failure named after the page.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(f.readAll());
    // roff writes each hyphen-minus as a backslash and a dash. After this step, the text
    // "\-\-from" reads "--from", so option names can be searched for as the program spells them.
    text.replace(QLatin1String("\\-"), QLatin1String("-"));
    // Takes out the font switches \fB, \fI, \fR and \fP. For example, "\fB--db\fR" becomes "--db"
    // once the dashes are already plain.
    text.remove(QRegularExpression(QStringLiteral(R"(\\f[BIRP])")));
    return text;
}

// `word` standing alone: "--from" is not found inside "--from-dump".
bool names(const QString &page, const QString &word)
{
    // The lookbehind and lookahead allow no word character or hyphen on either side, and escape()
    // makes the word literal. So "--from" does not match inside "--from-dump", because a hyphen
    // follows it, and "from" does not match inside "--from", because a hyphen comes before it.
    return page.contains(QRegularExpression(QStringLiteral(R"((?<![\w-])%1(?![\w-]))").arg(QRegularExpression::escape(word))));
}

// Order matters: theTableHoldsEveryCommand compares this list element by element with
// cliCommands(). A command added there must go in the same position here, and these entries are
// kept alphabetical.
const QStringList Commands{"backup",  "check",   "generate", "import-items", "import-mdb", "init",
                           "pg-roles", "report", "restore", "save-bill",    "stocktake",  "tally"};

} // namespace

// Each case runs the built zentrav-cli through runCli with a 60-second limit. It checks the exit
// status, standard output and standard error separately.
class CliHelpTest : public QObject {
    Q_OBJECT
    static CliRun cli(const QStringList &args) { return runCli(args, 60000); }

private slots:
    // This runs once, before any other slot, so a missing binary fails the suite with one clear
    // message instead of a failure in every case.
    void initTestCase() { QVERIFY2(QFile::exists(cliProgram()), "zentrav-cli must be built before this suite runs"); }

    // The table below is every command the program has.
    void theTableHoldsEveryCommand()
    {
        QStringList known;
        for (const CliCommand &c : cliCommands())
            known << c.name;
        // QCOMPARE on QStringList is order-sensitive, so a reordered table fails here as well as a
        // missing or extra command.
        QCOMPARE(known, Commands);
    }

    // COMMAND --help, COMMAND -h and help COMMAND: the command's usage on
    // standard output, nothing on standard error, status 0, whatever else is given.
    void everyCommandsHelp_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("command");
        for (const QString &c : Commands) {
            QTest::addRow("%s --help", qPrintable(c)) << QStringList{c, "--help"} << c;
            QTest::addRow("%s -h", qPrintable(c)) << QStringList{c, "-h"} << c;
            QTest::addRow("help %s", qPrintable(c)) << QStringList{"help", c} << c;
            // The unknown option comes before --help, so asking for help must win over rejecting
            // the option; the status must still be 0.
            QTest::addRow("%s with a wrong option, then --help", qPrintable(c)) << QStringList{c, "--bogus", "--help"} << c;
        }
    }
    void everyCommandsHelp()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, command);
        const CliRun r = cli(args);
        QCOMPARE(r.code, 0);
        QCOMPARE(r.err, QString());
        // The first line is "zentrav-cli COMMAND — " with an em dash, for example "zentrav-cli
        // backup — ".
        QVERIFY2(r.out.startsWith(QStringLiteral("zentrav-cli %1 — ").arg(command)), qPrintable(r.out));
        // stocktake is the one exception: its usage may list subcommand forms such as "zentrav-cli
        // stocktake open " instead of the common usage prefix.
        QVERIFY2(r.out.contains(QStringLiteral("用法: zentrav-cli %1 ").arg(command)) || (command == QLatin1String("stocktake") &&
                                                                                         r.out.contains(QStringLiteral("zentrav-cli stocktake open "))),
                 qPrintable(r.out));
    }

    // The list of commands: asked for, on standard output with status 0; with
    // no arguments at all also on standard output, with status 2.
    void topLevelHelp_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::newRow("--help") << QStringList{"--help"} << 0;
        QTest::newRow("-h") << QStringList{"-h"} << 0;
        QTest::newRow("help") << QStringList{"help"} << 0;
        // With no arguments at all, the same list goes to standard output, but the status is 2, as
        // with wrong arguments.
        QTest::newRow("nothing") << QStringList{} << 2;
    }
    void topLevelHelp()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        const CliRun r = cli(args);
        QCOMPARE(r.code, code);
        QCOMPARE(r.err, QString());
        QVERIFY2(r.out.startsWith(QStringLiteral("用法: zentrav-cli COMMAND [参数]\n")), qPrintable(r.out));
        // Each command must start its own line, indented by two spaces and followed by a space.
        // For example, "\n  backup " matches, while a mention in running text does not.
        for (const QString &c : Commands)
            QVERIFY2(r.out.contains(QStringLiteral("\n  %1 ").arg(c)), qPrintable(c));
    }

    void version()
    {
        const QString v = projectVersion();
        // projectVersion() reads the version from the build files. An empty result would make the
        // comparison below meaningless, so it fails here first.
        QVERIFY2(!v.isEmpty(), "no project(Zentrav VERSION …) in CMakeLists.txt");
        const CliRun r = cli({"--version"});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.err, QString());
        // The whole output is compared exactly, trailing newline included, so extra text on
        // standard output also fails.
        QCOMPARE(r.out, QStringLiteral("zentrav-cli %1\n").arg(v));
    }

    // Wrong arguments: status 2 and, first on standard error, what is wrong.
    void refusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("firstLine");
        // Giving both --db and --pg and giving neither produce this same message. stocktake's
        // message carries a "stocktake: " prefix (see the row for stocktake with both registers).
        const QString both = QStringLiteral("请用 --db FILE 或 --pg \"…\" 指定数据库（只能选一个）");
        QTest::newRow("unknown command") << QStringList{"tallie"} << "不认识的命令：tallie";
        QTest::newRow("init: unknown option") << QStringList{"init", "--db", "x.db", "--bogus"} << "init: 不认识的参数 --bogus";
        QTest::newRow("init: a stray word") << QStringList{"init", "x.db"} << "init: 不认识的参数 x.db";
        QTest::newRow("tally: both registers") << QStringList{"tally", "transfer", "1", "--db", "x.db", "--pg", "host=h", "--user", "a"} << both;
        QTest::newRow("tally: neither register") << QStringList{"tally", "transfer", "1", "--user", "a"} << both;
        QTest::newRow("tally: a third word") << QStringList{"tally", "transfer", "1", "2", "--db", "x.db"} << "tally: 多余的参数 2";
        QTest::newRow("tally: no value") << QStringList{"tally", "transfer", "1", "--user"} << "tally: 参数 --user 缺少取值";
        QTest::newRow("check: PostgreSQL") << QStringList{"check", "--pg", "host=h"}
                                           << "PostgreSQL 数据库请由数据库管理员用服务器自己的工具检查（例如 amcheck）。";
        QTest::newRow("check: unknown option") << QStringList{"check", "--db", "x.db", "--fix"} << "check: 不认识的参数 --fix";
        QTest::newRow("generate: not a number") << QStringList{"generate", "--db", "x.db", "--items", "many"} << "generate: 参数有误：--items";
        QTest::newRow("generate: unknown option") << QStringList{"generate", "--host", "h"} << "generate: 不认识的参数 --host";
        // backup's message has no command prefix, unlike init's or tally's, so each expected line
        // is written out in full.
        QTest::newRow("backup: no value") << QStringList{"backup", "--db"} << "参数 --db 缺少取值";
        QTest::newRow("backup: no --to") << QStringList{"backup", "--db", "x.db"} << "缺少 --to";
        QTest::newRow("restore: no user") << QStringList{"restore", "--db", "x.db", "--from", "b.db"}
                                          << "请用 --user CODE 指定恢复数据库的职员（需要“系统管理”权限）";
        QTest::newRow("stocktake: unknown subcommand") << QStringList{"stocktake", "count", "--db", "x.db"} << "stocktake: 不认识的子命令 count";
        QTest::newRow("stocktake: a third word") << QStringList{"stocktake", "counts", "1", "2", "--db", "x.db"} << "stocktake: 多余的参数 2";
        QTest::newRow("stocktake: both registers") << QStringList{"stocktake", "list", "--db", "x.db", "--pg", "host=h"} << "stocktake: " + both;
        QTest::newRow("import-items: unknown option") << QStringList{"import-items", "--from", "a.csv", "--db", "x.db", "--wat"} << "不认识的参数 --wat";
        QTest::newRow("import-mdb: both sources") << QStringList{"import-mdb", "--from", "a.mdb", "--from-dump", "d", "--db", "x.db", "--dry-run"}
                                                  << "请用 --from OLD.mdb 或 --from-dump DIR 指定旧数据库（只能选一个）";
        QTest::newRow("save-bill: no bills") << QStringList{"save-bill", "--db", "x.db", "--user", "a", "--bills", "0"} << "save-bill: 参数有误：--bills 0";
        QTest::newRow("save-bill: unknown option") << QStringList{"save-bill", "--db", "x.db", "--user", "a", "--fast"} << "save-bill: 不认识的参数 --fast";
        QTest::newRow("pg-roles: a SQLite register") << QStringList{"pg-roles", "--db", "x.db", "--passwords-file", "p.txt"}
                                                     << "pg-roles: 不认识的参数 --db";
        QTest::newRow("pg-roles: no --pg") << QStringList{"pg-roles", "--passwords-file", "p.txt"}
                                           << "pg-roles 只用于 PostgreSQL 数据库，请用 --pg \"…\" 指定";
        QTest::newRow("pg-roles: no file") << QStringList{"pg-roles", "--pg", "host=h"} << "缺少 --passwords-file";
        QTest::newRow("report: unknown option") << QStringList{"report", "item-cards", "--db", "x.db", "--bogus", "1"}
                                                << "报表“item-cards”不认识参数 --bogus";
        // Report options are checked per report: --stocktake belongs to another report and is
        // rejected for item-cards just like an unknown word.
        QTest::newRow("report: another report's option") << QStringList{"report", "item-cards", "--db", "x.db", "--stocktake", "1"}
                                                         << "报表“item-cards”不认识参数 --stocktake";
        QTest::newRow("report: no value") << QStringList{"report", "item-cards", "--db", "x.db", "--csv"} << "参数 --csv 缺少取值";
    }
    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, firstLine);
        const CliRun r = cli(args);
        QCOMPARE(r.code, 2);
        QCOMPARE(r.out, QString());
        // section() keeps only the text before the first newline, so any usage hint printed after
        // the message is not checked.
        QCOMPARE(r.err.section(QLatin1Char('\n'), 0, 0), firstLine);
    }

    // Both manual pages name every command, every option and subcommand the
    // program knows, and the password's environment variable.
    void manualPagesNameEverything_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("English") << "zentrav-cli.1";
        // The path is relative to packaging/, so the Chinese page is read from packaging/zh_CN/.
        QTest::newRow("Chinese") << "zh_CN/zentrav-cli.1";
    }
    void manualPagesNameEverything()
    {
        QFETCH(QString, page);
        const QString text = manualPage(page);
        QVERIFY2(!text.isEmpty(), qPrintable(page));
        QStringList missing;
        // A command counts as present only as an entry: a ".TP" line followed by ".B name" or ".BR
        // name", ending in a space or a line break. MultilineOption lets ^ match at the start of
        // each line.
        for (const CliCommand &c : cliCommands()) {
            // Each command has an entry of its own, not just a word in passing.
            if (!text.contains(QRegularExpression(QStringLiteral(R"(^\.TP\n\.BR? %1(?=[ \n]))").arg(QRegularExpression::escape(c.name)),
                                                  QRegularExpression::MultilineOption)))
                missing << c.name;
            // Subcommands only need to appear standing alone somewhere on the page, as names()
            // checks.
            for (const QString &word : c.subcommands)
                if (!names(text, word))
                    missing << word;
            // A missing option is reported with its command, for example "backup --to", because
            // different commands can share option names.
            for (const CliOption &o : c.options)
                if (!names(text, o.name))
                    missing << c.name + QLatin1Char(' ') + o.name;
        }
        // These names belong to no single command, so they are checked once per page.
        for (const char *word : {"--help", "--version", "ZENTRAV_PASSWORD"})
            if (!names(text, QLatin1String(word)))
                missing << QLatin1String(word);
        // Every miss is collected before failing, so a single run lists all of them, joined by ",
        // ".
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
        // The version comes from the build, not from the page.
        QVERIFY(text.startsWith(QStringLiteral(".TH ZENTRAV-CLI 1 ")) && text.contains(QStringLiteral("\"Zentrav @PROJECT_VERSION@\"")));
    }
};

// QTEST_GUILESS_MAIN builds a QCoreApplication, so the suite needs no display.
QTEST_GUILESS_MAIN(CliHelpTest)
#include "tst_cli_help.moc"
