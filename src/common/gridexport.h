#pragma once
#include "common/tableexport.h"

#include <QLabel>

class DataGrid;
class QBoxLayout;

// A grid's rows as the clerk sees them: its columns in their order and with
// their titles, its rows filtered and sorted as shown.
class GridTable : public ExportTable {
public:
    explicit GridTable(const DataGrid *grid);
    QList<Column> columns() const override { return m_columns; }
    int rowCount() const override;
    QVariant value(int row, int column) const override;
    // The model column behind an exported column.
    int modelColumn(int column) const { return m_modelColumns.value(column, -1); }

private:
    const DataGrid *m_grid;
    QList<Column> m_columns;
    QList<int> m_modelColumns;
};

// Export and copy of the read-only grids: 导出Excel… and 导出CSV… in the
// grid's context menu and, where a window's top bar has room, as buttons;
// Ctrl+C copies the selected rows as tab-separated text.
namespace GridExport {

enum class Format { Excel, Csv };

// Turns export on for a grid; `name` (the window's title) names the file
// offered and the worksheet. With `manyRows` several rows can be selected for
// copying; grids whose buttons act on the current row (a bill list, the
// ledger) keep one selected row, so what is seen selected is what is acted on.
void enable(DataGrid *grid, const QString &name, bool manyRows = true);
// The 导出Excel and 导出CSV buttons of a top bar, put at `index` of `bar` (-1: the end).
void addButtons(QBoxLayout *bar, DataGrid *grid, int index = -1);
// Asks for a file and writes the grid's rows to it; false when cancelled or failed (and told).
bool exportTo(DataGrid *grid, Format format, QWidget *parent = nullptr);
// The selected rows (every shown column) as tab-separated text.
QString selectionText(const DataGrid *grid);
void copySelection(const DataGrid *grid);

// Whether a grid column shows money (by its format or its field).
bool isMoneyColumn(const DataGrid *grid, int column);

// The grid with its status strip under it, in one widget for a splitter or layout.
QWidget *withStatusLine(DataGrid *grid, QWidget *parent);

} // namespace GridExport

// The status strip under a list: how many rows are shown and the total of
// each money column ("共 120 行　物品原值合计：35,400.00"), kept up to date
// as the rows change.
class GridStatusLine : public QLabel {
    Q_OBJECT
public:
    explicit GridStatusLine(DataGrid *grid, QWidget *parent = nullptr);
    // Recounts now (normally a moment after the rows change).
    void recount();

private:
    void schedule();
    DataGrid *m_grid;
    bool m_pending = false;
};
