#pragma once
#include "queries/duelist.h"

#include <QObject>
#include <memory>

class Connection;
class QThread;

// Speed: the due list read off the window's thread. Its end-of-life part
// scans the whole ledger, a second or so on a register of a million items;
// read on a connection of its own on another thread, the main window and
// the 到期提醒 window keep painting and answering meanwhile. A register that
// gives no second connection is read on the window's own connection
// instead, under a busy cursor.
class DueReader : public QObject {
    Q_OBJECT
public:
    explicit DueReader(QObject *parent = nullptr);
    ~DueReader() override; // stops a read under way and waits for its thread

    // Starts reading the list of `today` from the register `conn` is open
    // on; a read already under way is stopped and forgotten.
    void start(Connection &conn, const QDate &today, int days = DueList::DefaultDays);
    bool isReading() const { return m_reading; }

signals:
    void finished(const QList<DueList::Line> &lines);
    void failed(const QString &message);

private:
    void stopThread();
    struct Worker;
    QThread *m_thread = nullptr;
    std::shared_ptr<Worker> m_worker;
    int m_generation = 0;
    bool m_reading = false;
};
