/*
 * Checks money amounts from four sides: rounding and writing them as text, naming values that are
 * not finite, refusing amounts beyond the largest with a message that names the field, and reading
 * what a clerk types. Each data function feeds its rows to the test of the same name through
 * QTest's columns, so a new case is one more newRow line. The text is checked in three places that
 * must agree: the plain form, the form with thousands separators, and the grid's money format. The
 * dataset test opens its own SQLite database and inserts one item before editing it.
 */
#include "data/dataset.h"
#include "data/datasetmodel.h"
#include "data/errors.h"
#include "data/money.h"
#include "support/testdb.h"

#include <QTest>
#include <cmath>
#include <limits>

// How money is rounded and written: the figures are the cents a clerk
// expects from the amount as it was typed.
class MoneyTest : public QObject {
    Q_OBJECT
private slots:
    // Each row gives the value, its plain text and its shown text with group separators.
    void roundsHalfAwayFromZeroOnTheTypedDigits_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("shown");
        // 2.675 and 1.005 are a hair below the half as doubles; the clerk typed the half.
        QTest::newRow("2.675") << 2.675 << "2.68" << "2.68";
        QTest::newRow("1.005") << 1.005 << "1.01" << "1.01";
        QTest::newRow("0.125") << 0.125 << "0.13" << "0.13";
        QTest::newRow("0.115") << 0.115 << "0.12" << "0.12";
        QTest::newRow("8.345") << 8.345 << "8.35" << "8.35";
        QTest::newRow("-2.675") << -2.675 << "-2.68" << "-2.68";
        QTest::newRow("-0.125") << -0.125 << "-0.13" << "-0.13";
        // The amount rounds to zero cents, and the text must carry no minus sign.
        QTest::newRow("-0.004 is no negative zero") << -0.004 << "0.00" << "0.00";
        QTest::newRow("2.674999") << 2.674999 << "2.67" << "2.67";
        QTest::newRow("8999.5") << 8999.5 << "8999.50" << "8,999.50";
        QTest::newRow("2350") << 2350.0 << "2350.00" << "2,350.00";
        // Rounding up carries into a new digit, and the shown text gains a separator group.
        QTest::newRow("999.995 carries") << 999.995 << "1000.00" << "1,000.00";
        QTest::newRow("largest") << 999999999999.99 << "999999999999.99" << "999,999,999,999.99";
        QTest::newRow("1e15") << 1e15 << "1000000000000000.00" << "1,000,000,000,000,000.00";
        QTest::newRow("1e15+0.125 reads back from 1000000000000000.1") << 1e15 + 0.125 << "1000000000000000.10" << "1,000,000,000,000,000.10";
        // Values far below a cent, down to the smallest denormal, are written as zero.
        QTest::newRow("tiny") << 1e-300 << "0.00" << "0.00";
        QTest::newRow("denormal") << 5e-324 << "0.00" << "0.00";
        QTest::newRow("0.005") << 0.005 << "0.01" << "0.01";
        QTest::newRow("zero") << 0.0 << "0.00" << "0.00";
    }
    void roundsHalfAwayFromZeroOnTheTypedDigits()
    {
        QFETCH(double, value);
        QFETCH(QString, plain);
        QFETCH(QString, shown);
        QCOMPARE(Money::plainText(value), plain);
        QCOMPARE(Money::text(value), shown);
        // rounded() must give exactly the double that the plain text reads back as: 2.675 gives
        // 2.68, not 2.67.
        QCOMPARE(Money::rounded(value), plain.toDouble());
        // The grid's money format is the same text.
        QCOMPARE(DatasetModel::format(value, DatasetModel::Format::Money), shown);
    }

    void notFiniteIsNamedNotPrinted()
    {
        // Infinity of either sign and NaN all get the same named text from every writer.
        for (double v : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), std::nan("")}) {
            QCOMPARE(Money::text(v), Money::notANumberText());
            QCOMPARE(Money::plainText(v), Money::notANumberText());
            QCOMPARE(DatasetModel::format(v, DatasetModel::Format::Money), Money::notANumberText());
        }
    }

    void takesAmountsUpToTheLargest_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("message");
        // The messages are compared word for word, so a change to the wording in Money::refusal
        // must be made here too; an empty QString means the amount is taken.
        const QString tooLarge = QStringLiteral("“物品原值”的金额超出范围：最多 999,999,999,999.99。");
        const QString notAmount = QStringLiteral("“物品原值”不是有效的金额。");
        QTest::newRow("largest") << 999999999999.99 << QString();
        QTest::newRow("-largest") << -999999999999.99 << QString();
        // This is taken, while 1000000000000.0, one cent beyond the largest, is refused.
        QTest::newRow("rounds down to the largest") << 999999999999.994 << QString();
        QTest::newRow("one cent more") << 1000000000000.0 << tooLarge;
        QTest::newRow("1e15") << 1e15 << tooLarge;
        QTest::newRow("1e308") << 1e308 << tooLarge;
        QTest::newRow("-1e308") << -1e308 << tooLarge;
        // Values that are not finite get the not-an-amount message, not the too-large one.
        QTest::newRow("inf") << std::numeric_limits<double>::infinity() << notAmount;
        QTest::newRow("nan") << std::nan("") << notAmount;
        QTest::newRow("2.675") << 2.675 << QString();
    }
    void takesAmountsUpToTheLargest()
    {
        QFETCH(double, value);
        QFETCH(QString, message);
        QCOMPARE(Money::refusal(QStringLiteral("物品原值"), value), message);
    }

    // Whatever edits a row (a grid cell, a form, a routine), the dataset
    // refuses an amount no money field takes, naming the field; other
    // numbers are not limited.
    void datasetRefusesAmountsBeyondTheLargest()
    {
        TestDb db(Engine::SQLite);
        db.conn().exec(QStringLiteral("INSERT INTO Asset (Code, Name, Price, spare) VALUES ('A', '甲', 1, 1)"));
        Dataset items(&db.conn());
        items.setTable(QStringLiteral("Asset"));
        items.open();
        items.first();
        // A double, a text that reads as a number and a large negative amount are all refused with
        // the same message.
        for (const QVariant &v : {QVariant(1e308), QVariant(QStringLiteral("1e13")), QVariant(-1e15)}) {
            try {
                items.setValue(QStringLiteral("Price"), v);
                QFAIL(qPrintable(v.toString() + " taken"));
            } catch (const DataError &e) {
                QCOMPARE(e.message(), QStringLiteral("“物品原值”的金额超出范围：最多 999,999,999,999.99。"));
            }
        }
        // After every refusal Price still holds 1, so a refused setValue leaves the cell as it
        // was.
        QCOMPARE(items.asDouble(QStringLiteral("Price")), 1.0);
        items.setValue(QStringLiteral("Price"), 999999999999.99);
        // spare is no money field, so 1e308 is taken there without a refusal.
        items.setValue(QStringLiteral("spare"), 1e308);
        QCOMPARE(items.asDouble(QStringLiteral("Price")), 999999999999.99);
    }

    void readsWhatIsTyped()
    {
        // Surrounding spaces and group commas are accepted.
        QCOMPARE(Money::parse(QStringLiteral(" 1,234.5 ")).value_or(-1), 1234.5);
        QCOMPARE(Money::parse(QStringLiteral("2.675")).value_or(-1), 2.675);
        // Letters and empty text give no value at all.
        QVERIFY(!Money::parse(QStringLiteral("abc")));
        QVERIFY(!Money::parse(QString()));
        // "1e308" and "inf" read as numbers: refusal() says why they are not taken.
        QVERIFY(std::isinf(Money::parse(QStringLiteral("inf")).value_or(0)));
    }
};

QTEST_MAIN(MoneyTest)
#include "tst_data_money.moc"
