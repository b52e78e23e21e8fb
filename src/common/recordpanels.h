#pragma once
#include "data/datasetmodel.h"

#include <QPointer>
#include <QScrollArea>
#include <functional>
#include <vector>

class Dataset;
class QGridLayout;
class QFrame;

// One record panel: labelled text boxes and framed multi-line boxes for the
// columns of one row.
class RecordPanel : public QFrame {
    Q_OBJECT
public:
    RecordPanel(Dataset *ds, int storageRow, QWidget *parent = nullptr);
    // Lays the labelled boxes out in `n` columns (1 unless set; before the first box).
    void setColumns(int n);
    // A labelled one-line box in the next free column, or on a row of its
    // own with `fullRow`. The value shows in `format` (dates in the short
    // date form, numbers with at most two decimals, unless told otherwise).
    void addLine(const QString &label, const QString &field, bool fullRow = false,
                 DatasetModel::Format format = DatasetModel::Format::Auto);
    // A heading on a row of its own over the boxes that follow.
    void addHeading(const QString &title);
    // A framed multi-line box under the lines, at least three lines tall.
    void addMemo(const QString &title, const QString &field);
    int storageRow() const { return m_storageRow; }
    QWidget *editorOf(const QString &field) const;
    void showValues();
    void setCurrent(bool on);
    QSize sizeHint() const override;

signals:
    void activated(int storageRow);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *e) override;

private:
    void write(const QString &field, const QString &text);
    struct Editor {
        QString field;
        QWidget *widget;
        DatasetModel::Format format = DatasetModel::Format::Auto;
    };
    QPointer<Dataset> m_ds;
    int m_storageRow;
    QGridLayout *m_grid;
    int m_lines = 0;   // rows of the grid taken
    int m_columns = 1;
    int m_column = 0;  // the next free column of row m_lines
    std::vector<Editor> m_editors;
    bool m_showing = false;
    bool m_writing = false;
};

// A scrolling list of record panels, one per visible row of a dataset, a
// fixed number in view; the panel of the current row is the one being edited
// and typing into any panel makes its row current.
class RecordPanelList : public QScrollArea {
    Q_OBJECT
public:
    RecordPanelList(Dataset *ds, std::function<void(RecordPanel &)> build, int panelsInView = 3, QWidget *parent = nullptr);
    // Panels keep the height their boxes need (read-only record lists)
    // instead of sharing the view between `panelsInView` of them.
    void setNaturalHeight(bool on);
    RecordPanel *panelOfRow(int row) const;
    RecordPanel *currentPanel() const;
    int panelCount() const { return int(m_panels.size()); }
    // Brings the panel of the current row into view.
    void scrollToCurrent();

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    void rebuild();
    void followCurrent();
    void fitPanels();

    QPointer<Dataset> m_ds;
    std::function<void(RecordPanel &)> m_build;
    int m_inView;
    bool m_natural = false;
    QWidget *m_content;
    std::vector<RecordPanel *> m_panels;
};
