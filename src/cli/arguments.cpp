/*
 * Splits command-line arguments into known options and plain words, answers lookups on them, and
 * turns a refusal into its message. CliReader::read walks the list once, appending each option
 * with its value, in order, to CliArguments, so has, value and values are linear scans over those
 * pairs. cliRegister then picks the register from --db or --pg, and cliRefuse prints the problem
 * and usage.
 */
#include "cli/arguments.h"
#include "cli/commands.h"

#include <QFileInfo>
#include <QTextStream>

bool CliArguments::has(const QString &option) const
{
    for (const auto &[name, value] : m_given)
        if (name == option)
            return true;
    return false;
}

QString CliArguments::value(const QString &option) const
{
    const QStringList all = values(option);
    // The last value given wins: "--map a --map b" gives "b"; an absent option gives an empty
    // string.
    return all.isEmpty() ? QString() : all.last();
}

QStringList CliArguments::values(const QString &option) const
{
    QStringList all;
    for (const auto &[name, value] : m_given)
        if (name == option)
            all << value;
    return all;
}

QString CliRefusal::text() const
{
    switch (kind) {
    case UnknownOption:
        return QStringLiteral("不认识的参数 %1").arg(argument);
    case MissingValue:
        return QStringLiteral("参数 %1 缺少取值").arg(argument);
    case ExtraWord:
        return QStringLiteral("多余的参数 %1").arg(argument);
    case None:
        break;
    }
    return {};
}

CliRefusal CliReader::read(const QStringList &args, CliArguments &out) const
{
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (!a.startsWith(QLatin1String("--"))) {
            // When the command takes no words, the refusal reads as an unknown argument rather
            // than an extra word.
            if (out.words.size() >= maxWords)
                return {maxWords == 0 ? CliRefusal::UnknownOption : CliRefusal::ExtraWord, a};
            out.words << a;
            continue;
        }
        // Only an exact name matches, so "--db=x" is refused as unknown.
        const auto known = std::find_if(options.cbegin(), options.cend(), [&a](const CliOption &o) { return o.name == a; });
        if (known == options.cend())
            return {CliRefusal::UnknownOption, a};
        if (!known->takesValue()) {
            out.m_given.append({a, QString()});
            continue;
        }
        // An option that needs a value cannot be the last argument. Whatever follows it is taken
        // as the value, even when it starts with "--".
        if (i + 1 >= args.size())
            return {CliRefusal::MissingValue, a};
        out.m_given.append({a, args[++i]});
    }
    return {};
}

Settings CliRegister::settings() const
{
    if (!isSqlite()) {
        Settings s = Settings::defaults();
        s.setConnection(params);
        return s;
    }
    return Settings::forDatabase(db);
}

bool cliRegister(const CliArguments &args, CliRegister &out, QString &problem)
{
    const QString db = args.value(QStringLiteral("--db")), pg = args.value(QStringLiteral("--pg"));
    // Refuses both when neither option is given and when both are.
    if (db.isEmpty() == pg.isEmpty()) {
        problem = CliRegisterRefusal;
        return false;
    }
    out.db = db;
    // Only the SQLite path is made absolute; out.db keeps the file as given.
    out.params = db.isEmpty() ? ConnectionParams::fromPgString(pg) : ConnectionParams::sqlite(QFileInfo(db).absoluteFilePath());
    return true;
}

QList<CliOption> cliRegisterOptions()
{
    return {{QStringLiteral("--db"), QStringLiteral("FILE")}, {QStringLiteral("--pg"), QStringLiteral("CONNINFO")}};
}

QList<CliOption> cliLoginOptions()
{
    return {{QStringLiteral("--user"), QStringLiteral("CODE")}, {QStringLiteral("--password-file"), QStringLiteral("FILE")}};
}

int cliRefuse(const QString &problem, const QString &usage)
{
    if (!problem.isEmpty())
        cliErr() << problem << Qt::endl;
    if (!usage.isEmpty())
        cliErr() << usage << Qt::endl;
    // Returns 2 even when both strings are empty and nothing is printed.
    return 2;
}
