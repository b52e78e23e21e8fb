#pragma once
#include "data/connection.h"

#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// A fresh register for one test: a SQLite file in a temporary folder, or a
// new database on the PostgreSQL test server named by ZENTRAV_TEST_PG.
//
// Without ZENTRAV_TEST_PG a PostgreSQL row skips, unless ZENTRAV_REQUIRE_PG
// is set (test.sh sets it): then the row fails, so that a run said to cover
// both engines cannot pass on SQLite alone.
//
// When ZENTRAV_ENGINE_ROWS names a file, every register made appends one
// line to it: engine, suite, test function and data tag, tab-separated
// (test.sh counts the distinct rows per engine). Without it nothing is written.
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
    // ZENTRAV_REQUIRE_PG is set: a PostgreSQL row fails without a server.
    static bool pgRequired();
    static ConnectionParams pgAdminParams();
    // For initTestCase_data(): one row per engine, column "engine".
    static void addEngineRows();
    // In init(): the engine of the current row.
    static Engine currentEngine();
    // A fresh register on the current row's engine, or null on the PostgreSQL
    // row when no server is named; OPEN_TEST_DB below skips or fails that row.
    static std::unique_ptr<TestDb> forCurrentRow();
    static constexpr const char *NoPgServer = "ZENTRAV_TEST_PG not set: PostgreSQL half skipped";
    static constexpr const char *NoPgServerRequired =
        "ZENTRAV_TEST_PG not set but ZENTRAV_REQUIRE_PG is: this PostgreSQL row must run (unset ZENTRAV_REQUIRE_PG to skip it)";

private:
    QTemporaryDir m_dir;
    ConnectionParams m_params;
    QString m_pgDatabase;
    std::unique_ptr<Connection> m_conn;
};

// In a test (or init()) that needs the PostgreSQL server: when ZENTRAV_TEST_PG
// names none, the test skips (QSKIP), or fails (QFAIL) when ZENTRAV_REQUIRE_PG
// is set. Either returns from the calling function.
#define SKIP_UNLESS_PG_SERVER()                                                                                                            \
    do {                                                                                                                                   \
        if (!TestDb::pgAvailable()) {                                                                                                      \
            if (TestDb::pgRequired())                                                                                                      \
                QFAIL(TestDb::NoPgServerRequired);                                                                                         \
            QSKIP(TestDb::NoPgServer);                                                                                                     \
        }                                                                                                                                  \
    } while (false)

// In a suite's init(): `db` becomes a fresh register on the current row's
// engine. The PostgreSQL row, when ZENTRAV_TEST_PG names no server, is skipped
// or, with ZENTRAV_REQUIRE_PG set, failed (SKIP_UNLESS_PG_SERVER above); a
// failed init() leaves the test function unrun.
#define OPEN_TEST_DB(db)                                                                                                                   \
    do {                                                                                                                                   \
        if (TestDb::currentEngine() == Engine::PostgreSQL)                                                                                 \
            SKIP_UNLESS_PG_SERVER();                                                                                                       \
        (db) = TestDb::forCurrentRow();                                                                                                    \
    } while (false)
