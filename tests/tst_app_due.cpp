// 到期提醒: which loans, repairs and items it lists on a fixed day, its
// window and what Enter opens, the main window's status bar for each rights
// level, and zentrav-cli report due-list, on both engines.
#include "app/childwindowregistry.h"
#include "app/mainwindow.h"
#include "bills/billframe.h"
#include "bills/billwindows.h"
#include "bills/tally.h"
#include "common/prompter.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "login/loginsession.h"
#include "queries/assethistorywindow.h"
#include "queries/duelist.h"
#include "queries/duereader.h"
#include "queries/duewindow.h"
#include "queries/loanquerywindow.h"
#include "support/cli.h"
#include "support/enginesuite.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMdiArea>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QToolButton>

namespace {

const QDate Today(2024, 3, 15);

QDateTime day(int y, int m, int d)
{
    return QDateTime(QDate(y, m, d), QTime(0, 0));
}

// One line as the tests compare it: kind, code, item code, who, due date, days.
QString text(const DueList::Line &l)
{
    return QStringList{DueList::kindName(l.kind), l.code, l.itemCode, l.who, l.due.toString(Qt::ISODate), DueList::daysText(l)}.join(QLatin1Char('|'));
}

QStringList texts(const QList<DueList::Line> &lines)
{
    QStringList out;
    for (const DueList::Line &l : lines)
        out << text(l);
    return out;
}

// The lines of the fixture on 2024-03-15 with 30 days ahead, in the list's order.
const QStringList Expected = {
    "借出逾期|L6|B6|赵六 / 财务科|2024-02-14|逾期 30 天", // its return is entered, not tallied
    "借出逾期|L1|B1|张三 / 办公室|2024-03-10|逾期 5 天",
    "维修逾期|S1|B7|修理厂 / 李四|2024-03-01|逾期 14 天",
    "年限将到|E0|E0|后勤科|2024-03-15|今天到期",
    "年限将到|E29|E29|后勤科 / 王五|2024-04-13|还有 29 天",
};
const QString E31Line = QStringLiteral("年限将到|E31|E31|后勤科 / 王五|2024-04-15|还有 31 天");

} // namespace

class TestAppDue : public EngineSuite {
    Q_OBJECT

    QHash<QString, qint64> m_bill; // bill code -> Id
    QHash<QString, qint64> m_item; // item code -> Id
    int m_billItems = 0;           // the items of the bills: B1, B2 …
    std::unique_ptr<ScopedScriptedPrompter> m_prompter;

    qint64 addItem(const QString &code, const QVariant &bought, const QVariant &months, int state = 1, const QString &keeper = QStringLiteral("王五"))
    {
        c().exec(QStringLiteral("INSERT INTO Asset (Code, Name, Type, State, BuyDate, NumberofYear, Department, keeper) "
                                "VALUES (:c, :n, '01', :s, :b, :y, '后勤科', :k)"),
                 QVariantMap{{"c", code}, {"n", QStringLiteral("物品") + code}, {"s", state}, {"b", bought}, {"y", months}, {"k", keeper}});
        const qint64 id = c().scalar(QStringLiteral("SELECT Id FROM Asset WHERE Code = :c"), QVariantMap{{"c", code}}).toLongLong();
        m_item.insert(code, id);
        return id;
    }
    // A bill entered (state 0) on an item of its own bought last year.
    qint64 addBill(const char *table, const QString &code, const QDateTime &due, const QString &who, const QString &dept)
    {
        const qint64 item = addItem(QStringLiteral("B%1").arg(++m_billItems), day(2023, 6, 1), 120);
        const bool loan = QLatin1String(table) == QLatin1String("Asset_Loan");
        c().exec(loan ? QStringLiteral("INSERT INTO Asset_Loan (Code, AssetId, State, LoanDate, Loaner, LoanDept, IntendBackDate) "
                                       "VALUES (:c, :a, 0, :d, :w, :p, :due)")
                      : QStringLiteral("INSERT INTO Asset_Service (Code, AssetId, State, ServiceDate, Deliver, ServiceDept, IntendBackDate) "
                                       "VALUES (:c, :a, 0, :d, :w, :p, :due)"),
                 QVariantMap{{"c", code}, {"a", item}, {"d", day(2023, 12, 1)}, {"w", who}, {"p", dept}, {"due", due}});
        const qint64 id = c().scalar(QStringLiteral("SELECT Id FROM %1 WHERE Code = :c").arg(QLatin1String(table)), QVariantMap{{"c", code}}).toLongLong();
        m_bill.insert(code, id);
        return id;
    }
    void tally(BillKind kind, const QString &code)
    {
        const TallyOutcome out = tallyBill(c(), kind, m_bill.value(code), Today);
        QVERIFY2(out.ok, qPrintable(code + QStringLiteral(": ") + out.message));
    }
    void enterBack(const char *table, const QString &code)
    {
        c().exec(QStringLiteral("UPDATE %1 SET BackDate = :d WHERE Id = :id").arg(QLatin1String(table)), QVariantMap{{"d", day(2024, 3, 12)}, {"id", m_bill.value(code)}});
    }

    // Waits for a window's read and gives its rows as the view shows them.
    static QStringList shown(DueWindow &w)
    {
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!w.isReading(), 20000); }();
        QStringList out;
        for (int r = 0; r < w.view()->model()->rowCount(); ++r)
            out << text(*w.lineAt(r));
        return out;
    }
    static int rowOf(DueWindow &w, const QString &code)
    {
        for (int r = 0; r < w.view()->model()->rowCount(); ++r)
            if (w.lineAt(r)->code == code)
                return r;
        return -1;
    }

    std::unique_ptr<MainWindow> mainWindow(int level)
    {
        Settings s = db->params().engine == Engine::SQLite ? Settings::forDatabase(db->params().sqlitePath) : Settings::defaults();
        s.setConnection(db->params());
        auto w = std::make_unique<MainWindow>(s);
        if (!w->connectDatabase())
            return {};
        LoginSession session;
        session.LoginCode = QStringLiteral("L%1").arg(level);
        session.LoginName = QStringLiteral("测试员");
        session.LoginRights = level;
        session.LoginTime = QDateTime::currentDateTime();
        LoginSession::set(session);
        w->resize(1024, 768);
        w->show();
        w->ApplyRights(level);
        return w;
    }

private slots:
    void init()
    {
        OPEN_TEST_DB(db);
        m_bill.clear();
        m_item.clear();
        m_billItems = 0;
        m_prompter = std::make_unique<ScopedScriptedPrompter>();
        DueList::setToday(Today);
        // Loans, each tallied unless said otherwise.
        addBill("Asset_Loan", "L1", day(2024, 3, 10), "张三", "办公室");  // overdue
        addBill("Asset_Loan", "L2", day(2024, 3, 1), "张三", "办公室");   // returned by a tallied return
        addBill("Asset_Loan", "L3", day(2024, 3, 20), "李四", "办公室");  // not yet due
        addBill("Asset_Loan", "L4", day(2024, 3, 15), "李四", "办公室");  // due today: not late yet
        addBill("Asset_Loan", "L5", day(2024, 1, 1), "李四", "办公室");   // never tallied
        addBill("Asset_Loan", "L6", day(2024, 2, 14), "赵六", "财务科");  // its return entered, not tallied
        for (const char *code : {"L1", "L2", "L3", "L4", "L6"})
            tally(BillKind::Loan, QLatin1String(code));
        enterBack("Asset_Loan", "L2");
        tally(BillKind::LoanReturn, "L2");
        enterBack("Asset_Loan", "L6");
        // Repairs.
        addBill("Asset_Service", "S1", day(2024, 3, 1), "李四", "修理厂");  // overdue
        addBill("Asset_Service", "S2", day(2024, 2, 1), "李四", "修理厂");  // completed by a tallied completion
        addBill("Asset_Service", "S3", day(2024, 1, 1), "李四", "修理厂");  // never tallied
        tally(BillKind::Repair, "S1");
        tally(BillKind::Repair, "S2");
        enterBack("Asset_Service", "S2");
        tally(BillKind::RepairCompletion, "S2");
        // Items at the end of their life: today + 29, + 31, today, yesterday,
        // one written off, one of no purchase date.
        addItem("E29", day(2014, 4, 13), QVariant());  // 120 months when empty
        addItem("E31", day(2022, 4, 15), 24);
        addItem("E0", day(2023, 3, 15), 12, 1, QString());
        addItem("EPast", day(2023, 3, 14), 12);
        addItem("EGone", day(2014, 4, 1), 120, 4);
        addItem("ENoDate", QVariant(QMetaType(QMetaType::QDateTime)), 1);
    }
    void cleanup()
    {
        DueList::setToday(QDate());
        m_prompter.reset();
        LoginSession::reset();
    }

    void listHoldsExactlyWhatIsDue()
    {
        QCOMPARE(texts(DueList::read(c(), Today)), Expected);
        // A wider window reaches the item 31 days away; none leaves out every end of life but today's.
        QStringList wider = Expected;
        wider << E31Line;
        QCOMPARE(texts(DueList::read(c(), Today, 31)), wider);
        QStringList none = Expected;
        none.removeAt(4);
        QCOMPARE(texts(DueList::read(c(), Today, 0)), none);
        const DueList::Counts n = DueList::countsOf(DueList::read(c(), Today));
        QCOMPARE(DueList::statusText(n), QStringLiteral("到期：未还2 未修1 到年限2"));
        QCOMPARE(DueList::countsText(n), QStringLiteral("借出逾期 2 件，维修逾期 1 件，30 天内到使用年限 2 件"));
    }

    void windowListsTheLinesAndEnterOpensOne()
    {
        DueWindow w(&c());
        QList<DueList::Line> opened;
        w.openLine = [&opened](const DueList::Line &l) { opened << l; };
        w.resize(1000, 600);
        w.show();
        QCOMPARE(shown(w), Expected);
        QCOMPARE(w.statusLine()->text(), QStringLiteral("今天 2024/3/15　借出逾期 2 件，维修逾期 1 件，30 天内到使用年限 2 件"));

        // Enter on the repair's line opens that bill; a double click on an item's line opens that item.
        const int repair = rowOf(w, QStringLiteral("S1"));
        w.view()->setCurrentIndex(w.view()->model()->index(repair, 0));
        w.view()->setFocus();
        QTest::keyClick(w.view(), Qt::Key_Return);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened[0].billId, m_bill.value(QStringLiteral("S1")));
        QCOMPARE(opened[0].kind, DueList::Kind::Repair);
        const QModelIndex item = w.view()->model()->index(rowOf(w, QStringLiteral("E29")), 2);
        // As the mouse does it: a click, then the second press that makes it double.
        QTest::mouseClick(w.view()->viewport(), Qt::LeftButton, {}, w.view()->visualRect(item).center());
        QTest::mouseDClick(w.view()->viewport(), Qt::LeftButton, {}, w.view()->visualRect(item).center());
        QCOMPARE(opened.size(), 2);
        QCOMPARE(opened[1].itemId, m_item.value(QStringLiteral("E29")));

        // Sorted by a title, a row still opens its own line.
        w.view()->sortByColumn(6, Qt::DescendingOrder);
        w.view()->setCurrentIndex(w.view()->model()->index(0, 0));
        QTest::keyClick(w.view(), Qt::Key_Enter);
        QCOMPARE(opened.last().code, QStringLiteral("L6"));

        // Another window of days, read again.
        w.daysBox()->setValue(31);
        w.findChild<QToolButton *>(QStringLiteral("RefreshBtn"))->click();
        w.view()->sortByColumn(-1, Qt::AscendingOrder);
        QTRY_VERIFY(shown(w).contains(E31Line));
        QVERIFY(w.statusLine()->text().endsWith(QStringLiteral("31 天内到使用年限 3 件")));
    }

    // Enter opens the bill in the window that closes it (a clerk), or in its
    // query (a login of the queries only); an item's line its history.
    void enterOpensTheRightBill_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("entry");
        QTest::newRow("clerk, loan") << 2 << "L1" << "m_Back";
        QTest::newRow("clerk, repair") << 2 << "S1" << "m_Retake";
        QTest::newRow("queries, loan") << 1 << "L6" << "m_QLoan";
        QTest::newRow("queries, repair") << 1 << "S1" << "m_QMaintain";
        QTest::newRow("queries, item") << 1 << "E29" << "m_QArchives";
    }
    void enterOpensTheRightBill()
    {
        QFETCH(int, level);
        QFETCH(QString, code);
        QFETCH(QString, entry);
        std::unique_ptr<MainWindow> m = mainWindow(level);
        QVERIFY(m);
        auto *due = qobject_cast<DueWindow *>(m->registry().open(QStringLiteral("m_Due")));
        QVERIFY(due);
        QCOMPARE(shown(*due), Expected);
        due->view()->setCurrentIndex(due->view()->model()->index(rowOf(*due, code), 0));
        QTest::keyClick(due->view(), Qt::Key_Return);

        QWidget *opened = m->registry().instance(entry);
        QVERIFY2(opened, qPrintable(entry));
        QCOMPARE(m->registry().frame(entry), m->findChild<QMdiArea *>()->activeSubWindow());
        Dataset *list = nullptr;
        qint64 expected = m_bill.value(code);
        if (auto *bill = qobject_cast<BillWindow *>(opened))
            list = bill->list();
        else if (auto *query = qobject_cast<BillStateQueryWindow *>(opened))
            list = query->list();
        else if (auto *history = qobject_cast<AssetHistoryWindow *>(opened)) {
            list = history->items();
            expected = m_item.value(code);
        }
        QVERIFY(list);
        QCOMPARE(list->asInt(QStringLiteral("Id")), expected);
        QVERIFY(m_prompter->get().shown.empty());
        m->registry().destroyAll();
    }

    // The counts after a login of each level; none before a login or at level 0.
    void statusBarCounts_data()
    {
        QTest::addColumn<int>("level");
        for (int level : {0, 1, 3})
            QTest::addRow("level %d", level) << level;
    }
    void statusBarCounts()
    {
        QFETCH(int, level);
        std::unique_ptr<MainWindow> m = mainWindow(level);
        QVERIFY(m);
        QToolButton *counts = m->dueButton();
        if (level == 0) {
            QVERIFY(!m->dueReader()->isReading());
            QVERIFY(counts->isHidden());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(counts->text(), QStringLiteral("到期：未还2 未修1 到年限2"), 20000);
        QVERIFY(counts->isVisible());
        QVERIFY(counts->toolTip().contains(QStringLiteral("借出逾期 2 件，维修逾期 1 件，30 天内到使用年限 2 件")));
        // A click opens the window.
        counts->click();
        QVERIFY(qobject_cast<DueWindow *>(m->registry().instance(QStringLiteral("m_Due"))));
        m->registry().destroyAll();
        // Logging out hides it, and a read still under way does not bring it back.
        m->ApplyRights(1);
        m->logOut();
        QVERIFY(counts->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(!m->dueReader()->isReading(), 20000);
        QVERIFY(counts->isHidden());
    }

    void commandLineListsTheSameLines()
    {
        const QString out = QDir(db->folder()).filePath(QStringLiteral("due.csv"));
        auto csv = [&out] {
            QFile f(out);
            if (!f.open(QIODevice::ReadOnly))
                return QStringList();
            QStringList lines = QString::fromUtf8(f.readAll().mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
            return lines;
        };
        CliRun r = runCli(QStringList{"report", "due-list"} + db->cliArgs() + QStringList{"--date", "2024-03-15", "--csv", out});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(csv(), (QStringList{"类别,单据编号/物品编号,物品编号,物品名称,人员/部门,到期日期,天数,逾期/剩余",
                                     "借出逾期,L6,B6,物品B6,赵六 / 财务科,2024/2/14,30,逾期 30 天",
                                     "借出逾期,L1,B1,物品B1,张三 / 办公室,2024/3/10,5,逾期 5 天",
                                     "维修逾期,S1,B7,物品B7,修理厂 / 李四,2024/3/1,14,逾期 14 天",
                                     "年限将到,E0,E0,物品E0,后勤科,2024/3/15,0,今天到期",
                                     "年限将到,E29,E29,物品E29,后勤科 / 王五,2024/4/13,29,还有 29 天"}));
        r = runCli(QStringList{"report", "due-list"} + db->cliArgs() + QStringList{"--date", "2024/3/15", "--days", "31", "--csv", out});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(csv().size(), 7);
        QCOMPARE(csv().last(), QStringLiteral("年限将到,E31,E31,物品E31,后勤科 / 王五,2024/4/15,31,还有 31 天"));
        // Printed as the window prints it.
        const QString pdf = QDir(db->folder()).filePath(QStringLiteral("due.pdf"));
        r = runCli(QStringList{"report", "due-list"} + db->cliArgs() + QStringList{"--date", "2024-03-15", "--pdf", pdf});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("due-list：5 行，1 页")), qPrintable(r.out));
        QVERIFY(QFile(pdf).size() > 1000);
        QFile::remove(out);
        r = runCli(QStringList{"report", "due-list"} + db->cliArgs() + QStringList{"--days", "-1", "--csv", out});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("--days 应为 0 到 3650 之间的整数：-1")), qPrintable(r.err));
        QVERIFY(!QFile::exists(out));
    }
};

QTEST_MAIN(TestAppDue)
#include "tst_app_due.moc"
