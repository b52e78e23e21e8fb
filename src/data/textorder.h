#pragma once
#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <vector>

class ColumnStore;

// How the texts of a column are put in order. Names (of items, people,
// departments, makers, places) go in pinyin order, as a Chinese clerk looks
// them up; codes and keys (item and category codes, ids, telephone numbers)
// keep their byte order, which is the order their digits and letters were
// handed out in.
namespace TextOrder {

// True for a column of names (Name, TypeName, Department, keeper, User,
// Loaner, Transactor, Manufacturer, Place, Unit and the like); false for
// codes and keys (Code, TypeCode, Id, Parent_Id, AssetId, Type) and any
// other column, which keep their byte order.
bool isNameColumn(const QString &column);

// The rank of each entry of a text column's pool: by bytes, or with
// `pinyin` by the zh_CN collation (a sort key made once per distinct text),
// texts it holds equal ranked by their bytes. Equal texts share a rank;
// entry 0, the empty text, ranks first.
std::vector<quint32> poolRanks(const ColumnStore &col, bool pinyin);

// The name under which a SQLite connection (Connection) sorts texts by
// compare() in pinyin order: "COLLATE zentrav_names".
inline constexpr const char *SqliteCollation = "zentrav_names";

// Two UTF-8 texts in the order poolRanks() gives them.
int compare(const char *a, size_t la, const char *b, size_t lb, bool pinyin);

} // namespace TextOrder
