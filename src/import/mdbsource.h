#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>
#include <stdexcept>
#include <utility>

// Why an import could not go on (a file that cannot be read, mdbtools
// missing or failing): the message says it in words a clerk can act on.
class ImportError {
public:
    explicit ImportError(QString message, QString detail = QString()) : m_message(std::move(message)), m_detail(std::move(detail)) {}
    const QString &message() const { return m_message; }
    const QString &detail() const { return m_detail; }

private:
    QString m_message;
    QString m_detail;
};

// The clerk stopped the reading (取消) while a source was at work.
struct ImportCancelled {};

// Where the old program's tables come from: the texts mdb-schema and
// mdb-export print (see mdbformat.h). Everything the import does after this
// point reads these texts only.
class MdbSource {
public:
    virtual ~MdbSource() = default;
    // The file or folder, for messages.
    virtual QString describe() const = 0;
    // What mdb-schema prints.
    virtual QByteArray schema() = 0;
    // What mdb-export prints for `table`, handed over in pieces as it comes.
    // `piece` returns false to stop (the clerk cancelled); throws ImportError.
    virtual void exportTable(const QString &table, const std::function<bool(QByteArrayView)> &piece) = 0;
    // The code page of the texts in `table`'s output.
    virtual QString codePageOf(const QString &table) = 0;

    // Asked a few times a second while schema() or exportTable() waits on a
    // program that prints nothing, so a window keeps painting and its 取消
    // is heard; false stops the program and throws ImportCancelled.
    void setKeepGoing(std::function<bool()> keepGoing) { m_keepGoing = std::move(keepGoing); }

protected:
    bool keepGoing() const { return !m_keepGoing || m_keepGoing(); }

private:
    std::function<bool()> m_keepGoing;
};

// The old program's .mdb file, read by running mdbtools' programs; the file
// is only ever read. A Jet 4 file (the old program's own) holds Unicode
// text, which mdbtools hands over as UTF-8. A Jet 3 file holds text in a
// code page: mdbtools passes its bytes through unchanged and they are read
// in the code page the file names in its header, GBK when it names none,
// or in `codePage` when one is given.
class MdbToolsSource : public MdbSource {
public:
    explicit MdbToolsSource(const QString &mdbFile, const QString &codePage = QString());
    QString describe() const override { return m_file; }
    QByteArray schema() override;
    void exportTable(const QString &table, const std::function<bool(QByteArrayView)> &piece) override;
    QString codePageOf(const QString &) override { return m_codePage; }

    // What the file's first page says. Throws ImportError for a file that
    // is not a Jet or ACE database.
    struct Header {
        int jetVersion = 0; // 0 Jet 3, 1 Jet 4, 2 and up ACE (.accdb)
        int codePage = 0;   // Windows code page, 0 when the file names none
    };
    static Header readHeader(const QString &mdbFile);
    // The code page name the texts are read in, for a header.
    static QString codePageFor(const Header &h, const QString &given = QString());

    // Whether mdb-schema and mdb-export can be run here.
    static bool available();

    // How long a program may print nothing on its standard output before
    // it is taken to be stuck on a damaged file and stopped.
    static constexpr int DefaultIdleSeconds = 30;
    void setIdleLimit(int milliseconds) { m_idleMs = milliseconds; }
    // What is kept of a program's error output for the message: its first
    // lines, each cut short; the rest is counted, not kept.
    static constexpr int ErrorLinesKept = 20;
    static constexpr int ErrorLineLength = 300;
    // The most mdb-schema may print: the old program's tables take a few
    // kilobytes, so more is not its database.
    static constexpr qint64 SchemaLimit = 16 << 20;
    // The address space each program may take: a damaged file can send
    // mdbtools allocating without end.
    static constexpr qint64 MemoryLimit = qint64(1) << 30;

private:
    void run(const QString &program, const QStringList &args, const std::function<bool(QByteArrayView)> &piece);

    QString m_file;
    Header m_header;
    QString m_codePage;
    int m_idleMs = DefaultIdleSeconds * 1000;
};

// A folder holding what the programs printed, for a .mdb that lives on a
// machine without mdbtools: schema.txt from
//   mdb-schema --no-drop-table --no-not-null --no-default-values --no-indexes --no-relations --no-comments OLD.mdb access
// and one TABLE.csv per table from
//   mdb-export -D '%Y-%m-%d %H:%M:%S' -T '%Y-%m-%d %H:%M:%S' -b hex OLD.mdb TABLE
// Each file is read as UTF-8 when it is valid UTF-8, otherwise in
// `codePage` (GBK when none is given).
class MdbDumpSource : public MdbSource {
public:
    explicit MdbDumpSource(const QString &folder, const QString &codePage = QString());
    QString describe() const override { return m_folder; }
    QByteArray schema() override;
    void exportTable(const QString &table, const std::function<bool(QByteArrayView)> &piece) override;
    QString codePageOf(const QString &table) override;

private:
    QString fileOf(const QString &table) const;
    QString m_folder;
    QString m_codePage;
};
