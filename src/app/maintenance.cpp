/*
 * Runs the database backup and restore commands as the user meets them. For a SQLite register it
 * asks for a file, runs RegisterBackup's copy under a window-modal progress dialog, then reports
 * the outcome; for any other engine it only shows the server command to run. StepProgress turns
 * the copy's (done, total) steps into a bar value from 0 to 1000 and answers whether to go on, and
 * its lifetime brackets the wait cursor. restore also needs the caller's RestoreSteps: closeAll
 * must succeed before the copy, and reopen is called after it with whether the register was
 * replaced.
 */
#include "app/maintenance.h"
#include "data/serverrights.h"

#include "common/prompter.h"
#include "data/registerbackup.h"
#include "data/settings.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QProgressDialog>

namespace {

const QString BackupTitle = QStringLiteral("数据库备份");
const QString RestoreTitle = QStringLiteral("数据库恢复");
const QString BackupFilter = QStringLiteral("Zentrav 备份 (*.db *.bak);;所有文件 (*)");

// The detail is left out when it is empty or already appears in the message, so it is never shown
// twice; otherwise it follows on a new line in full-width parentheses.
QString shown(const BackupOutcome &o)
{
    if (o.detail.isEmpty() || o.message.contains(o.detail))
        return o.message;
    return o.message + QStringLiteral("\n（") + o.detail + QStringLiteral("）");
}

// A window-modal progress bar fed by the copy's steps; the copy runs on this
// thread, so each step lets the bar paint and the cancel button be pressed.
class StepProgress {
public:
    // The range 0..1000 lets the callback show any byte total in tenths of a percent.
    StepProgress(const QString &label, bool cancellable, QWidget *parent)
        : m_dlg(label, cancellable ? QStringLiteral("取消") : QString(), 0, 1000, parent)
    {
        m_dlg.setWindowTitle(QStringLiteral("Zentrav"));
        m_dlg.setWindowModality(Qt::WindowModal);
        // A copy that ends within 300 ms never shows the dialog at all.
        m_dlg.setMinimumDuration(300);
        // With auto-reset and auto-close off, reaching 1000 when the copy ends does not hide the
        // dialog, so it stays up with the new label while the result is checked.
        m_dlg.setAutoReset(false);
        m_dlg.setAutoClose(false);
        if (!cancellable)
            m_dlg.setCancelButton(nullptr);
        // Pushed here and popped in the destructor, so each StepProgress balances exactly one
        // override cursor.
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~StepProgress() { QApplication::restoreOverrideCursor(); }
    RegisterBackup::Progress callback(const QString &whenCopied)
    {
        // Captures this, so it must only run while the StepProgress lives. Example: done 512 of
        // total 2048 gives 512*1000/2048 = 250; a total of 0 gives a full bar. processEvents lets
        // the bar paint and the cancel click arrive, and returning false asks the copy to stop.
        return [this, whenCopied](qint64 done, qint64 total) {
            m_dlg.setValue(total > 0 ? int(done * 1000 / total) : 1000);
            if (done >= total)
                m_dlg.setLabelText(whenCopied);
            QApplication::processEvents();
            return !m_dlg.wasCanceled();
        };
    }

private:
    QProgressDialog m_dlg;
};

} // namespace

namespace Maintenance {

// A register the server guards by each person's level: no login role reads
// every column (passwords) or may drop tables.
const char *const OwnerOnly = "这个数据库以职员本人的身份连接，职员的登录角色不能读取或重建全部数据：备份和恢复都须以数据库所有者的身份运行"
                              "（在 --dbname 中加上 user=所有者）；恢复后再运行一次 zentrav-cli pg-roles。";

QString postgresqlBackupText(const ConnectionParams &p)
{
    // The command is built for today's date; the owner-only paragraph is added only when the
    // connection opens as the staff member.
    return QStringLiteral("本数据库在 PostgreSQL 服务器上（%1），请用服务器自带的 pg_dump 备份，"
                          "其他用户可以继续工作。在能连到服务器的电脑上运行：\n\n%2\n\n"
                          "密码从 ~/.pgpass 读取，或在提示时输入。")
        .arg(p.describe(), RegisterBackup::postgresqlBackupCommand(p, QDate::currentDate()))
        + (ServerRights::opensAsPerson(p) ? QStringLiteral("\n\n") + QString::fromUtf8(OwnerOnly) : QString());
}

QString postgresqlRestoreText(const ConnectionParams &p)
{
    return QStringLiteral("本数据库在 PostgreSQL 服务器上（%1），请用服务器自带的 pg_restore 恢复。"
                          "恢复前请所有用户退出 Zentrav，然后运行（备份文件名按实际填写）：\n\n%2\n\n"
                          "--single-transaction 使恢复要么全部完成，要么不做任何改动。")
        .arg(p.describe(), RegisterBackup::postgresqlRestoreCommand(p, QDate::currentDate()))
        + (ServerRights::opensAsPerson(p) ? QStringLiteral("\n\n") + QString::fromUtf8(OwnerOnly) : QString());
}

void backup(const ConnectionParams &params, QWidget *parent)
{
    Prompter &ask = Prompter::instance();
    // Any engine other than SQLite gets only the server instructions, and nothing is copied here.
    if (params.engine != Engine::SQLite) {
        ask.information(postgresqlBackupText(params), BackupTitle, parent);
        return;
    }
    const QFileInfo reg(params.sqlitePath);
    // Suggests a file beside the register, e.g. assets.db gives assets-备份-YYYY-MM-DD.db in the
    // same folder.
    const QString suggested = QDir(reg.absolutePath())
                                  .filePath(QStringLiteral("%1-备份-%2.db").arg(reg.completeBaseName(), QDate::currentDate().toString(Qt::ISODate)));
    const QString target = ask.saveFile(BackupTitle, BackupFilter, suggested, parent);
    // An empty path means the save dialog was cancelled.
    if (target.isEmpty())
        return;
    BackupOutcome o;
    {
        // The inner block ends the dialog and its cursor before the result message appears, and
        // the callback is used only inside it.
        StepProgress progress(QStringLiteral("正在备份数据库，其他用户可以继续工作……"), true, parent);
        o = RegisterBackup::backup(reg.absoluteFilePath(), target, progress.callback(QStringLiteral("正在检查备份文件……")));
    }
    ask.information(shown(o), BackupTitle, parent);
}

bool restore(const ConnectionParams &params, QWidget *parent, const RestoreSteps &steps)
{
    Prompter &ask = Prompter::instance();
    if (params.engine != Engine::SQLite) {
        ask.information(postgresqlRestoreText(params), RestoreTitle, parent);
        return false;
    }
    const QString registerPath = QFileInfo(params.sqlitePath).absoluteFilePath();
    const QString from = ask.openFile(RestoreTitle, BackupFilter, parent);
    if (from.isEmpty())
        return false;
    // today is taken once, so the kept-file name shown in the question and the date passed to
    // RegisterBackup::restore come from the same day.
    const QDate today = QDate::currentDate();
    const QString question = QStringLiteral("用备份文件\n%1\n替换当前数据库\n%2\n吗？\n\n替换前的数据库将保存为 %3。"
                                            "恢复前将关闭所有窗口，恢复后请重新登录。")
                                 .arg(QDir::toNativeSeparators(QFileInfo(from).absoluteFilePath()), QDir::toNativeSeparators(registerPath),
                                      QFileInfo(RegisterBackup::keptPathFor(registerPath, today)).fileName());
    if (ask.confirm(question, RestoreTitle, parent) != Prompter::Yes)
        return false;
    // A window that refuses to close stops the restore before anything is touched.
    if (!steps.closeAll())
        return false;
    BackupOutcome o;
    {
        // Not cancellable: once the replacement starts it runs to the end.
        StepProgress progress(QStringLiteral("正在检查备份并恢复数据库……"), false, parent);
        o = RegisterBackup::restore(registerPath, from, today, progress.callback(QStringLiteral("正在完成恢复……")));
    }
    // reopen runs whatever the outcome, so the main window reconnects even after a failed restore.
    steps.reopen(o.ok);
    // On success the user is told to log in again; on failure the detail is shown as well.
    ask.information(o.ok ? o.message + QStringLiteral("请重新登录。") : shown(o), RestoreTitle, parent);
    return o.ok;
}

} // namespace Maintenance
