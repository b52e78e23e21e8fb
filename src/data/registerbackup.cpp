#include "data/registerbackup.h"

#include "data/connection.h"
#include "data/errors.h"
#include "data/registerfiles.h"
#include "data/schema.h"
#include "data/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString msg(const char *text) { return QString::fromUtf8(text); }
QString native(const QString &path) { return QDir::toNativeSeparators(path); }

BackupOutcome refused(const QString &message, const QString &detail = {})
{
    BackupOutcome o;
    o.message = message;
    o.detail = detail;
    return o;
}

// One sqlite3 handle, closed on every way out.
class Handle {
public:
    Handle() = default;
    ~Handle() { close(); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    // flags: SQLITE_OPEN_READONLY, SQLITE_OPEN_READWRITE [| SQLITE_OPEN_CREATE]
    bool open(const QString &path, int flags)
    {
        close();
        const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, flags, nullptr);
        if (rc != SQLITE_OK) {
            m_error = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
            close();
            return false;
        }
        sqlite3_busy_timeout(m_db, 5000);
        return true;
    }
    void close()
    {
        if (m_db)
            sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    sqlite3 *db() const { return m_db; }
    // Runs statements without rows; false with error() set on failure.
    bool exec(const char *sql)
    {
        char *err = nullptr;
        m_rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &err);
        if (m_rc != SQLITE_OK) {
            m_error = err ? QString::fromUtf8(err) : QString::fromUtf8(sqlite3_errmsg(m_db));
            sqlite3_free(err);
            return false;
        }
        return true;
    }
    // The first column of the first row as text ("" when there is none).
    QString text(const char *sql)
    {
        sqlite3_stmt *st = nullptr;
        QString out;
        m_rc = sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr);
        if (m_rc == SQLITE_OK) {
            m_rc = sqlite3_step(st);
            if (m_rc == SQLITE_ROW)
                out = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
            if (m_rc == SQLITE_ROW || m_rc == SQLITE_DONE)
                m_rc = SQLITE_OK;
        }
        if (m_rc != SQLITE_OK)
            m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_finalize(st);
        return out;
    }
    int rc() const { return m_rc; }
    QString error() const { return m_error; }
    void setError(const QString &e) { m_error = e; }

private:
    sqlite3 *m_db = nullptr;
    int m_rc = SQLITE_OK;
    QString m_error;
};

bool busy(int rc)
{
    const int primary = rc & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// The register's own file or one of SQLite's files beside it, by any name or link.
bool isRegisterFile(const QString &registerPath, const QString &path) { return RegisterFiles::isFileOf(registerPath, path); }

QString uriOf(const QString &path, const char *query)
{
    return QStringLiteral("file:%1?%2").arg(QString::fromLatin1(QUrl::toPercentEncoding(QFileInfo(path).absoluteFilePath(), "/")),
                                            QLatin1String(query));
}

// Opens the register to copy it and starts the one read transaction the
// copy is made in, the way Connection opens it: a register on a read-only
// mount, where SQLite cannot make the shared memory of a log, is read as a
// file nobody can change.
bool openRegisterToRead(Handle &h, const QString &path)
{
    auto attempt = [&](const QString &name, int flags) {
        if (!h.open(name, flags))
            return false;
        if (h.exec("BEGIN") && !h.text("SELECT count(*) FROM sqlite_master").isEmpty())
            return true;
        const QString why = h.error();
        h.close();
        h.setError(why);
        return false;
    };
    if (attempt(path, SQLITE_OPEN_READWRITE) || attempt(path, SQLITE_OPEN_READONLY))
        return true;
    const QFileInfo fi(path);
    if (fi.isWritable() && QFileInfo(fi.absolutePath()).isWritable())
        return false;
    const QString why = h.error();
    if (attempt(uriOf(path, "immutable=1"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI))
        return true;
    h.setError(why);
    return false;
}

// Opens a backup to read it. A copy in write-ahead-log mode with no log
// beside it is read as it is (immutable): SQLite would otherwise leave a
// log and shared memory beside it that a reader cannot remove.
bool openBackupToRead(Handle &h, const QString &path)
{
    QFile f(path);
    QByteArray header;
    if (f.open(QIODevice::ReadOnly))
        header = f.read(20);
    f.close();
    const bool walMode = header.size() == 20 && header.startsWith("SQLite format 3") && header.at(18) == 2;
    if (walMode && !QFileInfo::exists(path + QStringLiteral("-wal")) && !QFileInfo::exists(path + QStringLiteral("-shm")))
        return h.open(uriOf(path, "immutable=1"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    return h.open(path, SQLITE_OPEN_READONLY);
}

// Copies every page of `from` into `to` in steps, telling `progress`.
// The source keeps whatever read transaction it has open, so a source that
// holds one is copied as that one snapshot. Returns SQLITE_DONE when whole;
// a stop asked for by `progress` returns SQLITE_ABORT. Nothing of an
// unfinished copy stays in `to`: its write transaction is rolled back.
int copyPages(Handle &from, Handle &to, const RegisterBackup::Progress &progress, int pagesPerStep, QString *error)
{
    sqlite3_backup *b = sqlite3_backup_init(to.db(), "main", from.db(), "main");
    if (!b) {
        *error = QString::fromUtf8(sqlite3_errmsg(to.db()));
        return sqlite3_errcode(to.db());
    }
    int rc = SQLITE_OK;
    while (true) {
        rc = sqlite3_backup_step(b, pagesPerStep);
        if (rc != SQLITE_OK && rc != SQLITE_DONE && !busy(rc))
            break;
        const qint64 total = sqlite3_backup_pagecount(b);
        const qint64 done = total - sqlite3_backup_remaining(b);
        if (progress && !progress(done, total)) {
            rc = SQLITE_ABORT;
            break;
        }
        if (rc == SQLITE_DONE)
            break;
        if (busy(rc))
            sqlite3_sleep(50);
    }
    const int finish = sqlite3_backup_finish(b);
    if (rc == SQLITE_DONE && finish != SQLITE_OK)
        rc = finish;
    if (rc != SQLITE_DONE && rc != SQLITE_ABORT)
        *error = QString::fromUtf8(sqlite3_errstr(rc)) + QStringLiteral("：") + QString::fromUtf8(sqlite3_errmsg(to.db()));
    return rc;
}

// A copy made from a register in write-ahead-log mode says so in its header;
// switched back to a single self-contained file it can be moved, mailed or
// read from read-only media.
bool makeSelfContained(const QString &path, QString *error)
{
    Handle h;
    if (!h.open(path, SQLITE_OPEN_READWRITE)) {
        *error = h.error();
        return false;
    }
    const QString mode = h.text("PRAGMA journal_mode=DELETE");
    if (h.rc() != SQLITE_OK || mode.compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0) {
        *error = h.error().isEmpty() ? mode : h.error();
        return false;
    }
    return true;
}

const QString PartSuffix = QStringLiteral(".zentrav-part");

// The name of a copy under way, beside where it will end. One name for each
// target: the next attempt replaces what a killed one left, and
// RegisterBackup::removeLeftovers finds it.
QString partPath(const QString &target) { return target + PartSuffix; }

void removeCopy(const QString &path)
{
    for (const char *suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

bool statOf(const QString &path, struct stat *st) { return ::stat(QFile::encodeName(path).constData(), st) == 0; }

// A rename survives a power cut only once the folder itself is on disk.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool replaceWith(const QString &from, const QString &to, QString *error)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    syncFolder(QFileInfo(to).absolutePath());
    return true;
}

// Whether a connected database is one of ours. The register's mark of
// ownership is read here and nowhere else in backup and restore.
bool isOurs(Connection &conn)
{
    return Schema::inspect(conn) == Schema::State::Zentrav;
}

} // namespace

namespace RegisterBackup {

BackupOutcome checkCopy(const QString &path)
{
    const QString shown = native(QFileInfo(path).absoluteFilePath());
    Connection conn;
    try {
        conn.open(ConnectionParams::sqlite(QFileInfo(path).absoluteFilePath()), Connection::AllowReadOnly);
    } catch (const DataError &e) {
        return refused(msg(BackupMessages::NotADatabase).arg(shown), e.message());
    }
    try {
        if (!isOurs(conn))
            return refused(msg(BackupMessages::NotOurs).arg(shown));
        const int version = Schema::storedVersion(conn);
        if (version > Schema::CurrentVersion)
            return refused(msg(BackupMessages::TooNew).arg(version).arg(shown));
        QSqlQuery q = conn.query(QStringLiteral("PRAGMA integrity_check"));
        QStringList problems;
        while (q.next() && problems.size() < 5)
            problems << q.value(0).toString();
        if (problems != QStringList{QStringLiteral("ok")})
            return refused(msg(BackupMessages::Damaged).arg(problems.join(QStringLiteral("；")), shown));
    } catch (const DataError &e) {
        return refused(msg(BackupMessages::Damaged).arg(e.message(), shown), e.message());
    }
    BackupOutcome ok;
    ok.ok = true;
    return ok;
}

BackupOutcome backup(const QString &registerPath, const QString &target, const Progress &progress, int pagesPerStep)
{
    const QFileInfo targetInfo(target);
    if (isRegisterFile(registerPath, target))
        return refused(msg(BackupMessages::SameFile));
    // A register's file or log, here or in another program, by any name or
    // link: a copy moved over it would pull the file from under its users.
    if (const QString why = RegisterFiles::check(target, RegisterFiles::Use::Write); !why.isEmpty())
        return refused(why);
    if (!targetInfo.absoluteDir().exists() || !QFileInfo(targetInfo.absolutePath()).isWritable())
        return refused(msg(BackupMessages::NoFolder).arg(native(targetInfo.absolutePath())));
    const QString part = partPath(targetInfo.absoluteFilePath());
    if (const QString why = RegisterFiles::check(part, RegisterFiles::Use::Write); !why.isEmpty())
        return refused(why);
    removeLeftovers(targetInfo.absolutePath());
    removeCopy(part);

    Handle source;
    // One read transaction for the whole copy: the copy is this one state of
    // the register, while other users' saves and tallies go on into the log.
    // A register this user may only read is still copied.
    if (!openRegisterToRead(source, registerPath))
        return refused(msg(BackupMessages::CannotRead).arg(native(registerPath)), source.error());

    QString error;
    int rc = SQLITE_OK;
    {
        Handle copy;
        if (!copy.open(part, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) {
            removeCopy(part);
            return refused(msg(BackupMessages::CopyFailed).arg(copy.error()), copy.error());
        }
        rc = copyPages(source, copy, progress, std::max(1, pagesPerStep), &error);
    }
    source.exec("COMMIT");
    source.close();
    if (rc == SQLITE_ABORT) {
        removeCopy(part);
        return refused(msg(BackupMessages::Cancelled));
    }
    if (rc != SQLITE_DONE || !makeSelfContained(part, &error)) {
        removeCopy(part);
        return refused(msg(BackupMessages::CopyFailed).arg(error), error);
    }
    BackupOutcome checked = checkCopy(part);
    if (!checked.ok) {
        removeCopy(part);
        checked.message = msg(BackupMessages::CopyFailed).arg(checked.message);
        return checked;
    }
    // Done only once the checked, closed copy stands under its name.
    struct stat checkedCopy {}, placed {};
    if (!statOf(part, &checkedCopy) || !replaceWith(part, targetInfo.absoluteFilePath(), &error)) {
        removeCopy(part);
        return refused(msg(BackupMessages::CopyFailed).arg(error), error);
    }
    if (!statOf(targetInfo.absoluteFilePath(), &placed) || placed.st_dev != checkedCopy.st_dev || placed.st_ino != checkedCopy.st_ino
        || placed.st_size != checkedCopy.st_size)
        return refused(msg(BackupMessages::Vanished).arg(native(targetInfo.absoluteFilePath())));
    BackupOutcome done;
    done.ok = true;
    done.message = msg(BackupMessages::BackupDone).arg(native(targetInfo.absoluteFilePath()));
    return done;
}

void removeLeftovers(const QString &folder)
{
    const QDir dir(folder);
    for (const QString &name : dir.entryList({QStringLiteral("*") + PartSuffix}, QDir::Files | QDir::Hidden | QDir::System)) {
        const QString p = dir.filePath(name);
        // A copy another program is still making holds SQLite's locks.
        if (!RegisterFiles::isInUse(p) && !RegisterFiles::isLocked(p))
            removeCopy(p);
    }
}

QString keptPathFor(const QString &registerPath, const QDate &today)
{
    const QString base = QFileInfo(registerPath).absoluteFilePath() + QStringLiteral(".before-restore-") + today.toString(Qt::ISODate);
    QString p = base;
    for (int n = 2; QFileInfo::exists(p) || QFileInfo::exists(p + QStringLiteral("-journal")); ++n)
        p = QStringLiteral("%1-%2").arg(base).arg(n);
    return p;
}

BackupOutcome restore(const QString &registerPath, const QString &backupPath, const QDate &today, const Progress &progress)
{
    const QString registerFile = QFileInfo(registerPath).absoluteFilePath();
    if (isRegisterFile(registerFile, backupPath))
        return refused(msg(BackupMessages::SameFile));
    if (const QString why = RegisterFiles::check(backupPath, RegisterFiles::Use::Read); !why.isEmpty())
        return refused(why);
    removeLeftovers(QFileInfo(registerFile).absolutePath());
    BackupOutcome checked = checkCopy(backupPath);
    if (!checked.ok)
        return checked;

    // Whether the register is ours is read before its lock is taken: once we
    // hold the lock, nothing but that SQLite handle may open the file.
    const bool exists = QFileInfo::exists(registerFile);
    if (exists && QFileInfo(registerFile).size() > 0) {
        Connection conn;
        try {
            conn.open(ConnectionParams::sqlite(registerFile), Connection::AllowReadOnly);
            const Schema::State s = Schema::inspect(conn);
            if (s != Schema::State::Empty && !isOurs(conn))
                return refused(msg(BackupMessages::RegisterNotOurs).arg(native(registerFile)));
        } catch (const DataError &e) {
            if (e.message().contains(QLatin1String("locked")))
                return refused(msg(BackupMessages::InUse));
            return refused(msg(BackupMessages::RegisterNotOurs).arg(native(registerFile)), e.message());
        }
    }

    // The register's lock, for as long as the restore takes. In
    // write-ahead-log mode every connection holds a shared lock on the file
    // from its opening to its closing, so the exclusive lock is had only when
    // no copy of the program, on this machine or another one sharing the
    // file, has the register open; and none can open it until we are done.
    Handle reg;
    if (!reg.open(registerFile, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE))
        return refused(msg(BackupMessages::RestoreFailed).arg(reg.error()), reg.error());
    sqlite3_busy_timeout(reg.db(), 2000);
    if (!reg.exec("PRAGMA locking_mode=EXCLUSIVE") || reg.text("SELECT count(*) FROM sqlite_master").isEmpty()
        || !reg.exec("BEGIN EXCLUSIVE") || !reg.exec("COMMIT")) {
        // "database is locked" says nothing the message does not.
        const QString why = reg.error();
        return busy(reg.rc()) ? refused(msg(BackupMessages::InUse)) : refused(msg(BackupMessages::RestoreFailed).arg(why), why);
    }
    sqlite3_busy_timeout(reg.db(), 5000);

    QString error;
    QString kept;
    if (exists) {
        kept = keptPathFor(registerFile, today);
        // Made under a passing name and renamed once whole: a restore cut
        // short leaves no half copy that looks like a kept register.
        const QString keptPart = partPath(kept);
        removeCopy(keptPart);
        Handle keep;
        int rc = SQLITE_ERROR;
        if (keep.open(keptPart, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE))
            rc = copyPages(reg, keep, {}, -1, &error);
        else
            error = keep.error();
        keep.close();
        if (rc != SQLITE_DONE || !makeSelfContained(keptPart, &error) || !replaceWith(keptPart, kept, &error)) {
            removeCopy(keptPart);
            return refused(msg(BackupMessages::KeepFailed).arg(error), error);
        }
    }

    // The backup's pages replace the register's in one transaction of a
    // rollback journal: a failure or a power cut leaves the register as it
    // was. The journal mode is left for the copy, which may differ in page
    // size, and taken back afterwards.
    const QString mode = reg.text("PRAGMA journal_mode=DELETE");
    if (reg.rc() != SQLITE_OK || mode.compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0)
        return refused(msg(BackupMessages::RestoreFailed).arg(reg.error()), reg.error());
    Handle from;
    if (!openBackupToRead(from, backupPath)) {
        reg.text("PRAGMA journal_mode=WAL");
        return refused(msg(BackupMessages::RestoreFailed).arg(from.error()), from.error());
    }
    // Once under way the replacement runs to its end: it is not offered for cancelling.
    const Progress told = [&](qint64 done, qint64 total) {
        if (progress)
            progress(done, total);
        return true;
    };
    const int rc = copyPages(from, reg, told, 256, &error);
    from.close();
    const QString walMode = reg.text("PRAGMA journal_mode=WAL");
    if (rc != SQLITE_DONE)
        return refused(msg(BackupMessages::RestoreFailed).arg(error), error);
    if (walMode.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        return refused(msg(BackupMessages::RestoreFailed).arg(reg.error()), reg.error());
    // Under the exclusive lock SQLite keeps the rollback journal of the
    // replacement (its header zeroed once committed) instead of deleting
    // it; the register is in write-ahead-log mode again and nobody else can
    // have it open, so the spent journal goes (unlinked: no descriptor of
    // the register is opened or closed here).
    ::unlink(QFile::encodeName(RegisterFiles::resolved(registerFile) + QStringLiteral("-journal")).constData());
    reg.close();

    BackupOutcome done;
    done.ok = true;
    done.keptPath = kept;
    done.message = exists ? msg(BackupMessages::RestoreDone).arg(native(QFileInfo(backupPath).absoluteFilePath()), native(kept))
                          : msg(BackupMessages::RestoreIntoNew).arg(native(QFileInfo(backupPath).absoluteFilePath()), native(registerFile));
    return done;
}

namespace {

// A libpq connection value, quoted when it needs to be.
QString conninfoValue(const QString &v)
{
    if (!v.isEmpty() && !v.contains(QLatin1Char(' ')) && !v.contains(QLatin1Char('\'')) && !v.contains(QLatin1Char('\\')))
        return v;
    QString q = v;
    q.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// A word for a POSIX shell: single-quoted when it holds anything but plain characters.
QString shellWord(const QString &w)
{
    static const QString plain = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_=./:,@+");
    bool simple = !w.isEmpty();
    for (const QChar c : w)
        simple = simple && plain.contains(c);
    if (simple)
        return w;
    QString q = w;
    q.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

QString conninfo(const ConnectionParams &p)
{
    QStringList parts{QStringLiteral("host=") + conninfoValue(p.host), QStringLiteral("port=%1").arg(p.port),
                      QStringLiteral("dbname=") + conninfoValue(p.database)};
    if (!p.user.isEmpty())
        parts << QStringLiteral("user=") + conninfoValue(p.user);
    // Extra options are kept as the settings give them (key=value …; or blanks).
    for (const QString &o : p.options.split(QRegularExpression(QStringLiteral("[;\\s]+")), Qt::SkipEmptyParts))
        parts << o;
    return parts.join(QLatin1Char(' '));
}

QString dumpFile(const ConnectionParams &p, const QDate &today)
{
    return QStringLiteral("%1-%2.dump").arg(p.database.isEmpty() ? QStringLiteral("zentrav") : p.database, today.toString(Qt::ISODate));
}

} // namespace

QString postgresqlBackupCommand(const ConnectionParams &p, const QDate &today)
{
    return QStringLiteral("pg_dump --format=custom --file=%1 --dbname=%2")
        .arg(shellWord(dumpFile(p, today)), shellWord(conninfo(p)));
}

QString postgresqlRestoreCommand(const ConnectionParams &p, const QDate &today)
{
    return QStringLiteral("pg_restore --clean --if-exists --single-transaction --dbname=%1 %2")
        .arg(shellWord(conninfo(p)), shellWord(dumpFile(p, today)));
}

} // namespace RegisterBackup
