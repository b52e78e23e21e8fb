#include "data/connection.h"
#include "data/dataset.h"
#include "data/errors.h"
#include "data/filter.h"
#include "data/save.h"
#include "support/enginesuite.h"
#include "support/testdb.h"

#include <QTest>

// A large table on a shared server is read a page at a time: the server
// counts, sorts, filters and finds. Here with pages of seven rows, each list
// is read both ways and must show the same rows in the same order. On
// SQLite both are whole reads: the same tests hold there.
class WindowedTest : public EngineSuite {
    Q_OBJECT
private:
    static constexpr int Items = 240;
    bool pg() const { return TestDb::currentEngine() == Engine::PostgreSQL; }

    // Items with awkward cells: names in Chinese with repeats, an empty and a
    // missing name, models missing or empty, categories of a small tree.
    void addItems()
    {
        const QStringList names{QStringLiteral("计算机"), QStringLiteral("打印机"), QStringLiteral("办公桌"), QStringLiteral("椅子"),
                                QStringLiteral("阿司匹林"), QStringLiteral("Zebra"), QStringLiteral("apple"), QStringLiteral("扫描仪"),
                                QStringLiteral("空调"), QString(), QStringLiteral("")};
        const QStringList types{QStringLiteral("0101"), QStringLiteral("0102"), QStringLiteral("0201"), QStringLiteral("01"), QStringLiteral("03")};
        Transaction tx(db->owner());
        for (int i = 1; i <= Items; ++i) {
            const QString name = names[(i * 7) % names.size()];
            const QVariant model = i % 9 == 0 ? QVariant() : QVariant(i % 5 == 0 ? QString() : QStringLiteral("M%1").arg(i % 4));
            db->owner().exec(QStringLiteral("INSERT INTO Asset (Code, Name, Type, Model, Price, State) VALUES (?,?,?,?,?,?)"),
                             QVariantList{QStringLiteral("C%1").arg((i * 37) % 1000, 4, 10, QLatin1Char('0')), name.isNull() ? QVariant() : QVariant(name),
                                          types[i % types.size()], model, double(i % 13) * 25.5, i % 4});
        }
        tx.commit();
        if (pg())
            db->owner().exec(QStringLiteral("ANALYZE asset")); // the server's estimate of the size decides
    }

    // A dataset over the items, read whole or a page at a time.
    std::unique_ptr<Dataset> items(bool windowed, const QString &sort = QString(), const QString &filter = QString())
    {
        Dataset::setWindowRows(windowed ? 50 : 1000000000, 7);
        auto ds = std::make_unique<Dataset>(&c());
        ds->setTable(QStringLiteral("Asset"));
        ds->setSort(sort);
        if (!filter.isEmpty()) {
            ds->setFilterText(filter);
            ds->setFiltered(true);
        }
        ds->open();
        Dataset::setWindowRows(200000, 500);
        if (windowed && pg())
            [&] { QVERIFY(ds->isWindowed()); }();
        return ds;
    }

    // Each visible row as "Id Code Name", in order.
    static QStringList shown(Dataset &ds)
    {
        QStringList out;
        const int id = ds.fieldIndex(QStringLiteral("Id")), code = ds.fieldIndex(QStringLiteral("Code")), name = ds.fieldIndex(QStringLiteral("Name"));
        for (int r = 0; r < ds.recordCount(); ++r)
            out << QStringLiteral("%1 %2 %3").arg(ds.valueAt(r, id).toString(), ds.valueAt(r, code).toString(),
                                                  ds.valueAt(r, name).isNull() ? QStringLiteral("<null>") : ds.valueAt(r, name).toString());
        return out;
    }

    struct RestoreWindows {
        ~RestoreWindows() { Dataset::setWindowRows(200000, 500); }
    };

private slots:
    void init()
    {
        OPEN_TEST_DB(db);
        addItems();
    }

    void sameRowsAsAWholeRead_data()
    {
        QTest::addColumn<QString>("sort");
        QTest::addColumn<QString>("filter");
        QTest::newRow("opened") << QString() << QString();
        QTest::newRow("by category") << QStringLiteral("Type") << QString();
        QTest::newRow("by code, down") << QStringLiteral("Code DESC") << QString();
        QTest::newRow("by name") << QStringLiteral("Name") << QString();
        QTest::newRow("by name, down") << QStringLiteral("Name DESC") << QString();
        QTest::newRow("by model, nulls and empty texts") << QStringLiteral("Model") << QString();
        QTest::newRow("by price") << QStringLiteral("Price DESC") << QString();
        QTest::newRow("a category's branch") << QStringLiteral("Type") << QStringLiteral("Type like '01%'");
        QTest::newRow("numbers") << QStringLiteral("Name") << QStringLiteral("Price>100 and State<3");
        QTest::newRow("not") << QStringLiteral("Code") << QStringLiteral("not (Model = 'M1')");
        QTest::newRow("empty text matches null") << QString() << QStringLiteral("Model = ''");
        QTest::newRow("null") << QStringLiteral("Name") << QStringLiteral("Name is null or Type = '03'");
    }
    void sameRowsAsAWholeRead()
    {
        QFETCH(QString, sort);
        QFETCH(QString, filter);
        RestoreWindows restore;
        auto whole = items(false, sort, filter);
        auto windowed = items(true, sort, filter);
        QCOMPARE(windowed->recordCount(), whole->recordCount());
        QVERIFY(whole->recordCount() > 0);
        if (pg()) // only the first page is in
            QVERIFY(windowed->storageRowCount() <= 7);
        QCOMPARE(shown(*windowed), shown(*whole));
        if (pg()) // walked to the end, it keeps twenty pages at most
            QVERIFY(windowed->storageRowCount() <= 21 * 7);
    }

    // The tree's "show this branch", a sort by a title, find and the end of the list.
    void findsAndJumpsAsAWholeRead()
    {
        RestoreWindows restore;
        auto whole = items(false, QStringLiteral("Type"));
        auto windowed = items(true, QStringLiteral("Type"));
        for (Dataset *ds : {whole.get(), windowed.get()}) {
            ds->filterTo(Filter::startsWith(QStringLiteral("Type"), QStringLiteral("01")));
            ds->setSort(QStringLiteral("Name"));
        }
        QCOMPARE(shown(*windowed), shown(*whole));

        // Ctrl+End: the last row without reading those between.
        auto fresh = items(true, QStringLiteral("Code"));
        fresh->last();
        whole->setFiltered(false);
        whole->setSort(QStringLiteral("Code"));
        whole->last();
        QCOMPARE(fresh->asString(QStringLiteral("Code")), whole->asString(QStringLiteral("Code")));
        QCOMPARE(fresh->currentRow(), whole->currentRow());
        if (pg())
            QVERIFY(fresh->storageRowCount() <= 14);

        // A row by its value, and by the start or part of its text, from a row on.
        const struct {
            const char *column;
            const char *text;
            bool anywhere;
            int from;
        } finds[] = {{"Code", "C03", false, 0}, {"Code", "c03", false, 60}, {"Name", "机", true, 0}, {"Name", "机", true, 100},
                     {"Name", "APP", false, 0}, {"Name", "nothing", true, 0}, {"Model", "m", false, 200},
                     // quotes, the server's wildcards and its escape are text like any other
                     {"Name", "机'", true, 0}, {"Name", "%", true, 0}, {"Name", "_", true, 0}, {"Code", "C\\", false, 0}};
        for (const auto &f : finds)
            QVERIFY2(fresh->findText(QString::fromLatin1(f.column), QString::fromUtf8(f.text), f.anywhere, f.from)
                         == whole->findText(QString::fromLatin1(f.column), QString::fromUtf8(f.text), f.anywhere, f.from),
                     f.text);
        const QString code = whole->valueAt(123, whole->fieldIndex(QStringLiteral("Code"))).toString();
        QVERIFY(whole->locate(QStringLiteral("Code"), code));
        QVERIFY(fresh->locate(QStringLiteral("Code"), code));
        QCOMPARE(fresh->currentRow(), whole->currentRow());
        QVERIFY(!fresh->locate(QStringLiteral("Code"), QStringLiteral("nowhere")));
    }

    // Edits of rows read, a row added and one removed show as in a whole
    // read; the save writes them, checks for other users' changes, and the
    // list shows the saved rows in their places.
    void editsAndSavesAsAWholeRead()
    {
        RestoreWindows restore;
        auto whole = items(false, QStringLiteral("Name"));
        auto windowed = items(true, QStringLiteral("Name"));
        for (Dataset *ds : {whole.get(), windowed.get()}) {
            // (Not the sorted column: a whole list sorts again when a row
            // is removed, and places a changed row by its new value; a
            // windowed one places it by its saved value until it is saved.)
            ds->setCurrentRow(100);
            ds->setValue(QStringLiteral("Model"), QStringLiteral("改过的型号"));
            ds->post();
            ds->setCurrentRow(10);
            ds->remove();
            ds->append();
            ds->setValue(QStringLiteral("Code"), QStringLiteral("N0001"));
            ds->setValue(QStringLiteral("Name"), QStringLiteral("新物品"));
            ds->setValue(QStringLiteral("Type"), QStringLiteral("0101"));
            ds->post();
            ds->setCurrentRow(50);
        }
        QCOMPARE(windowed->recordCount(), Items);
        QCOMPARE(shown(*windowed), shown(*whole));
        QCOMPARE(windowed->pendingCount(), whole->pendingCount());
        QCOMPARE(windowed->pendingCount(), 3);

        saveAll(c(), {windowed.get()});
        QCOMPARE(windowed->pendingCount(), 0);
        QCOMPARE(windowed->asString(QStringLiteral("Code")), whole->asString(QStringLiteral("Code")));
        whole->cancelUpdates();
        whole->requery();
        // A list read a page at a time shows the saved rows in their places
        // at once; a whole read once read again.
        if (!pg())
            windowed->requery();
        QCOMPARE(shown(*windowed), shown(*whole));
        QVERIFY(shown(*whole).filter(QStringLiteral(" N0001 新物品")).size() == 1);

        // Another user changes a row this list has read: saving over it is refused.
        windowed->setCurrentRow(3);
        const qint64 id = windowed->asInt(QStringLiteral("Id"));
        auto other = db->openAnother();
        other->exec(QStringLiteral("UPDATE Asset SET Name = 'theirs' WHERE Id = ?"), QVariantList{id});
        windowed->setValue(QStringLiteral("Name"), QStringLiteral("mine"));
        windowed->post();
        QVERIFY_THROWS_EXCEPTION(DataError, saveAll(c(), {windowed.get()}));
        QCOMPARE(windowed->pendingCount(), 1);
        QCOMPARE(other->scalar(QStringLiteral("SELECT Name FROM Asset WHERE Id = ?"), QVariantList{id}).toString(), QStringLiteral("theirs"));
    }
};

QTEST_MAIN(WindowedTest)
#include "tst_data_windowed.moc"
