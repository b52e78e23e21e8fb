/*
 * Drives the bill windows through their frames and datasets as a clerk would, with a scripted
 * prompter that answers every question from a queue and records every message for the checks. Each
 * test gets a fresh database and clerk session from init() and opens windows through open() with a
 * fixed today. It seeds rows through the clerk connection c(), or through db->owner() where the
 * clerk may not write, and then reads the register tables back with SQL. Failures are provoked by
 * dropping or renaming tables from the owner connection partway through a test. Print-outs are
 * captured through the report preview hook, which cleanup() clears again.
 */
#include "bills/billframe.h"
#include "bills/billwindows.h"
#include "common/boundeditors.h"
#include "common/busyguard.h"
#include "common/datagrid.h"
#include "common/datasettree.h"
#include "common/prompter.h"
#include "common/uilook.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "login/loginsession.h"
#include "reports/engine/reportpainter.h"
#include "reports/engine/reportpreview.h"
#include "support/enginesuite.h"
#include "support/fixtures.h"
#include "support/logins.h"
#include "support/testdb.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QToolButton>

// Makes Engine usable as a QVariant type, which QTest data columns and comparisons need.
Q_DECLARE_METATYPE(Engine)

// The bill windows driven as a user would: the shared frame (date window,
// Append, Delete, Save, close question), each window's own rules, and the
// print-outs laid out as pages.
class BillWindowsTest : public EngineSuite {
    Q_OBJECT
private:
    // Every window's date window and every new bill code come from this fixed day. Append on it
    // gives 2024033101, then 2024033102, and the window starts one month before, at 2024/2/29.
    const QDate today{2024, 3, 31};

    template <class W> std::unique_ptr<W> open()
    {
        // The window works on the clerk connection c(). The unique_ptr owns it and destroys it
        // when the test's scope ends.
        auto w = std::make_unique<W>(&c());
        // Pinned before the window is shown; right after open() the date edits already read
        // 2024/2/29 to 2024/3/31, as dateWindowAndListedBills checks.
        w->frame()->setToday(today);
        // A fixed size keeps the layout checks in topBarButtonsKeepTheirPlaces and the saved
        // snapshots the same from run to run.
        w->resize(1200, 800);
        w->show();
        return w;
    }
    // Gives the codes in the dataset's current row order, so sorting and filtering show up in the
    // comparisons.
    static QStringList codes(Dataset *ds) { return columnTexts(*ds, QStringLiteral("Code")); }
    // Adds an item to the register with fixed 原… values in Department, keeper, Place and User, so
    // a later check can tell a field a tally wrote from one it left alone. Name is 物品 followed by
    // the code.
    qint64 item(const QString &code, int state)
    {
        // User goes through the connection's quote() because it is an SQL keyword.
        c().exec(QStringLiteral("INSERT INTO Asset (Code, Name, Model, Type, State, Department, keeper, Place, %1) VALUES (?,?,?,?,?,?,?,?,?)")
                     .arg(c().quote(QStringLiteral("User"))),
                 QVariantList{code, QStringLiteral("物品") + code, QStringLiteral("M1"), QStringLiteral("0001"), state, QStringLiteral("原部门"),
                              QStringLiteral("原保管"), QStringLiteral("原位置"), QStringLiteral("原使用人")});
        // The new item's id is taken as the largest Id, which holds while items are added one at a
        // time on this connection.
        return c().scalar(QStringLiteral("SELECT max(Id) FROM Asset")).toLongLong();
    }
    QVariant assetValue(qint64 id, const QString &col)
    {
        // The column name is quoted like User above, so any Asset column can be read, keyword or
        // not.
        return c().scalar(QStringLiteral("SELECT %1 FROM Asset WHERE Id=?").arg(c().quote(col)), QVariantList{id});
    }
    // Seeds a bill row directly in any bill table, dated at midnight of the given day in that
    // table's own date column (BuildDate, ServiceDate or LoanDate).
    void addBill(const QString &table, const QString &code, const QString &dateCol, const QDate &date, int state, const QVariant &assetId = {})
    {
        // AssetId is written only when one is given; bills without an item leave the column to its
        // default.
        if (assetId.isValid())
            c().exec(QStringLiteral("INSERT INTO %1 (Code, %2, State, AssetId) VALUES (?,?,?,?)").arg(table, dateCol),
                     QVariantList{code, QDateTime(date, QTime(0, 0)), state, assetId});
        else
            c().exec(QStringLiteral("INSERT INTO %1 (Code, %2, State) VALUES (?,?,?)").arg(table, dateCol),
                     QVariantList{code, QDateTime(date, QTime(0, 0)), state});
    }
    // A null button counts as not shown, so windows that lack a button pass the same checks.
    static bool shown(QWidget *w) { return w && w->isVisible(); }
    // With ZENTRAV_BILL_PDF_DIR set, the window is kept as a picture there too.
    static void snapshot(QWidget *w, const QString &name)
    {
        const QString dir = qEnvironmentVariable("ZENTRAV_BILL_PDF_DIR");
        if (!dir.isEmpty())
            w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

private slots:
    void init()
    {
        // Each test starts on a fresh database, so codes, ids and counts in the checks begin from
        // empty tables.
        OPEN_TEST_DB(db);
        // The windows and c() act as the clerk; any setup the clerk may not do goes through
        // db->owner().
        setClerkSession();
        // This is the organisation name that printOuts expects to find on every page.
        BillFrame::setOrganisationName(QStringLiteral("某某单位"));
    }
    void cleanup()
    {
        // The hook is cleared before the database goes, because printOuts installs a lambda that
        // appends to a list living only inside that test.
        setReportPreviewHook({});
        db.reset();
    }

    void dateWindowAndListedBills()
    {
        // monthBefore keeps the day where the earlier month has it and otherwise falls back to
        // that month's last day. So 31 March gives 28 February in 2023, and 29 February in the
        // leap year 2024.
        QCOMPARE(BillFrame::monthBefore(QDate(2023, 3, 31)), QDate(2023, 2, 28));
        QCOMPARE(BillFrame::monthBefore(QDate(2024, 3, 31)), QDate(2024, 2, 29));
        addBill("Asset_Add", "2023033101", "BuildDate", QDate(2023, 3, 31), 0); // untallied, a year old
        addBill("Asset_Add", "2024022801", "BuildDate", QDate(2024, 2, 28), 1); // tallied, the day before the window
        addBill("Asset_Add", "2024022901", "BuildDate", QDate(2024, 2, 29), 1);
        addBill("Asset_Add", "2024033101", "BuildDate", QDate(2024, 3, 31), 1);
        ScopedScriptedPrompter p;
        auto w = open<AcquisitionBillWindow>();
        auto *f = w->frame();
        // The window opens on monthBefore(today) to today, shown in y/M/d form without leading
        // zeros.
        QCOMPARE(f->minDateEdit()->text(), QStringLiteral("2024/2/29"));
        QCOMPARE(f->maxDateEdit()->text(), QStringLiteral("2024/3/31"));
        // Listed are the untallied bill of any date plus the tallied bills inside the window.
        // 2024022801 falls one day short of 2024/2/29 and is left out.
        QCOMPARE(codes(w->list()), (QStringList{"2023033101", "2024022901", "2024033101"}));

        // A start date naming a thirteenth month, then a bad end date: the list stays.
        f->minDateEdit()->setText(QStringLiteral("2024/13/1"));
        // Refresh checks the start date and reports a bad one through the prompter.
        QTest::mouseClick(f->refreshButton(), Qt::LeftButton);
        QCOMPARE(p->lastText(), QStringLiteral("起始日期格式错误？"));
        f->minDateEdit()->setText(QStringLiteral("2024-03-01"));
        f->maxDateEdit()->setText(QStringLiteral("2024/3/32"));
        QTest::mouseClick(f->refreshButton(), Qt::LeftButton);
        QCOMPARE(p->lastText(), QStringLiteral("终止日期格式错误？"));
        // Both refusals leave the three bills that were listed before them.
        QCOMPARE(w->list()->recordCount(), 3);
        // A window whose start lies after its end lists only the untallied bills.
        f->maxDateEdit()->setText(QStringLiteral("2024/1/1"));
        // Focus goes to the end edit first, as a clerk's Enter would come from there.
        f->maxDateEdit()->setFocus();
        QTest::keyClick(f->maxDateEdit(), Qt::Key_Return); // Enter refreshes too
        // With a start of 2024/3/1 after an end of 2024/1/1, no tallied bill can fall inside the
        // window. That leaves only 2023033101, which is untallied.
        QCOMPARE(codes(w->list()), QStringList{"2023033101"});
    }

    void appendTwiceDeleteAndSave()
    {
        ScopedScriptedPrompter p;
        auto w = open<AcquisitionBillWindow>();
        auto *f = w->frame();
        // An empty list has no current bill, so 登帐 is hidden and the editors are disabled.
        QVERIFY(w->list()->isEmpty());
        QVERIFY(!shown(f->tallyButton()));
        QVERIFY(!w->editorOf("Name")->isEnabled());
        // Two Appends give consecutive codes from today plus a two-digit counter, 01 then 02, and
        // the second becomes current.
        QTest::mouseClick(f->appendButton(), Qt::LeftButton);
        QTest::mouseClick(f->appendButton(), Qt::LeftButton);
        QCOMPARE(codes(w->list()), (QStringList{"2024033101", "2024033102"}));
        // Append fills Controller and BuyDate without any input; the date is the pinned today.
        QCOMPARE(w->list()->asString("Controller"), QStringLiteral("王制单"));
        QCOMPARE(w->list()->asDate("BuyDate"), today);
        QVERIFY(w->editorOf("Name")->isEnabled());
        QVERIFY(shown(f->tallyButton()) && shown(f->printButton()) && shown(f->deleteButton()));
        // Typing into the editor edits the current bill.
        w->editorOf("Name")->setFocus();
        // The text goes into the second bill, the current one, which Delete then removes.
        QTest::keyClicks(w->editorOf("Name"), QStringLiteral("PC100"));
        QTest::mouseClick(f->deleteButton(), Qt::LeftButton); // the second, unsaved bill
        QTest::mouseClick(f->saveButton(), Qt::LeftButton);
        // Deleting an unsaved bill and then saving raises no question and no message.
        QVERIFY(p->shown.empty());
        QCOMPARE(c().scalar("SELECT count(*) FROM Asset_Add").toInt(), 1);
        // Only the first bill reaches the table; the deleted one was never written.
        QCOMPARE(c().scalar("SELECT Code FROM Asset_Add").toString(), QStringLiteral("2024033101"));

        // A tallied bill cannot be deleted.
        c().exec("UPDATE Asset_Add SET State=1");
        // Refresh rereads the row, so the frame now sees State 1 and treats the bill as tallied.
        QTest::mouseClick(f->refreshButton(), Qt::LeftButton);
        QTest::mouseClick(f->deleteButton(), Qt::LeftButton); // hidden: nothing happens
        // removeCurrent is the action behind Delete. Called directly, it still checks the state
        // and refuses.
        f->removeCurrent();
        QCOMPARE(p->lastText(), QStringLiteral("单据已登帐，不可删除！"));
        QCOMPARE(c().scalar("SELECT count(*) FROM Asset_Add").toInt(), 1);
        QVERIFY(!w->editorOf("Name")->isEnabled());
        QVERIFY(!shown(f->tallyButton()));
        // Tallied rows are painted in UiLook::Cream, checked here on the grid's first column.
        QCOMPARE(f->grid()->model()->index(0, 0).data(Qt::BackgroundRole).value<QColor>(), UiLook::Cream);
    }

    // Refresh with changes pending: Yes whose save fails keeps everything;
    // No drops the changes; a title click sorts the list.
    void refreshQuestionAndSort()
    {
        // One untallied and one tallied repair bill, both inside the window, so the list holds
        // two.
        addBill("Asset_Service", "2024033001", "ServiceDate", QDate(2024, 3, 30), 0);
        addBill("Asset_Service", "2024033002", "ServiceDate", QDate(2024, 3, 30), 1);
        ScopedScriptedPrompter p;
        auto w = open<RepairBillWindow>();
        auto *f = w->frame();
        w->list()->first();
        // Editing and posting the first bill leaves it pending, so refresh must ask before it
        // rereads.
        w->list()->setValue("ServiceDept", QStringLiteral("修理厂"));
        w->list()->post();
        db->owner().exec("DROP TABLE Asset_Service"); // the fault: only the owner may drop a table
        // The scripted prompter hands out queued answers in order. Yes here makes refresh attempt
        // the save.
        p->answers.push_back(Prompter::Yes);
        // refresh returns false when the save it was told to make fails, and it does not reread.
        QVERIFY(!f->refresh());
        // Exactly two prompts appear: the save question and the failure message.
        QCOMPARE(p->texts().size(), 2);
        QCOMPARE(p->texts().front(), QStringLiteral("数据已经修改，需要保存吗？"));
        // The failure says why beneath the headline: here the engine's own words.
        QVERIFY2(p->texts().back().startsWith(QStringLiteral("保存失败！\n")) && p->texts().back().contains(QStringLiteral("Asset_Service"), Qt::CaseInsensitive),
                 qPrintable(p->lastText()));
        // The list, the edited value and the pending state all survive the failed save.
        QCOMPARE(w->list()->recordCount(), 2);
        QCOMPARE(w->list()->asString("ServiceDept"), QStringLiteral("修理厂"));
        QVERIFY(f->hasPendingChanges());
        // Cancel on the close question keeps the window: queryClose returns false and the edit
        // stays pending.
        p->answers.push_back(Prompter::Cancel);
        QVERIFY(!f->queryClose());
        QVERIFY(f->hasPendingChanges());

        // Clicking the first column's title toggles the order. The first click puts 2024033002
        // first, and the second restores ascending code order.
        f->grid()->clickTitle(0);
        QCOMPARE(codes(w->list()), (QStringList{"2024033002", "2024033001"}));
        f->grid()->clickTitle(0);
        QCOMPARE(codes(w->list()), (QStringList{"2024033001", "2024033002"}));
    }

    void comboListsFromTheRegister()
    {
        // Staff rows are set up as the owner: Code is written only by the server's staff functions.
        db->owner().exec("INSERT INTO Staffer (Code, Name) VALUES ('002', 'Zhao'), ('001', 'Wang')");
        // A single department, so LoanDept's list must be exactly Office.
        c().exec("INSERT INTO Department (Id, Code, Name) VALUES ('0001', '01', 'Office')");
        auto w = open<LoanBillWindow>();
        // Collects a combo's item texts and skips empty entries. It gives an empty list for a
        // widget that is not a QComboBox.
        auto items = [](QWidget *combo) {
            auto *c = qobject_cast<QComboBox *>(combo);
            QStringList out;
            for (int i = 0; c && i < c->count(); ++i)
                if (!c->itemText(i).isEmpty())
                    out << c->itemText(i);
            return out;
        };
        // Reads Staffer names in the given order straight from the table; these are the reference
        // lists the combos are checked against.
        auto names = [this](const QString &order) {
            QStringList out;
            QSqlQuery q = c().query(QStringLiteral("SELECT Name FROM Staffer ORDER BY ") + order);
            while (q.next())
                out << q.value(0).toString();
            return out;
        };
        const QStringList byName = names("Name"), byCode = names("Code");
        // By name Wang precedes Zhao, and by code 001 also precedes 002. The two orders therefore
        // agree until Zhao's code is changed below.
        QVERIFY(byName.indexOf("Wang") < byName.indexOf("Zhao"));
        // The loan window fills both of its staff combos ordered by name.
        QCOMPARE(items(w->editorOf("Loaner")), byName);
        QCOMPARE(items(w->editorOf("Loankeeper")), byName);
        QCOMPARE(items(w->editorOf("LoanDept")), QStringList{"Office"});
        auto back = open<LoanReturnBillWindow>();
        QCOMPARE(items(back->editorOf("Backer")), byCode);
        // With Zhao's code now 000, the code order puts Zhao first while the name order does not,
        // which tells the two sorts apart.
        db->owner().exec("UPDATE Staffer SET Code='000' WHERE Name='Zhao'");
        auto back2 = open<LoanReturnBillWindow>();
        QCOMPARE(items(back2->editorOf("BackKeeper")).first(), QStringLiteral("Zhao")); // the return windows order by code
        QCOMPARE(items(back->editorOf("Backer")), byCode); // an open window keeps the list it read
    }

    void closeQuestion_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("saveFails");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<int>("billsAfter");
        // billsAfter is the Asset_Discard row count after the answer. The value -1 skips the
        // count, because that table has been dropped.
        QTest::newRow("cancel stays") << int(Prompter::Cancel) << false << false << 0;
        QTest::newRow("no drops") << int(Prompter::No) << false << true << 0;
        QTest::newRow("yes saves") << int(Prompter::Yes) << false << true << 1;
        QTest::newRow("yes, save fails: stays") << int(Prompter::Yes) << true << false << -1;
    }
    void closeQuestion()
    {
        QFETCH(int, answer);
        QFETCH(bool, saveFails);
        QFETCH(bool, closes);
        QFETCH(int, billsAfter);
        ScopedScriptedPrompter p;
        auto w = open<WriteOffBillWindow>();
        // An appended, unsaved bill is what makes the close question appear.
        QTest::mouseClick(w->frame()->appendButton(), Qt::LeftButton);
        if (saveFails)
            db->owner().exec("DROP TABLE Asset_Discard"); // the fault: only the owner may drop a table
        // The int data column is cast back to the prompter's Answer enum.
        p->answers.push_back(Prompter::Answer(answer));
        // queryClose returns whether the window may close; Cancel and a failed save both give
        // false.
        QCOMPARE(w->queryClose(), closes);
        QCOMPARE(p->shown.front().text, QStringLiteral("数据已经修改，需要保存吗？"));
        // The title names the window that asks.
        QCOMPARE(p->shown.front().title, QStringLiteral("提示信息 — 物品销账单维护"));
        if (billsAfter >= 0)
            QCOMPARE(c().scalar("SELECT count(*) FROM Asset_Discard").toInt(), billsAfter);
        // Cancel and a failed save keep what was typed.
        QCOMPARE(w->frame()->hasPendingChanges(), !closes);
        if (saveFails)
            QVERIFY2(p->lastText().startsWith(QStringLiteral("保存失败！\n")) && p->lastText().contains(QStringLiteral("Asset_Discard"), Qt::CaseInsensitive),
                     qPrintable(p->lastText()));
    }

    void acquisitionTally()
    {
        // A type tree with root 00 and child 0001, which the Type editor can pick by key.
        c().exec("INSERT INTO AssetType (Id, Code, Name, Parent_Id) VALUES ('00','00','全部',NULL)");
        c().exec("INSERT INTO AssetType (Id, Code, Name, Parent_Id) VALUES ('0001','01','电脑','00')");
        // Five existing items, 00010001 to 00010005: the type key followed by a four-digit,
        // zero-padded number.
        for (int i = 1; i <= 5; ++i)
            item(QStringLiteral("0001%1").arg(i, 4, 10, QLatin1Char('0')), 0);
        ScopedScriptedPrompter p;
        auto w = open<AcquisitionBillWindow>();
        auto *f = w->frame();
        QTest::mouseClick(f->appendButton(), Qt::LeftButton);
        w->editorOf("Name")->setFocus();
        QTest::keyClicks(w->editorOf("Name"), QStringLiteral("PC100"));
        // Without a quantity: refused after the bill's edits were saved.
        QTest::mouseClick(f->tallyButton(), Qt::LeftButton);
        // Exactly one message appears, so the save made before this check raised none.
        QCOMPARE(p->texts(), QStringList{"增加数量为0，不可登帐！"});
        QCOMPARE(c().scalar("SELECT Name FROM Asset_Add").toString(), QStringLiteral("PC100"));
        w->editorOf("AddNumber")->setFocus();
        QTest::keyClicks(w->editorOf("AddNumber"), QStringLiteral("3"));
        QTest::mouseClick(f->tallyButton(), Qt::LeftButton);
        QCOMPARE(p->lastText(), QStringLiteral("资产类型为空，不可登帐！"));
        auto *type = qobject_cast<LookupTreeCombo *>(w->editorOf("Type"));
        // pickKey selects the type by its Id and reports whether the tree holds that key.
        QVERIFY(type && type->pickKey(QStringLiteral("0001")));
        snapshot(w.get(), QStringLiteral("window-acquisition"));
        // Clearing the prompter lets the next check demand that the tally said nothing at all.
        p->clear();
        QTest::mouseClick(f->tallyButton(), Qt::LeftButton);
        QVERIFY2(p->shown.empty(), qPrintable(p->texts().join(',')));
        QCOMPARE(c().scalar("SELECT State FROM Asset_Add").toInt(), 1);
        // With AddNumber 3, the tally makes three items numbered on from the highest existing one
        // under type 0001: 00010006 to 00010008. Only the items it made carry an Add_Id.
        QSqlQuery q = c().query("SELECT Code FROM Asset WHERE Add_Id IS NOT NULL ORDER BY Code");
        QStringList made;
        while (q.next())
            made << q.value(0).toString();
        QCOMPARE(made, (QStringList{"00010006", "00010007", "00010008"}));
        // The bill shows as tallied at once.
        QCOMPARE(w->list()->asInt("State"), 1);
        QVERIFY(!w->editorOf("Name")->isEnabled());
        QVERIFY(!shown(f->tallyButton()) && !shown(f->deleteButton()));
        QVERIFY(shown(f->printButton())); // a tallied bill prints again
        // The focus the hidden 登帐 had goes to the bill list, not on to 退出.
        QCOMPARE(w->focusWidget(), f->grid());
        // Tallying it again is refused.
        f->tally();
        QCOMPARE(p->lastText(), QStringLiteral("单据已登帐，不可再次登帐！"));
    }

    void tallyWhoseSaveFailsStops()
    {
        ScopedScriptedPrompter p;
        auto w = open<RepairBillWindow>();
        const qint64 a = item("A1", 0);
        QTest::mouseClick(w->frame()->appendButton(), Qt::LeftButton);
        // pickAsset supplies the answer the choose button gets. An id picks that item, and an
        // empty optional acts as the picker's 返回.
        w->pickAsset = [a] { return std::optional<qint64>(a); };
        QTest::mouseClick(w->chooseAssetButton(), Qt::LeftButton);
        db->owner().exec("DROP TABLE Asset_Service"); // the fault: only the owner may drop a table
        // Tally saves the bill first. That save fails here, and the tally stops there with only
        // the failure message.
        QTest::mouseClick(w->frame()->tallyButton(), Qt::LeftButton);
        QCOMPARE(p->texts().size(), 1);
        QVERIFY2(p->lastText().startsWith(QStringLiteral("保存失败！\n")) && p->lastText().contains(QStringLiteral("Asset_Service"), Qt::CaseInsensitive),
                 qPrintable(p->lastText()));
        // The pick is kept in the unsaved bill and the item's State stays 0, so no part of the
        // tally ran.
        QVERIFY(w->frame()->hasPendingChanges());
        QCOMPARE(w->list()->asInt("AssetId"), a);
        QCOMPARE(assetValue(a, "State").toInt(), 0);
    }

    // A tally the register refuses midway says why beneath "保存失败！", and
    // leaves the bill untallied.
    void tallyFailureSaysWhy()
    {
        c().exec("INSERT INTO AssetType (Id, Code, Name, Parent_Id) VALUES ('0001','01','电脑',NULL)");
        // A saved, untallied bill with a type and a quantity, so every check made before the
        // register writes passes.
        c().exec("INSERT INTO Asset_Add (Code, Name, Type, AddNumber, BuildDate, State) VALUES ('2024033101', 'PC', '0001', 2, '2024-03-31 00:00:00', 0)");
        ScopedScriptedPrompter p;
        auto w = open<AcquisitionBillWindow>();
        // locate moves the current row to the bill and reports whether it found one.
        QVERIFY(w->list()->locate("Code", "2024033101"));
        // Dropping Asset makes the tally's own writes fail after its save has succeeded.
        db->owner().exec("DROP TABLE Asset"); // the fault: only the owner may drop a table
        QTest::mouseClick(w->frame()->tallyButton(), Qt::LeftButton);
        QCOMPARE(p->texts().size(), 1);
        QVERIFY2(p->lastText().startsWith(QStringLiteral("保存失败！\n")) && p->lastText().contains(QStringLiteral("asset"), Qt::CaseInsensitive),
                 qPrintable(p->lastText()));
        // The bill's State stays 0 and the bill stays editable, so it can be tallied again later.
        QCOMPARE(c().scalar("SELECT State FROM Asset_Add").toInt(), 0);
        QVERIFY(w->frame()->currentEditable());
    }

    // The three windows that pick one item: Append values, the pick, the
    // refusal without an item, and what the tally writes.
    void oneItemWindows_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("noItem");
        QTest::addColumn<int>("itemState");
        // itemState is the State each tally writes to the picked item: 4 for a write-off, 2 for a
        // loan and 3 for a repair.
        QTest::newRow("write-off") << int(BillKind::WriteOff) << "没有选定销账资产，不可登帐！" << 4;
        QTest::newRow("loan") << int(BillKind::Loan) << "没有选定借出资产，不可登帐！" << 2;
        QTest::newRow("repair") << int(BillKind::Repair) << "没有选定维修资产，不可登帐！" << 3;
    }
    void oneItemWindows()
    {
        QFETCH(int, kind);
        QFETCH(QString, noItem);
        QFETCH(int, itemState);
        ScopedScriptedPrompter p;
        // Held as the common BillWindow, which gives every kind frame(), list(), pickAsset and
        // chooseAssetButton().
        std::unique_ptr<BillWindow> w;
        if (BillKind(kind) == BillKind::WriteOff)
            w = open<WriteOffBillWindow>();
        else if (BillKind(kind) == BillKind::Loan)
            w = open<LoanBillWindow>();
        else
            w = open<RepairBillWindow>();
        auto *f = w->frame();
        QTest::mouseClick(f->appendButton(), Qt::LeftButton);
        // The choose button is enabled on an editable bill.
        QVERIFY(w->chooseAssetButton()->isEnabled());
        if (BillKind(kind) == BillKind::Loan) {
            QCOMPARE(w->list()->asString("Loankeeper"), QStringLiteral("王制单"));
            QCOMPARE(w->list()->asDate("LoanDate"), today);
        } else if (BillKind(kind) == BillKind::Repair) {
            QCOMPARE(w->list()->asDate("ServiceDate"), today);
            // Append leaves Deliver empty on a repair bill.
            QVERIFY(w->list()->isNull("Deliver"));
        } else {
            QCOMPARE(w->list()->asString("Controller"), QStringLiteral("王制单"));
            QCOMPARE(w->list()->asDate("DecDate"), today);
        }
        // With no item picked, the tally is refused with the window's own message.
        QTest::mouseClick(f->tallyButton(), Qt::LeftButton);
        QCOMPARE(p->lastText(), noItem);

        // "返回" in the picker leaves the bill as it was.
        w->pickAsset = [] { return std::optional<qint64>(); };
        QTest::mouseClick(w->chooseAssetButton(), Qt::LeftButton);
        QVERIFY(w->list()->isNull("AssetId"));
        // An item acquired after the window opened shows its fields when picked.
        const qint64 a = item("NEW1", 1);
        w->pickAsset = [a] { return std::optional<qint64>(a); };
        QTest::mouseClick(w->chooseAssetButton(), Qt::LeftButton);
        // The repair window names its item-code editor Assetcode; the other windows use AssetCode.
        QCOMPARE(qobject_cast<QLineEdit *>(w->editorOf(kind == int(BillKind::Repair) ? "Assetcode" : "AssetCode"))->text(), QStringLiteral("NEW1"));
        if (BillKind(kind) == BillKind::Loan) {
            // The loan's borrowing department and user, which its tally copies onto the item.
            w->list()->setValue("LoanDept", QStringLiteral("借用部门"));
            w->list()->setValue("Loaner", QStringLiteral("李四"));
        }
        p->clear();
        QTest::mouseClick(f->tallyButton(), Qt::LeftButton);
        QVERIFY2(p->shown.empty(), qPrintable(p->texts().join(',')));
        // Each tally sets the item's State to the row's itemState and keeps the item's keeper.
        QCOMPARE(assetValue(a, "State").toInt(), itemState);
        QCOMPARE(assetValue(a, "keeper").toString(), QStringLiteral("原保管"));
        if (BillKind(kind) == BillKind::Loan) {
            QCOMPARE(assetValue(a, "Department").toString(), QStringLiteral("借用部门"));
            QCOMPARE(assetValue(a, "User").toString(), QStringLiteral("李四"));
            // The loan list paints its tallied row in this green rather than in UiLook::Cream.
            QCOMPARE(f->grid()->model()->index(0, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(192, 220, 192));
        } else {
            // Only the loan moves Department; a write-off or a repair leaves 原部门 in place.
            QCOMPARE(assetValue(a, "Department").toString(), QStringLiteral("原部门"));
        }
        QCOMPARE(w->list()->asInt("State"), 1);
        snapshot(w.get(), QStringLiteral("window-%1").arg(kind));
        // Once the bill is tallied its item can no longer be changed: the choose button is
        // disabled and 登帐 is hidden.
        QVERIFY(!w->chooseAssetButton()->isEnabled());
        QVERIFY(!shown(f->tallyButton()));
    }

    // The two return windows: what they list, no Append/Delete/Print, the
    // refusal without a date, and the item back in normal use.
    void returnWindows_data()
    {
        QTest::addColumn<bool>("loan");
        QTest::newRow("loan return") << true;
        QTest::newRow("repair completion") << false;
    }
    void returnWindows()
    {
        QFETCH(bool, loan);
        const QString table = loan ? "Asset_Loan" : "Asset_Service";
        const QString dateCol = loan ? "LoanDate" : "ServiceDate";
        // The item starts in the state that its loan or repair tally gives it, 2 or 3.
        const qint64 a = item("OUT1", loan ? 2 : 3);
        addBill(table, "2020010101", dateCol, QDate(2020, 1, 1), 1, a); // out for years: listed
        addBill(table, "2020010102", dateCol, QDate(2020, 1, 1), 3, a); // closed long ago: not listed
        addBill(table, "2024033001", dateCol, QDate(2024, 3, 30), 0, a); // not tallied yet: not listed
        // A bill in State 2 is listed as well, as the list check below shows.
        addBill(table, "2024033002", dateCol, QDate(2024, 3, 30), 2, a);
        ScopedScriptedPrompter p;
        std::unique_ptr<BillWindow> w;
        if (loan)
            w = open<LoanReturnBillWindow>();
        else
            w = open<RepairCompletionBillWindow>();
        auto *f = w->frame();
        // Only bills in States 1 and 2 are listed, however old they are; bills in States 0 and 3
        // are not.
        QCOMPARE(codes(w->list()), (QStringList{"2020010101", "2024033002"}));
        // The return windows have no Append, Delete or Print buttons at all, so the frame returns
        // null for each of them.
        QVERIFY(!f->appendButton() && !f->deleteButton() && !f->printButton());
        QCOMPARE(f->legendLabels().size(), 4);
        QCOMPARE(qobject_cast<QLineEdit *>(w->editorOf("AssetCode"))->text(), QStringLiteral("OUT1"));
        // Only the return date can be edited; the bill's code cannot.
        QVERIFY(w->editorOf("BackDate")->isEnabled());
        QVERIFY(!w->editorOf("Code")->isEnabled());
        snapshot(w.get(), loan ? QStringLiteral("window-loanreturn") : QStringLiteral("window-completion"));
        QTest::mouseClick(f->tallyButton(), Qt::LeftButton);
        // Each window words its own refusal for a missing date.
        QCOMPARE(p->lastText(), loan ? QStringLiteral("没有指定归还日期，不可登帐！") : QStringLiteral("没有指定取回日期，不可登帐！"));
        // Saving a date without tallying keeps the bill out.
        auto *back = qobject_cast<DateEdit *>(w->editorOf("BackDate"));
        back->setFocus();
        QTest::keyClicks(back, QStringLiteral("2024/3/31"));
        // Saving writes BackDate but leaves State at 1, so only a tally closes the bill.
        QTest::mouseClick(f->saveButton(), Qt::LeftButton);
        QCOMPARE(c().scalar(QStringLiteral("SELECT State FROM %1 WHERE Code='2020010101'").arg(table)).toInt(), 1);
        QVERIFY(!c().scalar(QStringLiteral("SELECT BackDate FROM %1 WHERE Code='2020010101'").arg(table)).isNull());
        p->clear();
        QTest::mouseClick(f->tallyButton(), Qt::LeftButton);
        QVERIFY2(p->shown.empty(), qPrintable(p->texts().join(',')));
        // The tally closes the bill with State 3, which is a state the list leaves out.
        QCOMPARE(c().scalar(QStringLiteral("SELECT State FROM %1 WHERE Code='2020010101'").arg(table)).toInt(), 3);
        // The item is back in normal use: State 0, Department and User cleared, keeper kept.
        QCOMPARE(assetValue(a, "State").toInt(), 0);
        QCOMPARE(assetValue(a, "Department").toString(), QString());
        QCOMPARE(assetValue(a, "User").toString(), QString());
        QCOMPARE(assetValue(a, "keeper").toString(), QStringLiteral("原保管"));
        // The closed bill stays in view, current, in the closed colour, until the next Refresh.
        QCOMPARE(w->list()->asString("Code"), QStringLiteral("2020010101"));
        QCOMPARE(w->list()->asInt("State"), 3);
        QCOMPARE(f->grid()->model()->index(w->list()->currentRow(), 0).data(Qt::BackgroundRole).value<QColor>(), UiLook::Cream);
        QVERIFY(!w->editorOf("BackDate")->isEnabled());
        QVERIFY(!shown(f->tallyButton()));
        // Refresh rereads the list with its filter, which drops the closed bill.
        QTest::mouseClick(f->refreshButton(), Qt::LeftButton);
        QCOMPARE(codes(w->list()), QStringList{"2024033002"});
    }

    void transferLinesSaveAndTally()
    {
        // T1 starts in State 0 and T2 in State 1; the tally sets both to 1.
        const qint64 a = item("T1", 0), b = item("T2", 1);
        ScopedScriptedPrompter p;
        auto w = open<TransferBillWindow>();
        auto *f = w->frame();
        QTest::mouseClick(f->appendButton(), Qt::LeftButton);
        // The new bill already has an Id, which its lines refer to as MoveId.
        QVERIFY(w->list()->asInt("Id") > 0);
        QVERIFY(shown(w->addLineButton()));
        QVERIFY(!w->editorOf("keeper")->isEnabled()); // no line yet
        QTest::mouseClick(f->tallyButton(), Qt::LeftButton);
        QCOMPARE(p->lastText(), QStringLiteral("没有选定调拨资产，不可登帐！"));

        // ToDept is the department the tally moves every line's item into.
        w->list()->setValue("ToDept", QStringLiteral("新部门"));
        w->list()->post();
        // Each pass sets the picker's answer and adds a line for that item, so the last one added,
        // T2, is current afterwards.
        for (qint64 id : {a, b}) {
            w->pickAsset = [id] { return std::optional<qint64>(id); };
            QTest::mouseClick(w->addLineButton(), Qt::LeftButton);
        }
        QCOMPARE(w->lines()->recordCount(), 2);
        QVERIFY(w->editorOf("keeper")->isEnabled());
        QCOMPARE(w->lines()->asString("Assetcode"), QStringLiteral("T2"));
        snapshot(w.get(), QStringLiteral("window-transfer"));
        // The apostrophe in this value must survive both save and tally unchanged, as the later
        // check on T2's keeper shows.
        w->lines()->setValue("keeper", QStringLiteral("O'Brien"));
        w->lines()->post();
        QVERIFY(w->lines()->locate("AssetId", a));
        QCOMPARE(w->lines()->asString("keeper"), QStringLiteral("原保管")); // a new line starts with its item's
        // Emptying T1's keeper on its line is what makes the tally clear that item's keeper.
        w->lines()->setValue("keeper", QString());
        w->lines()->post();
        QTest::mouseClick(f->saveButton(), Qt::LeftButton);
        // Save writes the bill and both lines; each line points at the bill through MoveId.
        const qint64 billId = c().scalar("SELECT Id FROM Asset_Move").toLongLong();
        QCOMPARE(c().scalar("SELECT count(*) FROM Asset_Move_Item WHERE MoveId=?", {billId}).toInt(), 2);
        p->clear();
        QTest::mouseClick(f->tallyButton(), Qt::LeftButton);
        QVERIFY2(p->shown.empty(), qPrintable(p->texts().join(',')));
        QCOMPARE(assetValue(a, "State").toInt(), 1);
        QCOMPARE(assetValue(a, "Department").toString(), QStringLiteral("新部门"));
        QCOMPARE(assetValue(a, "keeper").toString(), QString()); // a line whose keeper was emptied clears it
        QCOMPARE(assetValue(b, "keeper").toString(), QStringLiteral("O'Brien"));
        for (qint64 id : {a, b}) // what no line changed stays the item's own
            QCOMPARE(assetValue(id, "Place").toString(), QStringLiteral("原位置"));
        // Once the bill is tallied, both line buttons are hidden and the line editors are
        // disabled.
        QVERIFY(!shown(w->addLineButton()) && !shown(w->deleteLineButton()));
        QVERIFY(!w->editorOf("keeper")->isEnabled());
    }

    // The item fields beside bills: those of the items the listed bills
    // name, read when the list is; and a picked item's as the register holds
    // it at the pick, also when another desk changed it after the window
    // opened.
    void itemFieldsOfListedAndPickedItems()
    {
        const qint64 a = item("A1", 1), b = item("B1", 1);
        // Bill 11 is untallied and dated inside the window, while bill 12 is tallied and a year
        // older. So only bill 11 is listed at first.
        c().exec("INSERT INTO Asset_Move (Id, Code, BuildDate, State) VALUES (11, '2024033001', ?, 0)", {QDateTime(QDate(2024, 3, 30), QTime(0, 0))});
        c().exec("INSERT INTO Asset_Move_Item (MoveId, AssetId) VALUES (11, ?)", {a});
        c().exec("INSERT INTO Asset_Move (Id, Code, BuildDate, State) VALUES (12, '2023010101', ?, 1)", {QDateTime(QDate(2023, 1, 1), QTime(0, 0))});
        c().exec("INSERT INTO Asset_Move_Item (MoveId, AssetId) VALUES (12, ?)", {b});
        // An untallied loan bill naming B1, whose item code the loan window must show on opening.
        addBill("Asset_Loan", "2024033002", "LoanDate", QDate(2024, 3, 30), 0, b);
        ScopedScriptedPrompter p;
        auto loans = open<LoanBillWindow>();
        QCOMPARE(qobject_cast<QLineEdit *>(loans->editorOf("AssetCode"))->text(), QStringLiteral("B1"));

        auto w = open<TransferBillWindow>();
        QCOMPARE(codes(w->list()), QStringList{"2024033001"});
        QCOMPARE(w->lines()->recordCount(), 1);
        // The lines grid shows the item's code and name in its first two columns, read together
        // with the list.
        QCOMPARE(w->linesGrid()->model()->index(0, 0).data().toString(), QStringLiteral("A1"));
        QCOMPARE(w->linesGrid()->model()->index(0, 1).data().toString(), QStringLiteral("物品A1"));

        // A second connection acts as another desk and changes B1 behind the window's back.
        auto other = db->openAnother();
        other->exec("UPDATE Asset SET Name='新名称', Model='M9' WHERE Id=?", {b});
        w->pickAsset = [b] { return std::optional<qint64>(b); };
        QTest::mouseClick(w->addLineButton(), Qt::LeftButton);
        QCOMPARE(w->lines()->recordCount(), 2);
        QCOMPARE(w->lines()->asString("Assetcode"), QStringLiteral("B1"));
        // The new line carries the name as the register holds it at the pick, not as it was when
        // the window opened.
        QCOMPARE(w->lines()->asString("Name"), QStringLiteral("新名称"));
        QCOMPARE(qobject_cast<QLineEdit *>(w->editorOf("Model"))->text(), QStringLiteral("M9"));
        QCOMPARE(w->linesGrid()->model()->index(0, 0).data().toString(), QStringLiteral("A1")); // the first line still shows its item

        // A wider date window lists last year's bill with its line and item.
        w->frame()->minDateEdit()->setText(QStringLiteral("2023/1/1"));
        // The added line is pending, so refresh asks whether to save, and Yes saves it before
        // rereading.
        p->answers.push_back(Prompter::Yes);
        QVERIFY(w->frame()->refresh());
        QCOMPARE(codes(w->list()), (QStringList{"2023010101", "2024033001"}));
        // Moving the current bill reloads the lines for it. Bill 12 has one line, and its item
        // shows the changed name.
        QVERIFY(w->list()->locate("Id", 12));
        QCOMPARE(w->lines()->recordCount(), 1);
        QCOMPARE(w->lines()->asString("Name"), QStringLiteral("新名称"));
        QVERIFY(w->list()->locate("Id", 11));
        QCOMPARE(w->lines()->recordCount(), 2); // the line added and saved before the refresh
    }

    // Item fields the register cannot give are the error report, not a note.
    void itemFieldsNotReadAreAnError()
    {
        addBill("Asset_Loan", "2024033002", "LoanDate", QDate(2024, 3, 30), 0, item("B1", 1));
        ScopedScriptedPrompter p;
        auto loans = open<LoanBillWindow>();
        // Opening the window reads the items without raising any message.
        QVERIFY(p->shown.empty());
        db->owner().exec(QStringLiteral("ALTER TABLE Asset RENAME TO AssetGone")); // the fault: the owner's to make
        // The refresh still succeeds and lists the bill; only the item read fails.
        QVERIFY(loans->frame()->refresh());
        QCOMPARE(codes(loans->list()), QStringList{"2024033002"});
        // That failure arrives as exactly one prompt of kind error, and its text names the missing
        // table.
        QCOMPARE(p->shown.size(), size_t(1));
        QCOMPARE(p->shown[0].kind, QStringLiteral("error"));
        QVERIFY2(p->shown[0].text.contains(QLatin1String("Asset"), Qt::CaseInsensitive), qPrintable(p->shown[0].text));
    }

    void transferDeleteTakesItsLines()
    {
        const qint64 a = item("T1", 0);
        ScopedScriptedPrompter p;
        auto w = open<TransferBillWindow>();
        QTest::mouseClick(w->frame()->appendButton(), Qt::LeftButton);
        w->pickAsset = [a] { return std::optional<qint64>(a); };
        QTest::mouseClick(w->addLineButton(), Qt::LeftButton);
        // Save writes the bill and its one line.
        QTest::mouseClick(w->frame()->saveButton(), Qt::LeftButton);
        QCOMPARE(c().scalar("SELECT count(*) FROM Asset_Move_Item").toInt(), 1);
        // Deleting the saved bill and saving again removes its line rows as well, with no prompt.
        QTest::mouseClick(w->frame()->deleteButton(), Qt::LeftButton);
        QTest::mouseClick(w->frame()->saveButton(), Qt::LeftButton);
        QVERIFY(p->shown.empty());
        QCOMPARE(c().scalar("SELECT count(*) FROM Asset_Move").toInt(), 0);
        QCOMPARE(c().scalar("SELECT count(*) FROM Asset_Move_Item").toInt(), 0);
    }

    // Each print-out is one page of the current bill, saved or not.
    // A tallied bill hides 删除, 打印 and 登帐; every other button of the top
    // bar stays where it was, so a click where 保存 was never lands on 登帐
    // of the next untallied bill, and the way back puts each in its place.
    void topBarButtonsKeepTheirPlaces()
    {
        // One untallied and one tallied write-off bill, so moving the current row flips the bar
        // between its two states.
        addBill("Asset_Discard", "2024033001", "BuildDate", QDate(2024, 3, 30), 0);
        addBill("Asset_Discard", "2024033002", "BuildDate", QDate(2024, 3, 30), 1);
        auto w = open<WriteOffBillWindow>();
        auto *f = w->frame();
        const QList<QToolButton *> buttons = {f->refreshButton(), f->appendButton(), f->deleteButton(), f->saveButton(),
                                              f->printButton(),   f->tallyButton(),  f->closeButton()};
        // Records each button's rectangle in the frame's coordinates, after any pending layout
        // events have run.
        const auto places = [&] {
            QCoreApplication::processEvents(); // the bar lays itself out again
            QList<QRect> out;
            for (QToolButton *b : buttons)
                out << QRect(b->mapTo(f, QPoint(0, 0)), b->size());
            return out;
        };
        QVERIFY(w->list()->locate("Code", "2024033001"));
        // The editable bill's layout is the reference that every later check compares with.
        const QList<QRect> editable = places();
        QVERIFY(shown(f->tallyButton()));
        QVERIFY(w->list()->locate("Code", "2024033002"));
        // On the tallied bill 登帐 and 删除 are hidden, while 保存 and 打印 stay shown.
        QVERIFY(!shown(f->tallyButton()) && !shown(f->deleteButton()));
        QVERIFY(shown(f->saveButton()) && shown(f->printButton()));
        QCoreApplication::processEvents();
        // The buttons that stay shown on both bills keep exactly the same rectangles.
        for (QToolButton *b : {f->refreshButton(), f->appendButton(), f->saveButton(), f->closeButton()})
            QCOMPARE(QRect(b->mapTo(f, QPoint(0, 0)), b->size()), editable.at(buttons.indexOf(b)));
        QVERIFY(w->list()->locate("Code", "2024033001"));
        // Back on the untallied bill, every button, the hidden ones included, returns to its
        // original rectangle.
        QCOMPARE(places(), editable);
    }

    // A save that waits for a lock another program holds: the busy cursor is
    // up from the first moment, the window keeps painting, and what the
    // clerk clicks meanwhile (登帐, the close box) is dropped, not run once
    // the save has gone through. The wait is SQLite's write lock, with the
    // hook the connection calls between its tries. Clicked on
    // 登帐, the tally runs once, after its save: the queued second 登帐 does not.
    void saveWaitingForALock_data()
    {
        QTest::addColumn<bool>("tally");
        QTest::addColumn<QStringList>("told");
        QTest::newRow("save button") << false << QStringList();
        QTest::newRow("tally button") << true << QStringList{"没有选定销账资产，不可登帐！"};
    }
    void saveWaitingForALock()
    {
        QFETCH(bool, tally);
        QFETCH(QStringList, told);
        if (TestDb::currentEngine() != Engine::SQLite)
            QSKIP("the wait is for SQLite's write lock");
        ScopedScriptedPrompter p;
        auto w = open<WriteOffBillWindow>();
        auto *f = w->frame();
        // A new, unsaved write-off bill with no item. Saving it needs the write lock, and a tally
        // of it is refused for the missing item.
        QTest::mouseClick(f->appendButton(), Qt::LeftButton);

        // Waiter is both the application-wide event filter that counts paints of the window and
        // the body of the connection's wait hook.
        struct Waiter : QObject {
            BillWindow *window = nullptr;
            Connection *holder = nullptr;
            int calls = 0, paints = 0;
            bool busyCursor = true;
            // Never consumes an event; it only counts Paint events aimed at the window or at any
            // widget inside it.
            bool eventFilter(QObject *o, QEvent *e) override
            {
                if (e->type() == QEvent::Paint && o->isWidgetType() && (o == window || window->isAncestorOf(static_cast<QWidget *>(o))))
                    ++paints;
                return false;
            }
            // Runs once per retry while the save waits for the lock.
            void step()
            {
                ++calls;
                // busyCursor stays true only if the wait cursor was the override cursor at every
                // call, starting from the first try.
                busyCursor = busyCursor && QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
                // On the first try the clerk's clicks are queued: a press and release at 登帐's
                // centre, a close event and a repaint request. They can reach the window only
                // through events processed during the wait.
                if (calls == 1) {
                    QToolButton *tally = window->frame()->tallyButton();
                    const QPointF at(tally->width() / 2.0, tally->height() / 2.0);
                    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
                        QCoreApplication::postEvent(tally, new QMouseEvent(t, at, tally->mapToGlobal(at), Qt::LeftButton,
                                                                           t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier));
                    QCoreApplication::postEvent(window, new QCloseEvent);
                    window->update();
                }
                BusyGuard::whileWaiting(); // what the main window's hook does
                // On the fourth try the other connection rolls back, which frees the lock so the
                // save goes through. The later check on calls >= 4 relies on this.
                if (calls == 4)
                    holder->rollback();
            }
        } waiter;
        waiter.window = w.get();
        // The holding connection is separate from the clerk's, so its open transaction blocks the
        // clerk's save.
        auto holder = db->openAnother();
        waiter.holder = holder.get();
        holder->begin(); // BEGIN IMMEDIATE: the write lock
        QCoreApplication::instance()->installEventFilter(&waiter);
        // The connection calls the hook between its tries for the write lock.
        Connection::setWaitHook([&waiter] { waiter.step(); });

        // In the tally case the click's own run saves first and then refuses for the missing item,
        // which gives the single expected message.
        QTest::mouseClick(tally ? f->tallyButton() : f->saveButton(), Qt::LeftButton);
        // Lets any events still queued run, so a queued click that had only been delayed would
        // show up in the checks below.
        QCoreApplication::processEvents();
        QCoreApplication::instance()->removeEventFilter(&waiter);
        Connection::setWaitHook({});

        QVERIFY2(waiter.calls >= 4, qPrintable(QString::number(waiter.calls)));
        QVERIFY(waiter.busyCursor);
        // The override cursor is gone once the save ends.
        QVERIFY(!QGuiApplication::overrideCursor());
        QVERIFY2(waiter.paints > 0, "nothing was painted while the save waited");
        // The save went through once the lock was freed, and nothing is left pending.
        QCOMPARE(c().scalar("SELECT count(*) FROM Asset_Discard").toInt(), 1);
        QVERIFY(!f->hasPendingChanges());
        // Neither the clicked 登帐 (it would have said that no item is chosen) nor the close ran.
        QCOMPARE(p->texts(), told);
        QCOMPARE(c().scalar("SELECT State FROM Asset_Discard").toInt(), 0);
        QVERIFY(w->isVisible());
    }

    void printOuts_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("expected");
        // Each row's expected texts must appear on the page. For the acquisition that means the
        // type name, the price formatted as 4,999.50, the quantity with its unit as 3 台, and the
        // signature captions.
        QTest::newRow("acquisition") << int(BillKind::Acquisition) << "物品验收单" << QStringList{"电脑", "4,999.50", "台式机", "3 台", "主管", "检验"};
        QTest::newRow("transfer") << int(BillKind::Transfer) << "物品调拨单" << QStringList{"新部门", "P1", "P2", "第1页", "调入部门签章"};
        QTest::newRow("write-off") << int(BillKind::WriteOff) << "物品销账单" << QStringList{"P1", "报废", "2024年03月31日"};
        QTest::newRow("loan") << int(BillKind::Loan) << "物品借出单" << QStringList{"P1", "物品P1", "2024年03月31日", "2024年04月20日", "借用人"};
        QTest::newRow("repair") << int(BillKind::Repair) << "物品维修单" << QStringList{"P1", "2024年03月31日", "2024年04月20日", "领导签章"};
    }
    void printOuts()
    {
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(QStringList, expected);
        c().exec("INSERT INTO AssetType (Id, Code, Name, Parent_Id) VALUES ('0001','01','电脑',NULL)");
        // Two items, P1 and P2, for the bills that pick items.
        const qint64 p1 = item("P1", 0), p2 = item("P2", 0);
        ScopedScriptedPrompter p;
        std::unique_ptr<BillWindow> w;
        switch (BillKind(kind)) {
        case BillKind::Acquisition: w = open<AcquisitionBillWindow>(); break;
        case BillKind::Transfer: w = open<TransferBillWindow>(); break;
        case BillKind::WriteOff: w = open<WriteOffBillWindow>(); break;
        case BillKind::Loan: w = open<LoanBillWindow>(); break;
        default: w = open<RepairBillWindow>(); break;
        }
        auto *f = w->frame();
        QTest::mouseClick(f->appendButton(), Qt::LeftButton);
        // Two Appends make 2024033102 the current bill, so the page can be checked to hold nothing
        // of 2024033101.
        QTest::mouseClick(f->appendButton(), Qt::LeftButton);
        Dataset *ds = w->list();
        switch (BillKind(kind)) {
        case BillKind::Acquisition:
            ds->setValue("Type", "0001");
            ds->setValue("Name", QStringLiteral("台式机"));
            ds->setValue("Price", 4999.5);
            ds->setValue("AddNumber", 3);
            ds->setValue("Unit", QStringLiteral("台"));
            break;
        case BillKind::Transfer:
            ds->setValue("ToDept", QStringLiteral("新部门"));
            for (qint64 id : {p1, p2}) {
                w->pickAsset = [id] { return std::optional<qint64>(id); };
                // addLine and chooseAsset are the actions behind the buttons, called directly
                // here.
                w->addLine();
            }
            break;
        default:
            w->pickAsset = [p1] { return std::optional<qint64>(p1); };
            w->chooseAsset();
            if (BillKind(kind) == BillKind::WriteOff)
                ds->setValue("DecType", QStringLiteral("报废"));
            if (BillKind(kind) == BillKind::Loan || BillKind(kind) == BillKind::Repair)
                ds->setValue("IntendBackDate", QDate(2024, 4, 20));
            break;
        }
        // The values are posted but not saved, so the print must take them as shown in the window.
        ds->post();
        QList<ReportDocument> docs;
        // The hook receives each document the print produces, so its pages can be read here.
        setReportPreviewHook([&docs](const ReportDocument &d) { docs << d; });
        QTest::mouseClick(f->printButton(), Qt::LeftButton); // never saved: printed as shown
        QVERIFY2(p->shown.empty(), qPrintable(p->texts().join(',')));
        QCOMPARE(docs.size(), 1);
        const ReportDocument doc = docs.front(); // a copy: the second print below grows the list
        // Each print-out fits on a single page.
        QCOMPARE(doc.pageCount(), 1);
        const QStringList texts = doc.pages.front().texts();
        QVERIFY(texts.contains(title));
        QVERIFY2(texts.join('|').contains(QStringLiteral("2024033102")), qPrintable(texts.join('|')));
        QVERIFY(texts.join('|').contains(QStringLiteral("某某单位")));
        for (const QString &e : expected)
            QVERIFY2(texts.join('|').contains(e), qPrintable(e + " in " + texts.join('|')));
        // Every date of a print-out in one form.
        static const QRegularExpression shortDate(QStringLiteral("\\d{4}/\\d{1,2}/\\d{1,2}")), longDate(QStringLiteral("\\d{4}年\\d{1,2}月\\d{1,2}日"));
        // A page may use the y/M/d form or the Chinese year-month-day form, but never both.
        QVERIFY2(!texts.join('|').contains(shortDate) || !texts.join('|').contains(longDate), qPrintable(texts.join('|')));
        // The other bill's values are not printed, and the cursor stays.
        QCOMPARE(ds->asString("Code"), QStringLiteral("2024033102"));
        QVERIFY(!texts.join('|').contains(QStringLiteral("2024033101")));
        QVERIFY(!texts.contains(QStringLiteral("已登帐")));
        // Once tallied it prints again, the same and marked tallied (with no
        // date: the register keeps none for a tally).
        QVERIFY(f->save());
        f->tally();
        QVERIFY2(p->shown.empty(), qPrintable(p->texts().join(',')));
        // After the tally the bill is no longer editable, yet 打印 still prints it.
        QVERIFY(!f->currentEditable());
        QTest::mouseClick(f->printButton(), Qt::LeftButton);
        QCOMPARE(docs.size(), 2);
        const QStringList again = docs.back().pages.front().texts();
        // The second page carries 已登帐, and otherwise the same bill code and expected texts.
        QVERIFY2(again.contains(QStringLiteral("已登帐")), qPrintable(again.join('|')));
        QVERIFY(again.join('|').contains(QStringLiteral("2024033102")));
        for (const QString &e : expected)
            QVERIFY2(again.join('|').contains(e), qPrintable(e + " in " + again.join('|')));
        const QString dir = qEnvironmentVariable("ZENTRAV_BILL_PDF_DIR");
        // With the output directory set, the first, untallied print-out is written as a PDF named
        // after its title.
        if (!dir.isEmpty())
            writeReportPdf(doc, dir + QLatin1Char('/') + title + QStringLiteral(".pdf"));
    }
};

// QTEST_MAIN builds the application object the widgets need and runs each private slot as a test.
QTEST_MAIN(BillWindowsTest)
#include "tst_bills_windows.moc"
