/*
 * Exercises Dataset, which holds a statement's rows for reading, editing, filtering, sorting and
 * saving, by driving it and then reading either the database or the dataset back. EngineSuite runs
 * every slot on SQLite and PostgreSQL, and engine-specific cases branch on TestDb::currentEngine()
 * or skip. Each slot opens its own database in init and fills tables through the connection. It
 * then takes a Dataset through open, cursor moves, edits and post, and saves it either with
 * saveAll or with applyUpdates inside a Transaction. The thread and background-read thresholds are
 * static settings, so every slot that lowers them restores the defaults through a guard whose
 * destructor also runs when a failed check returns early. Where order or joins matter, the
 * expected result comes from the engine's own ORDER BY or JOIN over the same rows.
 */
#include "data/connection.h"
#include "data/dataset.h"
#include "data/datasetmodel.h"
#include "data/errors.h"
#include "data/save.h"
#include "support/enginesuite.h"
#include "support/testdb.h"

#include <QCollator>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

// Registers Engine with Qt's meta-type system so it can be carried in a QVariant, as QTest data
// columns and comparisons require.
Q_DECLARE_METATYPE(Engine)

// The dataset is the heart of every window: these tests read the register
// back after each operation, on both engines.
class DatasetTest : public EngineSuite {
    Q_OBJECT
private:

    // Inserts one Units row per name, one statement each, and leaves the Id to the engine.
    void insertUnits(const QStringList &names)
    {
        for (const QString &n : names)
            db->conn().exec(QStringLiteral("INSERT INTO Units (Name) VALUES (?)"), QVariantList{n});
    }
    // Reads every Units name straight from the table in Id order, so a check sees what a save
    // really wrote rather than what some dataset holds in memory.
    QStringList unitNames()
    {
        QStringList out;
        QSqlQuery q = db->conn().query(QStringLiteral("SELECT Name FROM Units ORDER BY Id"));
        while (q.next())
            out << q.value(0).toString();
        return out;
    }
    // Saves one dataset on the connection it was opened with; saveAll takes a list of datasets,
    // here just this one.
    void save(Dataset &ds) { saveAll(*ds.connection(), {&ds}); }

    // Work is shared by two threads from ten rows on while this lives.
    struct ParallelFromFewRows {
        // Lowers the static threshold for the lifetime of the guard object.
        ParallelFromFewRows() { Dataset::setParallelRows(10); }
        // 100000 is the value the other slots also restore, so later slots run with one thread
        // again.
        ~ParallelFromFewRows() { Dataset::setParallelRows(100000); }
    };
    // `n` items with keys 10, 20, … and codes c1, c2, …
    void addSpreadItems(int n)
    {
        // With n = 50 the keys run 10, 20 … 500; the failing split read below relies on Id 250
        // being one of them.
        for (int i = 1; i <= n; ++i)
            db->conn().exec(QStringLiteral("INSERT INTO Asset (Id, Code) VALUES (?,?)"), QVariantList{i * 10, QStringLiteral("c%1").arg(i)});
    }

private slots:
    // QTest calls init before every test function, so each slot starts on a newly opened test
    // database held in db.
    void init() { OPEN_TEST_DB(db); }

    // Text limits count characters as the engines do: a character outside the
    // Basic Multilingual Plane (emoji, the rarer Chinese characters of names)
    // is one character, not its two UTF-16 units.
    void limitsCountCharacters()
    {
        // Both characters are built from code points; each is one character but two UTF-16 units.
        const QString emoji = QString::fromUcs4(U"\U0001F600");
        const QString rare = QString::fromUcs4(U"\U00020000");
        // Worked counts: 101 emoji are 202 UTF-16 units but 101 characters; 200 of the rare
        // character are 400 units; 199 of them plus 甲 make exactly 200 characters; both refused
        // cases hold 201 characters, the count the error message must quote.
        const struct {
            QString text;
            bool fits;
        } cases[] = {
            {emoji.repeated(101), true},      // 202 UTF-16 units in a 200-character column
            {rare.repeated(200), true},
            {rare.repeated(199) + QStringLiteral("甲"), true},
            {emoji.repeated(201), false},
            {QString(201, QLatin1Char('x')), false},
        };
        Dataset ds(&db->conn());
        ds.setTable(QStringLiteral("Asset_Move"));
        ds.open();
        for (const auto &k : cases) {
            // Id is set to recordCount, which already includes the appended row: the three
            // accepted rows get 1, 2 and 3, and a refused row is cancelled, so its Id can be
            // handed out again without a clash.
            ds.append();
            ds.setValue(QStringLiteral("Id"), ds.recordCount());
            bool refused = false;
            // The refusal may come at setValue or at post; either way it must be a Validation
            // error, and the row is cancelled so the next case starts from a clean state.
            try {
                ds.setValue(QStringLiteral("Summary"), k.text);
                ds.post();
            } catch (const DataError &e) {
                refused = true;
                QCOMPARE(e.kind(), DataError::Validation);
                QVERIFY2(e.message().contains(QStringLiteral("现在有 201 个")), qPrintable(e.message()));
                ds.cancel();
            }
            QCOMPARE(refused, !k.fits);
        }
        // Only the three fitting rows are saved; reading them back in Id order puts the 101-emoji
        // text first, so the check shows it came back at full length.
        saveAll(db->conn(), {&ds});
        Dataset back(&db->conn());
        back.setSql(QStringLiteral("SELECT Summary FROM Asset_Move ORDER BY Id"));
        back.open();
        QCOMPARE(back.recordCount(), 3);
        QCOMPARE(back.valueAt(0, 0).toString(), emoji.repeated(101));
    }

    // A large table arrives in two steps: the first rows at once, the rest
    // from two background readers. Whatever needs every row waits for them,
    // and the whole table is one consistent state.
    void largeTableArrivesInTheBackground()
    {
        // Puts the background-read sizes back to 200000 and 2000 when the slot ends, also when a
        // failed check returns early.
        struct Restore {
            ~Restore() { Dataset::setBackgroundRows(200000, 2000); }
        } restore;
        // The second number is how many rows arrive at once: 20 of the 500 rows here, as the
        // recordCount check below confirms.
        Dataset::setBackgroundRows(100, 20);
        {
            Transaction tx(db->conn());
            // The names u000 … u499 are zero-padded, so their text order matches their insertion
            // order.
            for (int i = 0; i < 500; ++i)
                db->conn().exec(QStringLiteral("INSERT INTO Units (Name) VALUES (?)"), QVariantList{QStringLiteral("u%1").arg(i, 3, 10, QLatin1Char('0'))});
            tx.commit();
        }
        if (TestDb::currentEngine() == Engine::PostgreSQL)
            db->conn().exec(QStringLiteral("ANALYZE units")); // the server's estimate of the size decides
        Dataset ds(&db->conn());
        ds.setTable(QStringLiteral("Units"));
        // The spy is attached before open, so the loaded signal sent when the readers finish
        // cannot be missed.
        QSignalSpy loaded(&ds, &Dataset::loaded);
        ds.open();
        // Straight after open the read is still running; only the first 20 rows are present and
        // the cursor is on u000.
        QVERIFY(ds.isLoading());
        QCOMPARE(ds.recordCount(), 20);
        QCOMPARE(ds.asString(QStringLiteral("Name")), QStringLiteral("u000"));
        // SQLite: saved by another user after the open, so not part of this
        // reading (PostgreSQL's reader takes the state its statement starts in).
        auto other = db->openAnother();
        const bool sqlite = TestDb::currentEngine() == Engine::SQLite;
        if (sqlite)
            other->exec(QStringLiteral("INSERT INTO Units (Name) VALUES ('late')"));

        // A sort asked for meanwhile waits for every row: till then the rows
        // keep their order and the cursor its row.
        const int name = ds.fieldIndex(QStringLiteral("Name"));
        // Moves to u001 first, so the checks below can show that the deferred sort leaves both the
        // row order and the cursor alone.
        ds.next();
        ds.setSort(QStringLiteral("Name DESC"));
        QVERIFY(ds.sortWaits());
        QCOMPARE(ds.asString(QStringLiteral("Name")), QStringLiteral("u001"));
        QCOMPARE(ds.valueAt(0, name).toString(), QStringLiteral("u000"));
        // Rows already read are edited at once: one changed, one still being edited.
        ds.setValue(QStringLiteral("Name"), QStringLiteral("u001x"));
        ds.post();
        ds.setCurrentRow(5);
        ds.setValue(QStringLiteral("Name"), QStringLiteral("u005x"));
        QVERIFY(ds.isLoading());

        // QSignalSpy::wait runs the event loop for up to ten seconds until loaded is sent, and the
        // check fails if it never is.
        QVERIFY(loaded.wait(10000));
        QVERIFY(!ds.isLoading());
        QVERIFY(!ds.sortWaits());
        QCOMPARE(ds.recordCount(), 500);
        // Sorted over every row, the cursor on the same item, still in its edit.
        QCOMPARE(ds.asString(QStringLiteral("Name")), QStringLiteral("u005x"));
        QCOMPARE(ds.editState(), Dataset::EditState::Edit);
        // Worked: in descending order the only names above u005x are u006 … u499, 494 of them, so
        // the edited row lands at index 494, that is 499 − 5.
        QCOMPARE(ds.currentRow(), 499 - 5);
        ds.post();
        // Two pending rows: u001x, posted before the sort, and u005x, posted just now.
        QCOMPARE(ds.pendingCount(), 2);
        // Each name being strictly greater than the next shows that the sort covered all 500 rows
        // and not just the first 20.
        for (int r = 1; r < ds.recordCount(); ++r)
            QVERIFY(ds.valueAt(r - 1, name).toString() > ds.valueAt(r, name).toString());
        // The save checks the rows as they were read: another user's change meanwhile is a conflict.
        other->exec(QStringLiteral("UPDATE Units SET Name = 'theirs' WHERE Name = 'u001'"));
        try {
            Transaction tx(db->conn());
            ds.applyUpdates();
            tx.commit();
            QFAIL("a save over another user's change must be refused");
        } catch (const DataError &e) {
            QCOMPARE(e.kind(), DataError::Conflict);
        }
        // The refused save keeps both changes pending, so they can be tried again.
        QCOMPARE(ds.pendingCount(), 2);
        // Renaming the row back restores the value the dataset read, so the same pending changes
        // now save.
        other->exec(QStringLiteral("UPDATE Units SET Name = 'u001' WHERE Name = 'theirs'"));
        save(ds);
        QCOMPARE(db->conn().scalar(QStringLiteral("SELECT count(*) FROM Units WHERE Name IN ('u001x', 'u005x')")).toInt(), 2);
        // Under the descending sort, first is u499 and last is u000.
        ds.first();
        QCOMPARE(ds.asString(QStringLiteral("Name")), QStringLiteral("u499"));
        ds.last();
        QCOMPARE(ds.asString(QStringLiteral("Name")), QStringLiteral("u000"));
        // On SQLite the row 'late', committed after the open, must not be part of this reading.
        if (sqlite)
            QVERIFY(!ds.locate(QStringLiteral("Name"), QStringLiteral("late")));
        // Steps of 37 reach 0, 37 … 481, and none of them is 1 or 5, so every name probed is still
        // unchanged.
        for (int i = 0; i < 500; i += 37)
            QVERIFY(ds.locate(QStringLiteral("Name"), QStringLiteral("u%1").arg(i, 3, 10, QLatin1Char('0'))));
    }

    void whatNeedsEveryRowWaitsForTheBackgroundRead_data()
    {
        QTest::addColumn<QString>("action");
        // Each row names one action that has to wait for the whole table, plus destroy, which must
        // stop the readers instead.
        for (const char *a : {"locate", "append", "edit", "last", "nextPastTheFirstRows", "disableControls", "bookmark", "requery", "destroy"})
            QTest::newRow(a) << QString::fromLatin1(a);
    }
    void whatNeedsEveryRowWaitsForTheBackgroundRead()
    {
        QFETCH(QString, action);
        struct Restore {
            ~Restore() { Dataset::setBackgroundRows(200000, 2000); }
        } restore;
        // 300 rows, with 10 of them arriving at once.
        Dataset::setBackgroundRows(100, 10);
        {
            Transaction tx(db->conn());
            for (int i = 0; i < 300; ++i)
                db->conn().exec(QStringLiteral("INSERT INTO Units (Name) VALUES (?)"), QVariantList{QStringLiteral("n%1").arg(i)});
            tx.commit();
        }
        if (TestDb::currentEngine() == Engine::PostgreSQL)
            db->conn().exec(QStringLiteral("ANALYZE units"));
        auto ds = std::make_unique<Dataset>(&db->conn());
        ds->setTable(QStringLiteral("Units"));
        ds->open();
        QVERIFY(ds->isLoading());
        if (action == QLatin1String("destroy")) {
            // The Restore guard still runs on this early return.
            ds.reset(); // the readers stop; nothing is left running
            return;
        }
        if (action == QLatin1String("locate")) {
            // n299 is the last row, so locate can only find it once every row has been read.
            QVERIFY(ds->locate(QStringLiteral("Name"), QStringLiteral("n299")));
        } else if (action == QLatin1String("append")) {
            // The appended row is saved too, so the final checks expect 301 rows in the table and
            // in the dataset.
            ds->append();
            ds->setValue(QStringLiteral("Name"), QStringLiteral("new"));
            ds->post();
            save(*ds);
            QCOMPARE(db->conn().scalar(QStringLiteral("SELECT count(*) FROM Units")).toInt(), 301);
        } else if (action == QLatin1String("edit")) {
            // With no move the cursor is on the first row, n0; exactly one row in the table may
            // carry the new name afterwards.
            ds->setValue(QStringLiteral("Name"), QStringLiteral("renamed"));
            ds->post();
            save(*ds);
            QCOMPARE(db->conn().scalar(QStringLiteral("SELECT count(*) FROM Units WHERE Name = 'renamed'")).toInt(), 1);
        } else if (action == QLatin1String("last")) {
            ds->last();
            QCOMPARE(ds->asString(QStringLiteral("Name")), QStringLiteral("n299"));
        } else if (action == QLatin1String("nextPastTheFirstRows")) {
            // Ten steps from n0 reach n10, the eleventh row and one past the ten read at once, so
            // next must wait rather than report eof.
            for (int i = 0; i < 10; ++i)
                ds->next();
            QCOMPARE(ds->asString(QStringLiteral("Name")), QStringLiteral("n10"));
            QVERIFY(!ds->eof());
        } else if (action == QLatin1String("disableControls")) {
            // With notifications off, walking from first to eof must still count all 300 rows, not
            // stop after the ten read so far.
            ds->disableControls();
            int n = 0;
            for (ds->first(); !ds->eof(); ds->next())
                ++n;
            ds->enableControls();
            QCOMPARE(n, 300);
        } else if (action == QLatin1String("bookmark")) {
            // Row 5 is among the rows already read; last then needs the rest, and the bookmark
            // must still lead back to n5 afterwards.
            ds->setCurrentRow(5);
            const Dataset::Bookmark b = ds->bookmark();
            ds->last();
            QVERIFY(ds->gotoBookmark(b));
            QCOMPARE(ds->asString(QStringLiteral("Name")), QStringLiteral("n5"));
        } else if (action == QLatin1String("requery")) {
            // Straight after requery only the first 10 rows of the new reading are there;
            // finishLoading then completes it.
            ds->requery(); // drops the reading under way and starts a new one
            QCOMPARE(ds->recordCount(), 10);
            ds->finishLoading();
        }
        // Whatever the action, loading must be over and the whole table present.
        QVERIFY(!ds->isLoading());
        QCOMPARE(ds->recordCount(), action == QLatin1String("append") ? 301 : 300);
    }

    // Rows put in order after reading, checked against the engine's own ORDER
    // BY over the same rows: texts by their bytes with a null text as the
    // empty one, numbers with nulls first, ties in the statement's order.
    // The cases reach each way of ordering: ranked groups, one distinct text
    // column, several columns compared, and groups too many to rank.
    void rowOrderMatchesTheEngine_data()
    {
        // Each row is a list of key columns for setRowOrder; the names say which way of ordering
        // the keys reach.
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("groups, then codes") << QStringList{"grp", "code"};
        QTest::newRow("codes alone") << QStringList{"code"};
        QTest::newRow("group, number, code") << QStringList{"grp", "num", "code"};
        QTest::newRow("groups only") << QStringList{"sub", "grp"};
        QTest::newRow("codes, then groups") << QStringList{"code", "grp"};
        // mid has 100 values and mid2 90, each plus null, so the pair has 101 × 91 = 9191
        // combinations, more than the 6000 rows.
        QTest::newRow("more groups than rows") << QStringList{"mid", "mid2", "code"};
        // serial cycles through K0000 … K1499, so there are exactly 1500 distinct texts.
        QTest::newRow("1500 distinct texts, ranked") << QStringList{"serial"};
        QTest::newRow("groups, then ascending runs merged") << QStringList{"grp", "serial"};
    }
    void rowOrderMatchesTheEngine()
    {
        QFETCH(QStringList, keys);
        Connection &c = db->owner(); // a table of its own: only the owner may create one
        c.exec(QStringLiteral("CREATE TABLE OrderCase (seq INTEGER, grp VARCHAR(20), sub VARCHAR(20), mid VARCHAR(20), mid2 VARCHAR(20), "
                              "code VARCHAR(40), num INTEGER, serial VARCHAR(20))"));
        // The fixed seed produces the same 6000 rows on every run, so a failure can be repeated.
        QRandomGenerator rng(7);
        const QVariant null;
        const QVariantList groups{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("中"), QString(""), null, QStringLiteral("AB")};
        // Prefixes where one is the start of another (0008 and 0008040), mixed scripts and an
        // empty prefix give codes whose order depends on comparing byte by byte.
        const QStringList prefixes{QStringLiteral("0008"), QStringLiteral("0008040"), QStringLiteral("00B"), QStringLiteral("中文"), QString()};
        QString previous;
        {
            Transaction tx(c);
            // 12 batches of 500 rows, each one multi-row INSERT, give seq 0 … 5999.
            for (int batch = 0; batch < 12; ++batch) {
                QStringList marks;
                QVariantList values;
                for (int k = 0; k < 500; ++k) {
                    const int seq = batch * 500 + k;
                    QVariant code;
                    // Of 40 picks, one gives null, one the empty text, one a repeat of the
                    // previous code when there is one, and the rest a prefix plus the first 1 to 7
                    // digits of a random number.
                    const int pick = int(rng.bounded(40));
                    if (pick == 0)
                        code = null;
                    else if (pick == 1)
                        code = QString("");
                    else if (pick == 2 && !previous.isEmpty())
                        code = previous; // ties keep the statement's order
                    else
                        code = previous = prefixes[int(rng.bounded(prefixes.size()))] + QString::number(rng.bounded(10000000)).left(int(rng.bounded(1, 8)));
                    // maybe makes about one value in ten null; sub, mid and mid2 each pass through
                    // it.
                    auto maybe = [&](const QString &text) { return rng.bounded(10) == 0 ? null : QVariant(text); };
                    values << seq << groups[int(rng.bounded(groups.size()))] << maybe(rng.bounded(2) ? QStringLiteral("x") : QStringLiteral("y"))
                           << maybe(QStringLiteral("m%1").arg(rng.bounded(100), 3, 10, QLatin1Char('0')))
                           << maybe(QStringLiteral("n%1").arg(rng.bounded(90), 3, 10, QLatin1Char('0'))) << code
                           << (rng.bounded(8) == 0 ? null : QVariant(int(rng.bounded(50))))
                           << QStringLiteral("K%1").arg(seq % 1500, 4, 10, QLatin1Char('0')); // four ascending runs
                    marks << QStringLiteral("(?,?,?,?,?,?,?,?)");
                }
                c.exec(QStringLiteral("INSERT INTO OrderCase (seq, grp, sub, mid, mid2, code, num, serial) VALUES ") + marks.join(QLatin1Char(',')), values);
            }
            tx.commit();
        }
        // The reference ORDER BY differs by engine, so the engine is noted once here.
        const bool pg = TestDb::currentEngine() == Engine::PostgreSQL;
        QStringList terms;
        // Texts become COALESCE(col,'') so null sorts as the empty text, with COLLATE "C" on
        // PostgreSQL for byte order; num stays bare on SQLite, which already puts nulls first in
        // ascending order, and gets NULLS FIRST on PostgreSQL; seq is added last to break ties in
        // insertion order.
        for (const QString &k : keys)
            terms << (k == QLatin1String("num") ? (pg ? QStringLiteral("num NULLS FIRST") : k)
                                                : QStringLiteral("COALESCE(%1,'')%2").arg(k, pg ? QStringLiteral(" COLLATE \"C\"") : QString()));
        QList<int> expected;
        {
            QSqlQuery q = c.query(QStringLiteral("SELECT seq FROM OrderCase ORDER BY %1, seq").arg(terms.join(QStringLiteral(", "))));
            while (q.next())
                expected << q.value(0).toInt();
        }
        // All 6000 rows must come back from the reference query.
        QCOMPARE(expected.size(), 6000);

        struct Restore {
            // Restores the default even if a check inside the loop fails and returns.
            ~Restore() { Dataset::setParallelRows(100000); }
        } restore;
        // 6000 rows are below 100000 and above 10, so the first pass runs on one thread and the
        // second on two.
        for (const qint64 parallelFrom : {qint64(100000), qint64(10)}) { // on one thread, then on two
            Dataset::setParallelRows(parallelFrom);
            Dataset ds(&c);
            // calc: an expression, which SQLite hands over untyped (a column of variants)
            ds.setSql(QStringLiteral("SELECT seq, seq + 0 AS calc, grp, sub, mid, mid2, code, num, serial FROM OrderCase ORDER BY seq"));
            // The row order is set before open; the requery check below shows it is applied again
            // to a new reading.
            ds.setRowOrder(keys);
            ds.open();
            QList<int> got;
            for (int r = 0; r < ds.recordCount(); ++r) {
                // Column 0 is seq; column 1, calc, must hold the same number on the same row.
                got << ds.valueAt(r, 0).toInt();
                QCOMPARE(ds.valueAt(r, 1).toInt(), got.last()); // every column moved with its row
            }
            QCOMPARE(got, expected);
            // the order holds again after a requery
            ds.requery();
            // After requery only the first and last rows are compared with the reference.
            QCOMPARE(ds.valueAt(0, 0).toInt(), expected.first());
            QCOMPARE(ds.valueAt(ds.recordCount() - 1, 0).toInt(), expected.last());
        }
    }

    // Columns the dataset joins in hold what the engine's inner join holds:
    // the small table's columns in place of the key, rows without a match
    // (no such key, a null key) left out, an empty text matching only the
    // empty text, in the row order asked for, on one thread and on two.
    void joinMatchesTheEngine_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("text key") << QStringLiteral("tk");
        QTest::newRow("number key") << QStringLiteral("nk");
    }
    void joinMatchesTheEngine()
    {
        QFETCH(QString, key);
        Connection &c = db->owner(); // tables of its own: only the owner may create them
        // JoinItem has both a text key and a number key, so one data set serves both data rows.
        c.exec(QStringLiteral("CREATE TABLE JoinItem (seq INTEGER, tk VARCHAR(10), nk INTEGER, code VARCHAR(10))"));
        c.exec(QStringLiteral("CREATE TABLE JoinRef (tk VARCHAR(10), nk INTEGER, rcode VARCHAR(10), rname VARCHAR(20), amount DOUBLE PRECISION)"));
        const QVariant null;
        // keys "", "a" … "e" (texts) and 0 … 5 (numbers); "e" and 5 have no row
        const QVariantList refs{QString(""), 0, QStringLiteral("Z"), QStringLiteral("空"), 1.5, QStringLiteral("a"), 1, QStringLiteral("B"),
                                QStringLiteral("乙"), 2.25, QStringLiteral("b"), 2, QStringLiteral("A"), QStringLiteral("甲"), null,
                                QStringLiteral("c"), 3, QStringLiteral("B"), null, 4.0, QStringLiteral("d"), 4, QStringLiteral("C"), QStringLiteral("丙"), -1.0};
        // refs holds five JoinRef rows of five values each: keys ""/0 … "d"/4, with rcode B used
        // twice, one null rname and one null amount.
        for (int i = 0; i < refs.size(); i += 5)
            c.exec(QStringLiteral("INSERT INTO JoinRef (tk, nk, rcode, rname, amount) VALUES (?,?,?,?,?)"), refs.mid(i, 5));
        // Picks 0 … 4 match a JoinRef row, pick 5 ("e", 5) matches none, and pick 6 stores null
        // keys, which an inner join never matches.
        const QVariantList texts{QString(""), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("e"), null};
        QRandomGenerator rng(11);
        {
            Transaction tx(c);
            for (int seq = 0; seq < 300; ++seq) {
                // The same pick sets both keys, so the text and number variants select the same
                // rows; nk is the pick number itself.
                const int pick = int(rng.bounded(texts.size()));
                c.exec(QStringLiteral("INSERT INTO JoinItem (seq, tk, nk, code) VALUES (?,?,?,?)"),
                       QVariantList{seq, texts[pick], pick == 6 ? null : QVariant(pick), QStringLiteral("c%1").arg(rng.bounded(1000), 3, 10, QLatin1Char('0'))});
            }
            tx.commit();
        }
        // Renders a cell as text, with null as "null", so each row compares as one joined string.
        auto cell = [](const QVariant &v) { return v.isNull() ? QStringLiteral("null") : v.toString(); };
        const bool pg = TestDb::currentEngine() == Engine::PostgreSQL;
        const QString byBytes = pg ? QStringLiteral(" COLLATE \"C\"") : QString();
        QStringList expected;
        {
            // The reference is the engine's inner join, ordered as the dataset is asked to order
            // (rcode, then code, both by bytes with null as empty), with seq breaking ties.
            QSqlQuery q = c.query(QStringLiteral("SELECT i.seq, r.rcode, r.rname, r.amount, i.code FROM JoinItem i INNER JOIN JoinRef r ON i.%1 = r.%1 "
                                                 "ORDER BY COALESCE(r.rcode,'')%2, COALESCE(i.code,'')%2, i.seq")
                                      .arg(key, byBytes));
            while (q.next()) {
                QStringList cells;
                for (int f = 0; f < 5; ++f)
                    cells << cell(q.value(f));
                expected << cells.join(QLatin1Char('|'));
            }
        }
        // With 5 of 7 picks matching, about 300 × 5/7 ≈ 214 rows are expected; the bounds only
        // confirm that some rows dropped out and most stayed.
        QVERIFY(expected.size() > 150 && expected.size() < 280); // some rows have no match

        struct Restore {
            ~Restore() { Dataset::setParallelRows(100000); }
        } restore;
        for (const qint64 parallelFrom : {qint64(100000), qint64(10)}) {
            Dataset::setParallelRows(parallelFrom);
            Dataset ds(&c);
            ds.setReadOnly(true);
            // The key is selected as Link while setJoin names link, so the key column is found
            // whatever its case.
            ds.setSql(QStringLiteral("SELECT seq, %1 AS Link, code FROM JoinItem ORDER BY seq").arg(key));
            ds.setJoin(QStringLiteral("link"), QStringLiteral("SELECT %1, rcode, rname, amount FROM JoinRef").arg(key));
            // rcode B belongs to keys a and c, so those rows fall back to code and then to
            // statement order.
            ds.setRowOrder({QStringLiteral("rcode"), QStringLiteral("code")});
            for (int pass = 0; pass < 2; ++pass) { // open, then requery
                // The second pass must match as well, so the join and row order are redone on
                // requery, not just kept from the first open.
                pass == 0 ? ds.open() : ds.requery();
                // PostgreSQL reports unquoted names in lower case, so the list is lower-cased
                // before comparing.
                QCOMPARE(ds.fieldNames().join(QLatin1Char(',')).toLower(), QStringLiteral("seq,rcode,rname,amount,code"));
                // amount is typed Double although one JoinRef row holds null in it.
                QCOMPARE(ds.field(3).type, FieldType::Double);
                QStringList got;
                for (int r = 0; r < ds.recordCount(); ++r) {
                    QStringList cells;
                    for (int f = 0; f < 5; ++f)
                        cells << cell(ds.valueAt(r, f));
                    got << cells.join(QLatin1Char('|'));
                }
                QCOMPARE(got, expected);
            }
        }
        // a key column the statement does not have is a mistake in the program
        Dataset wrong(&c);
        wrong.setSql(QStringLiteral("SELECT seq FROM JoinItem"));
        wrong.setJoin(QStringLiteral("missing"), QStringLiteral("SELECT tk, rcode FROM JoinRef"));
        // The bad key makes open throw and leaves the dataset closed.
        QVERIFY_THROWS_EXCEPTION(DataError, wrong.open());
        QVERIFY(!wrong.isOpen());
    }

    // A large list is read in two halves of the table's keys at once (SQLite);
    // what it holds is what one reading would hold, parameters bound in both
    // halves, and no lock is left behind.
    void splitReadHoldsWhatOneReadHolds()
    {
        const ParallelFromFewRows parallel;
        Connection &c = db->conn();
        {
            Transaction tx(c);
            // 400 items: Id 3i, Code c plus 400 − i in four digits, a null Department when i is a
            // multiple of 3, and BuyDate 1 January 2024 plus i days.
            for (int i = 1; i <= 400; ++i)
                c.exec(QStringLiteral("INSERT INTO Asset (Id, Code, Department, BuyDate) VALUES (?,?,?,?)"),
                       QVariantList{i * 3, QStringLiteral("c%1").arg(400 - i, 4, 10, QLatin1Char('0')), i % 3 ? QVariant(QStringLiteral("部门%1").arg(i % 5)) : QVariant(),
                                    QDate(2024, 1, 1).addDays(i)});
            tx.commit();
        }
        // Two named parameters check that both halves of a split read get the same bound values.
        const QString sql = QStringLiteral("SELECT Code, Department, BuyDate FROM Asset WHERE BuyDate < :at AND Code <> :skip");
        // read builds the same dataset with or without the split table, ordered by department then
        // code so both results can be compared row by row.
        auto read = [&](bool split) {
            Dataset ds(&c);
            ds.setSql(sql);
            ds.setParam(QStringLiteral("at"), QDate(2024, 6, 1));
            ds.setParam(QStringLiteral("skip"), QStringLiteral("c0300"));
            ds.setRowOrder({QStringLiteral("Department"), QStringLiteral("Code")});
            if (split)
                ds.setSplitTable(QStringLiteral("Asset"));
            ds.open();
            QStringList rows;
            for (int r = 0; r < ds.recordCount(); ++r)
                rows << ds.valueAt(r, 1).toString() + QLatin1Char('/') + ds.valueAt(r, 0).toString() + QLatin1Char('/')
                            + ds.valueAt(r, 2).toDate().toString(Qt::ISODate);
            return rows;
        };
        const QStringList whole = read(false);
        // Worked: 2024 is a leap year, so 1 June is 152 days after 1 January and i = 1 … 151
        // qualify; c0300 is i = 100, inside that range.
        QCOMPARE(whole.size(), 150); // 151 bought on 2 January … 31 May, less the one skipped
        QCOMPARE(read(true), whole);
        // the window's connection let the write lock go: another user saves at once
        auto other = db->openAnother();
        // Id 3 is the first item; exec returns the rows changed, so 1 means the other connection
        // wrote without waiting.
        QCOMPARE(other->exec(QStringLiteral("UPDATE Asset SET Name = 'x' WHERE Id = 3")), 1);
    }

    // While another user holds the write lock (a save under way), a list is
    // read all the same, on one connection, without what that save has not
    // committed yet.
    void splitReadWhileAnotherUserSaves()
    {
        const ParallelFromFewRows parallel;
        Connection &c = db->conn();
        addSpreadItems(50);
        auto other = db->openAnother();
        // The other connection's transaction stays open to the end of the slot, so its insert of
        // Id 1000 is uncommitted during the read.
        Transaction saving(*other);
        other->exec(QStringLiteral("INSERT INTO Asset (Id, Code) VALUES (1000, 'unsaved')"));
        Dataset ds(&c);
        ds.setSql(QStringLiteral("SELECT Code FROM Asset WHERE Id > 0"));
        ds.setSplitTable(QStringLiteral("Asset"));
        ds.setRowOrder({QStringLiteral("Code")});
        ds.open();
        // Only the 50 committed items, Ids 10 … 500, are read.
        QCOMPARE(ds.recordCount(), 50);
        QVERIFY(!ds.locate(QStringLiteral("Code"), QStringLiteral("unsaved")));
    }

    // Inside a transaction only this connection sees what it wrote: the
    // statement is read on it, not in halves on connections of their own.
    void splitReadInsideATransactionSeesItsOwnRows()
    {
        const ParallelFromFewRows parallel;
        Connection &c = db->conn();
        addSpreadItems(50);
        // The transaction is never committed, so the row 'mine' exists only for this connection.
        Transaction tx(c);
        c.exec(QStringLiteral("INSERT INTO Asset (Id, Code) VALUES (1000, 'mine')"));
        Dataset ds(&c);
        ds.setSql(QStringLiteral("SELECT Code FROM Asset WHERE Id > 0"));
        ds.setSplitTable(QStringLiteral("Asset"));
        ds.open();
        // The 50 committed items plus this connection's own uncommitted row.
        QCOMPARE(ds.recordCount(), 51);
        QVERIFY(ds.locate(QStringLiteral("Code"), QStringLiteral("mine")));
    }

    // A statement that fails while its halves are read reports the engine's
    // error, opens nothing and leaves no lock behind.
    void splitReadFailureIsReported()
    {
        const ParallelFromFewRows parallel;
        Connection &c = db->conn();
        addSpreadItems(50);
        Dataset ds(&c);
        // fails as rows are stepped through, not when the statement is prepared
        ds.setSql(TestDb::currentEngine() == Engine::SQLite ? QStringLiteral("SELECT Code FROM Asset WHERE abs(CASE WHEN Id > 250 THEN -9223372036854775808 ELSE 1 END) > 0")
                                                            : QStringLiteral("SELECT Code FROM Asset WHERE 1 / (Id - 250) > -5"));
        ds.setSplitTable(QStringLiteral("Asset"));
        QVERIFY_THROWS_EXCEPTION(DataError, ds.open());
        QVERIFY(!ds.isOpen());
        auto other = db->openAnother();
        // Id 10 is the first of the spread items, so exactly one row changes.
        QCOMPARE(other->exec(QStringLiteral("UPDATE Asset SET Name = 'x' WHERE Id = 10")), 1);
    }

    // Many rows in through one COPY (PostgreSQL, an acquisition's tally):
    // every value arrives as it was sent, and when the server refuses a row
    // none of the rows is kept.
    // PostgreSQL rows come in binary form when every column has one we read;
    // a value reads the same either way, the extremes included. A numeric
    // column (no binary form read) brings the whole result as text.
    void binaryAndTextFormsAgree()
    {
        if (TestDb::currentEngine() != Engine::PostgreSQL)
            QSKIP("the binary form is PostgreSQL's");
        // Four rows over twelve types: the first two hold ordinary and edge values such as the
        // lowest INTEGER and the highest SMALLINT, the third infinite dates with nulls elsewhere,
        // the fourth a sub-millisecond time and a leap day in 2400.
        const QString values = QStringLiteral(
            "SELECT * FROM (VALUES "
            "(true, CAST(-5 AS SMALLINT), -2147483648, CAST(9007199254740993 AS BIGINT), CAST(1.5 AS REAL), CAST(0.1 AS DOUBLE PRECISION), "
            " CAST('1999-12-31 23:59:59.999999' AS TIMESTAMP), CAST('1970-01-01' AS DATE), CAST('中文' AS VARCHAR(10)), CAST('ab' AS CHAR(4)), 'text', CAST('n' AS NAME)), "
            "(false, CAST(32767 AS SMALLINT), 7, CAST(-1 AS BIGINT), CAST(-0.25 AS REAL), CAST(-1e300 AS DOUBLE PRECISION), "
            " CAST('2026-12-11 10:20:30.123456' AS TIMESTAMP), CAST('0001-01-01' AS DATE), CAST('' AS VARCHAR(10)), NULL, NULL, NULL), "
            "(NULL, NULL, NULL, NULL, NULL, NULL, CAST('infinity' AS TIMESTAMP), CAST('-infinity' AS DATE), NULL, NULL, NULL, NULL), "
            "(NULL, NULL, NULL, NULL, NULL, NULL, CAST('1900-03-01 00:00:00.0005' AS TIMESTAMP), CAST('2400-02-29' AS DATE), NULL, NULL, NULL, NULL)"
            ") v(b, i2, i4, i8, f4, f8, ts, d, vc, ch, tx, nm)");
        // read collects the first 12 columns of every row, so the extra NUMERIC column of the text
        // form is never compared.
        auto read = [&](const QString &sql) {
            Dataset ds(&db->conn());
            ds.setSql(sql);
            ds.open();
            QList<QVariantList> rows;
            for (int r = 0; r < ds.recordCount(); ++r) {
                QVariantList row;
                for (int f = 0; f < 12; ++f)
                    row << ds.valueAt(r, f);
                rows << row;
            }
            return rows;
        };
        const QList<QVariantList> binary = read(values);
        // Wrapping the same rows and adding a NUMERIC column switches the whole result to text
        // form, so the two lists compare binary and text readings of the same values.
        const QList<QVariantList> text = read(QStringLiteral("SELECT *, CAST(1 AS NUMERIC) AS n FROM (%1) w").arg(values));
        QCOMPARE(binary.size(), 4);
        QCOMPARE(binary, text);
        // a few values spelled out, so both forms cannot be wrong alike
        QCOMPARE(binary[0][0].toLongLong(), 1);
        QCOMPARE(binary[0][3].toLongLong(), Q_INT64_C(9007199254740993));
        QCOMPARE(binary[1][5].toDouble(), -1e300);
        // Microseconds are cut to milliseconds: .999999 gives 999, .123456 gives 123, and .0005
        // below gives 0, not 1, so extra digits are dropped rather than rounded.
        QCOMPARE(binary[0][6].toDateTime(), QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999)));
        QCOMPARE(binary[1][6].toDateTime(), QDateTime(QDate(2026, 12, 11), QTime(10, 20, 30, 123)));
        QCOMPARE(binary[3][6].toDateTime(), QDateTime(QDate(1900, 3, 1), QTime(0, 0)));
        QCOMPARE(binary[1][7].toDate(), QDate(1, 1, 1));
        QVERIFY(binary[2][6].isNull() && binary[2][7].isNull()); // infinity has no date
        QCOMPARE(binary[0][8].toString(), QStringLiteral("中文"));
        // CHAR(4) keeps its padding: 'ab' reads back as "ab" followed by two spaces.
        QCOMPARE(binary[0][9].toString(), QStringLiteral("ab  "));
        QVERIFY(binary[1][9].isNull());
        // a statement the server refuses names the server's reason
        Dataset bad(&db->conn());
        bad.setSql(QStringLiteral("SELECT nosuchcolumn FROM Units"));
        try {
            bad.open();
            QFAIL("no error");
        } catch (const DataError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("nosuchcolumn")), qPrintable(e.message()));
        }
    }

    void copyRowsKeepsEveryValue()
    {
        if (TestDb::currentEngine() != Engine::PostgreSQL)
            QSKIP("COPY is PostgreSQL's");
        Connection &c = db->conn();
        // Tab, newline, backslash, both quotes, carriage return, the two characters \N (COPY's
        // text null marker), Chinese and the empty text must all arrive unchanged, and the last
        // two must not turn into null.
        const QStringList names{QStringLiteral("tab\there"), QStringLiteral("line\nbreak"), QStringLiteral("back\\slash"), QStringLiteral("quote'\""),
                                QStringLiteral("\\N"), QStringLiteral("中文"), QString(""), QStringLiteral("cr\rx")};
        const QStringList columns{QStringLiteral("Code"), QStringLiteral("Name"), QStringLiteral("Price"), QStringLiteral("BuyDate"), QStringLiteral("State")};
        {
            Transaction tx(c);
            // The callback fills one row's values for index i in the order of columns; Price is
            // null for even i and State is i, which the read-back orders by.
            c.copyRows(QStringLiteral("Asset"), columns, names.size(), [&](qint64 i, QVariantList &v) {
                v << QStringLiteral("c%1").arg(i) << names[int(i)] << (i % 2 ? QVariant(1.0 / 3 + double(i)) : QVariant())
                  << c.dialect().toDb(QDate(2024, 1, 1).addDays(i)) << int(i);
            });
            tx.commit();
        }
        {
            QSqlQuery q = c.query(QStringLiteral("SELECT Code, Name, Price, BuyDate, State FROM Asset ORDER BY State"));
            for (int i = 0; i < names.size(); ++i) {
                QVERIFY(q.next());
                QCOMPARE(q.value(0).toString(), QStringLiteral("c%1").arg(i));
                // Each name must come back exactly as it was sent.
                QCOMPARE(q.value(1).toString(), names[i]);
                QVERIFY(!q.value(1).isNull());
                // Only odd rows were given a Price, so even rows must read null.
                QCOMPARE(q.value(2).isNull(), i % 2 == 0);
                if (i % 2)
                    QCOMPARE(q.value(2).toDouble(), 1.0 / 3 + double(i));
                QCOMPARE(q.value(3).toDate(), QDate(2024, 1, 1).addDays(i));
            }
            QVERIFY(!q.next());
        }
        {
            Transaction tx(c);
            // The third of three rows has a 61-character name; the server refuses it and copyRows
            // throws, so the transaction is never committed.
            QVERIFY_THROWS_EXCEPTION(DataError, c.copyRows(QStringLiteral("Asset"), columns, 3, [&](qint64 i, QVariantList &v) {
                v << QStringLiteral("n%1").arg(i) << QString(i == 2 ? 61 : 5, QLatin1Char('x')) << 1.0 << QVariant() << 0; // Name holds 60
            }));
        }
        // Only the eight earlier rows remain and none of the three n rows was kept.
        QCOMPARE(c.scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt(), names.size());
        QCOMPARE(c.scalar(QStringLiteral("SELECT count(*) FROM Asset WHERE Code LIKE 'n%'")).toInt(), 0);
    }

    void appendEditDeleteRoundTrip()
    {
        insertUnits({QStringLiteral("台"), QStringLiteral("件"), QStringLiteral("套")});
        Dataset ds(&db->conn());
        ds.setTable(QStringLiteral("Units"));
        ds.open();
        QCOMPARE(ds.recordCount(), 3);
        QVERIFY(!ds.hasPendingUpdates());

        // locate moves the cursor to 件, so the edit below applies to that row.
        ds.locate(QStringLiteral("Name"), QStringLiteral("件"));
        ds.setValue(QStringLiteral("name"), QStringLiteral("個"));   // case-insensitive column
        ds.post();
        ds.locate(QStringLiteral("Name"), QStringLiteral("套"));
        ds.remove();
        ds.append();
        ds.setValue(QStringLiteral("Name"), QStringLiteral("把"));
        ds.post();
        QVERIFY(ds.hasPendingUpdates());
        // Three pending changes: the edit, the removal and the insert.
        QCOMPARE(ds.pendingCount(), 3);
        QVERIFY(ds.value(QStringLiteral("Id")).isNull()); // id comes from the engine at save

        // After the save Units holds the edited and the new name in Id order, and 套 is gone.
        save(ds);
        QVERIFY(!ds.hasPendingUpdates());
        QCOMPARE(unitNames(), (QStringList{QStringLiteral("台"), QStringLiteral("個"), QStringLiteral("把")}));
        QVERIFY(ds.asInt(QStringLiteral("Id")) > 3); // the new row learnt its id
    }

    void quotesAndWildcardsArriveUnchanged()
    {
        Dataset ds(&db->conn());
        ds.setTable(QStringLiteral("Firm"));
        ds.open();
        // The text holds both quote kinds, LIKE wildcards, a backslash, a statement separator and
        // a comment marker; it must be stored and read back character for character.
        const QString nasty = QStringLiteral("O'Brien \"100%\" _a\\b;--");
        ds.append();
        ds.setValue(QStringLiteral("Name"), nasty);
        // The appended row is still in edit when save is called; the check shows it was written
        // all the same.
        save(ds);
        QCOMPARE(db->conn().scalar(QStringLiteral("SELECT Name FROM Firm")).toString(), nasty);
        ds.requery();
        QCOMPARE(ds.asString(QStringLiteral("Name")), nasty);
    }

    void failedSaveKeepsEveryPendingRow()
    {
        insertUnits({QStringLiteral("台")});
        Dataset ds(&db->conn());
        ds.setTable(QStringLiteral("Units"));
        ds.open();
        // Three pending rows: 台 renamed to 台套, a new 件, and a new row with the explicit Id 1.
        ds.setValue(QStringLiteral("Name"), QStringLiteral("台套"));
        // No post comes between the edit and each append; pendingCount 3 below shows both were
        // kept.
        ds.append();
        ds.setValue(QStringLiteral("Name"), QStringLiteral("件"));
        ds.append();
        // An explicit id that the table already holds: the insert fails at the engine.
        ds.setValue(QStringLiteral("Id"), 1);
        ds.setValue(QStringLiteral("Name"), QStringLiteral("坏"));
        ds.post();
        QVERIFY_THROWS_EXCEPTION(DataError, save(ds));
        // None of the three changes reached the table: Units still holds only 台.
        QCOMPARE(unitNames(), QStringList{QStringLiteral("台")});
        QCOMPARE(ds.pendingCount(), 3);
        ds.first();
        QCOMPARE(ds.asString(QStringLiteral("Name")), QStringLiteral("台套"));
        ds.next();
        QVERIFY(ds.value(QStringLiteral("Id")).isNull()); // no id handed out by the failed try
        ds.next();
        // The cursor is on the third row, the one with the clashing Id.
        ds.remove(); // drop the bad row: the rest saves
        save(ds);
        QCOMPARE(unitNames(), (QStringList{QStringLiteral("台套"), QStringLiteral("件")}));
    }

    void optimisticConflictRefusesAndKeepsChange()
    {
        insertUnits({QStringLiteral("台")});
        auto other = db->openAnother();
        Dataset mine(&db->conn()), theirs(other.get());
        // Both datasets read the same single row, each on its own connection.
        for (Dataset *d : {&mine, &theirs}) {
            d->setTable(QStringLiteral("Units"));
            d->open();
        }
        theirs.setValue(QStringLiteral("Name"), QStringLiteral("他的"));
        {
            Transaction tx(*other);
            // theirs follows the full save sequence: applyUpdates inside a transaction, commit,
            // then commitUpdates.
            theirs.applyUpdates();
            tx.commit();
            theirs.commitUpdates();
        }
        mine.setValue(QStringLiteral("Name"), QStringLiteral("我的"));
        try {
            Transaction tx(db->conn());
            // applyUpdates throws, so tx.commit is never reached and the transaction ends
            // uncommitted.
            mine.applyUpdates();
            tx.commit();
            QFAIL("a save over another user's change must be refused");
        } catch (const DataError &e) {
            QCOMPARE(e.kind(), DataError::Conflict);
        }
        // The refused change is still pending and still shows in mine, while the table keeps the
        // other user's value.
        QVERIFY(mine.hasPendingUpdates());
        QCOMPARE(mine.asString(QStringLiteral("Name")), QStringLiteral("我的"));
        QCOMPARE(unitNames(), QStringList{QStringLiteral("他的")});

        // Deleting a row another user deleted is a conflict too.
        Dataset again(&db->conn());
        again.setTable(QStringLiteral("Units"));
        again.open();
        other->exec(QStringLiteral("DELETE FROM Units"));
        // Removes a row the other connection has already deleted.
        again.remove();
        Transaction tx(db->conn());
        QVERIFY_THROWS_EXCEPTION(DataError, again.applyUpdates());
    }

    void textLongerThanItsColumnIsRefused()
    {
        Dataset ds(&db->conn());
        ds.setTable(QStringLiteral("Units")); // Name is Text(10)
        ds.open();
        ds.append();
        ds.setValue(QStringLiteral("Name"), QStringLiteral("一二三四五六七八九十")); // ten characters fit
        try {
            // The refusal comes at setValue, before any post, and the field keeps its earlier
            // ten-character value.
            ds.setValue(QStringLiteral("Name"), QStringLiteral("一二三四五六七八九十一"));
            QFAIL("eleven characters must be refused");
        } catch (const DataError &e) {
            QCOMPARE(e.kind(), DataError::Validation);
            // The message must name the column's label and its limit of 10.
            QVERIFY2(e.message().contains(QStringLiteral("计量单位")) && e.message().contains(QStringLiteral("10")), qPrintable(e.message()));
        }
        QCOMPARE(ds.asString(QStringLiteral("Name")), QStringLiteral("一二三四五六七八九十"));
        // The database refuses it as well, whatever writes it.
        QVERIFY_THROWS_EXCEPTION(DataError, db->conn().exec(QStringLiteral("INSERT INTO Units (Name) VALUES (?)"),
                                                             QVariantList{QStringLiteral("一二三四五六七八九十一")}));
    }

    void typedValuesAndDates()
    {
        Dataset ds(&db->conn());
        ds.setTable(QStringLiteral("Asset"));
        ds.open();
        ds.append();
        ds.setValue(QStringLiteral("Code"), QStringLiteral("00010001"));
        ds.setValue(QStringLiteral("Price"), 1234.5);
        ds.setValue(QStringLiteral("BuyDate"), QDate(2024, 3, 15));
        // BuildDate is given as text with slashes and no leading zeros, on 29 February of a leap
        // year; the dataset turns it into a date.
        ds.setValue(QStringLiteral("BuildDate"), QStringLiteral("2024/2/29"));
        ds.setValue(QStringLiteral("State"), 1);
        // 30 February does not exist and "abc" is not a number; the values read back below show
        // both refused settings left the row unchanged.
        QVERIFY_THROWS_EXCEPTION(DataError, ds.setValue(QStringLiteral("BuyDate"), QStringLiteral("2024-02-30")));
        QVERIFY_THROWS_EXCEPTION(DataError, ds.setValue(QStringLiteral("Price"), QStringLiteral("abc")));
        save(ds);

        Dataset back(&db->conn());
        back.setSql(QStringLiteral("SELECT * FROM Asset WHERE BuyDate >= :from AND BuyDate < :to"));
        back.setUpdateTable(QStringLiteral("Asset"));
        // The half-open range from 15 to 16 March picks out just the one saved row.
        back.setParam(QStringLiteral("from"), QDate(2024, 3, 15));
        back.setParam(QStringLiteral("to"), QDate(2024, 3, 16));
        back.open();
        QCOMPARE(back.recordCount(), 1);
        QCOMPARE(back.asDate(QStringLiteral("BuyDate")), QDate(2024, 3, 15));
        QCOMPARE(back.asDate(QStringLiteral("BuildDate")), QDate(2024, 2, 29));
        QCOMPARE(back.asDouble(QStringLiteral("Price")), 1234.5);
        QCOMPARE(back.asInt(QStringLiteral("State")), 1);
        QVERIFY(back.isNull(QStringLiteral("DiscardDate")));
        // Name was never set, so it is null in the table.
        QCOMPARE(back.asString(QStringLiteral("Name")), QString()); // null reads as empty text
        // Code reports a width of 30.
        QCOMPARE(back.field(back.fieldIndex(QStringLiteral("Code"))).width, 30);
    }

    void filtersOfTheWindows_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("codes");
        QTest::newRow("equals text") << "Parent_id='0001'" << QStringList{"000101", "000102"};
        QTest::newRow("like prefix") << "type like '0001%'" << QStringList{"000101", "000102", "0001"};
        // States 0, 1 and 0 are below 3; 000102 has state 4.
        QTest::newRow("number less") << "state<3" << QStringList{"0001", "000101", "0002"};
        // id=2 matches the second row inserted, 000101.
        QTest::newRow("id equals") << "id=2" << QStringList{"000101"};
        // States 0 and 4 belong to 0001, 0002 and 000102, and all three codes start with 00.
        QTest::newRow("and/or/brackets") << "(state=0 or state=4) and type like '00%'" << QStringList{"0001", "0002", "000102"};
        QTest::newRow("not like") << "not type like '0001%'" << QStringList{"0002"};
        // 0002's parent is null, and the empty text matches it.
        QTest::newRow("empty text matches null") << "Parent_id=''" << QStringList{"0002"};
        QTest::newRow("blank keeps all") << "  " << QStringList{"0001", "000101", "000102", "0002"};
    }
    void filtersOfTheWindows()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, codes);
        // Code doubles as the type; Parent_Id in Summary-less Department rows is not needed here.
        const struct { const char *code; const char *parent; int state; } rows[] = {
            {"0001", "00", 0}, {"000101", "0001", 1}, {"000102", "0001", 4}, {"0002", nullptr, 0}};
        // Each row stores its code both as Code and as Type, and its parent code in Summary, which
        // the statement renames Parent_Id; 0002 has a null parent.
        for (const auto &r : rows)
            db->conn().exec(QStringLiteral("INSERT INTO Asset (Code, Type, State, Summary) VALUES (?,?,?,?)"),
                            QVariantList{QString::fromLatin1(r.code), QString::fromLatin1(r.code), r.state,
                                         r.parent ? QVariant(QString::fromLatin1(r.parent)) : QVariant()});
        Dataset ds(&db->conn());
        ds.setSql(QStringLiteral("SELECT Id, Code, Type, State, Summary AS Parent_Id FROM Asset ORDER BY Id"));
        ds.open();
        // Column names in the filters match whatever their case (Parent_id, state, type, id).
        ds.setFilterText(filter);
        ds.setFiltered(true);
        QStringList got;
        for (ds.first(); !ds.eof(); ds.next())
            got << ds.asString(QStringLiteral("Code"));
        // Both lists are sorted because only which rows pass matters, not their order.
        got.sort();
        codes.sort();
        QCOMPARE(got, codes);
    }

    void badFilterTextIsRefusedAndChangesNothing()
    {
        insertUnits({QStringLiteral("台"), QStringLiteral("件")});
        Dataset ds(&db->conn());
        ds.setTable(QStringLiteral("Units"));
        ds.open();
        ds.setFilterText(QStringLiteral("Name='台'"));
        ds.setFiltered(true);
        // An unclosed quote, an unknown column, an unknown operator and a dangling and are each
        // refused by setFilterText itself.
        for (const char *bad : {"Name='unclosed", "Nosuch=1", "Name ~ 3", "Id='x' and"})
            QVERIFY_THROWS_EXCEPTION(DataError, ds.setFilterText(QString::fromLatin1(bad)));
        // After every refusal the earlier filter still applies and still shows its one row.
        QCOMPARE(ds.recordCount(), 1);
        QCOMPARE(ds.filterText(), QStringLiteral("Name='台'"));
    }

    void likePatterns_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("match");
        // % and * match any run, _ and ? one character; the pattern must cover the whole text, and
        // case counts.
        QTest::newRow("prefix") << "abc" << "a%" << true;
        QTest::newRow("suffix") << "abc" << "%c" << true;
        QTest::newRow("inside") << "abc" << "%b%" << true;
        QTest::newRow("one character") << "abc" << "a_c" << true;
        QTest::newRow("star and question mark") << "abc" << "a?*" << true;
        QTest::newRow("whole text only") << "abc" << "ab" << false;
        QTest::newRow("pattern longer") << "ab" << "abc" << false;
        QTest::newRow("case counts") << "ABC" << "a%" << false;
        QTest::newRow("empty by run") << "" << "%" << true;
        QTest::newRow("empty by empty") << "" << "" << true;
        QTest::newRow("empty needs one") << "" << "_" << false;
        // Brackets make % and _ literal, and an unclosed bracket is taken as plain text.
        QTest::newRow("bracketed percent") << "a%b" << "a[%]b" << true;
        QTest::newRow("bracketed percent is literal") << "axb" << "a[%]b" << false;
        QTest::newRow("bracketed underscore") << "a_b" << "a[_]b" << true;
        QTest::newRow("unclosed bracket is literal") << "[x" << "[x" << true;
        // %bc must not stop at the first bc, which would leave "bc" over; it has to take "abc".
        QTest::newRow("run must give back") << "abcbc" << "%bc" << true;
        QTest::newRow("two runs") << "mississippi" << "m%issip%i" << true;
        QTest::newRow("two runs, no match") << "mississippi" << "m%issip%x" << false;
        QTest::newRow("chinese") << "办公桌椅" << "办%椅" << true;
        // Fifteen runs over sixty characters: tried one split at a time this
        // never finishes; it must answer at once.
        const QString runs = QStringLiteral("%a").repeated(15) + QStringLiteral("%b");
        // Sixty a's and no b: no split of the runs can match.
        QTest::newRow("many runs, no match") << QString(60, QLatin1Char('a')) << runs << false;
        QTest::newRow("many runs, match") << QString(60, QLatin1Char('a')) + QLatin1Char('b') << runs << true;
    }
    void likePatterns()
    {
        QFETCH(QString, text);
        QFETCH(QString, pattern);
        QFETCH(bool, match);
        // likeMatch is called directly, with no dataset involved.
        QCOMPARE(likeMatch(text, pattern), match);
    }

    // Texts nested or chained beyond reason are refused with a message rather
    // than overflowing the stack or taking minutes; texts at the limits still work.
    void runawayFilterTextIsRefused_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("fault");
        const QString repeat = QStringLiteral("Name='台'");
        QTest::newRow("20000 brackets") << QString(20000, QLatin1Char('(')) + repeat + QString(20000, QLatin1Char(')'))
                                        << QStringLiteral("嵌套太深");
        QTest::newRow("30000 nots") << QStringLiteral("not ").repeated(30000) + repeat << QStringLiteral("嵌套太深");
        // 65 is one bracket over the 64 accepted below.
        QTest::newRow("65 brackets") << QString(65, QLatin1Char('(')) + repeat + QString(65, QLatin1Char(')'))
                                     << QStringLiteral("嵌套太深");
        // Thirty thousand copies of one comparison, joined below by and or, for the first 257, by
        // or.
        QStringList many(30000, repeat);
        QTest::newRow("30000 ands") << many.join(QStringLiteral(" and ")) << QStringLiteral("比较太多");
        // 257 comparisons is one over the 256 accepted below.
        QTest::newRow("257 ors") << many.mid(0, 257).join(QStringLiteral(" or ")) << QStringLiteral("比较太多");
    }
    void runawayFilterTextIsRefused()
    {
        QFETCH(QString, filter);
        QFETCH(QString, fault);
        insertUnits({QStringLiteral("台"), QStringLiteral("件")});
        Dataset ds(&db->conn());
        ds.setTable(QStringLiteral("Units"));
        ds.open();
        ds.setFilterText(QStringLiteral("Name='件'"));
        ds.setFiltered(true);
        try {
            ds.setFilterText(filter);
            QFAIL("a runaway filter text was accepted");
        } catch (const DataError &e) {
            // On failure only the last 60 characters of the message are printed.
            QVERIFY2(e.message().contains(fault), qPrintable(e.message().right(60)));
        }
        // A refused text leaves the earlier filter and its one visible row in place.
        QCOMPARE(ds.filterText(), QStringLiteral("Name='件'"));
        QCOMPARE(ds.recordCount(), 1);

        // At the limits: 64 brackets, 256 comparisons.
        ds.setFilterText(QString(64, QLatin1Char('(')) + QStringLiteral("Name='台'") + QString(64, QLatin1Char(')')));
        QCOMPARE(ds.recordCount(), 1);
        QCOMPARE(ds.asString(QStringLiteral("Name")), QStringLiteral("台"));
        // 255 comparisons that match nothing plus one for 件 make exactly 256.
        QStringList most(255, QStringLiteral("Name='无'"));
        most << QStringLiteral("Name='件'");
        ds.setFilterText(most.join(QStringLiteral(" or ")));
        QCOMPARE(ds.recordCount(), 1);
        QCOMPARE(ds.asString(QStringLiteral("Name")), QStringLiteral("件"));
    }

    void sortIsStableWithNullsFirst()
    {
        // Worked ascending: the null price b first, then e 5.5, c 10, and a and d at 20 in their
        // read order, giving "becad"; descending keeps a before d and puts the null last, giving
        // "adceb".
        const struct { const char *name; QVariant price; } rows[] = {
            {"a", 20.0}, {"b", QVariant()}, {"c", 10.0}, {"d", 20.0}, {"e", 5.5}};
        for (const auto &r : rows)
            db->conn().exec(QStringLiteral("INSERT INTO Asset (Name, Price) VALUES (?,?)"),
                            QVariantList{QString::fromLatin1(r.name), r.price});
        Dataset ds(&db->conn());
        ds.setTable(QStringLiteral("Asset"));
        ds.open();
        auto names = [&] {
            QString s;
            for (int r = 0; r < ds.recordCount(); ++r)
                s += ds.valueAt(r, ds.fieldIndex(QStringLiteral("Name"))).toString();
            return s;
        };
        // The cursor is put on c so the check after the sort can show it stayed there.
        ds.locate(QStringLiteral("Name"), QStringLiteral("c"));
        ds.setSort(QStringLiteral("Price ASC"));
        QCOMPARE(names(), QStringLiteral("becad"));
        QCOMPARE(ds.asString(QStringLiteral("Name")), QStringLiteral("c")); // the current row stays
        ds.setSort(QStringLiteral("Price DESC"));
        QCOMPARE(names(), QStringLiteral("adceb"));
        ds.setSort(QStringLiteral("Name DESC"));
        QCOMPARE(names(), QStringLiteral("edcba"));
        // A sort on an unknown column is refused.
        QVERIFY_THROWS_EXCEPTION(DataError, ds.setSort(QStringLiteral("Nosuch ASC")));
    }

    // Names go in pinyin order (texts the collation holds equal, by their
    // bytes; nulls first); codes keep their byte order. Both for a few rows,
    // sorted by comparing, and for thousands, sorted by one rank per distinct
    // name, with few names repeated or one per row; and in a list's row order.
    void namesSortInPinyinOrderCodesByBytes_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("eachDistinct");
        QTest::newRow("a few rows") << 12 << false;
        QTest::newRow("thousands, few names") << 3000 << false;
        QTest::newRow("thousands, a name per row") << 3000 << true;
    }
    void namesSortInPinyinOrderCodesByBytes()
    {
        QFETCH(int, rows);
        QFETCH(bool, eachDistinct);
        const QStringList names{"张三", "李四", "王五", "艾伦", "赵六", "Apple", "apple", "", "阿姨", "办公桌", "B2", "10号"};
        const QStringList depts{"总务处", "财务处", "办公室"};
        {
            Transaction tx(db->conn());
            for (int i = 0; i < rows; ++i) {
                // Every thirteenth row (i % 13 == 12) has a null name; with eachDistinct the row
                // number is appended, so 3000 rows give 3000 distinct names.
                const QVariant name = i % 13 == 12 ? QVariant() : QVariant(names[i % 13] + (eachDistinct ? QString::number(i) : QString()));
                // Codes begin with B on even rows and a on odd rows, then the row number in five
                // digits, so byte order puts every B code before every a code.
                db->conn().exec(QStringLiteral("INSERT INTO Asset (Code, Name, Department) VALUES (?,?,?)"),
                                QVariantList{QStringLiteral("%1%2").arg(QChar(i % 2 ? 'a' : 'B')).arg(i, 5, 10, QLatin1Char('0')), name, depts[i % 3]});
            }
            tx.commit();
        }
        QCollator pinyin(QLocale(QLocale::Chinese, QLocale::China));
        pinyin.setCaseSensitivity(Qt::CaseInsensitive);
        // a may precede b when a is null, when the collator ranks a lower, or when the collator
        // ties and a's UTF-8 bytes are not greater; <= lets equal names stand side by side.
        auto inPinyinOrder = [&](const QVariant &a, const QVariant &b) { // a may stand before b
            if (a.isNull() || b.isNull())
                return a.isNull();
            const int c = pinyin.compare(a.toString(), b.toString());
            return c != 0 ? c < 0 : a.toString().toUtf8() <= b.toString().toUtf8();
        };
        Dataset ds(&db->conn());
        ds.setSql(QStringLiteral("SELECT Code, Name, Department FROM Asset"));
        ds.open();
        auto column = [&](int f) {
            QVariantList out;
            for (int r = 0; r < ds.recordCount(); ++r)
                out << ds.valueAt(r, f);
            return out;
        };
        ds.setSort(QStringLiteral("Name ASC"));
        QVariantList got = column(1);
        QCOMPARE(got.size(), rows);
        for (int r = 1; r < got.size(); ++r)
            QVERIFY2(inPinyinOrder(got[r - 1], got[r]), qPrintable(got[r - 1].toString() + " / " + got[r].toString()));
        if (!eachDistinct) { // by the sound, not by the bytes (张 李 王 艾 赵); Latin after the Chinese
            QStringList seen;
            for (const QVariant &v : got)
                if (!v.isNull() && !v.toString().isEmpty() && !seen.contains(v.toString()))
                    seen << v.toString();
            // Empty and null names are left out of seen, so the list begins at 10号.
            QCOMPARE(seen, (QStringList{"10号", "阿姨", "艾伦", "办公桌", "李四", "王五", "张三", "赵六", "Apple", "apple", "B2"}));
        }
        ds.setSort(QStringLiteral("Name DESC"));
        got = column(1);
        // The descending check swaps the arguments of the same predicate.
        for (int r = 1; r < got.size(); ++r)
            QVERIFY(inPinyinOrder(got[r], got[r - 1]));
        ds.setSort(QStringLiteral("Code ASC"));
        got = column(0);
        for (int r = 1; r < got.size(); ++r)
            QVERIFY(got[r - 1].toString().toUtf8() < got[r].toString().toUtf8()); // "B…" before "a…"
        QVERIFY(got.first().toString().startsWith('B'));

        // A list kept in the order of its departments, then codes.
        Dataset list(&db->conn());
        list.setSql(QStringLiteral("SELECT Code, Name, Department FROM Asset"));
        list.setRowOrder({QStringLiteral("Department"), QStringLiteral("Code")});
        list.open();
        QStringList groups;
        QString previousCode;
        for (int r = 0; r < list.recordCount(); ++r) {
            const QString dept = list.valueAt(r, 2).toString(), code = list.valueAt(r, 0).toString();
            // A department seen only once in groups shows its rows stay together; within one,
            // codes must rise by their bytes.
            if (groups.isEmpty() || groups.last() != dept) {
                groups << dept;
            } else {
                QVERIFY(previousCode.toUtf8() < code.toUtf8());
            }
            previousCode = code;
        }
        QCOMPARE(groups, (QStringList{"办公室", "财务处", "总务处"}));
    }

    void cursorAndBookmarks()
    {
        insertUnits({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        Dataset ds(&db->conn());
        ds.setTable(QStringLiteral("Units"));
        ds.open();
        QString walked;
        for (ds.first(); !ds.eof(); ds.next())
            walked += ds.asString(QStringLiteral("Name"));
        QCOMPARE(walked, QStringLiteral("abc"));
        QVERIFY(ds.eof());
        // After next runs past the last row, eof is true but the current row stays on c.
        QCOMPARE(ds.asString(QStringLiteral("Name")), QStringLiteral("c"));
        ds.prior();
        const Dataset::Bookmark b = ds.bookmark();
        ds.first();
        // prior on the first row sets bof.
        ds.prior();
        QVERIFY(ds.bof());
        QVERIFY(ds.gotoBookmark(b));
        QCOMPARE(ds.asString(QStringLiteral("Name")), QStringLiteral("b"));
        ds.setFilterText(QStringLiteral("Name='a'"));
        ds.setFiltered(true);
        // The bookmark points at b, which the filter now hides, so gotoBookmark reports failure.
        QVERIFY(!ds.gotoBookmark(b)); // hidden by the filter
        QVERIFY(!ds.locate(QStringLiteral("Name"), QStringLiteral("c")));

        Dataset empty(&db->conn());
        empty.setTable(QStringLiteral("Firm"));
        empty.open();
        empty.first();
        // On an empty table, first leaves both eof and bof set, no current row, and every value
        // null.
        QVERIFY(empty.eof() && empty.bof());
        QCOMPARE(empty.currentRow(), -1);
        QVERIFY(empty.value(QStringLiteral("Name")).isNull());
    }

    void cancelEditAndInsert()
    {
        insertUnits({QStringLiteral("a")});
        Dataset ds(&db->conn());
        ds.setTable(QStringLiteral("Units"));
        ds.open();
        ds.setValue(QStringLiteral("Name"), QStringLiteral("z"));
        // Cancelling an edit restores the value as read and leaves nothing pending.
        ds.cancel();
        QCOMPARE(ds.asString(QStringLiteral("Name")), QStringLiteral("a"));
        QVERIFY(!ds.hasPendingUpdates());
        // An append counts as pending until it is cancelled, which removes the row again.
        ds.append();
        QVERIFY(ds.hasPendingUpdates());
        ds.cancel();
        QCOMPARE(ds.recordCount(), 1);
        QVERIFY(!ds.hasPendingUpdates());
        // cancelUpdates puts every row back as read.
        ds.setValue(QStringLiteral("Name"), QStringLiteral("y"));
        ds.append();
        ds.setValue(QStringLiteral("Name"), QStringLiteral("new"));
        ds.first();
        ds.remove();
        // cancelUpdates undoes the edit, the unposted append and the removal together.
        ds.cancelUpdates();
        QCOMPARE(ds.recordCount(), 1);
        QCOMPARE(ds.asString(QStringLiteral("Name")), QStringLiteral("a"));
        QVERIFY(!ds.hasPendingUpdates());
    }

    void masterDetailByKeysAndByParams()
    {
        db->conn().exec(QStringLiteral("INSERT INTO Asset_Move (Id, Code, State) VALUES (7, 'm7', 0)"));
        db->conn().exec(QStringLiteral("INSERT INTO Asset_Move (Id, Code, State) VALUES (9, 'm9', 0)"));
        // Items: two under move 7 (AssetId 100 and 101) and one under move 9 (AssetId 102).
        for (int i = 0; i < 3; ++i)
            db->conn().exec(QStringLiteral("INSERT INTO Asset_Move_Item (MoveId, AssetId) VALUES (?,?)"), QVariantList{i < 2 ? 7 : 9, 100 + i});
        Dataset master(&db->conn()), items(&db->conn()), byParams(&db->conn());
        master.setTable(QStringLiteral("Asset_Move"));
        items.setTable(QStringLiteral("Asset_Move_Item"));
        master.open();
        items.open();
        // The detail field MoveId follows the master field Id, and the link applies at once,
        // showing move 7's two items.
        items.setMasterByKeys(&master, {QStringLiteral("MoveId")}, {QStringLiteral("Id")});
        QCOMPARE(items.recordCount(), 2);
        master.next();
        QCOMPARE(items.recordCount(), 1);
        QCOMPARE(items.asInt(QStringLiteral("AssetId")), 102);
        // The appended row takes MoveId 9 from the master's current row.
        items.append(); // belongs to the master's current row
        QCOMPARE(items.asInt(QStringLiteral("MoveId")), 9);
        items.setValue(QStringLiteral("AssetId"), 103);
        // Back on move 7 only its two items show, yet the new item under move 9 is still pending.
        master.first();
        QCOMPARE(items.recordCount(), 2);
        QVERIFY(items.hasPendingUpdates()); // the pending row sits under the other master row

        byParams.setSql(QStringLiteral("SELECT * FROM Asset_Move_Item WHERE MoveId = :Id ORDER BY Id"));
        byParams.setReadOnly(true);
        // The :Id parameter takes the master's Id; the master is on move 7 again, so two rows are
        // read.
        byParams.setMasterByParams(&master);
        QCOMPARE(byParams.recordCount(), 2);
        master.next();
        QCOMPARE(byParams.recordCount(), 1);
    }

    void lookupAndCalculatedFields()
    {
        db->conn().exec(QStringLiteral("INSERT INTO AssetType (Id, Code, Name, Parent_Id) VALUES ('0001','01','电脑','00')"));
        // 甲 has type 0001, which AssetType holds; 乙 has 0009, which it does not.
        db->conn().exec(QStringLiteral("INSERT INTO Asset (Name, Type, Price) VALUES ('甲','0001',10), ('乙','0009',2.5)"));
        Dataset types(&db->conn()), assets(&db->conn());
        types.setTable(QStringLiteral("AssetType"));
        types.open();
        assets.setTable(QStringLiteral("Asset"));
        // TypeName shows the Name of the types row whose Id equals the asset's Type.
        assets.addLookupField(QStringLiteral("TypeName"), QStringLiteral("Type"), &types, QStringLiteral("Id"), QStringLiteral("Name"));
        assets.addCalculatedField(QStringLiteral("Double"), FieldType::Double,
                                  [](const Dataset &d, int s) { return d.storageValue(s, QStringLiteral("Price")).toDouble() * 2; });
        assets.open();
        QCOMPARE(assets.asString(QStringLiteral("TypeName")), QStringLiteral("电脑"));
        QCOMPARE(assets.asDouble(QStringLiteral("Double")), 20.0);
        assets.next();
        // 乙's type has no row in types, so its lookup is null.
        QVERIFY(assets.isNull(QStringLiteral("TypeName")));
        // A lookup field cannot be written.
        QVERIFY_THROWS_EXCEPTION(DataError, assets.setValue(QStringLiteral("TypeName"), QStringLiteral("x")));
        // The lookup follows what the other dataset holds now.
        types.setValue(QStringLiteral("Name"), QStringLiteral("计算机"));
        assets.first();
        QCOMPARE(assets.asString(QStringLiteral("TypeName")), QStringLiteral("计算机"));
        // Reopening keeps the extra fields.
        assets.requery();
        // requery keeps both added fields.
        QVERIFY(assets.hasField(QStringLiteral("TypeName")) && assets.hasField(QStringLiteral("Double")));
    }

    void notificationsAreSuspendedAndModelFollows()
    {
        insertUnits({QStringLiteral("a"), QStringLiteral("b")});
        Dataset ds(&db->conn());
        ds.setTable(QStringLiteral("Units"));
        ds.open();
        DatasetModel model(&ds);
        // The model shows Name under the header 计量单位.
        model.addColumn(QStringLiteral("Name"), QStringLiteral("计量单位"));
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("计量单位"));
        QSignalSpy scrolled(&ds, &Dataset::currentRowChanged);
        QSignalSpy reset(&ds, &Dataset::layoutReset);
        // While controls are disabled, neither the move nor the filter sends a signal.
        ds.disableControls();
        ds.next();
        ds.setFilterText(QStringLiteral("Name='b'"));
        ds.setFiltered(true);
        QCOMPARE(scrolled.count(), 0);
        QCOMPARE(reset.count(), 0);
        ds.enableControls();
        // enableControls sends a single layoutReset covering everything done meanwhile, and the
        // model then shows only the filtered row.
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("b"));
        // An append shows up in the model at once, and so does the value set on the new row.
        ds.append();
        QCOMPARE(model.rowCount(), 2);
        ds.setValue(QStringLiteral("Name"), QStringLiteral("c"));
        QCOMPARE(model.data(model.index(1, 0)).toString(), QStringLiteral("c"));
    }
};

// QTEST_MAIN supplies main and runs every private slot; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(DatasetTest)
#include "tst_data_dataset.moc"
