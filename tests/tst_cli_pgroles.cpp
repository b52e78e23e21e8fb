/*
 * Builds one PostgreSQL register as its owner, runs pg-roles on it once for real after a dry run,
 * and reads the passwords file it writes. It then opens one libpq session for each level from 0 to
 * 3, and the later slots reuse these sessions. QtTest runs the slots in declaration order, and
 * they share the database, the sessions and the passwords map. Several slots commit changes that
 * later slots rely on or undo, so reordering them changes what they see. tryStatement is the main
 * probe, turning each statement into either an empty string or a SQLSTATE. cleanupTestCase closes
 * the sessions, drops the database and then drops the roles through an admin connection.
 */
#include "bills/tally.h"
#include "data/connection.h"
#include "data/serverrights.h"
#include "support/cli.h"
#include "support/testdb.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <libpq-fe.h>
#include <map>
#include <sys/stat.h>

// zentrav-cli pg-roles on a register of the PostgreSQL test server, then the
// server's answers to each level's login: every statement allowed or refused
// exactly as the level says, whatever program the clerk connects with.
// Roles are cluster-wide: the register's database has a name of its own,
// and its roles are dropped with it.
class CliPgRolesTest : public QObject {
    Q_OBJECT
private:
    // Stays null when the server check skips initTestCase, and cleanupTestCase tests for that.
    std::unique_ptr<TestDb> db;
    // Holds every passwords file of the run and is removed with the test object.
    QTemporaryDir dir;
    // The register's database name, which every role name and role prefix here is derived from.
    QString database;
    // Staff code → password from the file, and a session per level 0..3.
    std::map<QString, QString> passwords;
    // Closed with PQfinish in cleanupTestCase, and not before.
    std::map<int, PGconn *> sessions;

    // Level 2 gives "L2", one of the four staff codes that initTestCase inserts with their
    // matching levels.
    static QString levelCode(int level) { return QStringLiteral("L%1").arg(level); }

    // The same name that pg-roles writes into the passwords file's second column, as passwordsFile
    // checks.
    QString role(const QString &code) const { return ServerRights::loginRole(database, code); }

    // Returns the connection even when it fails, so callers must check PQstatus. The byte arrays
    // stay alive until PQconnectdbParams returns, and expand_dbname 0 makes libpq read dbname as a
    // plain name.
    PGconn *connectAs(const QString &code, const QString &password) const
    {
        const ConnectionParams &p = db->params();
        const QByteArray host = p.host.toUtf8(), port = QByteArray::number(p.port), name = database.toUtf8(), user = role(code).toUtf8(),
                         pw = password.toUtf8();
        // Both arrays end with nullptr, which is how libpq finds their end.
        const char *keys[] = {"host", "port", "dbname", "user", "password", nullptr};
        const char *values[] = {host.constData(), port.constData(), name.constData(), user.constData(), pw.constData(), nullptr};
        return PQconnectdbParams(keys, values, 0);
    }

    // Runs `sql` in a transaction that is rolled back, so no case changes
    // what the next one sees. Empty when allowed; else the SQLSTATE and message.
    static QString tryStatement(PGconn *c, const QString &sql, bool keep = false)
    {
        // Every statement gets its own transaction, so the next case starts from the state before
        // this one.
        PQclear(PQexec(c, "BEGIN"));
        PGresult *r = PQexec(c, sql.toUtf8().constData());
        const ExecStatusType st = PQresultStatus(r);
        QString out;
        // Both result kinds count as allowed, because writes return COMMAND_OK and SELECTs return
        // TUPLES_OK. A refusal yields text such as "42501 ERROR:  permission denied for table …".
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
            out = QString::fromUtf8(PQresultErrorField(r, PG_DIAG_SQLSTATE)) + QLatin1Char(' ') + QString::fromUtf8(PQresultErrorMessage(r)).trimmed();
        PQclear(r);
        // A failed statement leaves the transaction aborted and is rolled back even when keep is
        // true, so only a successful statement with keep set is committed.
        PQclear(PQexec(c, keep && out.isEmpty() ? "COMMIT" : "ROLLBACK"));
        return out;
    }

    CliRun pgRoles(const QString &file, const QStringList &more = {}) const
    {
        // db->cliArgs() supplies the connection arguments, and more is appended last, as with
        // --dry-run.
        return runCli(QStringList{QStringLiteral("pg-roles")} + db->cliArgs() + QStringList{QStringLiteral("--passwords-file"), file} + more);
    }

    // code → (role, password), from a passwords file.
    static std::map<QString, std::pair<QString, QString>> readPasswords(const QString &path)
    {
        // Lines are tab-separated as code, role and password. A line without exactly three fields
        // is skipped, a file that cannot be opened yields an empty map, and a repeated code keeps
        // its last line.
        std::map<QString, std::pair<QString, QString>> out;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList parts = line.split(QLatin1Char('\t'));
            if (parts.size() == 3)
                out[parts[0]] = {parts[1], parts[2]};
        }
        return out;
    }

    // Every role of this register: its groups and its staff's login roles.
    QStringList ourRoles()
    {
        QStringList out;
        // The trailing underscore stops a prefix such as "p" from also matching the roles of a
        // database whose prefix is "p2".
        const QString prefix = ServerRights::rolePrefix(database) + QLatin1Char('_');
        // left() compares plain text, so underscores in the prefix are not read as wildcards the
        // way LIKE would read them.
        QSqlQuery q = db->conn().query(QStringLiteral("SELECT rolname FROM pg_roles WHERE left(rolname, ?) = ? ORDER BY 1"),
                                       QVariantList{prefix.size(), prefix});
        while (q.next())
            out << q.value(0).toString();
        return out;
    }

    // Whether the SCRAM-SHA-256 verifier the server keeps for `roleName`
    // accepts `password`, checked as the server would check it at a login.
    bool passwordMatches(const QString &roleName, const QString &password)
    {
        const QString v = db->conn().scalar(QStringLiteral("SELECT rolpassword FROM pg_authid WHERE rolname = ?"), QVariantList{roleName}).toString();
        // SCRAM-SHA-256$<iterations>:<salt>$<StoredKey>:<ServerKey>
        const QStringList parts = v.split(QLatin1Char('$'));
        // A missing password or one that is not SCRAM fails the check instead of being parsed.
        if (parts.size() != 3 || parts[0] != QLatin1String("SCRAM-SHA-256"))
            return false;
        // The middle part is "iterations:salt", and the salt is base64.
        const int iterations = parts[1].section(QLatin1Char(':'), 0, 0).toInt();
        const QByteArray salt = QByteArray::fromBase64(parts[1].section(QLatin1Char(':'), 1).toLatin1());
        const QByteArray storedKey = QByteArray::fromBase64(parts[2].section(QLatin1Char(':'), 0, 0).toLatin1());
        const QByteArray pw = password.toUtf8();
        // This is PBKDF2-HMAC-SHA-256 with a single 32-byte block: the first round MACs the salt
        // followed by the big-endian block number 1, with the password as the key.
        QByteArray u = QMessageAuthenticationCode::hash(salt + QByteArray("\0\0\0\1", 4), pw, QCryptographicHash::Sha256), salted = u;
        // Each later round MACs the previous one and XORs it into the running result, so 4096
        // iterations run this body 4095 times.
        for (int i = 1; i < iterations; ++i) {
            u = QMessageAuthenticationCode::hash(u, pw, QCryptographicHash::Sha256);
            for (int b = 0; b < salted.size(); ++b)
                salted[b] = char(salted[b] ^ u[b]);
        }
        // The client key is derived from the salted password, and its SHA-256 must equal the
        // stored key. The server key part is not used.
        const QByteArray clientKey = QMessageAuthenticationCode::hash("Client Key", salted, QCryptographicHash::Sha256);
        return QCryptographicHash::hash(clientKey, QCryptographicHash::Sha256) == storedKey;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(cliProgram()), "zentrav-cli must be built before this suite runs");
        SKIP_UNLESS_PG_SERVER();
        // pg-roles is the owner's work, on a register it sets up itself.
        db = std::make_unique<TestDb>(Engine::PostgreSQL, true, TestDb::As::Owner);
        database = db->params().database;
        Connection &c = db->conn();
        // Department and category "01" exist so that asset A1 and the rights cases can refer to
        // type '01'.
        db->addDepartment(QStringLiteral("01"), QStringLiteral("01"), QStringLiteral("办公室"));
        db->addCategory(QStringLiteral("01"), QStringLiteral("01"), QStringLiteral("电脑"));
        c.exec(QStringLiteral("INSERT INTO Asset (Code, Name, Type, State) VALUES ('A1', '笔记本', '01', 0)"));
        for (int level = 0; level <= 3; ++level)
            c.exec(QStringLiteral("INSERT INTO Staffer (Code, Name, czqx, Pass) VALUES (?, ?, ?, 'hash')"),
                   QVariantList{levelCode(level), QStringLiteral("职员%1").arg(level), level});
        // Gone, Chg and 张三 serve later slots: Gone is deleted and Chg is moved up a level in
        // runsAgain, and 张三 gives a code that is not ASCII.
        c.exec(QStringLiteral("INSERT INTO Staffer (Code, Name, czqx) VALUES ('Gone', '将离职', 1), ('Chg', '将升级', 1), ('张三', '中文编号', 1)"));
        // A staffer without czqx must get no login, and passwordsFile checks that it is missing
        // from the file. Admin is not inserted here yet is expected in that file, so it is already
        // in the register.
        c.exec(QStringLiteral("INSERT INTO Staffer (Code, Name) VALUES ('NoLevel', '没有权限值')"));

        // A dry run shows the plan and changes nothing.
        const QString planned = dir.filePath(QStringLiteral("dry.txt"));
        const CliRun dry = pgRoles(planned, {QStringLiteral("--dry-run")});
        QVERIFY2(dry.code == 0, qPrintable(dry.err));
        // The dry run prints the planned SQL to stdout, including the function that sets staff
        // passwords.
        QVERIFY(dry.out.contains(QStringLiteral("CREATE ROLE \"%1\" LOGIN").arg(role(QStringLiteral("L2")))));
        QVERIFY(dry.out.contains(QStringLiteral("zentrav_staff_set_password")));
        QVERIFY(!QFile::exists(planned));
        // Neither a file nor any role may exist after the dry run.
        QCOMPARE(ourRoles(), QStringList());

        const QString file = dir.filePath(QStringLiteral("passwords.txt"));
        const CliRun run = pgRoles(file);
        QVERIFY2(run.code == 0, qPrintable(run.err));
        // Only the password is kept, keyed by staff code, and later slots use it to log in.
        for (const auto &[code, entry] : readPasswords(file))
            passwords[code] = entry.second;
        // These four sessions are opened with the original passwords and stay open to the end, so
        // later password changes do not affect them.
        for (int level = 0; level <= 3; ++level) {
            PGconn *s = connectAs(levelCode(level), passwords[levelCode(level)]);
            QVERIFY2(PQstatus(s) == CONNECTION_OK, PQerrorMessage(s));
            sessions[level] = s;
        }
    }

    void cleanupTestCase()
    {
        // The sessions are closed first because PostgreSQL will not drop a database that still has
        // other connections.
        for (auto &[level, s] : sessions)
            PQfinish(s);
        if (!db)
            return;
        // The role list is read through db before db is reset.
        const QStringList roles = ourRoles();
        db.reset(); // the database first: its grants hold the roles
        Connection admin;
        admin.open(TestDb::pgAdminParams());
        for (const QString &r : roles)
            admin.exec(QStringLiteral("DROP ROLE IF EXISTS %1").arg(ServerRights::quoteIdent(r)));
    }

    void passwordsFile()
    {
        const QString file = dir.filePath(QStringLiteral("passwords.txt"));
        // None of the group or other bits may be set, so the file is readable and writable only by
        // its owner.
        QCOMPARE(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), QFile::Permissions());
        const auto entries = readPasswords(file);
        // Everyone with a level, level 0 too; not a staff member without one.
        QStringList codes;
        for (const auto &[code, entry] : entries)
            codes << code;
        codes.sort();
        // Admin, level 0 and the non-ASCII code are included, and NoLevel is not.
        QStringList expected{QStringLiteral("Admin"), QStringLiteral("Chg"), QStringLiteral("Gone"), QStringLiteral("L0"),
                             QStringLiteral("L1"), QStringLiteral("L2"), QStringLiteral("L3"), QStringLiteral("张三")};
        expected.sort();
        QCOMPARE(codes, expected);
        for (const auto &[code, entry] : entries) {
            QCOMPARE(entry.first, role(code));
            QVERIFY(entry.second.size() >= 16);
            QVERIFY2(passwordMatches(entry.first, entry.second), qPrintable(code));
        }
        // A negative check: L2's password must not match L1's verifier, which shows that
        // passwordMatches does not simply succeed.
        QVERIFY(!passwordMatches(role(QStringLiteral("L1")), passwords[QStringLiteral("L2")]));
    }

    // The names the program makes and those the server's functions make agree.
    void loginNames_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("expected"); // after the database's prefix
        // Codes are lower-cased, and any other byte becomes "_" followed by two hex digits of its
        // UTF-8 value.
        QTest::newRow("plain") << QStringLiteral("clerk7") << QStringLiteral("_u_clerk7");
        QTest::newRow("upper case") << QStringLiteral("Admin") << QStringLiteral("_u_admin");
        QTest::newRow("quote and space") << QStringLiteral("a\"b c") << QStringLiteral("_u_a_22b_20c");
        // An underscore in a code is escaped too, so an escape such as "_22" cannot be confused
        // with a literal underscore.
        QTest::newRow("underscore") << QStringLiteral("a_b") << QStringLiteral("_u_a_5fb");
        // 张 is the three UTF-8 bytes e5 bc a0, giving three escapes.
        QTest::newRow("chinese") << QStringLiteral("张") << QStringLiteral("_u__e5_bc_a0");
        // Twelve Chinese characters give 36 escapes of three characters each, which exceeds
        // PostgreSQL's 63-character identifier limit, so the name must be cut to exactly 63.
        QTest::newRow("too long") << QStringLiteral("张三李四王五赵六钱七孙八") << QString();
    }
    void loginNames()
    {
        QFETCH(QString, code);
        QFETCH(QString, expected);
        const QString name = role(code);
        if (expected.isEmpty())
            QCOMPARE(name.size(), 63);
        else
            QCOMPARE(name, ServerRights::rolePrefix(database) + expected);
        // The name the program computes and the one the server's function returns must agree for
        // every code.
        QCOMPARE(db->conn().scalar(QStringLiteral("SELECT zentrav_login_name(?)"), QVariantList{code}).toString(), name);
    }

    void rights_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("sql");
        // A session of a given level must succeed when level ≥ lowest and be refused otherwise.
        QTest::addColumn<int>("lowest"); // the lowest level allowed; 4: nobody
        const QString admin = ServerRights::quoteIdent(role(QStringLiteral("Admin")));
        const struct {
            const char *sql;
            int lowest;
        } cases[] = {
            {"SELECT max(version) FROM schemaversion", 0}, // every login checks the version before it is made
            {"SELECT count(*) FROM asset", 1},
            {"SELECT count(*) FROM asset_add", 1},
            {"SELECT count(*) FROM asset_move_item", 1},
            {"SELECT count(*) FROM assettype", 1},
            {"SELECT count(*) FROM department", 1},
            {"SELECT count(*) FROM stocktake", 1},
            {"SELECT count(*) FROM assetstamp", 1},
            {"SELECT code, name, czqx FROM staffer", 1},
            {"SELECT pass FROM staffer", 4},
            {"SELECT * FROM staffer", 4},
            {"SELECT count(*) FROM auditlog", 3},
            {"INSERT INTO asset (code, name, type, state) VALUES ('A2', '新', '01', 0)", 2},
            {"UPDATE asset SET name = '改名' WHERE code = 'A1'", 2},
            {"DELETE FROM asset WHERE code = 'A1'", 2},
            {"INSERT INTO asset_add (code, name, state) VALUES ('ZJ1', '新', 0)", 2},
            {"UPDATE asset_move SET summary = 'x'", 2},
            {"DELETE FROM asset_loan", 2},
            {"INSERT INTO stocktake (code, scopekind, state) VALUES ('PD1', 0, 0)", 2},
            {"INSERT INTO units (name) VALUES ('台')", 3},
            {"UPDATE department SET name = '改名' WHERE id = '01'", 3},
            {"DELETE FROM assettype WHERE id = '01'", 3},
            {"INSERT INTO popedomitem (id, name) VALUES (9, 'x')", 3},
            {"UPDATE staffer SET name = '改名' WHERE code = 'L1'", 3},
            {"UPDATE staffer SET czqx = 3 WHERE code = 'L0'", 4},
            {"UPDATE staffer SET code = 'X' WHERE code = 'L0'", 4},
            {"UPDATE staffer SET pass = 'x'", 4},
            {"INSERT INTO staffer (code, name, czqx) VALUES ('N', 'n', 3)", 4},
            {"INSERT INTO staffer (name, czqx) VALUES ('无编号', 0)", 3},
            {"INSERT INTO staffer (name, code) VALUES ('n', 'N2')", 4},
            {"DELETE FROM staffer WHERE code = 'L0'", 4},
            {"INSERT INTO auditlog (tablename, action, changes) VALUES ('asset', 'UPDATE', '{}')", 4},
            {"UPDATE auditlog SET action = 'x'", 4},
            {"DELETE FROM auditlog", 4},
            {"TRUNCATE auditlog", 4},
            {"INSERT INTO schemaversion (version) VALUES (99)", 4},
            {"CREATE TABLE mine (i integer)", 4},
            {"CREATE TEMP TABLE staffer (code text)", 4},
            {"ALTER TABLE asset ADD COLUMN z integer", 4},
            {"SELECT zentrav_staff_create('N9', '新人', 1)", 3},
            {"SELECT zentrav_staff_rename('L0', 'L0b')", 3},
            {"SELECT zentrav_staff_remove('Gone')", 3},
            {"SELECT zentrav_staff_set_level('L0', 3)", 3},
            {"SELECT zentrav_staff_set_password('Admin', 'another-password')", 3},
        };
        // Each case is added once for each level, giving 4 × (44 + 2) rows.
        for (int level = 0; level <= 3; ++level) {
            for (const auto &c : cases)
                QTest::addRow("L%d: %s", level, c.sql) << level << QString::fromUtf8(c.sql) << c.lowest;
            // The quoted role is Admin's login role, which no level may give a new password
            // directly.
            QTest::addRow("L%d: ALTER ROLE of another", level) << level << QStringLiteral("ALTER ROLE %1 PASSWORD 'another-password'").arg(admin) << 4;
            // A session must not be able to add itself to the level-3 group.
            QTest::addRow("L%d: ALTER ROLE to level 3", level)
                << level << QStringLiteral("GRANT %1 TO CURRENT_USER").arg(ServerRights::quoteIdent(ServerRights::groupRole(database, 3))) << 4;
        }
    }
    void rights()
    {
        QFETCH(int, level);
        QFETCH(QString, sql);
        QFETCH(int, lowest);
        // Because each case is rolled back, deleting A1 or renaming L0 here does not affect later
        // rows.
        const QString error = tryStatement(sessions.at(level), sql);
        if (level >= lowest)
            QVERIFY2(error.isEmpty(), qPrintable(error));
        else
            QVERIFY2(error.startsWith(QLatin1String("42501")), qPrintable(QStringLiteral("not refused for lack of rights: ") + error));
    }

    void auditNamesTheWriter()
    {
        // This change is committed, so from here on A1 is named 台式机.
        QCOMPARE(tryStatement(sessions.at(2), QStringLiteral("UPDATE asset SET name = '台式机' WHERE code = 'A1'"), true), QString());
        QSqlQuery q = db->conn().query(QStringLiteral("SELECT rolename, rowkey, changes::text, (SELECT id::text FROM asset WHERE code = 'A1') "
                                                      "FROM auditlog WHERE tablename = 'asset' AND action = 'UPDATE' ORDER BY id DESC LIMIT 1"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), role(levelCode(2)));
        // rowkey holds the changed row's id as text, and the fourth column reads A1's id for
        // comparison.
        QCOMPARE(q.value(1).toString(), q.value(3).toString());
        // Only the changed column is recorded, as a [before, after] pair.
        QCOMPARE(q.value(2).toString(), QStringLiteral("{\"name\": [\"笔记本\", \"台式机\"]}"));

        // Nobody removes it: not level 3, not the register's owner.
        const int rows = db->conn().scalar(QStringLiteral("SELECT count(*) FROM auditlog")).toInt();
        QVERIFY(rows > 0);
        QVERIFY(tryStatement(sessions.at(3), QStringLiteral("DELETE FROM auditlog"), true).startsWith(QLatin1String("42501")));
        // The owner's own connection also gets an error, so the audit rows cannot be removed or
        // altered by it either.
        QVERIFY_THROWS_EXCEPTION(DataError, db->conn().exec(QStringLiteral("DELETE FROM auditlog")));
        QVERIFY_THROWS_EXCEPTION(DataError, db->conn().exec(QStringLiteral("UPDATE auditlog SET rolename = 'someone'")));
        QCOMPARE(db->conn().scalar(QStringLiteral("SELECT count(*) FROM auditlog")).toInt(), rows);
        // A level change is recorded; a password hash only as changed.
        QCOMPARE(tryStatement(sessions.at(3), QStringLiteral("SELECT zentrav_staff_set_level('L0', 1)"), true), QString());
        QCOMPARE(db->conn().scalar(QStringLiteral("SELECT changes::text FROM auditlog WHERE tablename = 'staffer' ORDER BY id DESC LIMIT 1")).toString(),
                 QStringLiteral("{\"czqx\": [0, 1]}"));
        QVERIFY(db->conn().scalar(QStringLiteral("SELECT rolename FROM auditlog WHERE tablename = 'staffer' ORDER BY id DESC LIMIT 1")).toString()
                == role(levelCode(3)));
        // The owner writes the hash directly, and the audit row records both values as "*".
        db->conn().exec(QStringLiteral("UPDATE staffer SET pass = 'secret-hash-2' WHERE code = 'L1'"));
        QCOMPARE(db->conn().scalar(QStringLiteral("SELECT changes::text FROM auditlog WHERE tablename = 'staffer' ORDER BY id DESC LIMIT 1")).toString(),
                 QStringLiteral("{\"pass\": [\"*\", \"*\"]}"));
        QCOMPARE(tryStatement(sessions.at(3), QStringLiteral("SELECT zentrav_staff_set_level('L0', 0)"), true), QString());
    }

    // The grants are enough for the program's own work: a level-2 login
    // saves an acquisition bill and tallies it (sequences, change stamps and
    // audit rows included); a level-1 login's tally is refused by the server.
    void levelTwoTalliesAnAcquisition()
    {
        // Opens a client Connection with a level's login role and its original password from the
        // file.
        const auto openAs = [&](int level) {
            ConnectionParams p = db->params();
            p.user = role(levelCode(level));
            p.password = passwords[levelCode(level)];
            auto c = std::make_unique<Connection>();
            c->open(p);
            return c;
        };
        const auto clerk = openAs(2);
        clerk->exec(QStringLiteral("INSERT INTO Asset_Add (Code, Type, Name, Unit, Price, AddNumber, BuyDate, State) "
                                   "VALUES ('2024031501', '01', '台式机', '台', 4999.5, 2, ?, 0)"),
                    QVariantList{QDate(2024, 3, 1)});
        const qint64 bill = clerk->scalar(QStringLiteral("SELECT max(Id) FROM Asset_Add")).toLongLong();
        // The level-1 attempt runs first on a temporary connection, so the bill is still untallied
        // when the clerk tallies it.
        const TallyOutcome refused = tallyAcquisition(*openAs(1), bill, QDate(2024, 3, 20));
        QVERIFY(!refused.ok);
        QVERIFY2(refused.detail.contains(QLatin1String("permission denied")), qPrintable(refused.message + refused.detail));
        const TallyOutcome o = tallyAcquisition(*clerk, bill, QDate(2024, 3, 20));
        QVERIFY2(o.ok, qPrintable(o.message + o.detail));
        // AddNumber 2 gives two ledger rows, and the two asset INSERT audit rows carry the level-2
        // role.
        QCOMPARE(o.ledgerRows, 2);
        QCOMPARE(db->conn().scalar(QStringLiteral("SELECT count(*) FROM auditlog WHERE tablename = 'asset' AND action = 'INSERT' AND rolename = ?"),
                                   QVariantList{role(levelCode(2))}).toInt(), 2);
        QCOMPARE(db->conn().scalar(QStringLiteral("SELECT count(*) FROM auditlog WHERE tablename = 'asset_add' AND action = 'UPDATE' AND rowkey = ?"),
                                   QVariantList{QString::number(bill)}).toInt(), 1);
    }

    void ownPasswordOnly()
    {
        // The changes in this slot are committed, but the passwords map keeps the originals. That
        // does not affect later slots, which log in only as L3.
        PGconn *l1 = sessions.at(1);
        const QString other = tryStatement(l1, QStringLiteral("SELECT zentrav_staff_set_password('L2', 'chosen-by-l1')"), true);
        QVERIFY2(other.startsWith(QLatin1String("42501")), qPrintable(other));
        QVERIFY(passwordMatches(role(QStringLiteral("L2")), passwords[QStringLiteral("L2")]));
        QCOMPARE(tryStatement(l1, QStringLiteral("SELECT zentrav_staff_set_password('L1', 'my-new-password')"), true), QString());
        QVERIFY(passwordMatches(role(QStringLiteral("L1")), QStringLiteral("my-new-password")));
        QVERIFY(!passwordMatches(role(QStringLiteral("L1")), passwords[QStringLiteral("L1")]));
        // Level 3 sets anyone's, through the function.
        QCOMPARE(tryStatement(sessions.at(3), QStringLiteral("SELECT zentrav_staff_set_password('L2', 'set-by-admin')"), true), QString());
        QVERIFY(passwordMatches(role(QStringLiteral("L2")), QStringLiteral("set-by-admin")));
    }

    void staffFunctionsKeepRolesInStep()
    {
        PGconn *l3 = sessions.at(3);
        QCOMPARE(tryStatement(l3, QStringLiteral("SELECT zentrav_staff_create('New1', '新人', 2)"), true), QString());
        QVERIFY(db->conn().scalar(QStringLiteral("SELECT pg_has_role(?, ?, 'MEMBER')"),
                                  QVariantList{role(QStringLiteral("New1")), ServerRights::groupRole(database, 2)}).toBool());
        // One code differing only in case would share the role: refused.
        QVERIFY(!tryStatement(l3, QStringLiteral("SELECT zentrav_staff_create('NEW1', '重名', 1)")).isEmpty());
        // Renaming moves the login role with the code: the old role is gone and the new one
        // exists.
        QCOMPARE(tryStatement(l3, QStringLiteral("SELECT zentrav_staff_rename('New1', 'New2')"), true), QString());
        QCOMPARE(ourRoles().contains(role(QStringLiteral("New1"))), false);
        QCOMPARE(ourRoles().contains(role(QStringLiteral("New2"))), true);
        QCOMPARE(db->conn().scalar(QStringLiteral("SELECT count(*) FROM staffer WHERE code = 'New2'")).toInt(), 1);
        QCOMPARE(tryStatement(l3, QStringLiteral("SELECT zentrav_staff_remove('New2')"), true), QString());
        QCOMPARE(ourRoles().contains(role(QStringLiteral("New2"))), false);
        QCOMPARE(db->conn().scalar(QStringLiteral("SELECT count(*) FROM staffer WHERE code = 'New2'")).toInt(), 0);

        // A role of the same name that is not one of the register's staff is never touched.
        Connection &c = db->conn();
        // A role made by hand under a staff code's login name, which belongs to no level group.
        const QString stray = ServerRights::quoteIdent(role(QStringLiteral("Stray")));
        c.exec(QStringLiteral("CREATE ROLE %1 NOLOGIN").arg(stray));
        c.exec(QStringLiteral("INSERT INTO staffer (code, name) VALUES ('Stray', '外来')"));
        // All four calls are made before any assertion, and each runs in a rolled-back
        // transaction.
        const QStringList refused{tryStatement(l3, QStringLiteral("SELECT zentrav_staff_set_level('Stray', 3)")),
                                  tryStatement(l3, QStringLiteral("SELECT zentrav_staff_set_password('Stray', 'taken-over-1')")),
                                  tryStatement(l3, QStringLiteral("SELECT zentrav_staff_rename('Stray', 'Stray2')")),
                                  tryStatement(l3, QStringLiteral("SELECT zentrav_staff_remove('Stray')"))};
        const bool stillAlone = !c.scalar(QStringLiteral("SELECT pg_has_role(?, ?, 'MEMBER')"),
                                          QVariantList{role(QStringLiteral("Stray")), ServerRights::groupRole(database, 0)}).toBool();
        // The row and role are removed before the checks, so a failed QVERIFY does not leave the
        // stray role in the cluster.
        c.exec(QStringLiteral("DELETE FROM staffer WHERE code = 'Stray'"));
        c.exec(QStringLiteral("DROP ROLE %1").arg(stray));
        for (const QString &e : refused)
            QVERIFY2(e.startsWith(QLatin1String("42710")), qPrintable(e));
        QVERIFY(stillAlone);
    }

    void runsAgain()
    {
        Connection &c = db->conn();
        // Three changes for the second run: Gone is removed, Chg moves up to level 2, and Late is
        // new.
        c.exec(QStringLiteral("DELETE FROM staffer WHERE code = 'Gone'"));
        c.exec(QStringLiteral("UPDATE staffer SET czqx = 2 WHERE code = 'Chg'"));
        c.exec(QStringLiteral("INSERT INTO staffer (code, name, czqx) VALUES ('Late', '新来', 1)"));
        const QString before = c.scalar(QStringLiteral("SELECT rolpassword FROM pg_authid WHERE rolname = ?"), QVariantList{role(QStringLiteral("L3"))}).toString();

        const QString file = dir.filePath(QStringLiteral("again.txt"));
        const CliRun run = pgRoles(file);
        QVERIFY2(run.code == 0, qPrintable(run.err));
        const auto entries = readPasswords(file);
        // The second file lists only newly created logins, so Late is its one entry.
        QCOMPARE(int(entries.size()), 1);
        QCOMPARE(entries.begin()->first, QStringLiteral("Late"));
        QVERIFY(!ourRoles().contains(role(QStringLiteral("Gone"))));
        QVERIFY(c.scalar(QStringLiteral("SELECT pg_has_role(?, ?, 'MEMBER')"), QVariantList{role(QStringLiteral("Chg")), ServerRights::groupRole(database, 2)}).toBool());
        // Existing logins keep their passwords: L3's verifier text is unchanged.
        QCOMPARE(c.scalar(QStringLiteral("SELECT rolpassword FROM pg_authid WHERE rolname = ?"), QVariantList{role(QStringLiteral("L3"))}).toString(), before);
        // The sessions still answer by their levels.
        QCOMPARE(tryStatement(sessions.at(2), QStringLiteral("UPDATE asset SET name = 'x'")), QString());
        QVERIFY(tryStatement(sessions.at(1), QStringLiteral("UPDATE asset SET name = 'x'")).startsWith(QLatin1String("42501")));
    }

    // Codes that differ only in case would share one login role: nothing is done.
    void refusesCodesSharingARole()
    {
        Connection &c = db->conn();
        // 'LATE' clashes with 'Late' from runsAgain, and the row is deleted right after the run so
        // that later slots do not see it.
        c.exec(QStringLiteral("INSERT INTO staffer (code, name, czqx) VALUES ('LATE', '重名', 2)"));
        const QString file = dir.filePath(QStringLiteral("clash.txt"));
        const CliRun run = pgRoles(file);
        c.exec(QStringLiteral("DELETE FROM staffer WHERE code = 'LATE'"));
        // Exit code 1 is used for refusals, and 2 for argument errors.
        QCOMPARE(run.code, 1);
        QVERIFY2(run.err.contains(QStringLiteral("职员编号 Late 和 LATE 只有大小写不同")), qPrintable(run.err));
        QVERIFY(!QFile::exists(file));
        // LATE asks for level 2, so Late appearing in the level-2 group would show that some of
        // the run was applied.
        QVERIFY(!c.scalar(QStringLiteral("SELECT pg_has_role(?, ?, 'MEMBER')"), QVariantList{role(QStringLiteral("Late")), ServerRights::groupRole(database, 2)}).toBool());
    }

    // Only the tables' owner can set the rights up: a level-3 login's run
    // fails, changes nothing and leaves no passwords behind.
    void refusedRunLeavesNoFile()
    {
        Connection &c = db->conn();
        c.exec(QStringLiteral("INSERT INTO staffer (code, name, czqx) VALUES ('Extra', '新来', 1)"));
        const ConnectionParams &p = db->params();
        const QString file = dir.filePath(QStringLiteral("refused.txt"));
        // Connects through --pg as the level-3 login with its original password, which
        // ownPasswordOnly left unchanged.
        const CliRun run = runCli({QStringLiteral("pg-roles"), QStringLiteral("--pg"),
                                   QStringLiteral("host=%1 port=%2 dbname=%3 user=%4 password=%5")
                                       .arg(p.host).arg(p.port).arg(database, role(levelCode(3)), passwords[levelCode(3)]),
                                   QStringLiteral("--passwords-file"), file});
        c.exec(QStringLiteral("DELETE FROM staffer WHERE code = 'Extra'"));
        QCOMPARE(run.code, 1);
        QVERIFY2(run.err.startsWith(QStringLiteral("没有设置服务器权限，数据库没有改动")), qPrintable(run.err));
        QVERIFY(!QFile::exists(file));
        // Extra's role is missing too, which shows the refused run created nothing.
        QVERIFY(!ourRoles().contains(role(QStringLiteral("Extra"))));
    }

    void refusesItsFile()
    {
        const QString existing = dir.filePath(QStringLiteral("existing.txt"));
        {
            QFile f(existing);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep me\n");
        }
        const QString link = dir.filePath(QStringLiteral("link.txt"));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere.txt")), link));
        // Both an existing file and a symlink that points nowhere are refused.
        for (const QString &target : {existing, link}) {
            const CliRun run = pgRoles(target);
            QCOMPARE(run.code, 1);
            QVERIFY2(run.err.contains(QStringLiteral("文件已存在")), qPrintable(run.err));
        }
        QFile f(existing);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("keep me\n"));
        // The symlink was not followed: its target was not created.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("nowhere.txt"))));
        const CliRun sqlite = runCli({QStringLiteral("pg-roles"), QStringLiteral("--db"), dir.filePath(QStringLiteral("x.db")),
                                      QStringLiteral("--passwords-file"), dir.filePath(QStringLiteral("p.txt"))});
        // A SQLite register with pg-roles is an argument error, with exit code 2.
        QCOMPARE(sqlite.code, 2);
    }
};

// Only a QCoreApplication is needed, since no slot uses a GUI.
QTEST_GUILESS_MAIN(CliPgRolesTest)
#include "tst_cli_pgroles.moc"
