#include "import/sheetreader.h"

#include "import/csvreader.h"
#include "import/mdbsource.h"
#include "data/registerfiles.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QXmlStreamReader>
#include <algorithm>
#include <cmath>
#include <minizip/unzip.h>
#include <new>

namespace {

struct CancelledRead {};

QString cancelled() { return QStringLiteral("读取已取消。"); }

// Excel's own bounds on a sheet.
constexpr int MaxColumns = 16384;    // A to XFD
constexpr qint64 MaxRows = 1048576;

// Sizes and counts as a clerk reads them: "2 GB", "512 MB", "5000 万".
QString sizeText(qint64 bytes)
{
    if (bytes >= (qint64(1) << 30) && bytes % (qint64(1) << 30) == 0)
        return QStringLiteral("%1 GB").arg(bytes >> 30);
    if (bytes >= (qint64(1) << 20) && bytes % (qint64(1) << 20) == 0)
        return QStringLiteral("%1 MB").arg(bytes >> 20);
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QStringLiteral("%1 KB").arg(bytes >> 10);
    return QStringLiteral("%1 字节").arg(bytes);
}

QString countText(qint64 n)
{
    if (n >= 10000 && n % 10000 == 0)
        return QStringLiteral("%1 万").arg(n / 10000);
    return QString::number(n);
}

// What a read has taken so far, against the limits: bytes unpacked, rows and
// cells kept. Every few megabytes unpacked the progress callback is asked
// too, so a window stays responsive (and can be cancelled) over a part that
// unpacks to much and holds little.
class Budget {
public:
    Budget(const SheetLimits &limits, const SheetReader::Progress &progress) : limits(limits), m_progress(progress) {}

    const SheetLimits &limits;

    // Throws when `bytes` more would unpack the workbook past its bound.
    void fits(qint64 bytes) const
    {
        if (m_read + bytes > limits.workbookBytes)
            throw ImportError(QStringLiteral("Excel 工作簿各部分解压后合计超过 %1（导入的上限），没有导入。").arg(sizeText(limits.workbookBytes)));
    }
    void unpacked(qint64 bytes)
    {
        fits(bytes);
        read(bytes);
    }
    void read(qint64 bytes)
    {
        m_read += bytes;
        if (m_read >= m_nextCall) {
            m_nextCall = m_read + (qint64(16) << 20);
            ask();
        }
    }
    // A row kept; a header row counts its cells only.
    void keep(const SheetRow &row, bool header = false)
    {
        m_rows += header ? 0 : 1;
        m_cells += row.count();
        if (m_rows > limits.rows)
            throw ImportError(QStringLiteral("表中超过 %1 行（导入的上限），没有导入。请分成几个文件导入。").arg(countText(limits.rows)));
        if (m_cells > limits.cells)
            throw ImportError(QStringLiteral("表中有内容的单元格超过 %1 个（导入的上限），没有导入。请分成几个文件导入。").arg(countText(limits.cells)));
        if (!header && m_rows % 5000 == 0)
            ask();
    }
    void ask()
    {
        if (m_progress && !m_progress(m_rows))
            throw CancelledRead{};
    }
    qint64 rows() const { return m_rows; }

private:
    SheetReader::Progress m_progress;
    qint64 m_read = 0, m_nextCall = qint64(16) << 20;
    qint64 m_rows = 0, m_cells = 0;
};

QString cellTooLong(const SheetLimits &limits, const QString &where)
{
    return QStringLiteral("%1有一个单元格超过 %2 个字符（一个单元格的上限），没有导入。").arg(where).arg(limits.cellCharacters);
}

// The parts of an .xlsx file, read through minizip. Each part is bounded by
// the size its entry declares before anything is unpacked, and by the bytes
// that come out as it is.
class Zip {
public:
    Zip(const QString &path, Budget &budget)
        : m_path(path), m_budget(budget), m_zip(unzOpen64(QFile::encodeName(path).constData()))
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

    // False when the workbook has no such part.
    bool open(const QString &part, qint64 limit)
    {
        close();
        QString name = part;
        if (name.startsWith(QLatin1Char('/')))
            name.remove(0, 1);
        if (unzLocateFile(m_zip, name.toUtf8().constData(), 2) != UNZ_OK)
            return false;
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(m_zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return false;
        m_part = name;
        m_limit = limit;
        m_read = 0;
        if (info.uncompressed_size > quint64(limit))
            tooLarge();
        m_budget.fits(qint64(std::min<quint64>(info.uncompressed_size, quint64(1) << 62)));
        if (unzOpenCurrentFile(m_zip) != UNZ_OK)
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
        m_read += n;
        if (m_read > m_limit)
            tooLarge();
        m_budget.unpacked(n);
        return buf;
    }
    void close()
    {
        if (m_open)
            unzCloseCurrentFile(m_zip);
        m_open = false;
    }

private:
    [[noreturn]] void tooLarge() const
    {
        throw ImportError(QStringLiteral("Excel 工作簿中的“%1”解压后超过 %2（导入的上限），没有导入。").arg(m_part, sizeText(m_limit)));
    }

    QString m_path;
    Budget &m_budget;
    unzFile m_zip;
    bool m_open = false;
    QString m_part;
    qint64 m_limit = 0, m_read = 0;
};

// Reads a part's XML as it is unpacked, calling `token` with the reader on
// each token. No tag or run of text may take more than `elementBytes` of
// XML (a cell holds at most 32,767 characters), so the reader never holds
// more of the part than that. A worksheet that is not well-formed ends the
// read with an error; of the other parts, what came before the fault is kept.
enum class Xml { Lenient, Sheet };
template <typename Token>
bool readPart(Zip &zip, const QString &part, qint64 limit, Budget &budget, Xml mode, const Token &token)
{
    if (!zip.open(part, limit))
        return false;
    QXmlStreamReader x;
    // A worksheet's elements and attributes carry no prefixes: reading them
    // without namespace processing is markedly quicker over 100,000 rows.
    x.setNamespaceProcessing(mode != Xml::Sheet);
    qint64 pending = 0; // bytes given to the reader since its last token
    for (;;) {
        while (!x.atEnd()) {
            if (x.readNext() == QXmlStreamReader::Invalid)
                break;
            pending = 0;
            token(x);
        }
        if (x.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
            const QByteArray more = zip.next();
            if (!more.isEmpty()) {
                pending += more.size();
                if (pending > budget.limits.elementBytes)
                    throw ImportError(QStringLiteral("Excel 工作簿中的“%1”有一处内容超过 %2 仍未结束，文件已损坏或不是普通的工作簿，没有导入。")
                                          .arg(part, sizeText(budget.limits.elementBytes)));
                x.addData(more);
                continue;
            }
        }
        break;
    }
    zip.close();
    if (mode == Xml::Sheet && x.error() != QXmlStreamReader::NoError)
        throw ImportError(QStringLiteral("Excel 工作表无法读出（%1）。").arg(part), x.errorString());
    return true;
}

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
std::vector<bool> dateStyles(Zip &zip, Budget &budget)
{
    QHash<int, QString> custom;
    std::vector<bool> out;
    bool inXfs = false;
    readPart(zip, QStringLiteral("xl/styles.xml"), budget.limits.partBytes, budget, Xml::Lenient, [&](QXmlStreamReader &x) {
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
    });
    return out;
}

QStringList sharedStrings(Zip &zip, Budget &budget)
{
    const SheetLimits &limits = budget.limits;
    QStringList out;
    QString current;
    int depthInPhonetic = 0;
    bool inText = false;
    readPart(zip, QStringLiteral("xl/sharedStrings.xml"), limits.sharedStringBytes, budget, Xml::Lenient, [&](QXmlStreamReader &x) {
        if (x.isStartElement()) {
            if (x.name() == QLatin1String("si"))
                current.clear();
            else if (x.name() == QLatin1String("rPh"))
                ++depthInPhonetic; // phonetic guides are not part of the text
            else if (x.name() == QLatin1String("t"))
                inText = true;
        } else if (x.isEndElement()) {
            if (x.name() == QLatin1String("si")) {
                if (out.size() >= limits.sharedStrings)
                    throw ImportError(QStringLiteral("Excel 工作簿的共享字符串超过 %1 个（导入的上限），没有导入。").arg(countText(limits.sharedStrings)));
                out << SheetReader::decodeEscapes(current);
                current.clear();
            } else if (x.name() == QLatin1String("rPh")) {
                --depthInPhonetic;
            } else if (x.name() == QLatin1String("t")) {
                inText = false;
            }
        } else if (x.isCharacters() && inText && !depthInPhonetic) {
            current += x.text();
            if (current.size() > limits.cellCharacters)
                throw ImportError(cellTooLong(limits, QStringLiteral("Excel 工作簿的共享字符串中")));
        }
    });
    return out;
}

// "BC12" -> 54 (columns from 0); -1 when there is no column, and past XFD
// (Excel's last) when the letters go beyond it, however many there are.
int columnOf(QStringView ref)
{
    int col = 0;
    qsizetype i = 0;
    for (; i < ref.size() && ref[i].isLetter(); ++i) {
        if (col > MaxColumns)
            continue;
        col = col * 26 + (ref[i].toUpper().unicode() - 'A' + 1);
    }
    return i == 0 ? -1 : std::min(col, MaxColumns + 1) - 1;
}

bool emptyRow(const SheetRow &row)
{
    for (const auto &[column, v] : row.cells())
        if (!(v.typeId() == QMetaType::QString && v.toString().trimmed().isEmpty()))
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

// What one worksheet's reading needs besides the part.
struct SheetContext {
    QString name; // as the workbook's tabs show it
    const QStringList &strings;
    const std::vector<bool> &dates;
    bool date1904;
};

// One worksheet's rows, read as the part is unpacked.
std::vector<SheetRow> sheetRows(Zip &zip, const QString &part, const SheetContext &sheet, Budget &budget, std::vector<qint64> &lines)
{
    const SheetLimits &limits = budget.limits;
    std::vector<SheetRow> rows;
    SheetRow row;
    qint64 rowNumber = 0;
    int col = -1;
    char type = 'n'; // s shared, i inline, f formula text, b boolean, e error, n number
    QString text;
    int style = 0;
    bool inValue = false, inCell = false;
    const auto outside = [&](QStringView ref) {
        return ImportError(QStringLiteral("工作表“%1”中的单元格位置“%2”超出 Excel 的范围（最多到 XFD 列、第 1048576 行），文件已损坏，没有导入。")
                               .arg(sheet.name, ref.left(40).toString()));
    };
    const bool found = readPart(zip, part, limits.sheetBytes, budget, Xml::Sheet, [&](QXmlStreamReader &x) {
        switch (x.tokenType()) {
        case QXmlStreamReader::StartElement: {
            const QStringView name = x.name();
            if (name == QLatin1String("c")) {
                const QXmlStreamAttributes a = x.attributes();
                const QStringView ref = a.value(QLatin1String("r"));
                const int c = ref.isEmpty() ? -1 : columnOf(ref);
                col = c >= 0 ? c : col + 1;
                if (col >= MaxColumns)
                    throw outside(ref.isEmpty() ? QStringView(u"XFE") : ref);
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
                if (rowNumber < 1 || rowNumber > MaxRows)
                    throw outside(r.isEmpty() ? QString::number(rowNumber) : r.toString());
                col = -1;
            }
            break;
        }
        case QXmlStreamReader::Characters:
            if (inValue) {
                text += x.text();
                if (text.size() > limits.cellCharacters)
                    throw ImportError(cellTooLong(limits, QStringLiteral("工作表“%1”第 %2 行").arg(sheet.name).arg(rowNumber)));
            }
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
                    v = i >= 0 && i < sheet.strings.size() ? sheet.strings.at(i) : QString();
                    break;
                }
                case 'i':
                case 'f':
                    v = SheetReader::decodeEscapes(text);
                    break;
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
                        else if (style >= 0 && size_t(style) < sheet.dates.size() && sheet.dates[size_t(style)])
                            v = SheetReader::fromSerial(d, sheet.date1904);
                        else
                            v = d;
                    }
                }
                if (!v.isNull())
                    row.set(col, std::move(v));
            } else if (name == QLatin1String("row")) {
                if (!emptyRow(row)) {
                    budget.keep(row, rows.empty());
                    rows.push_back(row); // a copy as large as its cells; `row` keeps its room for the next
                    lines.push_back(rowNumber);
                }
            }
            break;
        }
        default:
            break;
        }
    });
    if (!found)
        throw ImportError(QStringLiteral("Excel 工作簿中缺少工作表 %1。").arg(part));
    return rows;
}

} // namespace

SheetRow::SheetRow(const QVariantList &cells)
{
    for (qsizetype i = 0; i < cells.size(); ++i)
        if (!cells[i].isNull())
            m_cells.emplace_back(int(i), cells[i]);
}

SheetRow::SheetRow(std::initializer_list<QVariant> cells)
{
    int i = 0;
    for (const QVariant &v : cells) {
        if (!v.isNull())
            m_cells.emplace_back(i, v);
        ++i;
    }
}

const QVariant &SheetRow::operator[](qsizetype column) const
{
    static const QVariant none;
    const auto it = std::lower_bound(m_cells.begin(), m_cells.end(), column, [](const auto &cell, qsizetype c) { return cell.first < c; });
    return it != m_cells.end() && it->first == column ? it->second : none;
}

void SheetRow::set(int column, QVariant value)
{
    // Cells come in column order: the common case appends.
    if (m_cells.empty() || m_cells.back().first < column) {
        if (!value.isNull())
            m_cells.emplace_back(column, std::move(value));
        return;
    }
    const auto it = std::lower_bound(m_cells.begin(), m_cells.end(), column, [](const auto &cell, int c) { return cell.first < c; });
    if (it != m_cells.end() && it->first == column) {
        if (value.isNull())
            m_cells.erase(it);
        else
            it->second = std::move(value);
    } else if (!value.isNull()) {
        m_cells.emplace(it, column, std::move(value));
    }
}

QVariantList SheetRow::toList() const
{
    QVariantList out(size());
    for (const auto &[column, v] : m_cells)
        out[column] = v;
    return out;
}

namespace SheetReader {

QDateTime fromSerial(double serial, bool date1904)
{
    const qint64 seconds = qint64(std::llround(serial * 86400.0));
    const qint64 days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    const qint64 rest = seconds - days * 86400;
    // Before the 29 February 1900 that Excel counts, its days start a day later.
    const QDate base = date1904 ? QDate(1904, 1, 1) : days >= 1 && days < 60 ? QDate(1899, 12, 31) : QDate(1899, 12, 30);
    return QDateTime(base.addDays(days), QTime(0, 0).addSecs(int(rest)), Qt::UTC);
}

QString decodeEscapes(const QString &stored)
{
    const auto hex = [](QChar c) {
        const char16_t u = c.unicode();
        return u >= '0' && u <= '9' ? u - '0' : u >= 'A' && u <= 'F' ? u - 'A' + 10 : u >= 'a' && u <= 'f' ? u - 'a' + 10 : -1;
    };
    qsizetype at = stored.indexOf(QLatin1String("_x"));
    if (at < 0)
        return stored;
    QString out;
    out.reserve(stored.size());
    qsizetype from = 0;
    while (at >= 0) {
        int code = 0;
        bool escape = at + 6 < stored.size() && stored[at + 6] == QLatin1Char('_');
        for (qsizetype i = at + 2; escape && i < at + 6; ++i) {
            const int d = hex(stored[i]);
            escape = d >= 0;
            code = code * 16 + d;
        }
        if (!escape) {
            at = stored.indexOf(QLatin1String("_x"), at + 1);
            continue;
        }
        out += QStringView(stored).sliced(from, at - from);
        out += QChar(char16_t(code));
        from = at + 7;
        at = stored.indexOf(QLatin1String("_x"), from);
    }
    out += QStringView(stored).sliced(from);
    return out;
}

Sheet readXlsx(const QString &path, const Progress &progress, const SheetLimits &limits)
{
    try {
        Budget budget(limits, progress);
        Zip zip(path, budget);
        // The sheets in their order, by relationship id, with the names their tabs show.
        QStringList sheetIds, sheetNames;
        bool date1904 = false;
        const bool isWorkbook = readPart(zip, QStringLiteral("xl/workbook.xml"), limits.partBytes, budget, Xml::Lenient, [&](QXmlStreamReader &x) {
            if (!x.isStartElement())
                return;
            if (x.name() == QLatin1String("sheet")) {
                for (const QXmlStreamAttribute &a : x.attributes())
                    if (a.name() == QLatin1String("id")) {
                        sheetIds << a.value().toString();
                        sheetNames << x.attributes().value(QLatin1String("name")).toString();
                    }
            } else if (x.name() == QLatin1String("workbookPr")) {
                const QStringView v = x.attributes().value(QLatin1String("date1904"));
                date1904 = v == QLatin1String("1") || v == QLatin1String("true");
            }
        });
        if (!isWorkbook)
            throw ImportError(QStringLiteral("该文件不是 Excel 工作簿（.xlsx），或者已损坏：%1").arg(path));
        QHash<QString, QString> targets;
        readPart(zip, QStringLiteral("xl/_rels/workbook.xml.rels"), limits.partBytes, budget, Xml::Lenient, [&](QXmlStreamReader &x) {
            if (x.isStartElement() && x.name() == QLatin1String("Relationship")) {
                QString target = x.attributes().value(QLatin1String("Target")).toString();
                if (!target.startsWith(QLatin1Char('/')))
                    target = QStringLiteral("xl/") + target;
                targets.insert(x.attributes().value(QLatin1String("Id")).toString(), target);
            }
        });
        if (sheetIds.isEmpty())
            throw ImportError(QStringLiteral("Excel 工作簿中没有工作表：%1").arg(path));
        const QStringList strings = sharedStrings(zip, budget);
        const std::vector<bool> dates = dateStyles(zip, budget);

        Sheet out;
        for (int s = 0; s < sheetIds.size(); ++s) {
            const QString part = targets.value(sheetIds[s], QStringLiteral("xl/worksheets/sheet%1.xml").arg(s + 1));
            std::vector<qint64> lines;
            const SheetContext context{sheetNames[s].isEmpty() ? part : sheetNames[s], strings, dates, date1904};
            std::vector<SheetRow> rows = sheetRows(zip, part, context, budget, lines);
            if (rows.empty())
                continue;
            QStringList headers;
            headers.reserve(rows.front().size());
            for (qsizetype c = 0; c < rows.front().size(); ++c)
                headers << headerText(rows.front()[c]);
            if (s == 0) {
                out.headers = headers;
            } else if (headers != out.headers) {
                out.notes << QStringLiteral("第 %1 个工作表的表头与第一个不同，没有读取。").arg(s + 1);
                continue;
            }
            out.rows.reserve(out.rows.size() + rows.size() - 1);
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

namespace {

// Whether a file is UTF-8 throughout, read a piece at a time: a character
// split between two pieces is carried over to the next.
class Utf8Check {
public:
    void add(QByteArrayView piece)
    {
        if (!m_ok)
            return;
        QByteArray bytes = m_carry + piece.toByteArray();
        // Back up over the continuation bytes of a character the piece may have cut.
        qsizetype cut = bytes.size();
        for (int back = 0; back < 3 && cut > 0 && (uchar(bytes[cut - 1]) & 0xC0) == 0x80; ++back)
            --cut;
        if (cut > 0 && uchar(bytes[cut - 1]) >= 0xC0)
            --cut;
        m_carry = bytes.mid(cut);
        m_ok = isUtf8(QByteArrayView(bytes).first(cut));
    }
    bool ok() const { return m_ok && isUtf8(m_carry); }

private:
    QByteArray m_carry;
    bool m_ok = true;
};

} // namespace

Sheet readCsv(const QString &path, const Progress &progress, const SheetLimits &limits)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw ImportError(QStringLiteral("无法打开文件：%1").arg(path), f.errorString());
    const auto tooLarge = [&] {
        return ImportError(QStringLiteral("文件超过 %1（导入的上限），没有导入：%2").arg(sizeText(limits.csvBytes), path));
    };
    if (f.size() > limits.csvBytes)
        throw tooLarge();
    Budget budget(limits, progress);
    // The file is read a piece at a time, twice: for its code page, then for its records.
    constexpr qint64 Piece = 1 << 20;
    const auto eachPiece = [&](const auto &take) {
        qint64 total = 0;
        for (QByteArray piece = f.read(Piece); !piece.isEmpty(); piece = f.read(Piece)) {
            if ((total += piece.size()) > limits.csvBytes)
                throw tooLarge(); // a file that grew while read, or a device
            if (!take(piece))
                break;
            budget.read(piece.size());
        }
    };
    Sheet out;
    try {
        const QByteArray first = f.peek(Piece);
        const bool bom = first.startsWith("\xEF\xBB\xBF");
        QString codePage = QStringLiteral("UTF-8");
        if (!bom) {
            Utf8Check check;
            eachPiece([&](const QByteArray &piece) {
                check.add(piece);
                return true;
            });
            if (!check.ok())
                codePage = QStringLiteral("GBK");
        }
        const TextDecoder decoder(codePage);
        // Tab-separated when the first line has tabs and no commas (as a copy from a grid).
        const QByteArray start = bom ? first.mid(3) : first;
        const qsizetype firstBreak = start.indexOf('\n');
        const QByteArray firstLine = start.left(firstBreak < 0 ? start.size() : firstBreak);
        const char delimiter = firstLine.contains('\t') && !firstLine.contains(',') ? '\t' : ',';

        bool header = true;
        qint64 badLine = 0;
        CsvReader reader(
            [&](CsvRow &fields, qint64 line) {
                SheetRow row;
                for (qsizetype i = 0; i < fields.size(); ++i) {
                    QString text;
                    if (!decoder.decode(fields[i].bytes, text) && !badLine)
                        badLine = line;
                    if (text.size() > limits.cellCharacters)
                        throw ImportError(cellTooLong(limits, QStringLiteral("第 %1 行").arg(line)));
                    // The export's guard against formulas: "'=…" was "=…".
                    if (text.size() > 1 && text[0] == QLatin1Char('\'') && QStringLiteral("=+-@\t\r").contains(text[1]))
                        text.remove(0, 1);
                    if (!text.isEmpty())
                        row.set(int(i), std::move(text));
                }
                if (header) {
                    header = false;
                    for (qsizetype c = 0; c < row.size(); ++c)
                        out.headers << row[c].toString().trimmed();
                    return;
                }
                if (emptyRow(row))
                    return;
                budget.keep(row);
                out.rows.push_back(std::move(row));
                out.lines.push_back(line);
            },
            delimiter);
        // A field may take its characters' bytes at their widest in UTF-8.
        reader.setLimits(limits.fields, limits.cellCharacters * 4);
        f.seek(bom ? 3 : 0);
        eachPiece([&](const QByteArray &piece) {
            reader.feed(piece);
            return reader.overflow() == CsvReader::Overflow::None;
        });
        const bool finished = reader.finish();
        if (reader.overflow() == CsvReader::Overflow::Fields)
            throw ImportError(QStringLiteral("第 %1 行超过 %2 个字段（导入的上限），没有导入：%3").arg(reader.overflowLine()).arg(limits.fields).arg(path));
        if (reader.overflow() == CsvReader::Overflow::FieldBytes)
            throw ImportError(cellTooLong(limits, QStringLiteral("第 %1 行").arg(reader.overflowLine())));
        if (!finished)
            throw ImportError(QStringLiteral("文件在引号内结束，无法读出最后一行：%1").arg(path));
        if (badLine)
            throw ImportError(QStringLiteral("第 %1 行的文字既不是 UTF-8 也不是 GBK，无法读出：%2").arg(badLine).arg(path));
    } catch (const CancelledRead &) {
        throw ImportError(cancelled());
    }
    return out;
}

Sheet read(const QString &path, const Progress &progress, const SheetLimits &limits)
{
    if (const QString refused = RegisterFiles::check(path, RegisterFiles::Use::Read); !refused.isEmpty())
        throw ImportError(refused);
    const QString suffix = QFileInfo(path).suffix().toLower();
    try {
        if (suffix == QLatin1String("csv") || suffix == QLatin1String("txt"))
            return readCsv(path, progress, limits);
        if (suffix == QLatin1String("xlsx"))
            return readXlsx(path, progress, limits);
    } catch (const std::bad_alloc &) {
        // The limits keep a file within what a large register needs; a machine
        // short of memory for even that is told so, not shown an exception.
        throw ImportError(QStringLiteral("内存不足，无法读完这个文件。请关闭其他程序后再试，或把它分成几个文件导入：%1").arg(path));
    }
    throw ImportError(QStringLiteral("只能导入 Excel 工作簿（.xlsx）或 CSV 文件（.csv）：%1").arg(path));
}

} // namespace SheetReader
