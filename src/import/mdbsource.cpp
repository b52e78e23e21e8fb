/*
 * Supplies the old database's schema text and per-table export text, either by running mdbtools'
 * programs on an .mdb file (MdbToolsSource) or by reading their saved output from a folder
 * (MdbDumpSource). MdbToolsSource reads the file's header once, at construction, and picks the
 * code page from it. Each schema() or exportTable() call then goes through run(), which starts the
 * program with a matching environment, hands its standard output to a callback piece by piece, and
 * stops it on cancellation, silence or failure. MdbDumpSource reads schema.txt and one CSV per
 * table, and judges each file's code page by whether it is valid UTF-8.
 */
#include "import/mdbsource.h"
#include "import/csvreader.h"
#include "import/mdbformat.h"
#include "data/registerfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <sys/resource.h>

namespace {

// The four key bytes rc4() repeats across its key schedule.
const char *const JetKey = "\xC7\xDA\x39\x6B";

// The fixed RC4 stream Jet hides its header fields behind.
void rc4(QByteArray &data, qsizetype from, qsizetype length)
{
    // Key schedule: s starts as the identity permutation and is shuffled 256 times by the key
    // bytes, the key repeating every four steps.
    unsigned char s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + static_cast<unsigned char>(JetKey[i % 4])) & 0xFF;
        std::swap(s[i], s[j]);
    }
    // Each byte in [from, from+length) is XORed in place with the next stream byte. The loop also
    // stops at the end of data, so a range running past a short page changes only the bytes that
    // exist.
    for (qsizetype k = 0, i = 0, j = 0; k < length && from + k < data.size(); ++k) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        data[from + k] = char(static_cast<unsigned char>(data[from + k]) ^ s[(s[i] + s[j]) & 0xFF]);
    }
}

// Shared by run() when either program is not found on the search path.
QString missingTools()
{
    return QStringLiteral("找不到 mdbtools 的程序 mdb-schema 和 mdb-export，无法读取旧数据库。请安装 Debian 软件包 mdbtools 后再试。");
}

// What a program printed on its standard error, as much of it as a message
// can carry: the first lines, each cut short, and how many lines there were.
// A damaged file can make mdbtools print warnings without end.
class ErrorOutput {
public:
    // Holds at most ErrorLineLength + 1 bytes of the current line; the extra byte lets endLine()
    // tell the line was cut. Once ErrorLinesKept lines are kept, later bytes are only scanned to
    // count their newlines.
    void add(QByteArrayView b)
    {
        qsizetype i = 0;
        while (i < b.size() && m_kept.size() < MdbToolsSource::ErrorLinesKept) {
            const qsizetype nl = b.indexOf('\n', i);
            const qsizetype end = nl < 0 ? b.size() : nl;
            // With 250 bytes already held, room is 300 + 1 - 250 = 51; at 301 or more, nothing
            // more is appended but the line still runs on to its newline.
            const qsizetype room = MdbToolsSource::ErrorLineLength + 1 - m_current.size();
            if (room > 0)
                m_current.append(b.sliced(i, std::min(end - i, room)));
            // A chunk that ends without '\n' returns with the line open, so the next chunk
            // continues it.
            m_open = true;
            if (nl < 0)
                return;
            endLine();
            i = nl + 1;
        }
        if (i < b.size()) {
            const QByteArrayView rest = b.sliced(i);
            m_lines += std::count(rest.begin(), rest.end(), '\n');
            // rest is never empty here; ending without '\n' means one more, unfinished line.
            m_open = rest.back() != '\n';
        }
    }

    // The lines kept, said as only the first ones when there were more.
    QString text(const QString &program)
    {
        // An unfinished last line is kept if there is still room for it.
        if (m_open && m_kept.size() < MdbToolsSource::ErrorLinesKept)
            endLine();
        // Counts an unfinished line too: output "a\nb" has two lines.
        const qint64 total = m_lines + (m_open ? 1 : 0);
        QString out = m_kept.join(QLatin1Char('\n')).trimmed();
        // The count prefix appears only when lines were dropped.
        if (total > m_kept.size())
            out = QStringLiteral("%1 的错误输出共 %2 行，以下是前 %3 行：\n").arg(program).arg(total).arg(m_kept.size()) + out;
        return out;
    }

private:
    void endLine()
    {
        // Carriage returns are removed before the length is checked, so CRLF output is not counted
        // one character longer.
        QString line = QString::fromUtf8(m_current).remove(QLatin1Char('\r'));
        if (line.size() > MdbToolsSource::ErrorLineLength)
            line = line.left(MdbToolsSource::ErrorLineLength) + QStringLiteral("…");
        m_kept << line;
        m_current.clear();
        m_open = false;
        // m_lines counts kept lines as well as those only counted in add().
        ++m_lines;
    }

    // Lines kept for the message, each at most ErrorLineLength characters plus the ellipsis.
    QStringList m_kept;
    QByteArray m_current;
    qint64 m_lines = 0;
    // True while a line has begun and its newline has not yet come.
    bool m_open = false;
};

} // namespace

// Runs one of mdbtools' programs on the file and hands its output over as it
// comes. The programs run in a process of their own: a damaged file that
// upsets them cannot take Zentrav down with it. What a damaged file can do
// to them is bounded: a program that prints nothing for a while is stopped,
// its memory is capped, and only the first lines of its complaints are kept.
void MdbToolsSource::run(const QString &program, const QStringList &args, const std::function<bool(QByteArrayView)> &piece)
{
    // Looked up first, so a missing program gives the install hint rather than a start failure.
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        throw ImportError(missingTools());
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Numbers with a decimal point, whatever the machine's language.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // codePageFor() gives "UTF-8" for every header that is not Jet 3.
    if (m_codePage == QLatin1String("UTF-8")) {
        env.insert(QStringLiteral("MDBICONV"), QStringLiteral("UTF-8"));
        env.remove(QStringLiteral("MDB_JET3_CHARSET"));
    } else {
        // A Jet 3 file's bytes, passed through unchanged: read in their code page here.
        env.insert(QStringLiteral("MDBICONV"), QStringLiteral("ISO-8859-1"));
        // ISO-8859-1 maps each byte to one character and back, so the file's bytes reach
        // codePageOf()'s decoder intact.
        env.insert(QStringLiteral("MDB_JET3_CHARSET"), QStringLiteral("ISO-8859-1"));
    }
    p.setProcessEnvironment(env);
    // Runs in the child before the program starts and caps its address space at MemoryLimit (1
    // GiB).
    p.setChildProcessModifier([] {
        const rlimit limit{rlim_t(MemoryLimit), rlim_t(MemoryLimit)};
        setrlimit(RLIMIT_AS, &limit);
    });
    p.setProgram(path);
    p.setArguments(args);
    // The error output is taken as it arrives, so a flood of it never piles up here.
    ErrorOutput errors;
    // This slot runs only while a waitFor call processes events; the loop also drains standard
    // error itself on every pass.
    QObject::connect(&p, &QProcess::readyReadStandardError, [&] { errors.add(p.readAllStandardError()); });
    p.start(QIODevice::ReadOnly);
    if (!p.waitForStarted(30000))
        throw ImportError(QStringLiteral("无法运行 %1。").arg(program), p.errorString());
    // Kills the program and waits up to 5 seconds for it to end.
    const auto stop = [&p] {
        p.kill();
        p.waitForFinished(5000);
    };
    // quiet measures the time since standard output last gave bytes; pulse asks keepGoing() about
    // every 100 ms.
    QElapsedTimer quiet, pulse;
    quiet.start();
    pulse.start();
    for (;;) {
        // The state is sampled before reading, so output written just before exit is still
        // drained; the loop ends only after a pass past exit reads nothing.
        const bool running = p.state() != QProcess::NotRunning;
        if (running)
            p.waitForReadyRead(100);
        errors.add(p.readAllStandardError());
        const QByteArray bytes = p.readAllStandardOutput();
        if (!bytes.isEmpty()) {
            quiet.restart();
            // A callback returning false stops the program and returns without error.
            if (!piece(bytes)) {
                stop();
                return;
            }
        }
        if (!running && bytes.isEmpty())
            break;
        if (pulse.elapsed() >= 100) {
            pulse.restart();
            if (!keepGoing()) {
                stop();
                throw ImportCancelled{};
            }
        }
        // The message rounds the limit up to whole seconds, at least 1: 30000 ms gives 30, 1500
        // gives 2, and 0 gives 1.
        if (running && quiet.elapsed() > m_idleMs) {
            stop();
            throw ImportError(QStringLiteral("%1 运行了 %2 秒仍没有读出任何内容，已停止。旧数据库文件可能已损坏。").arg(program).arg(std::max(1, (m_idleMs + 999) / 1000)),
                              errors.text(program));
        }
    }
    // A crash or a non-zero exit code is a failure, even after all the output has arrived.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw ImportError(QStringLiteral("%1 读取旧数据库失败（文件可能已损坏）。").arg(program), errors.text(program));
}

MdbToolsSource::Header MdbToolsSource::readHeader(const QString &mdbFile)
{
    if (const QString refused = RegisterFiles::check(mdbFile, RegisterFiles::Use::Read); !refused.isEmpty())
        throw ImportError(refused);
    QFile f(mdbFile);
    // Opened read-only; only the first 0x100 bytes are read.
    if (!f.open(QIODevice::ReadOnly))
        throw ImportError(QStringLiteral("无法打开旧数据库文件：%1").arg(mdbFile), f.errorString());
    QByteArray page = f.read(0x100);
    // Needs at least 0x80 bytes, the four-byte magic and one of two 15-character signatures at
    // offset 4.
    if (page.size() < 0x80 || page.mid(0, 4) != QByteArray("\x00\x01\x00\x00", 4)
        || (page.mid(4, 15) != "Standard Jet DB" && page.mid(4, 15) != "Standard ACE DB"))
        throw ImportError(QStringLiteral("该文件不是 Access 数据库（.mdb）：%1").arg(mdbFile));
    Header h;
    h.jetVersion = static_cast<unsigned char>(page[0x14]);
    // Fields from 0x18 on are decrypted before the code page is read; the length depends only on
    // whether the version byte is 0.
    rc4(page, 0x18, h.jetVersion == 0 ? 126 : 128);
    // Little-endian: bytes A8 03 give 0x03A8 = 936.
    h.codePage = static_cast<unsigned char>(page[0x3C]) | (static_cast<unsigned char>(page[0x3D]) << 8);
    return h;
}

QString MdbToolsSource::codePageFor(const Header &h, const QString &given)
{
    // Any version above Jet 3 means UTF-8, and a given code page is ignored.
    if (h.jetVersion != 0)
        return QStringLiteral("UTF-8");
    if (!given.trimmed().isEmpty())
        return TextDecoder::normalName(given);
    // A header naming no code page, or 936, is read as GBK; 1252 becomes "CP1252" before
    // normalName().
    if (h.codePage == 0 || h.codePage == 936)
        return TextDecoder::normalName(QStringLiteral("GBK"));
    return TextDecoder::normalName(QStringLiteral("CP%1").arg(h.codePage));
}

bool MdbToolsSource::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("mdb-schema")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("mdb-export")).isEmpty();
}

// Members are declared in this order, so readHeader() sees the absolute path and codePageFor()
// sees the header.
MdbToolsSource::MdbToolsSource(const QString &mdbFile, const QString &codePage)
    : m_file(QFileInfo(mdbFile).absoluteFilePath()), m_header(readHeader(m_file)), m_codePage(codePageFor(m_header, codePage))
{
    if (!TextDecoder(m_codePage).isValid())
        throw ImportError(QStringLiteral("无法按代码页 %1 读取旧数据库的文字，请用 --codepage 指定它的代码页（例如 GBK）。").arg(m_codePage));
}

QByteArray MdbToolsSource::schema()
{
    QByteArray out;
    // The whole output is collected, and the read fails as soon as it would pass SchemaLimit (16
    // MiB).
    run(QStringLiteral("mdb-schema"), MdbFormat::schemaArguments(m_file), [&](QByteArrayView b) {
        if (out.size() + b.size() > SchemaLimit)
            throw ImportError(QStringLiteral("mdb-schema 读出的表结构超过 %1 MB，这不是旧系统的数据库（或者文件已损坏）。").arg(SchemaLimit >> 20));
        out.append(b);
        return true;
    });
    return out;
}

void MdbToolsSource::exportTable(const QString &table, const std::function<bool(QByteArrayView)> &piece)
{
    run(QStringLiteral("mdb-export"), MdbFormat::exportArguments(m_file, table), piece);
}

MdbDumpSource::MdbDumpSource(const QString &folder, const QString &codePage)
    : m_folder(QFileInfo(folder).absoluteFilePath()), m_codePage(TextDecoder::normalName(codePage.isEmpty() ? QStringLiteral("GBK") : codePage))
{
    if (!QFileInfo(m_folder).isDir())
        throw ImportError(QStringLiteral("找不到文件夹：%1").arg(folder));
    if (!TextDecoder(m_codePage).isValid())
        throw ImportError(QStringLiteral("不认识的代码页：%1").arg(codePage));
}

QByteArray MdbDumpSource::schema()
{
    const QString path = QDir(m_folder).filePath(QStringLiteral("schema.txt"));
    if (const QString refused = RegisterFiles::check(path, RegisterFiles::Use::Read); !refused.isEmpty())
        throw ImportError(refused);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw ImportError(QStringLiteral("文件夹中没有 mdb-schema 的输出 schema.txt：%1").arg(m_folder), f.errorString());
    // The size is checked before anything is read, so an oversized file is never loaded.
    if (f.size() > MdbToolsSource::SchemaLimit)
        throw ImportError(QStringLiteral("mdb-schema 读出的表结构超过 %1 MB，这不是旧系统的数据库（或者文件已损坏）。").arg(MdbToolsSource::SchemaLimit >> 20));
    return f.readAll();
}

// Returns the first match in entryList's order, or an empty string when none matches. The base
// name of "a.b.csv" is "a.b".
QString MdbDumpSource::fileOf(const QString &table) const
{
    // The table's file, whatever the letter case of its name.
    const QStringList files = QDir(m_folder).entryList({QStringLiteral("*.csv")}, QDir::Files);
    for (const QString &f : files)
        if (QFileInfo(f).completeBaseName().compare(table, Qt::CaseInsensitive) == 0)
            return QDir(m_folder).filePath(f);
    return QString();
}

QString MdbDumpSource::codePageOf(const QString &table)
{
    // A missing or unreadable file yields "UTF-8" without error; exportTable() then reports it.
    const QString path = fileOf(table);
    QFile f(path);
    if (!RegisterFiles::check(path, RegisterFiles::Use::Read).isEmpty() || !f.open(QIODevice::ReadOnly))
        return QStringLiteral("UTF-8");
    const uchar *map = f.map(0, f.size());
    // The whole file is judged, through a memory map when one is given, else through one full
    // read.
    const bool utf8 = map ? isUtf8(QByteArrayView(reinterpret_cast<const char *>(map), f.size())) : isUtf8(f.readAll());
    return utf8 ? QStringLiteral("UTF-8") : m_codePage;
}

void MdbDumpSource::exportTable(const QString &table, const std::function<bool(QByteArrayView)> &piece)
{
    const QString path = fileOf(table);
    if (path.isEmpty())
        throw ImportError(QStringLiteral("文件夹中没有表 %1 的 mdb-export 输出 %1.csv：%2").arg(table, m_folder));
    if (const QString refused = RegisterFiles::check(path, RegisterFiles::Use::Read); !refused.isEmpty())
        throw ImportError(refused);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw ImportError(QStringLiteral("无法读取 %1").arg(path), f.errorString());
    // Reads 1 MiB chunks; a false return from piece stops the read without error.
    while (!f.atEnd()) {
        const QByteArray chunk = f.read(1 << 20);
        // An empty chunk with an error set means the read failed, not that the file ended.
        if (chunk.isEmpty() && f.error() != QFile::NoError)
            throw ImportError(QStringLiteral("无法读取 %1").arg(path), f.errorString());
        if (!piece(chunk))
            return;
    }
}
