#pragma once
#include "import/legacyimport.h"

#include <QDialog>
#include <functional>
#include <memory>

class Connection;
class MdbSource;
class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

// 系统 → 导入旧数据库… as the clerk meets it: the file dialog, a check of
// the whole old database with a progress bar, the report with what would be
// refused and why, then the import itself. The work is LegacyImport's.
namespace LegacyImportWindow {

// What the main window does around an import: close every window first
// (false: a window refused to close, nothing happens), and afterwards log
// everybody out (the users are now the old program's).
struct Steps {
    std::function<bool()> closeAll;
    std::function<void()> afterImport;
};

// The old database the clerk picked: a .mdb read through mdbtools, or the
// schema.txt of a folder holding what mdbtools printed elsewhere.
std::unique_ptr<MdbSource> sourceFor(const QString &path);

// True when the register was filled.
bool run(Connection &conn, QWidget *parent, const Steps &steps);

} // namespace LegacyImportWindow

// The check's report and the choice to import.
class LegacyImportReportDialog : public QDialog {
    Q_OBJECT
public:
    LegacyImportReportDialog(const LegacyImportOutcome &check, const QString &from, QWidget *parent = nullptr);
    // Whether the rows with problems are to be left out.
    bool skipBadRows() const;

    QPlainTextEdit *reportText() const { return m_report; }
    QCheckBox *skipBox() const { return m_skip; }
    QPushButton *importButton() const { return m_import; }

private:
    QPlainTextEdit *m_report;
    QCheckBox *m_skip;
    QPushButton *m_import;
};
