#include "common/prompter.h"

#include "data/errors.h"
#include "data/registerfiles.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPointer>
#include <QTimer>

namespace {
std::unique_ptr<Prompter> &slot()
{
    static std::unique_ptr<Prompter> p;
    return p;
}
// The message informOnce() showed last, until control is back in an event loop.
struct LastTold {
    QString text;
    const QWidget *parent = nullptr;
};
LastTold &lastTold()
{
    static LastTold told;
    return told;
}

QString titleOr(const QString &t) { return t.isEmpty() ? QStringLiteral("Zentrav") : t; }
QWidget *parentOr(QWidget *w) { return w ? w : QApplication::activeWindow(); }

QMdiSubWindow *subWindowOf(QWidget *w)
{
    for (; w; w = w->parentWidget())
        if (auto *sub = qobject_cast<QMdiSubWindow *>(w))
            return sub;
    return nullptr;
}

// Puts the focus back where it was before a dialog opened.
class FocusReturn {
public:
    explicit FocusReturn(QWidget *asking) : m_focus(QApplication::focusWidget()), m_asking(asking)
    {
        // The program's window not being the active one, the focus it will give back when it is.
        if (!m_focus && asking)
            m_focus = asking->window()->focusWidget();
    }
    ~FocusReturn()
    {
        QWidget *to = m_focus.data();
        if (!to || !to->isVisible() || !to->isEnabled())
            to = m_asking.data(); // the editor went (a tally disables them): the window that asked
        if (!to || !to->isVisible())
            return;
        if (QMdiSubWindow *sub = subWindowOf(to))
            if (QMdiArea *area = sub->mdiArea(); area && area->activeSubWindow() != sub)
                area->setActiveSubWindow(sub);
        if (!to->hasFocus())
            to->setFocus(Qt::OtherFocusReason);
    }
    FocusReturn(const FocusReturn &) = delete;
    FocusReturn &operator=(const FocusReturn &) = delete;

private:
    QPointer<QWidget> m_focus;
    QPointer<QWidget> m_asking;
};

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

// Every message box of the program: owned by the window that asks, with the
// icon the message calls for (none for the plain messages and the
// unsaved-changes question). Closing it without a choice counts as its
// escape button (Cancel, No or OK).
int showMessageBox(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
                   QMessageBox::StandardButtons buttons, QMessageBox::StandardButton byDefault)
{
    QMessageBox box(icon, titleOr(title), text, buttons, parentOr(parent));
    box.setDefaultButton(byDefault);
    return box.exec();
}

// The one way the program shows a file dialog.
QString runFileDialog(QWidget *parent, const QString &caption, const QString &filter, const QString &suggested, bool saving)
{
    static NameOnlyIconProvider provider;
    FocusReturn focus(parent);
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
        const QString refused = RegisterFiles::check(path, saving ? RegisterFiles::Use::Write : RegisterFiles::Use::Read);
        if (!refused.isEmpty()) {
            Prompter::instance().information(refused, QString(), parent);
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

QString Prompter::withReason(const QString &headline, const QString &reason, const QString &detail)
{
    QString text = headline;
    for (const QString &line : {reason.trimmed(), detail.trimmed()})
        if (!line.isEmpty() && !text.contains(line))
            text += QLatin1Char('\n') + line;
    return text;
}

QString Prompter::withReason(const QString &headline, const DataError &e) { return withReason(headline, e.message(), e.detail()); }

void Prompter::report(const DataError &e, QWidget *parent, const QString &title)
{
    if (e.kind() == DataError::Validation)
        information(e.message(), title, parent);
    else
        error(e.message(), title, parent);
}

void Prompter::informOnce(const QString &text, QWidget *parent)
{
    LastTold &told = lastTold();
    if (!told.text.isNull() && told.text == text && told.parent == parent)
        return;
    if (QCoreApplication::instance()) {
        told = {text, parent};
        // Forgotten as soon as control is back in an event loop (a message box's own, too).
        QTimer::singleShot(0, QCoreApplication::instance(), [] { lastTold() = {}; });
    }
    information(text, QString(), parent);
}

Prompter &Prompter::instance()
{
    if (!slot())
        slot() = std::make_unique<DialogPrompter>();
    return *slot();
}

void Prompter::install(std::unique_ptr<Prompter> p)
{
    slot() = std::move(p);
    lastTold() = {};
}

void DialogPrompter::information(const QString &text, const QString &title, QWidget *parent)
{
    FocusReturn back(parent);
    showMessageBox(parent, QMessageBox::NoIcon, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void DialogPrompter::error(const QString &text, const QString &title, QWidget *parent)
{
    FocusReturn back(parent);
    showMessageBox(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

Prompter::Answer DialogPrompter::question(const QString &text, const QString &title, QWidget *parent)
{
    FocusReturn back(parent);
    const int r = showMessageBox(parent, QMessageBox::NoIcon, title, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                 QMessageBox::Yes);
    return r == QMessageBox::Yes ? Yes : (r == QMessageBox::No ? No : Cancel);
}

Prompter::Answer DialogPrompter::confirm(const QString &text, const QString &title, QWidget *parent)
{
    FocusReturn back(parent);
    const int r = showMessageBox(parent, QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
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

void ScriptedPrompter::error(const QString &text, const QString &title, QWidget *)
{
    shown.push_back({QStringLiteral("error"), text, title});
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
    const QString f = takeFile();
    // A file to write is also refused when another program has it open.
    if (const QString refused = RegisterFiles::check(f, RegisterFiles::Use::Write); !refused.isEmpty()) {
        information(refused, QString(), nullptr);
        return QString();
    }
    return f;
}

// A file the script names is refused as the real dialog refuses it.
QString ScriptedPrompter::takeFile()
{
    if (files.empty())
        return QString();
    const QString f = files.front();
    files.pop_front();
    if (const QString refused = RegisterFiles::check(f, RegisterFiles::Use::Read); !refused.isEmpty()) {
        information(refused, QString(), nullptr);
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
