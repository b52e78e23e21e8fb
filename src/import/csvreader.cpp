/*
 * Turns raw bytes into text and records. TextDecoder maps the many names given to a code page onto
 * one name that Qt knows, and decodes each field strictly, reporting bytes that do not fit.
 * CsvReader is a byte-level state machine: the state, the field under way and the row under way
 * live in members between calls, so feed may receive chunks split at any byte. Each finished
 * record goes to the callback, and finish hands over a last record that has no line break. Once a
 * limit is passed, the reader stops for good.
 */
#include "import/csvreader.h"

#include <QStringDecoder>

QString TextDecoder::normalName(const QString &codePage)
{
    // Trims the name, turns it to upper case and drops dashes and underscores before matching, so
    // "gb-2312", "Cp_936" and "utf8" all reach a known name. An empty name means UTF-8.
    const QString n = codePage.trimmed().toUpper().remove(QLatin1Char('-')).remove(QLatin1Char('_'));
    if (n.isEmpty() || n == QLatin1String("UTF8"))
        return QStringLiteral("UTF-8");
    if (n == QLatin1String("GBK") || n == QLatin1String("CP936") || n == QLatin1String("WINDOWS936") || n == QLatin1String("GB2312")
        || n == QLatin1String("GB18030"))
        return QStringLiteral("GB18030");
    if (n == QLatin1String("BIG5") || n == QLatin1String("CP950") || n == QLatin1String("WINDOWS950"))
        return QStringLiteral("Big5");
    if (n == QLatin1String("LATIN1") || n == QLatin1String("ISO88591"))
        return QStringLiteral("ISO-8859-1");
    // CP1250 to CP1258 become windows-1250 to windows-1258; for example, "cp1252" gives
    // "windows-1252". Other CP numbers fall through.
    if (n.startsWith(QLatin1String("CP")) && n.size() > 2 && n.mid(2).toInt() >= 1250 && n.mid(2).toInt() <= 1258)
        return QStringLiteral("windows-") + n.mid(2);
    // Any other name is returned trimmed and unchanged in case. The constructor then checks
    // whether Qt can decode it.
    return codePage.trimmed();
}

TextDecoder::TextDecoder(const QString &codePage) : m_name(normalName(codePage))
{
    m_utf8 = m_name == QLatin1String("UTF-8");
    m_icuName = m_name.toLatin1();
    // Only a name other than UTF-8 is checked. UTF-8 keeps the valid flag it starts with.
    if (!m_utf8)
        m_valid = QStringDecoder(m_icuName.constData()).isValid();
}

bool isUtf8(QByteArrayView bytes)
{
    // A stateless decoder counts an unfinished sequence at the end as an error instead of holding
    // it for a further call.
    QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString s = d.decode(bytes);
    return !d.hasError();
}

bool TextDecoder::decode(QByteArrayView bytes, QString &out) const
{
    // A field whose bytes are all below 0x80 is read as Latin-1 without building a decoder. This
    // covers codes, numbers and dates.
    bool plain = true;
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) {
            plain = false;
            break;
        }
    if (plain) {
        out = QString::fromLatin1(bytes);
        return true;
    }
    // A new stateless decoder for each field, so nothing carries over from the previous field and
    // the method can stay const.
    QStringDecoder d = m_utf8 ? QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless)
                              : QStringDecoder(m_icuName.constData(), QStringDecoder::Flag::Stateless);
    // The code page is unknown to Qt: out is left empty and the field counts as undecodable.
    if (!d.isValid()) {
        out.clear();
        return false;
    }
    out = d.decode(bytes);
    return !d.hasError();
}

CsvReader::CsvReader(RecordFn record, char delimiter) : m_record(std::move(record)), m_delimiter(delimiter) {}

void CsvReader::setLimits(qsizetype fields, qsizetype fieldBytes)
{
    m_maxFields = fields;
    m_maxFieldBytes = fieldBytes;
}

// The byte bound is checked here, before each step of feed, not as bytes are appended. Once set,
// the overflow stays set.
bool CsvReader::overflowed()
{
    if (m_overflow == Overflow::None && m_maxFieldBytes > 0 && m_field.bytes.size() > m_maxFieldBytes)
        m_overflow = Overflow::FieldBytes;
    return m_overflow != Overflow::None;
}

void CsvReader::endField()
{
    // With the field bound reached, the field is not appended. The overflow is set, and feed stops
    // at its next check.
    if (m_maxFields > 0 && m_row.size() >= m_maxFields) {
        m_overflow = Overflow::Fields;
        return;
    }
    m_row.append(std::move(m_field));
    m_field = CsvField();
    // Marks that the record has at least one field. finish uses this to tell an empty last line
    // from a record whose last field is empty.
    m_anyInRecord = true;
}

void CsvReader::endRecord()
{
    // A record in which a bound was passed is never handed to the callback.
    if (m_overflow != Overflow::None)
        return;
    ++m_records;
    m_record(m_row, m_recordLine);
    m_row.clear();
    m_anyInRecord = false;
    // m_line has already been advanced past the break, so the next record starts on the following
    // line.
    m_recordLine = m_line;
}

void CsvReader::feed(QByteArrayView chunk)
{
    const char *p = chunk.data();
    const char *const end = p + chunk.size();
    // Checks the bounds before every step, so at most the current run of bytes lands in a field
    // after a bound is passed.
    while (p < end && !overflowed()) {
        const char c = *p;
        switch (m_state) {
        // Consumes the byte only when it is the '\n' of "\r\n". Any other byte is read again as
        // the start of a field.
        case State::AfterCr:
            // A carriage return outside quotes ended the record; "\r\n" is one break.
            m_state = State::FieldStart;
            if (c == '\n')
                ++p; // counted at the '\r'
            continue;
        // A first byte other than a quote is not consumed: the Unquoted state reads it again.
        case State::FieldStart:
            if (c == '"') {
                m_field.quoted = true;
                m_state = State::Quoted;
                ++p;
                continue;
            }
            m_state = State::Unquoted;
            continue;
        case State::Unquoted: {
            // Copy the run up to the next byte that means something.
            const char *q = p;
            // Copies a whole run up to the next delimiter or line break, not one byte at a time.
            // An empty run between two delimiters gives an unquoted empty field, which stands for
            // NULL.
            while (q < end && *q != m_delimiter && *q != '\n' && *q != '\r')
                ++q;
            m_field.bytes.append(p, q - p);
            p = q;
            // The chunk ended inside the field. The state stays Unquoted, so the next chunk goes
            // on filling the same field.
            if (p == end)
                break;
            if (*p == m_delimiter) {
                endField();
                m_state = State::FieldStart;
            } else if (*p == '\n') {
                endField();
                ++m_line;
                endRecord();
                m_state = State::FieldStart;
            } else { // '\r'
                endField();
                ++m_line;
                endRecord();
                m_state = State::AfterCr;
            }
            ++p;
            continue;
        }
        // Inside quotes, delimiters and line breaks are plain bytes. A '\n' still advances m_line
        // so later records report their real lines.
        case State::Quoted: {
            const char *q = p;
            while (q < end && *q != '"') {
                if (*q == '\n')
                    ++m_line;
                ++q;
            }
            m_field.bytes.append(p, q - p);
            p = q;
            // When the chunk ends before a quote, the state stays Quoted and the next chunk goes
            // on from there.
            if (p < end) {
                m_state = State::QuoteInQuoted;
                ++p;
            }
            continue;
        }
        // A quote inside a quoted field is settled only by the byte after it, which may arrive in
        // the next chunk. "" gives one quote; a delimiter or line break closes the field.
        case State::QuoteInQuoted:
            if (c == '"') {
                m_field.bytes.append('"');
                m_state = State::Quoted;
            } else if (c == m_delimiter) {
                endField();
                m_state = State::FieldStart;
            } else if (c == '\n' || c == '\r') {
                endField();
                ++m_line;
                endRecord();
                m_state = c == '\r' ? State::AfterCr : State::FieldStart;
            } else {
                // Text after a closing quote ("ab"c): kept as written.
                m_field.bytes.append(c);
                m_state = State::Unquoted;
            }
            ++p;
            continue;
        }
    }
}

// Returns true after an overflow; the caller learns of it through overflow().
bool CsvReader::finish()
{
    if (overflowed())
        return true;
    switch (m_state) {
    // The input ended inside quotes: the unfinished record is dropped and the call returns false.
    case State::Quoted:
        return false;
    // The record ended at the '\r' already; only the state is reset.
    case State::AfterCr:
        m_state = State::FieldStart;
        return true;
    // In FieldStart with no field ended yet, the input stopped right after a line break and there
    // is nothing to hand over. After a delimiter there is a field, so "a,b," still gives three
    // fields, the last one empty.
    case State::FieldStart:
        if (!m_anyInRecord)
            return true;
        break;
    default:
        break;
    }
    // For Unquoted, QuoteInQuoted, or FieldStart after a delimiter: closes the last field and
    // hands over the record.
    endField();
    endRecord();
    m_state = State::FieldStart;
    return true;
}
