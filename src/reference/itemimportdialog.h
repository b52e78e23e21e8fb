#pragma once
#include "import/itemimport.h"

#include <QDialog>
#include <QHash>
#include <QIcon>

class Connection;
class QLabel;
class QPushButton;
class QTabWidget;
class QTableWidget;

// 物品台帐导入 as the clerk sees it: which header goes into which ledger
// column (changeable), the check of every row with one line per refused row
// and why, the departments and staff the sheet names that the register
// lacks (created on request), and the import itself once confirmed.
class ItemImportDialog : public QDialog {
    Q_OBJECT
public:
    ItemImportDialog(Connection *conn, Sheet sheet, const QString &fileName, QWidget *parent = nullptr);

    // The ledger's 物品台帐导入 button: a sheet of rows with an arrow going in.
    static QIcon buttonIcon();

    const ItemImport::Preview &preview() const { return m_preview; }
    qint64 written() const { return m_written; }

    // The header's column (empty: not imported), as the clerk chose it.
    void mapHeader(int header, const QString &column);
    // Checks every row again against the register and shows the result.
    void refresh();
    // 新建缺少的部门和职员, after the clerk's yes.
    void createMissing();
    // 导入: writes the rows that pass, after the clerk's yes when some do not.
    void importRows();

    QTableWidget *mappingTable() const { return m_mapping; }
    QTableWidget *refusedTable() const { return m_refused; }
    QTableWidget *readyTable() const { return m_ready; }
    QLabel *summaryLabel() const { return m_summary; }
    QPushButton *importButton() const { return m_import; }
    QPushButton *createButton() const { return m_create; }

private:
    void fillMapping();
    void showPreview();

    Connection *m_conn;
    Sheet m_sheet;
    QHash<QString, QString> m_categoryLabels; // "[code]name" by category id, as the ledger shows them
    QStringList m_columns; // chosen column per header
    ItemImport::Preview m_preview;
    qint64 m_written = 0;
    QTableWidget *m_mapping;
    QLabel *m_summary;
    QLabel *m_missing;
    QTabWidget *m_tabs;
    QTableWidget *m_refused;
    QTableWidget *m_ready;
    QPushButton *m_create;
    QPushButton *m_import;
};
