#include "data/save.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "data/errors.h"

void saveAll(Connection &conn, std::initializer_list<Dataset *> datasets, const std::function<void()> &work)
{
    saveAll(conn, datasets, work, {});
}

void saveAll(Connection &conn, std::initializer_list<Dataset *> datasets, const std::function<void()> &work,
             const std::function<void()> &prepare)
{
    // A transaction the engine broke off to end a deadlock with another
    // user's is run once more; a second time it is reported.
    for (int attempt = 1;; ++attempt) {
        try {
            Transaction tx(conn);
            if (prepare)
                prepare();
            for (Dataset *ds : datasets)
                ds->applyUpdates();
            if (work)
                work();
            tx.commit();
            break;
        } catch (const DataError &e) {
            for (Dataset *ds : datasets)
                ds->releaseStatements();
            if (e.kind() == DataError::Deadlock && attempt == 1)
                continue;
            throw;
        } catch (...) {
            for (Dataset *ds : datasets)
                ds->releaseStatements();
            throw;
        }
    }
    for (Dataset *ds : datasets)
        ds->commitUpdates();
}
