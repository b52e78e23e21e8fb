#pragma once
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// An old register's database as mdbtools prints it, written by a test into
// a folder: schema.txt as `mdb-schema … access` prints it, and one TABLE.csv
// per table as `mdb-export -D … -T … -b hex` prints it. No program here
// writes Jet files, so the import's tests start from these texts.
struct MdbFixture {
    struct Column {
        QString name;
        QString type; // as the access backend prints it: "Long Integer", "Text", "Memo/Hyperlink", "OLE", "DateTime" …
        int size = 0; // printed in brackets for Text, OLE and Memo
    };
    // One exported field, exactly as mdb-export writes it.
    static QByteArray text(const QString &s);               // "…" with quotes doubled, UTF-8
    static QByteArray bytes(const QByteArray &encoded);     // "…" around bytes already in the file's code page
    static QByteArray date(const QString &isoDateTime);     // "2003-04-05 00:00:00"
    static QByteArray number(const QString &printed) { return printed.toLatin1(); }
    static QByteArray number(qint64 v) { return QByteArray::number(v); }
    static QByteArray picture(const QByteArray &raw);       // "0A1B…" upper-case hex
    static QByteArray null() { return QByteArray(); }

    struct Table {
        QString name;
        QList<Column> columns;
        QList<QList<QByteArray>> rows;
    };
    QList<Table> tables;

    Table &table(const QString &name);
    void addTable(const QString &name, const QList<Column> &columns);
    void addRow(const QString &table, const QList<QByteArray> &fields);

    // The old program's tables with a few rows in each, the texts of some
    // rows in GBK when `gbk` (a Jet 3 file passed through, or a dump made on
    // a Chinese Windows): see mdbfixture.cpp for what each row holds.
    static MdbFixture oldRegister(bool gbk = false);

    // The first page of a Jet file (version 0 Jet 3, 1 Jet 4) naming
    // `codePage`, its fields hidden behind Jet's fixed RC4 stream as in a real file.
    static QByteArray fileHeader(int version, int codePage = 0);

    QByteArray schemaText() const;
    QByteArray exportText(const Table &t) const;
    // Writes schema.txt and the TABLE.csv files into `folder`.
    void write(const QString &folder) const;
};
