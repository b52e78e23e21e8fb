#pragma once
#include "data/states.h"

#include <QString>
#include <optional>

class Connection;

// One ledger item found by its code, as a scanned label names it.
struct FoundItem {
    qint64 id = 0;
    QString code, name, model, department, place, keeper;
    int state = ItemState::InUse;
    // In normal use: what the asset picker offers.
    bool pickable() const { return ItemState::inUse(state); }
};

namespace ItemLookup {
// The item whose code is `code` (blanks around it ignored; a code typed in
// small letters also finds one in capitals); nothing when the register has none.
std::optional<FoundItem> byCode(Connection &conn, const QString &code);
// The statement byCode runs, the code bound to its one parameter.
QString byCodeStatement();
// Why an item cannot be put on a bill, after "物品 <code> ": empty when it can.
QString notPickableReason(int state);
}
