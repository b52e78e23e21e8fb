#pragma once
#include <QString>
#include <QStringView>

class Connection;
class Dialect;

// How new item codes are numbered, by an acquisition's tally and by a
// spreadsheet import alike: the category id and a running number of at least
// four digits, past the count of the category's items and past the largest
// number already after its id. Numbers are decimal digits of any length, so
// a register whose highest code ends in 9223372036854775807 numbers on past
// it instead of wrapping round and handing out a code again.
struct ItemCodeNumbers {
    qint64 count = 0;                   // codes of the category seen
    QString largest = QStringLiteral("0"); // the largest running number among them

    // One code of the category.
    void note(QStringView type, QStringView code)
    {
        ++count;
        if (code.startsWith(type))
            noteNumber(code.mid(type.size()));
    }
    // What follows the category id in one of its codes; kept when it is digits.
    void noteNumber(QStringView rest);
    // The number the next code comes after.
    QString start() const { return startPast(largest, count); }

    // The codes of category `type` on the register, read inside the caller's
    // transaction: the count of its items, and the largest running number
    // found through the index on category, code length and code bytes, so
    // that a category of a hundred thousand items costs a few index entries.
    static ItemCodeNumbers ofCategory(Connection &conn, const QString &type);
    // The statements ofCategory runs: the count (:type); the index's last
    // entries (:type), those of codes shorter than :length, and those of
    // codes of :length below :code, at most WalkRows each.
    static constexpr int WalkRows = 100;
    struct Statements {
        QString count, last, shorter, sameLengthBelow;
    };
    static Statements statements(const Dialect &d);

    static QString startPast(const QString &largest, qint64 count);
    static bool less(const QString &a, const QString &b) { return a.size() != b.size() ? a.size() < b.size() : a < b; }
    static QString next(QString digits);
    static QString code(const QString &type, const QString &number) { return type + number.rightJustified(4, QLatin1Char('0')); }
};
