#include "import/mdbsource.h"
#include "import/csvreader.h"
#include "import/mdbformat.h"
#include "data/registerfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

const char *const JetKey = "\xC7\xDA\x39\x6B";

// The fixed RC4 stream Jet hides its header fields behind.
void rc4(QByteArray &data, qsizetype from, qsizetype length)
{
    unsigned char s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + static_cast<unsigned char>(JetKey[i % 4])) & 0xFF;
        std::swap(s[i], s[j]);
    }
    for (qsizetype k = 0, i = 0, j = 0; k < length && from + k < data.size(); ++k) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        data[from + k] = char(static_cast<unsigned char>(data[from + k]) ^ s[(s[i] + s[j]) & 0xFF]);
    }
}

QString missingTools()
{
    return QStringLiteral("找不到 mdbtools 的程序 mdb-schema 和 mdb-export，无法读取旧数据库。请安装 Debian 软件包 mdbtools 后再试。");
}

// Runs one of mdbtools' programs on the file and hands its output over as it
// comes. The programs run in a process of their own: a damaged file that
// upsets them cannot take Zentrav down with it.
void runTool(const QString &program, const QStringList &args, const QString &codePage, const std::function<bool(QByteArrayView)> &piece)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        throw ImportError(missingTools());
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Numbers with a decimal point, whatever the machine's language.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    if (codePage == QLatin1String("UTF-8")) {
        env.insert(QStringLiteral("MDBICONV"), QStringLiteral("UTF-8"));
        env.remove(QStringLiteral("MDB_JET3_CHARSET"));
    } else {
        // A Jet 3 file's bytes, passed through unchanged: read in their code page here.
        env.insert(QStringLiteral("MDBICONV"), QStringLiteral("ISO-8859-1"));
        env.insert(QStringLiteral("MDB_JET3_CHARSET"), QStringLiteral("ISO-8859-1"));
    }
    p.setProcessEnvironment(env);
    p.setProgram(path);
    p.setArguments(args);
    p.start(QIODevice::ReadOnly);
    if (!p.waitForStarted(30000))
        throw ImportError(QStringLiteral("无法运行 %1。").arg(program), p.errorString());
    for (;;) {
        const bool running = p.state() != QProcess::NotRunning;
        if (running)
            p.waitForReadyRead(200);
        const QByteArray bytes = p.readAllStandardOutput();
        if (!bytes.isEmpty() && !piece(bytes)) {
            p.kill();
            p.waitForFinished(5000);
            return;
        }
        if (!running && bytes.isEmpty())
            break;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw ImportError(QStringLiteral("%1 读取旧数据库失败（文件可能已损坏）。").arg(program),
                          QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
}

} // namespace

MdbToolsSource::Header MdbToolsSource::readHeader(const QString &mdbFile)
{
    if (const QString refused = RegisterFiles::check(mdbFile, RegisterFiles::Use::Read); !refused.isEmpty())
        throw ImportError(refused);
    QFile f(mdbFile);
    if (!f.open(QIODevice::ReadOnly))
        throw ImportError(QStringLiteral("无法打开旧数据库文件：%1").arg(mdbFile), f.errorString());
    QByteArray page = f.read(0x100);
    if (page.size() < 0x80 || page.mid(0, 4) != QByteArray("\x00\x01\x00\x00", 4)
        || (page.mid(4, 15) != "Standard Jet DB" && page.mid(4, 15) != "Standard ACE DB"))
        throw ImportError(QStringLiteral("该文件不是 Access 数据库（.mdb）：%1").arg(mdbFile));
    Header h;
    h.jetVersion = static_cast<unsigned char>(page[0x14]);
    rc4(page, 0x18, h.jetVersion == 0 ? 126 : 128);
    h.codePage = static_cast<unsigned char>(page[0x3C]) | (static_cast<unsigned char>(page[0x3D]) << 8);
    return h;
}

QString MdbToolsSource::codePageFor(const Header &h, const QString &given)
{
    if (h.jetVersion != 0)
        return QStringLiteral("UTF-8");
    if (!given.trimmed().isEmpty())
        return TextDecoder::normalName(given);
    if (h.codePage == 0 || h.codePage == 936)
        return TextDecoder::normalName(QStringLiteral("GBK"));
    return TextDecoder::normalName(QStringLiteral("CP%1").arg(h.codePage));
}

bool MdbToolsSource::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("mdb-schema")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("mdb-export")).isEmpty();
}

MdbToolsSource::MdbToolsSource(const QString &mdbFile, const QString &codePage)
    : m_file(QFileInfo(mdbFile).absoluteFilePath()), m_header(readHeader(m_file)), m_codePage(codePageFor(m_header, codePage))
{
    if (!TextDecoder(m_codePage).isValid())
        throw ImportError(QStringLiteral("无法按代码页 %1 读取旧数据库的文字，请用 --codepage 指定它的代码页（例如 GBK）。").arg(m_codePage));
}

QByteArray MdbToolsSource::schema()
{
    QByteArray out;
    runTool(QStringLiteral("mdb-schema"), MdbFormat::schemaArguments(m_file), m_codePage, [&](QByteArrayView b) {
        out.append(b);
        return true;
    });
    return out;
}

void MdbToolsSource::exportTable(const QString &table, const std::function<bool(QByteArrayView)> &piece)
{
    runTool(QStringLiteral("mdb-export"), MdbFormat::exportArguments(m_file, table), m_codePage, piece);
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
    return f.readAll();
}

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
    const QString path = fileOf(table);
    QFile f(path);
    if (!RegisterFiles::check(path, RegisterFiles::Use::Read).isEmpty() || !f.open(QIODevice::ReadOnly))
        return QStringLiteral("UTF-8");
    const uchar *map = f.map(0, f.size());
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
    while (!f.atEnd()) {
        const QByteArray chunk = f.read(1 << 20);
        if (chunk.isEmpty() && f.error() != QFile::NoError)
            throw ImportError(QStringLiteral("无法读取 %1").arg(path), f.errorString());
        if (!piece(chunk))
            return;
    }
}
