#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// What mdbtools prints about an old register's database, and how Zentrav
// reads it back. The import takes everything it knows about the old file
// from these two texts:
//
// mdb-schema FILE access (with --no-drop-table --no-not-null
// --no-default-values --no-indexes --no-relations --no-comments): a comment
// block, then per table
//     CREATE TABLE [Asset]
//      (
//     	[Id]			Long Integer,
//     	[Code]			Text (60),
//     	[Photo]			OLE (255)
//     );
// A Text size is the column's size in bytes as Jet stores it (two per
// character in a Jet 4 file), so it is not taken for the width: the
// register's own widths decide.
//
// mdb-export -D FMT -T FMT -b hex FILE TABLE, with FMT "%Y-%m-%d %H:%M:%S":
// a header row of the column names, then one record per row, fields
// separated by commas, records by "\n". Texts, memos, dates and pictures
// stand between double quotes, a quote inside doubled, line breaks inside a
// memo kept as they are; numbers are bare; a NULL (and an empty text, which
// mdbtools cannot tell from NULL) is an empty unquoted field. Pictures are
// their bytes in upper-case hexadecimal. A date mdbtools cannot place (before
// 1899-12-30 or past 9999) comes out with day 00, and one a moment before
// midnight may come out as 24:00:00 of the day.
namespace MdbFormat {

// The strftime format handed to mdb-export for dates and date-times.
inline const char *const DateFormat = "%Y-%m-%d %H:%M:%S";

QStringList schemaArguments(const QString &mdbFile);
QStringList exportArguments(const QString &mdbFile, const QString &table);

// Jet column types, as the access backend of mdb-schema names them.
enum class JetType { Boolean, Byte, Integer, LongInteger, Currency, Single, Double, DateTime, Binary, Text, Ole, Memo, ReplicationId, Numeric, Unknown };

struct JetColumn {
    QString name;
    JetType type = JetType::Unknown;
    QString typeName; // as printed ("Long Integer", "Text")
    int size = 0;     // the number in brackets, 0 when none
};

struct JetTable {
    QString name;
    QList<JetColumn> columns;
    const JetColumn *column(const QString &name) const; // case-insensitive
};

// The tables of an mdb-schema text. Lines it does not know are passed over;
// `error` (when given) says what could not be read.
QList<JetTable> parseSchema(const QString &text, QString *error = nullptr);
JetType jetType(const QString &typeName);
bool isBinary(JetType t);
bool isNumeric(JetType t);

// Values as mdb-export prints them. Each returns false when the text is not
// one. Dates: "YYYY-MM-DD" with an optional " HH:MM:SS"; 24:00:00 is the
// next day's midnight. Times are taken as written, in no time zone (a
// time that a summer-time change skipped stays as it was written).
bool readDate(QByteArrayView text, QDateTime &out);
bool readInteger(QByteArrayView text, qint64 &out);
// mdbtools prints a Double with sixteen significant digits, one too few to
// tell every double apart: 99.99 comes out as 99.98999999999999. The value
// read is the shortest decimal that prints the same, so amounts typed with a
// few decimals come back exactly as they were typed.
bool readNumber(QByteArrayView text, double &out);
bool readHex(QByteArrayView text, QByteArray &out);

} // namespace MdbFormat
