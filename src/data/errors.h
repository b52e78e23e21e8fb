#pragma once
#include <QString>
#include <stdexcept>

// A failure of the data layer: a statement the engine refused, a value that
// does not fit its column, a save that found the row changed by someone else.
// message() is meant for the user, in Chinese, and says what to do where
// there is something to do; detail() keeps the engine's own text (empty when
// the failure is ours).
class DataError : public std::runtime_error {
public:
    enum Kind {
        Engine,     // any other refusal of the engine
        Conflict,   // another user changed, tallied or deleted the row meanwhile
        Validation, // a value that does not fit its column
        Usage,      // the program asked for something it should not
        Busy,       // a lock another user holds did not come free in time
        Damaged,    // the register's file is damaged
        DiskFull,   // no room left to write
        ReadOnly,   // the register cannot be written here
        Deadlock,   // two users' transactions met in opposite order and the engine broke one
                    // off; running it once more usually succeeds, otherwise it is a conflict
    };
    explicit DataError(const QString &message, Kind kind = Engine, const QString &detail = QString())
        : std::runtime_error(message.toStdString()), m_message(message), m_detail(detail), m_kind(kind) {}
    QString message() const { return m_message; }
    QString detail() const { return m_detail; }
    Kind kind() const { return m_kind; }
    // The message with the engine's text on a line of its own beneath it.
    QString fullText() const { return m_detail.isEmpty() ? m_message : m_message + QLatin1Char('\n') + m_detail; }

private:
    QString m_message;
    QString m_detail;
    Kind m_kind;
};
