/*
 * Builds the frame of a tree window and the save, close-question and close helpers that its
 * windows share. The constructor makes a shaded TopBar: the title, a hidden grey note, a stretch,
 * a nested layout that receives the window's buttons, and 退出 last. A horizontal splitter below the
 * bar later receives the two panes. Tab order along the bar is set once, on the first show. save
 * applies every dataset's updates inside one transaction and marks the datasets clean only after
 * the commit.
 */
#include "common/treewindow.h"

#include "common/boundeditors.h"
#include "common/busyguard.h"
#include "common/prompter.h"
#include "common/shortcuts.h"
#include "common/topbar.h"
#include "common/uilook.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "data/errors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

TreeWindowFrame::TreeWindowFrame(const QString &title, QWidget *parent) : QWidget(parent)
{
    setFont(UiLook::font(15));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *topBar = new TopBar(title, this, TopBar::Look::Shaded);
    topBar->setObjectName(QStringLiteral("TopBar"));
    m_topBar = topBar;
    m_title = topBar->titleLabel();
    topBar->addSpacing(16);
    m_note = topBar->addLabel(QString());
    m_note->setObjectName(QStringLiteral("NoteLabel"));
    QPalette np = m_note->palette();
    np.setColor(QPalette::WindowText, QColor(110, 110, 110));
    m_note->setPalette(np);
    m_note->hide();
    topBar->addStretch();
    // The buttons get a layout of their own inside the bar's row, so each later addButton lands
    // after the earlier ones but still before the gap and 退出 added next.
    m_buttons = new QHBoxLayout;
    m_buttons->setSpacing(2);
    topBar->row()->addLayout(m_buttons);
    topBar->addSpacing(24);
    m_close = topBar->addButton(QStringLiteral("退出"), QStringLiteral("CloseBtn"));
    // TopBar::addButton binds no shortcut, so 退出 is bound here by hand. Its accessible name is its
    // hint, as iconButton sets it.
    Shortcuts::bind(m_close, m_close->accessibleName(), this);
    outer->addWidget(m_topBar);
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setChildrenCollapsible(false);
    outer->addWidget(m_splitter, 1);
    // A frame that is itself a top-level window closes itself; otherwise its parent is passed on,
    // and closeWindow walks up from there to an MDI sub-window.
    connect(m_close, &QToolButton::clicked, this, [this] { TreeWindow::closeWindow(window() == this ? this : parentWidget()); });
}

void TreeWindowFrame::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // The flag limits the reordering to the first show; later shows, such as a restore from
    // minimized, leave the order alone.
    if (m_tabOrdered)
        return;
    m_tabOrdered = true;
    // Tab goes along the bar as it reads, "退出" last (it was made first).
    // Done once the window holds its other widgets: in a chain of the bar
    // alone Qt would take the wrap-around for the order already asked for.
    UiLook::tabAlong(m_buttons);
    // With no buttons added, nothing precedes 退出 to chain from, so the link is skipped.
    if (m_buttons->count() > 0)
        QWidget::setTabOrder(m_buttons->itemAt(m_buttons->count() - 1)->widget(), m_close);
}

void TreeWindowFrame::setTitle(const QString &title) { m_title->setText(title); }
QString TreeWindowFrame::title() const { return m_title->text(); }

void TreeWindowFrame::setNote(const QString &note)
{
    m_note->setText(note);
    m_note->setVisible(!note.isEmpty());
}

QString TreeWindowFrame::note() const { return m_note->text(); }

QToolButton *TreeWindowFrame::addButton(const QString &hint, const QString &objectName)
{
    QToolButton *b = UiLook::iconButton(hint, QIcon(), m_topBar);
    b->setObjectName(objectName);
    // The hint doubles as the shortcut's name, so a button's Alt key follows its tool tip.
    Shortcuts::bind(b, hint, this);
    m_buttons->addWidget(b);
    return b;
}

void TreeWindowFrame::setPanes(QWidget *left, QWidget *right, int leftWidth)
{
    // The fixed width is wrapped in a function so that both overloads go through one path.
    setPanes(left, right, [leftWidth] { return leftWidth; });
}

void TreeWindowFrame::setPanes(QWidget *left, QWidget *right, std::function<int()> leftWidth)
{
    m_splitter->addWidget(left);
    m_splitter->addWidget(right);
    m_splitter->setStretchFactor(0, 0);
    // The width is capped at half of the space the splitter has. For example, a wanted width of
    // 280 in a 500-pixel total gives a first pane of 250.
    m_splitter->setStretchFactor(1, 1);
    // The tree keeps its width; the window's own pane takes what the screen adds.
    UiLook::keepFirstPane(m_splitter, [leftWidth = std::move(leftWidth)](int total) { return std::min(leftWidth(), total / 2); });
}

namespace TreeWindow {

bool save(Connection &conn, std::initializer_list<Dataset *> datasets, const QString &failMessage, QWidget *parent)
{
    // A number or date the clerk is still to correct stops the save.
    if (!TypedInput::allAccepted(parent))
        return false;
    try {
        // The guard and the transaction live inside the try, so both end before the catch runs.
        // The busy cursor is therefore gone when the failure message appears.
        BusyGuard busy;
        Transaction tx(conn);
        // Datasets are applied in the order given. The first one that throws skips the rest and
        // the commit.
        for (Dataset *ds : datasets)
            ds->applyUpdates();
        tx.commit();
    } catch (const DataError &e) {
        Prompter::instance().information(Prompter::withReason(failMessage, e), QString(), parent);
        return false;
    }
    // commitUpdates runs only after a successful commit. After a failure every dataset still holds
    // its pending changes, ready for another attempt.
    for (Dataset *ds : datasets)
        ds->commitUpdates();
    return true;
}

bool askToSave(QWidget *parent, bool pending, const std::function<bool()> &save, const std::function<void()> &drop)
{
    if (!pending)
        return true;
    // Asked for a window behind another (the program closing), the window
    // comes to the front first, and the question's title names it.
    QString title = QStringLiteral("提示信息");
    QMdiSubWindow *sub = nullptr;
    // The walk starts at parent itself and stops at the nearest QMdiSubWindow ancestor. It ends
    // with none for a window outside an MDI area.
    for (QWidget *w = parent; w && !sub; w = w->parentWidget())
        sub = qobject_cast<QMdiSubWindow *>(w);
    if (sub) {
        if (sub->isMinimized())
            sub->showNormal();
        if (QMdiArea *area = sub->mdiArea())
            area->setActiveSubWindow(sub);
    }
    // The sub-window's title comes first, then the title of the parent's top-level window. With
    // neither, the question keeps the bare "提示信息".
    const QString name = sub ? sub->windowTitle() : parent ? parent->window()->windowTitle() : QString();
    if (!name.isEmpty())
        title += QStringLiteral(" — ") + name;
    switch (Prompter::instance().question(QStringLiteral("数据已经修改，需要保存吗？"), title, parent)) {
    // The save's result is passed on, so a failed save keeps the window open.
    case Prompter::Yes: return save();
    case Prompter::No: drop(); return true;
    // Any other answer keeps the window open and neither saves nor drops anything.
    default: return false;
    }
}

void closeWindow(QWidget *window)
{
    // The nearest sub-window, starting at window itself, is closed, which takes the widget with
    // it. Only when there is none is the widget closed directly.
    for (QWidget *w = window; w; w = w->parentWidget())
        if (auto *sub = qobject_cast<QMdiSubWindow *>(w)) {
            sub->close();
            return;
        }
    window->close();
}

} // namespace TreeWindow
