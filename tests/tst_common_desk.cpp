// The shared widgets as the clerk sees them: message boxes with their
// icons and Chinese buttons, editors that look disabled when they are, and
// a grid row chosen by double click or Enter.
#include "common/boundeditors.h"
#include "common/datagrid.h"
#include "common/prompter.h"
#include "common/uilook.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "support/testdb.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <memory>

class CommonDeskTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDb> db;
    std::unique_ptr<Dataset> items;

    struct Box {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList buttons;
        QString title;
    };
    // Shows one box through the real prompter and reads it while it is open;
    // then presses its button `answer`.
    template <class Show> static Box look(Show show, QMessageBox::StandardButton answer = QMessageBox::NoButton)
    {
        Box seen;
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen.icon = box->icon();
            seen.title = box->windowTitle();
            for (QAbstractButton *b : box->buttons())
                seen.buttons << b->text().remove(QRegularExpression(QStringLiteral("\\(&.\\)|&")));
            seen.buttons.sort();
            if (QAbstractButton *b = answer != QMessageBox::NoButton ? box->button(answer) : box->buttons().value(0))
                b->click();
        });
        show(Prompter::instance());
        return seen;
    }
    // As the mouse does it: a click, then the second press that makes it double.
    static void doubleClick(QWidget *w, QPoint at)
    {
        QTest::mouseClick(w, Qt::LeftButton, {}, at);
        QTest::mouseDClick(w, Qt::LeftButton, {}, at);
    }
    // The darkest pixel an editor paints: its text.
    static int darkest(QWidget *w)
    {
        const QImage img = w->grab().toImage();
        int low = 255;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 8; x < img.width() - 30; ++x) // the text, not the frame or the drop-down arrow
                low = std::min(low, qGray(img.pixel(x, y)));
        return low;
    }

    // The item list with its code and name frozen, shown at `width`.
    std::unique_ptr<DataGrid> shownFrozenGrid(int width)
    {
        auto g = std::make_unique<DataGrid>(items.get());
        g->addColumn("Code", "物品编号", 100);
        g->addColumn("Name", "物品名称", 100);
        g->addColumn("Model", "物品型号", 300);
        g->addColumn("Makeof", "详细配置", 300);
        g->setFrozenColumns(2);
        g->resize(width, 200);
        g->show();
        return g;
    }

private slots:
    void initTestCase()
    {
        // Qt's own texts in Chinese, as the program installs them.
        auto *qt = new QTranslator(qApp);
        QVERIFY(qt->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
        QCoreApplication::installTranslator(qt);
    }
    void init()
    {
        Prompter::install(nullptr); // the real boxes
        db = std::make_unique<TestDb>(Engine::SQLite);
        db->conn().exec("insert into Asset (Code, Name, Model, Makeof, Price, State) values ('A1','甲','M','配置',10,1)");
        db->conn().exec("insert into Asset (Code, Name, Model, Makeof, Price, State) values ('A2','乙','M','配置',20,1)");
        items = std::make_unique<Dataset>(&db->conn());
        items->setTable("Asset");
        items->open();
    }
    void cleanup()
    {
        items.reset();
        db.reset();
    }

    void messageBoxesCarryTheirIconAndChineseButtons()
    {
        QWidget owner;
        owner.show();
        // Plain messages and the unsaved-changes question: no icon.
        Box b = look([&](Prompter &p) { p.information(QStringLiteral("保存失败！"), QString(), &owner); });
        QCOMPARE(b.icon, QMessageBox::NoIcon);
        QCOMPARE(b.buttons, QStringList{QStringLiteral("确定")});
        QCOMPARE(b.title, QStringLiteral("Zentrav"));
        b = look([&](Prompter &p) { p.information(QStringLiteral("用户密码错误，请重新登录！"), QStringLiteral("警告"), &owner); });
        QCOMPARE(b.icon, QMessageBox::NoIcon);
        QCOMPARE(b.title, QStringLiteral("警告"));
        Prompter::Answer a = Prompter::Cancel;
        b = look([&](Prompter &p) { a = p.question(QStringLiteral("数据已经修改，需要保存吗？"), QStringLiteral("提示信息"), &owner); },
                 QMessageBox::No);
        QCOMPARE(b.icon, QMessageBox::NoIcon);
        QCOMPARE(b.buttons, (QStringList{QStringLiteral("取消"), QStringLiteral("否"), QStringLiteral("是")}));
        QCOMPARE(a, Prompter::No);
        // An error no rule of the window answers: the error icon.
        b = look([&](Prompter &p) { p.error(QStringLiteral("数据库文件已损坏"), QString(), &owner); });
        QCOMPARE(b.icon, QMessageBox::Critical);
        QCOMPARE(b.buttons, QStringList{QStringLiteral("确定")});
        // A value its column refuses is a plain refusal; other failures are errors.
        b = look([&](Prompter &p) { p.report(DataError(QStringLiteral("太长"), DataError::Validation), &owner); });
        QCOMPARE(b.icon, QMessageBox::NoIcon);
        b = look([&](Prompter &p) { p.report(DataError(QStringLiteral("锁住了"), DataError::Busy), &owner); });
        QCOMPARE(b.icon, QMessageBox::Critical);
        // Replacing a file: Yes / No with the warning icon.
        b = look([&](Prompter &p) { a = p.confirm(QStringLiteral("文件已经存在，要替换它吗？"), QStringLiteral("提示信息"), &owner); },
                 QMessageBox::Yes);
        QCOMPARE(b.icon, QMessageBox::Warning);
        QCOMPARE(b.buttons, (QStringList{QStringLiteral("否"), QStringLiteral("是")}));
        QCOMPARE(a, Prompter::Yes);
    }

    void disabledEditorsLookDisabled()
    {
        BoundLineEdit line(items.get(), "Name");
        BoundComboBox combo(items.get(), "Model");
        BoundComboBox closed(items.get(), "Code", true);
        closed.setChoices({"A1", "A2"});
        BoundDateEdit date(items.get(), "BuyDate");
        items->setValue("BuyDate", QDateTime(QDate(2024, 3, 31), QTime(0, 0)));
        BoundMemo memo(items.get(), "Makeof");
        for (QWidget *w : std::initializer_list<QWidget *>{&line, &combo, &closed, &date, &memo}) {
            w->resize(160, 30);
            const int enabled = darkest(w);
            w->setEnabled(false);
            const int disabled = darkest(w);
            // Black text while enabled, grey text on the cream background while disabled.
            QVERIFY2(enabled < 80, w->metaObject()->className());
            QVERIFY2(disabled > 90 && disabled < 200, qPrintable(QStringLiteral("%1: %2").arg(w->metaObject()->className()).arg(disabled)));
            QVERIFY2(w->grab().toImage().pixelColor(w->width() * 2 / 3, w->height() / 2) == UiLook::Cream, w->metaObject()->className());
        }
    }

    // The current row on a frozen column scrolls the list up and down only:
    // a list laid out narrow first (a window opening) and then widened is
    // not left scrolled sideways with a column half under the frozen ones.
    void frozenCurrentCellLeavesTheListUnscrolledSideways()
    {
        auto grid = shownFrozenGrid(300);
        QVERIFY(QTest::qWaitForWindowExposed(grid.get()));
        DataGrid &g = *grid;
        g.setCurrentIndex(g.model()->index(1, 0));
        QCOMPARE(g.horizontalScrollBar()->value(), 0);
        g.resize(700, 200);
        g.setCurrentIndex(g.model()->index(0, 1));
        QCOMPARE(g.horizontalScrollBar()->value(), 0);
        // A scrolling column still comes into view.
        g.resize(300, 200);
        g.setCurrentIndex(g.model()->index(0, 3));
        QVERIFY(g.horizontalScrollBar()->value() > 0);
    }

    void gridRowChosenByDoubleClickOrEnter()
    {
        auto grid = shownFrozenGrid(400);
        QVERIFY(QTest::qWaitForWindowExposed(grid.get()));
        DataGrid &g = *grid;
        QSignalSpy chosen(&g, &DataGrid::rowChosen);
        // A double click on a frozen column (the code) and on a scrolling one.
        QTableView *frozen = nullptr;
        for (QTableView *v : g.findChildren<QTableView *>())
            if (v != &g)
                frozen = v;
        QVERIFY(frozen);
        const QRect codeCell = frozen->visualRect(frozen->model()->index(1, 0));
        doubleClick(frozen->viewport(), codeCell.center());
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(chosen.last().at(0).toInt(), 1);
        QCOMPARE(items->currentRow(), 1);
        const QRect modelCell = g.visualRect(g.model()->index(0, 2));
        doubleClick(g.viewport(), modelCell.center());
        QCOMPARE(chosen.count(), 2);
        QCOMPARE(chosen.last().at(0).toInt(), 0);
        // Enter on the current row.
        g.setFocus();
        g.setCurrentIndex(g.model()->index(1, 3));
        QTest::keyClick(&g, Qt::Key_Return);
        QCOMPARE(chosen.count(), 3);
        QCOMPARE(chosen.last().at(0).toInt(), 1);
    }
};

QTEST_MAIN(CommonDeskTest)
#include "tst_common_desk.moc"
