/*
 * Tests the audit-log query window. Rows are written straight into AuditLog as the owner, and
 * after each filter change the window's list dataset is read back as role/table pairs. The default
 * date window shows only recent rows, newest first. The person and table combos re-filter at once,
 * while a widened start date shows only after refresh().
 */
#include "common/boundeditors.h"
#include "common/datagrid.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "queries/auditlogwindow.h"
#include "support/testdb.h"

#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QTest>

// 操作日志 lists AuditLog for the date window, one person and one table.
class AuditLogWindowTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestDb> db;
    // Each row gets RowKey '1' and empty JSON Changes; only the time, role, table and action vary
    // from call to call.
    void addRow(const QDateTime &at, const char *role, const char *table, const char *action = "UPDATE")
    {
        // Rows as the server's triggers write them: only the owner may insert them directly.
        db->owner().exec(QStringLiteral("INSERT INTO AuditLog (At, RoleName, TableName, Action, RowKey, Changes) VALUES (?, ?, ?, ?, '1', '{}')"),
                         QVariantList{at, QString::fromUtf8(role), QString::fromUtf8(table), QString::fromUtf8(action)});
    }
    // Walks the list in record order and joins RoleName and TableName with a slash, giving one
    // string per row, e.g. "Clerk1/Asset".
    QStringList listed(AuditLogWindow &w)
    {
        QStringList out;
        Dataset *l = w.list();
        for (int r = 0; r < l->recordCount(); ++r)
            out << l->storageValue(l->storageRow(r), QStringLiteral("RoleName")).toString() + QLatin1Char('/') + l->storageValue(l->storageRow(r), QStringLiteral("TableName")).toString();
        return out;
    }
private slots:
    // Qt runs every test function once for each global data row added here.
    void initTestCase_data() { TestDb::addEngineRows(); }
    void init() { OPEN_TEST_DB(db); }
    void cleanup() { db.reset(); }

    void listsAndFilters()
    {
        const QDateTime now = QDateTime::currentDateTime();
        addRow(now.addSecs(-60), "Clerk1", "Asset");
        addRow(now.addSecs(-30), "Admin", "Staffer");
        addRow(now.addDays(-30), "Clerk1", "Asset");
        AuditLogWindow w(&db->conn());
        // Newest first: the row 30 seconds old comes before the one 60 seconds old, and the row 30
        // days old falls outside the default date window.
        QCOMPARE(listed(w), (QStringList{"Admin/Staffer", "Clerk1/Asset"}));
        // The note is visible only on SQLite, yet its text is set on every engine.
        QCOMPARE(w.noteLabel()->isVisibleTo(&w), db->conn().engine() == Engine::SQLite);
        QCOMPARE(w.noteLabel()->text(), AuditLogWindow::sqliteNote());

        w.userCombo()->setCurrentText(QStringLiteral("Clerk1"));
        QCOMPARE(listed(w), (QStringList{"Clerk1/Asset"}));
        // Moving the start back 40 days takes in the 30-day-old row, but only after refresh()
        // succeeds.
        w.minDateEdit()->setDate(now.date().addDays(-40));
        QVERIFY(w.refresh());
        QCOMPARE(listed(w), (QStringList{"Clerk1/Asset", "Clerk1/Asset"}));
        // Index 0 drops the person filter, so the table filter alone decides.
        w.userCombo()->setCurrentIndex(0);
        w.tableCombo()->setCurrentText(QStringLiteral("Staffer"));
        QCOMPARE(listed(w), (QStringList{"Admin/Staffer"}));
    }

    // The stored words are the server's; the window says them in Chinese.
    void actionsReadInChinese()
    {
        const QDateTime now = QDateTime::currentDateTime();
        addRow(now.addSecs(-40), "Admin", "Asset", "INSERT");
        addRow(now.addSecs(-30), "Admin", "Asset", "UPDATE");
        addRow(now.addSecs(-20), "Admin", "Asset", "DELETE");
        AuditLogWindow w(&db->conn());
        Dataset *l = w.list();
        QStringList actions;
        for (int r = 0; r < l->recordCount(); ++r)
            actions << l->storageValue(l->storageRow(r), QStringLiteral("ActionName")).toString();
        // Newest first, so the DELETE row leads and the INSERT row comes last.
        QCOMPARE(actions, (QStringList{"删除", "修改", "增加"}));
    }
};

QTEST_MAIN(AuditLogWindowTest)
#include "tst_queries_auditlog.moc"
