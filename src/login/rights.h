#pragma once
#include <QStringList>

struct LoginSession;
class QWidget;

// What a rights level (Staffer.czqx) opens in the main window's menu, and
// what it allows a window to write. The main window's ApplyRights enables
// its menu entries (named by objectName) from these lists; a new login
// closes the open windows its level does not allow; and every save, delete,
// tally, import and restore asks mayWrite() when it writes, so a window
// left open by another user, a shortcut or a context menu writes nothing
// the current login may not.
namespace Rights {

// The levels the program tells apart (Staffer.czqx; more than 3 counts as 3).
enum Level : int {
    NoRights = 0,
    Queries = 1,        // 查询统计: queries, reports, the own password
    Bills = 2,          // 单据处理: the bill windows, 台帐管理, the stocktake
    Administration = 3  // 系统管理: base data, 物品台帐维护, imports, backup and restore
};

// Always enabled, logged in or not: 系统登录, 系统退出, 帮助, 关于.
QStringList alwaysEnabledEntries();
// Level 1 and up: the queries, the reports and the password change (fifteen entries).
QStringList queryEntries();
// Level 2 and up: the bill windows (eight entries); the bill toolbar shows with them.
QStringList billEntries();
// Level 3 and up: the base-data windows (five entries).
QStringList baseDataEntries();
// Level 3 and up: 系统维护's 数据库备份 and 数据库恢复, and 导入旧数据库….
QStringList maintenanceEntries();

struct Grant {
    bool queries = false;
    bool bills = false;     // also: the bill toolbar is shown
    bool baseData = false;
};
Grant grantFor(int level);

// The level a menu entry needs (the lists above; an unknown entry needs Administration).
int levelOfEntry(const QString &entry);

// A window that needs another level than its menu entry (the ledger: 台帐管理
// for Bills, 物品台帐初始化 for Administration) keeps it in this property.
inline constexpr const char *LevelProperty = "rightsLevel";

// Whether the current login's level reaches `level`.
bool currentAllows(int level);
// The refusal of a write the current login may not make:
// "当前用户无权<what>（需要“单据处理”或“系统管理”权限）。"
QString refusal(const QString &what, int level);
// currentAllows(level); otherwise shows refusal(what, level) through the
// Prompter (parent `parent`) and returns false.
bool mayWrite(int level, const QString &what, QWidget *parent);
// The names of the levels that reach `level`, as the register calls them:
// "“单据处理”或“系统管理”".
QString namesReaching(int level);

// The status-bar line of a login:
// "登录人：[code]name          登录时间：hh:mm:ss" (ten blanks before 登录时间).
QString loginLine(const LoginSession &session);

} // namespace Rights
