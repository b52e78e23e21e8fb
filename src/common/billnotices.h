#pragma once
#include <QObject>
#include <QString>

// Bills one window of the program wrote that other open windows list: a
// stocktake's close drafts transfers and write-offs, and an open 物品调拨 or
// 物品销账 window shows them without the clerk pressing F5. Only within one
// program; other desks see them at their next refresh.
class BillNotices : public QObject {
    Q_OBJECT
public:
    static BillNotices &instance();
    // After the transaction that wrote them has committed.
    void announce(const QString &table) { emit billsAdded(table); }

signals:
    // New bills in `table` (e.g. "Asset_Discard").
    void billsAdded(const QString &table);
};
