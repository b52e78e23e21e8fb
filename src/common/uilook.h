#pragma once
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

#include <functional>

class QWidget;
class QToolButton;
class QLabel;
class QSplitter;
class QScrollArea;
class QLayout;

// The look every window shares: SimSun text, cream data areas, green titles
// and focused editors, icon buttons whose hint is their Chinese name.
namespace UiLook {

inline const QColor Cream{255, 251, 240};
inline const QColor TitleGreen{0, 128, 0};

// A child window designed small sets this property to its size (a QSize);
// the main window then opens it at that size instead of maximised.
inline constexpr const char *DesignedSizeProperty = "designedSize";

// "宋体" with the CJK fallbacks, at `pixels` size.
QFont font(int pixels = 15);
// Title label of a window's top bar: green, 18 px.
QLabel *titleLabel(const QString &text, QWidget *parent = nullptr);
// An icon button with `hint` as its tool tip and accessible name. Hidden,
// it keeps its space in the bar.
QToolButton *iconButton(const QString &hint, const QIcon &icon, QWidget *parent = nullptr);
// Icons drawn in code for the common buttons ("增加", "删除", "保存", "打印", "登帐", "刷新", "退出", "确认", "返回").
QIcon buttonIcon(const QString &hint);
// Node images of the trees: 0 collapsed, 1 expanded, 2 selected.
QIcon nodeImage(int index);
// Cream background (also while disabled) and green text while focused.
void applyEditorLook(QWidget *editor);
// Cream background of a data area (tree, grid, panel).
void applyDataAreaLook(QWidget *area);

// A cream area that scrolls `content` up and down (never sideways) when the
// window is too low to show it whole; `content` is given the area's width
// and, when there is room, its height.
QScrollArea *scrolling(QWidget *content, QWidget *parent = nullptr);

// Tab goes through the widgets of `layout` (a top bar) in the order they
// stand there, whatever order they were made in.
void tabAlong(QLayout *layout);

// The first pane of a two-pane splitter takes `size(total)` pixels of the
// splitter's `total` whenever the splitter is resized, the second the rest,
// until the user drags the handle; from then on the user's division holds.
// (QSplitter::setSizes before the window has its size shares by proportion,
// and the designed width of a tree or a list would be lost.)
void keepFirstPane(QSplitter *splitter, std::function<int(int total)> size);

// `text` cut so that its GBK encoding takes at most `bytes` bytes; a
// character is never split.
QString cutToGbkBytes(const QString &text, int bytes);
int gbkLength(const QString &text);

} // namespace UiLook
