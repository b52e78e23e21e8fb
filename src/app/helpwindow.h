#pragma once
#include <QStringList>
#include <QTextBrowser>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidget;
class QToolButton;

// Shows the guide's pages with their pictures scaled to fit the pane.
class GuideBrowser : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;
    // Widest picture, in pixels; wider ones are scaled down.
    static constexpr int PictureWidth = 720;

    QVariant loadResource(int type, const QUrl &name) override;
};

// 帮助: the user's guide in a window of its own beside the main window. On
// the left a search box and the contents (or, while a word is typed, the
// pages holding it); on the right the page, whose links lead to the others;
// 后退 and 前进 go through the pages seen.
class HelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget *parent = nullptr);

    // Shows a page of the guide ("transfer.md") and brings the window forward.
    void showPage(const QString &file);
    // The file name of the page shown.
    QString currentPage() const;

    // Pages (file names, in the contents' order) whose text holds every
    // word of `text`, without regard to letter case.
    static QStringList search(const QString &text);

    GuideBrowser *browser() const { return m_browser; }
    QLineEdit *searchBox() const { return m_search; }
    QListWidget *contents() const { return m_list; }
    QToolButton *backButton() const { return m_back; }
    QToolButton *forwardButton() const { return m_forward; }

private:
    void fillList();
    void openItem();
    // Selects the page in the list (when listed).
    void markCurrent(const QString &page);

    QLineEdit *m_search;
    QLabel *m_listTitle;
    QListWidget *m_list;
    GuideBrowser *m_browser;
    QToolButton *m_back, *m_forward, *m_home;
};
