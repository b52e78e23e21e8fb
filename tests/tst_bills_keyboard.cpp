// A bill window worked from the keyboard: the keys of the shared buttons,
// Esc that leaves an edit in progress alone, and Tab through the editors
// in the order they read.
#include "bills/billframe.h"
#include "bills/billwindows.h"
#include "common/boundeditors.h"
#include "common/datagrid.h"
#include "common/datasettree.h"
#include "common/prompter.h"
#include "common/shortcuts.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "login/loginsession.h"
#include "reports/engine/reportpreview.h"
#include "support/testdb.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QToolButton>

Q_DECLARE_METATYPE(BillKind)

class BillKeyboardTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDb> db;
    Connection &c() { return db->conn(); }

    // A bill window as a clerk finds it: shown, active, its list in focus.
    template <class W, class... Args>
    std::unique_ptr<W> shown(Args &&...args)
    {
        auto w = std::make_unique<W>(&c(), std::forward<Args>(args)...);
        w->frame()->setToday(QDate(2024, 3, 31));
        w->resize(1018, 640);
        w->show();
        w->activateWindow();
        if (!QTest::qWaitForWindowActive(w.get()))
            return nullptr;
        w->frame()->grid()->setFocus();
        return w;
    }
    std::unique_ptr<AcquisitionBillWindow> open() { return shown<AcquisitionBillWindow>(); }
    std::unique_ptr<BillWindow> openKind(BillKind kind) { return shown<BillWindow>(kind); }
    int saved(const char *where = "1=1") { return c().scalar(QStringLiteral("SELECT count(*) FROM Asset_Add WHERE %1").arg(QLatin1String(where))).toInt(); }
    static void key(QWidget *w, int keyAndModifiers)
    {
        const QKeyCombination k = QKeyCombination::fromCombined(keyAndModifiers);
        QTest::keyClick(w, k.key(), k.keyboardModifiers());
    }

private slots:
    void init()
    {
        db = std::make_unique<TestDb>(Engine::SQLite);
        c().exec("INSERT INTO AssetType (Id, Code, Name, Parent_Id) VALUES ('00','00','全部',NULL)");
        c().exec("INSERT INTO AssetType (Id, Code, Name, Parent_Id) VALUES ('0001','01','电脑','00')");
        LoginSession s;
        s.LoginName = QStringLiteral("王制单");
        s.LoginRights = 2; // the bill windows' rights
        LoginSession::set(s);
    }
    void cleanup()
    {
        setReportPreviewHook({});
        db.reset();
        LoginSession::reset();
    }

    void keysOfTheSharedButtons()
    {
        // The table of keys, and each hint names its keys.
        const QList<std::pair<QString, QStringList>> table = {
            {QStringLiteral("增加"), {QStringLiteral("Ctrl+N"), QStringLiteral("Ins")}}, {QStringLiteral("删除"), {QStringLiteral("Ctrl+Del")}},
            {QStringLiteral("保存"), {QStringLiteral("Ctrl+S")}},                       {QStringLiteral("刷新"), {QStringLiteral("F5")}},
            {QStringLiteral("打印"), {QStringLiteral("Ctrl+P")}},                       {QStringLiteral("登帐"), {QStringLiteral("F9")}},
            {QStringLiteral("退出"), {QStringLiteral("Esc")}}};
        ScopedScriptedPrompter p;
        auto w = open();
        QVERIFY(w);
        BillFrame *f = w->frame();
        for (const auto &[hint, keys] : table) {
            QStringList got;
            for (const QKeySequence &k : Shortcuts::keysFor(hint))
                got << k.toString();
            QCOMPARE(got, keys);
        }
        QCOMPARE(f->appendButton()->toolTip(), QStringLiteral("增加（Ctrl+N 或 Ins）"));
        QCOMPARE(f->tallyButton()->toolTip(), QStringLiteral("登帐（F9）"));
        QCOMPARE(f->appendButton()->accessibleName(), QStringLiteral("增加"));

        // Ctrl+N and Insert append, Ctrl+Delete deletes the current new bill.
        key(f->grid(), Qt::CTRL | Qt::Key_N);
        key(f->grid(), Qt::Key_Insert);
        QCOMPARE(w->list()->recordCount(), 2);
        key(f->grid(), Qt::CTRL | Qt::Key_Delete);
        QCOMPARE(w->list()->recordCount(), 1);
        // Typed into an editor and saved with Ctrl+S while the focus is still there.
        w->editorOf("Name")->setFocus();
        QTest::keyClicks(w->editorOf("Name"), QStringLiteral("PC100"));
        key(w->editorOf("Name"), Qt::CTRL | Qt::Key_S);
        QCOMPARE(saved("Name='PC100'"), 1);
        // Ctrl+P previews the current bill.
        int printed = 0;
        setReportPreviewHook([&printed](const ReportDocument &) { ++printed; });
        key(f->grid(), Qt::CTRL | Qt::Key_P);
        QCOMPARE(printed, 1);
        // F9 tallies it.
        w->list()->setValue("AddNumber", 2);
        w->list()->setValue("Type", "0001");
        w->list()->post();
        key(f->grid(), Qt::Key_F9);
        QVERIFY2(p->shown.empty(), qPrintable(p->texts().join(',')));
        QCOMPARE(saved("State=1"), 1);
        // 登帐 is hidden for a tallied bill: its key does nothing; 打印 stays
        // and Ctrl+P prints the tallied bill again.
        printed = 0;
        key(f->grid(), Qt::Key_F9);
        QVERIFY(p->shown.empty());
        QCOMPARE(saved("State=1"), 1);
        key(f->grid(), Qt::CTRL | Qt::Key_P);
        QVERIFY(p->shown.empty());
        QCOMPARE(printed, 1);
        // F5 reads the list again for the dates typed.
        c().exec("INSERT INTO Asset_Add (Code, BuildDate, State) VALUES ('2023010101', '2023-01-01 00:00:00', 1)");
        f->minDateEdit()->setText(QStringLiteral("2022/12/1"));
        key(f->minDateEdit(), Qt::Key_F5);
        QCOMPARE(w->list()->recordCount(), 2);
        // Esc closes the window.
        key(f->grid(), Qt::Key_Escape);
        QVERIFY(!w->isVisible());
    }

    void escLeavesAnEditInProgressAlone()
    {
        ScopedScriptedPrompter p;
        auto w = open();
        QVERIFY(w);
        BillFrame *f = w->frame();
        key(f->grid(), Qt::CTRL | Qt::Key_N);
        // A quantity that is no number: Esc gives the field's value back and the window stays.
        QWidget *number = w->editorOf("AddNumber");
        number->setFocus();
        QTest::keyClicks(number, QStringLiteral("abc"));
        key(number, Qt::Key_Tab);
        QCOMPARE(p->texts(), QStringList{QStringLiteral("“abc”不是有效的数字？")});
        QCOMPARE(QApplication::focusWidget(), number);
        key(number, Qt::Key_Escape);
        QVERIFY(w->isVisible());
        QCOMPARE(static_cast<QLineEdit *>(number)->text(), QString());
        // Without one, Esc closes the window, asking first about the new bill.
        p->answers.push_back(Prompter::Cancel);
        key(number, Qt::Key_Escape);
        QCOMPARE(p->lastText(), QStringLiteral("数据已经修改，需要保存吗？"));
        QVERIFY(w->isVisible());
    }

    void appendPutsTheCursorInTheFirstField_data()
    {
        QTest::addColumn<BillKind>("kind");
        QTest::newRow("物品增加单") << BillKind::Acquisition;
        QTest::newRow("物品调拨单") << BillKind::Transfer;
        QTest::newRow("物品报废单") << BillKind::WriteOff;
        QTest::newRow("物品借用单") << BillKind::Loan;
        QTest::newRow("物品维修单") << BillKind::Repair;
    }
    void appendPutsTheCursorInTheFirstField()
    {
        QFETCH(BillKind, kind);
        ScopedScriptedPrompter p;
        auto w = openKind(kind);
        QVERIFY(w);
        BillFrame *f = w->frame();
        key(f->grid(), Qt::CTRL | Qt::Key_N);
        QCOMPARE(w->list()->recordCount(), 1);
        QVERIFY2(p->shown.empty(), qPrintable(p->texts().join(',')));
        // The first field: the enabled editor of the panel highest up, leftmost on its row.
        QWidget *first = nullptr;
        auto at = [&](QWidget *e) { return e->mapTo(w.get(), QPoint(0, 0)); };
        for (QWidget *e : f->editors()) {
            if (!e->isEnabled() || !e->isVisible() || !(e->focusPolicy() & Qt::TabFocus))
                continue;
            if (!first || at(e).y() < at(first).y() - 5 || (qAbs(at(e).y() - at(first).y()) <= 5 && at(e).x() < at(first).x()))
                first = e;
        }
        QVERIFY(first);
        QVERIFY(f->panel()->isAncestorOf(first));
        QCOMPARE(QApplication::focusWidget(), first);
        // Tab goes on through the bill's fields, not back to the top bar.
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *now = QApplication::focusWidget();
            QVERIFY2(now && f->panel()->isAncestorOf(now), qPrintable(QString::number(i)));
            QVERIFY2(now->isEnabled(), qPrintable(QString::number(i)));
        }
    }

    void tabFollowsTheReadingOrder()
    {
        ScopedScriptedPrompter p;
        auto w = open();
        QVERIFY(w);
        key(w->frame()->grid(), Qt::CTRL | Qt::Key_N);
        // From the bill list on, Tab visits every editor of the panel, each
        // below or to the right of the one before.
        w->frame()->grid()->setFocus();
        QList<QWidget *> visited;
        QWidget *after = nullptr;
        for (int i = 0; i < 40 && !after; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *f = QApplication::focusWidget();
            if (w->frame()->panel()->isAncestorOf(f))
                visited << f;
            else
                after = f;
        }
        QCOMPARE(visited.size(), int(w->frame()->editors().size()));
        for (int i = 1; i < visited.size(); ++i) {
            const QPoint a = visited[i - 1]->mapTo(w.get(), QPoint(0, 0)), b = visited[i]->mapTo(w.get(), QPoint(0, 0));
            QVERIFY2(b.y() > a.y() + 5 || (qAbs(b.y() - a.y()) <= 5 && b.x() > a.x()), qPrintable(QString::number(i)));
        }
        // After the last editor: back to the top bar, the date window first.
        QCOMPARE(after, w->frame()->minDateEdit());
    }
};

QTEST_MAIN(BillKeyboardTest)
#include "tst_bills_keyboard.moc"
