#include "bills/tally.h"
#include "data/audittrail.h"
#include "data/connection.h"
#include "data/schema.h"
#include "data/serverrights.h"
#include "support/testdb.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QTest>

// Who changed what: AuditLog rows written by the program's own connection on
// SQLite, by the server's triggers on PostgreSQL.
class AuditTrailTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestDb> db;
    Connection &c() { return db->conn(); }

    struct Row {
        QString role, table, action, key;
        QJsonObject changes;
    };
    QList<Row> rowsAfter(qint64 id)
    {
        QList<Row> out;
        QSqlQuery q = c().query(QStringLiteral("SELECT RoleName, TableName, Action, RowKey, Changes FROM AuditLog WHERE Id > ? ORDER BY Id"),
                                QVariantList{id});
        while (q.next())
            out << Row{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                       QJsonDocument::fromJson(q.value(4).toString().toUtf8()).object()};
        return out;
    }
    qint64 lastId() { return c().scalar(QStringLiteral("SELECT coalesce(max(Id), 0) FROM AuditLog")).toLongLong(); }

private slots:
    void initTestCase_data() { TestDb::addEngineRows(); }
    void init()
    {
        OPEN_TEST_DB(db);
        // As the program opens a register.
        Schema::ensure(c());
    }
    void cleanup() { db.reset(); }

    // A logged-in clerk's tally and edits are logged with their code, the
    // changed columns only; an update that changes nothing adds no row.
    void sqliteLogsTheLoggedInUsersChanges()
    {
        if (c().engine() != Engine::SQLite)
            QSKIP("on PostgreSQL the server's triggers log (see serverLogsItsSessionUser)");
        // Before a login the code is empty.
        db->addCategory(QStringLiteral("0001"), QStringLiteral("01"), QStringLiteral("计算机"));
        QList<Row> rows = rowsAfter(0);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).role, QString());
        QCOMPARE(rows.at(0).table, QStringLiteral("AssetType"));
        QCOMPARE(rows.at(0).action, QStringLiteral("INSERT"));

        AuditTrail::setUser(c(), QStringLiteral("Clerk1"));
        qint64 from = lastId();
        c().exec(QStringLiteral("INSERT INTO Asset_Add (Code, Type, Name, Unit, Price, AddNumber, BuyDate, State) "
                                "VALUES ('2024031501', '0001', '台式机', '台', 4999.5, 3, ?, 0)"),
                 QVariantList{QDate(2024, 3, 1)});
        const qint64 bill = c().scalar(QStringLiteral("SELECT max(Id) FROM Asset_Add")).toLongLong();
        const TallyOutcome tally = tallyAcquisition(c(), bill, QDate(2024, 3, 2));
        QVERIFY2(tally.ok, qPrintable(tally.message + tally.detail));
        rows = rowsAfter(from);
        int items = 0, billRows = 0;
        for (const Row &r : rows) {
            QCOMPARE(r.role, QStringLiteral("Clerk1"));
            if (r.table == QLatin1String("Asset")) {
                ++items;
                QCOMPARE(r.action, QStringLiteral("INSERT"));
                QCOMPARE(r.changes.value(QStringLiteral("Name")).toArray().at(1).toString(), QStringLiteral("台式机"));
                QVERIFY(r.changes.value(QStringLiteral("Name")).toArray().at(0).isNull());
                QVERIFY2(!r.changes.contains(QStringLiteral("DiscardDate")), "an empty column of an insert is left out");
            } else if (r.table == QLatin1String("Asset_Add") && r.action == QLatin1String("UPDATE")) {
                ++billRows;
                QCOMPARE(r.key, QString::number(bill));
                QVERIFY(r.changes.contains(QStringLiteral("State")));
            }
        }
        QCOMPARE(items, 3);
        QCOMPARE(billRows, 1);

        // A save of one changed column.
        const QString item = c().scalar(QStringLiteral("SELECT min(Id) FROM Asset")).toString();
        from = lastId();
        c().exec(QStringLiteral("UPDATE Asset SET Name = '笔记本', Place = Place WHERE Id = ?"), QVariantList{item});
        rows = rowsAfter(from);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).key, item);
        QCOMPARE(rows.at(0).action, QStringLiteral("UPDATE"));
        QCOMPARE(QJsonDocument(rows.at(0).changes).toJson(QJsonDocument::Compact),
                 QByteArray(R"({"Name":["台式机","笔记本"]})"));
        // Nothing changed: no row.
        from = lastId();
        QCOMPARE(c().exec(QStringLiteral("UPDATE Asset SET Name = Name, Price = Price")), 3);
        QCOMPARE(rowsAfter(from).size(), 0);
        // The password and the photo only as "*".
        c().exec(QStringLiteral("UPDATE Staffer SET Pass = 'secret-hash', Photo = ? WHERE Code = 'Admin'"), QVariantList{QByteArray("\x89PNG", 4)});
        rows = rowsAfter(from);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(QJsonDocument(rows.at(0).changes).toJson(QJsonDocument::Compact), QByteArray(R"({"Pass":["*","*"],"Photo":[null,"*"]})"));
        // A delete keeps the old values.
        from = lastId();
        c().exec(QStringLiteral("DELETE FROM Asset WHERE Id = ?"), QVariantList{item});
        rows = rowsAfter(from);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).action, QStringLiteral("DELETE"));
        QCOMPARE(rows.at(0).changes.value(QStringLiteral("Name")).toArray().at(0).toString(), QStringLiteral("笔记本"));
        QVERIFY(rows.at(0).changes.value(QStringLiteral("Name")).toArray().at(1).isNull());

        // Another connection to the file (as sqlite3 would be) has no
        // triggers: its writes go through and are not logged.
        std::unique_ptr<Connection> other = db->openAnother();
        from = lastId();
        other->exec(QStringLiteral("UPDATE Asset SET Name = '改过'"));
        QCOMPARE(c().scalar(QStringLiteral("SELECT count(*) FROM Asset WHERE Name = '改过'")).toInt(), 2);
        QCOMPARE(rowsAfter(from).size(), 0);
        // The log-out (next login) changes the code the same way.
        AuditTrail::setUser(c(), QString());
        c().exec(QStringLiteral("UPDATE Asset SET Name = '又改' WHERE Id = (SELECT max(Id) FROM Asset)"));
        QCOMPARE(rowsAfter(from).value(0).role, QString());
    }

    // PostgreSQL: the program writes nothing itself; once pg-roles has set up
    // the register, the server logs each change with the session's role
    // (here the owner, as the program connects without per-person logins).
    void serverLogsItsSessionUser()
    {
        if (c().engine() != Engine::PostgreSQL)
            QSKIP("PostgreSQL's triggers");
        // Setting the register up (and writing Pass) is the owner's work: a register not set up yet.
        db = TestDb::forCurrentRow(TestDb::As::Owner);
        c().exec(QStringLiteral("UPDATE Staffer SET Name = 'x'"));
        QCOMPARE(lastId(), 0);
        const QString database = c().scalar(QStringLiteral("SELECT current_database()")).toString();
        const QString schema = c().scalar(QStringLiteral("SELECT current_schema()")).toString();
        Transaction tx(c());
        for (const QString &sql : ServerRights::setupStatements(database, schema))
            c().exec(sql);
        tx.commit();
        c().exec(QStringLiteral("UPDATE Staffer SET Name = 'y', Pass = 'h'"));
        const QList<Row> rows = rowsAfter(0);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).role, c().scalar(QStringLiteral("SELECT session_user")).toString());
        QCOMPARE(rows.at(0).table, QStringLiteral("staffer"));
        QCOMPARE(QJsonDocument(rows.at(0).changes).toJson(QJsonDocument::Compact), QByteArray(R"({"name":["x","y"],"pass":["*","*"]})"));
        QVERIFY(c().scalar(QStringLiteral("SELECT At FROM AuditLog")).toDateTime().isValid());
    }
};

QTEST_GUILESS_MAIN(AuditTrailTest)
#include "tst_bills_audittrail.moc"
