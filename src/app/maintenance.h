#pragma once
#include <QString>
#include <functional>

struct ConnectionParams;
class QWidget;

// 系统 → 系统维护 → 数据库备份 / 数据库恢复, as the clerk meets them: the file
// dialog, the progress bar and the messages. The work itself is
// RegisterBackup's; a PostgreSQL register is told which server tool to run.
namespace Maintenance {

void backup(const ConnectionParams &params, QWidget *parent);

// What the main window does around a restore: close every window and the
// connection first (false: a window refused to close, nothing happens), and
// open the register again afterwards, whatever the outcome.
struct RestoreSteps {
    std::function<bool()> closeAll;
    std::function<void(bool restored)> reopen;
};
// True when the register was replaced.
bool restore(const ConnectionParams &params, QWidget *parent, const RestoreSteps &steps);

// The information shown for a PostgreSQL register.
QString postgresqlBackupText(const ConnectionParams &params);
QString postgresqlRestoreText(const ConnectionParams &params);

} // namespace Maintenance
