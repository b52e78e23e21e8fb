// The server's plans for the statements that must stay quick on a large
// register: on a generated register of some thousands of items, analysed as
// a server keeps it, none of them reads the whole of Asset, each reads the
// index made for it. PostgreSQL only: SQLite's planner takes what the
// schema gives it.
#include "cli/commands.h"
#include "common/itemcodes.h"
#include "data/connection.h"
#include "data/dialect.h"
#include "reference/itemlookup.h"
#include "data/dataset.h"
#include "data/filter.h"
#include "data/reading/reader.h"
#include "support/testdb.h"

#include <QRegularExpression>
#include <QTest>
#include <libpq-fe.h>

class PlansTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestDb> m_db;

    // Each ":name" or "?" of a statement, in order of appearance.
    static QList<QRegularExpressionMatch> placeholders(const QString &sql)
    {
        static const QRegularExpression placeholder(QStringLiteral("(?<!:):([A-Za-z_][A-Za-z0-9_]*)|\\?"));
        QList<QRegularExpressionMatch> out;
        for (QRegularExpressionMatchIterator it = placeholder.globalMatch(sql); it.hasNext();)
            out << it.next();
        return out;
    }

    // EXPLAIN of `sql`, each of its placeholders in order taking the next of `values`.
    QString plan(const QString &sql, const QVariantList &values)
    {
        Connection &c = m_db->conn();
        QString numbered;
        std::vector<QByteArray> texts;
        qsizetype from = 0;
        for (const QRegularExpressionMatch &m : placeholders(sql)) {
            numbered += sql.mid(from, m.capturedStart() - from) + QStringLiteral("$%1").arg(texts.size() + 1);
            from = m.capturedEnd();
            texts.push_back(c.dialect().toDb(values.value(qsizetype(texts.size()))).toString().toUtf8());
        }
        numbered += sql.mid(from);
        std::vector<const char *> ptrs;
        for (const QByteArray &v : texts)
            ptrs.push_back(v.constData());
        const QByteArray text = (QStringLiteral("EXPLAIN ") + numbered).toUtf8();
        PGresult *res = PQexecParams(c.pgHandle(), text.constData(), int(ptrs.size()), nullptr, ptrs.data(), nullptr, nullptr, 0);
        QStringList lines;
        if (PQresultStatus(res) != PGRES_TUPLES_OK)
            lines << QStringLiteral("EXPLAIN failed: ") + QString::fromUtf8(PQresultErrorMessage(res));
        for (int r = 0; r < PQntuples(res); ++r)
            lines << QString::fromUtf8(PQgetvalue(res, r, 0));
        PQclear(res);
        return lines.join(QLatin1Char('\n'));
    }

private slots:
    void initTestCase()
    {
        SKIP_UNLESS_PG_SERVER();
        m_db = std::make_unique<TestDb>(Engine::PostgreSQL, false);
        // generate analyses the register when done, as autovacuum would.
        QCOMPARE(runCli(QStringList{"generate", "--items", "20000", "--bills", "2000", "--seed", "2", "--today", "2026-06-30"} + m_db->cliArgs()), 0);
    }
    void cleanupTestCase() { m_db.reset(); }

    void indexesServe_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QVariantList>("values"); // in order of the parameters' first use
        QTest::addColumn<QString>("index");       // the index the plan must read
        const Dialect d(Engine::PostgreSQL);
        const ItemCodeNumbers::Statements tally = ItemCodeNumbers::statements(d);
        QTest::newRow("tally: the category's count") << tally.count << QVariantList{"000101"} << "ix_asset_type";
        QTest::newRow("tally: its highest codes") << tally.last << QVariantList{"000101"} << "ix_asset_type_codelength_codebytes";
        QTest::newRow("tally: shorter codes") << tally.shorter << QVariantList{"000101", 10} << "ix_asset_type_codelength_codebytes";
        QTest::newRow("tally: codes of a length below one") << tally.sameLengthBelow << QVariantList{"000101", 10, "0001010003"}
                                                            << "ix_asset_type_codelength_codebytes";
        QTest::newRow("an item by its code") << ItemLookup::byCodeStatement() << QVariantList{"0001010003"} << "ix_asset_code";
        // Not the category summary: it sums every item, and the server reads
        // the whole table quicker than the covering index (at 1,000,000 items
        // 0.96 s against 2.28 s by the index alone), as its planner knows.
    }
    void indexesServe()
    {
        QFETCH(QString, sql);
        QFETCH(QVariantList, values);
        QFETCH(QString, index);
        QCOMPARE(placeholders(sql).size(), values.size());
        const QString p = plan(sql, values);
        QStringList scans; // what a failure shows: how each table is read
        for (const QString &line : p.split(QLatin1Char('\n')))
            if (line.contains(QLatin1String("Scan")) || line.contains(QLatin1String("failed")))
                scans << line.trimmed().section(QStringLiteral("  ("), 0, 0);
        static const QRegularExpression wholeAsset(QStringLiteral("Seq Scan on asset(?![a-z_])"));
        QVERIFY2(!p.contains(wholeAsset), qPrintable(scans.join(QStringLiteral("; "))));
        QVERIFY2(p.contains(index), qPrintable(scans.join(QStringLiteral("; "))));
    }


    // A shared register's ledger read a page at a time: each page, in each
    // order the ledger offers through an index of its own, at either end and
    // in the middle, the whole list and a category of the tree, and the
    // count of a category, reads an index of Asset, never the whole table.
    // (The count of the whole list and a row's place read what the server
    // finds cheapest: they count every row before it either way.)
    void windowPagesReadIndexes()
    {
        struct Restore {
            ~Restore()
            {
                Dataset::setWindowRows(200000, 500);
                DatasetReading::windowStatementSent = nullptr;
            }
        } restore;
        QStringList sent;
        DatasetReading::windowStatementSent = [&](const QString &sql) { sent << sql; };
        Dataset::setWindowRows(1000, 50);
        Dataset ledger(&m_db->conn());
        ledger.setTable(QStringLiteral("Asset"));
        ledger.setSort(QStringLiteral("Type"));
        ledger.open();
        QVERIFY(ledger.isWindowed());
        const int code = ledger.fieldIndex(QStringLiteral("Code"));
        const auto look = [&] {
            for (int r : {0, ledger.recordCount() / 2, ledger.recordCount() - 1})
                if (r >= 0)
                    ledger.valueAt(r, code);
        };
        look();
        for (const char *sort : {"Name", "Name DESC", "Code", "Code DESC", "Type DESC"}) {
            ledger.setSort(QString::fromLatin1(sort));
            look();
        }
        ledger.filterTo(Filter::startsWith(QStringLiteral("Type"), QStringLiteral("0001")));
        QVERIFY(ledger.recordCount() > 0);
        for (const char *sort : {"Type", "Code", "Name"}) {
            ledger.setSort(QString::fromLatin1(sort));
            look();
        }
        static const QRegularExpression wholeAsset(QStringLiteral("Seq Scan on asset(?![a-z_])"));
        int pages = 0;
        for (const QString &sql : sent) {
            const bool page = sql.startsWith(QLatin1String("SELECT * FROM")) || sql.contains(QLatin1String(" LIMIT 50 OFFSET"));
            const bool branchCount = sql.startsWith(QLatin1String("SELECT count(*) FROM \"asset\" WHERE"));
            if (!page && !branchCount)
                continue;
            ++pages;
            const QString p = plan(sql, {});
            QVERIFY2(!p.contains(wholeAsset) && p.contains(QLatin1String("asset")), qPrintable(sql + QLatin1Char('\n') + p));
        }
        QVERIFY(pages >= 20);
    }
};

QTEST_MAIN(PlansTest)
#include "tst_cli_plans.moc"
