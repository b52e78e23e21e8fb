// Speed: a large list read in two halves on two threads. A statement given
// a split table (setSplitTable) whose keys span 100,000 or more
// (setParallelRows) is read in two halves of the table's key range at once,
// on read-only connections of their own that begin in one state of the
// register; and the row order works on two threads from that size on
// (onTwoThreads). Buys: the held-items and matured lists read on two cores
// on SQLite (bench/run). May call: the SQLite loop (stepInto).
#include "data/reading/reader.h"

#include "data/connection.h"
#include "data/engineerror.h"
#include "data/schema.h"
#include "data/vectorstate.h"

#include <limits>

namespace DatasetReading {

qint64 parallelRows = 100000;

bool beginWriteLockAtOnce(sqlite3 *db)
{
    int waited = 5000;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA busy_timeout", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        waited = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_busy_timeout(db, 0);
    const bool locked = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_busy_timeout(db, waited);
    return locked;
}

const char *parallelReadFile(sqlite3 *db)
{
    const char *file = sqlite3_db_filename(db, "main");
    if (!file || !*file || std::thread::hardware_concurrency() < 2 || !sqlite3_get_autocommit(db))
        return nullptr;
    return file;
}

std::array<QString, 2> halvesOf(const QString &sql, const QString &key, qint64 middle)
{
    return {QStringLiteral("%1 AND %2 <= %3").arg(sql, key).arg(middle), QStringLiteral("%1 AND %2 > %3").arg(sql, key).arg(middle)};
}

void onTwoThreads(const std::function<void(int)> &read)
{
    std::exception_ptr errors[2];
    std::thread other([&] {
        try {
            VectorState::clearUpper();
            read(1);
        } catch (...) {
            errors[1] = std::current_exception();
        }
    });
    try {
        VectorState::clearUpper();
        read(0);
    } catch (...) {
        errors[0] = std::current_exception();
    }
    other.join();
    for (const auto &e : errors)
        if (e)
            std::rethrow_exception(e);
}

} // namespace DatasetReading

using namespace DatasetReading;

void Dataset::setParallelRows(qint64 rows) { parallelRows = std::max<qint64>(1, rows); }

// SQLite: both halves are read on read-only connections of their own. They
// begin reading while the window's connection holds the write lock, so no
// other user's save falls between them; the lock is let go as soon as both
// have begun, and the halves are read on two cores.
bool DatasetLoader::loadSqliteSplit(Dataset &ds, sqlite3 *db, const QString &sql)
{
    const TableDef *def = ds.m_splitTable.isEmpty() ? nullptr : Schema::table(ds.m_splitTable);
    const char *file = parallelReadFile(db);
    if (!def || def->primaryKey.isEmpty() || !file)
        return false;
    const QString table = ds.m_conn->quote(def->name), key = table + QLatin1Char('.') + ds.m_conn->quote(def->primaryKey);
    qint64 low = 0, high = 0;
    if (!keyRange(db, table.toUtf8(), ds.m_conn->quote(def->primaryKey).toUtf8(), low, high) || high - low < parallelRows)
        return false;
    const auto halves = halvesOf(sql, key, low + (high - low) / 2);

    struct Reader {
        sqlite3 *db = nullptr;
        sqlite3_stmt *st = nullptr;
        std::vector<std::unique_ptr<ColumnStore>> cols;
        int rows = 0;
        ~Reader()
        {
            sqlite3_finalize(st);
            sqlite3_close(db);
        }
    } readers[2];
    for (int h = 0; h < 2; ++h) {
        Reader &r = readers[h];
        const QByteArray text = halves[size_t(h)].toUtf8();
        if (sqlite3_open_v2(file, &r.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            return false;
        sqlite3_busy_timeout(r.db, 5000);
        if (sqlite3_prepare_v2(r.db, text.constData(), int(text.size()), &r.st, nullptr) != SQLITE_OK)
            throw EngineError::fromSqlite(r.db);
        bindSqlite(ds, r.db, r.st);
    }
    const int ncols = sqlite3_column_count(readers[0].st);
    for (int c = 0; c < ncols; ++c)
        for (int h = 0; h < 2; ++h) {
            readers[h].cols.push_back(std::make_unique<ColumnStore>(typeOfDecl(sqlite3_column_decltype(readers[0].st, c))));
            // At most one row per key: reserving that much costs address space,
            // not memory, and spares the copies of growing. The first half
            // takes the second in when both are read.
            readers[h].cols.back()->reserve(size_t(h == 0 ? high - low + 1 : (high - low) / 2 + 1));
        }

    if (!beginWriteLockAtOnce(db))
        return false;
    bool locked = true;
    auto unlock = [&] {
        if (std::exchange(locked, false))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    };
    std::mutex mutex;
    std::condition_variable cv;
    int started = 0;
    try {
        onTwoThreads([&](int h) {
            Reader &r = readers[h];
            std::vector<ColumnStore *> cols;
            for (auto &c : r.cols)
                cols.push_back(c.get());
            const auto begun = [&] {
                std::unique_lock<std::mutex> g(mutex);
                ++started;
                cv.notify_all();
                if (h == 0) { // the first half's thread lets the lock go once both have begun
                    cv.wait(g, [&] { return started == 2; });
                    unlock();
                }
            };
            // calls begun() once, also when the first step fails
            stepInto(r.st, cols, r.rows, std::numeric_limits<qint64>::max(), begun);
        });
    } catch (...) {
        unlock();
        throw;
    }
    unlock();
    for (int c = 0; c < ncols; ++c)
        setupField(ds, QString::fromUtf8(sqlite3_column_name(readers[0].st, c)), readers[0].cols[size_t(c)]->type());
    ds.takeHalves(readers[0].cols, readers[1].cols, readers[0].rows + readers[1].rows);
    return true;
}
