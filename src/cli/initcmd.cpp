/*
 * Creates or upgrades a register named by --db or --pg: after the options parse, the connection
 * opens and Schema::inspect picks the path. A foreign database is refused untouched, one of ours
 * is brought to the current version, and any other state gets a fresh schema.
 */
#include "cli/commands.h"
#include "data/connection.h"
#include "data/errors.h"
#include "data/schema.h"

#include <QTextStream>

// zentrav-cli init --db FILE | --pg "host=… dbname=… user=…"
// Creates a new register, or upgrades one of ours; another program's
// database is left as it is.

namespace {

const char *const Usage = "用法: zentrav-cli init --db FILE | --pg \"host=… dbname=… user=…\"";

int initRegister(const QStringList &args)
{
    CliArguments a;
    if (const CliRefusal r = CliReader{cliRegisterOptions()}.read(args, a))
        return cliRefuse(QStringLiteral("init: ") + r.text());
    CliRegister reg;
    QString problem;
    // The reason cliRegister gives is not printed; the usage text is shown instead.
    if (!cliRegister(a, reg, problem))
        return cliRefuse(QString::fromUtf8(Usage));
    const ConnectionParams &params = reg.params;
    Connection conn;
    try {
        conn.open(params);
        switch (Schema::inspect(conn)) {
        case Schema::State::Foreign:
            cliErr() << "该数据库不是 Zentrav 数据库，没有做任何改动：" << params.describe() << Qt::endl;
            return 1;
        case Schema::State::Zentrav: {
            // Read before ensure so the message can show the old and new versions, for example 3 →
            // CurrentVersion.
            const int before = Schema::storedVersion(conn);
            Schema::ensure(conn);
            cliOut() << "已是 Zentrav 数据库（版本 " << before << " → " << Schema::CurrentVersion << "）：" << params.describe() << Qt::endl;
            return 0;
        }
        // Any other state, such as Empty, gets a new schema.
        default:
            Schema::create(conn);
            cliOut() << "已建立新的 Zentrav 数据库：" << params.describe() << Qt::endl;
            return 0;
        }
    } catch (const DataError &e) {
        cliErr() << e.fullText() << Qt::endl;
        return 1;
    }
}

} // namespace

CliCommand initCommand()
{
    return {QStringLiteral("init"), QStringLiteral("建立新的数据库，或升级已有的 Zentrav 数据库（其他程序的数据库不动）"),
            QString::fromUtf8(Usage), cliRegisterOptions(), {}, initRegister};
}
