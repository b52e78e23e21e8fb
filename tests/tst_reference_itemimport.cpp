// 物品台帐导入 in the ledger window's initialisation mode, as a clerk uses it:
// pick a file, look at the check, map a header, create the missing names,
// confirm; the list shows the new items.
#include "common/prompter.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "reference/assetledgerwindow.h"
#include "reference/itemimportdialog.h"
#include "support/logins.h"
#include "support/enginesuite.h"
#include "support/fixtures.h"
#include "support/modal.h"
#include "support/testdb.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>

// Each test starts from a fresh database holding the category 00 with its child 0001 (code 01),
// the department 00 and one item, 00010001. A new scripted prompter supplies the file dialog's
// answers from `files` and the yes/no answers from `answers`, and the import is always started
// from the ledger window's button.
class TestItemImportWindow : public EngineSuite {
    Q_OBJECT
    std::unique_ptr<ScopedScriptedPrompter> prompter;
    // Holds the CSV written by csv(). It lives as long as the suite object, so every call writes
    // to the same items.csv path.
    QTemporaryDir dir;

    QVariant dbValue(const QString &sql) { return db->conn().scalar(sql); }
    // Writes the text as UTF-8 to items.csv, replacing any earlier content, and returns the path
    // the prompter hands to the file dialog.
    QString csv(const QString &text)
    {
        return writeTestFile(dir.filePath(QStringLiteral("items.csv")), text.toUtf8());
    }
    // Runs `steps` on the import dialog once it is up (the file is read and
    // checked first), then closes it if the steps left it open.
    void whenTheDialogOpens(const std::function<void(ItemImportDialog &)> &steps)
    {
        whenModalOpens<ItemImportDialog>(this, steps);
    }

private slots:
    void init()
    {
        OPEN_TEST_DB(db);
        // Created after the database so that cleanup() can drop it first. The files and answers it
        // queues are consumed in order by the window and the dialog.
        prompter = std::make_unique<ScopedScriptedPrompter>();
        setAdminSession();
        db->addCategory(QStringLiteral("00"), QStringLiteral("00"), QStringLiteral("全部"));
        db->addCategory(QStringLiteral("0001"), QStringLiteral("01"), QStringLiteral("电脑"), QStringLiteral("00"));
        db->conn().exec(QStringLiteral("INSERT INTO Department (Id, Code, Name) VALUES ('00', '00', '本单位')"));
        // 00010001 is already taken under category 0001. The rows imported with category 01 are
        // therefore numbered after it, which is why 笔记本 ends up as 00010003.
        db->conn().exec(QStringLiteral("INSERT INTO Asset (Code, Name, Type, State) VALUES ('00010001', '旧电脑', '0001', 1)"));
    }
    void cleanup()
    {
        prompter.reset();
        db.reset();
    }

    void checkMapCreateAndImport()
    {
        AssetLedgerWindow w(&db->conn());
        w.show();
        QVERIFY(w.importButton()->isVisible());
        QCOMPARE(w.importButton()->toolTip(), QStringLiteral("物品台帐导入"));
        QCOMPARE(w.items()->recordCount(), 1);
        (*prompter)->files.push_back(csv(QStringLiteral("物品分类,物品名称,使用部门,颜色\n01,台式机,财务处,黑\n01,笔记本,,白\n09,平板,,灰\n")));
        (*prompter)->answers = {Prompter::Yes, Prompter::Yes};

        // Queued before the click below, because the dialog is modal. Of the three rows, 台式机 fails
        // on its department, 平板 fails on category 09, and only 笔记本 passes.
        whenTheDialogOpens([this](ItemImportDialog &dlg) {
            // The check: one line per refused row and why.
            QCOMPARE(dlg.summaryLabel()->text(),
                     QStringLiteral("共 3 行：可以导入 1 行（1 行将按分类编号），不能导入 2 行。\n不认识、不导入的表头：颜色（可在左边指定导入到哪一列）"));
            QTableWidget *refused = dlg.refusedTable();
            QCOMPARE(refused->rowCount(), 2);
            QCOMPARE(refused->item(0, 0)->text(), QStringLiteral("2"));
            QCOMPARE(refused->item(0, 2)->text(), QStringLiteral("使用部门“财务处”不在组织机构中"));
            QCOMPARE(refused->item(1, 2)->text(), QStringLiteral("物品分类“09”不存在"));
            QVERIFY(dlg.createButton()->isEnabled());
            // The check itself writes nothing; the count is still the fixture's single item.
            QCOMPARE(db->conn().scalar(QStringLiteral("SELECT count(*) FROM Asset")).toInt(), 1); // nothing written yet

            // 颜色 goes into 备注, chosen in the header's list.
            auto *combo = qobject_cast<QComboBox *>(dlg.mappingTable()->cellWidget(3, 1));
            // The fourth header, 颜色, sits in row 3, and its header list is in column 1. activated
            // is emitted by hand because setCurrentIndex alone does not emit it.
            QVERIFY(combo);
            combo->setCurrentIndex(combo->findText(QStringLiteral("备注")));
            emit combo->activated(combo->currentIndex());
            QVERIFY(!dlg.summaryLabel()->text().contains(QStringLiteral("颜色")));

            // The missing department, made on the clerk's yes; the check runs again.
            dlg.createButton()->click();
            QVERIFY(prompter->get().shown.back().text.contains(QStringLiteral("部门（放在组织机构的根下）：财务处")));
            QCOMPARE(dlg.refusedTable()->rowCount(), 1);
            QCOMPARE(dlg.readyTable()->rowCount(), 2);

            // 导入, confirmed for the rows that pass.
            dlg.importButton()->click();
        });
        // The click asks for the file (the queued CSV), then opens the dialog. The steps above run
        // inside that modal call, and the final import uses the second Yes.
        QTest::mouseClick(w.importButton(), Qt::LeftButton);

        const QStringList texts = (*prompter)->texts();
        QVERIFY2(texts.contains(QStringLiteral("有 1 行不能导入（见“不能导入的行”）。只导入其余的 2 行吗？")), qPrintable(texts.join(QLatin1Char('\n'))));
        QCOMPARE((*prompter)->lastText(), QStringLiteral("已导入 2 个物品（其中 2 个按分类编了物品编号），1 行不能导入，没有写入。"));
        QCOMPARE(dbValue(QStringLiteral("SELECT Summary FROM Asset WHERE Name = '台式机'")).toString(), QStringLiteral("黑"));
        QCOMPARE(dbValue(QStringLiteral("SELECT Code FROM Asset WHERE Name = '笔记本'")).toString(), QStringLiteral("00010003"));
        // The list shows them at once.
        QCOMPARE(w.items()->recordCount(), 3);
    }

    // Rejecting the dialog after a clean check must leave the fixture's one item as the only row.
    void cancelledWritesNothing()
    {
        AssetLedgerWindow w(&db->conn());
        w.show();
        (*prompter)->files.push_back(csv(QStringLiteral("物品分类,物品名称\n01,台式机\n")));
        whenTheDialogOpens([](ItemImportDialog &dlg) {
            QVERIFY(dlg.importButton()->isEnabled());
            dlg.reject();
        });
        QTest::mouseClick(w.importButton(), Qt::LeftButton);
        QCOMPARE(dbValue(QStringLiteral("SELECT count(*) FROM Asset")).toInt(), 1);
    }

    // Pending card edits stop the import before any file is asked for. cancelUpdates() drops them,
    // so the second click goes as far as reading the file.
    void unsavedCardsAndUnreadableFiles()
    {
        AssetLedgerWindow w(&db->conn());
        w.show();
        w.items()->first();
        w.items()->setValue(QStringLiteral("Name"), QStringLiteral("改过的名称"));
        QTest::mouseClick(w.importButton(), Qt::LeftButton);
        QCOMPARE((*prompter)->lastText(), QStringLiteral("台帐有尚未保存的修改，请先保存，再导入。"));
        QCOMPARE((*prompter)->shown.size(), size_t(1)); // no file asked for
        w.items()->cancelUpdates();

        // A text file given the .xlsx extension must be refused with the workbook message, not
        // imported.
        const QString bad = dir.filePath(QStringLiteral("items.xlsx"));
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a workbook");
        f.close();
        (*prompter)->files.push_back(bad);
        QTest::mouseClick(w.importButton(), Qt::LeftButton);
        QVERIFY((*prompter)->lastText().startsWith(QStringLiteral("该文件不是 Excel 工作簿（.xlsx），或者已损坏")));
    }

    // The import button exists only in initialisation mode.
    void notInManagementMode()
    {
        AssetLedgerWindow w(&db->conn(), AssetLedgerWindow::Mode::Management);
        w.show();
        QVERIFY(!w.importButton()->isVisible());
    }
};

QTEST_MAIN(TestItemImportWindow)
#include "tst_reference_itemimport.moc"
