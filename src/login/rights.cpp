/*
 * Maps the rights levels onto the main window's menu entries and checks the current login against
 * a level. The entry lists feed levelOfEntry. currentAllows reads LoginSession::current(), and
 * mayWrite builds on it together with the refusal text that namesReaching assembles.
 */
#include "login/rights.h"
#include "common/prompter.h"
#include "data/schema.h"
#include "login/loginsession.h"

namespace Rights {

QStringList alwaysEnabledEntries()
{
    // 窗口's entries only arrange windows the login already allows.
    return {QStringLiteral("m_login"),   QStringLiteral("m_exit"), QStringLiteral("m_Help"),
            QStringLiteral("m_About"),   QStringLiteral("m_Cascade"), QStringLiteral("m_Tile"),
            QStringLiteral("m_NextWindow")};
}

QStringList queryEntries()
{
    return {QStringLiteral("m_QArchives"), QStringLiteral("m_QAddAsset"), QStringLiteral("m_QPrepare"),
            QStringLiteral("m_QLoan"),     QStringLiteral("m_QMaintain"), QStringLiteral("m_QDecAsset"),
            QStringLiteral("m_QSumy"),     QStringLiteral("m_zcfllb"),    QStringLiteral("m_bmzcmxlb"),
            QStringLiteral("m_matureAssetList"), QStringLiteral("m_AddList"), QStringLiteral("m_decList"),
            QStringLiteral("m_grloanlist"), QStringLiteral("m_Due"),     QStringLiteral("m_modifpassword")};
}

QStringList billEntries()
{
    return {QStringLiteral("m_AddAsset"), QStringLiteral("m_Archives"), QStringLiteral("m_Prepare"),
            QStringLiteral("m_Loan"),     QStringLiteral("m_Back"),     QStringLiteral("m_Maintain"),
            QStringLiteral("m_Retake"),   QStringLiteral("m_DecAsset"), QStringLiteral("m_Stocktake")};
}

QStringList baseDataEntries()
{
    return {QStringLiteral("m_dept"), QStringLiteral("m_Staffer"), QStringLiteral("m_Assetype"),
            QStringLiteral("m_AssetArchives"), QStringLiteral("m_Codes")};
}

QStringList maintenanceEntries()
{
    return {QStringLiteral("m_Backup"), QStringLiteral("m_Restore"), QStringLiteral("m_ImportMdb"), QStringLiteral("m_AuditLog")};
}

Grant grantFor(int level)
{
    Grant g;
    // Each flag needs a strictly higher level: level 2 gives queries and bills but not base data,
    // and any level of 3 or more gives all three.
    g.queries = level > 0;
    g.bills = level > 1;
    g.baseData = level > 2;
    return g;
}

int levelOfEntry(const QString &entry)
{
    // The lists are searched from the lowest level up, so an entry gets the lowest level whose
    // list holds it; anything in none of these three, the base-data and maintenance entries
    // included, needs Administration.
    if (alwaysEnabledEntries().contains(entry))
        return NoRights;
    if (queryEntries().contains(entry))
        return Queries;
    if (billEntries().contains(entry))
        return Bills;
    return Administration;
}

bool currentAllows(int level)
{
    // A level of NoRights or below passes even when nobody is logged in; otherwise the session's
    // rights decide, so rights 1 against level 2 is refused.
    return level <= NoRights || LoginSession::current().LoginRights >= level;
}

QString namesReaching(int level)
{
    const QStringList names = Schema::rightsLevelNames();
    QStringList reaching;
    // The start index is clamped into the name list, so a level beyond the last name still yields
    // that last name; with four names, level 2 joins names 2 and 3 with 或.
    for (int i = qBound(0, level, int(names.size()) - 1); i < names.size(); ++i)
        reaching << QStringLiteral("“%1”").arg(names.at(i));
    return reaching.join(QStringLiteral("或"));
}

QString refusal(const QString &what, int level)
{
    return QStringLiteral("当前用户无权%1（需要%2权限）。").arg(what, namesReaching(level));
}

bool mayWrite(int level, const QString &what, QWidget *parent)
{
    if (currentAllows(level))
        return true;
    Prompter::instance().information(refusal(what, level), QString(), parent);
    return false;
}

QString loginLine(const LoginSession &session)
{
    return QStringLiteral("登录人：[") + session.LoginCode + QStringLiteral("]") + session.LoginName
        + QString(10, QLatin1Char(' ')) + QStringLiteral("登录时间：") + session.LoginTime.toString(QStringLiteral("hh:mm:ss"));
}

} // namespace Rights
