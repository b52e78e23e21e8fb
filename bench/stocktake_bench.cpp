// The stocktake of a large department (bench/run --scale). Each command
// ends with one line:
//   RESULT ms=<the 90th percentile of the scans> peak_kb=<max RSS> ...
//
//   zentrav-bench stocktake-scan (--db F | --pg C) [--units N]
//       the 资产盘点 window opens a count of the bench's department (made
//       once: "盘点测速部", 100,000 items on the books moved into it), half
//       of whose items another desk has scanned already; then N codes (200
//       unless given) are scanned into the window: mostly items of the
//       department, some scanned before, some of another department, some
//       no item has. ms: from a code handed to the scan field to the window
//       painted with its answer, its counts and its five lists as they are
//       now (90th percentile; median_ms and max_ms beside it). open_ms: the
//       count opened and shown. The count is deleted again afterwards.
//   zentrav-bench stocktake-scan-raw (--db F | --pg C) [--units N]
//       the server's own time for the same statements, stepped by the
//       engine's C API: a scan's statements, the counts, and the rows of the
//       five lists that scan changes.
#include "benchsupport.h"
#include "common/scanfield.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "data/dialect.h"
#include "data/errors.h"
#include "data/states.h"
#include "login/loginsession.h"
#include "reference/itemlookup.h"
#include "stocktake/stocktake.h"
#include "stocktake/stocktakewindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <algorithm>
#include <cstdio>
#include <libpq-fe.h>
#include <sqlite3.h>

namespace {

// The department the bench counts, and how many items it holds.
const char *const BenchDeptId = "00FF";
const char *const BenchDeptName = "盘点测速部";
constexpr int BenchDeptItems = 100000;

struct Options {
    ConnectionParams params;
    int scans = 200;
};

// Makes the bench's department once: the first items on the books (by Id)
// move into it. Kept in the register for the runs after.
void ensureDepartment(Connection &conn)
{
    if (conn.scalar(QStringLiteral("select count(*) from Department where Id = ?"), QVariantList{QLatin1String(BenchDeptId)}).toInt() > 0)
        return;
    std::fprintf(stderr, "moving %d items into %s …\n", BenchDeptItems, BenchDeptName);
    Transaction tx(conn);
    conn.exec(QStringLiteral("insert into Department (Id, Code, Name, Parent_Id, Summary) values (?, ?, ?, '00', '')"),
              QVariantList{QLatin1String(BenchDeptId), QLatin1String(BenchDeptId), QString::fromUtf8(BenchDeptName)});
    // In steps of 5,000: on SQLite one statement over 100,000 items (each
    // firing the change stamp's trigger) fails with SQLITE_FULL once its
    // statement journal passes the 4 MiB kept in memory.
    qint64 after = 0;
    for (int moved = 0; moved < BenchDeptItems; moved += 5000) {
        const qint64 upTo = conn.scalar(QStringLiteral("select max(Id) from (select Id from Asset where %1 and Id > ? order by Id limit %2) t")
                                            .arg(ItemState::onBooksSql(QStringLiteral("State")))
                                            .arg(std::min(5000, BenchDeptItems - moved)),
                                        QVariantList{after})
                                .toLongLong();
        conn.exec(QStringLiteral("update Asset set Department = ? where Id > ? and Id <= ? and %1").arg(ItemState::onBooksSql(QStringLiteral("State"))),
                  QVariantList{QString::fromUtf8(BenchDeptName), after, upTo});
        after = upTo;
    }
    tx.commit();
    if (conn.engine() == Engine::PostgreSQL)
        conn.exec(QStringLiteral("analyze Asset"));
}

// The codes a run scans, in turn: of every 20, 16 items of the count not
// scanned yet, 2 scanned before, one of another department, one no item has.
QStringList codesToScan(Connection &conn, qint64 id, int n)
{
    QStringList unscanned, scanned, elsewhere;
    QSqlQuery q = conn.query(QStringLiteral("select i.Code, s.Id from StocktakeItem i left join StocktakeScan s "
                                            "on s.StocktakeId = i.StocktakeId and s.AssetId = i.AssetId where i.StocktakeId = ? order by i.AssetId"),
                             QVariantList{id});
    while (q.next())
        (q.value(1).isNull() ? unscanned : scanned) << q.value(0).toString();
    QSqlQuery o = conn.query(QStringLiteral("select Code from Asset where Department <> ? and %1 order by Id limit %2")
                                 .arg(ItemState::onBooksSql(QStringLiteral("State")))
                                 .arg(n),
                             QVariantList{QString::fromUtf8(BenchDeptName)});
    while (o.next())
        elsewhere << o.value(0).toString();
    QStringList out;
    for (int i = 0; i < n; ++i) {
        const int k = i % 20;
        const qsizetype spread = qsizetype(i) * 7919;
        if (k == 5 && !elsewhere.isEmpty())
            out << elsewhere[spread % elsewhere.size()];
        else if (k == 11)
            out << QStringLiteral("NOSUCH-%1").arg(i);
        else if ((k == 3 || k == 17) && !scanned.isEmpty())
            out << scanned[spread % scanned.size()];
        else if (!unscanned.isEmpty())
            out << unscanned.takeAt(spread % unscanned.size());
    }
    return out;
}

// A count of the bench's department, half of it scanned at another desk.
qint64 openHalfScanned(Connection &conn)
{
    const Stocktake::Header h =
        Stocktake::open(conn, {Stocktake::ScopeKind::Department, QLatin1String(BenchDeptId), false}, QStringLiteral("测速"));
    Transaction tx(conn);
    const int scanned = conn.exec(QStringLiteral("insert into StocktakeScan (StocktakeId, Code, AssetId, ScannedAt, ScannedBy, Repeats, Expected) "
                                                 "select StocktakeId, Code, AssetId, ?, '另一台', 0, 1 from StocktakeItem "
                                                 "where StocktakeId = ? and AssetId % 2 = 0"),
                                  QVariantList{QDateTime::currentDateTime(), h.id});
    conn.exec(QStringLiteral("update Stocktake set ScanCount = ?, FoundCount = ? where Id = ?"), QVariantList{scanned, scanned, h.id});
    tx.commit();
    if (conn.engine() == Engine::PostgreSQL)
        conn.exec(QStringLiteral("analyze StocktakeItem, StocktakeScan"));
    return h.id;
}

void dropCount(Connection &conn, qint64 id)
{
    conn.exec(QStringLiteral("delete from StocktakeScan where StocktakeId = ?"), QVariantList{id});
    conn.exec(QStringLiteral("delete from StocktakeItem where StocktakeId = ?"), QVariantList{id});
    conn.exec(QStringLiteral("delete from Stocktake where Id = ?"), QVariantList{id});
}

struct Spread {
    qint64 p90 = 0, median = 0, max = 0;
};

Spread spread(std::vector<qint64> v)
{
    Spread s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.p90 = v[std::min(v.size() - 1, v.size() * 9 / 10)];
    s.median = v[v.size() / 2];
    s.max = v.back();
    return s;
}

void result(const Spread &s, const QString &extra)
{
    std::printf("RESULT ms=%lld peak_kb=%ld median_ms=%lld max_ms=%lld %s\n", s.p90, peakKb(), s.median, s.max, qPrintable(extra));
    std::fflush(stdout);
}

int scanInWindow(const Options &o)
{
    Connection conn;
    conn.open(o.params, Connection::NoFlags);
    ensureDepartment(conn);
    LoginSession s;
    s.LoginCode = QStringLiteral("Admin");
    s.LoginName = QStringLiteral("测速");
    s.LoginRights = 3;
    LoginSession::set(s);
    StocktakeWindow w(&conn);
    w.resize(1200, 800);
    w.show();
    paint(w);
    const qint64 id = openHalfScanned(conn);
    const QStringList codes = codesToScan(conn, id, o.scans);
    std::vector<qint64> times, answers;
    QElapsedTimer t;
    t.start();
    w.showCount(id);
    paint(w);
    const qint64 openMs = t.elapsed();
    for (const QString &code : codes) {
        t.restart();
        w.scanField()->scan(code);
        answers.push_back(t.elapsed());
        w.readListsIfStale();
        paint(w);
        times.push_back(t.elapsed());
    }
    const Stocktake::Counts c = w.shownCounts();
    int listed = 0;
    for (Stocktake::ListKind k : {Stocktake::ListKind::Expected, Stocktake::ListKind::Found, Stocktake::ListKind::Missing,
                                  Stocktake::ListKind::Misplaced, Stocktake::ListKind::Unknown})
        listed += w.rows(k)->recordCount();
    dropCount(conn, id);
    result(spread(times), QStringLiteral("answer_median_ms=%1 open_ms=%2 scans=%3 items=%4 found=%5 listed=%6")
                              .arg(spread(answers).median)
                              .arg(openMs)
                              .arg(codes.size())
                              .arg(c.expected)
                              .arg(c.found)
                              .arg(listed));
    return 0;
}

// ---- the raw side: the same statements through the engine's C API ----

// Runs one statement with `?` parameters (texts) and steps every row.
class Raw {
public:
    explicit Raw(Connection &conn) : m_pg(conn.pgHandle()), m_lite(conn.sqliteHandle()) {}
    void run(const QString &sql, const QList<QByteArray> &values)
    {
        if (m_pg) {
            QString text;
            int n = 0;
            for (QChar ch : sql)
                text += ch == QLatin1Char('?') ? QStringLiteral("$%1").arg(++n) : QString(ch);
            std::vector<const char *> ptrs;
            for (const QByteArray &v : values)
                ptrs.push_back(v.isNull() ? nullptr : v.constData());
            PGresult *res = PQexecParams(m_pg, text.toUtf8().constData(), int(ptrs.size()), nullptr, ptrs.data(), nullptr, nullptr, 0);
            const ExecStatusType st = PQresultStatus(res);
            const QString error = QString::fromUtf8(PQresultErrorMessage(res));
            PQclear(res);
            if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK)
                throw DataError(error);
            return;
        }
        sqlite3_stmt *stmt = nullptr;
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(m_lite, text.constData(), int(text.size()), &stmt, nullptr) != SQLITE_OK)
            throw DataError(QString::fromUtf8(sqlite3_errmsg(m_lite)));
        for (int i = 0; i < values.size(); ++i)
            values[i].isNull() ? sqlite3_bind_null(stmt, i + 1) : sqlite3_bind_text(stmt, i + 1, values[i].constData(), int(values[i].size()), SQLITE_TRANSIENT);
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE)
            throw DataError(QString::fromUtf8(sqlite3_errmsg(m_lite)));
    }

private:
    pg_conn *m_pg;
    sqlite3 *m_lite;
};

int scanRaw(const Options &o)
{
    Connection conn;
    conn.open(o.params, Connection::NoFlags);
    ensureDepartment(conn);
    const qint64 id = openHalfScanned(conn);
    const QStringList codes = codesToScan(conn, id, o.scans);
    const bool pg = conn.engine() == Engine::PostgreSQL;
    const QByteArray idText = QByteArray::number(id);
    const QByteArray now = Dialect::canonicalDateTime(QDateTime::currentDateTime()).toUtf8();
    Raw raw(conn);
    std::vector<qint64> times;
    QElapsedTimer t;
    for (const QString &code : codes) {
        // What the item is (outside the timing: the same lookup as ours).
        const std::optional<FoundItem> item = ItemLookup::byCode(conn, code);
        const QByteArray c = item ? item->code.toUtf8() : code.toUtf8();
        const QByteArray assetId = item ? QByteArray::number(item->id) : QByteArray();
        const QByteArray ids = conn.dialect().idList(item ? std::vector<qint64>{item->id} : std::vector<qint64>{}).toUtf8();
        const QByteArray lastScan = conn.scalar(QStringLiteral("select coalesce(max(Id), 0) from StocktakeScan where StocktakeId = ?"), QVariantList{id})
                                        .toString()
                                        .toUtf8();
        t.start();
        raw.run(pg ? QStringLiteral("begin") : QStringLiteral("begin immediate"), {});
        raw.run(QStringLiteral("select State, Code from Stocktake where Id = ?") + (pg ? QStringLiteral(" for no key update") : QString()), {idText});
        raw.run(ItemLookup::byCodeStatement(), {code.toUtf8()});
        raw.run(QStringLiteral("select count(*) from StocktakeItem where StocktakeId = ? and AssetId = ?"), {idText, assetId});
        raw.run(QStringLiteral("insert into StocktakeScan (StocktakeId, Code, AssetId, ScannedAt, ScannedBy, Repeats, Expected) "
                               "values (?, ?, ?, ?, 'raw', 0, 0) on conflict (StocktakeId, Code) do nothing"),
                {idText, c, assetId, now});
        raw.run(QStringLiteral("update Stocktake set ScanCount = ScanCount + 1 where Id = ?"), {idText});
        raw.run(QStringLiteral("select Id, ScannedAt, ScannedBy from StocktakeScan where StocktakeId = ? and Code = ?"), {idText, c});
        raw.run(QStringLiteral("commit"), {});
        raw.run(Stocktake::countsSql(conn), {idText});
        raw.run(QStringLiteral("select Id, AssetId from StocktakeScan where StocktakeId = ? and Id > ?"), {idText, lastScan});
        for (Stocktake::ListKind k : {Stocktake::ListKind::Expected, Stocktake::ListKind::Found, Stocktake::ListKind::Missing,
                                      Stocktake::ListKind::Misplaced, Stocktake::ListKind::Unknown}) {
            QString sql = Stocktake::listRowsSql(conn, k);
            QList<QByteArray> values;
            // ":id" and ":ids" in the order they stand.
            for (qsizetype at = sql.indexOf(QLatin1Char(':')); at >= 0; at = sql.indexOf(QLatin1Char(':'), at)) {
                const bool many = sql.mid(at, 4) == QLatin1String(":ids");
                sql.replace(at, many ? 4 : 3, QStringLiteral("?"));
                values << (many ? ids : idText);
            }
            raw.run(sql, values);
        }
        times.push_back(t.elapsed());
    }
    dropCount(conn, id);
    result(spread(times), QStringLiteral("scans=%1").arg(codes.size()));
    return 0;
}

} // namespace

int stocktakeBench(const QString &command, const QStringList &args)
{
    Options o;
    QString db, pg;
    for (int i = 0; i < args.size(); ++i) {
        const auto next = [&] { return i + 1 < args.size() ? args[++i] : QString(); };
        if (args[i] == QLatin1String("--db")) db = next();
        else if (args[i] == QLatin1String("--pg")) pg = next();
        else if (args[i] == QLatin1String("--units")) o.scans = next().toInt();
    }
    if (db.isEmpty() == pg.isEmpty() || o.scans <= 0) {
        std::fprintf(stderr, "usage: zentrav-bench %s (--db F | --pg C) [--units N]\n", qPrintable(command));
        return 2;
    }
    o.params = pg.isEmpty() ? ConnectionParams::sqlite(db) : ConnectionParams::fromPgString(pg);
    try {
        if (command == QLatin1String("stocktake-scan-raw"))
            return scanRaw(o);
        return scanInWindow(o);
    } catch (const DataError &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.fullText()));
        return 1;
    }
}
