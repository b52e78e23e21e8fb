#include "cli/commands.h"
#include "data/connection.h"
#include "data/errors.h"
#include "data/schema.h"

#include <QSqlQuery>
#include <QTextStream>

// zentrav-cli check --db FILE
// Reads every page of a SQLite register (SQLite's integrity check) without
// writing to it: exit 0 when whole, 1 with the first problems when damaged.

namespace {

const char *const Usage = "用法: zentrav-cli check --db FILE";

int check(const QStringList &args)
{
    QTextStream &err = cliErr(), &out = cliOut();
    const QString usage = QString::fromUtf8(Usage);
    CliArguments a;
    if (const CliRefusal r = CliReader{cliRegisterOptions()}.read(args, a))
        return cliRefuse(QStringLiteral("check: ") + r.text(), usage);
    // --pg registers are refused before anything is opened, since this check covers only SQLite
    // files.
    if (a.has(QStringLiteral("--pg")))
        return cliRefuse(QStringLiteral("PostgreSQL 数据库请由数据库管理员用服务器自己的工具检查（例如 amcheck）。"));
    CliRegister reg;
    QString problem;
    if (!cliRegister(a, reg, problem))
        return cliRefuse({}, usage);
    const ConnectionParams &params = reg.params;
    constexpr int MaxProblems = 10;
    try {
        Connection conn;
        conn.open(params, Connection::AllowReadOnly);
        if (Schema::inspect(conn) == Schema::State::Foreign) {
            err << "该文件不是 Zentrav 数据库：" << params.describe() << Qt::endl;
            return 1;
        }
        // The argument caps the rows SQLite returns, so a badly damaged file yields at most
        // MaxProblems lines, the count the message below promises.
        QSqlQuery q = conn.query(QStringLiteral("PRAGMA integrity_check(%1)").arg(MaxProblems));
        QStringList problems;
        while (q.next()) {
            const QString line = q.value(0).toString();
            // An intact file returns the single row "ok", so any other row is a problem and an
            // intact file leaves the list empty.
            if (line != QLatin1String("ok"))
                problems << line;
        }
        if (problems.isEmpty()) {
            out << "数据库完好：" << params.describe() << Qt::endl;
            return 0;
        }
        err << "数据库已损坏：" << params.describe() << Qt::endl;
        err << "请停止使用这个文件，先复制保存一份，再从最近的备份恢复。发现的问题（最多 " << MaxProblems << " 条）：" << Qt::endl;
        for (const QString &p : problems)
            err << "  " << p << Qt::endl;
        return 1;
    } catch (const DataError &e) {
        err << "数据库已损坏或无法读取：" << params.describe() << Qt::endl << e.fullText() << Qt::endl;
        return 1;
    }
}

} // namespace

CliCommand checkCommand()
{
    return {QStringLiteral("check"), QStringLiteral("检查 SQLite 数据库文件是否损坏（只读，不改动文件）"), QString::fromUtf8(Usage),
            cliRegisterOptions(), {}, check};
}
