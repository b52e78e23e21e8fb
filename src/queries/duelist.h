#pragma once
#include <QDate>
#include <QList>
#include <QMetaType>
#include <QString>

class Connection;
class RowsReportData;
struct ReportVariables;

// 到期提醒: what needs chasing today.
//   - loans tallied and not returned by a tallied return whose 预计归还日期 has passed;
//   - repairs tallied and not completed by a tallied completion whose 预计完成日期 has passed;
//   - items not written off whose life (折旧年限 in months, 120 when empty,
//     counted from the 采购日期 as the matured list counts it) ends within
//     the next `days` days, today included.
// A loan or repair and its return or completion share one bill row, whose
// state says how far it has gone: 1 (and 2, a return entered but not
// tallied) is out, 3 is back; 0 is a bill not tallied yet and counts for nothing.
namespace DueList {

enum class Kind { Loan = 0, Repair = 1, EndOfLife = 2 };

struct Line {
    Kind kind = Kind::Loan;
    qint64 billId = 0;  // the loan or repair bill; 0 for an item's end of life
    qint64 itemId = 0;
    QString code;       // the bill code, or the item code for an end of life
    QString itemCode;
    QString itemName;
    QString who;        // borrower and department, repairer and sender, department and keeper
    QDate due;          // 预计归还日期, 预计完成日期, or the last day of the item's life
    int days = 0;       // days overdue (loans, repairs) or days left (end of life)
};

struct Counts {
    int loans = 0;
    int repairs = 0;
    int endOfLife = 0;
    int total() const { return loans + repairs + endOfLife; }
};

// The end-of-life window a list looks ahead when none is given.
inline constexpr int DefaultDays = 30;

// The lines due on `today`: overdue loans, then overdue repairs, then ends of
// life, each the longest overdue (or the soonest) first. Throws DataError.
QList<Line> read(Connection &conn, const QDate &today, int days = DefaultDays);
Counts countsOf(const QList<Line> &lines);

// The words of a line: its kind, and how late or how soon it is.
QString kindName(Kind kind);
QString daysText(const Line &line);
// "借出逾期 2 件，维修逾期 1 件，30 天内到使用年限 3 件".
QString countsText(const Counts &c, int days = DefaultDays);
// The same for the main window's status bar, where room is short:
// "到期：未还2 未修1 到年限3".
QString statusText(const Counts &c);

// The lines as report rows: Kind, Code, ItemCode, ItemName, Who, DueDate, Days (a number), DaysText.
RowsReportData rows(const QList<Line> &lines);
// The printed list: its template and variables (dwmc, and cxrq: the day
// and the end-of-life window, "2024年03月15日　到使用年限提前 30 天").
inline constexpr const char *Template = "due-list";
ReportVariables printVariables(const QString &organisationName, const QDate &today, int days);

// The day the lists take for today: the real one unless fixed (tests, the
// guide's pictures); an invalid date goes back to the real one.
QDate today();
void setToday(const QDate &d);

} // namespace DueList

Q_DECLARE_METATYPE(DueList::Line)
