/*
 * Runs the command-line program's stocktake subcommands as child processes against the suite's
 * test database, checking exit codes, printed text and the rows left behind. start launches the
 * program with "stocktake", the test's arguments and the database's connection arguments, and
 * optionally feeds standard input. finish waits for the process and collects its exit code and
 * output, and cli chains the two. The first test walks one count through open, scan, counts,
 * report and close. The other two start scanners that run at the same time as each other, or as an
 * in-process close, and then compare the stored tallies with the number of lines sent.
 */
#include "data/connection.h"
#include "stocktake/stocktake.h"
#include "support/cli.h"
#include "support/enginesuite.h"
#include "support/smallregister.h"
#include "support/testdb.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTest>

// Lets Engine values be held in a QVariant, which QTest data columns need.
Q_DECLARE_METATYPE(Engine)

// zentrav-cli stocktake: the whole count without windows, and three
// scanners at once on one register, each code counted once.
class CliStocktakeTest : public EngineSuite {
    Q_OBJECT
private:

    // Result of one run: the exit code, or -1 when the process did not exit normally, and both
    // output streams decoded as UTF-8.
    struct Run {
        int code;
        QString out, err;
    };
    // The process is parented to the test object, so Qt deletes it along with the test object even
    // if finish is never reached. Input is written and the write channel closed only when input is
    // non-null, so a scanner reads the codes and then sees end of file; with no input the channel
    // stays open.
    QProcess *start(const QStringList &args, const QByteArray &input = QByteArray())
    {
        auto *p = new QProcess(this);
        p->start(cliProgram(), QStringList{QStringLiteral("stocktake")} + args + db->cliArgs());
        if (!input.isNull()) {
            p->write(input);
            p->closeWriteChannel();
        }
        return p;
    }
    // Waits at most three minutes. exitStatus is checked first, so a crashed or killed program
    // reports -1 instead of an exit code that means nothing. deleteLater frees the process after
    // its output has been read.
    static Run finish(QProcess *p)
    {
        p->waitForFinished(180000);
        Run r{p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1, QString::fromUtf8(p->readAllStandardOutput()),
              QString::fromUtf8(p->readAllStandardError())};
        p->deleteLater();
        return r;
    }
    Run cli(const QStringList &args, const QByteArray &input = QByteArray()) { return finish(start(args, input)); }

private slots:
    void init() { OPEN_TEST_DB(db); }

    // One count from opening to closing, driven only through the command line.
    void wholeCountWithoutWindows()
    {
        // fill returns the assets' ids keyed by their short names; the write-off checks further
        // down compare against them.
        const QMap<QString, qint64> ids = SmallRegister::fill(c());
        // Makes 丢失 a known write-off mode. 烧毁 is never added, so the close that uses it below is
        // refused.
        c().exec(QStringLiteral("INSERT INTO DecMode (Name) VALUES (?)"), QVariantList{QStringLiteral("丢失")});
        const QString user = QStringLiteral("Admin");
        // Scope is department 办公室 with --sub, which takes in its sub-departments; the reply states
        // that 5 items are expected.
        Run r = cli({QStringLiteral("open"), QStringLiteral("--user"), user, QStringLiteral("--dept"), QStringLiteral("办公室"), QStringLiteral("--sub")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("部门：办公室（含下级部门）），应盘 5 件。")), qPrintable(r.out));
        // The count just opened is the only one, so front() is it.
        const Stocktake::Header h = Stocktake::list(c()).front();

        // Input lines are A1, A2, a blank line, A2 again, A5 and XYZ-999, with one CRLF ending.
        // The expected summary is 2 found (A1, A2), 1 repeat (the second A2), 1 misplaced, 1
        // unknown (XYZ-999) and 3 of the 5 missing.
        const QByteArray codes = (SmallRegister::code("A1") + "\n" + SmallRegister::code("A2") + "\r\n\n" + SmallRegister::code("A2") + "\n" +
                                  SmallRegister::code("A5") + "\nXYZ-999\n")
                                     .toUtf8();
        r = cli({QStringLiteral("scan"), h.code, QStringLiteral("--user"), user}, codes);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(r.out.contains(QStringLiteral("应盘 5  已盘到 2  未找到 3  位置不符 1  账外 1  重复扫描 1")));
        // Addressing the count by numeric id instead of its code must give the same summary, now
        // read back from the stored scans.
        r = cli({QStringLiteral("counts"), QString::number(h.id)});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains(QStringLiteral("应盘 5  已盘到 2  未找到 3  位置不符 1  账外 1  重复扫描 1")));

        // Reports before and after closing, as PDF and CSV.
        const QString pdf = db->folder() + QStringLiteral("/checklist.pdf");
        // The report takes the count's code. A file larger than 1000 bytes stands as the check
        // that a real PDF was written.
        r = cli({QStringLiteral("report"), h.code, QStringLiteral("--checklist"), QStringLiteral("--pdf"), pdf});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(QFile(pdf).size() > 1000);

        // A9 is not among the missing items, so the close exits 1 and the count stays open.
        r = cli({QStringLiteral("close"), h.code, QStringLiteral("--user"), user, QStringLiteral("--write-off"), SmallRegister::code("A9")});
        QCOMPARE(r.code, 1);
        QVERIFY(r.err.contains(QStringLiteral("不在未找到的物品中，没有结束盘点")));
        QVERIFY(!Stocktake::header(c(), h.id)->closed);
        // Write-offs without a mode from the code list are refused; the count stays open.
        for (const QStringList &mode : {QStringList{}, QStringList{QStringLiteral("--write-off-mode"), QStringLiteral("烧毁")}}) {
            r = cli(QStringList{QStringLiteral("close"), h.code, QStringLiteral("--user"), user, QStringLiteral("--write-off"), QStringLiteral("all")} + mode);
            QCOMPARE(r.code, 1);
            QVERIFY2(r.err.contains(mode.isEmpty() ? QStringLiteral("请选择销账方式！") : QStringLiteral("销账方式“烧毁”不在基础代码中！")), qPrintable(r.err));
            QVERIFY(!Stocktake::header(c(), h.id)->closed);
        }
        // Today's write-off codes all taken but one: refused before anything is drafted, saying how many are left.
        const QString lastButOne = QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("9998");
        c().exec(QStringLiteral("insert into Asset_Discard (Code, State) values (?, 1)"), QVariantList{lastButOne});
        r = cli({QStringLiteral("close"), h.code, QStringLiteral("--user"), user, QStringLiteral("--write-off"), QStringLiteral("all"),
                 QStringLiteral("--write-off-mode"), QStringLiteral("丢失")});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("销账单还能生成 1 张，本次要生成 2 张。盘点没有结束，什么也没有改动")), qPrintable(r.err));
        QVERIFY(!Stocktake::header(c(), h.id)->closed);
        // No Asset_Move row exists, so the refusal came before the transfer draft was written.
        QCOMPARE(c().scalar(QStringLiteral("select count(*) from Asset_Move")).toInt(), 0);
        // Emptying Asset_Discard frees today's codes, so the next close can number its write-offs.
        c().exec(QStringLiteral("delete from Asset_Discard"));
        r = cli({QStringLiteral("close"), h.code, QStringLiteral("--user"), user, QStringLiteral("--write-off"), QStringLiteral("all"),
                 QStringLiteral("--write-off-mode"), QStringLiteral("丢失")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // The misplaced item goes onto an unposted transfer draft, which the output names.
        QVERIFY(r.out.contains(QStringLiteral("调拨单（未登帐）")));
        // A3 and A4 are written off; A7 is lent out and left off.
        QSqlQuery q = c().query(QStringLiteral("select AssetId, DecType from Asset_Discard order by AssetId"));
        QVERIFY(q.next() && q.value(0).toLongLong() == ids["A3"] && q.value(1).toString() == QStringLiteral("丢失"));
        QVERIFY(q.next() && q.value(0).toLongLong() == ids["A4"] && q.value(1).toString() == QStringLiteral("丢失"));
        QVERIFY(!q.next());
        // The three missing items are A3, A4 and A7; A7 is lent out, so it gets a message instead
        // of a write-off.
        QVERIFY(r.out.contains(QStringLiteral("物品 %1 已借出，没有生成销账单。").arg(SmallRegister::code("A7"))));

        const QString csv = db->folder() + QStringLiteral("/result.csv");
        r = cli({QStringLiteral("report"), QString::number(h.id), QStringLiteral("--result"), QStringLiteral("--csv"), csv});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QFile f(csv);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The CSV uses CRLF line ends. SkipEmptyParts drops the empty piece after the last line.
        const QStringList lines = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        // 1 header + 3 missing + 1 misplaced + 1 unknown + 2 found = 8 lines, with the 未找到 rows
        // first and the 已盘到 rows last at index 7.
        QCOMPARE(lines.size(), 1 + 3 + 1 + 1 + 2);
        // endsWith allows bytes in front of the first column name, such as a byte-order mark.
        QVERIFY(lines[0].endsWith(QStringLiteral("盘点结果,物品编号,物品名称,规格型号,使用部门,存放位置,保管人员,说明")));
        QVERIFY(lines[1].startsWith(QStringLiteral("未找到,")));
        QVERIFY(lines[7].startsWith(QStringLiteral("已盘到,")));

        // A closed count refuses scans with exit code 1.
        r = cli({QStringLiteral("scan"), h.code, QStringLiteral("--user"), user}, SmallRegister::code("A3").toUtf8());
        QCOMPARE(r.code, 1);
        QVERIFY(r.err.contains(QStringLiteral("已经结束")));
        // Giving both --place and --dept is rejected with exit code 2, distinct from the 1
        // returned for refused operations above.
        r = cli({QStringLiteral("open"), QStringLiteral("--user"), user, QStringLiteral("--place"), QStringLiteral("一楼库房"), QStringLiteral("--dept"), QStringLiteral("0001")});
        QCOMPARE(r.code, 2);
    }

    // Three scanners into one count at once, each with every code (known,
    // misplaced and unknown) in its own order and some twice: every code is
    // stored once, every scan counted as a first or a repeat.
    void threeScannersCountEachCodeOnce()
    {
        // Assets 1–80 belong to 办公室 and 81–90 to 财务部. The count covers only 0001 (办公室), without
        // sub-departments.
        c().exec(QStringLiteral("INSERT INTO Department (Id, Code, Name) VALUES ('0001', '0001', '办公室')"));
        c().exec(QStringLiteral("INSERT INTO Department (Id, Code, Name) VALUES ('0002', '0002', '财务部')"));
        QStringList all;
        for (int i = 1; i <= 90; ++i) {
            // Zero-padded codes: for example, i = 7 gives 00010007.
            const QString code = QStringLiteral("0001%1").arg(i, 4, 10, QLatin1Char('0'));
            c().exec(QStringLiteral("INSERT INTO Asset (Code, Type, Name, State, Department) VALUES (?, '0001', '椅子', 0, ?)"),
                     QVariantList{code, i <= 80 ? QStringLiteral("办公室") : QStringLiteral("财务部")});
            // Codes 1–70 are in scope and sent, so they are found. Codes 71–80 are in scope but
            // never sent, so they are missing. Codes 81–90 are sent but out of scope, so they are
            // misplaced. That gives 90 codes, before the 10 unknown ones are added.
            if (i <= 70 || i > 80) // 70 found, 10 missing, 10 misplaced
                all << code;
        }
        for (int i = 1; i <= 10; ++i)
            all << QStringLiteral("UNKNOWN-%1").arg(i);
        // The count is opened in-process, so every scanner gets the same id.
        const Stocktake::Header h = Stocktake::open(c(), {Stocktake::ScopeKind::Department, QStringLiteral("0001"), false}, QStringLiteral("测试"));
        std::vector<QProcess *> procs;
        int sent = 0;
        for (int p = 0; p < 3; ++p) {
            // Each scanner sends all 100 codes plus 15 random extra picks (which may coincide),
            // shuffled: 115 lines per process.
            QStringList mine = all;
            for (int i = 0; i < 15; ++i)
                mine << all[QRandomGenerator::global()->bounded(int(all.size()))];
            std::shuffle(mine.begin(), mine.end(), *QRandomGenerator::global());
            // After three scanners, sent is 345.
            sent += int(mine.size());
            procs.push_back(start({QStringLiteral("scan"), QString::number(h.id), QStringLiteral("--user"), QStringLiteral("Admin")},
                                  (mine.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()));
        }
        // All three processes are started before any is waited on, so their scans overlap.
        for (QProcess *p : procs) {
            const Run r = finish(p);
            QVERIFY2(r.code == 0, qPrintable(r.err));
        }
        const Stocktake::Counts n = Stocktake::counts(c(), h.id);
        QCOMPARE(n.expected, 80);
        QCOMPARE(n.found, 70);
        QCOMPARE(n.missing, 10);
        QCOMPARE(n.misplaced, 10);
        QCOMPARE(n.unknown, 10);
        // scans counts the first sighting of each distinct code across all processes: 70 + 10 + 10
        // = 90. Every other line is a repeat, so the two together must equal every line sent.
        QCOMPARE(n.scans, 90);
        QCOMPARE(n.scans + n.repeats, sent);
        // Each code has exactly one row in StocktakeScan, however many scanners sent it.
        QCOMPARE(c().scalar(QStringLiteral("select count(distinct Code) from StocktakeScan")).toInt(), 90);
    }

    // Closing while a scanner is at work: every scan is either in before the
    // close, and then on the draft transfer, or refused after it; none slips
    // in between the close reading its lists and committing.
    void closeWhileScanning()
    {
        c().exec(QStringLiteral("INSERT INTO Department (Id, Code, Name) VALUES ('0001', '0001', '办公室')"));
        QStringList codes;
        // All 300 assets sit in 财务部 while the count covers 0001, so every scanned code is
        // misplaced and belongs on the transfer draft.
        for (int i = 1; i <= 300; ++i) {
            const QString code = QStringLiteral("0002%1").arg(i, 4, 10, QLatin1Char('0'));
            c().exec(QStringLiteral("INSERT INTO Asset (Code, Type, Name, State, Department) VALUES (?, '0002', '桌子', 1, '财务部')"),
                     QVariantList{code});
            codes << code;
        }
        const Stocktake::Header h = Stocktake::open(c(), {Stocktake::ScopeKind::Department, QStringLiteral("0001"), false}, QStringLiteral("测试"));
        QProcess *scanner = start({QStringLiteral("scan"), QString::number(h.id), QStringLiteral("--user"), QStringLiteral("Admin")},
                                  (codes.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        // Waits until at least 20 scans are stored, so the close lands while the scanner is still
        // sending.
        QTRY_VERIFY_WITH_TIMEOUT(Stocktake::counts(c(), h.id).scans >= 20, 60000);
        // Closed in-process with no write-offs, racing the scanner.
        const Stocktake::CloseOutcome out = Stocktake::close(c(), h.id, QStringLiteral("测试"), {});
        const Run r = finish(scanner);
        // Either the scanner got through every code before the close, or it stopped with the
        // closed-count message.
        QVERIFY2(r.code == 0 || r.err.contains(QStringLiteral("已经结束")), qPrintable(r.err));
        QCOMPARE(out.transfers.size(), size_t(1));
        qInfo("closed after %d of %d scans%s", out.transfers[0].items, int(codes.size()), r.code ? ", the scanner refused after it" : "");
        const int misplaced = Stocktake::counts(c(), h.id).misplaced;
        // Each misplaced scan stored before the close is an item on the single transfer.
        QCOMPARE(out.transfers[0].items, misplaced);
        QCOMPARE(c().scalar(QStringLiteral("select count(*) from Asset_Move_Item")).toInt(), misplaced);
        // No scan row is missing from the transfer items, so no scan landed after the close read
        // its lists.
        QCOMPARE(c().scalar(QStringLiteral("select count(*) from StocktakeScan s where not exists (select 1 from Asset_Move_Item i "
                                           "where i.AssetId = s.AssetId)")).toInt(),
                 0);
    }
};

QTEST_MAIN(CliStocktakeTest)
#include "tst_cli_stocktake.moc"
