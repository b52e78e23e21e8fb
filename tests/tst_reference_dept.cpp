/*
 * Tests the department window, where a tree of departments and a list of record panels show the
 * same dataset. Appending builds Ids from the current department's Id, and deleting a department
 * that has children is refused. Editing a panel updates the tree label and makes that panel's
 * department current. Saving and closing write the pending changes to Department.
 */
#include "common/datasettree.h"
#include "common/prompter.h"
#include "common/recordpanels.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "reference/deptwindow.h"
#include "support/logins.h"
#include "support/enginesuite.h"
#include "support/testdb.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

class TestDeptWindow : public EngineSuite {
    Q_OBJECT

    QVariant dbValue(const QString &sql, const QVariantList &args = {}) { return db->conn().scalar(sql, args); }
    // A real mouse click, so the window's handler runs as it does for a user.
    static void click(QToolButton *b) { QTest::mouseClick(b, Qt::LeftButton); }
    // Types text (Chinese included) as key presses carrying the characters.
    static void type(QWidget *w, const QString &text)
    {
        for (QChar c : text) {
            // Key code 0 with the character in the event text, so the editor inserts the text; no
            // release event is sent.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w, &press);
        }
    }

private slots:
    // Runs before each test: admin session first, then a fresh test database.
    void init()
    {
        // The base-data windows write for a login with the rights of 系统管理.
        setAdminSession();
        OPEN_TEST_DB(db);
    }

    // Ids grow by two digits from the current department: 00 as the root, then 0001 under 00, then
    // 000101 under 0001, with Code copied from Id.
    void appendBuildsTheTreeWithWholeIdsAsCodes()
    {
        ScopedScriptedPrompter prompter;
        DeptWindow w(&db->conn());
        w.show();
        click(w.appendButton());
        QCOMPARE(w.departments()->asString("Id"), QString("00"));
        QCOMPARE(w.departments()->asString("Code"), QString("00"));
        // Tree labels read "[Code]Name", and a new department is named NoName.
        QCOMPARE(w.tree()->model()->index(0, 0).data().toString(), QString("[00]NoName"));
        click(w.appendButton());
        QCOMPARE(w.departments()->asString("Id"), QString("0001"));
        QCOMPARE(w.departments()->asString("Code"), QString("0001"));
        click(w.appendButton());
        QCOMPARE(w.departments()->asString("Id"), QString("000101"));
        QCOMPARE(w.departments()->asString("Code"), QString("000101"));
        QCOMPARE(w.departments()->asString("Parent_Id"), QString("0001"));
        // Deleting 0001 with its pending child is refused.
        w.tree()->selectKey("0001");
        click(w.deleteButton());
        QCOMPARE(prompter->lastText(), QString("本部门有下级部门,不可删除！"));
        QCOMPARE(w.departments()->recordCount(), 3);
        click(w.saveButton());
        QCOMPARE(dbValue("select count(*) from Department").toInt(), 3);
        QCOMPARE(dbValue("select Code from Department where Id='000101'").toString(), QString("000101"));
    }

    void panelEditsTheCurrentDepartment()
    {
        // Two departments exist: root 00 and its child 0001.
        db->addDepartment("00", "00", "总公司", QVariant());
        db->addDepartment("0001", "0001", "财务部", "00");
        ScopedScriptedPrompter prompter;
        DeptWindow w(&db->conn());
        w.show();
        // There is one panel per department.
        QCOMPARE(w.panels()->panelCount(), 2);
        w.tree()->selectKey("0001");
        RecordPanel *p = w.panels()->currentPanel();
        QVERIFY(p);
        QCOMPARE(static_cast<QLineEdit *>(p->editorOf("Name"))->text(), QString("财务部"));
        auto *name = static_cast<QLineEdit *>(p->editorOf("Name"));
        name->setFocus();
        // Selecting all first makes the typed name replace the old one.
        name->selectAll();
        type(name, "会计部");
        auto *summary = static_cast<QPlainTextEdit *>(p->editorOf("Summary"));
        summary->setFocus();
        type(summary, "管账");
        // The tree label follows the name as it is typed, before any save.
        QCOMPARE(w.tree()->currentIndex().data().toString(), QString("[0001]会计部"));
        // Typing into another department's panel makes it current.
        auto *rootCode = static_cast<QLineEdit *>(w.panels()->panelOfRow(0)->editorOf("Code"));
        rootCode->setFocus();
        // Moving to the end without selecting makes X append, giving 00X.
        rootCode->end(false);
        type(rootCode, "X");
        QCOMPARE(w.departments()->asString("Id"), QString("00"));
        QCOMPARE(w.tree()->selectedKey(), QString("00"));
        click(w.saveButton());
        QCOMPARE(dbValue("select Name from Department where Id='0001'").toString(), QString("会计部"));
        QCOMPARE(dbValue("select Summary from Department where Id='0001'").toString(), QString("管账"));
        QCOMPARE(dbValue("select Code from Department where Id='00'").toString(), QString("00X"));
    }

    void labelsAndDeletion()
    {
        db->addDepartment("00", "00", "总公司", QVariant());
        // 0001 has a null name, so its label shows only "[0001]".
        db->addDepartment("0001", "0001", QVariant(), "00");
        // Staff rows are the owner's to insert (Code is written only by the server's staff functions).
        db->owner().exec("insert into Staffer (Code, Name, Dept_Id) values ('9','张三','0001')");
        ScopedScriptedPrompter prompter;
        DeptWindow w(&db->conn());
        w.show();
        // Not expanded on open; a node expands when it is selected.
        const QModelIndex root = w.tree()->model()->index(0, 0);
        // The root may be expanded only because it is the selected node.
        QVERIFY(!w.tree()->isExpanded(root) || w.tree()->selectedKey() == "00");
        QCOMPARE(w.tree()->model()->index(0, 0, root).data().toString(), QString("[0001]"));
        w.tree()->selectKey("0001");
        click(w.deleteButton());
        QVERIFY(prompter->shown.empty());
        // Yes on close saves the pending delete, leaving one department while the staff row keeps
        // Dept_Id 0001.
        prompter->answers.push_back(Prompter::Yes);
        QVERIFY(w.close());
        QCOMPARE(dbValue("select count(*) from Department").toInt(), 1);
        QCOMPARE(dbValue("select Dept_Id from Staffer where Code='9'").toString(), QString("0001"));
    }
};

QTEST_MAIN(TestDeptWindow)
#include "tst_reference_dept.moc"
