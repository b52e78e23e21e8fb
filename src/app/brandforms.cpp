/*
 * Paints the branded picture used by the splash window and the About dialog, and builds those two
 * windows around it. BrandPicture draws everything in paintEvent from its current width() and
 * height(), so it fits the 455×353 splash and the 453×358 dialog alike. The dialog hands its
 * register text to setFooter, which stores it and schedules a repaint, and registerText() reads it
 * back from the picture. waitForNextWholeSecond polls the monotonic clock so a caller can keep the
 * splash up until the next whole second.
 */
#include "app/brandforms.h"
#include "zentravversion.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <chrono>

namespace {
QFont titleFont()
{
    QFont f;
    // Qt tries the families in list order and uses the first one installed. The pixel size keeps
    // the title inside its fixed 48 px band.
    f.setFamilies({QStringLiteral("STXinwei"), QStringLiteral("华文新魏"), QStringLiteral("AR PL UKai CN"),
                   QStringLiteral("Noto Serif CJK SC")});
    f.setPixelSize(33);
    f.setBold(true);
    return f;
}
QFont versionFont()
{
    QFont f;
    f.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("Noto Serif CJK SC"),
                   QStringLiteral("AR PL UMing CN")});
    f.setPixelSize(23);
    return f;
}
void centreOnScreen(QWidget *w)
{
    // With no primary screen the window stays where it is. Callers set their fixed size first,
    // because rect() supplies the centre that gets aligned.
    if (QScreen *s = QGuiApplication::primaryScreen())
        w->move(s->availableGeometry().center() - w->rect().center());
}
} // namespace

BrandPicture::BrandPicture(QWidget *parent) : QWidget(parent) {}

QString BrandPicture::versionText()
{
    return QStringLiteral("Version " ZENTRAV_VERSION_SHORT);
}

void BrandPicture::setFooter(const QString &text)
{
    m_footer = text;
    update();
}

void BrandPicture::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, width(), height());
    g.setColorAt(0, QColor(16, 52, 110));
    g.setColorAt(0.6, QColor(36, 98, 168));
    g.setColorAt(1, QColor(90, 150, 210));
    p.fillRect(rect(), g);
    // A shelf of boxes: the items the register keeps.
    p.setPen(QPen(QColor(255, 255, 255, 70), 2));
    for (int i = 0; i < 5; ++i) {
        // i % 3 picks the column and i / 3 the row, so three boxes sit on top and two below, 52 px
        // apart. On the 455×353 splash the first box is at (255, 203). The alpha on the next line
        // rises from 30 to 78.
        const QRect box(width() - 200 + (i % 3) * 52, height() - 150 + (i / 3) * 52, 44, 44);
        p.fillRect(box, QColor(255, 255, 255, 30 + 12 * i));
        p.drawRect(box);
    }
    const QPixmap icon(QStringLiteral(":/app/icons/applications-office.png"));
    if (!icon.isNull())
        p.drawPixmap(36, 40, icon);

    p.setFont(titleFont());
    p.setPen(QColor(255, 255, 0));
    p.drawText(QRect(36, 100, width() - 72, 48), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Zentrav"));
    p.setFont(versionFont());
    p.setPen(palette().color(QPalette::HighlightedText));
    p.drawText(QRect(36, 152, width() - 72, 36), Qt::AlignLeft | Qt::AlignVCenter, BrandPicture::versionText());
    if (!m_footer.isEmpty()) {
        // At the foot, under the shelf of boxes; a long path loses its middle.
        QFont small = versionFont();
        small.setPixelSize(13);
        p.setFont(small);
        p.setPen(Qt::white);
        const QFontMetrics fm(small);
        const QStringList lines = m_footer.split(QLatin1Char('\n'));
        // Starts high enough that the last line ends 8 px above the bottom. With two lines and a
        // line height of 16, y starts at 353 − 8 − 32 = 313.
        int y = height() - 8 - int(lines.size()) * fm.height();
        for (const QString &line : lines) {
            p.drawText(QRect(12, y, width() - 24, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       fm.elidedText(line, Qt::ElideMiddle, width() - 24));
            y += fm.height();
        }
    }
}

SplashForm::SplashForm() : BrandPicture(nullptr)
{
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    setObjectName(QStringLiteral("SplashForm"));
    setFixedSize(455, 353);
    centreOnScreen(this);
}

AboutForm::AboutForm(const QString &registerText, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_picture(new BrandPicture(this))
{
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("关于"));
    setFixedSize(453, 358);
    auto *layout = new QVBoxLayout(this);
    // Zero margins let the picture cover the whole dialog.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_picture);
    m_picture->setFooter(registerText);
    centreOnScreen(this);
}

QString AboutForm::registerText() const
{
    return m_picture->footer();
}

void waitForNextWholeSecond()
{
    using namespace std::chrono;
    // Counts whole seconds since the steady clock's epoch, truncated, so the loop ends when the
    // integer part changes. Starting at 12.300 s, s is 12 and the wait lasts until 13.000 s, about
    // 700 ms.
    auto seconds = [] { return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() / 1000; };
    const auto s = seconds();
    while (seconds() < s + 1)
        QThread::msleep(1);
}
