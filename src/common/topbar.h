#pragma once
#include <QString>
#include <QWidget>

class DataGrid;
class DateEdit;
class QHBoxLayout;
class QLabel;
class QToolButton;

// The top bar of the query, statistics and small reference windows, built
// left to right as it reads: the green title, then what the window asks for
// (the date boxes, a choice, 刷新), a stretch, and the icon buttons on the
// right ending with 退出. Buttons are UiLook::iconButton's: the hint is their
// tool tip and name, and a hidden one keeps its space. The window connects
// the buttons and binds their Alt keys (Shortcuts::bindAll) once it is built;
// Tab goes along the bar in the order it reads.
class TopBar : public QWidget {
public:
    // Plain: on the window's own background (queries, statistics).
    // Shaded: on the grey-beige band of the editing windows (code tables, the item picker).
    enum class Look { Plain, Shaded };

    explicit TopBar(const QString &title, QWidget *parent, Look look = Look::Plain);

    QLabel *titleLabel() const { return m_title; }
    QHBoxLayout *row() const { return m_row; }

    void addSpacing(int pixels);
    void addStretch();
    void addWidget(QWidget *w);
    QLabel *addLabel(const QString &text);
    // An icon button named `objectName`, placed next.
    QToolButton *addButton(const QString &hint, const QString &objectName);

    // The date window of a list: "from 至 to" (minDateEdit, MaxDateEdit),
    // set apart from the title.
    void addDateWindow(DateEdit *&from, DateEdit *&to);
    // One date between two words ("查询 [date] 时的物品情况"), set apart from the title.
    DateEdit *addDate(const QString &objectName, const QString &before, const QString &after);

    // 导出Excel and 导出CSV of `grid`, just before `before` (a button of this bar).
    void addExportButtons(DataGrid *grid, QWidget *before);

private:
    DateEdit *dateBox(const QString &objectName);

    QHBoxLayout *m_row;
    QLabel *m_title;
};
