#include "queries/duereader.h"

#include "common/busyguard.h"
#include "data/connection.h"
#include "data/errors.h"

#include <QThread>
#include <mutex>
#include <sqlite3.h>

// What the reading thread shares with the window's: its SQLite handle while
// a statement may run on it, so that a window closing stops the read.
struct DueReader::Worker {
    std::mutex mutex;
    sqlite3 *db = nullptr;
    bool stopped = false;
};

DueReader::DueReader(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<QList<DueList::Line>>();
}

DueReader::~DueReader()
{
    stopThread();
}

void DueReader::stopThread()
{
    if (!m_thread)
        return;
    {
        std::lock_guard lock(m_worker->mutex);
        m_worker->stopped = true;
        if (m_worker->db)
            sqlite3_interrupt(m_worker->db);
    }
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    m_worker.reset();
}

void DueReader::start(Connection &conn, const QDate &today, int days)
{
    stopThread();
    const int generation = ++m_generation;
    m_reading = true;
    const ConnectionParams params = conn.params();
    auto worker = std::make_shared<Worker>();
    m_worker = worker;
    Connection *own = &conn;
    // The answer comes back as an event to this object: it is dropped if the
    // object is gone, and the destructor waits for the thread first.
    auto answer = [this, generation](std::function<void()> fn) {
        QMetaObject::invokeMethod(
            this,
            [this, generation, fn] {
                if (generation != m_generation)
                    return;
                m_reading = false;
                fn();
            },
            Qt::QueuedConnection);
    };
    m_thread = QThread::create([=, this] {
        std::unique_ptr<Connection> reading = std::make_unique<Connection>();
        try {
            reading->open(params, Connection::AllowReadOnly);
        } catch (const DataError &) {
            reading.reset();
        }
        if (!reading) {
            // No second connection: read on the window's own, on its thread.
            answer([this, own, today, days] {
                BusyGuard busy;
                try {
                    emit finished(DueList::read(*own, today, days));
                } catch (const DataError &e) {
                    emit failed(e.fullText());
                }
            });
            return;
        }
        {
            std::lock_guard lock(worker->mutex);
            if (worker->stopped)
                return;
            if (reading->engine() == Engine::SQLite)
                worker->db = reading->sqliteHandle();
        }
        QList<DueList::Line> lines;
        QString error;
        try {
            lines = DueList::read(*reading, today, days);
        } catch (const DataError &e) {
            error = e.fullText();
        }
        {
            std::lock_guard lock(worker->mutex);
            worker->db = nullptr;
        }
        reading.reset();
        if (error.isEmpty())
            answer([this, lines] { emit finished(lines); });
        else
            answer([this, error] { emit failed(error); });
    });
    m_thread->start();
}
