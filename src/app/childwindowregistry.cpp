/*
 * Keeps at most one MDI child window open per key, and creates, raises, sizes and closes those
 * windows. define maps menu entries to keys and captions, and plug maps keys to factories and
 * close queries. open() turns an entry into its key and either reuses the live frame recorded in
 * m_open or wraps a factory-made window, or a PlaceholderForm, in a new ChildFrame. A closed frame
 * is deleted along with its window, and its m_open record is dropped, so the next open builds a
 * fresh window. At shutdown, queryCloseAll runs first and destroyAll afterwards.
 */
#include "app/childwindowregistry.h"

#include "common/uilook.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
#include <QMetaMethod>
#include <QPushButton>
#include <QVBoxLayout>

ChildWindowRegistry::ChildWindowRegistry(QMdiArea *area, QObject *parent) : QObject(parent), m_area(area)
{
    // Each window shows as it was designed (maximised, or at its own small
    // size), not maximised because the window before it was.
    m_area->setOption(QMdiArea::DontMaximizeSubWindowOnActivation);
}

void ChildWindowRegistry::define(const QString &entry, const QString &key, const QString &title)
{
    // Defining the same entry again replaces its key and caption.
    m_entries.insert(entry, Entry{key, title});
}

void ChildWindowRegistry::plug(const QString &entry, Factory factory, CloseQuery query)
{
    // An entry not yet defined is used as the key itself, so an entry whose key differs must be
    // defined before it is plugged. A second plug for the same key replaces the first.
    const QString key = m_entries.contains(entry) ? m_entries.value(entry).key : entry;
    m_plugs.insert(key, Plug{std::move(factory), std::move(query)});
}

QString ChildWindowRegistry::keyOf(const QString &entry) const { return m_entries.value(entry).key; }
QString ChildWindowRegistry::titleOf(const QString &entry) const { return m_entries.value(entry).title; }

QMdiSubWindow *ChildWindowRegistry::frame(const QString &entry) const
{
    // An unknown entry resolves to an empty key. The QPointer reads null once its frame is gone,
    // so both cases yield nullptr.
    const auto it = m_open.constFind(keyOf(entry));
    return it == m_open.cend() ? nullptr : it->data();
}

QWidget *ChildWindowRegistry::instance(const QString &entry) const
{
    QMdiSubWindow *f = frame(entry);
    return f ? f->widget() : nullptr;
}

QWidget *ChildWindowRegistry::open(const QString &entry)
{
    if (!m_entries.contains(entry))
        return nullptr;
    const Entry e = m_entries.value(entry);
    // The QPointer converts to null for a destroyed frame, which falls through to building a new
    // one.
    if (QMdiSubWindow *f = m_open.value(e.key)) {
        showAsDesigned(f);
        m_area->setActiveSubWindow(f);
        f->raise();
        return f->widget();
    }

    auto *f = new ChildFrame;
    const auto plugged = m_plugs.constFind(e.key);
    // The frame is the window's parent from the start, so the window is deleted along with the
    // frame.
    QWidget *w = plugged != m_plugs.cend() ? plugged->make(f) : new PlaceholderForm(e.key, e.title, f);
    // Only plugged windows get a query here. Others, such as placeholders, fall back to the
    // Q_INVOKABLE lookup in queryClose().
    if (plugged != m_plugs.cend())
        f->query = plugged->query;
    if (w->windowTitle().isEmpty())
        w->setWindowTitle(e.title);
    f->setWidget(w);
    f->setWindowTitle(w->windowTitle());
    f->setWindowIcon(m_area->window()->windowIcon());
    m_area->addSubWindow(f);
    m_open.insert(e.key, f);
    const QString key = e.key;
    auto forget = [this, key, f] {
        const auto it = m_open.find(key);
        // Erases only if the record still points at this frame, or at nothing, so a newer frame
        // opened under the same key is not dropped.
        if (it != m_open.end() && (it->isNull() || it->data() == f))
            m_open.erase(it);
    };
    connect(f, &ChildFrame::closed, this, forget);
    // A frame destroyed without closing (its window deleted, the main window
    // going away). It is no longer a QMdiSubWindow while destroyed() runs, so
    // its entry is not read here; the entry reads null once the frame is
    // gone, and null entries are dropped a moment later.
    connect(f, &QObject::destroyed, this, [this] {
        // Queued so the sweep runs after the frame has finished being destroyed, when its QPointer
        // already reads null.
        QMetaObject::invokeMethod(
            this,
            [this] {
                for (auto it = m_open.begin(); it != m_open.end();)
                    it = it->isNull() ? m_open.erase(it) : std::next(it);
            },
            Qt::QueuedConnection);
    });
    showAsDesigned(f);
    m_area->setActiveSubWindow(f);
    emit created(key, w);
    return w;
}

void ChildWindowRegistry::showAsDesigned(QMdiSubWindow *f)
{
    // A window without a valid DesignedSizeProperty is always shown maximised.
    const QSize designed = f->widget() ? f->widget()->property(UiLook::DesignedSizeProperty).toSize() : QSize();
    if (!designed.isValid()) {
        f->showMaximized();
        return;
    }
    // A small window keeps its designed size, its frame around it, and is not
    // maximised along with the others when it becomes the active one.
    if (f->isMaximized() || !f->isVisible()) {
        // A normal, visible frame is left alone, so a size or position the user gave it survives
        // being re-activated. Example: designed 400×300 with margins of 4, 30, 4, 4 gives a
        // 408×334 frame.
        f->showNormal();
        // The frame's margins hold its title bar and borders.
        f->resize(designed.grownBy(f->contentsMargins()));
    }
    f->show();
}

QList<QWidget *> ChildWindowRegistry::openWindows() const
{
    QList<QWidget *> out;
    // StackingOrder lists the bottom window first. Frames that no longer hold a widget are
    // skipped.
    for (QMdiSubWindow *f : m_area->subWindowList(QMdiArea::StackingOrder))
        if (f->widget())
            out << f->widget();
    return out;
}

bool ChildWindowRegistry::queryClose(QWidget *window)
{
    if (!window)
        return true;
    if (auto *f = qobject_cast<ChildFrame *>(window->parentWidget()); f && f->query)
        return f->query(window);
    const QMetaObject *mo = window->metaObject();
    // Found only when queryClose is a slot or Q_INVOKABLE, and taken only when it returns bool;
    // anything else counts as permission to close.
    const int index = mo->indexOfMethod("queryClose()");
    if (index < 0)
        return true;
    const QMetaMethod m = mo->method(index);
    if (m.returnType() != QMetaType::Bool)
        return true;
    bool ok = true;
    m.invoke(window, Qt::DirectConnection, Q_RETURN_ARG(bool, ok));
    return ok;
}

bool ChildWindowRegistry::queryCloseAll() const
{
    // The window on top is asked first, as the user sees it.
    QList<QMdiSubWindow *> frames = m_area->subWindowList(QMdiArea::StackingOrder);
    // Iterating in reverse walks StackingOrder from the topmost frame down, stopping at the first
    // refusal.
    for (auto it = frames.crbegin(); it != frames.crend(); ++it) {
        if (!queryClose((*it)->widget()))
            return false;
    }
    return true;
}

void ChildWindowRegistry::destroyAll()
{
    // Deleting the frames directly sends no close events, so no query is asked again. The
    // destroyed handlers still queue sweeps, which find m_open already empty.
    for (QMdiSubWindow *f : m_area->subWindowList())
        delete f;
    m_open.clear();
}

bool ChildWindowRegistry::closeChild(QWidget *window)
{
    // Climbs from the window to its nearest MDI frame, whose close() forwards to the window's
    // closeEvent and so to its close query.
    for (QWidget *w = window; w; w = w->parentWidget()) {
        if (auto *f = qobject_cast<QMdiSubWindow *>(w))
            return f->close();
    }
    // A window outside any MDI frame is closed directly; null returns false.
    return window ? window->close() : false;
}

// Closing a frame therefore deletes it and its window, which is why open() builds a new one
// afterwards.
ChildFrame::ChildFrame(QWidget *parent) : QMdiSubWindow(parent) { setAttribute(Qt::WA_DeleteOnClose); }

void ChildFrame::closeEvent(QCloseEvent *e)
{
    // The window's own closeEvent asks its close query.
    QMdiSubWindow::closeEvent(e);
    // A window that ignored the event (queryClose said no) leaves it unaccepted, so no closed
    // signal fires and the m_open record stays.
    if (e->isAccepted())
        emit closed();
}

PlaceholderForm::PlaceholderForm(const QString &key, const QString &title, QWidget *parent) : QWidget(parent)
{
    // The object name carries the key, so the placeholder can be told apart by name.
    setObjectName(key);
    setWindowTitle(title);
    QFont songTi;
    songTi.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("Noto Serif CJK SC"),
                        QStringLiteral("AR PL UMing CN")});
    songTi.setPixelSize(15);
    setFont(songTi);

    auto *top = new QHBoxLayout;
    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("TitleLabel"));
    QFont headingFont = songTi;
    headingFont.setPixelSize(18);
    heading->setFont(headingFont);
    heading->setStyleSheet(QStringLiteral("color: rgb(0, 128, 0);"));
    top->addWidget(heading);
    top->addStretch();
    // Only the ledger key gets the 增加 and 删除 buttons.
    if (key == QLatin1String("TAssetVindcatorForm")) {
        auto *append = new QPushButton(QStringLiteral("增加"), this);
        append->setObjectName(QStringLiteral("AppendBtn"));
        auto *del = new QPushButton(QStringLiteral("删除"), this);
        del->setObjectName(QStringLiteral("DelBtn"));
        top->addWidget(append);
        top->addWidget(del);
    }
    auto *exit = new QPushButton(QStringLiteral("退出"), this);
    exit->setObjectName(QStringLiteral("ExitBtn"));
    // Closes through the registry so the frame, not just the inner widget, goes away.
    connect(exit, &QPushButton::clicked, this, [this] { ChildWindowRegistry::closeChild(this); });
    top->addWidget(exit);

    auto *note = new QLabel(QStringLiteral("该功能窗口尚在建设中。"), this);
    note->setAlignment(Qt::AlignCenter);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(note, 1);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(255, 251, 240));
    setPalette(pal);
}
