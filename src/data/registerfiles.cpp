#include "data/registerfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStringList>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace RegisterFiles {

namespace {
struct OpenRegister {
    const void *owner;
    QString given; // absolute, as the caller named it
    QString real;  // the file SQLite opened, links followed
};
QMutex g_lock;
std::vector<OpenRegister> &registers()
{
    static std::vector<OpenRegister> r;
    return r;
}

const char *const Companions[] = {"", "-wal", "-shm", "-journal"};

bool statOf(const QString &path, struct stat *st) { return ::stat(QFile::encodeName(path).constData(), st) == 0; }

bool sameFile(const QString &a, const QString &b)
{
    struct stat sa, sb;
    if (!statOf(a, &sa) || !statOf(b, &sb))
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// `name` in the real folder of `path` (the folder's links resolved), or the
// clean absolute path when that folder does not exist.
QString inRealFolder(const QString &path)
{
    const QFileInfo fi(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    const QString folder = QFileInfo(fi.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? fi.absoluteFilePath() : QDir(folder).filePath(fi.fileName());
}

QString shown(const QString &path, const QString &real)
{
    const QString given = QDir::toNativeSeparators(path);
    if (QDir::cleanPath(QFileInfo(path).absoluteFilePath()) == real)
        return QStringLiteral("“%1”").arg(given);
    return QStringLiteral("“%1”（指向“%2”）").arg(given, QDir::toNativeSeparators(real));
}

bool lockedByAnother(const QString &file);

// Whether another program has the SQLite database `file` open: its log or
// shared memory is beside it, or someone holds SQLite's lock bytes.
bool heldByAnother(const QString &file)
{
    struct stat st;
    if (!statOf(file, &st) || !S_ISREG(st.st_mode))
        return false;
    if (QFileInfo::exists(file + QStringLiteral("-wal")) || QFileInfo::exists(file + QStringLiteral("-shm")))
        return true;
    return lockedByAnother(file);
}

// The file is opened (for the header and the lock test) only when it is not
// a register of this process, whose locks a closed descriptor would drop.
bool lockedByAnother(const QString &file)
{
    struct stat st;
    if (!statOf(file, &st) || !S_ISREG(st.st_mode) || isInUse(file))
        return false;
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    char header[16] = {};
    bool held = false;
    if (::pread(fd, header, sizeof header, 0) == sizeof header && std::memcmp(header, "SQLite format 3", 16) == 0) {
        // SQLite's lock bytes: the pending, the reserved and the shared range.
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = 0x40000000;
        probe.l_len = 512;
        held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    }
    ::close(fd);
    return held;
}
} // namespace

QString resolved(const QString &path)
{
    if (path.isEmpty())
        return QString();
    QString p = inRealFolder(path);
    // As open() does: a link is followed to its target, existing or not.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        const QByteArray name = QFile::encodeName(p);
        if (::lstat(name.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        QByteArray target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(name.constData(), target.data(), target.size());
        if (n <= 0)
            break;
        target.truncate(n);
        const QString t = QFile::decodeName(target);
        p = inRealFolder(QFileInfo(t).isAbsolute() ? t : QFileInfo(p).absolutePath() + QLatin1Char('/') + t);
    }
    return p;
}

void noteOpen(const QString &databaseFile, const void *owner)
{
    const QString given = QDir::cleanPath(QFileInfo(databaseFile).absoluteFilePath());
    const QString real = resolved(databaseFile);
    QMutexLocker l(&g_lock);
    registers().push_back({owner, given, real});
}

void noteClosed(const void *owner)
{
    QMutexLocker l(&g_lock);
    auto &r = registers();
    r.erase(std::remove_if(r.begin(), r.end(), [owner](const OpenRegister &o) { return o.owner == owner; }), r.end());
}

namespace {
bool matches(const QString &given, const QString &real, const QString &path, const QString &absolute, const QString &target)
{
    for (const char *suffix : Companions) {
        const QString s = QLatin1String(suffix);
        if (absolute == given + s || target == real + s || sameFile(path, real + s))
            return true;
    }
    return false;
}
} // namespace

bool isFileOf(const QString &databaseFile, const QString &path)
{
    if (path.isEmpty() || databaseFile.isEmpty())
        return false;
    return matches(QDir::cleanPath(QFileInfo(databaseFile).absoluteFilePath()), resolved(databaseFile), path,
                   QDir::cleanPath(QFileInfo(path).absoluteFilePath()), resolved(path));
}

bool isInUse(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString target = resolved(path);
    QMutexLocker l(&g_lock);
    for (const OpenRegister &o : registers())
        if (matches(o.given, o.real, path, absolute, target))
            return true;
    return false;
}

QString check(const QString &path, Use use)
{
    if (path.isEmpty())
        return QString();
    const QString target = resolved(path);
    if (isInUse(path))
        return refusal(path);
    // A name SQLite would take for another database's log: writing it would
    // corrupt that database, reading it (or making it) upsets its users.
    for (const char *suffix : {"-wal", "-shm", "-journal"}) {
        const QString s = QLatin1String(suffix);
        if (!target.endsWith(s))
            continue;
        const QString database = target.left(target.size() - s.size());
        struct stat st;
        if (statOf(database, &st) && S_ISREG(st.st_mode))
            return QStringLiteral("%1是数据库“%2”的日志文件，不能在这里打开或覆盖。请另选一个文件。")
                .arg(shown(path, target), QDir::toNativeSeparators(database));
    }
    if (use == Use::Write && heldByAnother(target))
        return QStringLiteral("%1是其他程序正在使用的数据库，不能覆盖。请另选一个文件。").arg(shown(path, target));
    return QString();
}

bool isLocked(const QString &file) { return lockedByAnother(resolved(file)); }

QString refusal(const QString &path)
{
    return QStringLiteral("%1是正在使用的数据库文件，不能在这里打开或覆盖。请另选一个文件。").arg(shown(path, resolved(path)));
}

} // namespace RegisterFiles
