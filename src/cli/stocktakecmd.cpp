// zentrav-cli stocktake: the whole count without windows.
//
//   stocktake open   (--db FILE | --pg "…") --user CODE (--dept ID|NAME [--sub] | --place NAME | --category ID)
//   stocktake scan   ID (--db FILE | --pg "…") --user CODE [--file FILE]   codes one a line, from the file or standard input
//   stocktake counts ID (--db FILE | --pg "…")
//   stocktake list   (--db FILE | --pg "…")
//   stocktake close  ID (--db FILE | --pg "…") --user CODE [--no-transfer] [--write-off all|CODE,CODE… --write-off-mode NAME]
//   stocktake report ID (--db FILE | --pg "…") (--checklist | --result) (--pdf OUT | --csv OUT | --xlsx OUT)
//
// ID is the count's code or Id. Scans, counts and closing behave exactly as
// in the 资产盘点 window; several scanners may run at once.
#include "cli/clilogin.h"
#include "data/serverrights.h"
#include "login/rights.h"
#include "cli/commands.h"
#include "cli/report.h"
#include "data/connection.h"
#include "data/errors.h"
#include "data/schema.h"
#include "stocktake/stocktake.h"
#include "stocktake/stocktakeprint.h"
#include "data/registerfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QSqlQuery>
#include <QTextStream>
#include <cstdio>
#include <optional>

namespace {

QTextStream &err() { return cliErr(); }
QTextStream &out() { return cliOut(); }

const char *const Usage =
    "用法:\n"
    "  zentrav-cli stocktake open   (--db FILE | --pg \"…\") --user CODE (--dept ID|名称 [--sub] | --place 名称 | --category ID)\n"
    "  zentrav-cli stocktake scan   盘点单 (--db FILE | --pg \"…\") --user CODE [--file FILE]（每行一个编号；无 --file 时读标准输入）\n"
    "  zentrav-cli stocktake counts 盘点单 (--db FILE | --pg \"…\")\n"
    "  zentrav-cli stocktake list   (--db FILE | --pg \"…\")\n"
    "  zentrav-cli stocktake close  盘点单 (--db FILE | --pg \"…\") --user CODE [--no-transfer] [--write-off all|编号,编号… --write-off-mode 销账方式]\n"
    "  zentrav-cli stocktake report 盘点单 (--db FILE | --pg \"…\") (--checklist | --result) (--pdf OUT | --csv OUT | --xlsx OUT)\n"
    "  盘点单：盘点单号或 Id；密码同 tally 命令（--password-file、ZENTRAV_PASSWORD 或终端输入）";

// The problem, if any, is printed before the usage text. The return value of 2 becomes the exit
// code for bad arguments, and callers return it directly.
int usage(const QString &problem = QString())
{
    if (!problem.isEmpty())
        err() << "stocktake: " << problem << Qt::endl;
    err() << QString::fromUtf8(Usage) << Qt::endl;
    return 2;
}

// The same list is checked against the subcommand word in stocktake and handed to the CliCommand
// description.
const QStringList Subcommands{QStringLiteral("open"),  QStringLiteral("scan"),  QStringLiteral("counts"),
                               QStringLiteral("list"),  QStringLiteral("close"), QStringLiteral("report")};

QList<CliOption> options()
{
    QList<CliOption> all = cliRegisterOptions() + cliLoginOptions();
    // Each value placeholder is read as UTF-8 because several are Chinese.
    for (const auto &[name, value] : {std::pair{"--dept", "ID|名称"}, std::pair{"--place", "名称"}, std::pair{"--category", "ID"},
                                      std::pair{"--file", "FILE"}, std::pair{"--write-off", "all|编号,…"}, std::pair{"--write-off-mode", "销账方式"},
                                      std::pair{"--pdf", "OUT"},
                                      std::pair{"--csv", "OUT"}, std::pair{"--xlsx", "OUT"}})
        all.append({QString::fromUtf8(name), QString::fromUtf8(value)});
    // Flags take no value, so their placeholder is empty.
    for (const char *flag : {"--sub", "--no-transfer", "--checklist", "--result"})
        all.append({QLatin1String(flag), {}});
    return all;
}

// The subcommand and the count it names, and the register.
struct Args {
    // sub is the first plain word and target the second; both are empty when absent, because
    // QList::value returns a default.
    QString sub, target;
    CliArguments given;
    CliRegister reg;
};

bool parse(const QStringList &args, Args &a, QString &problem)
{
    // A refusal from the reader becomes the problem text that stocktake prints with the usage.
    if (const CliRefusal r = CliReader{options(), 2}.read(args, a.given)) {
        problem = r.text();
        return false;
    }
    a.sub = a.given.words.value(0);
    a.target = a.given.words.value(1);
    // Connection parameters are derived from the parsed options; a bad register choice fails here.
    return cliRegister(a.given, a.reg, problem);
}

// The person a register named without a user was opened as (by their login).
QString g_personName;

// Opens the register (upgrading one of ours), or says why not. A
// PostgreSQL register named without a user is opened by the login alone, as
// the person: then every subcommand needs --user.
bool openRegister(Connection &conn, const Args &a)
{
    const ConnectionParams &params = a.reg.params;
    // With a register opened as the person, the login happens here, at connection time, not in
    // login().
    if (ServerRights::opensAsPerson(params)) {
        const QString user = a.given.value(QStringLiteral("--user"));
        if (user.isEmpty()) {
            err() << "请用 --user CODE 指定职员的登录编号：这个数据库以职员本人的身份连接" << Qt::endl;
            return false;
        }
        // open, scan and close change the register and need bill rights; counts, list and report
        // need only query rights.
        const bool writes = a.sub == QLatin1String("open") || a.sub == QLatin1String("scan") || a.sub == QLatin1String("close");
        QString problem;
        // On success g_personName holds the logged-in name, which login() later returns.
        if (!CliLogin::openAndLogIn(conn, params, user, a.given.value(QStringLiteral("--password-file")), writes ? Rights::Bills : Rights::Queries,
                                    writes ? QStringLiteral("盘点") : QStringLiteral("查看盘点"), g_personName, problem)) {
            err() << problem << Qt::endl;
            return false;
        }
        return true;
    }
    // A missing SQLite file is reported before any attempt to open it.
    if (a.reg.isSqlite() && !QFileInfo(a.reg.db).isFile()) {
        err() << "找不到数据库文件：" << a.reg.db << Qt::endl;
        return false;
    }
    conn.open(params, Connection::NoFlags);
    // Only a register inspected as Zentrav goes on to Schema::ensure, so a foreign database is
    // never altered.
    if (Schema::inspect(conn) != Schema::State::Zentrav) {
        err() << "该数据库不是 Zentrav 数据库：" << params.describe() << Qt::endl;
        return false;
    }
    Schema::ensure(conn);
    return true;
}

bool login(Connection &conn, const Args &a, QString &name)
{
    // This depends on openRegister having run first, since g_personName is set only there.
    if (ServerRights::opensAsPerson(a.reg.params)) {
        name = g_personName; // logged in when the register was opened
        return true;
    }
    const QString user = a.given.value(QStringLiteral("--user"));
    if (user.isEmpty()) {
        err() << "请用 --user CODE 指定盘点人员的登录编号" << Qt::endl;
        return false;
    }
    QString problem;
    // Otherwise the login checks the user for bills against the already opened connection and
    // fills name.
    if (!CliLogin::forBills(conn, user, a.given.value(QStringLiteral("--password-file")), QStringLiteral("盘点"), name, problem)) {
        err() << problem << Qt::endl;
        return false;
    }
    return true;
}

std::optional<Stocktake::Header> target(Connection &conn, const Args &a)
{
    // An absent count argument is refused before any lookup.
    if (a.target.isEmpty()) {
        err() << "请给出盘点单号或 Id" << Qt::endl;
        return std::nullopt;
    }
    // Stocktake::find is given the text as is, whether it is a code or an Id.
    std::optional<Stocktake::Header> h = Stocktake::find(conn, a.target);
    if (!h)
        err() << "没有盘点单 " << a.target << Qt::endl;
    return h;
}

void printCounts(const Stocktake::Header &h, const Stocktake::Counts &c)
{
    // The first line shows the code, scope and state, and the second the six tallies.
    out() << h.code << "（" << h.scopeText() << "，" << (h.closed ? "已结束" : "盘点中") << "）" << Qt::endl
          << "应盘 " << c.expected << "  已盘到 " << c.found << "  未找到 " << c.missing << "  位置不符 " << c.misplaced << "  账外 "
          << c.unknown << "  重复扫描 " << c.repeats << Qt::endl;
}

int openCount(Connection &conn, const Args &a)
{
    QString name;
    if (!login(conn, a, name))
        return 1;
    // Each present option adds one, so a sum other than 1 means none or several were given; for
    // example, --dept with --place gives 2.
    const int given = int(a.given.has(QStringLiteral("--dept"))) + int(a.given.has(QStringLiteral("--place"))) +
                      int(a.given.has(QStringLiteral("--category")));
    if (given != 1)
        return usage(QStringLiteral("请用 --dept、--place 或 --category 中的一个指定盘点范围"));
    Stocktake::Scope scope;
    if (a.given.has(QStringLiteral("--dept"))) {
        scope.kind = Stocktake::ScopeKind::Department;
        // --sub is read only for a department scope and is ignored otherwise.
        scope.withSub = a.given.has(QStringLiteral("--sub"));
        // A department by its Id, or else by its name.
        const QString dept = a.given.value(QStringLiteral("--dept")).trimmed();
        // The lookup returns an Id only when the text matches a department's Name and no
        // department has that text as its Id, so an Id wins when the text is both. When no row
        // matches, the QVariant is invalid and the text is used as the Id unchanged.
        const QVariant byName = conn.scalar(QStringLiteral("select Id from Department where Name = ? and not exists "
                                                           "(select 1 from Department where Id = ?)"),
                                            QVariantList{dept, dept});
        scope.key = byName.isValid() ? byName.toString() : dept;
    } else if (a.given.has(QStringLiteral("--place"))) {
        scope.kind = Stocktake::ScopeKind::Place;
        scope.key = a.given.value(QStringLiteral("--place"));
    } else {
        scope.kind = Stocktake::ScopeKind::Category;
        scope.key = a.given.value(QStringLiteral("--category"));
    }
    const Stocktake::Header h = Stocktake::open(conn, scope, name);
    // The expected number is read after open, from the count just created.
    out() << "已开始盘点：" << h.code << "（Id " << h.id << "，" << h.scopeText() << "），应盘 " << Stocktake::counts(conn, h.id).expected
          << " 件。" << Qt::endl;
    return 0;
}

int scanCodes(Connection &conn, const Args &a)
{
    QString name;
    if (!login(conn, a, name))
        return 1;
    const std::optional<Stocktake::Header> h = target(conn, a);
    if (!h)
        return 1;
    QFile in;
    const QString file = a.given.value(QStringLiteral("--file"));
    // The file name is checked for reading before anything is opened.
    if (const QString refused = RegisterFiles::check(file, RegisterFiles::Use::Read); !refused.isEmpty()) {
        err() << refused << Qt::endl;
        return 1;
    }
    // An empty --file reads standard input; otherwise the comma expression sets the name and then
    // opens the file.
    const bool opened = file.isEmpty() ? in.open(stdin, QIODevice::ReadOnly) : (in.setFileName(file), in.open(QIODevice::ReadOnly));
    if (!opened) {
        err() << "无法读取编号文件：" << file << Qt::endl;
        return 1;
    }
    int refused = 0;
    while (!in.atEnd()) {
        // Each line is trimmed, and blank lines are skipped.
        const QString code = QString::fromUtf8(in.readLine()).trimmed();
        if (code.isEmpty())
            continue;
        const Stocktake::ScanResult r = Stocktake::scan(conn, h->id, code, name);
        (r.kind == Stocktake::ScanKind::Refused ? err() : out()) << r.message << Qt::endl;
        // Once the count is found closed, scanning stops at once with exit code 1, and the
        // remaining lines are neither scanned nor tallied.
        if (r.countClosed)
            return 1;
        // A refusal does not stop the run; every line is still scanned, and any refusal makes the
        // exit code 1.
        refused += r.kind == Stocktake::ScanKind::Refused;
    }
    // The header is read again because the count's state may have changed during the scans.
    printCounts(*Stocktake::header(conn, h->id), Stocktake::counts(conn, h->id));
    return refused ? 1 : 0;
}

int closeCount(Connection &conn, const Args &a)
{
    QString name;
    if (!login(conn, a, name))
        return 1;
    const std::optional<Stocktake::Header> h = target(conn, a);
    if (!h)
        return 1;
    Stocktake::CloseOptions options;
    // Transfers are drafted unless --no-transfer is given.
    options.transfer = !a.given.has(QStringLiteral("--no-transfer"));
    // Every write-off draft carries it; the close refuses write-offs without one.
    options.writeOffMode = a.given.value(QStringLiteral("--write-off-mode"));
    const QString writeOff = a.given.value(QStringLiteral("--write-off")).trimmed();
    if (!writeOff.isEmpty()) {
        // Every missing item, or the missing items named by their codes.
        QSqlQuery q = conn.query(Stocktake::listSql(conn, Stocktake::ListKind::Missing), QVariantMap{{QStringLiteral("id"), h->id}});
        QMap<QString, qint64> missing;
        while (q.next())
            missing.insert(q.value(1).toString(), q.value(0).toLongLong());
        if (writeOff == QLatin1String("all")) {
            // With all, every missing item is written off in code order, since QMap keeps its keys
            // sorted.
            options.writeOff.assign(missing.cbegin(), missing.cend());
        } else {
            for (const QString &code : writeOff.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                // One unknown code stops the command before close is called, so the count stays
                // open and nothing is drafted.
                if (!missing.contains(code.trimmed())) {
                    err() << "物品 " << code.trimmed() << " 不在未找到的物品中，没有结束盘点。" << Qt::endl;
                    return 1;
                }
                options.writeOff.push_back(missing.value(code.trimmed()));
            }
        }
    }
    // The outcome lists the drafted transfer and write-off bills and any notes, which are printed
    // in that order.
    const Stocktake::CloseOutcome o = Stocktake::close(conn, h->id, name, options);
    out() << "已结束盘点：" << h->code << Qt::endl;
    for (const Stocktake::DraftBill &b : o.transfers)
        out() << "调拨单（未登帐）：" << b.code << "（Id " << b.id << "），" << b.items << " 件" << Qt::endl;
    for (const Stocktake::DraftBill &b : o.writeOffs)
        out() << "销账单（未登帐）：" << b.code << "（Id " << b.id << "）" << Qt::endl;
    for (const QString &n : o.notes)
        out() << n << Qt::endl;
    return 0;
}

int listCounts(Connection &conn)
{
    // Each count is printed as one tab-separated line.
    for (const Stocktake::Header &h : Stocktake::list(conn))
        out() << h.code << "\t" << h.id << "\t" << (h.closed ? "已结束" : "盘点中") << "\t" << h.scopeText() << "\t"
              << h.openedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm")) << " " << h.openedBy << Qt::endl;
    return 0;
}

int report(const Args &a, Connection &conn)
{
    const std::optional<Stocktake::Header> h = target(conn, a);
    if (!h)
        return 1;
    // This equality rejects both flags together as well as neither.
    if (a.given.has(QStringLiteral("--checklist")) == a.given.has(QStringLiteral("--result")))
        return usage(QStringLiteral("请用 --checklist（盘点清单）或 --result（盘点结果）中的一个"));
    // The connection is closed here because runReport works from the register options passed on
    // below.
    conn.close();
    // The report is named by its template and given the count's numeric Id, so
    // registerStocktakeReports finds the same count however the user named it.
    QStringList args{QLatin1String(a.given.has(QStringLiteral("--checklist")) ? StocktakePrint::ChecklistTemplate : StocktakePrint::ResultTemplate),
                     QStringLiteral("--stocktake"), QString::number(h->id)};
    // Only the register and output options are passed on to the report.
    for (const char *opt : {"--db", "--pg", "--pdf", "--csv", "--xlsx"})
        if (a.given.has(QLatin1String(opt)))
            args << QLatin1String(opt) << a.given.value(QLatin1String(opt));
    return runReport(args);
}

int stocktake(const QStringList &args)
{
    Args a;
    QString problem;
    if (args.isEmpty())
        return usage();
    // A parse failure prints its reason with the usage and exits with 2.
    if (!parse(args, a, problem))
        return usage(problem);
    if (!Subcommands.contains(a.sub))
        return usage(QStringLiteral("不认识的子命令 %1").arg(a.sub));
    Connection conn;
    // Every subcommand, list included, opens the register first.
    if (!openRegister(conn, a))
        return 1;
    if (a.sub == QLatin1String("open"))
        return openCount(conn, a);
    if (a.sub == QLatin1String("scan"))
        return scanCodes(conn, a);
    if (a.sub == QLatin1String("close"))
        return closeCount(conn, a);
    if (a.sub == QLatin1String("list"))
        return listCounts(conn);
    if (a.sub == QLatin1String("report"))
        return report(a, conn);
    // The only subcommand left here is counts.
    const std::optional<Stocktake::Header> h = target(conn, a);
    if (!h)
        return 1;
    printCounts(*h, Stocktake::counts(conn, h->id));
    return 0;
}

} // namespace

CliCommand stocktakeCommand()
{
    return {QStringLiteral("stocktake"), QStringLiteral("资产盘点：开始、扫描、查看、结束盘点，打印盘点清单和结果"),
            QString::fromUtf8(Usage), options(), Subcommands, stocktake};
}

// The two print-outs as reports of `zentrav-cli report`, named by --stocktake.
void registerStocktakeReports()
{
    // Each print-out becomes a report whose build finds the count named by --stocktake and asks
    // make for its rows and variables.
    const auto stocktakeReport = [](const char *summary, StocktakePrint::Output (*make)(Connection &, qint64, const QString &), const char *tpl,
                         QList<CliReportColumn> columns) {
        CliReport r;
        r.summary = QString::fromUtf8(summary);
        r.options = {QStringLiteral("--stocktake")};
        r.build = [make, tpl, columns](const CliReportRequest &req) {
            const QString named = req.options.value(QStringLiteral("--stocktake"));
            // --stocktake accepts a code or an Id; an unknown or missing value raises ReportError.
            const std::optional<Stocktake::Header> h = Stocktake::find(*req.conn, named);
            if (!h)
                throw ReportError(QStringLiteral("没有盘点单“%1”（请用 --stocktake 盘点单号或 Id）").arg(named));
            StocktakePrint::Output o = make(*req.conn, h->id, req.organisationName);
            CliReportOutput out;
            out.templateName = QLatin1String(tpl);
            // The rows are moved out of the print output, so the report owns them.
            out.rows = std::move(o.rows);
            out.variables = o.vars;
            out.columns = columns;
            return out;
        };
        return r;
    };
    // These columns give the workbook and CSV export their captions.
    const QList<CliReportColumn> checklistColumns{{"Place", "存放位置", {}},  {"Code", "物品编号", {}},   {"Name", "物品名称", {}},
                                                  {"Model", "规格型号", {}},  {"Department", "使用部门", {}}, {"keeper", "保管人员", {}}};
    const QList<CliReportColumn> resultColumns{{"Section", "盘点结果", {}}, {"Code", "物品编号", {}},   {"Name", "物品名称", {}},
                                               {"Model", "规格型号", {}},   {"Department", "使用部门", {}}, {"Place", "存放位置", {}},
                                               {"keeper", "保管人员", {}},  {"Note", "说明", {}}};
    // The reports are registered under the template names that report() puts first in its
    // arguments, which ties the two entry points together.
    registerReport(QLatin1String(StocktakePrint::ChecklistTemplate),
                   stocktakeReport("资产盘点清单：应盘物品按存放位置，带条码（--stocktake 盘点单）", &StocktakePrint::checklist,
                        StocktakePrint::ChecklistTemplate, checklistColumns));
    registerReport(QLatin1String(StocktakePrint::ResultTemplate),
                   stocktakeReport("资产盘点结果：各项数目，未找到、位置不符、账外、已盘到的物品（--stocktake 盘点单）", &StocktakePrint::result,
                        StocktakePrint::ResultTemplate, resultColumns));
}
