#include "cli/commands.h"
#include "data/connection.h"
#include "data/errors.h"
#include "data/schema.h"

#include <QFileInfo>
#include <QSqlQuery>
#include <QTextStream>

// zentrav-cli check --db FILE
// Reads every page of a SQLite register (SQLite's integrity check) without
// writing to it: exit 0 when whole, 1 with the first problems when damaged.
int checkCommand(const QStringList &args)
{
    QTextStream &err = cliErr(), &out = cliOut();
    const QString usage = QStringLiteral("用法: zentrav-cli check --db FILE");
    QString db;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--db") && i + 1 < args.size()) {
            db = args[++i];
        } else if (args[i] == QLatin1String("--pg")) {
            err << "PostgreSQL 数据库请由数据库管理员用服务器自己的工具检查（例如 amcheck）。" << Qt::endl;
            return 2;
        } else {
            err << "check: 不认识的参数 " << args[i] << Qt::endl << usage << Qt::endl;
            return 2;
        }
    }
    if (db.isEmpty()) {
        err << usage << Qt::endl;
        return 2;
    }
    const ConnectionParams params = ConnectionParams::sqlite(QFileInfo(db).absoluteFilePath());
    constexpr int MaxProblems = 10;
    try {
        Connection conn;
        conn.open(params, Connection::AllowReadOnly);
        if (Schema::inspect(conn) == Schema::State::Foreign) {
            err << "该文件不是 Zentrav 数据库：" << params.describe() << Qt::endl;
            return 1;
        }
        QSqlQuery q = conn.query(QStringLiteral("PRAGMA integrity_check(%1)").arg(MaxProblems));
        QStringList problems;
        while (q.next()) {
            const QString line = q.value(0).toString();
            if (line != QLatin1String("ok"))
                problems << line;
        }
        if (problems.isEmpty()) {
            out << "数据库完好：" << params.describe() << Qt::endl;
            return 0;
        }
        err << "数据库已损坏：" << params.describe() << Qt::endl;
        err << "请停止使用这个文件，先复制保存一份，再从最近的备份恢复。发现的问题（最多 " << MaxProblems << " 条）：" << Qt::endl;
        for (const QString &p : problems)
            err << "  " << p << Qt::endl;
        return 1;
    } catch (const DataError &e) {
        err << "数据库已损坏或无法读取：" << params.describe() << Qt::endl << e.fullText() << Qt::endl;
        return 1;
    }
}
