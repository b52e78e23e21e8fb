#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class Connection;
class MdbSource;

// Bringing the old program's register in: every table it kept, read through
// mdbtools, written into a new, empty Zentrav register in one transaction
// or not at all. Keys are kept, so bill lines and bills point at the same
// rows as before; passwords stay as they were typed and are turned into
// hashes at each user's first login, as for any older register.

struct LegacyImportOptions {
    // Reads and checks everything, writes nothing.
    bool dryRun = false;
    // Imports the rows that can be imported and leaves the others out; without
    // it, a single refused row stops the import before anything is written.
    bool skipBadRows = false;
    // Where the rows left out are listed (CSV); empty: nowhere.
    QString leftOutFile;
};

struct LegacyTableReport {
    QString table;   // the register's name of the table
    QString caption; // what the windows call it
    bool found = false;
    qint64 read = 0;
    qint64 refused = 0;
    qint64 written = 0;
    QStringList ignoredColumns; // old columns the register does not keep
    QStringList missingColumns; // register columns the old table lacks (left empty)
};

struct LegacyBadRow {
    QString table;
    qint64 row = 0;  // the row's place in its table, counting from 1
    QString key;     // its Id, when it has one
    QString reason;
    QString content; // the row as read, for finding it in the old program
};

struct LegacyImportOutcome {
    bool ok = false;      // dry run: checked; import: written and committed
    bool written = false; // rows were committed
    QString message;      // what was done, or why not
    QString detail;       // the engine's or mdbtools' own words
    QList<LegacyTableReport> tables;
    QList<LegacyBadRow> badRows;
    QStringList warnings;
    QString leftOutFile;  // where the rows left out were listed

    qint64 rowsRead() const;
    qint64 rowsWritten() const;
    // The report as lines: per table what was read, refused and written, then
    // one line per refused row and why.
    QStringList reportLines() const;
};

namespace LegacyImport {

// Called every few thousand rows with the table being read and its rows so
// far, and a few times a second while mdbtools prints nothing (the table
// empty while the list of tables is read); returning false cancels
// (nothing is written).
using Progress = std::function<bool(const QString &table, qint64 rows)>;

LegacyImportOutcome run(Connection &conn, MdbSource &source, const LegacyImportOptions &options, const Progress &progress = {});

// Whether the register is new and empty: no items, bills, categories,
// departments or code rows, and no staff besides the administrator a new
// register starts with. `why` names what it holds.
bool registerIsEmpty(Connection &conn, QString *why = nullptr);

// The tables in the order they are read and written (what a bill line
// names comes before it).
QStringList tableOrder();
QString captionOf(const QString &table);

} // namespace LegacyImport
