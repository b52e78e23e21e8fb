#pragma once
#include <QString>

// How many POSIX locks process `pid` holds on the SQLite register `db`, its
// write-ahead log and its shared memory, as /proc/locks lists them; -1 when
// /proc/locks cannot be read. A SQLite connection in write-ahead-log mode
// holds a shared lock on the register from its opening to its closing, so
// a count above 0 means `pid` has the register open as SQLite sees it.
int sqliteLocksHeld(qint64 pid, const QString &db);
