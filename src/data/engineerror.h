#pragma once
#include "data/dialect.h"
#include "data/errors.h"

#include <QString>

class QSqlQuery;
struct sqlite3;
struct pg_conn;
struct pg_result;

// What an engine said, as a DataError a clerk can act on: damage, locks held
// too long, a full disk and a register that cannot be written get a Chinese
// message that says what to do, with the engine's own text kept as detail.
// Anything else keeps the engine's text as its message.
namespace EngineError {

// SQLite: a result code (primary or extended) and the engine's text.
DataError fromSqlite(int code, const QString &text);
DataError fromSqlite(sqlite3 *db);
// PostgreSQL: the five-character SQLSTATE and the server's text.
DataError fromPostgres(const QString &sqlState, const QString &text);
DataError fromPgResult(const pg_result *res);
DataError fromPgConnection(pg_conn *pg);
// A statement run through Qt that failed.
DataError fromQuery(const QSqlQuery &q, Engine engine);

// A SQLite file that has answered with damage once is not written to again
// by this process (writing into a damaged file spreads the damage).
void noteDamaged(const QString &file);
bool knownDamaged(const QString &file);

// The messages, for tests and for the places that refuse before the engine does.
QString damagedMessage();
QString busyMessage();
QString diskFullMessage();
QString readOnlyMessage();
QString deadlockMessage();

} // namespace EngineError
