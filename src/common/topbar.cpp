/*
 * Lays out a top bar as one horizontal row. The constructor creates the layout and puts the title
 * first, and every add call appends to the end of that same row, so the order of calls is the
 * order on screen. Date boxes come from one helper that gives them the same width and editor look.
 */
#include "common/topbar.h"

#include "common/boundeditors.h"
#include "common/gridexport.h"
#include "common/uilook.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace {
// The gap between the title and the date boxes.
constexpr int DateGap = 24;
}

TopBar::TopBar(const QString &title, QWidget *parent, Look look) : QWidget(parent)
{
    // Shaded paints the bar's own background in a fixed colour; Plain leaves auto-fill off, so the
    // parent's background shows through.
    if (look == Look::Shaded) {
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(236, 236, 228));
        setPalette(p);
    }
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(10, 4, 6, 4);
    m_title = UiLook::titleLabel(title, this);
    m_row->addWidget(m_title);
}

void TopBar::addSpacing(int pixels)
{
    m_row->addSpacing(pixels);
}

void TopBar::addStretch()
{
    m_row->addStretch(1);
}

void TopBar::addWidget(QWidget *w)
{
    m_row->addWidget(w);
}

QLabel *TopBar::addLabel(const QString &text)
{
    auto *l = new QLabel(text, this);
    m_row->addWidget(l);
    return l;
}

QToolButton *TopBar::addButton(const QString &hint, const QString &objectName)
{
    QToolButton *b = UiLook::iconButton(hint, QIcon(), this);
    b->setObjectName(objectName);
    m_row->addWidget(b);
    return b;
}

DateEdit *TopBar::dateBox(const QString &objectName)
{
    auto *e = new DateEdit(this);
    e->setObjectName(objectName);
    // A fixed width keeps every date box the same size, whichever window builds it.
    e->setFixedWidth(120);
    UiLook::applyEditorLook(e);
    return e;
}

// The two pointers are filled in here, so the caller gets the boxes to connect. The object names
// "minDateEdit" and "MaxDateEdit" are set exactly as written.
void TopBar::addDateWindow(DateEdit *&from, DateEdit *&to)
{
    m_row->addSpacing(DateGap);
    from = dateBox(QStringLiteral("minDateEdit"));
    to = dateBox(QStringLiteral("MaxDateEdit"));
    m_row->addWidget(from);
    addLabel(QStringLiteral("至"));
    m_row->addWidget(to);
}

DateEdit *TopBar::addDate(const QString &objectName, const QString &before, const QString &after)
{
    m_row->addSpacing(DateGap);
    DateEdit *e = dateBox(objectName);
    addLabel(before);
    m_row->addWidget(e);
    addLabel(after);
    return e;
}

// The buttons take before's current index in the row, so before must already have been added to
// this bar.
void TopBar::addExportButtons(DataGrid *grid, QWidget *before)
{
    GridExport::addButtons(m_row, grid, m_row->indexOf(before));
}
