#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <functional>

// Text in a code page other than UTF-8 (GBK for Chinese Windows files).
// Decoding never guesses silently: bytes that are not text in the code page
// are reported, so a row holding them can be refused instead of stored with
// replacement characters.
class TextDecoder {
public:
    // "UTF-8", "GBK", "CP936", "GB18030", "ISO-8859-1", … (names Qt and ICU know).
    explicit TextDecoder(const QString &codePage = QStringLiteral("UTF-8"));
    bool isValid() const { return m_valid; }
    QString codePage() const { return m_name; }
    // False (and `out` as far as it could be read) when the bytes are not text in this code page.
    bool decode(QByteArrayView bytes, QString &out) const;

    // GBK is read as GB18030, its superset, so every character a Chinese
    // Windows wrote comes through.
    static QString normalName(const QString &codePage);

private:
    QString m_name;
    QByteArray m_icuName;
    bool m_utf8 = true;
    bool m_valid = true;
};

// Whether bytes are valid UTF-8 throughout.
bool isUtf8(QByteArrayView bytes);

// One field of a comma-separated file: its raw bytes, and whether it was
// written between quotes. mdb-export quotes every text, date and picture and
// writes a NULL as nothing at all, so an unquoted empty field is a NULL and
// a quoted one is text.
struct CsvField {
    QByteArray bytes;
    bool quoted = false;
};
using CsvRow = QList<CsvField>;

// Reads comma-separated records as they come, in chunks of any size: fields
// between double quotes may hold the delimiter, line breaks (kept exactly,
// "\r\n" included) and doubled quotes. Records end at "\n" or "\r\n". The
// delimiter, quote and line breaks are ASCII bytes below 0x40, which never
// occur inside a GBK or UTF-8 character, so the bytes are split first and
// each field decoded afterwards.
class CsvReader {
public:
    // `record(fields, line)`: line is where the record starts, counting from 1.
    using RecordFn = std::function<void(CsvRow &fields, qint64 line)>;
    explicit CsvReader(RecordFn record, char delimiter = ',');

    // Bounds on one record, so that a line of nothing but commas or a quote
    // never closed cannot fill the memory: more fields in a record, or more
    // bytes in a field, and the reader stops (0: no bound).
    void setLimits(qsizetype fields, qsizetype fieldBytes);
    enum class Overflow { None, Fields, FieldBytes };
    // Which bound stopped the reader, and the line of the record it stopped in.
    Overflow overflow() const { return m_overflow; }
    qint64 overflowLine() const { return m_recordLine; }

    // Input after a bound was passed is ignored.
    void feed(QByteArrayView chunk);
    // Ends the input: a last record without a line break is handed over.
    // False when the input ended inside a quoted field.
    bool finish();
    qint64 records() const { return m_records; }

private:
    bool overflowed();

    void endField();
    void endRecord();

    RecordFn m_record;
    char m_delimiter;
    enum class State { FieldStart, Unquoted, Quoted, QuoteInQuoted, AfterCr };
    State m_state = State::FieldStart;
    CsvField m_field;
    CsvRow m_row;
    qint64 m_line = 1;       // current line of the input
    qint64 m_recordLine = 1; // line where the record under way started
    qint64 m_records = 0;
    bool m_anyInRecord = false;
    qsizetype m_maxFields = 0, m_maxFieldBytes = 0;
    Overflow m_overflow = Overflow::None;
};
