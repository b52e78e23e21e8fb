#include "data/batches.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "data/errors.h"
#include "support/enginesuite.h"
#include "support/testdb.h"

#include <QSqlQuery>
#include <QTest>
#include <stdexcept>
#include <algorithm>

// Connection's work on many rows at once, through each engine's own
// interface: what an acquisition's tally reads (a category's codes) and
// writes (its items, sharing the bill's values), on both engines.
class BulkTest : public EngineSuite {
    Q_OBJECT
private:
    void addItem(const QVariant &type, const QVariant &code)
    {
        c().exec(QStringLiteral("INSERT INTO Asset (Type, Code) VALUES (?, ?)"), QVariantList{type, code});
    }
    QStringList codesOf(const QString &type)
    {
        QStringList out;
        QSqlQuery q = c().query(QStringLiteral("SELECT Code FROM Asset WHERE Type = ? ORDER BY Code"), QVariantList{type});
        while (q.next())
            out << q.value(0).toString();
        return out;
    }
    int itemCount() { return c().scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt(); }

private slots:
    void init() { OPEN_TEST_DB(db); }

    // A statement's rows a batch at a time come in the statement's order,
    // each once, with the values a whole reading gives, parameters bound; no
    // rows still give one empty batch that names the fields. Both engines
    // send batches of the size asked (no empty one after an exact multiple).
    void forEachBatchReadsEveryRowOnceInOrder_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("batchRows");
        QTest::newRow("several batches and a short one") << 23 << 5;
        QTest::newRow("an exact multiple") << 20 << 5;
        QTest::newRow("one batch") << 3 << 5;
        QTest::newRow("no rows") << 0 << 5;
    }
    void forEachBatchReadsEveryRowOnceInOrder()
    {
        QFETCH(int, rows);
        QFETCH(int, batchRows);
        for (int i = 0; i < rows + 4; ++i) // four of another category the parameter leaves out
            c().exec(QStringLiteral("INSERT INTO Asset (Type, Code, Name, Price, BuyDate) VALUES (?, ?, ?, ?, ?)"),
                     QVariantList{i < rows ? QStringLiteral("0011") : QStringLiteral("0012"), QStringLiteral("编号%1").arg(1000 - i, 4, 10, QLatin1Char('0')),
                                  i % 3 ? QVariant(QStringLiteral("名称\t%1").arg(i)) : QVariant(), i / 3.0, QDateTime(QDate(2024, 1, 1 + i % 28), QTime(0, 0))});
        const QString sql = QStringLiteral("SELECT Code, Name, Price, BuyDate FROM Asset WHERE Type = :type ORDER BY Code");
        const QVariantMap params{{QStringLiteral("type"), QStringLiteral("0011")}};
        const auto text = [](int fields, const auto &valueAt) {
            QStringList v;
            for (int f = 0; f < fields; ++f)
                v << valueAt(f).toString() + (valueAt(f).isNull() ? QStringLiteral("(null)") : QString());
            return v.join(QLatin1Char('|'));
        };
        Dataset whole(&c());
        whole.setSql(sql);
        whole.setParam(QStringLiteral("type"), QStringLiteral("0011"));
        whole.open();
        QStringList expected;
        for (int r = 0; r < whole.recordCount(); ++r)
            expected << text(whole.fieldCount(), [&](int f) { return whole.valueAt(r, f); });
        QCOMPARE(expected.size(), rows);

        QStringList got;
        QList<int> sizes;
        forEachBatch(c(), sql, params, batchRows, [&](const RowBatch &batch) {
            QCOMPARE(batch.fieldCount(), 4);
            sizes << batch.rowCount();
            for (int r = 0; r < batch.rowCount(); ++r)
                got << text(batch.fieldCount(), [&](int f) { return batch.value(r, f); });
        });
        QCOMPARE(got, expected);
        QList<int> expectedSizes;
        for (int left = rows; left > 0 || expectedSizes.isEmpty(); left -= batchRows)
            expectedSizes << std::min(left, batchRows);
        QCOMPARE(sizes, expectedSizes);
        // The statement is over: the connection writes again at once.
        Transaction tx(c());
        addItem(QStringLiteral("0013"), QStringLiteral("after"));
        tx.commit();
    }

    // A writer that gives up after its first batch (an exception out of the
    // callback), and a statement the engine refuses, each stop the reading
    // with their own error; the connection then reads and writes at once.
    // One statement in a transaction that changes many megabytes of pages
    // (an update of every item, an index made by an upgrade) keeps its
    // journal whatever its size: SQLite failed it as "database or disk is
    // full" once the journal passed a threshold above 64 KiB.
    void aLargeStatementInATransaction()
    {
        const bool sqlite = TestDb::currentEngine() == Engine::SQLite;
        Connection &conn = db->owner(); // the index is the owner's to make
        conn.exec(sqlite ? QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000) "
                                         "INSERT INTO Asset (Code, Makeof) SELECT 'c' || i, printf('%.200c', 'x') FROM n")
                        : QStringLiteral("INSERT INTO Asset (Code, Makeof) SELECT 'c' || i, repeat('x', 200) FROM generate_series(1, 60000) AS i"));
        Transaction tx(conn);
        conn.exec(QStringLiteral("UPDATE Asset SET Makeof = Makeof || 'y', Department = Code"));
        conn.exec(QStringLiteral("CREATE INDEX ix_test_makeof ON Asset (Makeof)"));
        tx.commit();
        QCOMPARE(conn.scalar(QStringLiteral("SELECT count(*) FROM Asset WHERE Department = Code")).toInt(), 60000);
    }

    void forEachBatchStopsOnAFailure()
    {
        for (int i = 0; i < 500; ++i)
            addItem(QStringLiteral("0011"), QStringLiteral("C%1").arg(i, 4, 10, QLatin1Char('0')));
        int batches = 0;
        try {
            forEachBatch(c(), QStringLiteral("SELECT Code FROM Asset ORDER BY Code"), {}, 10, [&](const RowBatch &batch) {
                ++batches;
                QCOMPARE(batch.rowCount(), 10);
                throw std::runtime_error("disk full");
            });
            QFAIL("the writer's failure was lost");
        } catch (const std::runtime_error &e) {
            QCOMPARE(QString::fromLatin1(e.what()), QStringLiteral("disk full"));
        }
        QCOMPARE(batches, 1);
        const auto rowsRead = [&] {
            int rows = 0;
            forEachBatch(c(), QStringLiteral("SELECT Code FROM Asset"), {}, 10, [&](const RowBatch &batch) { rows += batch.rowCount(); });
            return rows;
        };
        QCOMPARE(rowsRead(), 500);
        try {
            forEachBatch(c(), QStringLiteral("SELECT NoSuchColumn FROM Asset"), {}, 10, [](const RowBatch &) {});
            QFAIL("the engine's refusal was lost");
        } catch (const DataError &e) {
            QVERIFY2(e.fullText().contains(QLatin1String("nosuchcolumn"), Qt::CaseInsensitive), qPrintable(e.fullText()));
        }
        QCOMPARE(rowsRead(), 500);
        Transaction tx(c());
        addItem(QStringLiteral("0013"), QStringLiteral("after"));
        tx.commit();
        QCOMPARE(c().scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt(), 501);
    }

    // Rows sharing values: nulls, Chinese text, text COPY has to escape, a
    // date, a fraction that must come back exact; per row a code and a value
    // that is null on every other row.
    void insertRowsSharesValues()
    {
        const QString model = QStringLiteral("型号\tA\\N");
        const double price = 1.0 / 3;
        {
            Transaction tx(c());
            c().insertRows(QStringLiteral("Asset"),
                           {{QStringLiteral("Name"), QStringLiteral("中文名称")},
                            {QStringLiteral("Unit"), QVariant()},
                            {QStringLiteral("Model"), model},
                            {QStringLiteral("Price"), price},
                            {QStringLiteral("BuyDate"), QDateTime(QDate(2024, 2, 29), QTime(0, 0))},
                            {QStringLiteral("ManufactureDate"), QVariant()},
                            {QStringLiteral("Add_Id"), 7},
                            {QStringLiteral("State"), 0}},
                           {QStringLiteral("Code"), QStringLiteral("ManufactureCode")}, 5, [](qint64 r, QVariantList &values) {
                               values << QStringLiteral("编号%1").arg(r) << (r % 2 ? QVariant(QStringLiteral("出厂%1").arg(r)) : QVariant());
                           });
            tx.commit();
        }
        QSqlQuery q = c().query(QStringLiteral("SELECT Code, ManufactureCode, Name, Unit, Model, Price, BuyDate, ManufactureDate, Add_Id, State, "
                                               "Type FROM Asset ORDER BY Code"));
        for (int r = 0; r < 5; ++r) {
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toString(), QStringLiteral("编号%1").arg(r));
            QCOMPARE(q.value(1).isNull(), r % 2 == 0);
            if (r % 2)
                QCOMPARE(q.value(1).toString(), QStringLiteral("出厂%1").arg(r));
            QCOMPARE(q.value(2).toString(), QStringLiteral("中文名称"));
            QVERIFY(q.value(3).isNull());
            QCOMPARE(q.value(4).toString(), model);
            QCOMPARE(q.value(5).toDouble(), price);
            QCOMPARE(Dialect::parseDateTime(q.value(6).toString()), QDateTime(QDate(2024, 2, 29), QTime(0, 0)));
            QVERIFY(q.value(7).isNull());
            QCOMPARE(q.value(8).toInt(), 7);
            QCOMPARE(q.value(9).toInt(), 0);
            QVERIFY(q.value(10).isNull()); // a column not named stays as the table makes it
        }
        QVERIFY(!q.next());
    }

    // A row refused in the middle, by the engine or by the caller's own
    // values, throws; rolling back the enclosing transaction undoes the rows
    // before it and the transaction's other work, and the connection writes
    // again afterwards.
    void insertRowsFailureRollsBackWithTransaction_data()
    {
        QTest::addColumn<bool>("engineRefuses");
        QTest::newRow("code too long for its column") << true;
        QTest::newRow("the caller throws") << false;
    }
    void insertRowsFailureRollsBackWithTransaction()
    {
        QFETCH(bool, engineRefuses);
        addItem(QStringLiteral("0011"), QStringLiteral("00110001"));
        const auto fill = [&](qint64 r, QVariantList &values) {
            if (r == 3 && !engineRefuses)
                throw DataError(QStringLiteral("调用者拒绝"));
            values << (r == 3 ? QString(31, QLatin1Char('9')) : QStringLiteral("0012%1").arg(r));
        };
        bool thrown = false;
        {
            Transaction tx(c());
            c().exec(QStringLiteral("UPDATE Asset SET Name = ?"), QVariantList{QStringLiteral("改过")});
            try {
                c().insertRows(QStringLiteral("Asset"), {{QStringLiteral("Type"), QStringLiteral("0012")}}, {QStringLiteral("Code")}, 6, fill);
            } catch (const DataError &e) {
                thrown = true;
                QCOMPARE(e.message() == QStringLiteral("调用者拒绝"), !engineRefuses);
            }
        }
        QVERIFY(thrown);
        QCOMPARE(itemCount(), 1);
        QVERIFY(c().scalar(QStringLiteral("SELECT Name FROM Asset")).isNull());

        Transaction tx(c());
        c().insertRows(QStringLiteral("Asset"), {{QStringLiteral("Type"), QStringLiteral("0012")}}, {QStringLiteral("Code")}, 2,
                       [](qint64 r, QVariantList &values) { values << QStringLiteral("0012%1").arg(r); });
        tx.commit();
        QCOMPARE(codesOf(QStringLiteral("0012")), (QStringList{"00120", "00121"}));
    }

    // Misuse is refused: writing outside a transaction, or a row with more or
    // fewer values than columns.
    void insertRowsRefusesMisuse()
    {
        const auto one = [](qint64, QVariantList &values) { values << QStringLiteral("x"); };
        try {
            c().insertRows(QStringLiteral("Asset"), {}, {QStringLiteral("Code")}, 1, one);
            QFAIL("written outside a transaction");
        } catch (const DataError &e) {
            QCOMPARE(e.kind(), DataError::Usage);
        }
        {
            Transaction tx(c());
            try {
                c().insertRows(QStringLiteral("Asset"), {}, {QStringLiteral("Code"), QStringLiteral("Name")}, 1, one);
                QFAIL("a row short of a value written");
            } catch (const DataError &e) {
                QCOMPARE(e.kind(), DataError::Usage);
            }
        }
        QCOMPARE(itemCount(), 0);
    }
};

QTEST_MAIN(BulkTest)
#include "tst_data_bulk.moc"
