#include "data/connection.h"
#include "data/errors.h"
#include "data/schema.h"
#include "data/states.h"
#include "support/testdb.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(Engine)

class SchemaTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestDb> db;

    // Column name -> width (0 for non-text) as the engine reports them.
    QHash<QString, int> columnsOf(const QString &table)
    {
        QHash<QString, int> out;
        // What the schema made, as its owner sees it (a level's login sees only the columns granted to it).
        Connection &c = db->owner();
        if (c.engine() == Engine::SQLite) {
            QSqlQuery q = c.query(QStringLiteral("PRAGMA table_info(%1)").arg(c.quote(table)));
            while (q.next()) {
                const QString type = q.value(2).toString();
                const int open = type.indexOf(QLatin1Char('('));
                out.insert(q.value(1).toString(), open > 0 ? type.mid(open + 1, type.size() - open - 2).toInt() : 0);
            }
        } else {
            QSqlQuery q = c.query(QStringLiteral("SELECT column_name, character_maximum_length FROM information_schema.columns "
                                                 "WHERE table_schema = current_schema() AND table_name = ?"),
                                  QVariantList{table.toLower()});
            while (q.next())
                out.insert(q.value(0).toString(), q.value(1).isNull() ? 0 : q.value(1).toInt());
        }
        return out;
    }

private slots:
    void initTestCase_data() { TestDb::addEngineRows(); }
    void init() { OPEN_TEST_DB(db); }
    void cleanup() { db.reset(); }

    void everyTableAndColumnWithItsWidth()
    {
        const QStringList expectedTables = {"Asset", "Asset_Add", "Asset_Move", "Asset_Move_Item", "Asset_Loan", "Asset_Service",
                                            "Asset_Discard", "AssetType", "Department", "Staffer", "Units", "Positions", "AddMode",
                                            "DecMode", "Factory", "Firm", "PopedomItem", "Depreciate", "SchemaVersion",
                                            "AuditLog"};
        QStringList present = db->conn().tables();
        for (QString &t : present)
            t = t.toLower();
        for (const QString &t : expectedTables)
            QVERIFY2(present.contains(t.toLower()), qPrintable(t));
        QCOMPARE(int(Schema::tables().size()), expectedTables.size());

        for (const TableDef &t : Schema::tables()) {
            const QHash<QString, int> cols = columnsOf(t.name);
            QCOMPARE(cols.size(), int(t.columns.size()));
            for (const ColumnDef &c : t.columns) {
                bool found = false;
                for (auto it = cols.cbegin(); it != cols.cend(); ++it) {
                    if (it.key().compare(c.name, Qt::CaseInsensitive) == 0) {
                        found = true;
                        if (c.type == ColumnType::Text)
                            QVERIFY2(it.value() == c.width, qPrintable(t.name + QLatin1Char('.') + c.name));
                    }
                }
                QVERIFY2(found, qPrintable(t.name + QLatin1Char('.') + c.name));
            }
        }
        // A few widths as the data model gives them.
        QCOMPARE(Schema::column(QStringLiteral("asset"), QStringLiteral("CODE"))->width, 30);
        QCOMPARE(Schema::column(QStringLiteral("Asset_Move_Item"), QStringLiteral("Place"))->width, 40);
        QCOMPARE(Schema::column(QStringLiteral("Staffer"), QStringLiteral("Postalcode"))->width, 6);
        QCOMPARE(Schema::column(QStringLiteral("Positions"), QStringLiteral("Name"))->width, 60);
        QCOMPARE(Schema::column(QStringLiteral("Staffer"), QStringLiteral("Photo"))->type, ColumnType::Picture);
    }

    void widthsAndRangesAreEnforcedByTheDatabase_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("Code 30 fits") << "INSERT INTO Asset (Code) VALUES (?)" << QVariant(QString(30, QChar(0x4E00))) << true;
        QTest::newRow("Code 31 refused") << "INSERT INTO Asset (Code) VALUES (?)" << QVariant(QString(31, QLatin1Char('x'))) << false;
        QTest::newRow("State 255 fits") << "INSERT INTO Asset (State) VALUES (?)" << QVariant(255) << true;
        QTest::newRow("State 256 refused") << "INSERT INTO Asset (State) VALUES (?)" << QVariant(256) << false;
        QTest::newRow("AddNumber 16 bits") << "INSERT INTO Asset_Add (AddNumber) VALUES (?)" << QVariant(40000) << false;
        QTest::newRow("bill code 12") << "INSERT INTO Asset_Loan (Code) VALUES (?)" << QVariant(QStringLiteral("2024031501xyz")) << false;
    }
    void widthsAndRangesAreEnforcedByTheDatabase()
    {
        QFETCH(QString, sql);
        QFETCH(QVariant, value);
        QFETCH(bool, accepted);
        bool ok = true;
        try {
            db->conn().exec(sql, QVariantList{value});
        } catch (const DataError &) {
            ok = false;
        }
        QCOMPARE(ok, accepted);
    }

    void seedRows()
    {
        Connection &c = db->owner(); // Staffer.Pass is the owner's to read
        QSqlQuery q = c.query(QStringLiteral("SELECT Code, czqx, Pass FROM Staffer"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("Admin"));
        QCOMPARE(q.value(1).toInt(), 3);
        QVERIFY(q.value(2).toString().isEmpty());
        QVERIFY(!q.next());
        QCOMPARE(c.scalar(QStringLiteral("SELECT count(*) FROM PopedomItem WHERE Id BETWEEN 0 AND 3")).toInt(), 4);
        QCOMPARE(Schema::storedVersion(c), Schema::CurrentVersion);
        QCOMPARE(Schema::inspect(c), Schema::State::Zentrav);
    }

    // The state names and the statements agree: the engine reads every
    // item's State as the program does (its note, in use, on the books,
    // written off), a number no state has and an empty State included; the
    // names the windows show read back to a state of that name.
    void itemStatesReadTheSameInStatements()
    {
        Connection &c = db->conn();
        const QString state = c.quote(QStringLiteral("State"));
        QList<QVariant> stored;
        for (int s = ItemState::InUse; s <= ItemState::Highest + 1; ++s)
            stored << s;
        stored << QVariant(QMetaType(QMetaType::Int));
        for (int i = 0; i < stored.size(); ++i)
            c.exec(QStringLiteral("INSERT INTO Asset (Code, %1) VALUES (?, ?)").arg(state), QVariantList{QString::number(i), stored[i]});
        const auto flag = [](const QString &test) { return QStringLiteral("CASE WHEN %1 THEN 1 ELSE 0 END").arg(test); };
        QSqlQuery q = c.query(QStringLiteral("SELECT Code, %1, %2, %3, %4, %5 FROM Asset ORDER BY Id")
                                  .arg(ItemState::noteSql(state), flag(ItemState::inUseSql(state)), flag(ItemState::onBooksSql(state)),
                                       flag(ItemState::writtenOffSql(state)),
                                       flag(stateInSql(state, {ItemState::Lent, ItemState::InRepair}))));
        int rows = 0;
        while (q.next()) {
            const QVariant s = stored[q.value(0).toInt()];
            const QString what = s.isNull() ? QStringLiteral("empty State") : QStringLiteral("State %1").arg(s.toInt());
            ++rows;
            QCOMPARE(q.value(1).toString(), s.isNull() ? QString() : ItemState::note(s.toInt()));
            // An empty State is no state: none of the tests holds.
            QVERIFY2(q.value(2).toBool() == (!s.isNull() && ItemState::inUse(s.toInt())), qPrintable(what));
            QVERIFY2(q.value(3).toBool() == (!s.isNull() && ItemState::onBooks(s.toInt())), qPrintable(what));
            QVERIFY2(q.value(4).toBool() == (!s.isNull() && !ItemState::onBooks(s.toInt())), qPrintable(what));
            QVERIFY2(q.value(5).toBool() == (!s.isNull() && (s.toInt() == ItemState::Lent || s.toInt() == ItemState::InRepair)),
                     qPrintable(what));
        }
        QCOMPARE(rows, stored.size());

        for (int s = ItemState::InUse; s <= ItemState::Highest; ++s) {
            const std::optional<int> back = ItemState::fromName(ItemState::name(s));
            QVERIFY2(back && ItemState::name(*back) == ItemState::name(s), qPrintable(ItemState::name(s)));
            // A scan says something of the items out of use only.
            QCOMPARE(ItemState::note(s).isEmpty(), ItemState::inUse(s));
        }
        QCOMPARE(ItemState::fromName(QStringLiteral("正常使用")), std::optional<int>(ItemState::InUsePlaced));
        QVERIFY(ItemState::name(ItemState::Highest + 1).isEmpty() && !ItemState::fromName(QStringLiteral("报废")));
    }

    // An older register gets the indexes of its later versions on its next
    // open, its rows untouched.
    void olderVersionIsUpgraded_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QStringList>("missing");
        QTest::newRow("first version") << 1 << QStringList{"ix_Asset_Type_BuyDate_DiscardDate_Price", "ix_Asset_DiscardDate", "ix_Asset_Type_CodeLength_CodeBytes"};
        QTest::newRow("second version") << 2 << QStringList{"ix_Asset_Type_CodeLength_CodeBytes"};
        QTest::newRow("sixth version") << 6 << QStringList{"ix_Asset_Type_CodeLength_CodeBytes"};
    }
    void olderVersionIsUpgraded()
    {
        QFETCH(int, version);
        QFETCH(QStringList, missing);
        // Upgrading a register is its owner's work, on a register pg-roles has not set up.
        db = TestDb::forCurrentRow(TestDb::As::Owner);
        Connection &c = db->conn();
        for (const QString &ix : missing)
            c.exec(QStringLiteral("DROP INDEX %1").arg(c.quote(ix)));
        c.exec(QStringLiteral("DELETE FROM SchemaVersion"));
        c.exec(QStringLiteral("INSERT INTO SchemaVersion (Version) VALUES (?)"), QVariantList{version});
        c.exec(QStringLiteral("INSERT INTO Asset (Code, Type) VALUES ('00010001', '0001')"));
        Schema::ensure(c);
        QCOMPARE(Schema::storedVersion(c), Schema::CurrentVersion);
        QCOMPARE(c.scalar(QStringLiteral("SELECT Code FROM Asset")).toString(), QStringLiteral("00010001"));
        // Each index is there again: creating it once more is refused.
        for (const QString &ix : missing) {
            bool again = true;
            try {
                c.exec(QStringLiteral("CREATE INDEX %1 ON Asset (Type)").arg(c.quote(ix)));
            } catch (const DataError &) {
                again = false;
            }
            QVERIFY2(!again, qPrintable(ix));
        }
        Schema::ensure(c); // and a second open has nothing left to do
        QCOMPARE(Schema::storedVersion(c), Schema::CurrentVersion);
    }

    // A register of version 4 gets the stocktake's tables on its next open
    // (on SQLite also one without an application id: the stocktake's tables
    // are not needed to tell a register of ours), and its rows stay.
    void versionFourGetsTheStocktakeTables()
    {
        // Upgrading a register is its owner's work, on a register pg-roles has not set up.
        db = TestDb::forCurrentRow(TestDb::As::Owner);
        Connection &c = db->conn();
        for (const char *t : {"StocktakeScan", "StocktakeItem", "Stocktake"})
            c.exec(QStringLiteral("DROP TABLE %1").arg(c.quote(QLatin1String(t))));
        c.exec(QStringLiteral("DELETE FROM SchemaVersion"));
        c.exec(QStringLiteral("INSERT INTO SchemaVersion (Version) VALUES (4)"));
        c.exec(QStringLiteral("INSERT INTO Asset (Code, Type) VALUES ('00010001', '0001')"));
        if (c.engine() == Engine::SQLite)
            c.exec(QStringLiteral("PRAGMA application_id = 0"));
        QCOMPARE(Schema::inspect(c), Schema::State::Zentrav);
        Schema::ensure(c);
        QCOMPARE(Schema::storedVersion(c), Schema::CurrentVersion);
        QVERIFY(c.tableExists(QStringLiteral("Stocktake")) && c.tableExists(QStringLiteral("StocktakeItem")) &&
                c.tableExists(QStringLiteral("StocktakeScan")));
        QCOMPARE(c.scalar(QStringLiteral("SELECT Code FROM Asset")).toString(), QStringLiteral("00010001"));
        // A scan is unique per count and code in the database itself.
        c.exec(QStringLiteral("INSERT INTO Stocktake (Code, ScopeKind, State) VALUES ('2024010101', 0, 0)"));
        const QVariant id = c.scalar(QStringLiteral("SELECT Id FROM Stocktake"));
        c.exec(QStringLiteral("INSERT INTO StocktakeScan (StocktakeId, Code) VALUES (?, 'X')"), QVariantList{id});
        bool twice = true;
        try {
            c.exec(QStringLiteral("INSERT INTO StocktakeScan (StocktakeId, Code) VALUES (?, 'X')"), QVariantList{id});
        } catch (const DataError &) {
            twice = false;
        }
        QVERIFY(!twice);
    }

    // A register of version 8 gets the counts a count keeps on its next
    // open, filled from the scans and expected items it holds: each scan
    // flagged by whether its count expected its item, each count's numbers
    // of expected items, codes stored, found items and repeats.
    void versionEightGetsKeptCounts()
    {
        db = TestDb::forCurrentRow(TestDb::As::Owner);
        Connection &c = db->conn();
        // The tables as version 8 had them.
        c.exec(QStringLiteral("DROP INDEX %1").arg(c.quote(QStringLiteral("ix_StocktakeScan_StocktakeId_Expected_AssetId"))));
        for (const auto &[table, column] : {std::pair{"Stocktake", "ExpectedCount"}, std::pair{"Stocktake", "ScanCount"},
                                            std::pair{"Stocktake", "FoundCount"}, std::pair{"Stocktake", "RepeatCount"},
                                            std::pair{"StocktakeScan", "Expected"}})
            c.exec(QStringLiteral("ALTER TABLE %1 DROP COLUMN %2").arg(c.quote(QLatin1String(table)), c.quote(QLatin1String(column))));
        c.exec(QStringLiteral("DELETE FROM SchemaVersion"));
        c.exec(QStringLiteral("INSERT INTO SchemaVersion (Version) VALUES (8)"));
        // Two counts: the first expects items 1 to 3 and has scanned 1 (three
        // times), 2, 9 (expected elsewhere) and a code no item has; the second
        // expects item 9 and has scanned nothing.
        for (const char *code : {"2024010101", "2024010102"})
            c.exec(QStringLiteral("INSERT INTO Stocktake (Code, ScopeKind, State) VALUES (?, 0, 0)"), QVariantList{QLatin1String(code)});
        const qint64 first = c.scalar(QStringLiteral("SELECT min(Id) FROM Stocktake")).toLongLong();
        const qint64 second = c.scalar(QStringLiteral("SELECT max(Id) FROM Stocktake")).toLongLong();
        for (const auto &[count, item] : {std::pair{first, 1}, std::pair{first, 2}, std::pair{first, 3}, std::pair{second, 9}})
            c.exec(QStringLiteral("INSERT INTO StocktakeItem (StocktakeId, AssetId) VALUES (?, ?)"), QVariantList{count, item});
        const struct {
            const char *code;
            QVariant item;
            int repeats;
            int expected;
        } scans[] = {{"A1", 1, 2, 1}, {"A2", 2, 0, 1}, {"A9", 9, 0, 0}, {"X", QVariant(QMetaType(QMetaType::LongLong)), 0, 0}};
        for (const auto &scan : scans)
            c.exec(QStringLiteral("INSERT INTO StocktakeScan (StocktakeId, Code, AssetId, Repeats) VALUES (?, ?, ?, ?)"),
                   QVariantList{first, QLatin1String(scan.code), scan.item, scan.repeats});
        Schema::ensure(c);
        QCOMPARE(Schema::storedVersion(c), Schema::CurrentVersion);
        for (const auto &scan : scans)
            QCOMPARE(c.scalar(QStringLiteral("SELECT Expected FROM StocktakeScan WHERE Code = ?"), QVariantList{QLatin1String(scan.code)}).toInt(),
                     scan.expected);
        const auto kept = [&c](qint64 id) {
            QSqlQuery q = c.query(QStringLiteral("SELECT ExpectedCount, ScanCount, FoundCount, RepeatCount FROM Stocktake WHERE Id = ?"), QVariantList{id});
            q.next();
            return QList<int>{q.value(0).toInt(), q.value(1).toInt(), q.value(2).toInt(), q.value(3).toInt()};
        };
        QCOMPARE(kept(first), (QList<int>{3, 4, 2, 2}));
        QCOMPARE(kept(second), (QList<int>{1, 0, 0, 0}));
        Schema::ensure(c); // a second open has nothing left to do
        QCOMPARE(kept(first), (QList<int>{3, 4, 2, 2}));
    }

    // A register of version 5 gets the audit log on its next open (a SQLite
    // file without an application id is still told ours without it); on
    // PostgreSQL a log pg-roles made before is kept with its rows.
    void versionFiveGetsTheAuditLog()
    {
        // Upgrading a register is its owner's work, on a register pg-roles has not set up.
        db = TestDb::forCurrentRow(TestDb::As::Owner);
        Connection &c = db->conn();
        c.exec(QStringLiteral("DROP TABLE AuditLog"));
        c.exec(QStringLiteral("DELETE FROM SchemaVersion"));
        c.exec(QStringLiteral("INSERT INTO SchemaVersion (Version) VALUES (5)"));
        if (c.engine() == Engine::SQLite)
            c.exec(QStringLiteral("PRAGMA application_id = 0"));
        else
            c.exec(QStringLiteral("CREATE TABLE auditlog (id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY, at TIMESTAMPTZ NOT NULL DEFAULT now(), "
                                  "rolename TEXT NOT NULL DEFAULT session_user, tablename TEXT NOT NULL, action TEXT NOT NULL, rowkey TEXT, "
                                  "changes JSONB NOT NULL)"));
        if (c.engine() == Engine::PostgreSQL)
            c.exec(QStringLiteral("INSERT INTO auditlog (tablename, action, changes) VALUES ('asset', 'UPDATE', '{}')"));
        QCOMPARE(Schema::inspect(c), Schema::State::Zentrav);
        Schema::ensure(c);
        QCOMPARE(Schema::storedVersion(c), Schema::CurrentVersion);
        QVERIFY(c.tableExists(QStringLiteral("AuditLog")));
        QCOMPARE(columnsOf(QStringLiteral("AuditLog")).size(), 7);
        QCOMPARE(c.scalar(QStringLiteral("SELECT count(*) FROM AuditLog")).toInt(), c.engine() == Engine::PostgreSQL ? 1 : 0);
        c.exec(QStringLiteral("INSERT INTO AuditLog (At, RoleName, TableName, Action, RowKey, Changes) VALUES (?, 'Admin', 'Asset', 'UPDATE', '1', '{}')"),
               QVariantList{QDateTime(QDate(2024, 3, 1), QTime(9, 30))});
        QCOMPARE(c.scalar(QStringLiteral("SELECT count(*) FROM AuditLog WHERE RoleName = 'Admin'")).toInt(), 1);
    }

    // A register of ours made before registers carried an application id
    // (our whole set of tables, no id) is adopted: its next open marks it.
    void registerWithoutApplicationIdIsAdopted()
    {
        Connection &c = db->conn();
        if (c.engine() != Engine::SQLite)
            QSKIP("application_id is SQLite's");
        QCOMPARE(c.scalar(QStringLiteral("PRAGMA application_id")).toInt(), Schema::ApplicationId);
        c.exec(QStringLiteral("PRAGMA application_id = 0"));
        QCOMPARE(Schema::inspect(c), Schema::State::Zentrav);
        Schema::ensure(c);
        QCOMPARE(c.scalar(QStringLiteral("PRAGMA application_id")).toInt(), Schema::ApplicationId);
        // Without the id, a table missing makes it someone else's file.
        c.exec(QStringLiteral("PRAGMA application_id = 0"));
        c.exec(QStringLiteral("DROP TABLE Depreciate"));
        QCOMPARE(Schema::inspect(c), Schema::State::Foreign);
    }

    void ensureRefusesForeignAndNewerRegisters()
    {
        Schema::ensure(db->conn()); // ours: nothing to do
        QCOMPARE(db->conn().scalar(QStringLiteral("SELECT count(*) FROM Staffer")).toInt(), 1);

        db->owner().exec(QStringLiteral("INSERT INTO SchemaVersion (Version) VALUES (?)"), QVariantList{Schema::CurrentVersion + 1}); // only the owner writes it
        QVERIFY_THROWS_EXCEPTION(DataError, Schema::ensure(db->conn()));

        TestDb foreign(TestDb::currentEngine(), false);
        foreign.conn().exec(QStringLiteral("CREATE TABLE orders (id INTEGER)"));
        QVERIFY_THROWS_EXCEPTION(DataError, Schema::ensure(foreign.conn()));
        QCOMPARE(foreign.conn().tables().size(), 1);

        TestDb empty(TestDb::currentEngine(), false);
        Schema::ensure(empty.conn());
        QCOMPARE(Schema::inspect(empty.conn()), Schema::State::Zentrav);
    }
};

// Opening files that are not usable registers: a clear reason and nothing written.
class OpenFailureTest : public QObject {
    Q_OBJECT
private slots:
    void refusedWithoutWriting_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing folder") << "missing-folder" << "文件夹不存在";
        QTest::newRow("not a database") << "text" << "不是 Zentrav 数据库";
        QTest::newRow("a folder") << "folder" << "文件夹";
        QTest::newRow("truncated") << "truncated" << "无法打开数据库";
        QTest::newRow("read-only") << "readonly" << "只读";
        QTest::newRow("foreign with a SchemaVersion table") << "foreign-schemaversion" << "不是 Zentrav 数据库";
        QTest::newRow("someone else's application id") << "foreign-appid" << "不是 Zentrav 数据库";
        QTest::newRow("newer version") << "newer" << "比本程序支持的版本";
    }
    void refusedWithoutWriting()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("Zentrav.db"));
        if (kind == QLatin1String("missing-folder")) {
            path = dir.filePath(QStringLiteral("nope/Zentrav.db"));
        } else if (kind == QLatin1String("text")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("这不是数据库\n");
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Zentrav.db")));
        } else if (kind.startsWith(QLatin1String("foreign")) || kind == QLatin1String("newer")) {
            // Files in rollback-journal mode: switching them to WAL would write their header.
            Connection c;
            c.open(ConnectionParams::sqlite(path));
            if (kind == QLatin1String("foreign-schemaversion")) {
                c.exec(QStringLiteral("CREATE TABLE SchemaVersion (Version INTEGER)"));
                c.exec(QStringLiteral("CREATE TABLE Orders (Id INTEGER)"));
            } else {
                Schema::create(c);
                c.exec(QStringLiteral("PRAGMA journal_mode=DELETE"));
                if (kind == QLatin1String("foreign-appid"))
                    c.exec(QStringLiteral("PRAGMA application_id = 42"));
                else
                    c.exec(QStringLiteral("INSERT INTO SchemaVersion (Version) VALUES (?)"), QVariantList{Schema::CurrentVersion + 1});
            }
        } else {
            {
                Connection c;
                c.open(ConnectionParams::sqlite(path));
                Schema::create(c);
                for (int i = 0; i < 200; ++i)
                    c.exec(QStringLiteral("INSERT INTO Units (Name) VALUES (?)"), QVariantList{QString::number(i)});
                c.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            }
            if (kind == QLatin1String("truncated")) {
                QFile f(path);
                QVERIFY(f.open(QIODevice::ReadWrite));
                QVERIFY(f.resize(1024)); // the header survives, the tables do not
            } else {
                QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup);
                if (QFileInfo(path).isWritable())
                    QSKIP("running as root: a read-only file is still writable");
            }
        }
        QByteArray before;
        if (QFileInfo(path).isFile()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            before = f.readAll();
        }
        Connection c;
        try {
            c.open(ConnectionParams::sqlite(path));
            Schema::ensure(c);
            QFAIL("must be refused");
        } catch (const DataError &e) {
            QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
        }
        // Files refused on opening leave no connection; the others are refused
        // by what they hold, before anything is written.
        const bool refusedByContent = kind.startsWith(QLatin1String("foreign")) || kind == QLatin1String("newer");
        QCOMPARE(c.isOpen(), refusedByContent);
        c.close();
        if (QFileInfo(path).isFile()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), before);
        }
        QVERIFY(!QFile::exists(path + QStringLiteral("-wal")) || kind == QLatin1String("truncated"));
    }

    void pgServerUnreachable()
    {
        ConnectionParams p = ConnectionParams::fromPgString(QStringLiteral("host=127.0.0.1 port=1 dbname=x user=y"));
        Connection c;
        try {
            c.open(p);
            QFAIL("no server listens on port 1");
        } catch (const DataError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("无法连接数据库服务器")), qPrintable(e.message()));
        }
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int rc = 0;
    {
        SchemaTest t;
        rc |= QTest::qExec(&t, argc, argv);
    }
    {
        OpenFailureTest t;
        rc |= QTest::qExec(&t, argc, argv);
    }
    return rc;
}
#include "tst_data_schema.moc"
