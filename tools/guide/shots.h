#pragma once
#include <QString>
#include <QStringList>

// Takes the guide's pictures: the program's main window at 1024×768 on a
// copy of `demoRegister` (or a register generated as ./run.sh --demo makes
// it), logged in as Admin, each window opened from its menu entry in a fixed
// state (the bill and list windows' dates on the register's own half-year),
// grabbed and written as an 8-bit PNG into `folder`. Returns the files
// written; a window that does not open, or a picture that cannot be
// written, ends it with a reason on standard error and an empty list.
QStringList takeGuideShots(const QString &folder, const QString &demoRegister = QString());

// The names of the pictures takeGuideShots writes ("transfer.png", …).
QStringList guideShotNames();
