#pragma once

class QCoreApplication;

// Qt's own texts (the buttons of message boxes and file dialogs, "取消",
// "确定"…) in Chinese, from the Qt translations installed with Qt itself.
// False when they are not installed; the program then runs with Qt's English.
bool installQtTranslations(QCoreApplication &app);
