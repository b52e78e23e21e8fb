#include "common/prompter.h"

#include "data/registerfiles.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QMessageBox>
#include <QMimeDatabase>

namespace {
std::unique_ptr<Prompter> &slot()
{
    static std::unique_ptr<Prompter> p;
    return p;
}
QString titleOr(const QString &t) { return t.isEmpty() ? QStringLiteral("Zentrav") : t; }
QWidget *parentOr(QWidget *w) { return w ? w : QApplication::activeWindow(); }

// Icons and the type column of the file dialogs, from names alone. Qt's own
// provider reads the first bytes of every file it lists to guess its type;
// listing the register's folder would open and close the register, its
// write-ahead log and its shared memory, and closing them drops every lock
// SQLite holds on them in this process.
class NameOnlyIconProvider : public QFileIconProvider {
public:
    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo &info) const override
    {
        if (info.isRoot())
            return icon(Drive);
        return icon(info.isDir() ? Folder : File);
    }
    QString type(const QFileInfo &info) const override
    {
        if (info.isRoot())
            return QStringLiteral("驱动器");
        if (info.isDir())
            return QStringLiteral("文件夹");
        const QMimeType mime = m_mime.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
        if (!mime.isDefault() && !mime.comment().isEmpty())
            return mime.comment();
        const QString suffix = info.suffix();
        return suffix.isEmpty() ? QStringLiteral("文件") : suffix.toUpper() + QStringLiteral(" 文件");
    }

private:
    QMimeDatabase m_mime;
};

// The one way the program shows a file dialog.
QString runFileDialog(QWidget *parent, const QString &caption, const QString &filter, const QString &suggested, bool saving)
{
    static NameOnlyIconProvider provider;
    for (;;) {
        QFileDialog dialog(parentOr(parent), caption, suggested, filter);
        // A desktop's own dialog would guess types by opening files again.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setIconProvider(&provider);
        dialog.setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(saving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        // The register's files are refused before anyone is asked to replace them.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        const QString path = dialog.selectedFiles().constFirst();
        if (RegisterFiles::isInUse(path)) {
            Prompter::instance().information(RegisterFiles::refusal(path), QString(), parent);
            continue;
        }
        if (saving && QFileInfo::exists(path)
            && Prompter::instance().confirm(QStringLiteral("文件“%1”已经存在，要替换它吗？").arg(QDir::toNativeSeparators(path)),
                                            QStringLiteral("提示信息"), parent) != Prompter::Yes)
            continue;
        return path;
    }
}
} // namespace

Prompter &Prompter::instance()
{
    if (!slot())
        slot() = std::make_unique<DialogPrompter>();
    return *slot();
}

void Prompter::install(std::unique_ptr<Prompter> p) { slot() = std::move(p); }

void DialogPrompter::information(const QString &text, const QString &title, QWidget *parent)
{
    QMessageBox::information(parentOr(parent), titleOr(title), text, QMessageBox::Ok);
}

Prompter::Answer DialogPrompter::question(const QString &text, const QString &title, QWidget *parent)
{
    const auto r = QMessageBox::question(parentOr(parent), titleOr(title), text,
                                         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    return r == QMessageBox::Yes ? Yes : (r == QMessageBox::No ? No : Cancel);
}

Prompter::Answer DialogPrompter::confirm(const QString &text, const QString &title, QWidget *parent)
{
    const auto r = QMessageBox::question(parentOr(parent), titleOr(title), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return r == QMessageBox::Yes ? Yes : No;
}

QString DialogPrompter::openFile(const QString &caption, const QString &filter, QWidget *parent)
{
    return runFileDialog(parent, caption, filter, QString(), false);
}

QString DialogPrompter::saveFile(const QString &caption, const QString &filter, const QString &suggested, QWidget *parent)
{
    return runFileDialog(parent, caption, filter, suggested, true);
}

void ScriptedPrompter::information(const QString &text, const QString &title, QWidget *)
{
    shown.push_back({QStringLiteral("information"), text, title});
}

Prompter::Answer ScriptedPrompter::question(const QString &text, const QString &title, QWidget *)
{
    shown.push_back({QStringLiteral("question"), text, title});
    if (answers.empty())
        return Cancel;
    const Answer a = answers.front();
    answers.pop_front();
    return a;
}

Prompter::Answer ScriptedPrompter::confirm(const QString &text, const QString &title, QWidget *)
{
    shown.push_back({QStringLiteral("confirm"), text, title});
    if (answers.empty())
        return No;
    const Answer a = answers.front();
    answers.pop_front();
    return a;
}

QString ScriptedPrompter::openFile(const QString &caption, const QString &filter, QWidget *)
{
    shown.push_back({QStringLiteral("open"), caption, QString(), filter});
    return takeFile();
}

QString ScriptedPrompter::saveFile(const QString &caption, const QString &filter, const QString &, QWidget *)
{
    shown.push_back({QStringLiteral("save"), caption, QString(), filter});
    return takeFile();
}

// A file the script names is refused as the real dialog refuses it.
QString ScriptedPrompter::takeFile()
{
    if (files.empty())
        return QString();
    const QString f = files.front();
    files.pop_front();
    if (RegisterFiles::isInUse(f)) {
        information(RegisterFiles::refusal(f), QString(), nullptr);
        return QString();
    }
    return f;
}

QStringList ScriptedPrompter::texts() const
{
    QStringList out;
    for (const Shown &s : shown)
        out << s.text;
    return out;
}

ScopedScriptedPrompter::ScopedScriptedPrompter()
{
    auto p = std::make_unique<ScriptedPrompter>();
    m_p = p.get();
    Prompter::install(std::move(p));
}

ScopedScriptedPrompter::~ScopedScriptedPrompter() { Prompter::install(nullptr); }
