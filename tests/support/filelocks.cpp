/*
 * Counts one process's POSIX locks on a SQLite file set by matching inode numbers from stat()
 * against the lock table in /proc/locks.
 */
#include "support/filelocks.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QSet>
#include <sys/stat.h>

int sqliteLocksHeld(qint64 pid, const QString &db)
{
    QSet<quint64> inodes;
    // A -wal or -shm file that does not exist is left out of the set.
    for (const char *suffix : {"", "-wal", "-shm"}) {
        struct stat st;
        if (::stat(QFile::encodeName(db + QLatin1String(suffix)).constData(), &st) == 0)
            inodes.insert(quint64(st.st_ino));
    }
    QFile f(QStringLiteral("/proc/locks"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    int n = 0;
    // "1: POSIX  ADVISORY  READ 4242 08:01:1234 1073741826 1073742335"
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        // Fields: index 1 is the lock class, 4 the owning pid and 5 major:minor:inode; short lines
        // and non-POSIX locks are skipped.
        if (parts.size() < 6 || parts[1] != "POSIX" || parts[4].toLongLong() != pid)
            continue;
        const QList<QByteArray> dev = parts[5].split(':');
        if (dev.size() == 3 && inodes.contains(dev[2].toULongLong()))
            ++n;
    }
    return n;
}
