#include "support/testdb.h"
#include "data/errors.h"
#include "data/schema.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTest>
#include <fcntl.h>
#include <unistd.h>

Q_DECLARE_METATYPE(Engine)

namespace {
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
    const auto clean = [](const char *s) { return QString::fromUtf8(s ? s : "").replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' ')); };
    const QByteArray line = QStringLiteral("%1\t%2\t%3\t%4\n")
                                .arg(engine == Engine::PostgreSQL ? QStringLiteral("postgresql") : QStringLiteral("sqlite"),
                                     QFileInfo(QCoreApplication::applicationFilePath()).fileName(), clean(QTest::currentTestFunction()),
                                     clean(QTest::currentDataTag()))
                                .toUtf8();
    const int fd = ::open(file.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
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
    return !v.isEmpty() && v != "0";
}

ConnectionParams TestDb::pgAdminParams() { return ConnectionParams::fromPgString(qEnvironmentVariable("ZENTRAV_TEST_PG")); }

TestDb::TestDb(Engine engine, bool withSchema)
{
    if (engine == Engine::SQLite) {
        m_params = ConnectionParams::sqlite(m_dir.filePath(QStringLiteral("Zentrav.db")));
    } else {
        const ConnectionParams admin = pgAdminParams();
        m_pgDatabase = QStringLiteral("zt_%1_%2").arg(QCoreApplication::applicationPid()).arg(g_seq.fetchAndAddRelaxed(1));
        Connection adminConn;
        adminConn.open(admin);
        adminConn.exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(m_pgDatabase));
        adminConn.exec(QStringLiteral("CREATE DATABASE %1").arg(m_pgDatabase));
        m_params = admin;
        m_params.database = m_pgDatabase;
    }
    m_conn = std::make_unique<Connection>();
    m_conn->open(m_params);
    if (withSchema)
        Schema::create(*m_conn);
    noteEngineRow(engine);
}

TestDb::~TestDb()
{
    m_conn.reset();
    if (!m_pgDatabase.isEmpty()) {
        try {
            Connection adminConn;
            adminConn.open(pgAdminParams());
            adminConn.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_pgDatabase));
        } catch (const DataError &e) {
            qWarning("could not drop test database: %s", qPrintable(e.message()));
        }
    }
}

std::unique_ptr<Connection> TestDb::openAnother() const
{
    auto c = std::make_unique<Connection>();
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

std::unique_ptr<TestDb> TestDb::forCurrentRow()
{
    const Engine engine = currentEngine();
    if (engine == Engine::PostgreSQL && !pgAvailable())
        return nullptr;
    return std::make_unique<TestDb>(engine);
}

QStringList TestDb::cliArgs() const
{
    if (m_params.engine == Engine::SQLite)
        return {QStringLiteral("--db"), m_params.sqlitePath};
    return {QStringLiteral("--pg"), QStringLiteral("host=%1 port=%2 dbname=%3 user=%4")
                                        .arg(m_params.host).arg(m_params.port).arg(m_params.database, m_params.user)};
}

void TestDb::addCategory(const QString &id, const QString &code, const QString &name, const QVariant &parentId)
{
    m_conn->exec(QStringLiteral("INSERT INTO AssetType (Id, Code, Name, Parent_Id) VALUES (?,?,?,?)"), QVariantList{id, code, name, parentId});
}

void TestDb::addDepartment(const QString &id, const QString &code, const QVariant &name, const QVariant &parentId)
{
    m_conn->exec(QStringLiteral("INSERT INTO Department (Id, Code, Name, Parent_Id) VALUES (?,?,?,?)"), QVariantList{id, code, name, parentId});
}

void TestDb::addStaffer(const QString &code, const QString &name, const QString &deptId, const QVariant &photo)
{
    m_conn->exec(QStringLiteral("INSERT INTO Staffer (Code, Name, Dept_Id, Photo) VALUES (?,?,?,?)"),
                 QVariantList{code, name, deptId, photo.isNull() ? QVariant(QMetaType(QMetaType::QByteArray)) : photo});
}
