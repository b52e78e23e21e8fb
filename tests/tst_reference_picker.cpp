/*
 * Drives the asset picker dialog against a fresh test database. It checks which items it offers
 * for a category and what chooseAsset returns on confirm, cancel and Escape. The picker is shared
 * between showings, so tests check that it keeps category, sort and current row while still
 * re-reading items, including changes tallied by a separate command-line process. Other tests
 * cover every pick gesture, prefix search and label truncation. chooseAsset runs the picker
 * modally, so each test queues a zero-delay timer first; that timer acts on the dialog from inside
 * its event loop.
 */
#include "common/datagrid.h"
#include "common/datasettree.h"
#include "common/prompter.h"
#include "common/uilook.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "reference/assetpicker.h"
#include "support/cli.h"
#include "support/enginesuite.h"
#include "support/fixtures.h"
#include "support/testdb.h"

#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

// Each test gets its own database from init, and cleanup drops the shared picker before the
// database goes.
class TestAssetPicker : public EngineSuite {
    Q_OBJECT

    void addType(const QString &id, const QString &code, const QString &name, const QVariant &parent)
    {
        // Category ids nest by prefix; a null Parent_Id marks the root.
        db->conn().exec("insert into AssetType (Id, Code, Name, Parent_Id) values (?,?,?,?)", QVariantList{id, code, name, parent});
    }
    qint64 addItem(const QString &code, const QString &type, int state)
    {
        db->conn().exec("insert into Asset (Code, Name, Type, State) values (?,?,?,?)", QVariantList{code, "物品" + code, type, state});
        // The id is read back by code, so item codes in a test must be unique.
        return db->conn().scalar("select Id from Asset where Code=?", QVariantList{code}).toLongLong();
    }
    // The tree is 00 → 0001 → 000101 and 00 → 0002. The items take states 0 to 4, and the tests
    // show only states 0 and 1 offered: S0, S1 and F1, never S2, S3 or S4.
    void fixture()
    {
        addType("00", "00", "全部", QVariant());
        addType("0001", "01", "电脑", "00");
        addType("000101", "0101", "台式机", "0001");
        addType("0002", "02", "家具", "00");
        addItem("S0", "000101", 0);
        addItem("S1", "0001", 1);
        addItem("S2", "000101", 2);
        addItem("S3", "000101", 3);
        addItem("S4", "0002", 4);
        addItem("F1", "0002", 1);
    }
    // The codes as the list shows them, in its order.
    static QStringList listed(Dataset *ds) { return columnTexts(*ds, QStringLiteral("Code")); }
    // zentrav-cli in a process of its own, as another desk would tally.
    void tallyElsewhere(const QString &kind, qint64 bill)
    {
        // Runs the tally command as user Admin against the same database, so its changes reach the
        // picker only through the database.
        QProcess p;
        p.start(cliProgram(),
                QStringList{QStringLiteral("tally"), kind, QString::number(bill), QStringLiteral("--user"), QStringLiteral("Admin")} + db->cliArgs());
        // Up to a minute is allowed; on failure the process's standard error becomes the message.
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, qPrintable(QString::fromUtf8(p.readAllStandardError())));
    }
    // Sorted so that comparisons ignore the dialog's own row order; listed keeps that order.
    static QStringList codes(Dataset *ds)
    {
        QStringList out = columnTexts(*ds, QStringLiteral("Code"));
        out.sort();
        return out;
    }
    // Runs `during` once the picker is up, then clicks a button of it.
    static void whenShown(std::function<void(AssetPickerDialog *)> during, bool confirm)
    {
        // Queued before chooseAsset blocks, this fires inside the modal loop, where the active
        // modal widget is the picker.
        QTimer::singleShot(0, [during, confirm] {
            auto *dlg = qobject_cast<AssetPickerDialog *>(QApplication::activeModalWidget());
            QVERIFY(dlg);
            if (during)
                during(dlg);
            QTest::mouseClick(confirm ? dlg->okButton() : dlg->cancelButton(), Qt::LeftButton);
        });
    }

private slots:
    void init() { OPEN_TEST_DB(db); }
    void cleanup()
    {
        // The shared picker was built on this database's connection, so it is released before the
        // database is reset.
        AssetPickerDialog::releaseShared();
        db.reset();
    }

    void offersOnlyItemsInUseByBranch()
    {
        fixture();
        AssetPickerDialog dlg(&db->conn());
        // The root includes every sub-category, so all three offered items appear.
        QCOMPARE(codes(dlg.items()), (QStringList{"F1", "S0", "S1"}));
        dlg.tree()->selectKey("0001");
        // Category 0001 takes S1 directly and S0 from its child 000101; F1 belongs to 0002.
        QCOMPARE(codes(dlg.items()), (QStringList{"S0", "S1"}));
        dlg.tree()->selectKey("000101");
        QCOMPARE(codes(dlg.items()), (QStringList{"S0"}));
        dlg.tree()->selectKey("00");
        QCOMPARE(codes(dlg.items()), (QStringList{"F1", "S0", "S1"}));
        // The code and name columns stay fixed while the rest scroll.
        QCOMPARE(dlg.grid()->frozenColumns(), 2);
        QCOMPARE(dlg.windowTitle(), QString("选择物品"));
        QVERIFY(!(dlg.windowFlags() & Qt::WindowCloseButtonHint));
    }

    void confirmHandsBackTheCurrentItem()
    {
        fixture();
        const qint64 f1 = db->conn().scalar("select Id from Asset where Code='F1'").toLongLong();
        whenShown([](AssetPickerDialog *d) {
            d->tree()->selectKey("0002");
            QVERIFY(d->items()->locate("Code", "F1"));
        }, true);
        // Confirming returns the id of the current item.
        QCOMPARE(AssetPickerDialog::chooseAsset(&db->conn()), std::optional<qint64>(f1));
        // "返回" hands back nothing.
        whenShown(nullptr, false);
        QCOMPARE(AssetPickerDialog::chooseAsset(&db->conn()), std::nullopt);
        // Escape neither.
        QTimer::singleShot(0, [] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape); });
        QCOMPARE(AssetPickerDialog::chooseAsset(&db->conn()), std::nullopt);
    }

    void keepsItsStateAndReReadsItems()
    {
        fixture();
        whenShown([](AssetPickerDialog *d) {
            d->tree()->selectKey("0001");
            // One click on the code title sorts descending, which the second showing reads back as
            // "Code DESC".
            d->grid()->clickTitle(0);
            QVERIFY(d->items()->locate("Code", "S1"));
        }, true);
        QVERIFY(AssetPickerDialog::chooseAsset(&db->conn()));
        // Meanwhile S0 goes to repair and a new computer arrives.
        db->conn().exec("update Asset set State=3 where Code='S0'");
        addItem("N1", "000101", 0);
        QStringList seen;
        QString current, sort, category;
        whenShown([&](AssetPickerDialog *d) {
            seen = codes(d->items());
            current = d->items()->asString("Code");
            sort = d->items()->sort();
            category = d->tree()->selectedKey();
        }, false);
        AssetPickerDialog::chooseAsset(&db->conn());
        // Sorted codes under 0001 after the changes: S0 is gone and N1 is new, so the rows were
        // read again.
        QCOMPARE(seen, (QStringList{"N1", "S1"}));
        // The current row stays on S1 and is not reset to the first row.
        QCOMPARE(current, QString("S1"));
        QCOMPARE(sort, QString("Code DESC"));
        QCOMPARE(category, QString("0001"));
    }

    // Another desk adds items, moves one and lends one out between two
    // showings: the second showing lists them as the register holds them,
    // in item-code order, in the category chosen before.
    void showsWhatAnotherProcessChanged()
    {
        fixture();
        QStringList first;
        whenShown([&](AssetPickerDialog *d) {
            first = listed(d->items());
            d->tree()->selectKey("0001");
            QVERIFY(d->items()->locate("Code", "S1"));
        }, false);
        AssetPickerDialog::chooseAsset(&db->conn());
        QCOMPARE(first, (QStringList{"F1", "S0", "S1"}));

        Connection &c = db->conn();
        const qint64 s0 = c.scalar("select Id from Asset where Code='S0'").toLongLong();
        const qint64 s1 = c.scalar("select Id from Asset where Code='S1'").toLongLong();
        // An acquisition bill for two desktops in category 000101.
        c.exec("insert into Asset_Add (Code, Type, Name, AddNumber, State) values ('2024031501', '000101', '台式机', 2, 0)");
        const qint64 add = c.scalar("select max(Id) from Asset_Add").toLongLong();
        // Transfer bill 77 moves S0, and its item row gives the new place.
        c.exec("insert into Asset_Move (Id, Code, ToDept, State) values (77, '2024031502', '新部门', 0)");
        c.exec("insert into Asset_Move_Item (MoveId, AssetId, Place) values (77, ?, '二楼')", {s0});
        // A loan bill for S1.
        c.exec("insert into Asset_Loan (Code, AssetId, LoanDate, LoanDept, Loaner, State) values ('2024031503', ?, ?, '借用部门', '李四', 0)",
               {s1, QDateTime(QDate(2024, 3, 15), QTime(0, 0))});
        const qint64 loan = c.scalar("select max(Id) from Asset_Loan").toLongLong();
        // All three bills are tallied in another process, not through this connection.
        tallyElsewhere(QStringLiteral("acquisition"), add);
        tallyElsewhere(QStringLiteral("transfer"), 77);
        tallyElsewhere(QStringLiteral("loan"), loan);

        QStringList again;
        QString place, category;
        whenShown([&](AssetPickerDialog *d) {
            again = listed(d->items());
            category = d->tree()->selectedKey();
            QVERIFY(d->items()->locate("Code", "S0"));
            place = d->items()->asString("Place");
        }, false);
        AssetPickerDialog::chooseAsset(&db->conn());
        QCOMPARE(category, QString("0001"));
        // S1 is no longer offered once its loan is tallied.
        QCOMPARE(again, (QStringList{"0001010004", "0001010005", "S0"})); // numbered on from the three items of the category
        // The place comes from the tallied transfer.
        QCOMPARE(place, QString("二楼"));
    }

    void confirmWithAnEmptyListHandsBackNothing()
    {
        fixture();
        // The confirm runs only after the picker is shown, and S0 is sent to repair before that,
        // so 000101 has nothing to offer.
        whenShown([](AssetPickerDialog *d) { d->tree()->selectKey("000101"); }, true);
        db->conn().exec("update Asset set State=3 where Code='S0'");
        QCOMPARE(AssetPickerDialog::chooseAsset(&db->conn()), std::nullopt);
        // shared returns the same picker that chooseAsset used; its result stays 0 when nothing
        // was picked.
        QCOMPARE(AssetPickerDialog::shared(&db->conn())->pickResult(), 0);
    }

    // However the clerk picks it, the item under the mouse or the current one
    // is handed back: a double click on the frozen code or name column or on a
    // scrolling one, Enter in the grid or beside it in the tree.
    void doubleClickOrEnterPicks_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("column");
        QTest::newRow("double click, frozen code") << "click" << 0;
        QTest::newRow("double click, frozen name") << "click" << 1;
        QTest::newRow("double click, configuration") << "click" << 3;
        QTest::newRow("Enter in the grid") << "enter grid" << 2;
        QTest::newRow("Enter in the tree") << "enter tree" << 0;
    }
    void doubleClickOrEnterPicks()
    {
        QFETCH(QString, how);
        QFETCH(int, column);
        fixture();
        const qint64 s1 = db->conn().scalar("select Id from Asset where Code='S1'").toLongLong();
        // Captures by reference, which is sound because chooseAsset blocks until this has run.
        QTimer::singleShot(0, [&] {
            auto *d = qobject_cast<AssetPickerDialog *>(QApplication::activeModalWidget());
            QVERIFY(d);
            DataGrid *g = d->grid();
            // Making F1 current first means the click cases can only succeed by picking the row
            // under the mouse.
            d->items()->locate("Code", "F1");
            int row = 0;
            // Finds the grid row whose code column shows S1.
            while (row < g->model()->rowCount() && g->model()->index(row, 0).data().toString() != "S1")
                ++row;
            QVERIFY(row < g->model()->rowCount());
            if (how == "click") {
                // The frozen columns are a view of their own laid over the grid.
                QTableView *view = g;
                // For a frozen column, the visible child table view is the overlay that receives
                // the mouse; scrolling columns use the grid itself.
                for (QTableView *v : g->findChildren<QTableView *>())
                    if (column < g->frozenColumns() && v->isVisible())
                        view = v;
                QVERIFY(view != g || column >= g->frozenColumns());
                // Called through QTableView so that the target cell is scrolled into view before
                // its rectangle is taken.
                static_cast<QTableView *>(g)->scrollTo(g->model()->index(row, column));
                const QPoint at = view->visualRect(view->model()->index(row, column)).center();
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
                QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
            } else {
                // The keyboard cases pick the current item, so S1 is made current first.
                d->items()->locate("Code", "S1");
                QWidget *target = how == "enter grid" ? static_cast<QWidget *>(g) : d->tree();
                target->setFocus();
                QTest::keyClick(target, Qt::Key_Return);
            }
        });
        // Should the pick not close the picker, "返回" does, and the test fails instead of waiting.
        QTimer::singleShot(3000, [] {
            if (auto *d = qobject_cast<AssetPickerDialog *>(QApplication::activeModalWidget()))
                d->back();
        });
        QCOMPARE(AssetPickerDialog::chooseAsset(&db->conn()), std::optional<qint64>(s1));
    }

    // Ctrl+F opens the find box empty on the item code each time; it finds the
    // codes that begin with what is typed, not those that merely hold it.
    void findsCodesByPrefix()
    {
        fixture();
        addItem("1S", "0002", 0);
        // The scripted prompter records messages instead of showing them.
        ScopedScriptedPrompter prompts;
        AssetPickerDialog dlg(&db->conn());
        dlg.show();
        // Searches start from F1. In code order 1S, F1, S0, S1, a search for "s" finds S0 and then
        // S1, ignoring case. "1" finds only 1S, since F1 and S1 merely contain it. "S2" exists but
        // is in state 2 and not offered, so it is not found.
        dlg.items()->locate("Code", "F1");
        struct Search { QString typed, found; };
        const QList<Search> searches = {{"s", "S0"}, {"s", "S1"}, {"1", "1S"}, {"S2", ""}};
        for (const Search &s : searches) {
            QString startText, startColumn;
            prompts->clear();
            dlg.activateWindow(); // the closed find box took the activation with it
            QVERIFY(QTest::qWaitForWindowActive(&dlg));
            dlg.grid()->setFocus();
            // Queued before Ctrl+F opens the find box modally; reject then closes the box after
            // the search.
            QTimer::singleShot(0, [&] {
                auto *box = qobject_cast<QDialog *>(QApplication::activeModalWidget());
                QVERIFY(box);
                auto *text = box->findChild<QLineEdit *>();
                auto *column = box->findChild<QComboBox *>();
                startText = text->text();
                startColumn = column->currentText();
                text->setText(s.typed);
                // The find-next button is found by its caption.
                for (QPushButton *b : box->findChildren<QPushButton *>())
                    if (b->text() == "查找下一个")
                        b->click();
                box->reject();
            });
            QTest::keyClick(dlg.grid(), Qt::Key_F, Qt::ControlModifier);
            // The box opens empty even after an earlier search.
            QCOMPARE(startText, QString());
            QCOMPARE(startColumn, QString("物品编号"));
            if (s.found.isEmpty()) {
                // A failed search shows a message quoting the typed text.
                QCOMPARE(prompts->lastText(), QString("没有找到“%1”！").arg(s.typed));
            } else {
                // A successful search shows no message and moves the current row.
                QVERIFY(prompts->shown.empty());
                QCOMPARE(dlg.items()->asString("Code"), s.found);
            }
        }
    }

    void labelsAreCutAtFortyBytes()
    {
        // Thirty two-byte characters make 60 GBK bytes.
        addType("00", "00", QString(30, QChar(u'类')), QVariant());
        AssetPickerDialog dlg(&db->conn());
        const QString label = dlg.tree()->model()->index(0, 0).data().toString();
        // The label is cut to 40 bytes, and the tooltip carries longer text.
        QCOMPARE(UiLook::gbkLength(label), 40);
        QVERIFY(dlg.tree()->model()->index(0, 0).data(Qt::ToolTipRole).toString().size() > label.size());
    }
};

QTEST_MAIN(TestAssetPicker)
#include "tst_reference_picker.moc"
