/*
 * Builds the PostgreSQL SQL that ties a shared-server register to per-person login roles, and
 * reads that arrangement back on a live connection. Role names are made from the database name and
 * a staff code through safePart and md5Start, here in C++ and again in the zentrav_login_name SQL
 * function, so both spell a role the same way. setupStatements is the owner's re-runnable script:
 * group roles per level, audit triggers, SECURITY DEFINER staff functions and per-level grants.
 * loginStatements gives one staff member a role and a level. enforced, levelOf, passwordIsOneTime
 * and the password helpers query the result.
 */
#include "data/serverrights.h"
#include "data/connection.h"
#include "data/dialect.h"
#include "data/schema.h"
#include <libpq-fe.h>

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace ServerRights {

namespace {

// ASCII letters lower-cased and digits kept; every other byte as _xx.
QString safePart(const QString &text)
{
    QString out;
    // Works on the UTF-8 bytes, so a non-ASCII character becomes several escapes, one per byte.
    // For example, "Ab-1" gives "ab_2d1". The result is pure ASCII, so its length in characters
    // equals its length in bytes, which the length limits below rely on.
    for (const char byte : text.toUtf8()) {
        const auto b = static_cast<unsigned char>(byte);
        if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9'))
            out += QLatin1Char(char(b));
        else if (b >= 'A' && b <= 'Z')
            out += QLatin1Char(char(b - 'A' + 'a'));
        else
            out += QStringLiteral("_%1").arg(uint(b), 2, 16, QLatin1Char('0'));
    }
    return out;
}

// Takes the first 8 hex digits of the MD5 of the UTF-8 text. It keeps a shortened name distinct
// from other names that share its cut prefix.
QString md5Start(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex().left(8));
}

// Where each table stands. The ledger, bills and stocktake are what a level-2
// clerk writes (a tally writes bill and ledger in one transaction); the
// reference tables are level 3's.
enum class Kind { Ledger, Bill, Stocktake, Staff, Reference, Version, Audit };

// One table as the role set-up sees it. `key` names the column whose value each audit row records
// as rowkey. `masked` is passed to the audit trigger after the key.
struct Table {
    QString name; // as PostgreSQL stores it: lower case
    Kind kind;
    QString key;
    QStringList masked; // columns whose values the audit log does not copy
    QString schemaName; // as the schema spells it
};

// Matches the schema's exact spelling, so names must be given as Schema::tables() writes them. Any
// table not named here and not starting with Asset_ counts as a reference table, which only level
// 3 writes.
Kind kindOf(const QString &name)
{
    if (name == QLatin1String("Asset"))
        return Kind::Ledger;
    if (name.startsWith(QLatin1String("Asset_")))
        return Kind::Bill;
    if (name == QLatin1String("Staffer"))
        return Kind::Staff;
    if (name == QLatin1String("SchemaVersion"))
        return Kind::Version;
    if (name == QLatin1String("AuditLog"))
        return Kind::Audit;
    return Kind::Reference;
}

// Every table of a register: the schema's, and those kept beside it (the
// item change stamps and the stocktake's tables).
std::vector<Table> registerTables()
{
    std::vector<Table> out;
    for (const TableDef &t : Schema::tables()) {
        // Picture columns and Staffer's pass are masked. Names are lower-cased to match the row
        // keys the audit trigger compares them with.
        QStringList masked;
        for (const ColumnDef &c : t.columns)
            if (c.type == ColumnType::Picture)
                masked << c.name.toLower();
        if (t.name == QLatin1String("Staffer"))
            masked << QStringLiteral("pass");
        out.push_back({t.name.toLower(), kindOf(t.name), t.primaryKey.toLower(), masked, t.name});
    }
    // AssetStamp counts as ledger so level 2 may write it, but audited() leaves it out, since only
    // the table named asset is logged.
    out.push_back({QStringLiteral("assetstamp"), Kind::Ledger, QStringLiteral("assetid"), {}, QStringLiteral("AssetStamp")});
    for (const char *name : {"Stocktake", "StocktakeItem", "StocktakeScan"})
        out.push_back({QString::fromLatin1(name).toLower(), Kind::Stocktake, QStringLiteral("id"), {}, QString::fromLatin1(name)});
    return out;
}

// Logged: asset, every bill, Staffer and the reference tables. Not logged: the stocktake tables,
// the change stamps, SchemaVersion and the audit log itself.
bool audited(const Table &t)
{
    return t.kind == Kind::Ledger ? t.name == QLatin1String("asset")
                                  : t.kind == Kind::Bill || t.kind == Kind::Staff || t.kind == Kind::Reference;
}

// Staffer's columns a level-3 user may change; Code, czqx and Pass only the
// staff functions write.
QStringList stafferColumns(bool forUpdate)
{
    QStringList out;
    // Schema::table is dereferenced unchecked, so Staffer must stay in the schema. For reading,
    // the list is every column but pass; for updating, id, code and czqx are dropped too. Names
    // come back quoted, ready for a column-level GRANT.
    for (const ColumnDef &c : Schema::table(QStringLiteral("Staffer"))->columns) {
        const QString name = c.name.toLower();
        if (name == QLatin1String("pass"))
            continue;
        if (forUpdate && (name == QLatin1String("id") || name == QLatin1String("code") || name == QLatin1String("czqx")))
            continue;
        out << quoteIdent(name);
    }
    return out;
}

} // namespace

// Uses the same selection as the triggers setupStatements makes, so callers see exactly the logged
// tables. Each entry carries the schema's spelling, the lower-case key and the masked columns.
std::vector<AuditedTable> auditedTables()
{
    std::vector<AuditedTable> out;
    for (const Table &t : registerTables())
        if (audited(t))
            out.push_back({t.schemaName, t.key, t.masked});
    return out;
}

// Doubles each double quote and wraps the name, so a"b becomes "a""b". Case is kept, so callers
// lower-case names that must match PostgreSQL's stored lower-case ones.
QString quoteIdent(const QString &name)
{
    QString n = name;
    n.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + n + QLatin1Char('"');
}

// Doubles single quotes: O'Neil becomes 'O''Neil'.
QString quoteLiteral(const QString &text)
{
    QString t = text;
    t.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + t + QLatin1Char('\'');
}

// A safe name longer than 32 is cut to 23 characters, then an underscore and 8 hex digits of the
// MD5 of the raw database name are added: 23 + 1 + 8 = 32. The prefix therefore never exceeds 32
// and leaves room for the suffixes added below. Two long names sharing their first 23 safe
// characters still differ by the hash.
QString rolePrefix(const QString &database)
{
    const QString p = safePart(database);
    return p.size() > 32 ? p.left(23) + QLatin1Char('_') + md5Start(database) : p;
}

// Level 0 or below is the staff group every login joins; 1 to 3 are the level groups. For database
// "Fixed" this gives fixed_staff and fixed_level1 to fixed_level3. grantLevel's SQL builds prefix
// || '_level' || p_level, so it must follow the same form.
QString groupRole(const QString &database, int level)
{
    return level <= 0 ? rolePrefix(database) + QStringLiteral("_staff") : rolePrefix(database) + QStringLiteral("_level%1").arg(level);
}

// The name is the prefix, _u_ and the safe code. Past PostgreSQL's 63-byte name limit it becomes
// 54 characters, an underscore and 8 hex digits of the code's MD5, exactly 63. Database Fixed and
// code A7 give fixed_u_a7. zentrav_login_name repeats this rule in SQL, so the two must change
// together.
QString loginRole(const QString &database, const QString &staffCode)
{
    const QString name = rolePrefix(database) + QStringLiteral("_u_") + safePart(staffCode);
    return name.size() > 63 ? name.left(54) + QLatin1Char('_') + md5Start(staffCode) : name;
}

QStringList setupStatements(const QString &database, const QString &schema)
{
    const QString staff = groupRole(database, 0), l1 = groupRole(database, 1), l2 = groupRole(database, 2), l3 = groupRole(database, 3);
    const QString s = quoteIdent(schema);
    const auto qs = [&](const QString &name) { return s + QLatin1Char('.') + quoteIdent(name); };
    // All four groups, named in every REVOKE below so that rights from an earlier run are taken
    // back.
    const QString groups = QStringList{quoteIdent(staff), quoteIdent(l1), quoteIdent(l2), quoteIdent(l3)}.join(QStringLiteral(", "));
    // pg_temp named last: otherwise a temporary table would be found before the register's.
    const QString path = QStringLiteral("SET search_path = pg_catalog, %1, pg_temp").arg(s);
    QStringList out;

    // The groups, created once; level 3 holds level 2's rights, level 2 level 1's.
    QString create;
    // CREATE ROLE has no IF NOT EXISTS, so each role is tested against pg_roles inside one DO
    // block. Running the script again leaves existing roles as they are.
    for (const QString &g : {staff, l1, l2, l3})
        create += QStringLiteral("IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = %1) THEN CREATE ROLE %2 NOLOGIN; END IF; ")
                      .arg(quoteLiteral(g), quoteIdent(g));
    out << QStringLiteral("DO $do$ BEGIN %1END $do$").arg(create);
    // Because of this chain, granting a login level 3 alone also gives it levels 2 and 1.
    // grantLevel and loginStatements rely on it and grant only the top level.
    out << QStringLiteral("GRANT %1 TO %2").arg(quoteIdent(l1), quoteIdent(l2));
    out << QStringLiteral("GRANT %1 TO %2").arg(quoteIdent(l2), quoteIdent(l3));

    // The audit log: written only by the triggers (running as the owner),
    // changed by nobody.
    // The table is the schema's (a register of version 6 has it already); an
    // older set-up's is given the schema's types.
    out << Schema::auditLogStatements(Dialect(Engine::PostgreSQL), schema);
    // Old and new value of each column that changed; of a masked column
    // (the password hash, pictures) only that it changed.
    out << QStringLiteral(
               "CREATE OR REPLACE FUNCTION %1() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER %2 AS $f$\n"
               "DECLARE o jsonb; n jsonb; d jsonb := '{}'; k text; masked text[] := TG_ARGV[1:TG_NARGS - 1];\n"
               "BEGIN\n"
               "  IF TG_OP <> 'INSERT' THEN o := to_jsonb(OLD); END IF;\n"
               "  IF TG_OP <> 'DELETE' THEN n := to_jsonb(NEW); END IF;\n"
               "  FOR k IN SELECT jsonb_object_keys(coalesce(n, o)) LOOP\n"
               "    IF coalesce(o -> k, 'null') IS DISTINCT FROM coalesce(n -> k, 'null') THEN\n"
               "      IF k = ANY (masked) THEN\n"
               "        d := d || jsonb_build_object(k, jsonb_build_array(CASE WHEN coalesce(o -> k, 'null') <> 'null' THEN '*' END,\n"
               "                                                         CASE WHEN coalesce(n -> k, 'null') <> 'null' THEN '*' END));\n"
               "      ELSE\n"
               "        d := d || jsonb_build_object(k, jsonb_build_array(o -> k, n -> k));\n"
               "      END IF;\n"
               "    END IF;\n"
               "  END LOOP;\n"
               "  IF TG_OP = 'UPDATE' AND d = '{}' THEN RETURN NULL; END IF;\n"
               "  INSERT INTO %3 (at, rolename, tablename, action, rowkey, changes)\n"
               "    VALUES (localtimestamp, session_user, TG_TABLE_NAME, TG_OP, coalesce(n, o) ->> TG_ARGV[0], d::text);\n"
               "  RETURN NULL;\n"
               "END $f$")
               .arg(qs(QStringLiteral("zentrav_audit")), path, qs(QStringLiteral("auditlog")));
    // Refuses any change with insufficient_privilege. The two triggers below fire it: row by row
    // for UPDATE and DELETE, and once per TRUNCATE, which row triggers do not catch.
    out << QStringLiteral("CREATE OR REPLACE FUNCTION %1() RETURNS trigger LANGUAGE plpgsql %2 AS $f$\n"
                          "BEGIN RAISE EXCEPTION '操作日志不能修改或删除' USING ERRCODE = 'insufficient_privilege'; END $f$")
               .arg(qs(QStringLiteral("zentrav_audit_refuse")), path);
    // Each trigger is dropped before it is created, since CREATE TRIGGER fails on an existing one;
    // this keeps the whole list re-runnable.
    out << QStringLiteral("DROP TRIGGER IF EXISTS zentrav_audit_refuse ON %1").arg(qs(QStringLiteral("auditlog")));
    out << QStringLiteral("CREATE TRIGGER zentrav_audit_refuse BEFORE UPDATE OR DELETE ON %1 FOR EACH ROW EXECUTE FUNCTION %2()")
               .arg(qs(QStringLiteral("auditlog")), qs(QStringLiteral("zentrav_audit_refuse")));
    out << QStringLiteral("DROP TRIGGER IF EXISTS zentrav_audit_refuse_truncate ON %1").arg(qs(QStringLiteral("auditlog")));
    out << QStringLiteral("CREATE TRIGGER zentrav_audit_refuse_truncate BEFORE TRUNCATE ON %1 FOR EACH STATEMENT EXECUTE FUNCTION %2()")
               .arg(qs(QStringLiteral("auditlog")), qs(QStringLiteral("zentrav_audit_refuse")));

    // The same list drives the table grants further down.
    const std::vector<Table> tables = registerTables();
    for (const Table &t : tables) {
        if (!audited(t))
            continue;
        // The trigger arguments are the key column, then the masked columns. zentrav_audit reads
        // TG_ARGV[0] as the column whose value becomes rowkey, and the rest as its masked array;
        // for Staffer that is 'id' then 'pass'. It runs SECURITY DEFINER, so it writes auditlog
        // even though no group may. An UPDATE that changes no column logs nothing, and a masked
        // change is stored as '*' on each side that is not null.
        QStringList args{quoteLiteral(t.key)};
        for (const QString &m : t.masked)
            args << quoteLiteral(m);
        out << QStringLiteral("DROP TRIGGER IF EXISTS zentrav_audit ON %1").arg(qs(t.name));
        out << QStringLiteral("CREATE TRIGGER zentrav_audit AFTER INSERT OR UPDATE OR DELETE ON %1 FOR EACH ROW EXECUTE FUNCTION %2(%3)")
                   .arg(qs(t.name), qs(QStringLiteral("zentrav_audit")), args.join(QStringLiteral(", ")));
    }

    // The staff functions. The caller is session_user (inside them
    // current_user is the owner); a role name is always made here from a
    // staff code, so they reach no role but this register's staff.
    const QString loginName = qs(QStringLiteral("zentrav_login_name"));
    // SQL twin of loginRole: the same byte escapes as safePart, and the same 63-byte cut using md5
    // of the code's bytes. It is IMMUTABLE and pinned to pg_catalog, so its result depends on the
    // code alone. The staff functions compare codes through it, so codes that map to one role
    // count as duplicates: A7 and a7 both give the _u_a7 name.
    out << QStringLiteral(
               "CREATE OR REPLACE FUNCTION %1(code text) RETURNS text LANGUAGE plpgsql IMMUTABLE SET search_path = pg_catalog AS $f$\n"
               "DECLARE r text := ''; b bytea := convert_to(code, 'UTF8'); c int;\n"
               "BEGIN\n"
               "  FOR i IN 0 .. length(b) - 1 LOOP\n"
               "    c := get_byte(b, i);\n"
               "    IF c BETWEEN 97 AND 122 OR c BETWEEN 48 AND 57 THEN r := r || chr(c);\n"
               "    ELSIF c BETWEEN 65 AND 90 THEN r := r || chr(c + 32);\n"
               "    ELSE r := r || '_' || lpad(to_hex(c), 2, '0');\n"
               "    END IF;\n"
               "  END LOOP;\n"
               "  r := %2 || r;\n"
               "  IF octet_length(r) > 63 THEN r := left(r, 54) || '_' || left(md5(b), 8); END IF;\n"
               "  RETURN r;\n"
               "END $f$")
               .arg(loginName, quoteLiteral(rolePrefix(database) + QStringLiteral("_u_")));
    // Checks shared by the functions: the caller's right, the level, the
    // role belonging to this register's staff.
    const QString requireAdmin = QStringLiteral(
                                     "  IF NOT pg_has_role(session_user, %1, 'MEMBER') THEN\n"
                                     "    RAISE EXCEPTION '只有系统管理员可以修改职员' USING ERRCODE = 'insufficient_privilege';\n"
                                     "  END IF;\n")
                                     .arg(quoteLiteral(l3));
    // A null compared with NOT BETWEEN yields null rather than true, hence the explicit IS NULL
    // test.
    const QString requireLevel = QStringLiteral(
        "  IF p_level IS NULL OR p_level NOT BETWEEN 0 AND 3 THEN RAISE EXCEPTION '操作权限必须是 0 到 3' USING ERRCODE = 'invalid_parameter_value'; END IF;\n");
    // Sets sid for the function that embeds this text, which must declare sid integer. An unknown
    // code raises no_data_found before anything is changed.
    const QString findStaffer = QStringLiteral(
                                    "  SELECT id INTO sid FROM %1 WHERE code = p_code;\n"
                                    "  IF sid IS NULL THEN RAISE EXCEPTION '没有编号为 % 的职员', p_code USING ERRCODE = 'no_data_found'; END IF;\n")
                                    .arg(qs(QStringLiteral("staffer")));
    // Joins the role to the staff group, strips all three levels, then grants only p_level's
    // group, so level 0 ends with the staff group alone. For p_level 2 the role gets the level2
    // group and, through the chain, level 1. Needs `role` and `p_level` in scope.
    const QString grantLevel = QStringLiteral(
                                   "  EXECUTE format('GRANT %I TO %I', %1, role);\n"
                                   "  EXECUTE format('REVOKE %I, %I, %I FROM %I', %2, %3, %4, role);\n"
                                   "  IF p_level > 0 THEN EXECUTE format('GRANT %I TO %I', %5 || p_level, role); END IF;\n")
                                   .arg(quoteLiteral(staff), quoteLiteral(l1), quoteLiteral(l2), quoteLiteral(l3),
                                        quoteLiteral(rolePrefix(database) + QStringLiteral("_level")));
    // A role of that name that is not one of this register's staff is never touched.
    const QString ownRoleOnly = QStringLiteral(
                                    "  IF EXISTS (SELECT FROM pg_roles WHERE rolname = role)\n"
                                    "     AND NOT EXISTS (SELECT FROM pg_auth_members m JOIN pg_roles g ON g.oid = m.roleid JOIN pg_roles u ON u.oid = m.member\n"
                                    "                     WHERE g.rolname = %1 AND u.rolname = role) THEN\n"
                                    "    RAISE EXCEPTION '数据库角色 % 已存在，不是本数据库的职员', role USING ERRCODE = 'duplicate_object';\n"
                                    "  END IF;\n")
                                    .arg(quoteLiteral(staff));
    // Common tail of each staff function's signature. SECURITY DEFINER makes it act as the owner,
    // and it uses the same search_path as the audit function with notices silenced. `more` adds
    // settings, such as the password function's password_encryption.
    const auto header = [&](const QString &more = QString()) {
        return QStringLiteral("LANGUAGE plpgsql SECURITY DEFINER %1 SET client_min_messages = error%2 AS $f$\n").arg(path, more);
    };

    // Checks run in this order: admin right, level range, non-empty code, the case-folded
    // duplicate test, and refusal of a foreign role of that name. Only then come the insert and
    // the role. A role left from an earlier staff member is reused with its password cleared, so
    // it has none until SetStaffPassword gives one.
    out << QStringLiteral("CREATE OR REPLACE FUNCTION %1(p_code text, p_name text, p_level integer) RETURNS void %2"
                          "DECLARE role text := %3(p_code);\n"
                          "BEGIN\n%4%5"
                          "  IF p_code IS NULL OR p_code = '' THEN RAISE EXCEPTION '职员编号不能为空' USING ERRCODE = 'invalid_parameter_value'; END IF;\n"
                          "  IF EXISTS (SELECT FROM staffer s WHERE %3(s.code) = role) THEN\n"
                          "    RAISE EXCEPTION '职员编号 % 已被使用（不分大小写）', p_code USING ERRCODE = 'unique_violation';\n"
                          "  END IF;\n%6"
                          "  INSERT INTO staffer (code, name, czqx) VALUES (p_code, p_name, p_level);\n"
                          "  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = role) THEN EXECUTE format('CREATE ROLE %I LOGIN', role);\n"
                          "  ELSE EXECUTE format('ALTER ROLE %I LOGIN PASSWORD NULL', role); -- a left-over role keeps no one's password\n"
                          "  END IF;\n"
                          "%7END $f$")
               .arg(qs(QLatin1String(CreateStaff)), header(), loginName, requireAdmin, requireLevel, ownRoleOnly, grantLevel);
    // findStaffer and ownRoleOnly run on the old code's role. The row is updated before the new
    // role name is checked, and a raise there aborts the call, undoing the update. Codes that map
    // to the same role, differing only in case, rename the row and leave the role alone.
    out << QStringLiteral("CREATE OR REPLACE FUNCTION %1(p_code text, p_new_code text) RETURNS void %2"
                          "DECLARE sid integer; role text := %3(p_code); new_role text := %3(p_new_code);\n"
                          "BEGIN\n%4%5"
                          "  IF p_new_code IS NULL OR p_new_code = '' THEN RAISE EXCEPTION '职员编号不能为空' USING ERRCODE = 'invalid_parameter_value'; END IF;\n"
                          "  IF new_role <> role AND EXISTS (SELECT FROM staffer s WHERE %3(s.code) = new_role) THEN\n"
                          "    RAISE EXCEPTION '职员编号 % 已被使用（不分大小写）', p_new_code USING ERRCODE = 'unique_violation';\n"
                          "  END IF;\n"
                          "  UPDATE staffer SET code = p_new_code WHERE id = sid;\n"
                          "  IF new_role <> role THEN\n"
                          "    IF EXISTS (SELECT FROM pg_roles WHERE rolname = new_role) THEN\n"
                          "      RAISE EXCEPTION '数据库角色 % 已存在', new_role USING ERRCODE = 'duplicate_object';\n"
                          "    END IF;\n"
                          "    IF EXISTS (SELECT FROM pg_roles WHERE rolname = role) THEN EXECUTE format('ALTER ROLE %I RENAME TO %I', role, new_role); END IF;\n"
                          "  END IF;\n"
                          "END $f$")
               .arg(qs(QLatin1String(RenameStaff)), header(), loginName, requireAdmin, findStaffer + ownRoleOnly);
    // Deletes the Staffer row, then drops its role if one exists. ownRoleOnly has already refused
    // a role outside this register's staff group.
    out << QStringLiteral("CREATE OR REPLACE FUNCTION %1(p_code text) RETURNS void %2"
                          "DECLARE sid integer; role text := %3(p_code);\n"
                          "BEGIN\n%4%5%6"
                          "  DELETE FROM staffer WHERE id = sid;\n"
                          "  IF EXISTS (SELECT FROM pg_roles WHERE rolname = role) THEN EXECUTE format('DROP ROLE %I', role); END IF;\n"
                          "END $f$")
               .arg(qs(QLatin1String(RemoveStaff)), header(), loginName, requireAdmin, findStaffer, ownRoleOnly);
    // Creates a login role when the staffer has none yet (without a password), then reassigns
    // groups through grantLevel.
    out << QStringLiteral("CREATE OR REPLACE FUNCTION %1(p_code text, p_level integer) RETURNS void %2"
                          "DECLARE sid integer; role text := %3(p_code);\n"
                          "BEGIN\n%4%5%6%7"
                          "  UPDATE staffer SET czqx = p_level WHERE id = sid;\n"
                          "  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = role) THEN EXECUTE format('CREATE ROLE %I LOGIN', role); END IF;\n"
                          "%8END $f$")
               .arg(qs(QLatin1String(SetStaffLevel)), header(), loginName, requireAdmin, requireLevel, findStaffer, ownRoleOnly, grantLevel);
    // Anyone may set their own password; level 3 anyone's. The password is
    // stored as a SCRAM-SHA-256 verifier; one already made by the client
    // (PQencryptPasswordConn) is taken as it is.
    out << QStringLiteral("CREATE OR REPLACE FUNCTION %1(p_code text, p_password text) RETURNS void %2"
                          "DECLARE sid integer; role text := %3(p_code);\n"
                          "BEGIN\n"
                          "  IF session_user::text <> role THEN\n%4  END IF;\n%5%6"
                          "  IF p_password IS NULL OR length(p_password) < 8 THEN\n"
                          "    RAISE EXCEPTION '密码至少要有 8 个字符' USING ERRCODE = 'invalid_parameter_value';\n"
                          "  END IF;\n"
                          "  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = role) THEN\n"
                          "    RAISE EXCEPTION '职员 % 没有登录角色', p_code USING ERRCODE = 'no_data_found';\n"
                          "  END IF;\n"
                          "  EXECUTE format('ALTER ROLE %I PASSWORD %L', role, p_password);\n"
                          "  -- A password set by someone else is one-time: its owner chooses their own at the next login.\n"
                          "  IF session_user::text = role THEN EXECUTE format('COMMENT ON ROLE %I IS NULL', role);\n"
                          "  ELSE EXECUTE format('COMMENT ON ROLE %I IS %L', role, %7);\n"
                          "  END IF;\n"
                          "END $f$")
               .arg(qs(QLatin1String(SetStaffPassword)), header(QStringLiteral(" SET password_encryption = 'scram-sha-256'")),
                    loginName, requireAdmin, findStaffer, ownRoleOnly, quoteLiteral(QLatin1String(OneTimeMark)));

    // The database and schema: only staff connect; nothing for PUBLIC.
    out << QStringLiteral("REVOKE ALL ON DATABASE %1 FROM PUBLIC").arg(quoteIdent(database));
    // Only staff group members get CONNECT. With PUBLIC's rights revoked just above, no role
    // reaches this database through PUBLIC.
    out << QStringLiteral("GRANT CONNECT ON DATABASE %1 TO %2").arg(quoteIdent(database), quoteIdent(staff));
    out << QStringLiteral("REVOKE ALL ON SCHEMA %1 FROM PUBLIC, %2").arg(s, groups);
    out << QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2").arg(s, quoteIdent(staff));
    // What clients had before is taken back, then each level is given its part.
    out << QStringLiteral("REVOKE ALL ON ALL TABLES IN SCHEMA %1 FROM PUBLIC, %2").arg(s, groups);
    out << QStringLiteral("REVOKE ALL ON ALL SEQUENCES IN SCHEMA %1 FROM PUBLIC, %2").arg(s, groups);
    // PostgreSQL grants EXECUTE on new functions to PUBLIC by default. Revoking it leaves the
    // staff functions callable only through the grants that follow.
    out << QStringLiteral("REVOKE ALL ON ALL FUNCTIONS IN SCHEMA %1 FROM PUBLIC, %2").arg(s, groups);
    for (const char *f : {CreateStaff, RenameStaff, RemoveStaff, SetStaffLevel, SetStaffPassword})
        out << QStringLiteral("GRANT EXECUTE ON FUNCTION %1 TO %2").arg(qs(QLatin1String(f)), quoteIdent(staff));
    // Granted separately with its (text) signature, since it is not in the list above.
    out << QStringLiteral("GRANT EXECUTE ON FUNCTION %1(text) TO %2").arg(loginName, quoteIdent(staff));
    for (const Table &t : tables) {
        if (t.kind == Kind::Audit)
            continue; // level 3 reads it, below
        if (t.kind == Kind::Staff) {
            // Staffer gets column grants only. Level 1 reads every column but pass, and level 3
            // updates every column but id, code, czqx and pass.
            out << QStringLiteral("GRANT SELECT (%1) ON %2 TO %3").arg(stafferColumns(false).join(QStringLiteral(", ")), qs(t.name), quoteIdent(l1));
            out << QStringLiteral("GRANT UPDATE (%1) ON %2 TO %3").arg(stafferColumns(true).join(QStringLiteral(", ")), qs(t.name), quoteIdent(l3));
            // A member of staff without a code (a keeper the item import adds): never a login,
            // since only the staff functions write Code.
            out << QStringLiteral("GRANT INSERT (name, czqx) ON %1 TO %2").arg(qs(t.name), quoteIdent(l3));
            continue;
        }
        // Every other table is readable from level 1. Ledger, bills and stocktake are writable
        // from level 2, and reference tables from level 3. SchemaVersion falls into neither
        // branch, so it stays read-only.
        out << QStringLiteral("GRANT SELECT ON %1 TO %2").arg(qs(t.name), quoteIdent(l1));
        if (t.kind == Kind::Ledger || t.kind == Kind::Bill || t.kind == Kind::Stocktake)
            out << QStringLiteral("GRANT INSERT, UPDATE, DELETE ON %1 TO %2").arg(qs(t.name), quoteIdent(l2));
        else if (t.kind == Kind::Reference)
            out << QStringLiteral("GRANT INSERT, UPDATE, DELETE ON %1 TO %2").arg(qs(t.name), quoteIdent(l3));
    }
    out << QStringLiteral("GRANT SELECT ON %1 TO %2").arg(qs(QStringLiteral("auditlog")), quoteIdent(l3));
    // Everyone who logs in, level 0 too, checks the register's version on
    // their own connection before the login is made.
    out << QStringLiteral("GRANT SELECT ON %1 TO %2").arg(qs(QStringLiteral("schemaversion")), quoteIdent(staff));
    // A level that may insert into a table may take numbers from its sequences.
    out << QStringLiteral(
               "DO $do$ DECLARE r record; g text; BEGIN\n"
               "  FOR r IN SELECT seq.relname AS seq, tbl.relname AS tbl FROM pg_depend d\n"
               "    JOIN pg_class seq ON seq.oid = d.objid AND seq.relkind = 'S'\n"
               "    JOIN pg_class tbl ON tbl.oid = d.refobjid JOIN pg_namespace n ON n.oid = tbl.relnamespace\n"
               "    WHERE d.classid = 'pg_class'::regclass AND d.refclassid = 'pg_class'::regclass AND n.nspname = %1 LOOP\n"
               "    FOREACH g IN ARRAY ARRAY[%2, %3] LOOP\n"
               "      IF has_any_column_privilege(g, format('%I.%I', %1, r.tbl), 'INSERT') THEN\n"
               "        EXECUTE format('GRANT USAGE ON SEQUENCE %I.%I TO %I', %1, r.seq, g);\n"
               "      END IF;\n"
               "    END LOOP;\n"
               "  END LOOP;\n"
               "END $do$")
               .arg(quoteLiteral(schema), quoteLiteral(l2), quoteLiteral(l3));
    // The order matters: groups before any GRANT naming them, and functions before their EXECUTE
    // grants. The sequence block comes after the table grants because it tests them: a sequence
    // owned by a table goes to level 2 or 3 only where that group may insert into the table.
    return out;
}

// An existing role is made a login that inherits its groups' rights and keeps its password. A new
// one gets the client-made SCRAM verifier and the one-time mark, so its owner replaces the
// password at the first login. Group handling mirrors grantLevel, with the level clamped to 3:
// level 5 gets level3, and level 0 or below ends with the staff group only.
QStringList loginStatements(const QString &database, const StaffLogin &login)
{
    const QString role = quoteIdent(loginRole(database, login.code));
    QStringList out;
    if (login.exists)
        out << QStringLiteral("ALTER ROLE %1 LOGIN INHERIT").arg(role);
    else
        out << QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD %2").arg(role, quoteLiteral(login.passwordVerifier))
            << QStringLiteral("COMMENT ON ROLE %1 IS %2").arg(role, quoteLiteral(QLatin1String(OneTimeMark)));
    out << QStringLiteral("GRANT %1 TO %2").arg(quoteIdent(groupRole(database, 0)), role);
    out << QStringLiteral("REVOKE %1, %2, %3 FROM %4")
               .arg(quoteIdent(groupRole(database, 1)), quoteIdent(groupRole(database, 2)), quoteIdent(groupRole(database, 3)), role);
    if (login.level > 0)
        out << QStringLiteral("GRANT %1 TO %2").arg(quoteIdent(groupRole(database, qMin(login.level, 3))), role);
    return out;
}

// True only on PostgreSQL when this database's staff group exists, which is once setupStatements
// has run for it. The group name is derived from current_database(), so the check follows whatever
// database the connection is on.
bool enforced(Connection &conn)
{
    if (conn.engine() != Engine::PostgreSQL)
        return false;
    const QString db = conn.scalar(QStringLiteral("SELECT current_database()")).toString();
    return conn.scalar(QStringLiteral("SELECT count(*) FROM pg_roles WHERE rolname = ?"), QVariantList{groupRole(db, 0)}).toInt() > 0;
}

// Decided from the parameters alone: PostgreSQL with a blank or whitespace-only user name.
bool opensAsPerson(const ConnectionParams &params)
{
    return params.engine == Engine::PostgreSQL && params.user.trimmed().isEmpty();
}

// Reads the owner of the schemaversion table in the connection's current schema.
QString registerOwner(Connection &conn)
{
    return conn.scalar(QStringLiteral("SELECT tableowner FROM pg_tables WHERE schemaname = current_schema() AND tablename = 'schemaversion'"))
        .toString();
}

// Draws 20 characters from a 56-character alphabet without l, o, I, O, 0 or 1, using the system's
// random source; 56^20 is about 2^116. bounded() keeps each draw uniform over the alphabet.
QString newOneTimePassword()
{
    static const QString alphabet = QStringLiteral("abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    QString out;
    for (int i = 0; i < 20; ++i)
        out += alphabet.at(int(QRandomGenerator::system()->bounded(quint32(alphabet.size()))));
    return out;
}

// Tries level 3 first because pg_has_role's MEMBER counts indirect membership. Through the group
// chain, a level-3 login is also a member of levels 2 and 1. Belonging to no level group gives 0.
int levelOf(Connection &conn)
{
    const QString db = conn.scalar(QStringLiteral("SELECT current_database()")).toString();
    for (int level = 3; level >= 1; --level)
        if (conn.scalar(QStringLiteral("SELECT pg_has_role(current_user, ?, 'MEMBER')"), QVariantList{groupRole(db, level)}).toBool())
            return level;
    return 0;
}

// Compares the current role's comment with OneTimeMark. The staff functions and loginStatements
// set that mark when someone other than the role's owner chose the password. A role without a
// comment reads as not one-time.
bool passwordIsOneTime(Connection &conn)
{
    return conn.scalar(QStringLiteral("SELECT shobj_description(oid, 'pg_authid') FROM pg_roles WHERE rolname = current_user")).toString()
           == QLatin1String(OneTimeMark);
}

bool passwordAccepted(const ConnectionParams &params)
{
    // Opens a separate libpq connection only to test the credentials. Extra options come from
    // params.options as key=value pairs split on ';'; an entry with no '=', or with '=' first, is
    // dropped.
    std::vector<QByteArray> keys{"host", "port", "dbname", "user", "password", "connect_timeout"};
    std::vector<QByteArray> values{params.host.toUtf8(), QByteArray::number(params.port), params.database.toUtf8(), params.user.toUtf8(),
                                   params.password.toUtf8(), "5"};
    for (const QString &option : params.options.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype eq = option.indexOf(QLatin1Char('='));
        if (eq > 0) {
            keys.push_back(option.left(eq).trimmed().toUtf8());
            values.push_back(option.mid(eq + 1).trimmed().toUtf8());
        }
    }
    // keys and values own the bytes; the pointer arrays only borrow them and end in nullptr, as
    // PQconnectdbParams requires. Passing 0 for expand_dbname keeps dbname from being read as a
    // connection string.
    std::vector<const char *> k, v;
    for (size_t i = 0; i < keys.size(); ++i) {
        k.push_back(keys[i].constData());
        v.push_back(values[i].constData());
    }
    k.push_back(nullptr);
    v.push_back(nullptr);
    PGconn *c = PQconnectdbParams(k.data(), v.data(), 0);
    const bool ok = PQstatus(c) == CONNECTION_OK;
    // A password the server asked for and did not accept; an unknown role
    // is refused the same way, so nobody learns which codes exist.
    const bool refused = !ok && (PQconnectionNeedsPassword(c) || PQconnectionUsedPassword(c));
    const QString reason = QString::fromUtf8(PQerrorMessage(c)).trimmed();
    PQfinish(c);
    // A connection gives true and a password refusal gives false. Any other failure, such as an
    // unreachable host, throws with libpq's message, which was copied before PQfinish freed the
    // connection.
    if (ok || refused)
        return ok;
    throw DataError(QStringLiteral("无法连接数据库服务器 %1：%2").arg(params.describe(), reason));
}

QString verifier(Connection &conn, const QString &role, const QString &password)
{
    // libpq computes the SCRAM-SHA-256 verifier on the client, so this call sends no plain
    // password to the server. The returned buffer belongs to libpq; it is copied, then freed with
    // PQfreemem.
    char *v = PQencryptPasswordConn(conn.pgHandle(), password.toUtf8().constData(), role.toUtf8().constData(), "scram-sha-256");
    if (!v)
        throw DataError(QStringLiteral("无法生成密码摘要：%1").arg(QString::fromUtf8(PQerrorMessage(conn.pgHandle())).trimmed()));
    const QString out = QString::fromUtf8(v);
    PQfreemem(v);
    return out;
}

// Returns one DROP ROLE IF EXISTS for the quoted role, so a role that is already gone does not
// make it fail.
QStringList dropStatements(const QString &, const QString &role)
{
    return {QStringLiteral("DROP ROLE IF EXISTS %1").arg(quoteIdent(role))};
}

} // namespace ServerRights
