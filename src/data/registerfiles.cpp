#include "data/registerfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStringList>
#include <sys/stat.h>
#include <algorithm>
#include <vector>

namespace RegisterFiles {

namespace {
struct OpenRegister {
    const void *owner;
    QString file; // absolute
};
QMutex g_lock;
std::vector<OpenRegister> &registers()
{
    static std::vector<OpenRegister> r;
    return r;
}

const char *const Companions[] = {"", "-wal", "-shm", "-journal"};

bool sameFile(const QString &a, const QString &b)
{
    struct stat sa, sb;
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 || ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
} // namespace

void noteOpen(const QString &databaseFile, const void *owner)
{
    QMutexLocker l(&g_lock);
    registers().push_back({owner, QFileInfo(databaseFile).absoluteFilePath()});
}

void noteClosed(const void *owner)
{
    QMutexLocker l(&g_lock);
    auto &r = registers();
    r.erase(std::remove_if(r.begin(), r.end(), [owner](const OpenRegister &o) { return o.owner == owner; }), r.end());
}

bool isInUse(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo fi(path);
    const QString absolute = QDir::cleanPath(fi.absoluteFilePath());
    // A link or another name of the same folder still names the same files.
    const QString canonicalFolder = QFileInfo(fi.absolutePath()).canonicalFilePath();
    const QString viaCanonical = canonicalFolder.isEmpty() ? absolute : canonicalFolder + QLatin1Char('/') + fi.fileName();
    QMutexLocker l(&g_lock);
    for (const OpenRegister &o : registers()) {
        const QFileInfo dbInfo(o.file);
        const QString dbCanonicalFolder = QFileInfo(dbInfo.absolutePath()).canonicalFilePath();
        for (const char *suffix : Companions) {
            const QString name = o.file + QLatin1String(suffix);
            const QString canonicalName = (dbCanonicalFolder.isEmpty() ? dbInfo.absolutePath() : dbCanonicalFolder) + QLatin1Char('/') +
                                          dbInfo.fileName() + QLatin1String(suffix);
            if (absolute == name || viaCanonical == canonicalName || sameFile(path, name))
                return true;
        }
    }
    return false;
}

QString refusal(const QString &path)
{
    return QStringLiteral("“%1”是正在使用的数据库文件，不能在这里打开或覆盖。请另选一个文件。").arg(QDir::toNativeSeparators(path));
}

} // namespace RegisterFiles
