#pragma once
// The grid's own parts that other files of the grid need and nothing else
// does: the cell editor's delegate and the footer's bar. Only datagrid*.cpp
// include this.
#include "common/datagrid.h"
#include "common/uilook.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyledItemDelegate>

// ---- editing delegate ------------------------------------------------------

// The cell editor of an editable column. Text the dataset refuses (longer
// than the column) is not thrown away: the editor stays open with the text
// and the focus, so the clerk can shorten it.
class GridDelegate : public QStyledItemDelegate {
public:
    GridDelegate(DataGrid *grid) : QStyledItemDelegate(grid), m_grid(grid) {}
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        // No maximum length on the cell editor: it would cut a paste to what
        // fits without a word. setData refuses text longer than the column
        // whole, with its message.
        auto *e = new QLineEdit(parent);
        UiLook::applyEditorLook(e);
        e->setProperty(CellProperty, QVariant::fromValue(QPersistentModelIndex(index)));
        return e;
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        static_cast<QLineEdit *>(editor)->setText(index.data(Qt::EditRole).toString());
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        model->setData(index, static_cast<QLineEdit *>(editor)->text(), Qt::EditRole);
    }

    // Writes what the editor holds into its cell; false when the dataset
    // refuses it (after its message), the editor keeping text and focus.
    bool commit(QWidget *editor)
    {
        const auto cell = editor->property(CellProperty).value<QPersistentModelIndex>();
        if (!cell.isValid())
            return true;
        m_committing = true;
        const bool taken = m_grid->model()->setData(m_grid->model()->index(cell.row(), cell.column()),
                                                    static_cast<QLineEdit *>(editor)->text(), Qt::EditRole);
        m_committing = false;
        if (!taken && editor->isVisible())
            editor->setFocus(Qt::OtherFocusReason);
        return taken;
    }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        auto *editor = qobject_cast<QLineEdit *>(object);
        if (editor && event->type() == QEvent::FocusOut && m_committing)
            return true; // the refusal's message box took the focus for a moment
        // Esc while a cell is typed into cancels the typing; it does not close the window.
        if (editor && event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            event->accept();
            return true;
        }
        if (editor && leavesEditor(editor, event) && !commit(editor))
            return true;
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    static constexpr const char *CellProperty = "zentravCell";

    // Tab, Enter or the focus going elsewhere: the moments the editor's text is written.
    static bool leavesEditor(QLineEdit *editor, QEvent *event)
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            return key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Return || key == Qt::Key_Enter;
        }
        if (event->type() != QEvent::FocusOut)
            return false;
        for (QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget())
            if (w == editor)
                return false;
        return true;
    }

    DataGrid *m_grid;
    bool m_committing = false;
};

// ---- footer ----------------------------------------------------------------

class FooterBar : public QWidget {
public:
    FooterBar(DataGrid *grid) : QWidget(grid), m_grid(grid)
    {
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(238, 238, 230));
        setPalette(p);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(QColor(160, 160, 160));
        p.drawLine(0, 0, width(), 0);
        QHeaderView *h = m_grid->horizontalHeader();
        const int offset = m_grid->verticalHeader()->isVisible() ? m_grid->verticalHeader()->width() : 0;
        p.setPen(palette().color(QPalette::WindowText));
        for (int c = 0; c < m_grid->model()->columnCount(); ++c) {
            if (h->isSectionHidden(c))
                continue;
            const QString t = m_grid->footerText(c);
            if (t.isEmpty())
                continue;
            int x = h->sectionViewportPosition(c);
            if (c < m_grid->frozenColumns())
                x = h->sectionPosition(c);
            QRect r(offset + m_grid->frameWidth() + x + 3, 1, h->sectionSize(c) - 6, height() - 1);
            const Qt::Alignment a = Qt::Alignment(m_grid->model()->index(0, c).isValid()
                                                      ? m_grid->model()->index(0, c).data(Qt::TextAlignmentRole).toInt()
                                                      : int(Qt::AlignLeft | Qt::AlignVCenter));
            p.drawText(r, int((a & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter), t);
        }
    }

private:
    DataGrid *m_grid;
};
