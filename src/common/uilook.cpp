/*
 * Gathers the program's shared look and a few layout helpers. It provides a fixed font list, the
 * green title label, and icon buttons whose icons are painted at run time, chosen by their hint
 * text. It also holds editor and data-area styling, a scroll area that wraps editors, Tab chaining
 * along a layout, and a splitter helper that holds its first pane at a computed size until the
 * user drags the handle. Two helpers measure and cut text by its length in GBK bytes.
 */
#include "common/uilook.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSplitter>
#include <QStringEncoder>
#include <QStyle>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <functional>

namespace UiLook {

QFont font(int pixels)
{
    // Qt tries the families in order and uses the first one installed. The size is set in pixels,
    // not points.
    QFont f;
    f.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("Noto Serif CJK SC"),
                   QStringLiteral("AR PL UMing CN")});
    f.setPixelSize(pixels);
    return f;
}

QLabel *titleLabel(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setFont(font(18));
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, TitleGreen);
    l->setPalette(p);
    l->setObjectName(QStringLiteral("TitleLabel"));
    return l;
}

QToolButton *iconButton(const QString &hint, const QIcon &icon, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    // A null icon means the icon is chosen by the hint. That is how TopBar and TreeWindowFrame,
    // which both pass QIcon(), get the drawn icons.
    b->setIcon(icon.isNull() ? buttonIcon(hint) : icon);
    b->setIconSize(QSize(24, 24));
    b->setToolTip(hint);
    // The accessible name carries the hint, so code can read the hint back from the button, as the
    // close button's shortcut binding does.
    b->setAccessibleName(hint);
    b->setAutoRaise(true);
    // Taking focus on a click ends an edit in progress in a grid or editor.
    b->setFocusPolicy(Qt::StrongFocus);
    // A hidden button leaves its space, so its neighbours never slide into
    // its place: a click where 保存 was must not land on 登帐.
    QSizePolicy keep = b->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    b->setSizePolicy(keep);
    return b;
}

// Each icon is painted once into a transparent, antialiased 32×32 pixmap. Buttons show it at
// 24×24, as set in iconButton.
static QIcon drawn(const std::function<void(QPainter &)> &paint)
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p);
    p.end();
    return QIcon(pm);
}

// Hints are tested in this order and the first match wins. Most tests need the exact word, but 打印
// and 导出 match as prefixes and 密码 matches anywhere in the hint. For example, "打印标签" gets the
// printer with blue lines on its page. A hint that matches nothing gets a plain grey circle.
QIcon buttonIcon(const QString &hint)
{
    const QColor green(0, 140, 60), red(200, 40, 40), blue(30, 90, 180), grey(90, 90, 90);
    if (hint == QStringView(u"增加"))
        return drawn([&](QPainter &p) {
            p.setPen(QPen(green, 5, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(16, 6, 16, 26);
            p.drawLine(6, 16, 26, 16);
        });
    if (hint == QStringView(u"删除"))
        return drawn([&](QPainter &p) {
            p.setPen(QPen(red, 5, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(8, 8, 24, 24);
            p.drawLine(24, 8, 8, 24);
        });
    if (hint == QStringView(u"保存"))
        return drawn([&](QPainter &p) {
            p.setPen(QPen(blue.darker(), 1.5));
            p.setBrush(blue);
            p.drawRoundedRect(5, 5, 22, 22, 2, 2);
            p.setBrush(Qt::white);
            p.drawRect(10, 5, 12, 8);
            p.setBrush(QColor(220, 220, 220));
            p.drawRect(9, 17, 14, 10);
        });
    if (hint.startsWith(QStringView(u"打印")))
        return drawn([&](QPainter &p) {
            p.setPen(QPen(grey, 1.5));
            p.setBrush(Qt::white);
            p.drawRect(9, 4, 14, 10);
            p.setBrush(QColor(170, 170, 170));
            p.drawRoundedRect(4, 12, 24, 11, 2, 2);
            p.setBrush(Qt::white);
            p.drawRect(9, 19, 14, 9);
            if (hint.contains(QStringView(u"标签"))) {
                p.setPen(QPen(blue, 1.5));
                p.drawLine(11, 22, 21, 22);
                p.drawLine(11, 25, 18, 25);
            }
        });
    if (hint == QStringView(u"登帐"))
        return drawn([&](QPainter &p) {
            p.setPen(QPen(grey, 1.5));
            p.setBrush(QColor(250, 240, 200));
            p.drawRect(6, 4, 20, 24);
            p.setPen(QPen(green, 3.5, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(10, 17, 15, 22);
            p.drawLine(15, 22, 23, 10);
        });
    if (hint == QStringView(u"确认"))
        return drawn([&](QPainter &p) {
            p.setPen(QPen(green, 4.5, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(7, 17, 13, 23);
            p.drawLine(13, 23, 25, 9);
        });
    // 返回 and 退出 share one icon: a door with a red arrow pointing out.
    if (hint == QStringView(u"返回") || hint == QStringView(u"退出"))
        return drawn([&](QPainter &p) {
            p.setPen(QPen(grey, 1.5));
            p.setBrush(QColor(200, 170, 120));
            p.drawRect(5, 4, 14, 24);
            p.setPen(QPen(red, 3.5, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(13, 16, 27, 16);
            p.drawLine(22, 11, 27, 16);
            p.drawLine(22, 21, 27, 16);
        });
    // For example, "导出Excel" gets green rules, a column line and the green corner with a white
    // cross. "导出CSV" gets only blue rules. Both have four rules, at heights 9, 14, 19 and 24.
    if (hint.startsWith(QStringView(u"导出")))
        return drawn([&](QPainter &p) {
            // A sheet of ruled cells with a green corner for Excel, lines of text for CSV.
            const bool excel = hint.contains(QStringView(u"Excel"));
            p.setPen(QPen(grey, 1.5));
            p.setBrush(Qt::white);
            p.drawRect(6, 3, 20, 26);
            p.setPen(QPen(excel ? green : blue, 1.2));
            for (int y = 9; y <= 24; y += 5)
                p.drawLine(9, y, 23, y);
            if (excel) {
                p.drawLine(15, 7, 15, 26);
                p.setPen(Qt::NoPen);
                p.setBrush(green);
                p.drawRect(2, 15, 13, 13);
                p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
                p.drawLine(5, 18, 12, 25);
                p.drawLine(12, 18, 5, 25);
            }
        });
    if (hint.contains(QStringView(u"密码")))
        return drawn([&](QPainter &p) {
            // A key: its bow, shaft and two wards.
            const QColor gold(200, 150, 30);
            p.setPen(QPen(gold.darker(140), 1.5));
            p.setBrush(gold);
            p.drawEllipse(3, 9, 13, 13);
            p.setBrush(Qt::white);
            p.drawEllipse(7, 13, 5, 5);
            p.setPen(QPen(gold.darker(140), 4, Qt::SolidLine, Qt::FlatCap));
            p.drawLine(16, 15, 29, 15);
            p.drawLine(24, 15, 24, 21);
            p.drawLine(28, 15, 28, 20);
        });
    // The reload icon comes from the current style rather than being drawn, so it follows the
    // platform's look.
    if (hint == QStringView(u"刷新"))
        return QApplication::style()->standardIcon(QStyle::SP_BrowserReload);
    return drawn([&](QPainter &p) {
        p.setPen(QPen(grey, 2));
        p.drawEllipse(6, 6, 20, 20);
    });
}

// The folder is drawn in 64-unit coordinates and scaled by half to fit the 32-pixel pixmap. Index
// 1 adds the open flap, and index 2 gets a brighter body and a green tick. Every other index gives
// a plain closed folder.
QIcon nodeImage(int index)
{
    return drawn([&](QPainter &p) {
        p.scale(0.5, 0.5);
        const QColor body = index == 2 ? QColor(250, 200, 60) : QColor(230, 180, 70);
        p.setPen(QPen(body.darker(150), 2));
        p.setBrush(body);
        p.drawRect(4, 18, 52, 36);
        p.drawRect(4, 12, 20, 8);
        if (index == 1) { // open folder: a flap tilted forward
            p.setBrush(body.lighter(120));
            QPolygon flap;
            flap << QPoint(12, 28) << QPoint(62, 28) << QPoint(54, 54) << QPoint(4, 54);
            p.drawPolygon(flap);
        }
        if (index == 2) {
            p.setPen(QPen(QColor(0, 120, 0), 6, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(18, 36, 28, 46);
            p.drawLine(28, 46, 46, 26);
        }
    });
}

void applyEditorLook(QWidget *editor)
{
    // The style sheet applies to the editor and to the widgets inside it. Disabled fields keep the
    // cream background but turn their text grey, and the field with focus shows its text in green.
    editor->setStyleSheet(QStringLiteral(
        "QLineEdit, QPlainTextEdit, QComboBox { background-color: rgb(255,251,240); }"
        "QLineEdit:disabled, QPlainTextEdit:disabled, QComboBox:disabled { background-color: rgb(255,251,240); color: rgb(110,110,110); }"
        "QLineEdit:focus, QPlainTextEdit:focus, QComboBox:focus { color: green; }"
        // A drop-down with a fixed list would be drawn as a shaded button: flat cream like the others.
        "QComboBox:!editable { border: 1px solid rgb(170,170,170); border-radius: 2px; padding: 1px 4px; }"));
    editor->setFont(font(15));
}

void applyDataAreaLook(QWidget *area)
{
    QPalette p = area->palette();
    p.setColor(QPalette::Base, Cream);
    p.setColor(QPalette::Window, Cream);
    // The disabled Base colour is set too, so a disabled editor inside the area stays cream
    // instead of taking the style's disabled shade.
    p.setColor(QPalette::Disabled, QPalette::Base, Cream);
    area->setPalette(p);
    area->setAutoFillBackground(true);
    area->setFont(font(15));
}

QScrollArea *scrolling(QWidget *content, QWidget *parent)
{
    auto *area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    // Because the widget is resizable and the horizontal bar is off, the content is fitted to the
    // area's width and scrolls only vertically.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(content);
    // Tab goes from editor to editor; the area itself takes no focus.
    area->setFocusPolicy(Qt::NoFocus);
    applyDataAreaLook(area);
    return area;
}

// Widgets are chained in layout order. Items without a widget, such as spacers and nested layouts,
// are skipped, and so are widgets that take no focus, such as plain labels. Widgets inside a
// nested layout are therefore left out of the chain.
void tabAlong(QLayout *layout)
{
    QWidget *prev = nullptr;
    for (int i = 0; i < layout->count(); ++i) {
        QWidget *w = layout->itemAt(i)->widget();
        if (!w || w->focusPolicy() == Qt::NoFocus)
            continue;
        if (prev)
            QWidget::setTabOrder(prev, w);
        prev = w;
    }
}

namespace {
// The keeper is a child of the splitter, so it is destroyed with it. It keeps resizing the first
// pane on each resize or show until the splitter reports a move made outside its own setSizes
// call.
class FirstPaneKeeper : public QObject {
public:
    FirstPaneKeeper(QSplitter *s, std::function<int(int)> size) : QObject(s), m_splitter(s), m_size(std::move(size))
    {
        s->installEventFilter(this);
        connect(s, &QSplitter::splitterMoved, this, [this] {
            if (!m_applying)
                m_userMoved = true;
        });
        apply();
    }

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        // Returning false lets the splitter still handle the resize or show itself.
        if ((e->type() == QEvent::Resize || e->type() == QEvent::Show) && !m_userMoved)
            apply();
        return false;
    }

private:
    void apply()
    {
        // With fewer than two panes there is no pair of sizes to set.
        if (m_splitter->count() < 2)
            return;
        const bool across = m_splitter->orientation() == Qt::Horizontal;
        // The handle's thickness is taken out first. For example, an 800-pixel-wide splitter with
        // a 5-pixel handle gives a total of 795, a wanted 280 leaves 515 for the second pane, and
        // the clamp keeps the first pane within 0 to 795.
        const int total = (across ? m_splitter->width() : m_splitter->height()) - m_splitter->handleWidth();
        // Before the splitter is laid out its size can be zero, so nothing is set until a later
        // resize or show.
        if (total <= 0)
            return;
        const int first = std::clamp(m_size(total), 0, total);
        m_applying = true;
        m_splitter->setSizes({first, total - first});
        m_applying = false;
    }
    QSplitter *m_splitter;
    std::function<int(int)> m_size;
    bool m_userMoved = false;
    bool m_applying = false;
};
} // namespace

void keepFirstPane(QSplitter *splitter, std::function<int(int total)> size)
{
    // No pointer is kept: the splitter owns the keeper through its QObject parent.
    new FirstPaneKeeper(splitter, std::move(size));
}

int gbkLength(const QString &text)
{
    // Counts the bytes of the GBK encoding: ASCII letters take one byte and Chinese characters
    // two, so "宋体a" counts 5.
    QStringEncoder enc("GBK");
    return int(QByteArray(enc.encode(text)).size());
}

// Returns the text unchanged when it fits. Otherwise characters are added one at a time until the
// next one would pass the limit, so a character is never split. For example, cutting "宋体a" to 3
// bytes gives "宋", because 体 would raise the count from 2 to 4.
QString cutToGbkBytes(const QString &text, int bytes)
{
    QStringEncoder enc("GBK");
    if (QByteArray(enc.encode(text)).size() <= bytes)
        return text;
    QString out;
    int used = 0;
    for (int i = 0; i < text.size();) {
        // A high surrogate followed by another unit is taken as a pair, so a character outside the
        // basic plane is kept whole or dropped whole.
        const int len = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString ch = text.mid(i, len);
        QStringEncoder e("GBK");
        const int n = int(QByteArray(e.encode(ch)).size());
        if (used + n > bytes)
            break;
        out += ch;
        used += n;
        i += len;
    }
    return out;
}

} // namespace UiLook
