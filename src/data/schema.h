#pragma once
#include <QString>
#include <QStringList>
#include <QVariant>
#include <vector>

class Connection;
class Dialect;

// The stored column types of the register.
enum class ColumnType { AutoNumber, Long, Integer, Byte, Double, Date, Text, Memo, Picture };

struct ColumnDef {
    QString name;
    ColumnType type;
    int width = 0;      // characters, for Text
    QString label;      // caption the windows show
};

struct TableDef {
    QString name;
    std::vector<ColumnDef> columns;
    QStringList indexes;     // one index each: a column, or columns separated by commas
    QString primaryKey = QStringLiteral("Id");

    const ColumnDef *column(const QString &name) const; // case-insensitive
};

// The register's schema: every table, its DDL for either engine, the seed
// rows of a new register and the ordered upgrade steps.
//
// Most names are English; a few, kept because stored registers, printed
// forms and exported sheets use them, are the pinyin initials of their
// Chinese names. They are explained here once:
//   Staffer.czqx      操作权限 (cao zuo quan xian): the staff member's rights level
//   dwmc              单位名称: the organisation's name, a variable of every print-out
//   cxrq              查询日期: the date or period a list was queried for
//   datespac          日期区间 (date space): the summary's period
//   qcsl, qcjz        期初数量/价值: held at the start of the period (count, value)
//   zjsl, zjjz        增加数量/价值: bought in the period
//   xzsl, xzjz        销账数量/价值: written off in the period
//   qmsl, qmjz        期末数量/价值: held at the end of the period
//   zjnx, zjfs, zcxz  折旧年限/折旧方式/资产现值: the depreciation list's life,
//                     method and present value
// (Asset.keeper is English, "keeper", spelt as the register always had it.)
namespace Schema {

constexpr int CurrentVersion = 9;
// SQLite's application_id of every register we create or upgrade ("ZNTV").
constexpr int ApplicationId = 0x5A4E5456;

const std::vector<TableDef> &tables();
const TableDef *table(const QString &name); // case-insensitive
// The column of any table with that name, searched in `table` first.
const ColumnDef *column(const QString &table, const QString &column);

enum class State { Missing, Empty, Zentrav, Foreign };
// What the connected database holds: nothing at all, our tables, or someone
// else's; decided without writing anything. A SQLite file is ours when its
// application_id says so; one without an application_id is ours when it
// holds every table of the register (a register of an older program,
// adopted on its next upgrade); any other application_id is someone else's.
State inspect(Connection &conn);
int storedVersion(Connection &conn);

// Creates every table, index and seed row in one transaction on an empty database.
void create(Connection &conn);
// Runs the upgrade steps from the stored version to CurrentVersion in one
// transaction, and marks a SQLite register with our application_id.
void upgrade(Connection &conn);
// Opens a database for use: creates the schema when empty, upgrades ours,
// refuses anything else with a DataError. A foreign file and a register of
// a newer version are refused before anything is written. A register opened
// read-only is used as it is, never written. A writable SQLite connection
// is given the audit log's triggers (AuditTrail::install).
void ensure(Connection &conn);
// A register opened by a person's own login role on a shared server
// (docs/SHARED-SERVER.md): checked, never created or upgraded, since only
// its owner may change the schema. An empty database, another program's,
// an older version (saying what the owner must run) and a newer one are
// refused with a DataError.
void checkAsPerson(Connection &conn);

QStringList createStatements(const Connection &conn);
// One table's CREATE TABLE, as createStatements() writes it; `inSchema`
// names the PostgreSQL schema to make it in (empty: the connection's own).
QString createTableStatement(const Dialect &d, const TableDef &t, bool ifNotExists, const QString &inSchema = QString());
// AuditLog for a register that may have none yet (or, on PostgreSQL, the
// one an earlier pg-roles made, given the schema's types); each may be run again.
QStringList auditLogStatements(const Dialect &d, const QString &inSchema = QString());
// One CREATE INDEX IF NOT EXISTS per index of the table.
QStringList indexStatements(const Dialect &d, const TableDef &t);
// The indexes a shared server's lists read a page at a time need (none on SQLite).
QStringList windowIndexStatements(const Dialect &d);

// Names of the rights levels seeded into PopedomItem.
QStringList rightsLevelNames();
QString adminCode();

} // namespace Schema
