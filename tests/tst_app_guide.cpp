// The user's guide: every window a menu opens has its page, F1 and 帮助
// open the right page, every picture a page names is there, every page is
// in the contents, and the help window's search, back and forward work.
#include "app/childwindowregistry.h"
#include "app/guide.h"
#include "app/helpwindow.h"
#include "app/mainwindow.h"
#include "common/prompter.h"
#include "login/loginsession.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <memory>

namespace {
QString guideFolder()
{
    return QDir(qEnvironmentVariable("ZENTRAV_SOURCE_DIR")).filePath(QStringLiteral("docs/guide"));
}

QStringList matches(const QString &text, const QString &pattern)
{
    QStringList found;
    auto it = QRegularExpression(pattern).globalMatch(text);
    while (it.hasNext())
        found << it.next().captured(1);
    return found;
}

// Every action of the menu bar, sub-menus included.
void collectActions(const QList<QAction *> &actions, QList<QAction *> &out)
{
    for (QAction *a : actions) {
        out << a;
        if (a->menu())
            collectActions(a->menu()->actions(), out);
    }
}

QStringList pageFiles()
{
    QStringList files;
    for (const Guide::Page &p : Guide::pages())
        files << p.file;
    return files;
}
} // namespace

class TestAppGuide : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<ScopedScriptedPrompter> m_prompter;
    std::unique_ptr<MainWindow> m_w;

private slots:
    void init()
    {
        LoginSession::reset();
        m_prompter = std::make_unique<ScopedScriptedPrompter>();
        m_w = std::make_unique<MainWindow>(Settings::forDatabase(m_dir.filePath(QStringLiteral("Zentrav.db"))));
        QVERIFY(m_w->connectDatabase());
        m_w->ApplyRights(3);
        m_w->show();
        QVERIFY(QTest::qWaitForWindowActive(m_w.get()));
    }
    void cleanup()
    {
        m_w.reset();
        m_prompter.reset();
        LoginSession::reset();
    }

    void everyWindowOfTheMenusHasItsPage()
    {
        QList<QAction *> actions;
        collectActions(m_w->menuBar()->actions(), actions);
        int windows = 0;
        for (QAction *a : actions) {
            if (!m_w->registry().hasEntry(a->objectName()))
                continue;
            ++windows;
            const QString key = m_w->registry().keyOf(a->objectName());
            QVERIFY2(Guide::hasPageForWindow(key), qPrintable(QStringLiteral("%1 (%2, %3) has no page in app/guide.cpp").arg(key, a->objectName(), a->text())));
            QVERIFY2(pageFiles().contains(Guide::pageForWindow(key)), qPrintable(key));
        }
        QVERIFY(windows > 20);
    }

    // F1 opens the page of the window in front; 帮助 in the menu and the tool bar the contents.
    void f1OpensThePageOfTheWindowInFront_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("page");
        QTest::newRow("transfer") << "m_Prepare" << "transfer.md";
        QTest::newRow("loan return") << "m_Back" << "loan.md";
        QTest::newRow("staff") << "m_Staffer" << "departments-staff.md";
        QTest::newRow("summary") << "m_QSumy" << "reports.md";
        QTest::newRow("ledger") << "m_Archives" << "ledger.md";
    }
    void f1OpensThePageOfTheWindowInFront()
    {
        QFETCH(QString, entry);
        QFETCH(QString, page);
        QTest::keyClick(m_w.get(), Qt::Key_F1);
        QVERIFY(m_w->helpWindow());
        QCOMPARE(m_w->helpWindow()->currentPage(), Guide::homePage());

        QWidget *window = m_w->registry().open(entry);
        QVERIFY(window);
        m_w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_w.get()));
        QTest::keyClick(m_w->findChild<QMdiArea *>(), Qt::Key_F1);
        QCOMPARE(m_w->helpWindow()->currentPage(), page);
        QVERIFY(m_w->helpWindow()->isVisible());

        m_w->action(QStringLiteral("m_Help"))->trigger();
        QCOMPARE(m_w->helpWindow()->currentPage(), Guide::homePage());
        m_w->helpWindow()->showPage(page);
        m_w->action(QStringLiteral("b_help"))->trigger();
        QCOMPARE(m_w->helpWindow()->currentPage(), Guide::homePage());
    }

    // The contents are the guide: every page file is listed, every link
    // leads to a listed page, and the first page links every other one.
    void everyPageIsInTheContents()
    {
        const QStringList onDisk = QDir(guideFolder()).entryList({QStringLiteral("*.md")}, QDir::Files);
        QVERIFY(!onDisk.isEmpty());
        const QStringList listed = pageFiles();
        QCOMPARE(QSet<QString>(onDisk.begin(), onDisk.end()), QSet<QString>(listed.begin(), listed.end()));
        QCOMPARE(pageFiles().first(), Guide::homePage());
        const QString index = Guide::markdown(Guide::homePage());
        for (const Guide::Page &p : Guide::pages()) {
            const QString text = Guide::markdown(p.file);
            QVERIFY2(text.startsWith(QStringLiteral("# ")), qPrintable(p.file + QStringLiteral(": no title, or not compiled in")));
            for (const QString &link : matches(text, QStringLiteral("\\]\\(([^):#]+\\.md)(?:#[^)]*)?\\)")))
                QVERIFY2(pageFiles().contains(link), qPrintable(QStringLiteral("%1 links %2").arg(p.file, link)));
            if (p.file != Guide::homePage())
                QVERIFY2(index.contains(QStringLiteral("](%1)").arg(p.file)), qPrintable(p.file + QStringLiteral(" is not linked from the contents page")));
        }
    }

    // Every picture a page names is in the guide's folder and compiled in;
    // every picture of the folder is shown by some page.
    void everyPictureNamedIsThere()
    {
        QSet<QString> named;
        for (const Guide::Page &p : Guide::pages())
            for (const QString &picture : matches(Guide::markdown(p.file), QStringLiteral("!\\[[^\\]]*\\]\\(([^)\\s]+)")))
                named << picture;
        QVERIFY(named.size() > 10);
        for (const QString &picture : named) {
            QVERIFY2(QFile::exists(QDir(guideFolder()).filePath(picture)), qPrintable(picture + QStringLiteral(" is not in docs/guide")));
            QVERIFY2(QFile::exists(QStringLiteral(":/guide/") + picture), qPrintable(picture + QStringLiteral(" is not compiled in")));
        }
        for (const QString &f : QDir(guideFolder() + QStringLiteral("/images")).entryList({QStringLiteral("*.png")}, QDir::Files))
            QVERIFY2(named.contains(QStringLiteral("images/") + f), qPrintable(f + QStringLiteral(" is shown by no page")));
    }

    void searchFindsWordsInEveryPage()
    {
        // Every page is found by its own title; a word no page holds finds none.
        for (const Guide::Page &p : Guide::pages())
            QVERIFY2(HelpWindow::search(p.title).contains(p.file), qPrintable(p.file));
        QVERIFY(HelpWindow::search(QStringLiteral("扫码")).contains(QStringLiteral("transfer.md")));
        QVERIFY(HelpWindow::search(QStringLiteral("扫码")).contains(QStringLiteral("stocktake.md")));
        QVERIFY(HelpWindow::search(QStringLiteral("没有这个词的页面")).isEmpty());
        // Two words: only the pages holding both.
        const QStringList both = HelpWindow::search(QStringLiteral("扫码 结束盘点"));
        QVERIFY(both.contains(QStringLiteral("stocktake.md")));
        QVERIFY(!both.contains(QStringLiteral("transfer.md")));
        // Letter case does not matter.
        QCOMPARE(HelpWindow::search(QStringLiteral("postgresql")), HelpWindow::search(QStringLiteral("PostgreSQL")));
    }

    void helpWindowSearchBackAndForward()
    {
        HelpWindow help;
        help.show();
        QCOMPARE(help.currentPage(), Guide::homePage());
        QCOMPARE(help.contents()->count(), Guide::pages().size());
        QVERIFY(!help.backButton()->isEnabled());

        help.searchBox()->insert(QStringLiteral("结束盘点")); // as typed through an input method
        QCOMPARE(help.contents()->count(), HelpWindow::search(QStringLiteral("结束盘点")).size());
        QTest::keyClick(help.searchBox(), Qt::Key_Return);
        const QString found = HelpWindow::search(QStringLiteral("结束盘点")).first();
        QCOMPARE(help.currentPage(), found);
        QCOMPARE(help.contents()->currentItem()->data(Qt::UserRole).toString(), found);
        // The page opens at the word, selected.
        QCOMPARE(help.browser()->textCursor().selectedText(), QStringLiteral("结束盘点"));

        QVERIFY(help.backButton()->isEnabled());
        help.backButton()->click();
        QCOMPARE(help.currentPage(), Guide::homePage());
        QVERIFY(help.forwardButton()->isEnabled());
        help.forwardButton()->click();
        QCOMPARE(help.currentPage(), found);

        help.searchBox()->clear();
        QCOMPARE(help.contents()->count(), Guide::pages().size());
        // The contents mark the page shown, also one reached by a link or 后退.
        QCOMPARE(help.contents()->currentItem()->data(Qt::UserRole).toString(), found);
        help.backButton()->click();
        QCOMPARE(help.contents()->currentItem()->data(Qt::UserRole).toString(), Guide::homePage());
        help.forwardButton()->click();
        help.searchBox()->insert(QStringLiteral("没有这个词的页面"));
        QCOMPARE(help.contents()->count(), 0);
    }

    // A page's picture is shown, no wider than the pane takes.
    void picturesShowScaled()
    {
        HelpWindow help;
        help.showPage(QStringLiteral("transfer.md"));
        const QStringList pictures = matches(Guide::markdown(QStringLiteral("transfer.md")), QStringLiteral("!\\[[^\\]]*\\]\\(([^)\\s]+)"));
        QVERIFY(!pictures.isEmpty());
        const QVariant shown = help.browser()->loadResource(QTextDocument::ImageResource, Guide::url(pictures.first()));
        const QImage image = shown.value<QImage>();
        QVERIFY(!image.isNull());
        QCOMPARE(image.width(), GuideBrowser::PictureWidth);
    }
};

QTEST_MAIN(TestAppGuide)
#include "tst_app_guide.moc"
