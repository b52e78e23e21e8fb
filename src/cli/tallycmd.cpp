#include "bills/tally.h"
#include "cli/clilogin.h"
#include "cli/commands.h"
#include "data/connection.h"
#include "data/errors.h"
#include "login/rights.h"

#include <QTextStream>


// zentrav-cli tally KIND ID (--db FILE | --pg "…") --user CODE
// Runs the same tally as the bill window, for batch work at month end.

namespace {

const char *const Usage =
    "用法: zentrav-cli tally KIND ID (--db FILE | --pg \"host=… dbname=… user=…\") --user CODE [--password-file FILE]\n"
    "  KIND: acquisition, transfer, writeoff, loan, loan-return, repair, repair-completion\n"
    "  密码：--password-file 文件的第一行、环境变量 ZENTRAV_PASSWORD，或在终端上输入；都没有时为空密码";

QList<CliOption> options() { return cliRegisterOptions() + cliLoginOptions(); }

int tally(const QStringList &args)
{
    QTextStream &err = cliErr(), &out = cliOut();
    const QString usage = QString::fromUtf8(Usage);
    CliArguments a;
    if (const CliRefusal r = CliReader{options(), 2}.read(args, a))
        return cliRefuse(QStringLiteral("tally: ") + r.text(), usage);
    CliRegister reg;
    QString problem;
    if (!cliRegister(a, reg, problem))
        return cliRefuse(problem, usage);
    const QStringList &positional = a.words;
    const QString user = a.value(QStringLiteral("--user"));
    BillKind kind;
    bool idOk = false;
    const qint64 id = positional.size() == 2 ? positional[1].toLongLong(&idOk) : 0;
    if (positional.size() != 2 || !billKindFromName(positional[0], kind) || !idOk || user.isEmpty())
        return cliRefuse({}, usage);
    Connection conn;
    // The user logs in as at the login dialog: the code without regard to
    // letter case, the password, and the rights the bill windows need.
    QString name;
    if (!CliLogin::openAndLogIn(conn, reg.params, user, a.value(QStringLiteral("--password-file")), Rights::Bills, QStringLiteral("登帐"), name,
                                problem)) {
        err << problem << Qt::endl;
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

} // namespace

CliCommand tallyCommand()
{
    return {QStringLiteral("tally"), QStringLiteral("登帐：与单据窗口的登帐相同，一张单据一个事务"), QString::fromUtf8(Usage),
            options(), {}, tally};
}
