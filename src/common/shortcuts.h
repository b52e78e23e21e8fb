#pragma once
#include <QKeySequence>
#include <QList>
#include <QString>

class QToolButton;
class QWidget;

// The keys of the buttons the bill and reference windows share, the same in
// every window:
//
//   增加 Ctrl+N or Insert   删除 Ctrl+Delete   保存 Ctrl+S   刷新 F5
//   打印 Ctrl+P             登帐 F9            退出 Esc
namespace Shortcuts {

// The keys of a button by its hint ("打印资产卡片" prints too); none for others.
QList<QKeySequence> keysFor(const QString &hint);

// The hint with its keys, as the button's tool tip shows it: "增加（Ctrl+N 或 Insert）".
QString toolTipFor(const QString &hint);

// Gives `button` the keys of `hint` while the focus is anywhere in `window`:
// a key clicks the button as the mouse would (the focus goes to the button
// first, which ends an edit in a grid cell or editor), and does nothing
// while the button is hidden or disabled (登帐 of a tallied bill). Esc is
// left to an edit in progress (a grid cell being typed into, an entry the
// field refused); without one it closes the window, which asks its
// unsaved-changes question as ever.
void bind(QToolButton *button, const QString &hint, QWidget *window);

// Every button of `window` that has keys by its accessible name (its hint).
void bindAll(QWidget *window);

// Esc closes `window` (a read-only window without a 退出 button), as Esc
// closes every other window.
void closeOnEscape(QWidget *window);

} // namespace Shortcuts
