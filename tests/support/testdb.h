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
// A PostgreSQL register is made the way a shared one is run: the owner
// (ZENTRAV_TEST_PG's user) creates the database and schema and runs the
// set-up `zentrav-cli pg-roles` runs, so the server enforces the rights
// levels; the code under test (conn(), params(), openAnother(), cliArgs())
// connects as the Admin's login role, level 3, with the password
// TestPassword, which the fixture also puts in ZENTRAV_PASSWORD for the
// command line's logins (and takes out again when the register goes).
// Rows a test sets up may be written as the owner (owner(),
// and the add… helpers). With ZENTRAV_TEST_PG_OWNER set (not 0) the old
// way is kept for comparison: everything connects as the owner and no
// roles are made.
//
// When ZENTRAV_ENGINE_ROWS names a file, every register made appends one
// line to it: engine, suite, test function and data tag, tab-separated
// (test.sh counts the distinct rows per engine). Without it nothing is written.
class TestDb {
public:
    // Who the code under test connects as on PostgreSQL: the Admin's login
    // role on a register whose server enforces the levels, or (for a test
    // whose subject only the owner may do, pg-roles itself) the owner of a
    // register left as it was made.
    enum class As { Admin, Owner };
    explicit TestDb(Engine engine, bool withSchema = true, As as = As::Admin);
    ~TestDb();

    // The code under test's connection (on PostgreSQL the Admin's login role).
    Connection &conn() { return *m_conn; }
    const ConnectionParams &params() const { return m_params; }
    // The register's owner, for setting up rows and for the work only the
    // owner may do (creating or upgrading a schema, restoring a register, pg-roles);
    // conn() itself on SQLite and in owner mode.
    Connection &owner() { return m_owner ? *m_owner : *m_conn; }
    const ConnectionParams &ownerParams() const { return m_owner ? m_owner->params() : m_params; }
    // Whether the server enforces the levels on this register (PostgreSQL, not owner mode).
    bool serverRights() const { return m_owner != nullptr; }
    // The zentrav-cli arguments naming the register as its owner.
    QStringList ownerCliArgs() const;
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
    // Gives the staff member `code` (a row of Staffer with czqx set) a login
    // role of their level with `password`, not one-time, as pg-roles and the
    // person's own first login would leave it; nothing on SQLite or in owner
    // mode. Tests that log a person in after adding them call it.
    void addLogin(const QString &code, const QString &password = QLatin1String(TestPassword));
    // The password of every login role the fixture makes.
    static constexpr const char *TestPassword = "zentrav-test-pw";
    // ZENTRAV_TEST_PG_OWNER is set: PostgreSQL registers stay the owner's.
    static bool pgOwnerMode();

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
    // `as` Owner: for a test whose subject the server's rights do not use
    // (the logins of Staffer.Pass) or only the owner may do.
    static std::unique_ptr<TestDb> forCurrentRow(As as = As::Admin);
    static constexpr const char *NoPgServer = "ZENTRAV_TEST_PG not set: PostgreSQL half skipped";
    static constexpr const char *NoPgServerRequired =
        "ZENTRAV_TEST_PG not set but ZENTRAV_REQUIRE_PG is: this PostgreSQL row must run (unset ZENTRAV_REQUIRE_PG to skip it)";

private:
    void enforceRights();

    QTemporaryDir m_dir;
    ConnectionParams m_params;
    QString m_pgDatabase;
    std::unique_ptr<Connection> m_owner; // only when the server enforces the levels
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
