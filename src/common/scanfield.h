#pragma once
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;

// What a window answers to one scanned code: taken, or refused with the
// reason the clerk reads in the window's strip.
struct ScanAnswer {
    bool ok = false;
    QString message;
};

// A field for item codes typed by hand or by a handheld scanner, which types
// the code and Enter into whatever field has the focus. Each Enter hands the
// code to `onCode` and empties the field for the next one; a refused code
// beeps, and the answer shows beside the field (or goes to `onAnswer`, the
// window's own strip), never in a modal box that would swallow the next scans. A scanner types faster than
// a code may be handled: codes that arrive while one is handled wait their
// turn, none is lost or handled twice.
class ScanField : public QWidget {
    Q_OBJECT
public:
    explicit ScanField(QWidget *parent = nullptr);

    QLineEdit *edit() const { return m_edit; }
    // What became of the last code (red when refused); hidden while
    // `onAnswer` is set.
    QLabel *messageLabel() const { return m_message; }
    std::function<ScanAnswer(const QString &code)> onCode;
    std::function<void(const ScanAnswer &answer)> onAnswer;

    // Handles `code` as if typed and Enter pressed (also the tests' way in).
    void scan(const QString &code);
    // Empties the answer beside the field (it no longer fits what is shown).
    void clearMessage();

private:
    void takeTyped();

    QLineEdit *m_edit;
    QLabel *m_message;
    QStringList m_waiting;
    bool m_handling = false;
};
