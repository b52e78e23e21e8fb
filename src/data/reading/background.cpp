// Speed: a large read in the background. A whole table of 200,000 rows or
// more (the ledger, setBackgroundRows) and a large list that asks for it
// (setReadsInBackground): open() returns with the first 2,000 rows in the
// order the window shows them, the rest are read on connections of their
// own, on SQLite in two halves of the key range on two cores, and swapped in
// on the dataset's thread (finishLoading, loaded()). Buys: the window paints
// at once instead of after the whole read (bench/run: ledger_init_open,
// picker_show_first). Everything that needs every row calls finishLoading()
// first. May call: the SQLite and PostgreSQL loops (stepInto, pgRowsInto),
// the row order (orderColumns) and the dataset's view.
#include "data/reading/reader.h"

#include "data/connection.h"
#include "data/engineerror.h"
#include "data/errors.h"
#include "data/schema.h"
#include "data/vectorstate.h"

#include <QPointer>
#include <limits>
#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace DatasetReading {
qint64 backgroundRows = 200000;
int PreviewRows = 2000;
} // namespace DatasetReading

using namespace DatasetReading;

namespace {

// Tests hold finished reads back (Dataset::holdBackgroundReads), so a window
// can be worked in while its rows are surely still being read.
std::atomic<bool> holdReads{false};
std::mutex holdMutex;
std::condition_variable holdChanged;

void wakeHeldReads()
{
    std::lock_guard<std::mutex> g(holdMutex);
    holdChanged.notify_all();
}

// The settings of an open libpq connection as a connection string, so a
// background reader can open one of its own to the same database.
QByteArray pgConninfoOf(pg_conn *pg)
{
    QByteArray out;
    PQconninfoOption *opts = PQconninfo(pg);
    for (PQconninfoOption *o = opts; o && o->keyword; ++o) {
        if (!o->val || !*o->val)
            continue;
        QByteArray v(o->val);
        v.replace("\\", "\\\\").replace("'", "\\'");
        out += QByteArray(o->keyword) + "='" + v + "' ";
    }
    PQconninfoFree(opts);
    return out;
}

} // namespace

Dataset::Background::~Background()
{
    stop();
    for (int h = 0; h < 2; ++h) { // never started
        sqlite3_finalize(statements[h]);
        sqlite3_close(prepared[h]);
    }
    if (PGcancel *c = pgCancel.exchange(nullptr))
        PQfreeCancel(c);
}

void Dataset::Background::letGo()
{
    std::lock_guard<std::mutex> g(mutex);
    go = true;
    cv.notify_all();
}

void Dataset::Background::stop()
{
    letGo();
    cancelled = true;
    wakeHeldReads();
    for (auto &h : handles)
        if (sqlite3 *db = h.load())
            sqlite3_interrupt(db);
    // The server stops sending the rest of a large table (a window
    // closed while it was being read) instead of the reader taking it all.
    if (PGcancel *c = pgCancel.load()) {
        char reason[256];
        PQcancel(c, reason, int(sizeof reason));
    }
    join();
}

void Dataset::Background::join()
{
    for (auto &t : threads)
        if (t.joinable())
            t.join();
}

// Once both halves are in, still off the dataset's thread: the second
// half after the first, and the whole in the row order.
void Dataset::Background::combine()
{
    if (cancelled || errors[0] || errors[1])
        return;
    try {
        for (size_t c = 0; c < halves[0].size(); ++c) {
            halves[0][c]->appendAll(std::move(*halves[1][c]));
            halves[1][c] = std::make_unique<ColumnStore>(halves[0][c]->type());
        }
        counts[0] += counts[1];
        counts[1] = 0;
        if (!orderKeys.empty())
            Dataset::orderColumns(halves[0], orderKeys, size_t(counts[0]));
    } catch (...) {
        errors[0] = std::current_exception();
    }
}

void Dataset::Background::readPg(const std::function<void()> &whenDone)
{
    pg_conn *own = PQconnectdb(file.constData());
    try {
        if (PQstatus(own) != CONNECTION_OK)
            throw EngineError::fromPgConnection(own);
        pgCancel = PQgetCancel(own);
        std::vector<ColumnStore *> cols;
        for (auto &c : halves[0])
            cols.push_back(c.get());
        pgRowsInto(own, pgStatement.isEmpty() ? "SELECT * FROM " + table + " ORDER BY " + key : pgStatement, cols, counts[0], &cancelled, &progress[0]);
    } catch (...) {
        errors[0] = std::current_exception();
    }
    PQfinish(own);
    finished = 2;
    combine();
    handOver(whenDone);
}

void Dataset::Background::handOver(const std::function<void()> &whenDone)
{
    if (cancelled)
        return;
    {
        std::unique_lock<std::mutex> g(holdMutex);
        holdChanged.wait(g, [this] { return !holdReads || cancelled || wanted; });
    }
    if (!cancelled)
        whenDone();
}

// A reader gives way to the window's thread: the user sees the first
// rows and works with them while the rest come in. A little, not all
// the way: on a busy desk the rest must still come in soon.
void Dataset::Background::giveWay()
{
#ifdef __linux__
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 5);
#endif
}

void Dataset::Background::read(int which, const std::function<void()> &whenDone)
{
    giveWay();
    if (pg)
        return readPg(whenDone);
    sqlite3 *own = std::exchange(prepared[which], nullptr);
    sqlite3_stmt *st = std::exchange(statements[which], nullptr);
    bool signalled = false;
    auto signal = [&] {
        if (signalled)
            return;
        signalled = true;
        std::unique_lock<std::mutex> g(mutex);
        ++started;
        cv.notify_all();
        cv.wait(g, [&] { return go; });
    };
    try {
        if (!own) {
            if (sqlite3_open_v2(file.constData(), &own, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
                throw EngineError::fromSqlite(own);
            sqlite3_busy_timeout(own, 5000);
            const QByteArray sql = "SELECT * FROM " + table + " WHERE " + key + (which ? " > ?" : " <= ?") + " ORDER BY " + key;
            if (sqlite3_prepare_v2(own, sql.constData(), -1, &st, nullptr) != SQLITE_OK)
                throw EngineError::fromSqlite(own);
            if (sqlite3_column_count(st) != ncols)
                throw DataError(QStringLiteral("表的结构在读取时改变了，请重新打开窗口。"));
            sqlite3_bind_int64(st, 1, middle);
        }
        handles[which] = own;
        std::vector<ColumnStore *> cols;
        for (auto &c : halves[which])
            cols.push_back(c.get());
        stepInto(st, cols, counts[which], std::numeric_limits<qint64>::max(), signal, &progress[which]);
    } catch (...) {
        errors[which] = std::current_exception();
    }
    signal();
    sqlite3_finalize(st);
    handles[which] = nullptr;
    sqlite3_close(own);
    if (++finished == 2) {
        combine();
        handOver(whenDone);
    }
}

void Dataset::setBackgroundRows(qint64 rows, int firstRows)
{
    backgroundRows = rows;
    PreviewRows = std::max(1, firstRows);
}

void Dataset::holdBackgroundReads(bool on)
{
    holdReads = on;
    wakeHeldReads();
}

bool Dataset::isLoading() const { return m_background != nullptr; }

Dataset::ReadProgress Dataset::readProgress() const
{
    if (!m_background)
        return {m_rowCount, m_rowCount};
    const qint64 read = m_background->progress[0].load(std::memory_order_relaxed) + m_background->progress[1].load(std::memory_order_relaxed);
    const qint64 total = m_background->expected;
    return {read, total > 0 ? std::max(total, read) : 0};
}

void Dataset::finishLoading()
{
    if (!m_background)
        return;
    m_background->wanted = true;
    wakeHeldReads();
    std::unique_ptr<Background> bg = std::move(m_background);
    bg->join();
    for (const std::exception_ptr &e : bg->errors) {
        if (!e)
            continue;
        // The background read failed (an I/O error, the file gone): read
        // everything here instead, where a failure reaches the caller.
        m_allowBackground = false;
        struct Restore {
            bool &flag;
            ~Restore() { flag = true; }
        } restore{m_allowBackground};
        m_sortWaits = false;
        requery();
        return;
    }
    QVariant key;
    const int keyField = fieldIndex(m_keyColumn);
    if (keyField >= 0 && m_cur >= 0)
        key = valueAt(m_cur, keyField);
    std::vector<HeldRow> held = rowsChangedMeanwhile(keyField);
    takeHalves(bg->halves[0], bg->halves[1], bg->counts[0] + bg->counts[1]);
    takeChangedRows(keyField, held);
    m_keyIndex.clear();
    m_sortWaits = false;
    touch();
    // A filter chosen meanwhile reads the new columns, not the first rows'.
    if (m_filtered && !m_filter.keepsAll())
        m_predicate = compileFilter(m_filter);
    rebuildView();
    setCursor(visibleRowWithKey(keyField, key), false);
    notifyReset();
    emit loaded();
}

// Two halves read apart become the dataset's rows: the first half's columns,
// each with the second half's rows after its own.
void Dataset::takeHalves(std::vector<std::unique_ptr<ColumnStore>> &first, std::vector<std::unique_ptr<ColumnStore>> &second, int rows)
{
    for (size_t c = 0; c < first.size(); ++c) {
        first[c]->appendAll(std::move(*second[c]));
        second[c].reset();
        m_columns[c] = std::move(first[c]);
    }
    m_rowCount = rows;
    m_rowState.assign(size_t(rows), quint8(RowState::Unchanged));
    m_order.clear();
    m_keyTable = KeyTable{};
    m_originals.clear();
}

// The first rows changed while the rest was read (edited, or being edited
// now): their values and values as read, to be put on the same rows of the
// whole table once it is in.
std::vector<Dataset::HeldRow> Dataset::rowsChangedMeanwhile(int keyField) const
{
    std::vector<HeldRow> out;
    const int editing = m_editState != EditState::Browse && m_cur >= 0 ? int(m_view[size_t(m_cur)]) : -1;
    for (int s = 0; s < m_rowCount; ++s) {
        const RowState st = RowState(m_rowState[size_t(s)]);
        if (st == RowState::Unchanged && s != editing)
            continue;
        HeldRow h{keyField >= 0 ? storageValue(s, keyField) : QVariant(), st, snapshotRow(s), {}};
        if (const auto it = m_originals.find(s); it != m_originals.end())
            h.originals = it->second;
        out.push_back(std::move(h));
    }
    return out;
}

// Puts the rows rowsChangedMeanwhile() kept on the rows of the whole table
// with the same keys; a row the whole table no longer has (another user
// deleted it meanwhile) is kept as it was, so the save meets the conflict.
void Dataset::takeChangedRows(int keyField, const std::vector<HeldRow> &held)
{
    if (held.empty())
        return;
    const ColumnStore *keys = keyField >= 0 ? m_columns[size_t(keyField)].get() : nullptr;
    std::unordered_map<qint64, size_t> wanted;
    for (size_t i = 0; i < held.size(); ++i)
        if (!held[i].key.isNull())
            wanted.emplace(held[i].key.toLongLong(), i);
    std::vector<int> target(held.size(), -1);
    for (int s = 0; keys && keys->type() == FieldType::Integer && s < m_rowCount && !wanted.empty(); ++s) {
        if (keys->isNull(s))
            continue;
        if (const auto it = wanted.find(keys->intAt(s)); it != wanted.end()) {
            target[it->second] = s;
            wanted.erase(it);
        }
    }
    for (size_t i = 0; i < held.size(); ++i) {
        for (int s = 0; target[i] < 0 && keys && keys->type() != FieldType::Integer && s < m_rowCount; ++s)
            if (cellEquals(s, keyField, held[i].key))
                target[i] = s;
        int s = target[i];
        if (s < 0) {
            s = m_rowCount++;
            for (const auto &c : m_columns)
                if (c)
                    c->appendNull();
            m_rowState.push_back(quint8(RowState::Unchanged));
        }
        restoreRow(s, held[i].values);
        m_rowState[size_t(s)] = quint8(held[i].state);
        if (!held[i].originals.empty())
            m_originals[s] = held[i].originals;
    }
}

std::function<void()> DatasetLoader::whenDone(Dataset &ds, Dataset::Background *bg)
{
    QPointer<Dataset> target(&ds);
    return [bg, target] {
        // Back on the dataset's thread, unless the dataset has gone by then.
        if (target)
            QMetaObject::invokeMethod(target.data(), [target, bg] {
                if (target && target->m_background.get() == bg)
                    target->finishLoading();
            }, Qt::QueuedConnection);
    };
}

bool DatasetLoader::startPgBackground(Dataset &ds, pg_conn *pg, const QString &sql)
{
    const TableDef *def = ds.m_table.isEmpty() ? nullptr : Schema::table(ds.m_table);
    if (!ds.m_allowBackground || !ds.m_rowOrder.isEmpty() || !def || def->primaryKey.isEmpty() || ds.m_conn->inTransaction())
        return false;
    const qint64 estimate = pgTableSize(*ds.m_conn, *def);
    if (estimate < backgroundRows)
        return false;
    loadPostgres(ds, pg, sql + QStringLiteral(" LIMIT %1").arg(PreviewRows));
    auto bg = std::make_unique<Dataset::Background>();
    bg->pg = true;
    bg->expected = estimate;
    bg->file = pgConninfoOf(pg);
    bg->table = ds.m_conn->quote(ds.m_table).toUtf8();
    bg->key = ds.m_conn->quote(def->primaryKey).toUtf8();
    bg->ncols = 0;
    for (const auto &c : ds.m_columns) {
        if (!c)
            break;
        ++bg->ncols;
        for (int h = 0; h < 2; ++h)
            bg->halves[h].push_back(std::make_unique<ColumnStore>(c->type()));
        bg->halves[0].back()->reserve(size_t(estimate + estimate / 8));
    }
    Dataset::Background *raw = bg.get();
    const auto done = whenDone(ds, raw);
    bg->threads[0] = std::thread([raw, done] { raw->read(0, done); });
    ds.m_background = std::move(bg);
    return true;
}

bool DatasetLoader::startBackground(Dataset &ds, sqlite3 *db, sqlite3_stmt *stmt, const std::vector<ColumnStore *> &cols, qint64 expected, int &rows)
{
    const TableDef *def = Schema::table(ds.m_table);
    const char *file = parallelReadFile(db);
    if (!def || def->primaryKey.isEmpty() || !file)
        return false;
    if (!beginWriteLockAtOnce(db))
        return false;
    WriteLockRelease unlock{db};

    auto bg = std::make_unique<Dataset::Background>();
    bg->file = file;
    bg->table = ds.m_conn->quote(ds.m_table).toUtf8();
    bg->key = ds.m_conn->quote(def->primaryKey).toUtf8();
    bg->ncols = int(cols.size());
    // The key halfway between the smallest and the largest splits the table
    // into two halves of about equal size (keys are handed out in order).
    qint64 count = expected, low = 0, high = 0;
    if (!keyRange(db, bg->table, bg->key, low, high))
        return false;
    bg->middle = low + (high - low) / 2;
    bg->expected = count;
    for (int h = 0; h < 2; ++h)
        for (ColumnStore *c : cols) {
            bg->halves[h].push_back(std::make_unique<ColumnStore>(c->type()));
            bg->halves[h].back()->reserve(size_t(h == 0 ? count : count / 2 + count / 8));
        }
    Dataset::Background *raw = bg.get();
    const auto done = whenDone(ds, raw);
    for (int h = 0; h < 2; ++h)
        bg->threads[h] = std::thread([raw, h, done] { raw->read(h, done); });
    {
        std::unique_lock<std::mutex> g(bg->mutex);
        bg->cv.wait(g, [&] { return bg->started == 2; });
    }
    // The first rows, in the same state of the table as the halves.
    struct LetGo {
        Dataset::Background *bg;
        ~LetGo() { bg->letGo(); }
    } letGo{bg.get()};
    stepInto(stmt, cols, rows, PreviewRows, {});
    sqlite3_reset(stmt);
    ds.m_background = std::move(bg);
    return true;
}

// The first rows of a statement read in the background, in its row order.
QString DatasetLoader::firstRowsOf(const Dataset &ds, const QString &sql, const QString &key)
{
    QStringList order;
    for (const QString &c : ds.m_rowOrder)
        order << ds.m_conn->quote(c);
    order << key;
    return QStringLiteral("%1 ORDER BY %2 LIMIT %3").arg(sql, order.join(QStringLiteral(", "))).arg(PreviewRows);
}

// SQLite: a statement's two halves of the key range are prepared here, on
// read-only connections of their own, and begin reading under the window
// connection's write lock; the first rows in the row order are read under
// that lock too, so all three see one state of the register.
bool DatasetLoader::startStatementBackground(Dataset &ds, sqlite3 *db, const QString &sql)
{
    const TableDef *def = ds.m_backgroundStatement && ds.m_allowBackground && !ds.m_splitTable.isEmpty() ? Schema::table(ds.m_splitTable) : nullptr;
    const char *file = parallelReadFile(db);
    if (!def || def->primaryKey.isEmpty() || !file || !placeholderNames(sql).isEmpty())
        return false;
    const QString table = ds.m_conn->quote(def->name), key = table + QLatin1Char('.') + ds.m_conn->quote(def->primaryKey);
    qint64 low = 0, high = 0;
    if (!keyRange(db, table.toUtf8(), ds.m_conn->quote(def->primaryKey).toUtf8(), low, high) || high - low < backgroundRows)
        return false;
    const auto halves = halvesOf(sql, key, low + (high - low) / 2);
    auto bg = std::make_unique<Dataset::Background>();
    for (int h = 0; h < 2; ++h) {
        const QByteArray text = halves[size_t(h)].toUtf8();
        if (sqlite3_open_v2(file, &bg->prepared[h], SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            return false;
        sqlite3_busy_timeout(bg->prepared[h], 5000);
        if (sqlite3_prepare_v2(bg->prepared[h], text.constData(), int(text.size()), &bg->statements[h], nullptr) != SQLITE_OK)
            throw EngineError::fromSqlite(bg->prepared[h]);
    }
    const QByteArray first = firstRowsOf(ds, sql, key).toUtf8();
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, first.constData(), int(first.size()), &stmt, nullptr) != SQLITE_OK)
        throw EngineError::fromSqlite(db);
    StatementFinalizer fin{stmt};
    if (!beginWriteLockAtOnce(db))
        return false;
    WriteLockRelease unlock{db};

    const int ncols = sqlite3_column_count(bg->statements[0]);
    for (int c = 0; c < ncols; ++c)
        setupField(ds, QString::fromUtf8(sqlite3_column_name(bg->statements[0], c)), typeOfDecl(sqlite3_column_decltype(bg->statements[0], c)));
    bg->ncols = ncols;
    for (int h = 0; h < 2; ++h)
        for (int c = 0; c < ncols; ++c) {
            bg->halves[h].push_back(std::make_unique<ColumnStore>(ds.m_columns[size_t(c)]->type()));
            // at most a row per key: address space, not memory
            bg->halves[h].back()->reserve(size_t(h == 0 ? high - low + 1 : (high - low) / 2 + 1));
        }
    bg->orderKeys = ds.rowOrderKeys();
    Dataset::Background *raw = bg.get();
    const auto done = whenDone(ds, raw);
    for (int h = 0; h < 2; ++h)
        bg->threads[h] = std::thread([raw, h, done] { raw->read(h, done); });
    ds.m_background = std::move(bg);
    {
        std::unique_lock<std::mutex> g(raw->mutex);
        raw->cv.wait(g, [&] { return raw->started == 2; });
    }
    std::vector<ColumnStore *> cols;
    for (int c = 0; c < ncols; ++c)
        cols.push_back(ds.m_columns[size_t(c)].get());
    int rows = 0;
    struct LetGo {
        Dataset::Background *bg;
        ~LetGo() { bg->letGo(); }
    } letGo{raw};
    stepInto(stmt, cols, rows, PreviewRows, {});
    ds.m_rowCount = rows;
    ds.m_rowState.assign(size_t(rows), quint8(Dataset::RowState::Unchanged));
    return true;
}

// PostgreSQL: the first rows in the row order on the window's connection,
// the whole statement on a connection of its own (the server scans in
// parallel itself).
bool DatasetLoader::startPgStatementBackground(Dataset &ds, pg_conn *pg, const QString &sql)
{
    const TableDef *def = ds.m_backgroundStatement && ds.m_allowBackground && !ds.m_splitTable.isEmpty() ? Schema::table(ds.m_splitTable) : nullptr;
    if (!def || def->primaryKey.isEmpty() || ds.m_conn->inTransaction() || !placeholderNames(sql).isEmpty())
        return false;
    const qint64 estimate = pgTableSize(*ds.m_conn, *def);
    if (estimate < backgroundRows)
        return false;
    const QString key = ds.m_conn->quote(def->name) + QLatin1Char('.') + ds.m_conn->quote(def->primaryKey);
    loadPostgres(ds, pg, firstRowsOf(ds, sql, key));
    auto bg = std::make_unique<Dataset::Background>();
    bg->pg = true;
    bg->file = pgConninfoOf(pg);
    bg->pgStatement = sql.toUtf8();
    bg->ncols = int(ds.m_columns.size());
    for (const auto &c : ds.m_columns)
        for (int h = 0; h < 2; ++h)
            bg->halves[h].push_back(std::make_unique<ColumnStore>(c->type()));
    for (auto &c : bg->halves[0])
        c->reserve(size_t(estimate + estimate / 8));
    bg->orderKeys = ds.rowOrderKeys();
    Dataset::Background *raw = bg.get();
    const auto done = whenDone(ds, raw);
    bg->threads[0] = std::thread([raw, done] { raw->read(0, done); });
    ds.m_background = std::move(bg);
    return true;
}

// While the rest is read: the first rows again in the order a sort asks for,
// so the top of the list is what it will be once every row is in.
void DatasetLoader::loadPreview(Dataset &ds, const QString &orderBy)
{
    const QByteArray sql = QStringLiteral("SELECT * FROM %1 ORDER BY %2, %3 LIMIT %4")
                               .arg(ds.m_conn->quote(ds.m_table), orderBy, ds.m_conn->quote(ds.m_keyColumn))
                               .arg(PreviewRows)
                               .toUtf8();
    std::vector<std::unique_ptr<ColumnStore>> fresh;
    std::vector<ColumnStore *> cols;
    for (int c = 0; c < ds.m_background->ncols; ++c) {
        fresh.push_back(std::make_unique<ColumnStore>(ds.m_columns[size_t(c)]->type()));
        cols.push_back(fresh.back().get());
    }
    int rows = 0;
    try {
        if (pg_conn *pg = ds.m_conn->pgHandle()) {
            pgRowsInto(pg, sql, cols, rows);
        } else if (sqlite3 *db = ds.m_conn->sqliteHandle()) {
            sqlite3_stmt *st = nullptr;
            struct Finalizer {
                sqlite3_stmt *&s;
                ~Finalizer() { sqlite3_finalize(s); }
            } fin{st};
            if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) != SQLITE_OK || sqlite3_column_count(st) != ds.m_background->ncols)
                return;
            stepInto(st, cols, rows, PreviewRows, {});
        } else {
            return;
        }
    } catch (const DataError &) {
        return; // the rows already shown stay
    }
    for (int c = 0; c < ds.m_background->ncols; ++c)
        ds.m_columns[size_t(c)] = std::move(fresh[size_t(c)]);
    ds.m_rowCount = rows;
    ds.m_rowState.assign(size_t(rows), quint8(Dataset::RowState::Unchanged));
    ds.touch();
}

namespace DatasetReading {

// About how many rows a table holds: the planner's estimate costs nothing;
// a table never analysed yet has none, and the span of its keys stands in.
qint64 pgTableSize(Connection &conn, const TableDef &def)
{
    const qint64 estimate = conn.scalar(QStringLiteral("SELECT reltuples::bigint FROM pg_class WHERE relname = ?"), QVariantList{def.name.toLower()}).toLongLong();
    const ColumnDef *key = def.column(def.primaryKey);
    if (estimate >= 0 || !key || (key->type != ColumnType::AutoNumber && key->type != ColumnType::Long))
        return std::max<qint64>(estimate, 0);
    const QString k = conn.quote(def.primaryKey);
    return conn.scalar(QStringLiteral("SELECT coalesce(max(%1) - min(%1) + 1, 0) FROM %2").arg(k, conn.quote(def.name))).toLongLong();
}

} // namespace DatasetReading
