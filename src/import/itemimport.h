#pragma once
#include "import/sheetreader.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class Connection;

// 物品台帐导入: items entered on the ledger from a spreadsheet, as the
// ledger window's initialisation mode enters them one by one. Columns are
// found by their headers; every row is checked against the register
// (category, departments and staff by name, item codes); a preview says
// what would be written and why a row is refused, and only a confirmed
// import writes, in one transaction.
namespace ItemImport {

// A ledger column a spreadsheet column can be read into, with the caption
// the windows show for it.
struct Field {
    QString column;
    QString caption;
};
// Every importable column (the ledger's columns but its keys), in card order.
const QList<Field> &fields();
// The ledger column a header names (a caption the ledger grid or card shows,
// another usual name, or the column's own name, in any letter case, blanks
// ignored); empty when none.
QString columnForHeader(const QString &header);
// The column for each header; a column already taken by an earlier header is
// not taken again (empty: not imported).
QStringList matchHeaders(const QStringList &headers);

struct Refusal {
    qint64 line = 0;   // the row's line in the file
    QString code;      // its item code as written, when it has one
    QString reason;
};

struct Preview {
    QString error;                    // why nothing can be imported at all (no category column …)
    QStringList mapping;              // the column of each header, empty when not imported
    QStringList unknownHeaders;       // headers that name no column
    QStringList duplicateHeaders;     // headers naming a column an earlier header took
    QStringList columns;              // the ledger columns written, in the order of a row's values
    std::vector<QVariantList> rows;   // the rows that will be written
    std::vector<qint64> lines;        // their lines in the file
    QList<Refusal> refused;           // one per refused row, in file order
    QStringList missingCategories, missingDepartments, missingStaff; // names not in the register
    int numbered = 0;                 // rows that were given a code
    qint64 total() const { return qint64(rows.size()) + refused.size(); }
};

// Reads and checks every row against the register as it is; writes nothing.
// `mapping` gives the column for each header (matchHeaders() when empty).
// Rows without a category column value are refused; an item code already on
// the ledger, or given twice in the file, refuses its row; rows without a
// code are numbered as an acquisition numbers its items, after the highest
// code of their category. Without a 状态 column items are in normal use (1),
// without a 建档日期 column they are filed `today`.
Preview prepare(Connection &conn, const Sheet &sheet, const QStringList &mapping, const QDate &today);

struct Outcome {
    bool ok = false;
    qint64 written = 0;
    QString message;
    QString detail;
    Preview preview; // the check made inside the transaction
};

// Checks again inside one transaction and writes the rows that pass. With
// refused rows nothing is written unless `skipRefused`; and when
// `expectedRefused` is given (the count the clerk saw in the preview) and
// the register now refuses a different number of rows, nothing is written
// either: the clerk previews again.
Outcome commit(Connection &conn, const Sheet &sheet, const QStringList &mapping, const QDate &today, bool skipRefused,
               int expectedRefused = -1);

// Adds the departments (under the department tree's root, made when there is
// none) and staff members (name only, no login code, no rights) a preview
// found missing, in one transaction. Names already there are passed over.
void createMissing(Connection &conn, const QStringList &departments, const QStringList &staff);

// A date or time a clerk writes in a cell: 2024-05-10, 2024/5/10,
// 2024.5.10, 2024年5月10日, each with an optional time, or an Excel serial
// number. Invalid when it is none of these.
QDateTime readDate(const QVariant &cell);

} // namespace ItemImport
