#pragma once
#include "support/testdb.h"

#include <QObject>
#include <memory>

// The frame of a suite that runs each test on both engines: one data row per
// engine, and the register `db` of the current test, dropped after it. The
// suite's init() opens it with OPEN_TEST_DB(db) and fills it.
class EngineSuite : public QObject {
    Q_OBJECT
protected:
    std::unique_ptr<TestDb> db;
    Connection &c() { return db->conn(); }

private slots:
    void initTestCase_data() { TestDb::addEngineRows(); }
    void cleanup() { db.reset(); }
};
