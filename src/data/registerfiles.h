#pragma once
#include <QString>

// The files SQLite keeps for a register this process has open: the file
// itself and its -wal, -shm and -journal companions. Nothing but SQLite may
// open them while the register is open: closing any other descriptor of a
// file drops every POSIX lock the process holds on it, and the next program
// that opens and closes the register would then delete the write-ahead log
// still in use. Every file the program reads or writes for the user (file
// dialogs, pictures, PDF and other exports) is checked here first, without
// opening anything.
namespace RegisterFiles {

// Connection::open and close keep this list; `owner` tells the connections apart.
void noteOpen(const QString &databaseFile, const void *owner);
void noteClosed(const void *owner);

// True when `path` names one of the files of a register open in this
// process, by name or (for a file that exists) by device and inode.
bool isInUse(const QString &path);

// The message that refuses such a path.
QString refusal(const QString &path);

} // namespace RegisterFiles
