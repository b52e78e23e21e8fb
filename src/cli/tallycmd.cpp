#include "bills/tally.h"
#include "cli/commands.h"
#include "data/connection.h"
#include "data/errors.h"
#include "data/schema.h"
#include "login/login.h"
#include "login/passwordhash.h"
#include "login/rights.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {

// The password of the user a tally runs for: from --password-file (its first
// line), from ZENTRAV_PASSWORD, or typed at a prompt when standard input is a
// terminal; never from the command line, where other users could read it.
// Without any of them it is empty, as a new register's Admin has it.
bool readPassword(const QString &file, QString &password, QString &error)
{
    if (!file.isEmpty()) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("无法读取密码文件：%1").arg(file);
            return false;
        }
        password = QString::fromUtf8(f.readLine()).trimmed();
        return true;
    }
    if (qEnvironmentVariableIsSet("ZENTRAV_PASSWORD")) {
        password = qEnvironmentVariable("ZENTRAV_PASSWORD").trimmed();
        return true;
    }
    if (::isatty(STDIN_FILENO)) {
        std::fputs("密码：", stderr);
        std::fflush(stderr);
        termios old{};
        const bool quiet = ::tcgetattr(STDIN_FILENO, &old) == 0;
        if (quiet) {
            termios noEcho = old;
            noEcho.c_lflag &= ~tcflag_t(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &noEcho);
        }
        char line[1024] = {};
        const bool read = std::fgets(line, sizeof line, stdin) != nullptr;
        if (quiet)
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
        std::fputs("\n", stderr);
        password = read ? QString::fromUtf8(line).trimmed() : QString();
        return true;
    }
    password.clear();
    return true;
}

} // namespace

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
        const Login::StafferRow row = Login::find(conn, user.trimmed());
        if (!row.found) {
            err << "没有登录编号为 " << user << " 的职员。" << Qt::endl;
            return 1;
        }
        QString password, problem;
        if (!readPassword(passwordFile, password, problem)) {
            err << problem << Qt::endl;
            return 1;
        }
        const PasswordHash::Match match = PasswordHash::check(password, row.pass);
        if (match == PasswordHash::Match::No) {
            err << "职员 " << user << " 的密码错误，没有登帐。" << Qt::endl;
            return 1;
        }
        if (!Rights::grantFor(row.rights).bills) {
            err << "职员 " << user << " 的操作权限不够（登帐需要“单据处理”或“系统管理”权限），没有登帐。" << Qt::endl;
            return 1;
        }
        if (match == PasswordHash::Match::YesPlainText)
            Login::upgradePlainText(conn, row.id, row.pass, password);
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
