/*
 * Backs the state helpers with fixed name tables indexed by state number, and builds the SQL
 * pieces that test or label a State column. Names are looked up through nameIn, which gives empty
 * text for any number outside its table, and fromName searches the same table from the highest
 * state down. The SQL builders only join numbers and quoted literals to the column text, so that
 * text must arrive already quoted.
 */
#include "data/states.h"

#include <iterator>

namespace {

// The names by state number.
const char *const ItemNames[] = {"正常使用", "正常使用", "借出未归还", "维修未完成", "已经销账"};
const char *const ItemNotes[] = {"", "", "已借出", "正在维修", "已销账"};
const char *const LoanNames[] = {"借用未登帐", "借用未归还", "归还未登帐", "已归还"};
const char *const RepairNames[] = {"维修未登帐", "维修未完成", "完成未登帐", "维修已完成"};
// Ties each table's length to Highest + 1, so a state added without its names fails to compile.
static_assert(std::size(ItemNames) == ItemState::Highest + 1 && std::size(ItemNotes) == ItemState::Highest + 1);
static_assert(std::size(LoanNames) == BillState::Highest + 1 && std::size(RepairNames) == BillState::Highest + 1);

template <size_t N>
QString nameIn(const char *const (&names)[N], int state)
{
    // The sign test comes before the size_t cast: -1 or 5 against the five item names gives empty
    // text rather than reading past the array.
    return state >= 0 && size_t(state) < N ? QString::fromUtf8(names[state]) : QString();
}

QString sqlText(const QString &s)
{
    QString q = s;
    // Doubles each single quote and wraps the text in quotes: a'b becomes 'a''b'.
    return QLatin1Char('\'') + q.replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

} // namespace

QString stateInSql(const QString &column, std::initializer_list<int> states)
{
    QStringList numbers;
    for (int s : states)
        numbers << QString::number(s);
    return QStringLiteral("%1 IN (%2)").arg(column, numbers.join(QLatin1Char(',')));
}

namespace ItemState {

QString name(int state) { return nameIn(ItemNames, state); }

std::optional<int> fromName(const QString &name)
{
    // 正常使用 names two states: the later one, as the ledger card enters an item.
    for (int s = Highest; s >= InUse; --s)
        if (ItemState::name(s) == name)
            return s;
    return std::nullopt;
}

QString note(int state) { return nameIn(ItemNotes, state); }

QString inUseSql(const QString &column) { return QStringLiteral("%1 < %2").arg(column).arg(Lent); }
QString onBooksSql(const QString &column) { return QStringLiteral("%1 < %2").arg(column).arg(WrittenOff); }
QString writtenOffSql(const QString &column) { return QStringLiteral("%1 >= %2").arg(column).arg(WrittenOff); }

QString noteSql(const QString &column)
{
    // With the column State this gives CASE State WHEN 2 THEN '已借出' WHEN 3 THEN '正在维修' WHEN 4 THEN
    // '已销账' ELSE '' END; states 0 and 1 have empty notes and fall to ELSE.
    QString sql = QStringLiteral("CASE ") + column;
    for (int s = InUse; s <= Highest; ++s)
        if (!note(s).isEmpty())
            sql += QStringLiteral(" WHEN %1 THEN %2").arg(s).arg(sqlText(note(s)));
    return sql + QStringLiteral(" ELSE '' END");
}

} // namespace ItemState

namespace BillState {

QStringList legend(const QString &bill) { return {bill + QStringLiteral("未登帐"), bill + QStringLiteral("已登帐")}; }

QStringList legend(const QString &out, const QString &back)
{
    return {out + QStringLiteral("未登帐"), out + QStringLiteral("已登帐"), back + QStringLiteral("未登帐"), back + QStringLiteral("已登帐")};
}

QString loanName(int state) { return nameIn(LoanNames, state); }
QString repairName(int state) { return nameIn(RepairNames, state); }

} // namespace BillState
