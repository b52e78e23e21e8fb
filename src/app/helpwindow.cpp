/*
 * Builds the help window: back, forward and contents buttons above a splitter, with a search box
 * and page list on the left and a GuideBrowser on the right. Each keystroke in the search box
 * calls fillList. fillList lists every page, or the result of the static search, which matches
 * against each page's cached lower-cased plain text. Opening a list item sets the browser's
 * source. The browser's sourceChanged signal then calls markCurrent, so the list selection follows
 * links, history steps and showPage alike.
 */
#include "app/helpwindow.h"
#include "app/guide.h"

#include <QAction>
#include <algorithm>
#include <QHBoxLayout>
#include <QHash>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QSplitter>
#include <QStyle>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// A page's text as the reader sees it (no Markdown marks), lower case, read once.
const QHash<QString, QString> &plainTexts()
{
    // Each page's Markdown is rendered through QTextDocument, so searches match what the reader
    // sees, not markup or link targets. The title is put in front of the text so that a word from
    // the title also finds its page.
    static const QHash<QString, QString> texts = [] {
        QHash<QString, QString> t;
        for (const Guide::Page &p : Guide::pages()) {
            QTextDocument doc;
            doc.setMarkdown(Guide::markdown(p.file));
            t.insert(p.file, (p.title + QLatin1Char('\n') + doc.toPlainText()).toLower());
        }
        return t;
    }();
    return texts;
}

QStringList wordsOf(const QString &text)
{
    // Splitting on runs of whitespace with SkipEmptyParts turns "  a  b " into ["a", "b"], and
    // blank text into an empty list.
    return text.toLower().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

QToolButton *barButton(const QString &text, QStyle::StandardPixmap icon, const QKeySequence &key, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setText(text);
    b->setIcon(parent->style()->standardIcon(icon));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setAutoRaise(true);
    // Only a button given a key gets a shortcut and a tooltip naming that key. The contents button
    // passes an empty sequence and gets neither.
    if (!key.isEmpty()) {
        b->setShortcut(key);
        b->setToolTip(QStringLiteral("%1（%2）").arg(text, key.toString(QKeySequence::NativeText)));
    }
    return b;
}
} // namespace

QVariant GuideBrowser::loadResource(int type, const QUrl &name)
{
    // The base class fetches the resource first; only images are changed here, and every other
    // type passes through as fetched.
    QVariant v = QTextBrowser::loadResource(type, name);
    if (type != QTextDocument::ImageResource)
        return v;
    QImage image;
    // The base loader may hand back raw bytes or an already decoded QImage, so both forms are
    // handled.
    if (v.userType() == QMetaType::QByteArray)
        image.loadFromData(v.toByteArray());
    else
        image = v.value<QImage>();
    // Pictures that fail to decode, or are at most 720 pixels wide, come back as loaded. A
    // 1440×900 shot comes back as 720×450, because scaledToWidth keeps the aspect ratio.
    if (image.isNull() || image.width() <= PictureWidth)
        return v;
    return image.scaledToWidth(PictureWidth, Qt::SmoothTransformation);
}

HelpWindow::HelpWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("HelpWindow"));
    setWindowTitle(QStringLiteral("Zentrav 使用手册"));
    resize(1000, 700);

    m_back = barButton(QStringLiteral("后退"), QStyle::SP_ArrowBack, QKeySequence(QKeySequence::Back), this);
    m_forward = barButton(QStringLiteral("前进"), QStyle::SP_ArrowForward, QKeySequence(QKeySequence::Forward), this);
    m_home = barButton(QStringLiteral("目录"), QStyle::SP_DirHomeIcon, QKeySequence(), this);
    m_back->setObjectName(QStringLiteral("BackBtn"));
    m_forward->setObjectName(QStringLiteral("ForwardBtn"));
    m_home->setObjectName(QStringLiteral("HomeBtn"));
    // Both buttons start disabled; the browser's backwardAvailable and forwardAvailable signals
    // enable them once there is history.
    m_back->setEnabled(false);
    m_forward->setEnabled(false);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("SearchEdit"));
    m_search->setPlaceholderText(QStringLiteral("查找（所有页面）"));
    m_search->setClearButtonEnabled(true);
    m_listTitle = new QLabel(this);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("ContentsList"));
    m_browser = new GuideBrowser(this);
    m_browser->setObjectName(QStringLiteral("GuideBrowser"));
    // Links outside the resources are passed to the desktop's handler instead of loading in the
    // pane.
    m_browser->setOpenExternalLinks(true);

    auto *bar = new QHBoxLayout;
    bar->addWidget(m_back);
    bar->addWidget(m_forward);
    bar->addWidget(m_home);
    bar->addStretch();

    auto *left = new QWidget(this);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(m_search);
    leftLayout->addWidget(m_listTitle);
    leftLayout->addWidget(m_list);

    auto *split = new QSplitter(this);
    split->addWidget(left);
    split->addWidget(m_browser);
    // Only the browser pane grows when the window widens; the first split gives 240 and 760 pixels
    // of the 1000-pixel width.
    split->setStretchFactor(1, 1);
    split->setSizes({240, 760});

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(split, 1);

    connect(m_back, &QToolButton::clicked, m_browser, &QTextBrowser::backward);
    connect(m_forward, &QToolButton::clicked, m_browser, &QTextBrowser::forward);
    connect(m_home, &QToolButton::clicked, this, [this] { showPage(Guide::homePage()); });
    connect(m_browser, &QTextBrowser::backwardAvailable, m_back, &QWidget::setEnabled);
    connect(m_browser, &QTextBrowser::forwardAvailable, m_forward, &QWidget::setEnabled);
    // The signal comes before source() names the new page: the page is the signal's.
    connect(m_browser, &QTextBrowser::sourceChanged, this, [this](const QUrl &url) { markCurrent(url.fileName()); });
    connect(m_search, &QLineEdit::textChanged, this, [this] { fillList(); });
    // Enter in the search box opens the first page found.
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        // With an empty result list, Enter does nothing.
        if (m_list->count() > 0) {
            m_list->setCurrentRow(0);
            openItem();
        }
    });
    connect(m_list, &QListWidget::itemClicked, this, [this] { openItem(); });
    connect(m_list, &QListWidget::itemActivated, this, [this] { openItem(); });

    // The list is filled before the first page is set, so the home page's sourceChanged finds a
    // row to mark.
    fillList();
    m_browser->setSource(Guide::url(Guide::homePage()));
}

QStringList HelpWindow::search(const QString &text)
{
    // Blank text finds nothing here; fillList never calls this with blank text, and shows the
    // contents instead.
    const QStringList words = wordsOf(text);
    QStringList found;
    if (words.isEmpty())
        return found;
    for (const Guide::Page &p : Guide::pages()) {
        // Each word is a substring test, so "扫码 调拨" finds pages holding both words anywhere, not
        // only side by side.
        const QString &page = plainTexts().value(p.file);
        if (std::all_of(words.begin(), words.end(), [&](const QString &w) { return page.contains(w); }))
            found << p.file;
    }
    return found;
}

void HelpWindow::fillList()
{
    m_list->clear();
    // The text is trimmed, so a box holding only spaces shows the full contents rather than a "not
    // found" title.
    const QString text = m_search->text().trimmed();
    QStringList files;
    if (text.isEmpty()) {
        for (const Guide::Page &p : Guide::pages())
            files << p.file;
        m_listTitle->setText(QStringLiteral("目录"));
    } else {
        files = search(text);
        m_listTitle->setText(files.isEmpty() ? QStringLiteral("没有找到“%1”").arg(text)
                                             : QStringLiteral("找到 %1 页").arg(files.size()));
    }
    for (const QString &f : files) {
        auto *item = new QListWidgetItem(Guide::titleOf(f), m_list);
        item->setData(Qt::UserRole, f);
    }
    // Clearing the list drops the selection, so the page shown is selected again if it is still
    // listed.
    markCurrent(currentPage());
}

void HelpWindow::openItem()
{
    const QListWidgetItem *item = m_list->currentItem();
    if (!item)
        return;
    const QString file = item->data(Qt::UserRole).toString();
    // Only a different page is loaded; opening the page already shown just runs the word search
    // below.
    if (file != currentPage())
        m_browser->setSource(Guide::url(file));
    // A page found by a search opens at the first place the word stands.
    const QStringList words = wordsOf(m_search->text());
    if (!words.isEmpty()) {
        // Moving to the start makes find search from the top of the page. Only the first word is
        // sought; the other words only narrowed the list.
        m_browser->moveCursor(QTextCursor::Start);
        m_browser->find(words.first());
    }
}

void HelpWindow::markCurrent(const QString &page)
{
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->data(Qt::UserRole).toString() == page) {
            // Blocking the list's signals means this selection change emits none of the list's
            // change signals.
            const QSignalBlocker quiet(m_list);
            m_list->setCurrentRow(i);
            return;
        }
    // A page the list does not hold, such as one a search left out, leaves no row selected.
    m_list->clearSelection();
}

void HelpWindow::showPage(const QString &file)
{
    if (file != currentPage())
        m_browser->setSource(Guide::url(file));
    show();
    // show does not undo minimizing, so showNormal restores the window before raise and
    // activateWindow bring it forward.
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

QString HelpWindow::currentPage() const
{
    // This is only the last part of the URL, for example "transfer.md" from
    // qrc:/guide/transfer.md.
    return m_browser->source().fileName();
}
