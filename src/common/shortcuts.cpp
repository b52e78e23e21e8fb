/*
 * Maps button hints to the shared keys and wires them up. keysFor gives the keys of a hint, and
 * toolTipFor writes them into the tool tip. bind creates one QShortcut per key on the window, and
 * each one clicks the button; bindAll applies bind to every tool button, using its accessible name
 * as the hint.
 */
#include "common/shortcuts.h"
#include "common/treewindow.h"

#include <QShortcut>
#include <QToolButton>
#include <QWidget>

namespace Shortcuts {

QList<QKeySequence> keysFor(const QString &hint)
{
    if (hint == QStringView(u"增加"))
        return {QKeySequence(Qt::CTRL | Qt::Key_N), QKeySequence(Qt::Key_Insert)};
    if (hint == QStringView(u"删除"))
        return {QKeySequence(Qt::CTRL | Qt::Key_Delete)};
    if (hint == QStringView(u"保存"))
        return {QKeySequence(Qt::CTRL | Qt::Key_S)};
    if (hint == QStringView(u"刷新"))
        return {QKeySequence(Qt::Key_F5)};
    if (hint == QStringView(u"打印") || hint == QStringView(u"打印资产卡片"))
        return {QKeySequence(Qt::CTRL | Qt::Key_P)};
    if (hint == QStringView(u"登帐"))
        return {QKeySequence(Qt::Key_F9)};
    if (hint == QStringView(u"退出"))
        return {QKeySequence(Qt::Key_Escape)};
    // Any other hint, an empty accessible name included, has no keys, so bind leaves that button
    // and its tool tip alone.
    return {};
}

QString toolTipFor(const QString &hint)
{
    QStringList names;
    for (const QKeySequence &k : keysFor(hint))
        names << k.toString(QKeySequence::NativeText);
    // With two keys the hint is followed by both native key names joined in full-width
    // parentheses; with none the hint comes back unchanged.
    return names.isEmpty() ? hint : hint + QStringLiteral("（") + names.join(QStringLiteral(" 或 ")) + QStringLiteral("）");
}

void bind(QToolButton *button, const QString &hint, QWidget *window)
{
    const QList<QKeySequence> keys = keysFor(hint);
    if (keys.isEmpty())
        return;
    button->setToolTip(toolTipFor(hint));
    for (const QKeySequence &key : keys) {
        // Parented to the window, so each shortcut lives as long as the window does.
        auto *s = new QShortcut(key, window);
        // Only the window that holds the focus answers: the others stay as they are.
        s->setContext(Qt::WidgetWithChildrenShortcut);
        // The button is the context object, so the connection ends when the button is destroyed.
        QObject::connect(s, &QShortcut::activated, button, [button] {
            if (!button->isVisible() || !button->isEnabled())
                return;
            // As a mouse click does: the edit in progress ends before the button acts.
            button->setFocus(Qt::ShortcutFocusReason);
            button->click();
        });
    }
}

void bindAll(QWidget *window)
{
    for (QToolButton *b : window->findChildren<QToolButton *>())
        bind(b, b->accessibleName(), window);
}

void closeOnEscape(QWidget *window)
{
    auto *s = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    s->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(s, &QShortcut::activated, window, [window] { TreeWindow::closeWindow(window); });
}

} // namespace Shortcuts
