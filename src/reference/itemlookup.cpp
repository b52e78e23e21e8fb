/*
 * Finds one ledger item by its code and says why an item state cannot be chosen. byCode trims the
 * input, tries it as given and then once in capitals; both tries run the same one-parameter
 * statement.
 */
#include "reference/itemlookup.h"

#include "data/connection.h"

#include <QSqlQuery>

namespace ItemLookup {

QString byCodeStatement()
{
    return QStringLiteral("select Id, Code, Name, Model, Department, Place, keeper, State from Asset where Code = ?");
}

namespace {
// Reads the first matching row into a FoundItem, with the columns in the order the statement
// selects them.
std::optional<FoundItem> exact(Connection &conn, const QString &code)
{
    QSqlQuery q = conn.query(byCodeStatement(), QVariantList{code});
    if (!q.next())
        return std::nullopt;
    FoundItem f;
    f.id = q.value(0).toLongLong();
    f.code = q.value(1).toString();
    f.name = q.value(2).toString();
    f.model = q.value(3).toString();
    f.department = q.value(4).toString();
    f.place = q.value(5).toString();
    f.keeper = q.value(6).toString();
    f.state = q.value(7).toInt();
    return f;
}
} // namespace

std::optional<FoundItem> byCode(Connection &conn, const QString &code)
{
    const QString c = code.trimmed();
    // A code that is blank after trimming never reaches the database.
    if (c.isEmpty())
        return std::nullopt;
    if (auto f = exact(conn, c))
        return f;
    const QString upper = c.toUpper();
    // For example, "ab12" is tried as "ab12" and then as "AB12", while "AB12" is tried only once.
    return upper != c ? exact(conn, upper) : std::nullopt;
}

QString notPickableReason(int state)
{
    // The text is empty only when the state passes inUse and is also not below InUse.
    if (ItemState::inUse(state) && state >= ItemState::InUse)
        return QString();
    const QString note = ItemState::note(state);
    // A state with no note of its own is reported with its number.
    return note.isEmpty() ? QStringLiteral("状态不明（%1）").arg(state) : note;
}

} // namespace ItemLookup
