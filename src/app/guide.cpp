/*
 * Holds the guide's two fixed tables and reads its pages. The first table is the ordered list of
 * page files with their titles; the second maps window registry keys to page files. Both are
 * function-local statics, built on the first call and shared by every caller after that.
 * pageForWindow falls back to homePage, so a window with no entry opens the contents, and
 * hasPageForWindow tells the two cases apart. url and markdown put the same file name under the
 * "qrc:" and ":" forms of one resource prefix.
 */
#include "app/guide.h"

#include <QFile>
#include <QHash>

namespace Guide {

const QList<Page> &pages()
{
    // The order of this list is the order HelpWindow shows and searches the pages in. The first
    // entry is the same file homePage returns.
    static const QList<Page> list = {
        {QStringLiteral("index.md"), QStringLiteral("目录")},
        {QStringLiteral("first-day.md"), QStringLiteral("第一天：先设置什么")},
        {QStringLiteral("departments-staff.md"), QStringLiteral("部门、职员与权限")},
        {QStringLiteral("categories-codes.md"), QStringLiteral("物品类别与基础代码")},
        {QStringLiteral("bills.md"), QStringLiteral("单据的共同做法：增加、保存、登帐、打印")},
        {QStringLiteral("acquisition.md"), QStringLiteral("物品增加")},
        {QStringLiteral("transfer.md"), QStringLiteral("物品调拨（含扫码）")},
        {QStringLiteral("loan.md"), QStringLiteral("物品借出与归还")},
        {QStringLiteral("repair.md"), QStringLiteral("物品维修与维修完成")},
        {QStringLiteral("writeoff.md"), QStringLiteral("物品销账")},
        {QStringLiteral("ledger.md"), QStringLiteral("物品台帐、卡片与标签")},
        {QStringLiteral("stocktake.md"), QStringLiteral("资产盘点")},
        {QStringLiteral("queries.md"), QStringLiteral("系统查询")},
        {QStringLiteral("due.md"), QStringLiteral("到期提醒")},
        {QStringLiteral("reports.md"), QStringLiteral("统计报表：期初、期末与折旧")},
        {QStringLiteral("export-print.md"), QStringLiteral("打印与导出Excel")},
        {QStringLiteral("backup.md"), QStringLiteral("备份与恢复")},
        {QStringLiteral("auditlog.md"), QStringLiteral("操作日志")},
        {QStringLiteral("import.md"), QStringLiteral("导入旧数据库与表格")},
        {QStringLiteral("admin.md"), QStringLiteral("管理员：安装、服务器、权限、搬迁")},
        {QStringLiteral("faq.md"), QStringLiteral("常见问题")},
    };
    return list;
}

QString titleOf(const QString &file)
{
    // A linear scan where the first match wins. A name outside the list, for example
    // "images/shot.png", yields an empty QString.
    for (const Page &p : pages())
        if (p.file == file)
            return p.title;
    return {};
}

namespace {
// Every window a menu opens, by its registry key. A window added to a menu
// needs a line here (tests/tst_app_guide.cpp walks the menus).
const QHash<QString, QString> &windowPages()
{
    // Several keys may share one page, as every query window shares "queries.md". Keys are matched
    // exactly, letter case included.
    static const QHash<QString, QString> map = {
        {QStringLiteral("TDeptEditForm"), QStringLiteral("departments-staff.md")},
        {QStringLiteral("TStafferEditForm"), QStringLiteral("departments-staff.md")},
        {QStringLiteral("TAssetTypeForm"), QStringLiteral("categories-codes.md")},
        {QStringLiteral("TCodeForm"), QStringLiteral("categories-codes.md")},
        {QStringLiteral("TAssetVindcatorForm"), QStringLiteral("ledger.md")},
        {QStringLiteral("TAssetAddForm"), QStringLiteral("acquisition.md")},
        {QStringLiteral("TAssetMoveForm"), QStringLiteral("transfer.md")},
        {QStringLiteral("TAssetLoanForm"), QStringLiteral("loan.md")},
        {QStringLiteral("TAssetLoanBackForm"), QStringLiteral("loan.md")},
        {QStringLiteral("TAssetMaintainForm"), QStringLiteral("repair.md")},
        {QStringLiteral("TAssetServiceBackForm"), QStringLiteral("repair.md")},
        {QStringLiteral("TAssetDiscardForm"), QStringLiteral("writeoff.md")},
        {QStringLiteral("TStocktakeForm"), QStringLiteral("stocktake.md")},
        {QStringLiteral("TAssetArchivesForm"), QStringLiteral("queries.md")},
        {QStringLiteral("TAssetAddQueryForm"), QStringLiteral("queries.md")},
        {QStringLiteral("TAssetMoveQueryForm"), QStringLiteral("queries.md")},
        {QStringLiteral("TAssetLoanQueryForm"), QStringLiteral("queries.md")},
        {QStringLiteral("TAssetServiceQueryForm"), QStringLiteral("queries.md")},
        {QStringLiteral("TAssetDiscardQueryForm"), QStringLiteral("queries.md")},
        {QStringLiteral("TUserLoanListForm"), QStringLiteral("queries.md")},
        {QStringLiteral("TDueListForm"), QStringLiteral("due.md")},
        {QStringLiteral("TAssetTypeSumForm"), QStringLiteral("reports.md")},
        {QStringLiteral("TAsscttypeListForm"), QStringLiteral("reports.md")},
        {QStringLiteral("TAssetDeptListForm"), QStringLiteral("reports.md")},
        {QStringLiteral("TAssetAddListForm"), QStringLiteral("reports.md")},
        {QStringLiteral("TAssetDecListForm"), QStringLiteral("reports.md")},
        {QStringLiteral("TmatureAssetListForm"), QStringLiteral("reports.md")},
        {QStringLiteral("TAuditLogForm"), QStringLiteral("auditlog.md")},
    };
    return map;
}
} // namespace

QString pageForWindow(const QString &windowKey)
{
    // An unknown key such as "TFooForm" returns "index.md", so F1 always has a page to open.
    return windowPages().value(windowKey, homePage());
}

bool hasPageForWindow(const QString &windowKey)
{
    // pageForWindow never returns an empty name, so this is the only way to tell a listed key from
    // an unknown one.
    return windowPages().contains(windowKey);
}

QString homePage()
{
    return QStringLiteral("index.md");
}

QUrl url(const QString &file)
{
    // For example, "transfer.md" becomes qrc:/guide/transfer.md. A browser showing that URL can
    // find the relative links and image paths inside the page under the same folder.
    return QUrl(QStringLiteral("qrc:/guide/") + file);
}

QString markdown(const QString &file)
{
    QFile f(QStringLiteral(":/guide/") + file);
    // A name not compiled into the resources fails to open and yields an empty string, not an
    // error. Text that opens is decoded as UTF-8.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

} // namespace Guide
