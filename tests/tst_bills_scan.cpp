#include "bills/billframe.h"
#include "bills/billwindows.h"
#include "common/prompter.h"
#include "common/scanfield.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "login/loginsession.h"
#include "reports/engine/reportdata.h"
#include "reports/engine/reportlayout.h"
#include "support/enginesuite.h"
#include "support/logins.h"
#include "support/testdb.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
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
    // The newest answer under the scan field.
    static QString strip(BillWindow *w) { return w->scanField()->answers().value(0); }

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

    // A new line, picked or scanned, starts with its item's place, keeper
    // and technical state as the register holds them at that moment; the
    // clerk changes what moves (here one line's technical state), and the
    // print-out and the tally carry what the lines show: every other value
    // stays the item's own. A place longer than a line holds is left for the
    // clerk to fill, and said so.
    void newLinesStartWithTheItemsOwnValues()
    {
        struct Own {
            QString place, keeper, tech;
        };
        QMap<QString, Own> own{{code(1), {"一楼库房", "张三", "良好"}},
                                     {code(2), {"二楼办公区", "李四", "九成新"}},
                                     {code(3), {"三楼机房", "王五", "屏幕有划痕"}},
                                     {code(4), {"档案室", "赵六", "待检"}}};
        QMap<QString, qint64> ids;
        for (auto it = own.cbegin(); it != own.cend(); ++it) {
            ids[it.key()] = item(it.key(), 1);
            c().exec(QStringLiteral("UPDATE Asset SET Place = ?, keeper = ?, TechnicalState = ? WHERE Id = ?"),
                     QVariantList{it->place, it->keeper, it->tech, ids[it.key()]});
        }
        ScopedScriptedPrompter p;
        auto w = open<TransferBillWindow>();
        QTest::mouseClick(w->frame()->appendButton(), Qt::LeftButton);
        w->list()->setValue(QStringLiteral("ToDept"), QStringLiteral("新部门"));
        w->list()->post();
        // Another desk moves item 2 after the window opened: the line takes where it is now.
        c().exec(QStringLiteral("UPDATE Asset SET Place = '五楼' WHERE Id = ?"), QVariantList{ids[code(2)]});
        own[code(2)].place = QStringLiteral("五楼");
        for (const QString &picked : {code(1), code(2)}) {
            const qint64 id = ids[picked];
            w->pickAsset = [id] { return std::optional<qint64>(id); };
            QTest::mouseClick(w->addLineButton(), Qt::LeftButton);
        }
        for (const QString &scanned : {code(3), code(4)})
            typeScan(w->scanField()->edit(), scanned);
        QCOMPARE(w->lines()->recordCount(), 4);
        for (int r = 0; r < 4; ++r) {
            Dataset *l = w->lines();
            const auto cell = [l, r](const char *f) { return l->valueAt(r, l->fieldIndex(QLatin1String(f))).toString(); };
            const Own &o = own[cell("Assetcode")];
            QCOMPARE(cell("Place"), o.place);
            QCOMPARE(cell("keeper"), o.keeper);
            QCOMPARE(cell("TechnicalState"), o.tech);
        }
        // The editors show the current line (the last scanned) as it came.
        auto *tech = qobject_cast<QLineEdit *>(w->editorOf(QStringLiteral("TechnicalState")));
        QVERIFY(tech);
        QCOMPARE(tech->text(), own[code(4)].tech);
        // The clerk changes one field of the third line, in its editor.
        QVERIFY(w->lines()->locate(QStringLiteral("AssetId"), ids[code(3)]));
        QCOMPARE(tech->text(), own[code(3)].tech);
        tech->selectAll();
        QTest::keyClicks(tech, QStringLiteral("repaired 2024"));
        own[code(3)].tech = QStringLiteral("repaired 2024");

        // The print-out shows each line's values.
        ReportVariables vars;
        const std::unique_ptr<ReportData> rows = w->printRows(vars);
        QCOMPARE(rows->rowCount(), 4);
        for (int r = 0; r < 4; ++r) {
            const QStringList names = rows->fieldNames();
            const auto cell = [&](const char *f) { return rows->value(r, int(names.indexOf(QLatin1String(f)))).toString(); };
            const Own &o = own[cell("Assetcode")];
            QCOMPARE(cell("Place"), o.place);
            QCOMPARE(cell("keeper"), o.keeper);
            QCOMPARE(cell("TechnicalState"), o.tech);
        }

        QTest::mouseClick(w->frame()->tallyButton(), Qt::LeftButton);
        QVERIFY2(p->shown.empty(), qPrintable(p->texts().join(',')));
        for (auto it = own.cbegin(); it != own.cend(); ++it) {
            QSqlQuery q = c().query(QStringLiteral("SELECT Department, Place, keeper, TechnicalState, State FROM Asset WHERE Id = ?"),
                                    QVariantList{ids[it.key()]});
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toString(), QStringLiteral("新部门"));
            QCOMPARE(q.value(1).toString(), it->place);
            QCOMPARE(q.value(2).toString(), it->keeper);
            QCOMPARE(q.value(3).toString(), it->tech);
            QCOMPARE(q.value(4).toInt(), 1);
        }

        // A place longer than a line holds: the line's place stays empty for
        // the clerk to fill, and the strip says so.
        const QString longPlace = QStringLiteral("行政楼").repeated(15);
        const qint64 far = item(code(5), 0);
        c().exec(QStringLiteral("UPDATE Asset SET Place = ?, keeper = '钱七' WHERE Id = ?"), QVariantList{longPlace, far});
        QTest::mouseClick(w->frame()->appendButton(), Qt::LeftButton);
        typeScan(w->scanField()->edit(), code(5));
        QCOMPARE(w->lines()->recordCount(), 1);
        QVERIFY(w->lines()->isNull(QStringLiteral("Place")));
        QCOMPARE(w->lines()->asString(QStringLiteral("keeper")), QStringLiteral("钱七"));
        QCOMPARE(strip(w.get()), QStringLiteral("已加入：%1 物品%1。物品的存放位置“%2”超过本单能记的长度，本行的存放位置空着，请重新填写。")
                                     .arg(code(5), longPlace));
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

        // After the burst the last answers are all still there, newest
        // first, the refusals in red; each is shown whole at 1024×768 (as
        // many lines as it needs, never cut), its text also as a tool tip.
        QStringList expected;
        for (int i = 4; i > 4 - ScanField::KeptAnswers && i >= 0; --i)
            expected << cases[i].message;
        QCOMPARE(w->scanField()->answers(), expected);
        QListWidget *list = w->scanField()->answerList();
        QVERIFY(list->isVisible());
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem *a = list->item(i);
            QCOMPARE(a->toolTip(), a->text());
            QCOMPARE(a->foreground().color(), QColor(0xc0, 0x00, 0x00));
            const QRect shown = list->visualItemRect(a);
            const QRect needed = list->fontMetrics().boundingRect(QRect(0, 0, shown.width(), 10000), Qt::TextWordWrap, a->text());
            QVERIFY2(shown.height() >= needed.height() && needed.width() <= list->viewport()->width(), qPrintable(a->text()));
        }
        // A taken scan is not red; the answers go with the bill.
        item(code(5), 1);
        typeScan(edit, code(5));
        QVERIFY(list->item(0)->foreground().color() != QColor(0xc0, 0x00, 0x00));
        QCOMPARE(w->scanField()->answers().size(), ScanField::KeptAnswers);
        QTest::mouseClick(w->frame()->appendButton(), Qt::LeftButton);
        QCOMPARE(w->scanField()->answers(), QStringList{});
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

    // The answer beside the field speaks of the current bill's item or says
    // nothing: a new bill, another bill after a refresh, or another item
    // picked for the bill take the old answer away.
    void scanAnswerFollowsTheCurrentBill()
    {
        item(code(1), 0);
        const qint64 second = item(code(2), 0);
        ScopedScriptedPrompter p;
        auto w = std::make_unique<BillWindow>(&c(), BillKind::WriteOff);
        w->frame()->setToday(QDate(2024, 3, 31));
        w->show();
        QLineEdit *edit = w->scanField()->edit();
        const QString picked = QStringLiteral("已选定：%1 物品%1");
        // The answer, where there is one, names the current bill's item.
        const auto fits = [&] {
            const QString shown = strip(w.get());
            if (shown.isEmpty())
                return true;
            Dataset *ds = w->list();
            if (ds->isEmpty() || ds->isNull(QStringLiteral("AssetId")))
                return false;
            const QString itemCode = c().scalar(QStringLiteral("select Code from Asset where Id = ?"), QVariantList{ds->asInt(QStringLiteral("AssetId"))}).toString();
            return shown == picked.arg(itemCode);
        };

        QTest::mouseClick(w->frame()->appendButton(), Qt::LeftButton);
        typeScan(edit, code(1));
        QCOMPARE(strip(w.get()), picked.arg(code(1)));
        QTest::mouseClick(w->frame()->appendButton(), Qt::LeftButton);
        QCOMPARE(w->list()->recordCount(), 2);
        QVERIFY(w->list()->isNull(QStringLiteral("AssetId")));
        QCOMPARE(strip(w.get()), QString());

        typeScan(edit, code(2));
        QCOMPARE(strip(w.get()), picked.arg(code(2)));
        QVERIFY(w->frame()->save());
        QTest::mouseClick(w->frame()->refreshButton(), Qt::LeftButton);
        QCOMPARE(w->list()->recordCount(), 2);
        QVERIFY(fits());
        // Moving to the other bill and back leaves nothing stale either.
        for (int row : {0, 1, 0}) {
            w->list()->first();
            for (int i = 0; i < row; ++i)
                w->list()->next();
            QVERIFY(fits());
        }

        // Another item picked for the bill: the scan's answer no longer holds.
        QVERIFY(w->list()->locate(QStringLiteral("AssetId"), second));
        typeScan(edit, code(1));
        QCOMPARE(strip(w.get()), picked.arg(code(1)));
        w->pickAsset = [second] { return std::optional<qint64>(second); };
        w->chooseAsset();
        QCOMPARE(w->list()->asInt(QStringLiteral("AssetId")), second);
        QVERIFY(fits());
    }
};

QTEST_MAIN(BillScanTest)
#include "tst_bills_scan.moc"
