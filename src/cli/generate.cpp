// zentrav-cli generate (--db FILE | --pg CONNINFO) --items N [--bills M] [--seed S]
//
// A synthetic register for benchmarks and trials: a category tree three
// levels deep, departments, staff, code tables, items spread over categories
// and states, and bills of every kind in every state over several years.
// The same seed gives the same register, on SQLite or on a PostgreSQL server
// (an empty database). Rows go in in one transaction: through prepared
// sqlite3 statements, or through COPY to a server, so a million items take
// seconds, ten million a few minutes.
#include "cli/arguments.h"
#include "cli/commands.h"
#include "data/connection.h"
#include "data/copytext.h"
#include "data/errors.h"
#include "data/schema.h"
#include "data/states.h"

#include <QDate>
#include <algorithm>
#include <cstring>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QTextStream>
#include <random>
#include <sqlite3.h>
#include <vector>

namespace {

// One table's rows, written as they are made: on SQLite through one
// prepared statement; on PostgreSQL gathered in COPY's text form and sent
// some megabytes at a time, each batch one COPY in the generator's
// transaction, since a statement per row would cost a round trip to the
// server each. A `numbered` table's Id is counted here on PostgreSQL, from
// `firstId` as SQLite numbers the rows of a table holding firstId - 1 rows,
// so run() gives it on both.
class Rows {
public:
    Rows(Connection &conn, const char *table, const char *columns, bool numbered = false, qint64 firstId = 1)
        : m_conn(conn), m_table(QString::fromLatin1(table)), m_numbered(numbered), m_nextId(firstId)
    {
        for (const QString &c : QString::fromLatin1(columns).split(QLatin1Char(',')))
            m_columns << c.trimmed();
        if (sqlite3 *db = conn.sqliteHandle()) {
            QStringList quoted, marks;
            for (const QString &c : std::as_const(m_columns)) {
                quoted << conn.quote(c);
                marks << QStringLiteral("?");
            }
            const QByteArray sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                       .arg(conn.quote(m_table), quoted.join(QLatin1Char(',')), marks.join(QLatin1Char(',')))
                                       .toUtf8();
            if (sqlite3_prepare_v2(db, sql.constData(), -1, &m_st, nullptr) != SQLITE_OK)
                throw DataError(QString::fromUtf8(sqlite3_errmsg(db)));
        } else if (m_numbered) {
            m_columns.prepend(QStringLiteral("Id"));
        }
    }
    ~Rows() { sqlite3_finalize(m_st); }
    Rows(const Rows &) = delete;
    Rows &operator=(const Rows &) = delete;

    Rows &text(const QByteArray &v)
    {
        if (m_st) {
            sqlite3_bind_text(m_st, ++m_i, v.constData(), int(v.size()), SQLITE_TRANSIENT);
            return *this;
        }
        appendCopyText(field(), v);
        return *this;
    }
    Rows &text(const char *v) { return text(QByteArray::fromRawData(v, qsizetype(std::strlen(v)))); }
    Rows &integer(qint64 v)
    {
        if (m_st)
            sqlite3_bind_int64(m_st, ++m_i, v);
        else
            field() += QByteArray::number(v);
        return *this;
    }
    Rows &real(double v)
    {
        if (m_st)
            sqlite3_bind_double(m_st, ++m_i, v);
        else
            field() += QByteArray::number(v, 'g', QLocale::FloatingPointShortest);
        return *this;
    }
    Rows &null()
    {
        if (m_st)
            sqlite3_bind_null(m_st, ++m_i);
        else
            field() += "\\N";
        return *this;
    }
    Rows &date(const QDate &d) { return d.isValid() ? text(d.toString(QStringLiteral("yyyy-MM-dd 00:00:00")).toLatin1()) : null(); }
    // Ends the row; its Id (PostgreSQL: only a numbered table's).
    qint64 run()
    {
        m_i = 0;
        if (m_st) {
            if (sqlite3_step(m_st) != SQLITE_DONE)
                throw DataError(QString::fromUtf8(sqlite3_errmsg(m_conn.sqliteHandle())));
            sqlite3_reset(m_st);
            return sqlite3_last_insert_rowid(m_conn.sqliteHandle());
        }
        m_copy += '\n';
        if (m_copy.size() >= (8 << 20))
            flush();
        return m_numbered ? m_nextId - 1 : 0;
    }
    // Sends the rows gathered for the server; every Rows ends with it.
    void flush()
    {
        if (!m_copy.isEmpty())
            m_conn.copyText(m_table, m_columns, m_copy);
        m_copy.clear();
    }

private:
    QByteArray &field()
    {
        if (m_i++)
            m_copy += '\t';
        else if (m_numbered)
            m_copy += QByteArray::number(m_nextId++) + '\t';
        return m_copy;
    }

    Connection &m_conn;
    QString m_table;
    QStringList m_columns;
    bool m_numbered;
    sqlite3_stmt *m_st = nullptr;
    int m_i = 0;
    QByteArray m_copy;
    qint64 m_nextId;
};

const char *const Units[] = {"台", "件", "套", "张", "把", "个"};
const char *const Positions[] = {"一楼库房", "二楼办公室", "三楼301室", "三楼机房", "四楼会议室", "地下仓库"};
const char *const AddModes[] = {"购入", "调入", "捐赠", "自制"};
const char *const DecModes[] = {"报废", "调出", "丢失", "出售"};
const char *const Factories[] = {"联想集团", "华为技术", "海尔集团", "得力文具", "格力电器", "惠普公司"};
const char *const Firms[] = {"北京某某科技有限公司", "上海某某贸易公司", "广州某某办公设备公司", "本地供应站"};
const char *const Kinds[] = {"计算机", "打印机", "办公桌", "文件柜", "空调", "投影仪", "复印机", "电话机", "沙发", "书架", "相机", "服务器"};
const char *const Sub[] = {"甲型", "乙型", "丙型", "丁型", "戊型", "己型", "庚型"};
const char *const Surnames[] = {"张", "王", "李", "赵", "刘", "陈", "杨", "黄", "周", "吴"};
const char *const Given[] = {"伟", "芳", "娜", "敏", "静", "强", "磊", "洋", "艳", "军", "杰", "勇"};
const char *const Depts[] = {"财务部", "人事部", "信息中心", "行政办公室", "后勤保障部", "市场部"};
const char *const SubDepts[] = {"一科", "二科", "三科"};
const char *const Techs[] = {"良好", "完好", "一般", "待修"};

QByteArray hex2(int v) { return QByteArray::number(v, 16).toUpper().rightJustified(2, '0'); }

// Progress of a long run on stderr: a line every few seconds saying how many
// of the items or bills are written, and what the run does after them (a
// server's VACUUM ANALYZE of ten million items takes minutes). A run over
// within the first interval says nothing. The clock is read once every 1024
// rows, nothing a million rows would feel. ZENTRAV_PROGRESS_MS sets the
// interval (3000 ms unless set; 0: at every 1024 rows).
class Progress {
public:
    Progress() : m_interval(qEnvironmentVariableIsSet("ZENTRAV_PROGRESS_MS") ? qEnvironmentVariableIntValue("ZENTRAV_PROGRESS_MS") : 3000)
    {
        m_started.start();
    }
    // `done` of `total` rows of `what` (物品, 单据) are written.
    void rows(const char *what, qint64 done, qint64 total)
    {
        if ((done & 1023) != 0 && done != total)
            return;
        const qint64 now = m_started.elapsed();
        if (done == total ? !m_told : now - m_last < m_interval)
            return;
        tell(QStringLiteral("已写入%1 %2 / %3（%4 秒）").arg(QString::fromUtf8(what)).arg(done).arg(total).arg(now / 1000));
    }
    // A step after the rows, told once the run has told anything.
    void step(const QString &text)
    {
        if (m_told || m_started.elapsed() >= m_interval)
            tell(text);
    }

private:
    void tell(const QString &line)
    {
        cliErr() << line << Qt::endl;
        m_told = true;
        m_last = m_started.elapsed();
    }
    QElapsedTimer m_started;
    qint64 m_interval;
    qint64 m_last = 0;
    bool m_told = false;
};

struct Generator {
    Connection &db;
    Progress &progress;
    std::mt19937_64 rng;
    QDate today;
    QHash<QByteArray, int> daySeq; // table + day -> last sequence
    std::vector<QByteArray> leafTypes, deptNames, staffNames;
    std::vector<QByteArray> leafNames; // an item's name after its category: 计算机（甲型）
    qint64 acquisitions = 0;           // the tallied acquisitions that brought the items in

    int leaf() { return pick(int(leafTypes.size())); }

    int pick(int n) { return int(rng() % quint64(n)); }
    template <size_t N> const char *any(const char *const (&a)[N]) { return a[pick(int(N))]; }
    QDate dayWithin(int years) { return today.addDays(-pick(365 * years)); }
    // A bill's day: a quarter of them in the last six weeks, so that the
    // windows, which open on the last month, show a working register.
    QDate billDay() { return pick(4) == 0 ? today.addDays(-pick(42)) : dayWithin(6); }
    QByteArray billCode(const char *table, const QDate &d)
    {
        const QByteArray day = d.toString(QStringLiteral("yyyyMMdd")).toLatin1();
        const int n = ++daySeq[QByteArray(table) + day];
        return day + QByteArray::number(n).rightJustified(2, '0');
    }

    void reference()
    {
        for (const auto &[table, names, count] : {std::tuple{"Units", Units, 6}, std::tuple{"Positions", Positions, 6},
                                                  std::tuple{"AddMode", AddModes, 4}, std::tuple{"DecMode", DecModes, 4},
                                                  std::tuple{"Factory", Factories, 6}, std::tuple{"Firm", Firms, 4}}) {
            Rows s(db, table, "Name");
            for (int i = 0; i < count; ++i)
                s.text(names[i]).run();
            s.flush();
        }
        Rows type(db, "AssetType", "Id, Code, Name, Parent_Id");
        type.text("00").text("00").text("全部分类").null().run();
        for (int k = 0; k < 12; ++k) {
            const QByteArray id = "00" + hex2(k + 1);
            type.text(id).text(id.mid(2)).text(Kinds[k]).text("00").run();
            for (int j = 0; j < 7; ++j) {
                const QByteArray leaf = id + hex2(j + 1);
                type.text(leaf).text(leaf.mid(2)).text(QByteArray(Sub[j]) + Kinds[k]).text(id).run();
                leafTypes.push_back(leaf);
                leafNames.push_back(QByteArray(Kinds[k]) + "（" + Sub[j] + "）");
            }
        }
        type.flush();
        Rows dept(db, "Department", "Id, Code, Name, Parent_Id, Summary");
        dept.text("00").text("00").text("本单位").null().text("").run();
        std::vector<QByteArray> deptIds;
        for (int k = 0; k < 6; ++k) {
            const QByteArray id = "00" + hex2(k + 1);
            dept.text(id).text(id).text(Depts[k]).text("00").text("").run();
            deptNames.push_back(Depts[k]);
            for (int j = 0; j < 3; ++j) {
                const QByteArray sub = id + hex2(j + 1);
                const QByteArray name = QByteArray(Depts[k]) + SubDepts[j];
                dept.text(sub).text(sub).text(name).text(id).text("").run();
                deptNames.push_back(name);
                deptIds.push_back(sub);
            }
        }
        dept.flush();
        Rows staff(db, "Staffer", "Code, Name, Dept_Id, Sex, czqx, Pass");
        for (int i = 0; i < 200; ++i) {
            const QByteArray name = QByteArray(Surnames[i % 10]) + Given[(i / 10) % 12] + (i >= 120 ? Given[i % 12] : "");
            staff.text("S" + QByteArray::number(i + 1).rightJustified(4, '0')).text(name).text(deptIds[size_t(pick(int(deptIds.size())))])
                .text(i % 2 ? "女" : "男").integer(1 + pick(3)).text("").run();
            staffNames.push_back(name);
        }
        staff.flush();
    }

    // Items, and the acquisition bills that brought them in.
    std::vector<std::pair<qint64, int>> items(int n) // id, state
    {
        Rows bill(db, "Asset_Add",
                  "Code, Transactor, Checker, Controller, BuildDate, Type, Name, Unit, Price, Model, Manufacturer, BuyDate, Firm, Makeof, "
                  "AppType, AddNumber, State",
                  true);
        Rows item(db, "Asset",
                  "Code, Name, Add_Id, Type, Unit, Price, Model, Manufacturer, ManufactureDate, BuyDate, BuildDate, Firm, Transactor, "
                  "AppType, NumberofYear, Makeof, Place, Department, keeper, User, State, TechnicalState, Summary, DiscardDate, spare, "
                  "DepreType, DecType, DiscardCause, ManufactureCode",
                  true);
        std::vector<std::pair<qint64, int>> out;
        out.reserve(size_t(n));
        QHash<QByteArray, int> seq;
        int made = 0;
        while (made < n) {
            const int t = leaf();
            const QByteArray type = leafTypes[size_t(t)], name = leafNames[size_t(t)];
            const int batch = std::min(n - made, 1 + pick(20));
            const QDate bought = dayWithin(10);
            const double price = 50 + pick(2000000) / 100.0;
            const char *unit = any(Units), *factory = any(Factories), *firm = any(Firms), *mode = any(AddModes);
            const QByteArray transactor = staffNames[size_t(pick(200))];
            const QByteArray model = "M-" + QByteArray::number(100 + pick(900));
            const qint64 billId = bill.text(billCode("Asset_Add", bought)).text(transactor).text(staffNames[size_t(pick(200))])
                                      .text("系统管理员").date(bought).text(type).text(name).text(unit).real(price).text(model)
                                      .text(factory).date(bought).text(firm).text("标准配置").text(mode).integer(batch).integer(BillState::Tallied).run();
            ++acquisitions;
            for (int i = 0; i < batch; ++i, ++made) {
                const int r = pick(100);
                const int state = r < 50   ? ItemState::InUse
                                  : r < 85 ? ItemState::InUsePlaced
                                  : r < 90 ? ItemState::Lent
                                  : r < 93 ? ItemState::InRepair
                                           : ItemState::WrittenOff;
                const QDate discard = state == ItemState::WrittenOff ? bought.addDays(pick(std::max<qint64>(1, bought.daysTo(today)))) : QDate();
                item.text(type + QByteArray::number(++seq[type]).rightJustified(4, '0')).text(name).integer(billId).text(type).text(unit)
                    .real(price).text(model).text(factory).date(bought.addDays(-pick(200))).date(bought).date(bought).text(firm)
                    .text(transactor);
                item.text(mode);
                pick(4) ? item.integer(std::array<int, 3>{60, 96, 120}[size_t(pick(3))]) : item.null();
                item.text("标准配置").text(any(Positions));
                state >= ItemState::InUsePlaced && state <= ItemState::InRepair ? item.text(deptNames[size_t(pick(int(deptNames.size())))]) : item.text("");
                item.text(staffNames[size_t(pick(200))]);
                state == ItemState::Lent ? item.text(staffNames[size_t(pick(200))]) : item.text("");
                item.integer(state).text(any(Techs)).text("").date(discard);
                pick(3) ? item.real(5) : item.null();
                item.integer(pick(3));
                state == ItemState::WrittenOff ? item.text(any(DecModes)).text("使用年限已满") : item.null().null();
                const qint64 id = item.text("SN" + QByteArray::number(qint64(rng() % 100000000))).run();
                out.emplace_back(id, state);
                progress.rows("物品", made + 1, n);
            }
        }
        bill.flush();
        item.flush();
        return out;
    }

    void bills(int m, const std::vector<std::pair<qint64, int>> &items)
    {
        if (m <= 0 || items.empty())
            return;
        std::vector<qint64> byState[ItemState::Highest + 1];
        for (const auto &[id, st] : items)
            byState[st].push_back(id);
        auto anyItem = [&](int st) {
            const auto &v = byState[st].empty() ? byState[ItemState::InUse] : byState[st];
            return v.empty() ? items[0].first : v[size_t(pick(int(v.size())))];
        };
        auto person = [&] { return staffNames[size_t(pick(200))]; };
        auto dept = [&] { return deptNames[size_t(pick(int(deptNames.size())))]; };

        Rows move(db, "Asset_Move", "Id, Code, MoveDate, FromDept, FromMgr, ToDept, ToMgr, Controller, BuildDate, Manager, Summary, State");
        Rows line(db, "Asset_Move_Item", "MoveId, AssetId, keeper, Place, TechnicalState");
        Rows loan(db, "Asset_Loan",
                  "Code, AssetId, LoanDate, Loaner, LoanDept, Loankeeper, LoanTechState, IntendBackDate, BackDate, Backer, BackKeeper, "
                  "BackTechState, State");
        Rows service(db, "Asset_Service", "Code, AssetId, ServiceDate, ServiceDept, Deliver, Cause, IntendBackDate, BackDate, Fee, BackKeeper, State");
        Rows discard(db, "Asset_Discard", "Code, AssetId, DecType, DecDate, Cause, Manager, Transactor, Controller, BuildDate, State");
        // The bills' Ids go on after those of the items' acquisitions.
        Rows add(db, "Asset_Add", "Code, Controller, BuildDate, Type, Name, Unit, Price, AddNumber, BuyDate, State", true, acquisitions + 1);
        QHash<qint64, bool> moveIds;
        for (int b = 0; b < m; ++b) {
            const QDate d = billDay();
            const int kind = pick(10);
            const bool untallied = pick(20) == 0;
            if (kind < 3) { // transfers with one to three lines
                qint64 id;
                do
                    id = qint64(rng() % 2147483647);
                while (moveIds.contains(id));
                moveIds.insert(id, true);
                move.integer(id).text(billCode("Asset_Move", d)).date(d).text(dept()).text(person()).text(dept()).text(person())
                    .text("系统管理员").date(d).text(person()).text("").integer(untallied ? BillState::Untallied : BillState::Tallied).run();
                for (int k = 0, n = 1 + pick(3); k < n; ++k)
                    line.integer(id).integer(anyItem(ItemState::InUsePlaced)).text(person()).text(any(Positions)).text(any(Techs)).run();
            } else if (kind < 6) { // loans: out, returned, or not yet tallied
                // Only recent loans are still out, as in a register kept up to date.
                const int st = untallied ? BillState::Untallied
                                         : (d.daysTo(today) <= 75 && pick(2) ? BillState::Tallied : BillState::Returned);
                loan.text(billCode("Asset_Loan", d)).integer(anyItem(st == BillState::Tallied ? ItemState::Lent : ItemState::InUse)).date(d).text(person()).text(dept()).text(person())
                    .text(any(Techs)).date(d.addDays(30));
                st == BillState::Returned ? loan.date(std::min(today, d.addDays(pick(60)))).text(person()).text(person()).text(any(Techs)) : loan.null().null().null().null();
                loan.integer(st).run();
            } else if (kind < 8) { // repairs
                const int st = untallied ? BillState::Untallied
                                         : (d.daysTo(today) <= 45 && pick(2) ? BillState::Tallied : BillState::Returned);
                service.text(billCode("Asset_Service", d)).integer(anyItem(st == BillState::Tallied ? ItemState::InRepair : ItemState::InUse)).date(d).text("维修服务中心").text(person())
                    .text("故障").date(d.addDays(14));
                st == BillState::Returned ? service.date(std::min(today, d.addDays(pick(30)))).real(pick(100000) / 100.0).text(person()) : service.null().null().null();
                service.integer(st).run();
            } else if (kind < 9) { // write-offs
                discard.text(billCode("Asset_Discard", d)).integer(anyItem(untallied ? ItemState::InUse : ItemState::WrittenOff)).text(any(DecModes)).date(d).text("使用年限已满")
                    .text(person()).text(person()).text("系统管理员").date(d).integer(untallied ? BillState::Untallied : BillState::Tallied).run();
            } else { // acquisition bills not yet tallied
                const int t = leaf();
                add.text(billCode("Asset_Add", d)).text("系统管理员").date(d).text(leafTypes[size_t(t)])
                    .text(leafNames[size_t(t)]).text(any(Units)).real(100 + pick(10000)).integer(1 + pick(10)).date(d).integer(BillState::Untallied).run();
            }
            progress.rows("单据", b + 1, m);
        }
        for (Rows *r : {&move, &line, &loan, &service, &discard, &add})
            r->flush();
    }
};

const char *const Usage =
    "用法: zentrav-cli generate (--db FILE | --pg \"host=… dbname=… user=…\") --items N [--bills M] [--seed S] [--today YYYY-MM-DD]";

QList<CliOption> options()
{
    return cliRegisterOptions() + QList<CliOption>{{QStringLiteral("--items"), QStringLiteral("N")},
                                                   {QStringLiteral("--bills"), QStringLiteral("M")},
                                                   {QStringLiteral("--seed"), QStringLiteral("S")},
                                                   {QStringLiteral("--today"), QStringLiteral("YYYY-MM-DD")}};
}

// A server's register after the rows went in with their own Ids: each
// autonumber goes on after the highest Id, and the planner learns the
// tables' sizes and the visibility map is set, as for a register in use.
void settleServer(Connection &conn)
{
    for (const TableDef &t : Schema::tables())
        for (const ColumnDef &c : t.columns)
            if (c.type == ColumnType::AutoNumber)
                conn.scalar(QStringLiteral("SELECT setval(pg_get_serial_sequence(?, ?), COALESCE((SELECT max(%1) FROM %2), 0) + 1, false)")
                                .arg(conn.quote(c.name), conn.quote(t.name)),
                            QVariantList{conn.quote(t.name), c.name.toLower()});
}

int generate(const QStringList &args)
{
    QTextStream &err = cliErr(), &out = cliOut();
    CliArguments a;
    if (const CliRefusal r = CliReader{options()}.read(args, a))
        return cliRefuse(QStringLiteral("generate: ") + r.text());
    qint64 items = -1, bills = 0, seed = 1;
    for (const auto &[option, number] : {std::pair{"--items", &items}, std::pair{"--bills", &bills}, std::pair{"--seed", &seed}}) {
        bool ok = true;
        if (a.has(QLatin1String(option)))
            *number = a.value(QLatin1String(option)).toLongLong(&ok);
        if (!ok)
            return cliRefuse(QStringLiteral("generate: 参数有误：%1").arg(QLatin1String(option)));
    }
    // The register's "today": its bills reach up to it. The benchmarks fix it
    // so that their figures compare from run to run.
    QDate today = QDate::currentDate();
    if (a.has(QStringLiteral("--today"))) {
        today = QDate::fromString(a.value(QStringLiteral("--today")), Qt::ISODate);
        if (!today.isValid())
            return cliRefuse(QStringLiteral("generate: 参数有误：--today"));
    }
    CliRegister reg;
    QString problem;
    if (!cliRegister(a, reg, problem) || items < 0 || bills < 0 || items > 50000000)
        return cliRefuse(QString::fromUtf8(Usage));
    if (reg.isSqlite() && QFileInfo::exists(reg.db) && QFileInfo(reg.db).size() > 0) {
        err << "文件已存在，不会覆盖：" << reg.db << Qt::endl;
        return 1;
    }
    QElapsedTimer t;
    t.start();
    Connection conn;
    try {
        conn.open(reg.params);
        if (!reg.isSqlite() && Schema::inspect(conn) != Schema::State::Empty) {
            err << "数据库里已有数据表，不会覆盖：" << reg.params.describe() << Qt::endl;
            return 1;
        }
        Schema::create(conn);
        Progress progress;
        Generator g{conn, progress, std::mt19937_64(quint64(seed)), today, {}, {}, {}, {}, {}};
        Transaction tx(conn);
        g.reference();
        const auto made = g.items(int(items));
        g.bills(int(bills), made);
        progress.step(QStringLiteral("正在提交……"));
        if (!reg.isSqlite())
            settleServer(conn);
        tx.commit();
        if (!reg.isSqlite()) {
            progress.step(QStringLiteral("正在整理数据库（VACUUM ANALYZE）……"));
            conn.exec(QStringLiteral("VACUUM ANALYZE"));
        }
    } catch (const DataError &e) {
        err << e.fullText() << Qt::endl;
        return 1;
    }
    out << "已生成 " << items << " 件物品、" << bills << " 张单据，用时 " << t.elapsed() / 1000.0 << " 秒："
        << (reg.isSqlite() ? reg.db : reg.params.describe()) << Qt::endl;
    return 0;
}

} // namespace

CliCommand generateCommand()
{
    return {QStringLiteral("generate"), QStringLiteral("生成一个试用或测速用的数据库（同一个 --seed 生成同样的数据）"),
            QString::fromUtf8(Usage), options(), {}, generate};
}
