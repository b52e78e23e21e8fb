#pragma once
#include "data/settings.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

// How every zentrav-cli command reads its arguments: the options it knows,
// each with a value (--db FILE) or without one (--dry-run), and the words
// that are not options (tally's KIND and ID, stocktake's subcommand). One
// reader, so every command refuses a wrong argument in the same words.

struct CliOption {
    QString name;      // "--db"
    QString valueName; // "FILE" in the usage; empty: the option takes no value
    bool takesValue() const { return !valueName.isEmpty(); }
};

// What the reader found. An option given twice keeps both values (--map);
// value() is the last one given.
class CliArguments {
public:
    QStringList words; // the arguments that are not options, in order

    bool has(const QString &option) const;
    QString value(const QString &option) const;
    QStringList values(const QString &option) const;

private:
    friend struct CliReader;
    QList<std::pair<QString, QString>> m_given; // option, value (empty for a flag)
};

// Why the arguments do not fit.
struct CliRefusal {
    enum Kind { None, UnknownOption, MissingValue, ExtraWord };
    Kind kind = None;
    QString argument;
    // "不认识的参数 --x", "参数 --x 缺少取值", "多余的参数 x".
    QString text() const;
    explicit operator bool() const { return kind != None; }
};

struct CliReader {
    QList<CliOption> options;
    int maxWords = 0; // how many words the command takes; a word beyond them is refused
    // An argument starting with "--" is an option; any other is a word. A
    // word where the command takes none is an unknown argument, as an
    // unknown option is.
    CliRefusal read(const QStringList &args, CliArguments &out) const;
};

// The register a command works on: --db FILE (SQLite, zentrav.ini beside it
// read for the organisation's name) or --pg "host=… dbname=… user=…", one of
// them and not both.
struct CliRegister {
    QString db; // the --db file as given; empty for PostgreSQL
    ConnectionParams params;
    bool isSqlite() const { return !db.isEmpty(); }
    // The settings that go with it: zentrav.ini beside a --db file, or the
    // program's own for --pg.
    Settings settings() const;
};
inline const QString CliRegisterRefusal = QStringLiteral("请用 --db FILE 或 --pg \"…\" 指定数据库（只能选一个）");
// False, with CliRegisterRefusal in `problem`, when neither or both are given.
bool cliRegister(const CliArguments &args, CliRegister &out, QString &problem);

// The options naming a register, for a command's table.
QList<CliOption> cliRegisterOptions();
// --user and --password-file, for the commands that log a user in.
QList<CliOption> cliLoginOptions();

// Prints `problem` and, when given, the command's usage on standard error; returns 2.
int cliRefuse(const QString &problem, const QString &usage = QString());
