/*
 * Fills an empty register with a fixed, hand-countable set of departments, places, one category
 * and eight items, and returns the new items' generated Ids keyed by short name. Items are
 * inserted one at a time, and each Id is read back by its code right after the insert.
 */
#include "support/smallregister.h"

#include "data/connection.h"

namespace SmallRegister {

// Drops the letter and pads: "A3" becomes "0001000" + "3" = "00010003"; only names with a
// one-digit number give eight-character codes.
QString code(const QString &shortName) { return QStringLiteral("0001000") + shortName.mid(1); }

QMap<QString, qint64> fill(Connection &conn)
{
    const char *depts[][4] = {{"00", "00", "总部", nullptr}, {"0001", "0001", "办公室", "00"}, {"000101", "000101", "档案室", "0001"},
                              {"0002", "0002", "财务部", "00"}};
    // The root department's parent is bound as a null of type QString rather than an invalid
    // QVariant.
    for (const auto &d : depts)
        conn.exec(QStringLiteral("INSERT INTO Department (Id, Code, Name, Parent_Id) VALUES (?,?,?,?)"),
                  QVariantList{QString::fromUtf8(d[0]), QString::fromUtf8(d[1]), QString::fromUtf8(d[2]),
                               d[3] ? QVariant(QString::fromUtf8(d[3])) : QVariant(QMetaType(QMetaType::QString))});
    for (const char *p : {"一楼库房", "二楼办公区"})
        conn.exec(QStringLiteral("INSERT INTO Positions (Name) VALUES (?)"), QVariantList{QString::fromUtf8(p)});
    conn.exec(QStringLiteral("INSERT INTO AssetType (Id, Code, Name, Parent_Id) VALUES ('0001', '01', '办公家具', NULL)"));
    const struct {
        const char *name, *dept, *place;
        int state;
    } items[] = {{"A1", "办公室", "一楼库房", 0},   {"A2", "办公室", "一楼库房", 1}, {"A3", "办公室", "二楼办公区", 1},
                 {"A4", "档案室", "一楼库房", 0},   {"A5", "财务部", "一楼库房", 1}, {"A6", "办公室", "一楼库房", 4},
                 {"A7", "办公室", "二楼办公区", 2}, {"A8", "财务部", "二楼办公区", 3}};
    QMap<QString, qint64> ids;
    for (const auto &i : items) {
        const QString name = QString::fromLatin1(i.name);
        conn.exec(QStringLiteral("INSERT INTO Asset (Code, Type, Name, Model, State, Department, Place, keeper, TechnicalState) "
                                 "VALUES (?, '0001', ?, 'M-1', ?, ?, ?, '张三', '良好')"),
                  QVariantList{code(name), QStringLiteral("物品") + name, i.state, QString::fromUtf8(i.dept), QString::fromUtf8(i.place)});
        // The Id is read back by the code just written; every item's code is different, so the
        // lookup finds that one row.
        ids.insert(name, conn.scalar(QStringLiteral("select Id from Asset where Code = ?"), QVariantList{code(name)}).toLongLong());
    }
    return ids;
}

} // namespace SmallRegister
