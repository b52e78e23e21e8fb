#pragma once
#include <QString>
#include <QVariantMap>
#include <functional>

class Connection;
class Dataset;

// A statement's rows a batch at a time, in the statement's own order, so
// that a list of millions of rows written to a file holds one batch in
// memory, not the list. On PostgreSQL the rows come through a cursor
// (DECLARE … CURSOR, then FETCH `batchRows` at a time) in a transaction of
// their own, the register as it was when the cursor opened, each batch a
// read-only dataset read as any other (the same types, the same values).
// SQLite hands the whole statement over as one batch. The first batch comes
// even when empty, so its fields are known. `sql` takes ":name" parameters
// from `params`.
void forEachBatch(Connection &conn, const QString &sql, const QVariantMap &params, int batchRows, const std::function<void(Dataset &)> &each);
