/*
 * Builds the two printed reports of a stocktake: a checklist of the items the count expects, and a
 * result with its tallies and its lists. Each report first loads the count's header into report
 * variables, then fills a rows dataset with the fixed Fields. Each list becomes one section, and
 * its rows stay in the order listSql's statement returns them. An unknown count Id throws before
 * any list is read.
 */
#include "stocktake/stocktakeprint.h"

#include "data/connection.h"
#include "data/errors.h"
#include "stocktake/stocktake.h"

#include <QSqlQuery>

namespace StocktakePrint {

namespace {

Stocktake::Header requireHeader(Connection &conn, qint64 id)
{
    // Both reports go through here, so a missing count fails with a validation DataError naming
    // the Id rather than printing an empty heading.
    const std::optional<Stocktake::Header> h = Stocktake::header(conn, id);
    if (!h)
        throw DataError(QStringLiteral("盘点单（Id = %1）不存在！").arg(id), DataError::Validation);
    return *h;
}

// An invalid time prints as empty text rather than as a formatted date.
QString timeText(const QDateTime &t) { return t.isValid() ? t.toString(QStringLiteral("yyyy年MM月dd日 HH:mm")) : QString(); }

ReportVariables headerVariables(const Stocktake::Header &h, const QString &organisationName)
{
    ReportVariables v;
    v.values.insert(QStringLiteral("dwmc"), organisationName);
    v.values.insert(QStringLiteral("stCode"), h.code);
    v.values.insert(QStringLiteral("stScope"), h.scopeText());
    v.values.insert(QStringLiteral("stOpened"), QStringLiteral("%1（%2）").arg(timeText(h.openedAt), h.openedBy));
    // An open count shows 尚未结束 in place of a closing time and user.
    v.values.insert(QStringLiteral("stClosed"), h.closed ? QStringLiteral("%1（%2）").arg(timeText(h.closedAt), h.closedBy) : QStringLiteral("尚未结束"));
    return v;
}

// Section leads each row so rows can be grouped under their list's title; the other seven take
// listSql's columns by position.
const QStringList Fields = {QStringLiteral("Section"), QStringLiteral("Code"), QStringLiteral("Name"), QStringLiteral("Model"),
                            QStringLiteral("Department"), QStringLiteral("Place"), QStringLiteral("keeper"), QStringLiteral("Note")};

// The rows of one list under a section title; `note` makes each row's note.
void appendList(Connection &conn, qint64 id, Stocktake::ListKind kind, RowsReportData &rows,
                const std::function<QString(const QSqlQuery &)> &note)
{
    // Columns are read by position: 0 is skipped, 1 to 6 fill Code through keeper, and the
    // caller's note may read any column.
    QSqlQuery q = conn.query(Stocktake::listSql(conn, kind), QVariantMap{{QStringLiteral("id"), id}});
    const QString section = Stocktake::listTitle(kind);
    while (q.next()) {
        QString place = q.value(5).toString();
        // Only the expected list marks an empty place, so the checklist shows items the register
        // has no place for.
        if (kind == Stocktake::ListKind::Expected && place.isEmpty())
            place = QStringLiteral("（未填存放位置）");
        rows.append({section, q.value(1), q.value(2), q.value(3), q.value(4), place, q.value(6), note(q)});
    }
}

QString scannedNote(const QSqlQuery &q)
{
    // A scan at 14:20 on 5 March gives column 9's text followed by "03-05 14:20".
    return QStringLiteral("%1 %2").arg(q.value(9).toString(), q.value(8).toDateTime().toString(QStringLiteral("MM-dd HH:mm")));
}

} // namespace

Output checklist(Connection &conn, qint64 id, const QString &organisationName)
{
    const Stocktake::Header h = requireHeader(conn, id);
    Output out;
    out.vars = headerVariables(h, organisationName);
    out.rows = std::make_unique<RowsReportData>();
    out.rows->setFields(Fields);
    // The checklist's notes stay blank.
    appendList(conn, id, Stocktake::ListKind::Expected, *out.rows, [](const QSqlQuery &) { return QString(); });
    return out;
}

Output result(Connection &conn, qint64 id, const QString &organisationName)
{
    const Stocktake::Header h = requireHeader(conn, id);
    const Stocktake::Counts c = Stocktake::counts(conn, id);
    Output out;
    out.vars = headerVariables(h, organisationName);
    const std::pair<const char *, int> counts[] = {{"nExpected", c.expected}, {"nFound", c.found},     {"nMissing", c.missing},
                                                   {"nMisplaced", c.misplaced}, {"nUnknown", c.unknown}, {"nRepeats", c.repeats}};
    for (const auto &[name, n] : counts)
        out.vars.values.insert(QLatin1String(name), n);
    out.rows = std::make_unique<RowsReportData>();
    out.rows->setFields(Fields);
    using K = Stocktake::ListKind;
    // Sections print in this order: missing, misplaced, unknown, then found.
    appendList(conn, id, K::Missing, *out.rows, [](const QSqlQuery &q) { return q.value(7).toString(); });
    appendList(conn, id, K::Misplaced, *out.rows, [](const QSqlQuery &q) {
        const QString state = q.value(7).toString();
        // With an empty state the note starts with the scan itself, not with a space.
        return state.isEmpty() ? scannedNote(q) : state + QLatin1Char(' ') + scannedNote(q);
    });
    appendList(conn, id, K::Unknown, *out.rows, [](const QSqlQuery &q) { return q.value(7).toString() + QLatin1Char(' ') + scannedNote(q); });
    appendList(conn, id, K::Found, *out.rows, scannedNote);
    return out;
}

} // namespace StocktakePrint
