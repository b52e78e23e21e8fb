#pragma once
#include <QDate>
#include <QString>
#include <functional>

struct ConnectionParams;

// Backup and restore of a SQLite register, as plain functions the main
// window and zentrav-cli share.
//
// Only SQLite ever opens the register's files here: closing any other
// descriptor of the file would drop the POSIX locks this process holds on
// it. A backup is SQLite's online backup of one read snapshot, so other
// users go on working and the copy holds the register as it was at one
// instant (before a tally or after it, never between). A restore first takes
// the register's lock for itself: while any copy of the program, here or on
// another machine sharing the file, has the register open, that fails and
// nothing is touched.
struct BackupOutcome {
    bool ok = false;
    QString message;  // what the user is told: what was done, or why not
    QString detail;   // the engine's own text, when it said something
    QString keptPath; // restore: where the replaced register was kept
};

namespace RegisterBackup {

// Called after each step with the pages copied so far and the pages in all;
// returning false stops a backup (the partial copy is removed).
using Progress = std::function<bool(qint64 done, qint64 total)>;

// Writes a checked copy of the register at `registerPath` to `target`
// (replacing a file there only once the copy is whole and checked).
BackupOutcome backup(const QString &registerPath, const QString &target, const Progress &progress = {},
                     int pagesPerStep = 256);

// Whether a file is a sound copy of a Zentrav register: SQLite's integrity
// check passes and the file is ours, of a version this program reads.
BackupOutcome checkCopy(const QString &path);

// Replaces the register with a checked backup, keeping the replaced register
// beside it (keptPathFor). Refused while anyone has the register open.
BackupOutcome restore(const QString &registerPath, const QString &backupPath, const QDate &today,
                      const Progress &progress = {});

// Removes what a backup or restore cut short left in `folder` (copies under
// way, named "….zentrav-part", that no program is still making).
void removeLeftovers(const QString &folder);

// "Zentrav.db.before-restore-2024-05-10", with "-2", "-3" … when taken.
QString keptPathFor(const QString &registerPath, const QDate &today);

// PostgreSQL registers are saved and restored with the server's own tools:
// the commands for the configured database, ready to paste into a shell.
QString postgresqlBackupCommand(const ConnectionParams &params, const QDate &today);
QString postgresqlRestoreCommand(const ConnectionParams &params, const QDate &today);

} // namespace RegisterBackup

namespace BackupMessages {
inline const char *const SameFile = "备份文件不能是数据库文件本身！";
inline const char *const NoFolder = "备份文件所在的文件夹不存在或不可写：%1";
inline const char *const CannotRead = "无法读取数据库：%1";
inline const char *const CopyFailed = "备份失败：%1";
inline const char *const Cancelled = "备份已取消，没有留下备份文件。";
inline const char *const Vanished = "备份失败：备份文件完成后不在原处了，可能被其他程序移走或删除：%1";
inline const char *const BackupDone = "备份完成：%1（已通过完整性检查）。";
inline const char *const NotADatabase = "该文件不是数据库，不能用于恢复：%1";
inline const char *const NotOurs = "该文件不是 Zentrav 数据库：%1";
inline const char *const Damaged = "该文件没有通过完整性检查（%1），不能使用：%2";
inline const char *const TooNew = "该文件来自较新版本的 Zentrav（数据库版本 %1），本程序不能使用：%2";
inline const char *const InUse = "数据库正被其他用户使用（本机或其他电脑上的 Zentrav），不能恢复。请所有用户退出 Zentrav 后再试！";
inline const char *const RegisterNotOurs = "要恢复的目标不是 Zentrav 数据库，没有做任何改动：%1";
inline const char *const KeepFailed = "无法保存原数据库的副本，没有做任何改动：%1";
inline const char *const RestoreFailed = "恢复失败，数据库保持原样：%1";
inline const char *const RestoreDone = "数据库已从 %1 恢复。原数据库保存为 %2。";
inline const char *const RestoreIntoNew = "数据库已从 %1 恢复到新文件 %2。";
} // namespace BackupMessages
