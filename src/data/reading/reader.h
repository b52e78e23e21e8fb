#pragma once
// Internal to the readers (src/data/reading/), never included by callers:
// what fills a dataset's column storage from the engine.
//   loader.cpp       which reader reads a statement; its parameters and fields;
//                    the Qt SQL driver's reader
//   sqlitereader.cpp SQLite through its C API
//   pgreader.cpp     PostgreSQL through libpq
// and the machinery that exists only for speed, each file saying what it buys:
//   background.cpp   a large table or list read in the background
//   split.cpp        a large list read in two halves on two threads
//   roworder.cpp     the rows put in their row order once read
//   join.cpp         code-table columns joined in by the dataset
//   refresh.cpp      a few rows read again taken in, in their row order
//   windowed.cpp     a large table on a shared server read a page at a time
// DatasetLoader (a friend of Dataset) and Dataset::Background may use the
// dataset's internals; the free functions here never do.
#include "data/columnstore.h"
#include "data/dataset.h"
#include "data/schema.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <libpq-fe.h>
#include <mutex>
#include <sqlite3.h>
#include <thread>
#include <vector>

namespace DatasetReading {

// Tables (and background lists) of this many rows are read in the background
// (Dataset::setBackgroundRows), the first PreviewRows of them before open()
// returns.
extern qint64 backgroundRows;
extern int PreviewRows;
// From this size on work is shared by two threads: a statement over a split
// table whose keys span this many is read in halves, and this many rows are
// put in order on two threads. Below it one thread is as quick.
extern qint64 parallelRows;
// Tables of a shared server with this many rows are read in windows of
// pages of windowPageRows rows (Dataset::setWindowRows).
extern qint64 windowRows;
extern int windowPageRows;
// For tests: sees each statement a windowed reading sends.
extern std::function<void(const QString &)> windowStatementSent;
// About how many rows a table holds on PostgreSQL (the planner's estimate,
// else the span of its keys).
qint64 pgTableSize(Connection &conn, const TableDef &def);

// Scans a statement for its ":name" placeholders outside quoted text and
// "::" casts. Returns the names in order of first use; with `numbered` set,
// also gives the statement with each placeholder written $1, $2 … (libpq).
QStringList scanPlaceholders(const QString &sql, QString *numbered = nullptr);
QStringList placeholderNames(const QString &sql);
// How a column of this declared SQLite type is kept.
FieldType typeOfDecl(const char *decl);
// The smallest and largest key of a table, read on `db`; false when it has none.
bool keyRange(sqlite3 *db, const QByteArray &table, const QByteArray &key, qint64 &low, qint64 &high);
// Takes the write lock for the moment the parallel readers need to begin in
// one state, but only if no other user holds it: the readers then wait for
// nobody, and a reading on one connection (which never waits) takes over.
bool beginWriteLockAtOnce(sqlite3 *db);
// The register's file when a read may be shared out to connections of its
// own on other threads: a file on disk, two cores or more, and no
// transaction open on `db`; null otherwise.
const char *parallelReadFile(sqlite3 *db);
// Finalises a prepared statement at the end of its scope.
struct StatementFinalizer {
    sqlite3_stmt *stmt;
    ~StatementFinalizer() { sqlite3_finalize(stmt); }
};
// Lets go at the end of its scope of the write lock beginWriteLockAtOnce took.
struct WriteLockRelease {
    sqlite3 *db;
    ~WriteLockRelease() { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); }
};
// The two halves of a statement that ends with its WHERE clause.
std::array<QString, 2> halvesOf(const QString &sql, const QString &key, qint64 middle);
// Runs `read(0)` and `read(1)` on two threads; rethrows the first failure.
void onTwoThreads(const std::function<void(int)> &read);
// SQLite (sqlitereader.cpp): steps `stmt` until `limit` rows are read or it
// is done, appending each row to `cols`; `afterFirst` runs after the first
// step (also when there is no row).
// `progress`, when given, follows `rows` for other threads to read.
void stepInto(sqlite3_stmt *stmt, const std::vector<ColumnStore *> &cols, int &rows, qint64 limit,
              const std::function<void()> &afterFirst, std::atomic<int> *progress = nullptr);
// PostgreSQL (pgreader.cpp): how a column of a server's type is kept, and
// one value libpq handed over in text form (not null) stored in it.
FieldType pgFieldType(Oid type);
void appendPgCell(ColumnStore *col, const char *v, int len);
// PostgreSQL (pgreader.cpp): reads the rows of a statement without
// parameters into columns already typed, in single-row mode, stopping early
// when `stop` says so; `progress`, when given, follows `rows`.
void pgRowsInto(pg_conn *pg, const QByteArray &sql, const std::vector<ColumnStore *> &cols, int &rows,
                const std::atomic<bool> *stop = nullptr, std::atomic<int> *progress = nullptr);

} // namespace DatasetReading

// A whole large table is read in the background: the window gets the first
// rows at once and the rest a moment later.
// SQLite: two read-only connections of their own read one half of the key
// range each, on two cores. Both start reading while the window's
// connection holds the write lock, and the first rows are read under that
// lock too, so no other user's save can fall between them: all three see
// the same state of the table.
// PostgreSQL: one connection of its own reads the whole table in one
// statement (one snapshot); the server does the other half of the work.
struct Dataset::Background {
    bool pg = false;
    QByteArray file, table, key; // file: SQLite's file, or PostgreSQL's connection string
    int ncols = 0;
    qint64 middle = 0;
    std::vector<std::unique_ptr<ColumnStore>> halves[2];
    int counts[2] = {0, 0};
    // The rows read so far, for the window's progress (counts belong to the readers).
    std::atomic<int> progress[2] = {0, 0};
    // About how many rows the whole read brings; 0 when not known.
    qint64 expected = 0;
    // The dataset's thread waits for the rows (a held read hands them over).
    std::atomic<bool> wanted{false};
    std::exception_ptr errors[2];
    std::atomic<sqlite3 *> handles[2] = {nullptr, nullptr};
    std::atomic<bool> cancelled{false};
    std::atomic<int> finished{0};
    std::thread threads[2];
    std::mutex mutex;
    std::condition_variable cv;
    int started = 0;
    // The readers wait after their first step (which fixes the state they
    // read) until the window's first rows are in, so those get the cores.
    bool go = false;
    // A statement rather than a whole table: on SQLite its two halves,
    // opened and prepared on the dataset's thread; on PostgreSQL the
    // statement read in one piece.
    sqlite3 *prepared[2] = {nullptr, nullptr};
    sqlite3_stmt *statements[2] = {nullptr, nullptr};
    QByteArray pgStatement;
    // The row order, given once both halves are in.
    std::vector<Dataset::OrderKey> orderKeys;

    // PostgreSQL: what cancels the reader's statement on the server.
    std::atomic<PGcancel *> pgCancel{nullptr};

    ~Background();
    void letGo();
    void stop();
    void join();
    void combine();
    void readPg(const std::function<void()> &whenDone);
    static void giveWay();
    void read(int which, const std::function<void()> &whenDone);
    // Hands the rows over, unless tests hold them back (holdBackgroundReads).
    void handOver(const std::function<void()> &whenDone);
};

// A large table on a shared server, read a page at a time (windowed.cpp).
// The visible rows are the server's, in the list's order (the sort column,
// then the key), then the rows added here; a visible row not yet read holds
// NotRead.
struct Dataset::Window {
    enum class TextMatch { Equal, Prefix, Contains };
    pg_conn *m_pg = nullptr;
    QString table, key; // quoted
    QString where;      // " WHERE …" of the filter and the rows removed here, or empty
    qint64 serverRows = 0;
    qint64 tableRows = 0; // about how many rows the table holds
    int pageRows = 500;
    int dataColumns = 0;
    int keyField = -1;
    int blankRow = -1;
    // Stored rows by key: a page read again keeps the row already held.
    std::unordered_map<qint64, int> storageOfKey;

    QString column(const Dataset &ds, int field) const;
    QString ordered(const Dataset &ds, int field) const;
    QString condition(const Dataset &ds, const Filter &f) const;
    int sortColumn(const Dataset &ds) const;
    QString orderBy(const Dataset &ds, bool fromEnd) const;
    // Counts the rows again (filter, rows removed here) and forgets every place.
    void rebuild(Dataset &ds);
    // Forgets every place, for a new order.
    void reorder(Dataset &ds);
    // Every server row not yet placed, then `added` (rows added here).
    void placeAdded(Dataset &ds, const std::vector<quint32> &added);
    int readRows(Dataset &ds, const QString &sql);
    QString whereAlso(const QString &test) const;
    void fetch(Dataset &ds, int row);
    void compact(Dataset &ds);
    int blank(Dataset &ds);
    QString source() const;
    // The rows before a stored row in the list, counted by the server (to
    // `atMost` at most, -1 past it; every row when negative).
    qint64 placeOf(Dataset &ds, int storageRow, qint64 atMost = -1) const;
    // Its visible row, -1 when the list does not hold it (or holds it past `atMost`).
    int rowOf(Dataset &ds, int storageRow, qint64 atMost = -1);
    // How far a list is counted to keep the cursor on its item after a
    // sort or a save: past it the cursor goes to the first row.
    qint64 keepWithin() const { return qint64(pageRows) * 50; }
    int find(Dataset &ds, int field, const QVariant &value, int from, TextMatch match);
};

// Reads the rows of a statement into a dataset's column storage.
// Each reader lives in the file named in the comment at the top of this one.
class DatasetLoader {
public:
    static void load(Dataset &ds);
    static void loadPreview(Dataset &ds, const QString &orderBy);
    // windowed.cpp
    static bool startWindowed(Dataset &ds, pg_conn *pg);

private:
    // loader.cpp
    static void setupField(Dataset &ds, const QString &name, FieldType detected);
    static QVariant paramValue(const Dataset &ds, const QString &name);
    static void loadGeneric(Dataset &ds, const QString &sql);
    // sqlitereader.cpp
    static int bindSqlite(const Dataset &ds, sqlite3 *db, sqlite3_stmt *stmt);
    static void loadSqlite(Dataset &ds, sqlite3 *db, const QString &sql);
    // pgreader.cpp
    static void loadPostgres(Dataset &ds, pg_conn *pg, const QString &sql);
    // split.cpp
    static bool loadSqliteSplit(Dataset &ds, sqlite3 *db, const QString &sql);
    // background.cpp
    static bool startBackground(Dataset &ds, sqlite3 *db, sqlite3_stmt *stmt, const std::vector<ColumnStore *> &cols, qint64 expected, int &rows);
    static bool startPgBackground(Dataset &ds, pg_conn *pg, const QString &sql);
    static bool startStatementBackground(Dataset &ds, sqlite3 *db, const QString &sql);
    static bool startPgStatementBackground(Dataset &ds, pg_conn *pg, const QString &sql);
    static QString firstRowsOf(const Dataset &ds, const QString &sql, const QString &key);
    static std::function<void()> whenDone(Dataset &ds, Dataset::Background *bg);
};
