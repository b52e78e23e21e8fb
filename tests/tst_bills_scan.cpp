#include "bills/billframe.h"
#include "bills/billwindows.h"
#include "common/prompter.h"
#include "common/scanfield.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "login/loginsession.h"
#include "support/enginesuite.h"
#include "support/logins.h"
#include "support/testdb.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSqlQuery>
#include <QTest>
#include <QToolButton>

Q_DECLARE_METATYPE(Engine)

// The scan field of the transfer, write-off, loan and repair windows: a
// handheld scanner types a code and Enter into it. Every scan lands, however
// fast they come; a refused code is told beside the field, never in a box
// that would swallow the next scans.
class BillScanTest : public EngineSuite {
    Q_OBJECT
private:

    template <class W> std::unique_ptr<W> open()
    {
        auto w = std::make_unique<W>(&c());
        w->frame()->setToday(QDate(2024, 3, 31));
        w->resize(1024, 700);
        w->show();
        return w;
    }
    qint64 item(const QString &code, int state)
    {
        c().exec(QStringLiteral("INSERT INTO Asset (Code, Name, Type, State, Department) VALUES (?,?,'0001',?,'原部门')"),
                 QVariantList{code, QStringLiteral("物品") + code, state});
        return c().scalar(QStringLiteral("select Id from Asset where Code = ?"), QVariantList{code}).toLongLong();
    }
    static QString code(int i) { return QStringLiteral("0001%1").arg(i, 4, 10, QLatin1Char('0')); }
    // Types a code and Enter as a keyboard-wedge scanner does.
    static void typeScan(QLineEdit *e, const QString &text)
    {
        QTest::keyClicks(e, text);
        QTest::keyClick(e, Qt::Key_Return);
    }
    static QString strip(BillWindow *w) { return w->scanField()->messageLabel()->text(); }

private slots:
    void init()
    {
        OPEN_TEST_DB(db);
        setClerkSession();
    }

    // Fifty scans typed one after another, then fifty more sent all at once
    // before the window handles any (a scanner faster than the window): all
    // land as lines, in order, and are saved with the bill.
    void fiftyScansLandAsTransferLines()
    {
        std::vector<qint64> ids;
        for (int i = 1; i <= 100; ++i)
            ids.push_back(item(code(i), i % 2));
        ScopedScriptedPrompter p;
        auto w = open<TransferBillWindow>();
        QTest::mouseClick(w->frame()->appendButton(), Qt::LeftButton);
        QLineEdit *edit = w->scanField()->edit();
        edit->setFocus();
        for (int i = 1; i <= 50; ++i)
            typeScan(edit, code(i));
        QCOMPARE(w->lines()->recordCount(), 50);
        QCOMPARE(strip(w.get()), QStringLiteral("已加入：%1 物品%1（本单共 50 件）").arg(code(50)));

        // The next fifty are queued as key events before any is handled.
        for (int i = 51; i <= 100; ++i) {
            for (const QChar ch : code(i))
                QCoreApplication::postEvent(edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_0 + ch.digitValue(), Qt::NoModifier, QString(ch)));
            QCoreApplication::postEvent(edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
        }
        QTRY_COMPARE_WITH_TIMEOUT(w->lines()->recordCount(), 100, 20000);
        QVERIFY(p->shown.empty());
        QVERIFY(edit->text().isEmpty());
        QVERIFY(w->frame()->save());
        const qint64 bill = w->list()->asInt(QStringLiteral("Id"));
        QSqlQuery q = c().query(QStringLiteral("select AssetId from Asset_Move_Item where MoveId = ? order by Id"), QVariantList{bill});
        std::vector<qint64> saved;
        while (q.next())
            saved.push_back(q.value(0).toLongLong());
        QCOMPARE(saved, ids);
    }

    // What a refused scan says, with the lines unchanged and no box shown.
    void refusedScansTellTheStrip()
    {
        item(code(1), 0);
        item(code(2), 2);
        item(code(3), 3);
        item(code(4), 4);
        ScopedScriptedPrompter p;
        auto w = open<TransferBillWindow>();
        QLineEdit *edit = w->scanField()->edit();
        typeScan(edit, code(1));
        QCOMPARE(strip(w.get()), QStringLiteral("没有可编辑的单据，请先增加单据，再扫描 %1。").arg(code(1)));
        QTest::mouseClick(w->frame()->appendButton(), Qt::LeftButton);
        typeScan(edit, QStringLiteral("  ") + code(1) + QStringLiteral(" "));
        QCOMPARE(w->lines()->recordCount(), 1);
        const struct {
            QString scanned, message;
        } cases[] = {
            {code(1), QStringLiteral("物品 %1 物品%1 已在本单中（重复扫描）！").arg(code(1))},
            {QStringLiteral("NO-SUCH"), QStringLiteral("物品编号 NO-SUCH 不存在！")},
            {code(2), QStringLiteral("物品 %1 已借出，不可选择！").arg(code(2))},
            {code(3), QStringLiteral("物品 %1 正在维修，不可选择！").arg(code(3))},
            {code(4), QStringLiteral("物品 %1 已销账，不可选择！").arg(code(4))},
        };
        for (const auto &k : cases) {
            typeScan(edit, k.scanned);
            QCOMPARE(strip(w.get()), k.message);
            QCOMPARE(w->lines()->recordCount(), 1);
            QVERIFY(edit->text().isEmpty());
        }
        QVERIFY(p->shown.empty());
        // Enter on an empty field does nothing at all.
        typeScan(edit, QString());
        QCOMPARE(strip(w.get()), cases[4].message);
    }

    // The one-item bills: a scan makes the item the bill's; the same code
    // again is refused as a repeat, another code replaces the item.
    void scanSetsTheItemOfOneItemBills_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("write-off") << int(BillKind::WriteOff);
        QTest::newRow("loan") << int(BillKind::Loan);
        QTest::newRow("repair") << int(BillKind::Repair);
    }
    void scanSetsTheItemOfOneItemBills()
    {
        QFETCH(int, kind);
        const qint64 first = item(code(1), 1);
        const qint64 second = item(code(2), 0);
        ScopedScriptedPrompter p;
        auto w = std::make_unique<BillWindow>(&c(), BillKind(kind));
        w->frame()->setToday(QDate(2024, 3, 31));
        w->show();
        QTest::mouseClick(w->frame()->appendButton(), Qt::LeftButton);
        QLineEdit *edit = w->scanField()->edit();
        typeScan(edit, code(1));
        QCOMPARE(w->list()->asInt(QStringLiteral("AssetId")), first);
        QCOMPARE(strip(w.get()), QStringLiteral("已选定：%1 物品%1").arg(code(1)));
        auto *codeEditor = qobject_cast<QLineEdit *>(w->editorOf(QStringLiteral("AssetCode")));
        QVERIFY(codeEditor);
        QCOMPARE(codeEditor->text(), code(1));
        typeScan(edit, code(1));
        QCOMPARE(strip(w.get()), QStringLiteral("物品 %1 物品%1 已是本单的物品（重复扫描）！").arg(code(1)));
        typeScan(edit, code(2));
        QCOMPARE(w->list()->asInt(QStringLiteral("AssetId")), second);
        QVERIFY(p->shown.empty());
        QVERIFY(w->frame()->save());
        const QString table = billTable(BillKind(kind));
        QCOMPARE(c().scalar(QStringLiteral("select AssetId from %1").arg(table)).toLongLong(), second);
    }
};

QTEST_MAIN(BillScanTest)
#include "tst_bills_scan.moc"
