#pragma once
#include <QVariant>

struct sqlite3_stmt;

// Binds a value to parameter `index` (from 1) of a SQLite statement as the
// engine keeps it: null as NULL, whole numbers and booleans as integers,
// floating numbers as reals, bytes as a blob, everything else as UTF-8 text
// (dates arrive as the dialect's canonical text). Returns SQLite's result code.
int bindSqliteValue(sqlite3_stmt *stmt, int index, const QVariant &v);
