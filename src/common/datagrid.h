#pragma once
#include "common/helpers.h"
#include "data/datasetmodel.h"

#include <QHash>
#include <QHeaderView>
#include <QSet>
#include <QTableView>
#include <functional>

class Dataset;
class QLabel;
class QTimer;

// The model under a DataGrid: the dataset's columns as DatasetModel gives
// them, plus per-column alignment and, for editable grids, typing into the
// current row (the change is a pending change of the dataset).
class GridModel : public DatasetModel {
    Q_OBJECT
public:
    using DatasetModel::DatasetModel;
    void setAlignment(int column, Qt::Alignment a) { m_align[column] = a; }
    void setEditable(int column, bool on) { m_editable[column] = on; }
    bool isEditable(int column) const { return m_editable.value(column, false); }
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

private:
    QHash<int, Qt::Alignment> m_align;
    QHash<int, bool> m_editable;
};

// A column title bar that draws the sort marks of the columns.
class MarkedHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit MarkedHeader(QWidget *parent = nullptr);
    SortMarker marker(int section) const { return m_markers.value(section, SortMarker::None); }
    // The width a title needs to show whole, its sort mark included.
    int titleWidth(int section) const;
    void setMarker(int section, SortMarker m);
    void clearMarkers();

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    QSize sectionSizeFromContents(int logicalIndex) const override;

private:
    QHash<int, SortMarker> m_markers;
};

// The grid of every list window: a QTableView over one Dataset that follows
// its current row both ways, sorts on a title click (first click descending
// with the down mark, then alternating), colours rows, keeps leading columns
// in place while scrolling sideways, shows a footer row and finds text (Ctrl+F).
class DataGrid : public QTableView {
    Q_OBJECT
public:
    explicit DataGrid(Dataset *ds, QWidget *parent = nullptr);
    ~DataGrid() override;

    Dataset *dataset() const { return m_ds; }
    GridModel *gridModel() const { return m_model; }

    // Adds a column; width 0 leaves it to the view. Alignment applies to the cells.
    int addColumn(const QString &field, const QString &title, int width = 0,
                  Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter,
                  DatasetModel::Format format = DatasetModel::Format::Auto);
    // The column widens to its longest text whenever rows come in (never
    // narrower than it was added with); for columns of short lists whose
    // texts are longer than their designed width.
    void setColumnFitsText(int column, bool on = true);
    // Typing into this column edits the current row; text is limited to the column's width.
    void setColumnEditable(int column, bool on = true);
    void setRowColor(std::function<QColor(const Dataset &, int storageRow)> fn);
    void setSortable(bool on) { m_sortable = on; }

    // Columns 0..n-1 stay in place when the grid scrolls sideways.
    void setFrozenColumns(int n);
    int frozenColumns() const { return m_frozen; }

    // A footer row under the grid; `text` gives the text of a column (empty: nothing).
    void setFooter(std::function<QString(int column)> text);
    void refreshFooter();
    QString footerText(int column) const;

    // Widens each column, never below the width it was added with, so that
    // its title and the values of its number and date columns (and the
    // footer's text) show whole. Called once the rows are in.
    void fitColumns();
    // Widens every column too narrow for its title (the sort mark included).
    void fitTitles();
    // The width a column needs for its title and values, as fitColumns() gives it.
    int fittedWidth(int column) const;
    // The width a cell needs to show `text` whole.
    int cellWidthFor(const QString &text) const;
    // The width the grid needs to show every column whole beside its row
    // numbers and vertical scroll bar.
    int wholeWidth() const;
    // The height that shows the titles and `rows` rows whole, with a
    // horizontal scroll bar under them.
    int heightForRows(int rows) const;

    // Ends an edit open in a cell, writing what was typed. False when the
    // dataset refuses the text (after its message): the editor stays open
    // with the text and the focus.
    bool commitEdit();
    // The editor open in a cell, or nullptr.
    QWidget *cellEditor() const;

    // A click on a column title, as the user would make it (Ctrl held keeps the other marks).
    void clickTitle(int column, bool ctrlHeld = false);
    SortMarker marker(int column) const;

    // Moves to the next row (after the current one, wrapping) whose cell in
    // `column` (-1: any column) contains `text` (begins with it, after
    // setFindByPrefix()); false when there is none. While the rest of the
    // rows is read, the find waits for them (see waitingText()).
    bool findNext(const QString &text, int column = -1, bool fromCurrent = true);

    // While the dataset's rows are read in the background, a sort, a find
    // and a jump to the last row (Ctrl+End, or the scroll bar dragged to the
    // end) wait for every row: the grid keeps painting and its current row,
    // a note over its lower edge says what waits and how far the read has
    // got, and once every row is in it is done over all of them, the
    // current row staying on the same item. Empty when nothing waits.
    QString waitingText() const;
    // Shows the find dialog (Ctrl+F).
    void showFindDialog();
    // The find dialog of a list looked up by its codes: it opens empty on
    // `column` each time and finds the cells that begin with what is typed.
    void setFindByPrefix(int column);

signals:
    // The clerk chose the current row: a double click on any of its cells,
    // the frozen ones too, or Enter while no cell is being typed into.
    void rowChosen(int row);

protected:
    void showEvent(QShowEvent *e) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    // Ctrl+C copies the selected rows as tab-separated text.
    void keyPressEvent(QKeyEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    void updateGeometries() override;

private:
    void syncFromDataset();
    void onTitleClicked(int section);
    // What waits for the rows read in the background (waitingText()).
    enum class Waiting { None, Find, FirstRow, LastRow, ScrolledToEnd };
    void setWaiting(Waiting w);
    void showWaiting();
    void afterLoaded();
    void layoutFrozen();
    void layoutFooter();

    Dataset *m_ds;
    GridModel *m_model;
    MarkedHeader *m_header;
    QTableView *m_frozenView = nullptr;
    int m_frozen = 0;
    class FooterBar *m_footer = nullptr;
    std::function<QString(int)> m_footerText;
    bool m_sortable = true;
    QSet<int> m_fitsText; // columns widened to their texts
    bool m_syncing = false;
    QString m_lastFind;
    int m_prefixColumn = -1; // >= 0: find by prefix, starting on this column
    Waiting m_waiting = Waiting::None;
    bool m_sortWaiting = false;
    QString m_waitingFind;
    int m_waitingFindColumn = -1;
    QLabel *m_waitNote = nullptr;
    QTimer *m_waitTimer = nullptr;
};
