#pragma once
#include "data/connection.h"

#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// A fresh register for one test: a SQLite file in a temporary folder, or a
// new database on the PostgreSQL test server named by ZENTRAV_TEST_PG.
class TestDb {
public:
    explicit TestDb(Engine engine, bool withSchema = true);
    ~TestDb();

    Connection &conn() { return *m_conn; }
    const ConnectionParams &params() const { return m_params; }
    // Another connection to the same register, as a second user would have.
    std::unique_ptr<Connection> openAnother() const;
    QString folder() const { return m_dir.path(); }
    // The zentrav-cli arguments naming this register: --db FILE or --pg "…".
    QStringList cliArgs() const;
    // A category of the register (an acquisition is tallied only into one that exists).
    void addCategory(const QString &id, const QString &code, const QString &name, const QVariant &parentId = QVariant());
    // A department, and a member of staff in one (no photo: a null picture).
    void addDepartment(const QString &id, const QString &code, const QVariant &name, const QVariant &parentId = QVariant());
    void addStaffer(const QString &code, const QString &name, const QString &deptId, const QVariant &photo = QVariant());

    static bool pgAvailable();
    static ConnectionParams pgAdminParams();
    // For initTestCase_data(): one row per engine, column "engine".
    static void addEngineRows();
    // In init(): the engine of the current row. The suite's init() skips the
    // PostgreSQL row itself (QSKIP) when pgAvailable() is false.
    static Engine currentEngine();
    // A fresh register on the current row's engine, or null on the PostgreSQL
    // row when no server is named; OPEN_TEST_DB below skips that row.
    static std::unique_ptr<TestDb> forCurrentRow();
    static constexpr const char *NoPgServer = "ZENTRAV_TEST_PG not set: PostgreSQL half skipped";

private:
    QTemporaryDir m_dir;
    ConnectionParams m_params;
    QString m_pgDatabase;
    std::unique_ptr<Connection> m_conn;
};

// In a suite's init(): `db` becomes a fresh register on the current row's
// engine; the PostgreSQL row is skipped (QSKIP returns from init) when
// ZENTRAV_TEST_PG names no server.
#define OPEN_TEST_DB(db)                                                                                                                   \
    do {                                                                                                                                   \
        if (!((db) = TestDb::forCurrentRow()))                                                                                             \
            QSKIP(TestDb::NoPgServer);                                                                                                     \
    } while (false)
