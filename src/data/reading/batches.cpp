// forEachBatch (data/batches.h): exists for memory. A report of 9,000,000
// rows read whole into a dataset held 3.3 GB before its CSV was written; a
// cursor read 20,000 rows at a time holds one batch. bench/run measures it
// as scale_category_list_csv (`bench/run --scale`).
#include "data/batches.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "data/engineerror.h"
#include "data/reading/reader.h"

#include <memory>

void forEachBatch(Connection &conn, const QString &sql, const QVariantMap &params, int batchRows, const std::function<void(Dataset &)> &each)
{
    pg_conn *pg = conn.pgHandle();
    if (!pg) {
        Dataset all(&conn);
        all.setReadOnly(true);
        all.setSql(sql);
        for (auto it = params.cbegin(); it != params.cend(); ++it)
            all.setParam(it.key(), it.value());
        all.open();
        each(all);
        return;
    }
    QString numbered;
    const QStringList names = DatasetReading::scanPlaceholders(sql, &numbered);
    std::vector<QByteArray> values(size_t(names.size()));
    std::vector<const char *> ptrs(size_t(names.size()), nullptr); // null pointer: SQL NULL
    for (int k = 0; k < names.size(); ++k) {
        QVariant v;
        bool found = false;
        for (auto it = params.cbegin(); it != params.cend() && !found; ++it)
            if ((found = it.key().compare(names[k], Qt::CaseInsensitive) == 0))
                v = conn.dialect().toDb(it.value());
        if (!found)
            throw DataError(QStringLiteral("查询缺少参数 :%1 的值。").arg(names[k]), DataError::Usage);
        if (v.isNull())
            continue;
        values[size_t(k)] = v.typeId() == QMetaType::Bool ? QByteArray(v.toBool() ? "1" : "0") : v.toString().toUtf8();
        ptrs[size_t(k)] = values[size_t(k)].constData();
    }
    // The cursor lives in a transaction and reads the register as it was when
    // declared, from the first batch to the last.
    Transaction tx(conn);
    const QByteArray declare = (QStringLiteral("DECLARE zentrav_batches NO SCROLL CURSOR FOR ") + numbered).toUtf8();
    const std::unique_ptr<PGresult, void (*)(PGresult *)> opened(
        PQexecParams(pg, declare.constData(), int(ptrs.size()), nullptr, ptrs.data(), nullptr, nullptr, 0), PQclear);
    if (PQresultStatus(opened.get()) != PGRES_COMMAND_OK)
        throw opened ? EngineError::fromPgResult(opened.get()) : EngineError::fromPgConnection(pg);
    for (bool first = true;; first = false) {
        Dataset batch(&conn);
        batch.setReadOnly(true);
        batch.setSql(QStringLiteral("FETCH %1 FROM zentrav_batches").arg(batchRows));
        batch.open();
        if (batch.recordCount() == 0 && !first)
            break;
        each(batch);
        if (batch.recordCount() < batchRows)
            break;
    }
    conn.exec(QStringLiteral("CLOSE zentrav_batches"));
    tx.commit();
}
