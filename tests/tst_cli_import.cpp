// zentrav-cli import-mdb and import-items on both engines, and what a
// register brought in does afterwards: users log in with their old
// passwords, bill and item codes go on after the imported ones, the
// category summary adds up; and a generated register's ledger goes out to
// Excel and comes back into an empty register field by field.
#include "bills/tally.h"
#include "cli/commands.h"
#include "common/helpers.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "data/dialect.h"
#include "login/login.h"
#include "login/passwordhash.h"
#include "reports/reportqueries.h"
#include "support/enginesuite.h"
#include "support/fixtures.h"
#include "support/mdbfixture.h"
#include "support/testdb.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <unistd.h>

Q_DECLARE_METATYPE(Engine)

namespace {

struct CliRun {
    int rc = -1;
    QString out, err;
};

// The user an import is made by: a new register's administrator.
QStringList admin() { return {QStringLiteral("--user"), QStringLiteral("Admin")}; }

// Runs zentrav-cli in this process with its output caught.
CliRun run(const QStringList &args)
{
    QTemporaryDir dir;
    const QString outPath = dir.filePath(QStringLiteral("out.txt")), errPath = dir.filePath(QStringLiteral("err.txt"));
    fflush(stdout);
    fflush(stderr);
    const int savedOut = dup(fileno(stdout)), savedErr = dup(fileno(stderr));
    FILE *o = fopen(QFile::encodeName(outPath).constData(), "w");
    FILE *e = fopen(QFile::encodeName(errPath).constData(), "w");
    dup2(fileno(o), fileno(stdout));
    dup2(fileno(e), fileno(stderr));
    CliRun r;
    r.rc = runCli(args);
    fflush(stdout);
    fflush(stderr);
    dup2(savedOut, fileno(stdout));
    dup2(savedErr, fileno(stderr));
    close(savedOut);
    close(savedErr);
    fclose(o);
    fclose(e);
    for (const auto &[path, text] : {std::pair{outPath, &r.out}, std::pair{errPath, &r.err}}) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            *text = QString::fromUtf8(f.readAll());
    }
    return r;
}

// Every item of a register with every column but its keys, by item code;
// an empty text and a null are one (the windows show both as nothing).
QList<QStringList> ledger(Connection &conn)
{
    QList<QStringList> out;
    QSqlQuery q = conn.query(QStringLiteral("SELECT * FROM Asset ORDER BY Code"));
    while (q.next()) {
        QStringList row;
        const QSqlRecord rec = q.record();
        for (int i = 0; i < rec.count(); ++i) {
            const QString name = rec.fieldName(i).toLower();
            if (name == QLatin1String("id") || name == QLatin1String("add_id"))
                continue;
            const QVariant v = q.value(i);
            QString text = v.isNull()                          ? QString()
                           : v.typeId() == QMetaType::QDateTime ? dateText(v)
                           : v.typeId() == QMetaType::Double  ? QString::number(v.toDouble(), 'g', 17)
                                                              : v.toString();
            // Amounts to fifteen significant digits, as a spreadsheet keeps
            // them (libxlsxwriter writes sixteen): the generator's prices carry
            // noise in the seventeenth (50 + 2039.39 is 2089.3900000000003).
            if (name == QLatin1String("price") || name == QLatin1String("spare"))
                text = v.isNull() ? QString() : QString::number(v.toDouble(), 'g', 15);
            row << name + QLatin1Char('=') + text;
        }
        out << row;
    }
    return out;
}

} // namespace

class TestCliImport : public EngineSuite {
    Q_OBJECT
private:
    QTemporaryDir dir;
    QString dump(const MdbFixture &f, const QString &name)
    {
        const QString folder = dir.filePath(name);
        f.write(folder);
        return folder;
    }

private slots:
    void init()
    {
        qputenv("ZENTRAV_FAST_PWHASH", "1");
        OPEN_TEST_DB(db);
    }

    void oldRegisterWorksAsZentravsOwn()
    {
        // import-mdb fills a whole new register, staff and their Staffer.Pass included: the owner's work.
        db = TestDb::forCurrentRow(TestDb::As::Owner);
        const CliRun r = run(QStringList{QStringLiteral("import-mdb"), QStringLiteral("--from-dump"), dump(MdbFixture::oldRegister(true), QStringLiteral("old"))}
                             + db->cliArgs() + admin());
        QVERIFY2(r.rc == 0, qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains(QStringLiteral("Asset（物品台帐）：读出 4 行，写入 4 行")), qPrintable(r.out));
        QVERIFY(r.out.contains(QStringLiteral("导入完成")));

        // The old password is taken once as typed, then kept as a hash.
        const Login::StafferRow user = Login::find(c(), QStringLiteral("admin"));
        QVERIFY(user.found);
        QCOMPARE(user.rights, 3);
        QCOMPARE(PasswordHash::check(QStringLiteral("Secret1"), user.pass), PasswordHash::Match::YesPlainText);
        const QString stored = Login::upgradePlainText(c(), user.id, user.pass, QStringLiteral("Secret1"));
        QVERIFY(PasswordHash::isHash(stored));
        QCOMPARE(PasswordHash::check(QStringLiteral("Secret1"), Login::find(c(), QStringLiteral("admin")).pass), PasswordHash::Match::Yes);

        // The next bill of a day with imported bills goes on after them.
        Dataset loans(&c());
        loans.setTable(QStringLiteral("Asset_Loan"));
        loans.open();
        QCOMPARE(NextBillCode(loans, QDate(2003, 6, 1)), QStringLiteral("2003060102"));

        // An acquisition numbers its items after the imported codes, under new keys.
        c().exec(QStringLiteral("INSERT INTO Asset_Add (Code, Type, Name, AddNumber, BuyDate, State) VALUES ('2024070101', '000101', '电脑', 2, ?, 0)"),
                 QVariantList{Dialect::canonicalDate(QDate(2024, 7, 1))});
        const qint64 bill = c().scalar(QStringLiteral("SELECT Id FROM Asset_Add WHERE Code = '2024070101'")).toLongLong();
        QCOMPARE(bill, 11);
        const TallyOutcome t = tallyAcquisition(c(), bill, QDate(2024, 7, 1));
        QVERIFY2(t.ok, qPrintable(t.message + t.detail));
        QSqlQuery q = c().query(QStringLiteral("SELECT Id, Code FROM Asset WHERE Add_Id = ? ORDER BY Id"), QVariantList{bill});
        QStringList made;
        while (q.next())
            made << q.value(0).toString() + QLatin1Char(':') + q.value(1).toString();
        QCOMPARE(made, (QStringList{QStringLiteral("107:0001010003"), QStringLiteral("108:0001010004")}));

        // The category summary of the imported period adds up: held at the
        // start, plus bought, less written off, is held at the end.
        auto ds = ReportQueries::open(c(), ReportQueries::categorySummary(c().dialect(), QDate(2004, 1, 1), QDate(2004, 2, 29), QDate(2004, 3, 15)));
        QVERIFY(ds->recordCount() > 0);
        double held = 0;
        for (ds->first(); !ds->eof(); ds->next()) {
            QCOMPARE(ds->asInt("qcsl") + ds->asInt("zjsl") - ds->asInt("xzsl"), ds->asInt("qmsl"));
            QCOMPARE(std::round((ds->asDouble("qcjz") + ds->asDouble("zjjz") - ds->asDouble("xzjz")) * 100), std::round(ds->asDouble("qmjz") * 100));
            if (ds->asString("Code") == QLatin1String("0102")) {
                QCOMPARE(ds->asInt("qcsl"), 1);  // the dot-matrix printer
                QCOMPARE(ds->asDouble("zjjz"), 0.3); // the laser printer bought in January
                QCOMPARE(ds->asDouble("xzjz"), 2580.0); // the dot-matrix printer written off
                QCOMPARE(ds->asDouble("qmjz"), 0.3);
            }
            if (ds->asString("Code") == QLatin1String("0101"))
                held = ds->asDouble("qmjz");
        }
        QCOMPARE(held, 1334.49);
    }

    void checkAndSkipFromTheCommandLine()
    {
        // import-mdb fills a whole new register, staff and their Staffer.Pass included: the owner's work.
        db = TestDb::forCurrentRow(TestDb::As::Owner);
        MdbFixture f = MdbFixture::oldRegister();
        // Item 105's price cannot be read; its repair bill names it.
        MdbFixture::Table &items = f.table(QStringLiteral("Asset"));
        for (int i = 0; i < items.columns.size(); ++i)
            if (items.columns[i].name == QLatin1String("Price"))
                items.rows[2][i] = "abc";
        const QString folder = dump(f, QStringLiteral("bad"));

        // A check into a register that does not exist yet creates none.
        if (db->params().engine == Engine::SQLite) {
            const QString missing = dir.filePath(QStringLiteral("never.db"));
            const CliRun r = run({QStringLiteral("import-mdb"), QStringLiteral("--from-dump"), folder, QStringLiteral("--db"), missing, QStringLiteral("--dry-run")});
            QCOMPARE(r.rc, 1);
            QVERIFY2(r.out.contains(QStringLiteral("Asset 第 3 行（Id 105）：“物品原值”（Price）不是有效的数字：abc")), qPrintable(r.out));
            QVERIFY(r.out.contains(QStringLiteral("Asset_Service 第 1 行（Id 2）：AssetId 105 在物品台帐中不存在")));
            QVERIFY(!QFile::exists(missing));
        }
        // Nor does it make the tables of a database that holds none yet.
        {
            TestDb nothing(db->params().engine, false);
            const CliRun r = run(QStringList{QStringLiteral("import-mdb"), QStringLiteral("--from-dump"), folder, QStringLiteral("--dry-run")}
                                 + nothing.cliArgs());
            QCOMPARE(r.rc, 1);
            QVERIFY2(r.out.contains(QStringLiteral("其中 2 行有问题")), qPrintable(r.out + r.err));
            QVERIFY(nothing.conn().tables().isEmpty());
        }
        CliRun r = run(QStringList{QStringLiteral("import-mdb"), QStringLiteral("--from-dump"), folder, QStringLiteral("--dry-run")} + db->cliArgs());
        QCOMPARE(r.rc, 1);
        QVERIFY(r.out.contains(QStringLiteral("其中 2 行有问题")));
        QCOMPARE(c().scalar(QStringLiteral("SELECT count(*) FROM Units")).toInt(), 0);

        r = run(QStringList{QStringLiteral("import-mdb"), QStringLiteral("--from-dump"), folder} + db->cliArgs() + admin());
        QCOMPARE(r.rc, 1);
        QVERIFY(r.err.contains(QStringLiteral("没有导入任何数据")));
        QCOMPARE(c().scalar(QStringLiteral("SELECT count(*) FROM Units")).toInt(), 0);

        const QString leftOut = dir.filePath(QStringLiteral("left.csv"));
        r = run(QStringList{QStringLiteral("import-mdb"), QStringLiteral("--from-dump"), folder, QStringLiteral("--skip-bad-rows"), QStringLiteral("--left-out"), leftOut}
                + db->cliArgs() + admin());
        QVERIFY2(r.rc == 0, qPrintable(r.out + r.err));
        QVERIFY(r.out.contains(leftOut));
        QCOMPARE(c().scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt(), 3);
        QCOMPARE(c().scalar(QStringLiteral("SELECT count(*) FROM Asset_Service")).toInt(), 0);
        QVERIFY(QFile::exists(leftOut));

        // Into a register that now holds data, nothing more, even for its
        // administrator (now the old program's, with its password).
        qputenv("ZENTRAV_PASSWORD", "Secret1");
        r = run(QStringList{QStringLiteral("import-mdb"), QStringLiteral("--from-dump"), folder, QStringLiteral("--skip-bad-rows")} + db->cliArgs() + admin());
        qunsetenv("ZENTRAV_PASSWORD");
        QCOMPARE(r.rc, 1);
        QVERIFY2(r.err.contains(QStringLiteral("只能导入到新的空数据库")), qPrintable(r.err));
    }

    // import-mdb is made by a user of the new register with the rights of
    // 系统管理 (its Admin), who logs in as for tally; nobody else imports.
    void importAsksWhoImports()
    {
        const QString folder = dump(MdbFixture::oldRegister(true), QStringLiteral("who"));
        CliRun r = run(QStringList{QStringLiteral("import-mdb"), QStringLiteral("--from-dump"), folder} + db->cliArgs());
        QCOMPARE(r.rc, 2);
        QVERIFY2(r.err.contains(QStringLiteral("请用 --user CODE 指定导入数据的职员（需要“系统管理”权限）")), qPrintable(r.err));
        qputenv("ZENTRAV_PASSWORD", "猜的");
        r = run(QStringList{QStringLiteral("import-mdb"), QStringLiteral("--from-dump"), folder} + db->cliArgs() + admin());
        qunsetenv("ZENTRAV_PASSWORD");
        QCOMPARE(r.rc, 1);
        QVERIFY2(r.err.contains(QStringLiteral("职员 Admin 的密码错误，没有导入数据。")), qPrintable(r.err));
        QCOMPARE(c().scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt(), 0);
    }

    void ledgerRoundTrip()
    {
        // A generated register's ledger, as zentrav-cli exports it to Excel.
        const QString source = dir.filePath(QStringLiteral("generated-%1.db").arg(int(db->params().engine)));
        const QString workbook = dir.filePath(QStringLiteral("ledger-%1.xlsx").arg(int(db->params().engine)));
        CliRun r = run({QStringLiteral("generate"), QStringLiteral("--db"), source, QStringLiteral("--items"), QStringLiteral("1500"),
                        QStringLiteral("--bills"), QStringLiteral("100"), QStringLiteral("--seed"), QStringLiteral("5")});
        QVERIFY2(r.rc == 0, qPrintable(r.err));
        // Memos with Windows line breaks (a workbook holds the carriage return
        // as "_x000D_"), such an escape typed as text, and the dates of 1900
        // that old registers hold as placeholders.
        Connection from;
        from.open(ConnectionParams::sqlite(source));
        struct Changed {
            QString memo, config;
            QDate bought, made;
        };
        const Changed changed[] = {
            {QStringLiteral("第一行\r\n第二行"), QStringLiteral("CPU\r\n内存\r\n硬盘"), QDate(1900, 1, 1), QDate(1900, 2, 28)},
            {QStringLiteral("写作 _x000D_ 的文字"), QStringLiteral("a_x005F_b\rc"), QDate(1900, 3, 1), QDate(1900, 1, 2)},
            {QStringLiteral("上\r\n\r\n中间\r\n\r\n下"), QStringLiteral("x_x0041_y"), QDate(1900, 2, 27), QDate(1899, 12, 31)},
        };
        QStringList codes;
        for (QSqlQuery q = from.query(QStringLiteral("SELECT Code FROM Asset ORDER BY Code LIMIT 3")); q.next();)
            codes << q.value(0).toString();
        QCOMPARE(codes.size(), 3);
        for (int i = 0; i < 3; ++i)
            from.exec(QStringLiteral("UPDATE Asset SET Summary = ?, Makeof = ?, BuyDate = ?, ManufactureDate = ? WHERE Code = ?"),
                      QVariantList{changed[i].memo, changed[i].config, Dialect::canonicalDate(changed[i].bought), Dialect::canonicalDate(changed[i].made),
                                   codes[i]});
        r = run({QStringLiteral("report"), QStringLiteral("ledger"), QStringLiteral("--db"), source, QStringLiteral("--xlsx"), workbook});
        QVERIFY2(r.rc == 0, qPrintable(r.err));

        // An empty register that knows the same categories, departments and staff.
        // Set up as the owner: staff rows are written only by the server's staff functions.
        Connection &owner = db->owner();
        owner.exec(QStringLiteral("DELETE FROM Staffer"));
        for (const QString &table : {QStringLiteral("AssetType"), QStringLiteral("Department"), QStringLiteral("Staffer")}) {
            QSqlQuery q = from.query(QStringLiteral("SELECT * FROM %1").arg(table));
            while (q.next()) {
                const QSqlRecord rec = q.record();
                QStringList cols, marks;
                QVariantList values;
                for (int i = 0; i < rec.count(); ++i) {
                    cols << owner.quote(rec.fieldName(i));
                    marks << QStringLiteral("?");
                    values << q.value(i);
                }
                owner.exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(owner.quote(table), cols.join(QLatin1Char(',')), marks.join(QLatin1Char(','))),
                         values);
            }
        }

        r = run(QStringList{QStringLiteral("import-items"), QStringLiteral("--from"), workbook} + db->cliArgs() + admin());
        QVERIFY2(r.rc == 0, qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains(QStringLiteral("已导入 1500 个物品")), qPrintable(r.out));
        const QList<QStringList> before = ledger(from), after = ledger(c());
        QCOMPARE(after.size(), before.size());
        for (int i = 0; i < before.size(); ++i)
            QCOMPARE(after[i], before[i]);
    }

    void itemsFromTheCommandLine()
    {
        db->addCategory(QStringLiteral("00"), QStringLiteral("00"), QStringLiteral("全部"));
        db->addCategory(QStringLiteral("0001"), QStringLiteral("01"), QStringLiteral("计算机"), QStringLiteral("00"));
        const QString csv = dir.filePath(QStringLiteral("items.csv"));
        QFile f(csv);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("物品分类,物品名称,颜色,物品原值\n01,台式机,黑,4999.5\n01,笔记本,白,贵\n").toUtf8());
        f.close();

        CliRun r = run(QStringList{QStringLiteral("import-items"), QStringLiteral("--from"), csv, QStringLiteral("--dry-run")} + db->cliArgs());
        QCOMPARE(r.rc, 1);
        QVERIFY2(r.out.contains(QStringLiteral("不认识、不导入的表头：颜色")), qPrintable(r.out));
        QVERIFY(r.out.contains(QStringLiteral("第 3 行：“物品原值”不是有效的数字：贵")));
        QVERIFY(r.out.contains(QStringLiteral("共 2 行：可以导入 1 行（1 行将按分类编号），不能导入 1 行。")));

        r = run(QStringList{QStringLiteral("import-items"), QStringLiteral("--from"), csv} + db->cliArgs() + admin());
        QCOMPARE(r.rc, 1);
        QCOMPARE(c().scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt(), 0);

        r = run(QStringList{QStringLiteral("import-items"), QStringLiteral("--from"), csv, QStringLiteral("--skip-bad-rows"), QStringLiteral("--map"),
                            QStringLiteral("颜色=备注")}
                + db->cliArgs() + admin());
        QVERIFY2(r.rc == 0, qPrintable(r.out + r.err));
        QCOMPARE(c().scalar(QStringLiteral("SELECT Summary FROM Asset WHERE Code = '00010001'")).toString(), QStringLiteral("黑"));

        r = run(QStringList{QStringLiteral("import-items"), QStringLiteral("--from"), csv, QStringLiteral("--map"), QStringLiteral("颜色=尺寸")} + db->cliArgs() + admin());
        QCOMPARE(r.rc, 2);
    }
};

QTEST_MAIN(TestCliImport)
#include "tst_cli_import.moc"
