#include "bills/tally.h"
#include "common/helpers.h"
#include "common/itemcodes.h"
#include "data/connection.h"
#include "data/errors.h"
#include "data/money.h"
#include "data/schema.h"
#include "data/states.h"
#include "data/textwidth.h"

#include <QSqlRecord>
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

namespace {

struct Refusal {
    QString message;
};

// A bill row read inside the tally's transaction, columns by name.
struct Row {
    QVariantMap values;
    QVariant operator[](const char *name) const
    {
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            if (it.key().compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return it.value();
        return {};
    }
    QString text(const char *name) const { return (*this)[name].toString(); }
    bool empty(const char *name) const
    {
        const QVariant v = (*this)[name];
        if (v.isNull())
            return true;
        // A date the driver could not read (PostgreSQL's infinity) is there, not empty.
        if (v.typeId() == QMetaType::QDateTime || v.typeId() == QMetaType::QDate)
            return false;
        return v.toString().trimmed().isEmpty();
    }
};

// The caption of a bill column, for refusals that name it.
QString label(const QString &table, const char *column)
{
    const ColumnDef *c = Schema::column(table, QLatin1String(column));
    return c && !c->label.isEmpty() ? c->label : QLatin1String(column);
}

// A date column of the bill as the ledger will hold it: null when empty. A
// value that does not read as a date (text a register may hold from another
// program, PostgreSQL's infinity) refuses the bill, naming the column: an item
// with such a date would drop out of every list that reads it.
QVariant billDate(const Row &bill, const QString &table, const char *column)
{
    const QVariant v = bill[column];
    if (v.isNull() || (v.typeId() == QMetaType::QString && v.toString().trimmed().isEmpty()))
        return QVariant();
    QDateTime dt;
    if (v.typeId() == QMetaType::QDateTime)
        dt = v.toDateTime();
    else if (v.typeId() == QMetaType::QDate)
        dt = QDateTime(v.toDate(), QTime(0, 0));
    else
        dt = Dialect::parseDateTime(v.toString());
    if (!dt.isValid() || dt.date().year() < 1 || dt.date().year() > 9999)
        throw Refusal{QStringLiteral("“%1”不是有效的日期，不可登帐！").arg(label(table, column))};
    // The bill's dates are days: a time another program left on one would
    // put the item on the wrong side of a list that ends that day.
    return QDateTime(dt.date(), QTime(0, 0));
}

// A money or number column: empty is 0; text that is not a finite number refuses the bill.
double billNumber(const Row &bill, const QString &table, const char *column)
{
    const QVariant v = bill[column];
    if (bill.empty(column))
        return 0.0;
    bool ok = false;
    const double d = v.toString().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(d))
        throw Refusal{QStringLiteral("“%1”不是有效的数字，不可登帐！").arg(label(table, column))};
    if (Money::isField(QLatin1String(column)))
        if (const QString refused = Money::refusal(label(table, column), d); !refused.isEmpty())
            throw Refusal{refused + QStringLiteral("不可登帐！")};
    return d;
}

QString forUpdate(Connection &conn)
{
    // SQLite already holds the write lock from BEGIN IMMEDIATE.
    return conn.engine() == Engine::PostgreSQL ? QStringLiteral(" FOR UPDATE") : QString();
}

std::optional<Row> readRow(Connection &conn, const QString &table, qint64 id)
{
    QSqlQuery q = conn.query(QStringLiteral("SELECT * FROM %1 WHERE %2 = ?%3").arg(conn.quote(table), conn.quote(QStringLiteral("Id")), forUpdate(conn)),
                             QVariantList{id});
    if (!q.next())
        return std::nullopt;
    Row r;
    const QSqlRecord rec = q.record();
    for (int i = 0; i < rec.count(); ++i)
        r.values.insert(rec.fieldName(i), q.value(i));
    return r;
}

// The item a bill names, read and locked inside the tally: it must still be
// on the ledger and in one of the states the tally expects; a refusal names
// the item's code.
void requireItemState(Connection &conn, qint64 assetId, std::initializer_list<int> allowed, const char *refusal)
{
    QSqlQuery q = conn.query(QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4 = ?%5")
                                 .arg(conn.quote(QStringLiteral("State")), conn.quote(QStringLiteral("Code")), conn.quote(QStringLiteral("Asset")),
                                      conn.quote(QStringLiteral("Id")), forUpdate(conn)),
                             QVariantList{assetId});
    if (!q.next())
        throw Refusal{QString::fromUtf8(TallyMessages::ItemMissing)};
    const int state = q.value(0).isNull() ? ItemState::InUse : q.value(0).toInt();
    if (std::find(allowed.begin(), allowed.end(), state) == allowed.end())
        throw Refusal{QStringLiteral("物品") + q.value(1).toString() + QString::fromUtf8(refusal)};
}

// Freezes the bill: only a bill still in one of `from` states moves, so two
// users tallying the same bill cannot both succeed.
void setBillState(Connection &conn, const QString &table, qint64 id, int to, std::initializer_list<int> from)
{
    const int n = conn.exec(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3 = ? AND %4")
                                .arg(conn.quote(table), conn.quote(QStringLiteral("State")), conn.quote(QStringLiteral("Id")),
                                     stateInSql(conn.quote(QStringLiteral("State")), from)),
                            QVariantList{to, id});
    if (n != 1)
        throw Refusal{QString::fromUtf8(TallyMessages::AlreadyTallied)};
}

// Runs `body` in one transaction; refusals and failures leave the register as it was.
TallyOutcome runOnce(Connection &conn, const QString &table, qint64 billId, std::initializer_list<int> editable,
                     const std::function<int(const Row &)> &body, bool *deadlocked)
{
    TallyOutcome out;
    try {
        Transaction tx(conn);
        conn.lockRows(table, QStringLiteral("Id"), {billId});
        const std::optional<Row> bill = readRow(conn, table, billId);
        if (!bill)
            throw Refusal{QString::fromUtf8(TallyMessages::BillMissing)};
        const int state = (*bill)["State"].toInt();
        if (std::find(editable.begin(), editable.end(), state) == editable.end())
            throw Refusal{QString::fromUtf8(TallyMessages::AlreadyTallied)};
        out.ledgerRows = body(*bill);
        tx.commit();
        out.ok = true;
    } catch (const Refusal &r) {
        out.message = r.message;
        out.ledgerRows = 0;
    } catch (const DataError &e) {
        out.message = QString::fromUtf8(TallyMessages::SaveFailed);
        out.detail = e.fullText();
        out.ledgerRows = 0;
        *deadlocked = e.kind() == DataError::Deadlock;
    }
    return out;
}

// A tally the engine broke off to end a deadlock with another user's
// transaction is run once more; a second time it is reported.
TallyOutcome run(Connection &conn, const QString &table, qint64 billId, std::initializer_list<int> editable,
                 const std::function<int(const Row &)> &body)
{
    bool deadlocked = false;
    TallyOutcome out = runOnce(conn, table, billId, editable, body, &deadlocked);
    if (deadlocked)
        out = runOnce(conn, table, billId, editable, body, &deadlocked);
    return out;
}

QString textOf(const QVariant &v) { return v.isNull() ? QString(QLatin1String("")) : v.toString(); }

} // namespace

QString billTable(BillKind kind)
{
    switch (kind) {
    case BillKind::Acquisition: return QStringLiteral("Asset_Add");
    case BillKind::Transfer: return QStringLiteral("Asset_Move");
    case BillKind::WriteOff: return QStringLiteral("Asset_Discard");
    case BillKind::Loan:
    case BillKind::LoanReturn: return QStringLiteral("Asset_Loan");
    case BillKind::Repair:
    case BillKind::RepairCompletion: return QStringLiteral("Asset_Service");
    }
    return QString();
}

bool billKindFromName(const QString &name, BillKind &kind)
{
    static const QList<QPair<QString, BillKind>> names = {
        {QStringLiteral("acquisition"), BillKind::Acquisition}, {QStringLiteral("transfer"), BillKind::Transfer},
        {QStringLiteral("writeoff"), BillKind::WriteOff},       {QStringLiteral("loan"), BillKind::Loan},
        {QStringLiteral("loan-return"), BillKind::LoanReturn},  {QStringLiteral("repair"), BillKind::Repair},
        {QStringLiteral("repair-completion"), BillKind::RepairCompletion}};
    for (const auto &n : names) {
        if (n.first == name) {
            kind = n.second;
            return true;
        }
    }
    return false;
}

TallyOutcome tallyAcquisition(Connection &conn, qint64 billId, const QDate &today)
{
    return run(conn, QStringLiteral("Asset_Add"), billId, {BillState::Untallied}, [&](const Row &bill) {
        const qint64 count = bill.empty("AddNumber") ? 0 : bill["AddNumber"].toLongLong();
        if (count <= 0)
            throw Refusal{QString::fromUtf8(TallyMessages::ZeroQuantity)};
        if (bill.empty("Type"))
            throw Refusal{QString::fromUtf8(TallyMessages::NoCategory)};
        const QString type = bill.text("Type");
        const QString table = QStringLiteral("Asset_Add");
        // Items of a category the register does not hold would show in no list.
        if (!conn.scalar(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = ?").arg(conn.quote(QStringLiteral("AssetType")), conn.quote(QStringLiteral("Id"))),
                         QVariantList{type})
                 .toInt())
            throw Refusal{QStringLiteral("物品分类“%1”不存在，不可登帐！").arg(type)};
        const QVariant manufactured = billDate(bill, table, "ManufactureDate");
        const QVariant bought = billDate(bill, table, "BuyDate");
        const double price = billNumber(bill, table, "Price");

        // Two acquisitions numbering items at once would hand out the same
        // codes: the numbering waits for the other tally to commit.
        LockItemCodes(conn);

        // Items of exactly this category are numbered on from their count; a
        // code already taken (an item deleted, or typed on a card) is never
        // handed out again, so the running number also starts past the largest
        // number in use.
        const ItemCodeNumbers numbers = ItemCodeNumbers::ofCategory(conn, type);
        QString number = numbers.start();
        std::vector<QString> codes;
        codes.reserve(size_t(count));
        for (qint64 r = 0; r < count; ++r) {
            number = ItemCodeNumbers::next(number);
            codes.push_back(ItemCodeNumbers::code(type, number));
        }
        const int codeWidth = Schema::column(QStringLiteral("Asset"), QStringLiteral("Code"))->width;
        if (characterCount(codes.back()) > codeWidth)
            throw Refusal{QStringLiteral("物品编号“%1”超过 %2 个字符，不可登帐！").arg(codes.back()).arg(codeWidth)};

        // The items share the bill's values; each has its own code.
        conn.insertRows(QStringLiteral("Asset"),
                        {{"Add_Id", bill["Id"]},
                         {"Type", type},
                         {"Name", textOf(bill["Name"])},
                         {"Unit", textOf(bill["Unit"])},
                         {"Price", price},
                         {"Model", textOf(bill["Model"])},
                         {"Manufacturer", textOf(bill["Manufacturer"])},
                         {"ManufactureDate", manufactured},
                         {"ManufactureCode", textOf(bill["ManufactureCode"])},
                         {"BuyDate", bought},
                         {"Firm", textOf(bill["Firm"])},
                         {"Makeof", textOf(bill["Makeof"])},
                         {"AppType", textOf(bill["AppType"])},
                         {"Transactor", textOf(bill["Transactor"])},
                         {"BuildDate", QDateTime(today, QTime(0, 0))},
                         {"State", ItemState::InUse}},
                        {QStringLiteral("Code")}, count, [&](qint64 r, QVariantList &values) { values << codes[size_t(r)]; });
        setBillState(conn, QStringLiteral("Asset_Add"), billId, BillState::Tallied, {BillState::Untallied});
        return int(count);
    });
}

TallyOutcome tallyTransfer(Connection &conn, qint64 billId)
{
    return run(conn, QStringLiteral("Asset_Move"), billId, {BillState::Untallied}, [&](const Row &bill) {
        struct Line {
            QVariant assetId;
            QString keeper, place, tech;
        };
        std::vector<Line> all;
        {
            QSqlQuery lines = conn.query(QStringLiteral("SELECT %1, %2, %3, %4 FROM %5 WHERE %6 = ? ORDER BY %7")
                                             .arg(conn.quote(QStringLiteral("AssetId")), conn.quote(QStringLiteral("keeper")),
                                                  conn.quote(QStringLiteral("Place")), conn.quote(QStringLiteral("TechnicalState")),
                                                  conn.quote(QStringLiteral("Asset_Move_Item")), conn.quote(QStringLiteral("MoveId")),
                                                  conn.quote(QStringLiteral("Id"))),
                                         QVariantList{billId});
            while (lines.next())
                all.push_back({lines.value(0), textOf(lines.value(1)), textOf(lines.value(2)), textOf(lines.value(3))});
        }
        if (all.empty())
            throw Refusal{QString::fromUtf8(TallyMessages::NoTransferItems)};
        // Every tally locks its items in one order, by key, so two transfers
        // sharing items never wait for each other the wrong way round.
        QList<qint64> ids;
        for (const Line &l : all)
            if (!l.assetId.isNull())
                ids << l.assetId.toLongLong();
        conn.lockRows(QStringLiteral("Asset"), QStringLiteral("Id"), ids);
        int changed = 0;
        for (const Line &l : all) {
            // Every item must still be on the ledger and in normal use.
            if (l.assetId.isNull())
                throw Refusal{QString::fromUtf8(TallyMessages::ItemMissing)};
            requireItemState(conn, l.assetId.toLongLong(), {ItemState::InUse, ItemState::InUsePlaced}, TallyMessages::ItemNotInUse);
            changed += conn.exec(QStringLiteral("UPDATE %1 SET %2 = ?, %3 = ?, %4 = ?, %5 = ?, %6 = %8 WHERE %7 = ?")
                                     .arg(conn.quote(QStringLiteral("Asset")), conn.quote(QStringLiteral("Department")),
                                          conn.quote(QStringLiteral("keeper")), conn.quote(QStringLiteral("Place")),
                                          conn.quote(QStringLiteral("TechnicalState")), conn.quote(QStringLiteral("State")),
                                          conn.quote(QStringLiteral("Id")), QString::number(ItemState::InUsePlaced)),
                                 QVariantList{textOf(bill["ToDept"]), l.keeper, l.place, l.tech, l.assetId});
        }
        setBillState(conn, QStringLiteral("Asset_Move"), billId, BillState::Tallied, {BillState::Untallied});
        return changed;
    });
}

namespace {
// The one-item tallies: check the bill, check the item, write the item, freeze the bill.
TallyOutcome oneItem(Connection &conn, const QString &table, qint64 billId, std::initializer_list<int> editable, int billTo,
                     const std::function<void(const Row &)> &check, std::initializer_list<int> itemStates, const char *itemRefusal,
                     const std::function<std::pair<QStringList, QVariantList>(const Row &)> &itemValues)
{
    return run(conn, table, billId, editable, [&](const Row &bill) {
        check(bill);
        const qint64 assetId = bill["AssetId"].toLongLong();
        conn.lockRows(QStringLiteral("Asset"), QStringLiteral("Id"), {assetId});
        requireItemState(conn, assetId, itemStates, itemRefusal);
        auto [cols, values] = itemValues(bill);
        QStringList sets;
        for (const QString &c : cols)
            sets << conn.quote(c) + QStringLiteral(" = ?");
        values << assetId;
        conn.exec(QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
                      .arg(conn.quote(QStringLiteral("Asset")), sets.join(QStringLiteral(", ")), conn.quote(QStringLiteral("Id"))),
                  values);
        setBillState(conn, table, billId, billTo, editable);
        return 1;
    });
}

std::function<void(const Row &)> requireItem(const char *message)
{
    return [message](const Row &bill) {
        if (bill.empty("AssetId"))
            throw Refusal{QString::fromUtf8(message)};
    };
}
} // namespace

TallyOutcome tallyWriteOff(Connection &conn, qint64 billId)
{
    const QString table = QStringLiteral("Asset_Discard");
    auto check = [&](const Row &bill) {
        requireItem(TallyMessages::NoWriteOffItem)(bill);
        // An empty date would stamp the item with no write-off date at all.
        if (bill.empty("DecDate"))
            throw Refusal{QString::fromUtf8(TallyMessages::NoWriteOffDate)};
        billDate(bill, table, "DecDate");
    };
    return oneItem(conn, table, billId, {BillState::Untallied}, BillState::Tallied, check, {ItemState::InUse, ItemState::InUsePlaced},
                   TallyMessages::ItemNotInUse, [&](const Row &bill) {
        return std::make_pair(QStringList{"DiscardDate", "DecType", "DiscardCause", "State"},
                              QVariantList{conn.dialect().toDb(billDate(bill, table, "DecDate")), textOf(bill["DecType"]), textOf(bill["Cause"]), ItemState::WrittenOff});
    });
}

TallyOutcome tallyLoan(Connection &conn, qint64 billId)
{
    return oneItem(conn, QStringLiteral("Asset_Loan"), billId, {BillState::Untallied}, BillState::Tallied, requireItem(TallyMessages::NoLoanItem),
                   {ItemState::InUse, ItemState::InUsePlaced}, TallyMessages::ItemNotInUse, [](const Row &bill) {
        return std::make_pair(QStringList{"Department", "User", "State"}, QVariantList{textOf(bill["LoanDept"]), textOf(bill["Loaner"]), ItemState::Lent});
    });
}

TallyOutcome tallyRepair(Connection &conn, qint64 billId)
{
    return oneItem(conn, QStringLiteral("Asset_Service"), billId, {BillState::Untallied}, BillState::Tallied, requireItem(TallyMessages::NoRepairItem),
                   {ItemState::InUse, ItemState::InUsePlaced}, TallyMessages::ItemNotInUse,
                   [](const Row &) { return std::make_pair(QStringList{"State"}, QVariantList{ItemState::InRepair}); });
}

TallyOutcome tallyLoanReturn(Connection &conn, qint64 billId)
{
    auto check = [](const Row &bill) {
        if (bill.empty("BackDate"))
            throw Refusal{QString::fromUtf8(TallyMessages::NoReturnDate)};
        billDate(bill, QStringLiteral("Asset_Loan"), "BackDate");
    };
    return oneItem(conn, QStringLiteral("Asset_Loan"), billId, {BillState::Tallied, BillState::ReturnUntallied}, BillState::Returned, check,
                   {ItemState::Lent}, TallyMessages::ItemNotLent, [](const Row &) {
        return std::make_pair(QStringList{"Department", "User", "State"}, QVariantList{QString(QLatin1String("")), QString(QLatin1String("")), ItemState::InUse});
    });
}

TallyOutcome tallyRepairCompletion(Connection &conn, qint64 billId)
{
    auto check = [](const Row &bill) {
        if (bill.empty("BackDate"))
            throw Refusal{QString::fromUtf8(TallyMessages::NoCompletionDate)};
        billDate(bill, QStringLiteral("Asset_Service"), "BackDate");
    };
    return oneItem(conn, QStringLiteral("Asset_Service"), billId, {BillState::Tallied, BillState::ReturnUntallied}, BillState::Returned, check,
                   {ItemState::InRepair}, TallyMessages::ItemNotUnderRepair, [](const Row &) {
        return std::make_pair(QStringList{"Department", "User", "State"}, QVariantList{QString(QLatin1String("")), QString(QLatin1String("")), ItemState::InUse});
    });
}

TallyOutcome tallyBill(Connection &conn, BillKind kind, qint64 billId, const QDate &today)
{
    switch (kind) {
    case BillKind::Acquisition: return tallyAcquisition(conn, billId, today);
    case BillKind::Transfer: return tallyTransfer(conn, billId);
    case BillKind::WriteOff: return tallyWriteOff(conn, billId);
    case BillKind::Loan: return tallyLoan(conn, billId);
    case BillKind::LoanReturn: return tallyLoanReturn(conn, billId);
    case BillKind::Repair: return tallyRepair(conn, billId);
    case BillKind::RepairCompletion: return tallyRepairCompletion(conn, billId);
    }
    return {};
}
