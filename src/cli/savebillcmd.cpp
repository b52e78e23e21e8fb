// zentrav-cli save-bill (--db FILE | --pg "…") --user CODE [--password-file FILE] [--bills K] [--lines N]
//                       [--items ID,ID,…] [--date yyyy-MM-dd] [--summary TEXT]
//
// A testing aid: appends K untallied transfer bills of N lines each and saves
// them the way the transfer window does (bill code of the day from
// NextBillCode at Append, lines and bills written by one saveBills call, one
// transaction), as the user named by --user, who logs in as for tally and
// becomes the bills' maker. The kill and race tests run it as a separate process.
#include "bills/billsave.h"
#include "cli/clilogin.h"
#include "cli/commands.h"
#include "common/helpers.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "data/errors.h"
#include "login/rights.h"
#include "data/states.h"

#include <QRandomGenerator>
#include <QTextStream>

namespace {

const char *const Usage = "用法: zentrav-cli save-bill (--db FILE | --pg \"…\") --user CODE [--password-file FILE] [--bills K] [--lines N] "
                          "[--items ID,ID,…] [--date yyyy-MM-dd] [--summary TEXT]\n"
                          "  密码同 tally 命令（--password-file、ZENTRAV_PASSWORD 或终端输入）";

QList<CliOption> options()
{
    return cliRegisterOptions() + cliLoginOptions()
           + QList<CliOption>{{QStringLiteral("--bills"), QStringLiteral("K")},
                              {QStringLiteral("--lines"), QStringLiteral("N")},
                              {QStringLiteral("--items"), QStringLiteral("ID,ID,…")},
                              {QStringLiteral("--date"), QStringLiteral("yyyy-MM-dd")},
                              {QStringLiteral("--summary"), QStringLiteral("TEXT")}};
}

int saveBill(const QStringList &args)
{
    QTextStream &err = cliErr(), &out = cliOut();
    const QString usage = QString::fromUtf8(Usage);
    CliArguments a;
    if (const CliRefusal r = CliReader{options()}.read(args, a))
        return cliRefuse(QStringLiteral("save-bill: ") + r.text(), usage);
    // The numbers, the date and the items, each checked.
    int bills = 1, lines = 3;
    QDate date = QDate::currentDate();
    QList<qint64> items;
    for (const char *option : {"--bills", "--lines", "--date", "--items"}) {
        const QString name = QLatin1String(option);
        if (!a.has(name))
            continue;
        const QString v = a.value(name);
        bool ok = true;
        if (name == QLatin1String("--bills"))
            bills = v.toInt(&ok);
        else if (name == QLatin1String("--lines"))
            lines = v.toInt(&ok);
        else if (name == QLatin1String("--date"))
            ok = (date = QDate::fromString(v, QStringLiteral("yyyy-MM-dd"))).isValid();
        else
            for (const QString &id : v.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                items << id.toLongLong(&ok);
                if (!ok)
                    break;
            }
        if (!ok || bills < 1 || lines < 0)
            return cliRefuse(QStringLiteral("save-bill: 参数有误：%1 %2").arg(name, v), usage);
    }
    CliRegister reg;
    QString problem;
    if (!cliRegister(a, reg, problem))
        return cliRefuse(problem, usage);
    const QString user = a.value(QStringLiteral("--user")), summary = a.value(QStringLiteral("--summary"));
    if (user.isEmpty())
        return cliRefuse({}, usage);
    Connection conn;
    // The user logs in as at the login dialog, with the rights the bill windows need.
    QString maker;
    if (!CliLogin::openAndLogIn(conn, reg.params, user, a.value(QStringLiteral("--password-file")), Rights::Bills, QStringLiteral("保存单据"),
                                maker, problem)) {
        err << problem << Qt::endl;
        return 1;
    }

    // The transfer window's two datasets: its list of bills and their lines.
    Dataset list(&conn);
    list.setSql(QStringLiteral("Select * from Asset_Move where State=%1 or (State=%2 and BuildDate>=:minDate and BuildDate<=:maxDate) order by Code")
                    .arg(BillState::Untallied)
                    .arg(BillState::Tallied));
    list.setUpdateTable(QStringLiteral("Asset_Move"));
    list.setParam(QStringLiteral("minDate"), QDateTime(date.addMonths(-1), QTime(0, 0)));
    list.setParam(QStringLiteral("maxDate"), QDateTime(date, QTime(0, 0)));
    list.open();
    Dataset detail(&conn);
    detail.setTable(QStringLiteral("Asset_Move_Item"));
    detail.open();
    detail.setMasterByKeys(&list, {QStringLiteral("MoveId")}, {QStringLiteral("Id")});

    const QDateTime day(date, QTime(0, 0));
    for (int b = 0; b < bills; ++b) {
        const QString code = NextBillCode(list, date);
        qint64 id = 0;
        while (id == 0) {
            const qint64 candidate = 1 + QRandomGenerator::global()->bounded(2147483646);
            if (list.findStorageRow(list.fieldIndex(QStringLiteral("Id")), candidate) < 0
                && conn.scalar(QStringLiteral("select count(*) from Asset_Move where Id=?"), QVariantList{candidate}).toInt() == 0)
                id = candidate;
        }
        list.append();
        list.setValue(QStringLiteral("Code"), code);
        list.setValue(QStringLiteral("State"), BillState::Untallied);
        list.setValue(QStringLiteral("Id"), id);
        list.setValue(QStringLiteral("Controller"), maker);
        list.setValue(QStringLiteral("MoveDate"), day);
        list.setValue(QStringLiteral("BuildDate"), day);
        list.setValue(QStringLiteral("ToDept"), QStringLiteral("调入部门"));
        list.setValue(QStringLiteral("Summary"), summary);
        list.post();
        for (int l = 0; l < lines; ++l) {
            detail.append();
            detail.setValue(QStringLiteral("MoveId"), id);
            if (!items.isEmpty())
                detail.setValue(QStringLiteral("AssetId"), items.at((b * lines + l) % items.size()));
            detail.setValue(QStringLiteral("Place"), QStringLiteral("库房%1").arg(l + 1));
            detail.setValue(QStringLiteral("keeper"), QStringLiteral("保管员"));
            detail.post();
        }
    }
    saveBills(conn, list, &detail);
    // The codes as saved: a code another process took meanwhile was renewed.
    for (int r = 0; r < list.recordCount(); ++r)
        if (list.valueAt(r, list.fieldIndex(QStringLiteral("Summary"))).toString() == summary)
            out << "已保存：" << list.valueAt(r, list.fieldIndex(QStringLiteral("Code"))).toString() << " "
                << list.valueAt(r, list.fieldIndex(QStringLiteral("Id"))).toLongLong() << Qt::endl;
    return 0;
}

} // namespace

CliCommand saveBillCommand()
{
    return {QStringLiteral("save-bill"), QStringLiteral("测试用：像调拨单窗口一样保存未登帐的调拨单"), QString::fromUtf8(Usage),
            options(), {}, saveBill};
}
