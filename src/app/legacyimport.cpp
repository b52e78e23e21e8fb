/*
 * Runs the old-database import from the window side. It checks that the register is empty, asks
 * for a file and builds an MdbSource for it. It then runs LegacyImport as a dry run under a
 * progress dialog and shows the outcome in LegacyImportReportDialog. When the clerk accepts, the
 * same source runs again for real with the clerk's choices. Failures from either run, and an
 * ImportError thrown during the check, go through tellFailure; the Steps hooks close the windows
 * before writing and run after a written import.
 */
#include "app/legacyimport.h"

#include "common/prompter.h"
#include "common/uilook.h"
#include "data/connection.h"
#include "data/errors.h"
#include "import/mdbsource.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryFile>
#include <QVBoxLayout>

namespace {

const QString Title = QStringLiteral("导入旧数据库");

// A window-modal progress bar that names the table being read; the work runs
// on this thread, so each report lets the bar paint and 取消 be pressed.
class TableProgress {
public:
    // The range 0 to 0 makes the dialog a busy bar with no percentage, and it appears only once
    // the work passes 300 ms. Auto reset and auto close are off because every setValue(0) reaches
    // the maximum of 0, which would otherwise reset and hide the bar.
    TableProgress(const QString &label, QWidget *parent) : m_label(label), m_dlg(label, QStringLiteral("取消"), 0, 0, parent)
    {
        m_dlg.setWindowTitle(Title);
        m_dlg.setWindowModality(Qt::WindowModal);
        m_dlg.setMinimumDuration(300);
        m_dlg.setAutoReset(false);
        m_dlg.setAutoClose(false);
        // The destructor restores the cursor, so it is restored even when the work throws.
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~TableProgress() { QApplication::restoreOverrideCursor(); }
    LegacyImport::Progress callback()
    {
        // An empty table name means the source is still listing its tables; otherwise the label
        // shows the table's caption, its name and the rows read so far. The callback returns false
        // once 取消 has been pressed.
        return [this](const QString &table, qint64 rows) {
            m_dlg.setLabelText(table.isEmpty() ? QStringLiteral("%1\n正在读取旧数据库中有哪些表……").arg(m_label)
                                               : QStringLiteral("%1\n%2（%3）：%4 行").arg(m_label, LegacyImport::captionOf(table), table).arg(rows));
            m_dlg.setValue(0);
            // Without this call the bar would neither paint nor see a press of 取消, because the
            // work holds this thread.
            QApplication::processEvents();
            return !m_dlg.wasCanceled();
        };
    }

private:
    QString m_label;
    QProgressDialog m_dlg;
};

// A failure told in a short message. mdbtools' or the engine's own words,
// however long, go to a text file the message names, for whoever looks into
// the damaged file.
void tellFailure(const QString &message, const QString &detail, QWidget *parent)
{
    QString text = message;
    if (!detail.isEmpty()) {
        // QTemporaryFile replaces the XXXXXX with a unique part of the name. Auto-remove is turned
        // off so the file outlives this function.
        QTemporaryFile file(QDir(QDir::tempPath()).filePath(QStringLiteral("zentrav-导入旧数据库-XXXXXX.txt")));
        file.setAutoRemove(false);
        // If the file cannot be created, written or flushed, the message is shown without a path.
        if (file.open() && file.write(detail.toUtf8() + '\n') > 0 && file.flush())
            text += QStringLiteral("\n详细信息已保存在：%1").arg(QDir::toNativeSeparators(file.fileName()));
    }
    Prompter::instance().information(text, Title, parent);
}

} // namespace

LegacyImportReportDialog::LegacyImportReportDialog(const LegacyImportOutcome &check, const QString &from, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(Title);
    setFont(UiLook::font(15));
    resize(820, 560);
    auto *lay = new QVBoxLayout(this);
    auto *heading = new QLabel(QStringLiteral("旧数据库：%1\n%2").arg(QDir::toNativeSeparators(from), check.message), this);
    heading->setObjectName(QStringLiteral("HeadingLabel"));
    heading->setWordWrap(true);
    lay->addWidget(heading);
    m_report = new QPlainTextEdit(this);
    m_report->setObjectName(QStringLiteral("ReportText"));
    m_report->setReadOnly(true);
    m_report->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_report->setPlainText(check.reportLines().join(QLatin1Char('\n')));
    UiLook::applyDataAreaLook(m_report);
    lay->addWidget(m_report, 1);
    // The box appears only when the check found bad rows, and its label gives their count.
    m_skip = new QCheckBox(QStringLiteral("跳过有问题的 %1 行，只导入其余的行（有问题的行另存为清单）").arg(check.badRows.size()), this);
    m_skip->setObjectName(QStringLiteral("SkipBadRowsBox"));
    m_skip->setVisible(!check.badRows.isEmpty());
    lay->addWidget(m_skip);
    auto *note = new QLabel(QStringLiteral("导入前将关闭所有窗口；导入后请用旧系统的职员编号和密码重新登录。"), this);
    lay->addWidget(note);
    auto *buttons = new QDialogButtonBox(this);
    m_import = buttons->addButton(QStringLiteral("导入"), QDialogButtonBox::AcceptRole);
    m_import->setObjectName(QStringLiteral("ImportBtn"));
    QPushButton *close = buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("CloseBtn"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(buttons);
    // With problems the clerk either mends the old file or chooses to leave them out.
    m_import->setEnabled(check.ok && check.badRows.isEmpty());
    // ok is captured by value, because check is a constructor argument that does not outlive the
    // dialog.
    connect(m_skip, &QCheckBox::toggled, this, [this, ok = check.ok](bool on) { m_import->setEnabled(ok && on); });
}

// A hidden box counts as not skipping even if it is checked, so a check without bad rows never
// leaves rows out.
bool LegacyImportReportDialog::skipBadRows() const { return !m_skip->isHidden() && m_skip->isChecked(); }

namespace LegacyImportWindow {

std::unique_ptr<MdbSource> sourceFor(const QString &path)
{
    const QFileInfo fi(path);
    // The name is compared without regard to case, so "SCHEMA.TXT" also picks the folder source;
    // every other name is opened as a .mdb file.
    if (fi.fileName().compare(QStringLiteral("schema.txt"), Qt::CaseInsensitive) == 0)
        return std::make_unique<MdbDumpSource>(fi.absolutePath());
    return std::make_unique<MdbToolsSource>(fi.absoluteFilePath());
}

bool run(Connection &conn, QWidget *parent, const Steps &steps)
{
    Prompter &ask = Prompter::instance();
    QString why;
    try {
        // The reason text filled into why is put into the message. A DataError from this check is
        // shown and ends the run.
        if (!LegacyImport::registerIsEmpty(conn, &why)) {
            ask.information(QStringLiteral("只能导入到新的空数据库，当前数据库中%1。\n\n请先建立一个新的数据库（例如 zentrav --db 新文件.db），"
                                           "用管理员 Admin 登录后再导入。")
                                .arg(why),
                            Title, parent);
            return false;
        }
    } catch (const DataError &e) {
        ask.information(e.fullText(), Title, parent);
        return false;
    }
    const QString path = ask.openFile(Title, QStringLiteral("旧系统的数据库 (*.mdb *.MDB);;mdbtools 的输出 (schema.txt);;所有文件 (*)"), parent);
    // Cancelling the file dialog gives an empty path, and the run ends without touching anything.
    if (path.isEmpty())
        return false;
    std::unique_ptr<MdbSource> source;
    LegacyImportOutcome check;
    // The try covers sourceFor as well as the dry run. The progress dialog is local to this block,
    // so it is gone before any failure message appears.
    try {
        source = sourceFor(path);
        LegacyImportOptions dry;
        dry.dryRun = true;
        TableProgress progress(QStringLiteral("正在检查旧数据库，不会写入任何数据……"), parent);
        check = LegacyImport::run(conn, *source, dry, progress.callback());
    } catch (const ImportError &e) {
        tellFailure(e.message(), e.detail(), parent);
        return false;
    }
    // A check that returns normally but is not ok is reported the same way as a thrown one.
    if (!check.ok) {
        tellFailure(check.message, check.detail, parent);
        return false;
    }
    LegacyImportReportDialog report(check, path, parent);
    if (report.exec() != QDialog::Accepted)
        return false;
    LegacyImportOptions options;
    options.skipBadRows = report.skipBadRows();
    if (options.skipBadRows) {
        // Named after the old file (or the folder of what mdbtools printed).
        const QFileInfo fi(path);
        // For …/dump/schema.txt the base name is "dump"; for …/old.mdb it is "old", which suggests
        // old-未导入的行.csv in the home folder.
        const QString base = fi.fileName().compare(QStringLiteral("schema.txt"), Qt::CaseInsensitive) == 0 ? fi.absoluteDir().dirName() : fi.completeBaseName();
        const QString suggested = QDir(QDir::homePath()).filePath(QStringLiteral("%1-未导入的行.csv").arg(base));
        options.leftOutFile = ask.saveFile(QStringLiteral("保存未导入的行的清单"), QStringLiteral("CSV 文件 (*.csv)"), suggested, parent);
        // Cancelling the save dialog ends the run before any window is closed.
        if (options.leftOutFile.isEmpty())
            return false;
    }
    // Windows are closed only after every question has been answered. If a window refuses to
    // close, nothing is written.
    if (!steps.closeAll())
        return false;
    LegacyImportOutcome o;
    {
        // The block ends the progress dialog and the wait cursor before afterImport and the result
        // message.
        TableProgress progress(QStringLiteral("正在导入旧数据库……"), parent);
        o = LegacyImport::run(conn, *source, options, progress.callback());
    }
    // afterImport runs before the message, and only when the import wrote data.
    if (o.written)
        steps.afterImport();
    if (o.written)
        ask.information(o.message + QStringLiteral("\n请用旧系统的职员编号和密码重新登录。"), Title, parent);
    else
        tellFailure(o.message, o.detail, parent);
    return o.written;
}

} // namespace LegacyImportWindow
