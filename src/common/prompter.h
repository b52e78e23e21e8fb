#pragma once
#include <QString>
#include <QStringList>
#include <deque>
#include <memory>

class DataError;
class QWidget;

// The one seam for every message, question and file dialog. Windows never
// call QMessageBox or QFileDialog themselves; tests install a ScriptedPrompter
// and read back exactly what the user would have been shown.
class Prompter {
public:
    enum Answer { Yes, No, Cancel, Ok };
    virtual ~Prompter() = default;

    // A plain message with an OK button and no icon; `title` empty means the program's name.
    virtual void information(const QString &text, const QString &title = QString(), QWidget *parent = nullptr) = 0;
    // The error report: an error no rule of the window answers (a list that
    // cannot be read, a register that cannot be opened) in its own words,
    // with an OK button and the error icon.
    virtual void error(const QString &text, const QString &title = QString(), QWidget *parent = nullptr) = 0;
    // A failure of the data layer in the message's own words: a value its
    // column refuses is a plain refusal, anything else (a lock that did not
    // come free, a damaged register ...) the error report. Every window shows
    // a DataError it does not answer itself this way.
    void report(const DataError &e, QWidget *parent = nullptr, const QString &title = QString());

    // Yes / No / Cancel, no icon (the unsaved-changes question).
    virtual Answer question(const QString &text, const QString &title, QWidget *parent = nullptr) = 0;
    // Yes / No, with the warning icon: something is about to be replaced.
    virtual Answer confirm(const QString &text, const QString &title, QWidget *parent = nullptr) = 0;
    // Empty when the user cancels. The dialogs never open the files they
    // list, and refuse the files of a register open in this process.
    virtual QString openFile(const QString &caption, const QString &filter, QWidget *parent = nullptr) = 0;
    virtual QString saveFile(const QString &caption, const QString &filter, const QString &suggested = QString(),
                             QWidget *parent = nullptr) = 0;

    // information(), except that the same text for the same editor shown a
    // moment ago, by the same action of the clerk (control has not gone back
    // to the event loop since), is not shown twice: a refused entry that is
    // met again by the save the same click started is told once.
    void informOnce(const QString &text, QWidget *parent = nullptr);

    // A refusal ("保存失败！") with its reason beneath it: the data layer's own
    // sentence, then the engine's words, when there are any, on a line of
    // their own. The headline stays the first line, exactly as it was.
    static QString withReason(const QString &headline, const QString &reason, const QString &detail = QString());
    static QString withReason(const QString &headline, const DataError &e);

    static Prompter &instance();
    // Installs a prompter (tests); nullptr puts back the dialog prompter.
    static void install(std::unique_ptr<Prompter> p);
};

// Real dialogs. A message box gives the focus back, when it closes, to the editor or
// button that had it (or else into the window that asked): left to itself,
// the main window would hand the focus to the first editor of whichever child
// window comes first and make that window the active one.
class DialogPrompter : public Prompter {
public:
    void information(const QString &text, const QString &title, QWidget *parent) override;
    void error(const QString &text, const QString &title, QWidget *parent) override;
    Answer question(const QString &text, const QString &title, QWidget *parent) override;
    Answer confirm(const QString &text, const QString &title, QWidget *parent) override;
    QString openFile(const QString &caption, const QString &filter, QWidget *parent) override;
    QString saveFile(const QString &caption, const QString &filter, const QString &suggested, QWidget *parent) override;
};

// For tests: records every message and question, answers from a queue.
class ScriptedPrompter : public Prompter {
public:
    struct Shown {
        QString kind; // "information", "error", "question", "confirm", "open", "save"
        QString text;
        QString title;
        QString filter; // file dialogs: the file-type filter offered
    };
    std::vector<Shown> shown;
    std::deque<Answer> answers;   // questions take from here; default Cancel (question) / No (confirm)
    std::deque<QString> files;    // open/save take from here; default empty

    void information(const QString &text, const QString &title, QWidget *parent) override;
    void error(const QString &text, const QString &title, QWidget *parent) override;
    Answer question(const QString &text, const QString &title, QWidget *parent) override;
    Answer confirm(const QString &text, const QString &title, QWidget *parent) override;
    QString openFile(const QString &caption, const QString &filter, QWidget *parent) override;
    QString saveFile(const QString &caption, const QString &filter, const QString &suggested, QWidget *parent) override;

    QStringList texts() const;
    QString lastText() const { return shown.empty() ? QString() : shown.back().text; }
    void clear() { shown.clear(); }

private:
    QString takeFile();
};

// Installs a ScriptedPrompter for the life of the object and gives access to it.
class ScopedScriptedPrompter {
public:
    ScopedScriptedPrompter();
    ~ScopedScriptedPrompter();
    ScriptedPrompter *operator->() { return m_p; }
    ScriptedPrompter &get() { return *m_p; }

private:
    ScriptedPrompter *m_p;
};
