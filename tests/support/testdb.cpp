/*
 * Creates a fresh register for each test, on SQLite or PostgreSQL, and removes it afterwards. On
 * SQLite the file lives in the object's folder m_dir. On PostgreSQL a uniquely named database is
 * created through the admin connection from ZENTRAV_TEST_PG, and the destructor drops it together
 * with its staff roles. When the schema is wanted as Admin outside owner mode, an owner connection
 * builds it, applies the server rights and gives the Admin a login role with the test password;
 * the test's own connection then logs in as that role. The class also supplies the engine data
 * rows and the command-line arguments that reach the same register.
 */
#include "support/testdb.h"
#include "data/errors.h"
#include "data/schema.h"
#include "data/serverrights.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTest>
#include <fcntl.h>
#include <unistd.h>

// Lets Engine be stored in QVariant and used as a QTest data column.
Q_DECLARE_METATYPE(Engine)

namespace {
// Counter within one process, so each database a suite makes gets a distinct name; with the pid
// also in the name, suites running side by side get distinct names too.
QAtomicInt g_seq;

// One line per register made, in the file ZENTRAV_ENGINE_ROWS names: the
// engine and the row that made it. Suites run side by side append to the
// same file; each line goes out in one write to a file opened for appending,
// so lines never interleave. Nothing is written without the variable, and a
// file that cannot be written only warns: counting never fails a test.
void noteEngineRow(Engine engine)
{
    const QByteArray file = qgetenv("ZENTRAV_ENGINE_ROWS");
    if (file.isEmpty())
        return;
    // Tabs and newlines would break the tab-separated line, so they become spaces; a null name
    // becomes empty.
    const auto clean = [](const char *s) { return QString::fromUtf8(s ? s : "").replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' ')); };
    const QByteArray line = QStringLiteral("%1\t%2\t%3\t%4\n")
                                .arg(engine == Engine::PostgreSQL ? QStringLiteral("postgresql") : QStringLiteral("sqlite"),
                                     QFileInfo(QCoreApplication::applicationFilePath()).fileName(), clean(QTest::currentTestFunction()),
                                     clean(QTest::currentDataTag()))
                                .toUtf8();
    // O_APPEND puts each write at the end even while other processes write; O_CLOEXEC keeps the
    // descriptor out of child processes such as zentrav-cli.
    const int fd = ::open(file.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // A short write also counts as a failure.
    if (fd < 0 || ::write(fd, line.constData(), size_t(line.size())) != line.size())
        qWarning("could not note the engine row in %s", file.constData());
    if (fd >= 0)
        ::close(fd);
}
} // namespace

bool TestDb::pgAvailable() { return !qEnvironmentVariable("ZENTRAV_TEST_PG").isEmpty(); }

bool TestDb::pgRequired()
{
    const QByteArray v = qgetenv("ZENTRAV_REQUIRE_PG");
    // Any non-empty value other than "0" turns it on.
    return !v.isEmpty() && v != "0";
}

ConnectionParams TestDb::pgAdminParams() { return ConnectionParams::fromPgString(qEnvironmentVariable("ZENTRAV_TEST_PG")); }

bool TestDb::pgOwnerMode()
{
    const QByteArray v = qgetenv("ZENTRAV_TEST_PG_OWNER");
    // Same rule as pgRequired.
    return !v.isEmpty() && v != "0";
}

namespace {
// Staff roles are the cluster's, not the database's: they go with the register.
void dropRoles(Connection &admin, const QString &database)
{
    // The underscore after the prefix keeps one database's prefix from matching roles of another
    // database whose prefix merely begins with it.
    const QString prefix = ServerRights::rolePrefix(database) + QLatin1Char('_');
    QStringList logins, groups;
    QSqlQuery q = admin.query(QStringLiteral("SELECT rolname, rolcanlogin FROM pg_roles WHERE left(rolname, ?) = ? ORDER BY rolname DESC"),
                              QVariantList{prefix.size(), prefix});
    while (q.next())
        (q.value(1).toBool() ? logins : groups) << q.value(0).toString();
    // Login roles are dropped before group roles, each in the descending name order the query
    // returned.
    for (const QString &r : logins + groups)
        admin.exec(QStringLiteral("DROP ROLE IF EXISTS %1").arg(ServerRights::quoteIdent(r)));
}
} // namespace

TestDb::TestDb(Engine engine, bool withSchema, As as)
{
    if (engine == Engine::SQLite) {
        m_params = ConnectionParams::sqlite(m_dir.filePath(QStringLiteral("Zentrav.db")));
    } else {
        const ConnectionParams admin = pgAdminParams();
        // The name combines the pid and the counter: the third register process 4242 makes is
        // zt_4242_2.
        m_pgDatabase = QStringLiteral("zt_%1_%2").arg(QCoreApplication::applicationPid()).arg(g_seq.fetchAndAddRelaxed(1));
        Connection adminConn;
        adminConn.open(admin);
        // A database left under the same name, and its roles, are removed first, so a rerun after
        // a crash starts from nothing.
        adminConn.exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(m_pgDatabase));
        dropRoles(adminConn, m_pgDatabase);
        adminConn.exec(QStringLiteral("CREATE DATABASE %1").arg(m_pgDatabase));
        m_params = admin;
        m_params.database = m_pgDatabase;
        // A register without a schema is set up by the test itself, as its owner.
        if (withSchema && as == As::Admin && !pgOwnerMode()) {
            // The owner connection stays open for addLogin and the add helpers; without it
            // addLogin does nothing.
            m_owner = std::make_unique<Connection>();
            m_owner->open(m_params);
            Schema::create(*m_owner);
            enforceRights();
            // From here the test's connection logs in as the Admin's login role rather than as the
            // admin user.
            m_params.user = ServerRights::loginRole(m_pgDatabase, Schema::adminCode());
            m_params.password = QLatin1String(TestPassword);
        }
    }
    m_conn = std::make_unique<Connection>();
    m_conn->open(m_params);
    // Whenever no owner connection was made (SQLite, owner mode, or a role other than Admin), the
    // test's own connection builds the schema.
    if (withSchema && !m_owner)
        Schema::create(*m_conn);
    // zentrav-cli logs its --user in with ZENTRAV_PASSWORD: on this register
    // everyone the fixture gives a login has the test password; elsewhere
    // the Admin's password is empty, as a new register's is.
    if (m_owner)
        qputenv("ZENTRAV_PASSWORD", TestPassword);
    else if (qgetenv("ZENTRAV_PASSWORD") == TestPassword)
        qunsetenv("ZENTRAV_PASSWORD");
    noteEngineRow(engine);
}

// What `zentrav-cli pg-roles` runs (the same statements, as the owner, in
// one transaction), and the Admin's login role with the test password.
void TestDb::enforceRights()
{
    Connection &o = *m_owner;
    // The schema name is read from the server, so the setup statements name the schema actually in
    // use.
    const QString schema = o.scalar(QStringLiteral("SELECT current_schema()")).toString();
    Transaction tx(o);
    // SET LOCAL lasts only until the commit, so the quieter message level does not outlive this
    // transaction.
    o.exec(QStringLiteral("SET LOCAL client_min_messages = error"));
    for (const QString &sql : ServerRights::setupStatements(m_pgDatabase, schema))
        o.exec(sql);
    tx.commit();
    // The Admin's login is made only after all the rights statements have been committed.
    addLogin(Schema::adminCode());
}

void TestDb::addLogin(const QString &code, const QString &password)
{
    if (!m_owner)
        return;
    Connection &o = *m_owner;
    // The level comes from the staff row; a missing row or a NULL czqx fails the test through
    // QVERIFY2, which returns from this function.
    const QVariant level = o.scalar(QStringLiteral("SELECT czqx FROM Staffer WHERE Code = ?"), QVariantList{code});
    QVERIFY2(level.isValid() && !level.isNull(), qPrintable(QStringLiteral("addLogin: no staff member %1 with a level").arg(code)));
    const QString role = ServerRights::loginRole(m_pgDatabase, code);
    const bool exists = o.scalar(QStringLiteral("SELECT count(*) FROM pg_roles WHERE rolname = ?"), QVariantList{role}).toInt() > 0;
    const QString verifier = ServerRights::verifier(o, role, password);
    Transaction tx(o);
    o.exec(QStringLiteral("SET LOCAL client_min_messages = error"));
    // The level is clamped to 0..3: a stored 5 becomes 3 and a -1 becomes 0.
    for (const QString &sql : ServerRights::loginStatements(m_pgDatabase, {code, qBound(0, level.toInt(), 3), exists, verifier}))
        o.exec(sql);
    // The person's own password, as after their first login: not one-time.
    o.exec(QStringLiteral("ALTER ROLE %1 PASSWORD %2").arg(ServerRights::quoteIdent(role), ServerRights::quoteLiteral(verifier)));
    o.exec(QStringLiteral("COMMENT ON ROLE %1 IS NULL").arg(ServerRights::quoteIdent(role)));
    tx.commit();
}

TestDb::~TestDb()
{
    // Unsets the password only if it still holds the test password this fixture set.
    if (m_owner && qgetenv("ZENTRAV_PASSWORD") == TestPassword)
        qunsetenv("ZENTRAV_PASSWORD");
    // Both connections are closed before the database is dropped.
    m_conn.reset();
    m_owner.reset();
    if (!m_pgDatabase.isEmpty()) {
        try {
            Connection adminConn;
            adminConn.open(pgAdminParams());
            // WITH (FORCE) ends any other sessions still on the database, such as those from
            // openAnother() or a zentrav-cli run.
            adminConn.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_pgDatabase));
            dropRoles(adminConn, m_pgDatabase);
        } catch (const DataError &e) {
            qWarning("could not drop test database: %s", qPrintable(e.message()));
        }
    }
}

std::unique_ptr<Connection> TestDb::openAnother() const
{
    auto c = std::make_unique<Connection>();
    // An independent connection with the same parameters; after setup as Admin these are the Admin
    // login role's.
    c->open(m_params);
    return c;
}

void TestDb::addEngineRows()
{
    QTest::addColumn<Engine>("engine");
    QTest::newRow("sqlite") << Engine::SQLite;
    QTest::newRow("postgresql") << Engine::PostgreSQL;
}

Engine TestDb::currentEngine()
{
    const Engine e = *static_cast<const Engine *>(QTest::qGlobalData("engine", qMetaTypeId<Engine>()));
    return e;
}

std::unique_ptr<TestDb> TestDb::forCurrentRow(As as)
{
    const Engine engine = currentEngine();
    // A PostgreSQL row gives nullptr instead of a register when ZENTRAV_TEST_PG is not set.
    if (engine == Engine::PostgreSQL && !pgAvailable())
        return nullptr;
    return std::make_unique<TestDb>(engine, true, as);
}

namespace {
QStringList cliArgsFor(const ConnectionParams &p)
{
    if (p.engine == Engine::SQLite)
        return {QStringLiteral("--db"), p.sqlitePath};
    // For example "host=db port=5432 dbname=zt_4242_0 user=u"; the password is appended only when
    // it is set.
    QString conninfo = QStringLiteral("host=%1 port=%2 dbname=%3 user=%4").arg(p.host).arg(p.port).arg(p.database, p.user);
    if (!p.password.isEmpty())
        conninfo += QStringLiteral(" password=%1").arg(p.password);
    return {QStringLiteral("--pg"), conninfo};
}
} // namespace

QStringList TestDb::cliArgs() const { return cliArgsFor(m_params); }

QStringList TestDb::ownerCliArgs() const { return cliArgsFor(ownerParams()); }

void TestDb::addCategory(const QString &id, const QString &code, const QString &name, const QVariant &parentId)
{
    owner().exec(QStringLiteral("INSERT INTO AssetType (Id, Code, Name, Parent_Id) VALUES (?,?,?,?)"), QVariantList{id, code, name, parentId});
}

void TestDb::addDepartment(const QString &id, const QString &code, const QVariant &name, const QVariant &parentId)
{
    owner().exec(QStringLiteral("INSERT INTO Department (Id, Code, Name, Parent_Id) VALUES (?,?,?,?)"), QVariantList{id, code, name, parentId});
}

void TestDb::addStaffer(const QString &code, const QString &name, const QString &deptId, const QVariant &photo)
{
    // A null photo is bound as a null of type QByteArray.
    owner().exec(QStringLiteral("INSERT INTO Staffer (Code, Name, Dept_Id, Photo) VALUES (?,?,?,?)"),
                 QVariantList{code, name, deptId, photo.isNull() ? QVariant(QMetaType(QMetaType::QByteArray)) : photo});
}
