#include "import/sheetreader.h"

#include "import/csvreader.h"
#include "import/mdbsource.h"
#include "data/registerfiles.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QXmlStreamReader>
#include <cmath>
#include <minizip/unzip.h>

namespace {

struct CancelledRead {};

QString cancelled() { return QStringLiteral("读取已取消。"); }

// The parts of an .xlsx file, read through minizip.
class Zip {
public:
    explicit Zip(const QString &path) : m_path(path), m_zip(unzOpen64(QFile::encodeName(path).constData()))
    {
        if (!m_zip)
            throw ImportError(QStringLiteral("该文件不是 Excel 工作簿（.xlsx），或者已损坏：%1").arg(path));
    }
    ~Zip()
    {
        if (m_open)
            unzCloseCurrentFile(m_zip);
        unzClose(m_zip);
    }
    Zip(const Zip &) = delete;
    Zip &operator=(const Zip &) = delete;

    bool open(const QString &part)
    {
        close();
        QString name = part;
        if (name.startsWith(QLatin1Char('/')))
            name.remove(0, 1);
        if (unzLocateFile(m_zip, name.toUtf8().constData(), 2) != UNZ_OK || unzOpenCurrentFile(m_zip) != UNZ_OK)
            return false;
        m_open = true;
        return true;
    }
    // The next piece of the open part; empty at its end.
    QByteArray next()
    {
        QByteArray buf(1 << 16, Qt::Uninitialized);
        const int n = unzReadCurrentFile(m_zip, buf.data(), int(buf.size()));
        if (n < 0)
            throw ImportError(QStringLiteral("Excel 工作簿已损坏，无法读出：%1").arg(m_path));
        buf.truncate(n);
        return buf;
    }
    QByteArray whole(const QString &part)
    {
        if (!open(part))
            return {};
        QByteArray out;
        for (QByteArray b = next(); !b.isEmpty(); b = next())
            out += b;
        close();
        return out;
    }
    void close()
    {
        if (m_open)
            unzCloseCurrentFile(m_zip);
        m_open = false;
    }

private:
    QString m_path;
    unzFile m_zip;
    bool m_open = false;
};

// Whether a number format shows a date or a time: the built-in date formats
// (including those of Chinese Excel), or a format code with day, month-and-
// year, hour or second letters outside quoted text and [colour] brackets.
bool isDateFormat(int id, const QString &code)
{
    if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58))
        return true;
    if (code.isEmpty())
        return false;
    QString plain;
    bool quoted = false;
    int bracket = 0;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (quoted) {
            continue;
        } else if (c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('*')) {
            ++i;
        } else if (c == QLatin1Char('[')) {
            ++bracket;
        } else if (c == QLatin1Char(']')) {
            bracket = std::max(0, bracket - 1);
        } else if (!bracket) {
            plain += c.toLower();
        }
    }
    return plain.contains(QLatin1Char('y')) || plain.contains(QLatin1Char('d')) || plain.contains(QLatin1Char('h'))
        || plain.contains(QLatin1Char('s'));
}

// For each cell style (cellXfs index), whether it shows a date.
std::vector<bool> dateStyles(const QByteArray &styles)
{
    QHash<int, QString> custom;
    std::vector<bool> out;
    QXmlStreamReader x(styles);
    bool inXfs = false;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement() && x.name() == QLatin1String("numFmt"))
            custom.insert(x.attributes().value(QLatin1String("numFmtId")).toInt(), x.attributes().value(QLatin1String("formatCode")).toString());
        else if (x.isStartElement() && x.name() == QLatin1String("cellXfs"))
            inXfs = true;
        else if (x.isEndElement() && x.name() == QLatin1String("cellXfs"))
            inXfs = false;
        else if (inXfs && x.isStartElement() && x.name() == QLatin1String("xf")) {
            const int id = x.attributes().value(QLatin1String("numFmtId")).toInt();
            out.push_back(isDateFormat(id, custom.value(id)));
        }
    }
    return out;
}

QStringList sharedStrings(const QByteArray &xml)
{
    QStringList out;
    QXmlStreamReader x(xml);
    QString current;
    int depthInPhonetic = 0;
    bool inText = false;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement()) {
            if (x.name() == QLatin1String("si"))
                current.clear();
            else if (x.name() == QLatin1String("rPh"))
                ++depthInPhonetic; // phonetic guides are not part of the text
            else if (x.name() == QLatin1String("t"))
                inText = true;
        } else if (x.isEndElement()) {
            if (x.name() == QLatin1String("si"))
                out << current;
            else if (x.name() == QLatin1String("rPh"))
                --depthInPhonetic;
            else if (x.name() == QLatin1String("t"))
                inText = false;
        } else if (x.isCharacters() && inText && !depthInPhonetic) {
            current += x.text();
        }
    }
    return out;
}

// "BC12" -> 54 (columns from 0); -1 when there is no column.
int columnOf(QStringView ref)
{
    int col = 0;
    qsizetype i = 0;
    for (; i < ref.size() && ref[i].isLetter(); ++i)
        col = col * 26 + (ref[i].toUpper().unicode() - 'A' + 1);
    return i == 0 ? -1 : col - 1;
}

bool emptyRow(const QVariantList &row)
{
    for (const QVariant &v : row)
        if (!v.isNull() && !(v.typeId() == QMetaType::QString && v.toString().trimmed().isEmpty()))
            return false;
    return true;
}

QString headerText(const QVariant &v)
{
    if (v.typeId() == QMetaType::Double) {
        const double d = v.toDouble();
        return d == std::floor(d) && std::fabs(d) < 1e15 ? QString::number(qint64(d)) : QString::number(d, 'g', 15);
    }
    return v.toString().trimmed();
}

// One worksheet's rows, read as the part is unpacked.
std::vector<QVariantList> sheetRows(Zip &zip, const QString &part, const QStringList &strings, const std::vector<bool> &dates,
                                    bool date1904, std::vector<qint64> &lines, const SheetReader::Progress &progress)
{
    std::vector<QVariantList> rows;
    if (!zip.open(part))
        throw ImportError(QStringLiteral("Excel 工作簿中缺少工作表 %1。").arg(part));
    QXmlStreamReader x;
    // A worksheet's elements and attributes carry no prefixes: reading them
    // without namespace processing is markedly quicker over 100,000 rows.
    x.setNamespaceProcessing(false);
    QVariantList row;
    qint64 rowNumber = 0;
    int col = -1;
    char type = 'n'; // s shared, i inline, f formula text, b boolean, e error, n number
    QString text;
    int style = 0;
    bool inValue = false, inCell = false;
    for (;;) {
        while (!x.atEnd()) {
            switch (x.readNext()) {
            case QXmlStreamReader::StartElement: {
                const QStringView name = x.name();
                if (name == QLatin1String("c")) {
                    const QXmlStreamAttributes a = x.attributes();
                    const QStringView ref = a.value(QLatin1String("r"));
                    const int c = ref.isEmpty() ? -1 : columnOf(ref);
                    col = c >= 0 ? c : col + 1;
                    const QStringView t = a.value(QLatin1String("t"));
                    type = t.isEmpty()                       ? 'n'
                           : t == QLatin1String("s")         ? 's'
                           : t == QLatin1String("inlineStr") ? 'i'
                           : t == QLatin1String("str")       ? 'f'
                           : t == QLatin1String("b")         ? 'b'
                           : t == QLatin1String("e")         ? 'e'
                                                             : 'n';
                    style = a.value(QLatin1String("s")).toInt();
                    text.clear();
                    inCell = true;
                } else if (inCell && (name == QLatin1String("v") || name == QLatin1String("t"))) {
                    inValue = true;
                } else if (name == QLatin1String("row")) {
                    row.clear();
                    const QStringView r = x.attributes().value(QLatin1String("r"));
                    rowNumber = r.isEmpty() ? rowNumber + 1 : r.toLongLong();
                    col = -1;
                }
                break;
            }
            case QXmlStreamReader::Characters:
                if (inValue)
                    text += x.text();
                break;
            case QXmlStreamReader::EndElement: {
                const QStringView name = x.name();
                if (name == QLatin1String("v") || name == QLatin1String("t")) {
                    inValue = false;
                } else if (name == QLatin1String("c")) {
                    inCell = false;
                    QVariant v;
                    switch (type) {
                    case 's': {
                        const qsizetype i = text.toLongLong();
                        v = i >= 0 && i < strings.size() ? strings.at(i) : QString();
                        break;
                    }
                    case 'i':
                    case 'f':
                    case 'e': // an error value such as #N/A, kept as text
                        v = text;
                        break;
                    case 'b':
                        v = text.trimmed() == QLatin1String("1");
                        break;
                    default:
                        if (!text.isEmpty()) {
                            bool ok = false;
                            const double d = text.toDouble(&ok);
                            if (!ok)
                                v = text;
                            else if (style >= 0 && size_t(style) < dates.size() && dates[size_t(style)])
                                v = SheetReader::fromSerial(d, date1904);
                            else
                                v = d;
                        }
                    }
                    if (col >= 0 && col < 16384 && !v.isNull()) {
                        if (row.size() <= col)
                            row.resize(col + 1);
                        row[col] = std::move(v);
                    }
                } else if (name == QLatin1String("row")) {
                    if (!emptyRow(row)) {
                        rows.push_back(row);
                        lines.push_back(rowNumber);
                        if (progress && rows.size() % 5000 == 0 && !progress(qint64(rows.size())))
                            throw CancelledRead{};
                    }
                }
                break;
            }
            default:
                break;
            }
        }
        if (x.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
            const QByteArray more = zip.next();
            if (!more.isEmpty()) {
                x.addData(more);
                continue;
            }
        }
        break;
    }
    zip.close();
    if (x.error() != QXmlStreamReader::NoError)
        throw ImportError(QStringLiteral("Excel 工作表无法读出（%1）。").arg(part), x.errorString());
    return rows;
}

} // namespace

namespace SheetReader {

QDateTime fromSerial(double serial, bool date1904)
{
    const QDate base = date1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
    const qint64 seconds = qint64(std::llround(serial * 86400.0));
    const qint64 days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    const qint64 rest = seconds - days * 86400;
    return QDateTime(base.addDays(days), QTime(0, 0).addSecs(int(rest)), Qt::UTC);
}

Sheet readXlsx(const QString &path, const Progress &progress)
{
    try {
        Zip zip(path);
        const QByteArray workbook = zip.whole(QStringLiteral("xl/workbook.xml"));
        if (workbook.isEmpty())
            throw ImportError(QStringLiteral("该文件不是 Excel 工作簿（.xlsx），或者已损坏：%1").arg(path));
        // The sheets in their order, by relationship id.
        QStringList sheetIds;
        bool date1904 = false;
        {
            QXmlStreamReader x(workbook);
            while (!x.atEnd()) {
                x.readNext();
                if (!x.isStartElement())
                    continue;
                if (x.name() == QLatin1String("sheet")) {
                    for (const QXmlStreamAttribute &a : x.attributes())
                        if (a.name() == QLatin1String("id"))
                            sheetIds << a.value().toString();
                } else if (x.name() == QLatin1String("workbookPr")) {
                    const QStringView v = x.attributes().value(QLatin1String("date1904"));
                    date1904 = v == QLatin1String("1") || v == QLatin1String("true");
                }
            }
        }
        QHash<QString, QString> targets;
        {
            QXmlStreamReader x(zip.whole(QStringLiteral("xl/_rels/workbook.xml.rels")));
            while (!x.atEnd()) {
                x.readNext();
                if (x.isStartElement() && x.name() == QLatin1String("Relationship")) {
                    QString target = x.attributes().value(QLatin1String("Target")).toString();
                    if (!target.startsWith(QLatin1Char('/')))
                        target = QStringLiteral("xl/") + target;
                    targets.insert(x.attributes().value(QLatin1String("Id")).toString(), target);
                }
            }
        }
        if (sheetIds.isEmpty())
            throw ImportError(QStringLiteral("Excel 工作簿中没有工作表：%1").arg(path));
        const QStringList strings = sharedStrings(zip.whole(QStringLiteral("xl/sharedStrings.xml")));
        const std::vector<bool> dates = dateStyles(zip.whole(QStringLiteral("xl/styles.xml")));

        Sheet out;
        for (int s = 0; s < sheetIds.size(); ++s) {
            const QString part = targets.value(sheetIds[s], QStringLiteral("xl/worksheets/sheet%1.xml").arg(s + 1));
            std::vector<qint64> lines;
            std::vector<QVariantList> rows = sheetRows(zip, part, strings, dates, date1904, lines, progress);
            if (rows.empty())
                continue;
            QStringList headers;
            for (const QVariant &v : rows.front())
                headers << headerText(v);
            if (s == 0) {
                out.headers = headers;
            } else if (headers != out.headers) {
                out.notes << QStringLiteral("第 %1 个工作表的表头与第一个不同，没有读取。").arg(s + 1);
                continue;
            }
            for (size_t r = 1; r < rows.size(); ++r) {
                out.rows.push_back(std::move(rows[r]));
                out.lines.push_back(lines[r]);
            }
        }
        return out;
    } catch (const CancelledRead &) {
        throw ImportError(cancelled());
    }
}

Sheet readCsv(const QString &path, const Progress &progress)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw ImportError(QStringLiteral("无法打开文件：%1").arg(path), f.errorString());
    QByteArray bytes = f.readAll();
    QString codePage = QStringLiteral("UTF-8");
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    else if (!isUtf8(bytes))
        codePage = QStringLiteral("GBK");
    const TextDecoder decoder(codePage);
    // Tab-separated when the first line has tabs and no commas (as a copy from a grid).
    const qsizetype firstBreak = bytes.indexOf('\n');
    const QByteArray firstLine = bytes.left(firstBreak < 0 ? bytes.size() : firstBreak);
    const char delimiter = firstLine.contains('\t') && !firstLine.contains(',') ? '\t' : ',';

    Sheet out;
    bool header = true;
    qint64 badLine = 0;
    CsvReader reader(
        [&](CsvRow &fields, qint64 line) {
            QVariantList row;
            row.reserve(fields.size());
            for (const CsvField &field : fields) {
                QString text;
                if (!decoder.decode(field.bytes, text) && !badLine)
                    badLine = line;
                // The export's guard against formulas: "'=…" was "=…".
                if (text.size() > 1 && text[0] == QLatin1Char('\'')
                    && QStringLiteral("=+-@\t\r").contains(text[1]))
                    text.remove(0, 1);
                row << (text.isEmpty() ? QVariant() : QVariant(text));
            }
            if (header) {
                header = false;
                for (const QVariant &v : row)
                    out.headers << v.toString().trimmed();
                return;
            }
            if (emptyRow(row))
                return;
            out.rows.push_back(std::move(row));
            out.lines.push_back(line);
            if (progress && out.rows.size() % 5000 == 0 && !progress(qint64(out.rows.size())))
                throw CancelledRead{};
        },
        delimiter);
    try {
        reader.feed(bytes);
        if (!reader.finish())
            throw ImportError(QStringLiteral("文件在引号内结束，无法读出最后一行：%1").arg(path));
    } catch (const CancelledRead &) {
        throw ImportError(cancelled());
    }
    if (badLine)
        throw ImportError(QStringLiteral("第 %1 行的文字既不是 UTF-8 也不是 GBK，无法读出：%2").arg(badLine).arg(path));
    return out;
}

Sheet read(const QString &path, const Progress &progress)
{
    if (const QString refused = RegisterFiles::check(path, RegisterFiles::Use::Read); !refused.isEmpty())
        throw ImportError(refused);
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("csv") || suffix == QLatin1String("txt"))
        return readCsv(path, progress);
    if (suffix == QLatin1String("xlsx"))
        return readXlsx(path, progress);
    throw ImportError(QStringLiteral("只能导入 Excel 工作簿（.xlsx）或 CSV 文件（.csv）：%1").arg(path));
}

} // namespace SheetReader
