#include "cli/clilogin.h"
#include "cli/commands.h"
#include "data/connection.h"
#include "data/errors.h"
#include "data/schema.h"
#include "import/itemimport.h"
#include "import/legacyimport.h"
#include "import/mdbsource.h"
#include "login/rights.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QSet>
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

struct Options {
    QMap<QString, QString> values;
    QSet<QString> flags;
    QStringList maps;
};

// Options taking a value and flags; an error message when something does not fit.
QString parse(const QStringList &args, const QStringList &valued, const QStringList &flags, Options &o)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (flags.contains(a)) {
            o.flags.insert(a);
        } else if (valued.contains(a)) {
            if (i + 1 >= args.size())
                return QStringLiteral("参数 %1 缺少取值").arg(a);
            if (a == QLatin1String("--map"))
                o.maps << args[++i];
            else
                o.values.insert(a, args[++i]);
        } else {
            return QStringLiteral("不认识的参数 %1").arg(a);
        }
    }
    if (o.values.contains(QStringLiteral("--db")) == o.values.contains(QStringLiteral("--pg")))
        return QStringLiteral("请用 --db FILE 或 --pg \"…\" 指定数据库（只能选一个）");
    if (!o.flags.contains(QStringLiteral("--dry-run")) && o.values.value(QStringLiteral("--user")).isEmpty())
        return QStringLiteral("请用 --user CODE 指定导入数据的职员（需要“系统管理”权限）");
    return {};
}

// The importing user logs in (not for a check, which writes nothing); false
// with the reason on stderr.
bool logIn(Connection &conn, const Options &o)
{
    if (o.flags.contains(QStringLiteral("--dry-run")))
        return true;
    QString name, problem;
    if (CliLogin::logIn(conn, o.values.value(QStringLiteral("--user")), o.values.value(QStringLiteral("--password-file")), Rights::Administration,
                        QStringLiteral("导入数据"), name, problem))
        return true;
    err() << problem << Qt::endl;
    return false;
}

ConnectionParams paramsOf(const Options &o)
{
    return o.values.contains(QStringLiteral("--db")) ? ConnectionParams::sqlite(QFileInfo(o.values.value(QStringLiteral("--db"))).absoluteFilePath())
                                                     : ConnectionParams::fromPgString(o.values.value(QStringLiteral("--pg")));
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

int importMdbCommand(const QStringList &args)
{
    Options o;
    const QString bad = parse(args, {QStringLiteral("--from"), QStringLiteral("--from-dump"), QStringLiteral("--db"), QStringLiteral("--pg"),
                                     QStringLiteral("--left-out"), QStringLiteral("--codepage"), QStringLiteral("--user"),
                                     QStringLiteral("--password-file")},
                              {QStringLiteral("--dry-run"), QStringLiteral("--skip-bad-rows")}, o);
    const bool fromFile = o.values.contains(QStringLiteral("--from")), fromDump = o.values.contains(QStringLiteral("--from-dump"));
    if (!bad.isEmpty() || fromFile == fromDump) {
        err() << (bad.isEmpty() ? QStringLiteral("请用 --from OLD.mdb 或 --from-dump DIR 指定旧数据库（只能选一个）") : bad) << Qt::endl
              << "用法: zentrav-cli import-mdb (--from OLD.mdb | --from-dump DIR) (--db NEW.db | --pg \"…\") --user CODE "
                 "[--password-file FILE] [--dry-run] [--skip-bad-rows [--left-out FILE]] [--codepage CP]\n"
                 "  密码同 tally 命令（--password-file、ZENTRAV_PASSWORD 或终端输入）；--dry-run 只检查，不需要 --user"
              << Qt::endl;
        return 2;
    }
    LegacyImportOptions options;
    options.dryRun = o.flags.contains(QStringLiteral("--dry-run"));
    options.skipBadRows = o.flags.contains(QStringLiteral("--skip-bad-rows"));
    ConnectionParams params = paramsOf(o);
    if (options.skipBadRows)
        options.leftOutFile = o.values.value(QStringLiteral("--left-out"),
                                             params.engine == Engine::SQLite ? params.sqlitePath + QStringLiteral(".left-out.csv")
                                                                             : QDir::current().filePath(QStringLiteral("import-left-out.csv")));
    // A check into a register that does not exist yet checks against an empty one, and leaves no file behind.
    QTemporaryDir scratch;
    if (options.dryRun && params.engine == Engine::SQLite && !QFileInfo::exists(params.sqlitePath))
        params = ConnectionParams::sqlite(scratch.filePath(QStringLiteral("check.db")));

    std::unique_ptr<MdbSource> source;
    try {
        if (fromFile)
            source = std::make_unique<MdbToolsSource>(o.values.value(QStringLiteral("--from")), o.values.value(QStringLiteral("--codepage")));
        else
            source = std::make_unique<MdbDumpSource>(o.values.value(QStringLiteral("--from-dump")), o.values.value(QStringLiteral("--codepage")));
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

int importItemsCommand(const QStringList &args)
{
    Options o;
    const QString bad = parse(args, {QStringLiteral("--from"), QStringLiteral("--db"), QStringLiteral("--pg"), QStringLiteral("--map"),
                                     QStringLiteral("--user"), QStringLiteral("--password-file")},
                              {QStringLiteral("--dry-run"), QStringLiteral("--skip-bad-rows")}, o);
    if (!bad.isEmpty() || !o.values.contains(QStringLiteral("--from"))) {
        err() << (bad.isEmpty() ? QStringLiteral("缺少 --from FILE") : bad) << Qt::endl
              << "用法: zentrav-cli import-items --from FILE.xlsx|FILE.csv (--db FILE | --pg \"…\") --user CODE [--password-file FILE] "
                 "[--dry-run] [--skip-bad-rows] [--map 表头=列名]…\n"
                 "  密码同 tally 命令（--password-file、ZENTRAV_PASSWORD 或终端输入）；--dry-run 只检查，不需要 --user"
              << Qt::endl;
        return 2;
    }
    const ConnectionParams params = paramsOf(o);
    if (params.engine == Engine::SQLite && !QFileInfo(params.sqlitePath).isFile()) {
        err() << "找不到数据库文件：" << QDir::toNativeSeparators(params.sqlitePath) << Qt::endl;
        return 1;
    }
    Sheet sheet;
    try {
        sheet = SheetReader::read(o.values.value(QStringLiteral("--from")), [](qint64 rows) {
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
    for (const QString &m : o.maps) {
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
    conn.open(params, Connection::NoFlags);
    if (Schema::inspect(conn) != Schema::State::Zentrav) {
        err() << "该数据库不是 Zentrav 数据库：" << params.describe() << Qt::endl;
        return 1;
    }
    Schema::ensure(conn);
    if (!logIn(conn, o))
        return 1;
    const QDate today = QDate::currentDate();
    for (const QString &note : sheet.notes)
        out() << note << Qt::endl;
    const bool dryRun = o.flags.contains(QStringLiteral("--dry-run")), skip = o.flags.contains(QStringLiteral("--skip-bad-rows"));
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

void registerImportCommands()
{
    registerCliCommand(QStringLiteral("import-mdb"),
                       QStringLiteral("把旧系统的数据库导入新的空数据库：import-mdb --from OLD.mdb (--db NEW.db | --pg \"…\") --user CODE [--dry-run] [--skip-bad-rows]"),
                       importMdbCommand);
    registerCliCommand(QStringLiteral("import-items"),
                       QStringLiteral("从 Excel 或 CSV 导入物品台帐：import-items --from FILE (--db FILE | --pg \"…\") --user CODE [--dry-run] [--skip-bad-rows]"),
                       importItemsCommand);
}
