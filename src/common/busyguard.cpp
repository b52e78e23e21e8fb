/*
 * Shows a wait cursor and swallows the clerk's mouse, key, touch, drag and close input while at
 * least one guard lives, yet lets paints and other events through. Nesting is counted in g_depth,
 * and only the outermost guard installs one application-wide InputDropper filter and later removes
 * it. whileWaiting() pumps the event loop under that filter, so windows repaint while input is
 * eaten. The destructor pumps once more before removing the filter, so input queued during the
 * work is discarded and not replayed.
 */
#include "common/busyguard.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace {

// Close is counted as input, so a window cannot be closed while a guard lives.
bool isUserInput(QEvent::Type t)
{
    switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::Close:
        return true;
    default:
        return false;
    }
}

// Drops the clerk's input while a guard lives.
class InputDropper : public QObject {
public:
    // Remembers the modal dialog open when the guard began; the QPointer turns null if that dialog
    // is destroyed.
    InputDropper() : m_modalAtStart(QApplication::activeModalWidget()) {}

protected:
    bool eventFilter(QObject *receiver, QEvent *e) override
    {
        if (!isUserInput(e->type()))
            return false;
        // Returning true eats the event; every event that is not input passes through untouched.
        return !belongsToNewModal(receiver);
    }

private:
    // A dialog opened after the guard began (none should be) keeps its input,
    // or the clerk could never close it.
    bool belongsToNewModal(QObject *receiver) const
    {
        QWidget *modal = QApplication::activeModalWidget();
        // Without a modal dialog, or with the one already open at the start, the input is dropped.
        if (!modal || modal == m_modalAtStart.data())
            return false;
        if (auto *w = qobject_cast<QWidget *>(receiver))
            return w == modal || modal->isAncestorOf(w);
        // Input can reach the dialog's top-level QWindow before any widget sees it, so that window
        // is matched through windowHandle().
        if (auto *win = qobject_cast<QWindow *>(receiver))
            return modal->windowHandle() == win;
        return false;
    }
    QPointer<QWidget> m_modalAtStart;
};

int g_depth = 0;
bool g_pumping = false;
InputDropper *g_dropper = nullptr;

bool haveWidgets() { return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr; }

} // namespace

BusyGuard::BusyGuard()
{
    // The depth is counted even without a QApplication, so the destructor's decrement stays
    // balanced; only the first guard sets the cursor and the filter.
    if (g_depth++ > 0 || !haveWidgets())
        return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    g_dropper = new InputDropper;
    QCoreApplication::instance()->installEventFilter(g_dropper);
}

BusyGuard::~BusyGuard()
{
    // g_dropper is null when there were no widgets, and inner guards stop here, so only the
    // outermost guard undoes the setup.
    if (--g_depth > 0 || !g_dropper)
        return;
    // What came in since the last wait (or during work no wait interrupted)
    // is dropped too, before the windows take input again.
    whileWaiting();
    QCoreApplication::instance()->removeEventFilter(g_dropper);
    delete g_dropper;
    g_dropper = nullptr;
    QGuiApplication::restoreOverrideCursor();
}

bool BusyGuard::active() { return g_depth > 0; }

// Re-entry would run processEvents inside itself: g_pumping makes a nested call return at once.
void BusyGuard::whileWaiting()
{
    if (!g_dropper || g_pumping)
        return;
    // The flag is reset by the destructor, so it is cleared even if an event handler throws out of
    // processEvents.
    struct Pumping {
        Pumping() { g_pumping = true; }
        ~Pumping() { g_pumping = false; }
    } pumping;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}
