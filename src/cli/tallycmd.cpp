#include "bills/tally.h"
#include "cli/clilogin.h"
#include "cli/commands.h"
#include "data/connection.h"
#include "data/errors.h"
#include "data/schema.h"

#include <QFileInfo>
#include <QTextStream>


// zentrav-cli tally KIND ID (--db FILE | --pg "…") --user CODE
// Runs the same tally as the bill window, for batch work at month end.
int tallyCommand(const QStringList &args)
{
    QTextStream &err = cliErr(), &out = cliOut();
    const QString usage = QStringLiteral("用法: zentrav-cli tally KIND ID (--db FILE | --pg \"host=… dbname=… user=…\") --user CODE [--password-file FILE]\n"
                                         "  KIND: acquisition, transfer, writeoff, loan, loan-return, repair, repair-completion\n"
                                         "  密码：--password-file 文件的第一行、环境变量 ZENTRAV_PASSWORD，或在终端上输入；都没有时为空密码");
    QStringList positional;
    QString db, pg, user, passwordFile;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--password-file") && i + 1 < args.size()) {
            passwordFile = args[++i];
        } else if ((a == QLatin1String("--db") || a == QLatin1String("--pg") || a == QLatin1String("--user")) && i + 1 < args.size()) {
            (a == QLatin1String("--db") ? db : a == QLatin1String("--pg") ? pg : user) = args[++i];
        } else if (a.startsWith(QLatin1String("--"))) {
            err << "tally: 不认识的参数 " << a << Qt::endl << usage << Qt::endl;
            return 2;
        } else {
            positional << a;
        }
    }
    BillKind kind;
    bool idOk = false;
    const qint64 id = positional.size() == 2 ? positional[1].toLongLong(&idOk) : 0;
    if (positional.size() != 2 || !billKindFromName(positional[0], kind) || !idOk || db.isEmpty() == pg.isEmpty() || user.isEmpty()) {
        err << usage << Qt::endl;
        return 2;
    }
    Connection conn;
    try {
        const ConnectionParams params = db.isEmpty() ? ConnectionParams::fromPgString(pg) : ConnectionParams::sqlite(QFileInfo(db).absoluteFilePath());
        conn.open(params, Connection::NoFlags);
        if (Schema::inspect(conn) != Schema::State::Zentrav) {
            err << "该数据库不是 Zentrav 数据库：" << params.describe() << Qt::endl;
            return 1;
        }
        Schema::ensure(conn);
        // The user logs in as at the login dialog: the code without regard to
        // letter case, the password, and the rights the bill windows need.
        QString name, problem;
        if (!CliLogin::forBills(conn, user, passwordFile, QStringLiteral("登帐"), name, problem)) {
            err << problem << Qt::endl;
            return 1;
        }
    } catch (const DataError &e) {
        err << e.fullText() << Qt::endl;
        return 1;
    }
    const TallyOutcome o = tallyBill(conn, kind, id);
    if (!o.ok) {
        err << o.message << Qt::endl;
        if (!o.detail.isEmpty())
            err << o.detail << Qt::endl;
        return 1;
    }
    out << "已登帐：" << positional[0] << " " << id << "，台帐 " << o.ledgerRows << " 行。" << Qt::endl;
    return 0;
}
