#pragma once
#include <QString>

// The files SQLite keeps for a register this process has open: the file
// itself and its -wal, -shm and -journal companions, beside the file SQLite
// really opened (it follows links to the main file). Nothing but SQLite may
// open them while the register is open: closing any other descriptor of a
// file drops every POSIX lock the process holds on it, and the next program
// that opens and closes the register would then delete the write-ahead log
// still in use. Every file the program reads or writes for the user (file
// dialogs, pictures, PDF and other exports, backups, the command line's
// inputs and outputs) passes check() first; it never opens a file of a
// register of this process.
namespace RegisterFiles {

// Connection::open and close keep this list; `owner` tells the connections apart.
void noteOpen(const QString &databaseFile, const void *owner);
void noteClosed(const void *owner);

// The name an open or a create of `path` reaches: links followed (also a
// link whose target does not exist yet), folders resolved. Never opens anything.
QString resolved(const QString &path);

// True when `path`, by any name or link, is one of the files SQLite uses
// for `databaseFile` (which need not be open here).
bool isFileOf(const QString &databaseFile, const QString &path);

// True when `path` names one of the files of a register open in this
// process, by name, through links, or (for a file that exists) by device and inode.
bool isInUse(const QString &path);

enum class Use { Read, Write };

// Empty when the program may read (or write) `path` for the user; otherwise
// the message that refuses it. Refused are the files of a register open in
// this process, a file named like SQLite's companion (-wal, -shm, -journal)
// of an existing file, and, to be written, a database another program has
// open (its log or shared memory is beside it, or it holds SQLite's locks).
QString check(const QString &path, Use use);

// Whether another process holds SQLite's locks on `file` (a database under
// way in another copy of the program). Never true of, and never opens, a
// file of a register of this process.
bool isLocked(const QString &file);

// The message that refuses a file of a register open in this process.
QString refusal(const QString &path);

} // namespace RegisterFiles
