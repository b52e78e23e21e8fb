#include "cli/clilogin.h"
#include "cli/commands.h"
#include "data/connection.h"
#include "data/errors.h"
#include "data/schema.h"
#include "data/serverrights.h"
#include "import/itemimport.h"
#include "import/legacyimport.h"
#include "import/mdbsource.h"
#include "login/rights.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>
#include <memory>

// zentrav-cli import-mdb (--from OLD.mdb | --from-dump DIR) (--db NEW.db | --pg "…") --user CODE
//     [--password-file FILE] [--dry-run] [--skip-bad-rows [--left-out FILE]] [--codepage CP]
// zentrav-cli import-items --from FILE.xlsx|FILE.csv (--db FILE | --pg "…") --user CODE [--password-file FILE]
//     [--dry-run] [--skip-bad-rows] [--map HEADER=COLUMN]…
//
// The same functions as 系统 → 导入旧数据库… and the ledger window's
// 物品台帐导入. An import is made by a user with the rights of 系统管理 who
// logs in as for tally (a new register's is Admin, with an empty password);
// a check (--dry-run) writes nothing and asks nobody.

namespace {

QTextStream &out() { return cliOut(); }
QTextStream &err() { return cliErr(); }

const char *const MdbUsage =
    "用法: zentrav-cli import-mdb (--from OLD.mdb | --from-dump DIR) (--db NEW.db | --pg \"…\") --user CODE "
    "[--password-file FILE] [--dry-run] [--skip-bad-rows [--left-out FILE]] [--codepage CP]\n"
    "  密码同 tally 命令（--password-file、ZENTRAV_PASSWORD 或终端输入）；--dry-run 只检查，不需要 --user";
const char *const ItemsUsage =
    "用法: zentrav-cli import-items --from FILE.xlsx|FILE.csv (--db FILE | --pg \"…\") --user CODE [--password-file FILE] "
    "[--dry-run] [--skip-bad-rows] [--map 表头=列名]…\n"
    "  密码同 tally 命令（--password-file、ZENTRAV_PASSWORD 或终端输入）；--dry-run 只检查，不需要 --user";

// What both imports take: the register, who imports, a check alone, leaving bad rows out.
QList<CliOption> commonOptions()
{
    return cliRegisterOptions() + cliLoginOptions()
           + QList<CliOption>{{QStringLiteral("--dry-run"), {}}, {QStringLiteral("--skip-bad-rows"), {}}};
}

QList<CliOption> mdbOptions()
{
    return commonOptions() + QList<CliOption>{{QStringLiteral("--from"), QStringLiteral("OLD.mdb")},
                                              {QStringLiteral("--from-dump"), QStringLiteral("DIR")},
                                              {QStringLiteral("--left-out"), QStringLiteral("FILE")},
                                              {QStringLiteral("--codepage"), QStringLiteral("CP")}};
}

QList<CliOption> itemsOptions()
{
    return commonOptions() + QList<CliOption>{{QStringLiteral("--from"), QStringLiteral("FILE")}, {QStringLiteral("--map"), QStringLiteral("表头=列名")}};
}

struct Options {
    CliArguments given;
    CliRegister reg;
    bool has(const char *option) const { return given.has(QLatin1String(option)); }
    QString value(const char *option) const { return given.value(QLatin1String(option)); }
};

// The arguments, the register and the importing user; an error message when something does not fit.
QString parse(const QStringList &args, const QList<CliOption> &options, Options &o)
{
    if (const CliRefusal r = CliReader{options}.read(args, o.given))
        return r.text();
    QString problem;
    if (!cliRegister(o.given, o.reg, problem))
        return problem;
    if (!o.has("--dry-run") && o.value("--user").isEmpty())
        return QStringLiteral("请用 --user CODE 指定导入数据的职员（需要“系统管理”权限）");
    return {};
}

// The importing user logs in (not for a check, which writes nothing); false
// with the reason on stderr.
bool logIn(Connection &conn, const Options &o)
{
    if (o.has("--dry-run"))
        return true;
    QString name, problem;
    if (CliLogin::logIn(conn, o.value("--user"), o.value("--password-file"), Rights::Administration,
                        QStringLiteral("导入数据"), name, problem))
        return true;
    err() << problem << Qt::endl;
    return false;
}

// A progress line on stderr that overwrites itself.
LegacyImport::Progress tableProgress()
{
    return [last = QString(), lastRows = qint64(-1)](const QString &table, qint64 rows) mutable {
        // Asked a few times a second while mdbtools is quiet: the line changes only when there is news.
        if (table == last && rows == lastRows)
            return true;
        last = table;
        lastRows = rows;
        err() << '\r'
              << (table.isEmpty() ? QStringLiteral("正在读取旧数据库中有哪些表……")
                                  : QStringLiteral("正在读取 %1（%2）：%3 行").arg(table, LegacyImport::captionOf(table)).arg(rows))
              << "      " << Qt::flush;
        return true;
    };
}

int importMdb(const QStringList &args)
{
    Options o;
    const QString bad = parse(args, mdbOptions(), o);
    const bool fromFile = o.has("--from"), fromDump = o.has("--from-dump");
    if (!bad.isEmpty() || fromFile == fromDump)
        return cliRefuse(bad.isEmpty() ? QStringLiteral("请用 --from OLD.mdb 或 --from-dump DIR 指定旧数据库（只能选一个）") : bad,
                         QString::fromUtf8(MdbUsage));
    // Staff rows, every table and the version are written: on a shared
    // server that enforces the levels nobody but the register's owner may.
    if (ServerRights::opensAsPerson(o.reg.params)) {
        err() << "导入旧数据库要写入职员和全部数据表，只能由数据库的所有者进行：请在 --pg 中写上所有者（user=…），"
                 "导入后再运行一次 zentrav-cli pg-roles。"
              << Qt::endl;
        return 1;
    }
    LegacyImportOptions options;
    options.dryRun = o.has("--dry-run");
    options.skipBadRows = o.has("--skip-bad-rows");
    ConnectionParams params = o.reg.params;
    if (options.skipBadRows)
        options.leftOutFile = o.has("--left-out") ? o.value("--left-out")
                              : params.engine == Engine::SQLite ? params.sqlitePath + QStringLiteral(".left-out.csv")
                                                                : QDir::current().filePath(QStringLiteral("import-left-out.csv"));
    // A check into a register that does not exist yet checks against an empty one, and leaves no file behind.
    QTemporaryDir scratch;
    if (options.dryRun && params.engine == Engine::SQLite && !QFileInfo::exists(params.sqlitePath))
        params = ConnectionParams::sqlite(scratch.filePath(QStringLiteral("check.db")));

    std::unique_ptr<MdbSource> source;
    try {
        if (fromFile)
            source = std::make_unique<MdbToolsSource>(o.value("--from"), o.value("--codepage"));
        else
            source = std::make_unique<MdbDumpSource>(o.value("--from-dump"), o.value("--codepage"));
    } catch (const ImportError &e) {
        err() << e.message() << Qt::endl;
        if (!e.detail().isEmpty())
            err() << e.detail() << Qt::endl;
        return 1;
    }
    Connection conn;
    conn.open(params);
    // A check writes nothing, not even the schema of an empty database.
    if (!options.dryRun || Schema::inspect(conn) != Schema::State::Empty)
        Schema::ensure(conn);
    if (!logIn(conn, o))
        return 1;
    const LegacyImportOutcome outcome = LegacyImport::run(conn, *source, options, tableProgress());
    err() << '\r' << QString(40, QLatin1Char(' ')) << '\r' << Qt::flush;
    for (const QString &line : outcome.reportLines())
        out() << line << Qt::endl;
    QTextStream &said = outcome.ok ? out() : err();
    said << outcome.message << Qt::endl;
    if (!outcome.detail.isEmpty())
        said << outcome.detail << Qt::endl;
    if (!outcome.ok)
        return 1;
    // A check that found rows to refuse says so by its exit status too.
    return options.dryRun && !outcome.badRows.isEmpty() ? 1 : 0;
}

int importItems(const QStringList &args)
{
    Options o;
    const QString bad = parse(args, itemsOptions(), o);
    if (!bad.isEmpty() || !o.has("--from"))
        return cliRefuse(bad.isEmpty() ? QStringLiteral("缺少 --from FILE") : bad, QString::fromUtf8(ItemsUsage));
    const ConnectionParams &params = o.reg.params;
    if (params.engine == Engine::SQLite && !QFileInfo(params.sqlitePath).isFile()) {
        err() << "找不到数据库文件：" << QDir::toNativeSeparators(params.sqlitePath) << Qt::endl;
        return 1;
    }
    Sheet sheet;
    try {
        sheet = SheetReader::read(o.value("--from"), [](qint64 rows) {
            err() << '\r' << QStringLiteral("正在读取：%1 行").arg(rows) << Qt::flush;
            return true;
        });
    } catch (const ImportError &e) {
        err() << '\r' << QString(30, QLatin1Char(' ')) << '\r' << e.message() << Qt::endl;
        if (!e.detail().isEmpty())
            err() << e.detail() << Qt::endl;
        return 1;
    }
    err() << '\r' << QString(30, QLatin1Char(' ')) << '\r' << Qt::flush;
    QStringList mapping = ItemImport::matchHeaders(sheet.headers);
    // --map 表头=列: a header read into another column (a column name or caption), or into none.
    for (const QString &m : o.given.values(QStringLiteral("--map"))) {
        const qsizetype eq = m.lastIndexOf(QLatin1Char('='));
        const qsizetype at = eq > 0 ? sheet.headers.indexOf(m.left(eq)) : -1;
        const QString wanted = m.mid(eq + 1).trimmed();
        const QString column = wanted.isEmpty() ? QString() : ItemImport::columnForHeader(wanted);
        if (at < 0 || (!wanted.isEmpty() && column.isEmpty())) {
            err() << QStringLiteral("--map %1：应写成“表头=列”，表头要在表中，列是物品台帐的列名或标题（留空表示不导入）").arg(m) << Qt::endl;
            return 2;
        }
        mapping[at] = column;
    }

    Connection conn;
    const bool dryRun = o.has("--dry-run"), skip = o.has("--skip-bad-rows");
    if (ServerRights::opensAsPerson(params)) {
        // Opened by the login alone, as the person: a check needs a login too.
        QString name, problem;
        if (o.value("--user").isEmpty())
            problem = QStringLiteral("请用 --user CODE 指定职员：这个数据库以职员本人的身份连接");
        else
            CliLogin::openAndLogIn(conn, params, o.value("--user"), o.value("--password-file"), dryRun ? Rights::Queries : Rights::Administration,
                                   dryRun ? QStringLiteral("检查导入数据") : QStringLiteral("导入数据"), name, problem);
        if (!problem.isEmpty()) {
            err() << problem << Qt::endl;
            return 1;
        }
    } else {
        conn.open(params, Connection::NoFlags);
        if (Schema::inspect(conn) != Schema::State::Zentrav) {
            err() << "该数据库不是 Zentrav 数据库：" << params.describe() << Qt::endl;
            return 1;
        }
        Schema::ensure(conn);
        if (!logIn(conn, o))
            return 1;
    }
    const QDate today = QDate::currentDate();
    for (const QString &note : sheet.notes)
        out() << note << Qt::endl;
    // A check alone, or the import with its check made inside the transaction that writes.
    ItemImport::Outcome outcome;
    if (dryRun)
        outcome.preview = ItemImport::prepare(conn, sheet, mapping, today);
    else
        outcome = ItemImport::commit(conn, sheet, mapping, today, skip);
    const ItemImport::Preview &p = outcome.preview;
    if (!p.error.isEmpty()) {
        err() << p.error << Qt::endl;
        return 1;
    }
    if (!p.unknownHeaders.isEmpty())
        out() << QStringLiteral("不认识、不导入的表头：%1").arg(p.unknownHeaders.join(QStringLiteral("、"))) << Qt::endl;
    if (!p.duplicateHeaders.isEmpty())
        out() << QStringLiteral("重复、不导入的表头：%1").arg(p.duplicateHeaders.join(QStringLiteral("、"))) << Qt::endl;
    for (const ItemImport::Refusal &r : p.refused)
        out() << QStringLiteral("第 %1 行：%2").arg(r.line).arg(r.reason) << Qt::endl;
    for (const auto &[names, what] : {std::pair{&p.missingCategories, QStringLiteral("物品分类")}, std::pair{&p.missingDepartments, QStringLiteral("部门")},
                                      std::pair{&p.missingStaff, QStringLiteral("职员")}})
        if (!names->isEmpty())
            out() << QStringLiteral("数据库中没有的%1：%2").arg(what, names->join(QStringLiteral("、"))) << Qt::endl;
    out() << QStringLiteral("共 %1 行：可以导入 %2 行（%3 行将按分类编号），不能导入 %4 行。")
                 .arg(p.total())
                 .arg(p.rows.size())
                 .arg(p.numbered)
                 .arg(p.refused.size())
          << Qt::endl;
    if (dryRun) {
        out() << "没有写入任何数据。" << Qt::endl;
        return p.refused.isEmpty() ? 0 : 1;
    }
    if (!outcome.ok) {
        err() << outcome.message << Qt::endl;
        if (!outcome.detail.isEmpty())
            err() << outcome.detail << Qt::endl;
        else if (!p.refused.isEmpty() && !skip)
            err() << "改正后再导入，或者加 --skip-bad-rows 只导入可以导入的行。" << Qt::endl;
        return 1;
    }
    out() << outcome.message << Qt::endl;
    return 0;
}

} // namespace

CliCommand importMdbCommand()
{
    return {QStringLiteral("import-mdb"), QStringLiteral("把旧系统的数据库导入新的空数据库（--dry-run 只检查）"), QString::fromUtf8(MdbUsage),
            mdbOptions(), {}, importMdb};
}

CliCommand importItemsCommand()
{
    return {QStringLiteral("import-items"), QStringLiteral("从 Excel 或 CSV 文件导入物品台帐（--dry-run 只检查）"),
            QString::fromUtf8(ItemsUsage), itemsOptions(), {}, importItems};
}
