#pragma once
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class QLineEdit;
class QListWidget;

// What a window answers to one scanned code: taken, or refused with the
// reason the clerk reads in the window's strip.
struct ScanAnswer {
    bool ok = false;
    QString message;
};

// A field for item codes typed by hand or by a handheld scanner, which types
// the code and Enter into whatever field has the focus. Each Enter hands the
// code to `onCode` and empties the field for the next one; a refused code
// beeps, and the answer is told under the field (or goes to `onAnswer`, the
// window's own strip), never in a modal box that would swallow the next
// scans. A scanner types faster than a code may be handled: codes that arrive
// while one is handled wait their turn, none is lost or handled twice.
//
// Under the field the last few answers stay, newest first, so a refusal in a
// burst of scans is still there to read when the burst is over: each whole
// (wrapped, never cut), refusals in red, each with its text as a tool tip.
class ScanField : public QWidget {
    Q_OBJECT
public:
    explicit ScanField(QWidget *parent = nullptr);

    // How many answers stay under the field.
    static constexpr int KeptAnswers = 5;

    QLineEdit *edit() const { return m_edit; }
    // The answers shown, newest first; empty while `onAnswer` is set.
    QListWidget *answerList() const { return m_answers; }
    QStringList answers() const;
    std::function<ScanAnswer(const QString &code)> onCode;
    std::function<void(const ScanAnswer &answer)> onAnswer;

    // Handles `code` as if typed and Enter pressed (also the tests' way in).
    void scan(const QString &code);
    // Empties the answers (they no longer speak of what is shown).
    void clearMessage();

private:
    void takeTyped();
    void keepAnswer(const ScanAnswer &answer);

    QLineEdit *m_edit;
    QListWidget *m_answers;
    QStringList m_waiting;
    bool m_handling = false;
};
