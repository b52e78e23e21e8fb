/*
 * Drives the staff window on a fresh database under an administrator session. The department tree
 * filters the staff list and gives appended people their department. Card editors write typed
 * values to Staffer columns on save, and a department with no people disables the card. Appending
 * without departments is refused. The photo menu loads, saves and clears pictures through the
 * photo codec, unreadable stored photos show an empty frame, and column titles sort the grid.
 */
#include "common/boundeditors.h"
#include "common/datagrid.h"
#include "common/datasettree.h"
#include "common/prompter.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "reference/photo.h"
#include "reference/staffwindow.h"
#include "support/logins.h"
#include "support/enginesuite.h"
#include "support/fixtures.h"
#include "support/testdb.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

// The staff window: department filter, card, photo menu.
class TestStaff : public EngineSuite {
    Q_OBJECT
    QTemporaryDir tmp;

    // A fixed colour, so a fresh encode equals the one saved earlier, which photoMenu compares
    // against a written file.
    static QByteArray encoded(const char *fmt) { return encodedPicture(fmt, QColor(200, 30, 30)); }
    QString writeFile(const QString &name, const QByteArray &bytes) { return writeTestFile(tmp.filePath(name), bytes); }
    // A department whose code is its id.
    void addDept(const QString &id, const QString &name, const QVariant &parent) { db->addDepartment(id, id, name, parent); }
    QVariant dbValue(const QString &sql, const QVariantList &args = {}) { return db->conn().scalar(sql, args); }
    // A plain left click, as on a toolbar button.
    static void click(QToolButton *b) { QTest::mouseClick(b, Qt::LeftButton); }

    // Root 00 holds finance 0001 and technology 0002, with one person each: code 1 and code 2.
    void initWindow()
    {
        addDept("00", "总公司", QVariant());
        addDept("0001", "财务部", "00");
        addDept("0002", "技术部", "00");
        db->addStaffer("1", "张三", "0001");
        db->addStaffer("2", "李四", "0002");
    }

private slots:
    void init()
    {
        // The base-data windows write for a login with the rights of 系统管理.
        setAdminSession();
        OPEN_TEST_DB(db);
    }

    void appendUnderADepartment()
    {
        initWindow();
        ScopedScriptedPrompter prompter;
        StaffWindow w(&db->conn());
        w.show();
        QCOMPARE(w.staff()->recordCount(), 3); // the administrator too, until a node is chosen
        QVERIFY(w.tree()->selectKey("0001"));
        // Only person 1 is in 0001.
        QCOMPARE(w.staff()->recordCount(), 1);
        click(w.appendButton());
        // The new record takes its Dept_Id from the selected node.
        QCOMPARE(w.staff()->asString("Dept_Id"), QString("0001"));
        QVERIFY(w.editorsEnabled());
        w.staff()->setValue("Code", "3");
        w.staff()->setValue("Name", "王五");
        click(w.saveButton());
        // Where the server enforces the levels, a new person has a login role
        // but no password yet, and the window says how to give one.
        if (db->serverRights())
            QCOMPARE(prompter->texts(), QStringList{QStringLiteral("新职员 3 还没有登录密码，不能登录：请选中该职员，点“设置初始密码”，把密码交给本人。")});
        else
            QVERIFY(prompter->shown.empty());
        QCOMPARE(dbValue("select Dept_Id from Staffer where Code='3'").toString(), QString("0001"));
        // After the save the same department and the same person are shown.
        QCOMPARE(w.staff()->asString("Name"), QString("王五"));
        // After the save, 0001 lists people 1 and 3.
        QCOMPARE(w.staff()->recordCount(), 2);
        w.tree()->selectKey("0002");
        QVERIFY(!w.staff()->locate("Code", "3"));
        w.tree()->selectKey("00");
        QVERIFY(w.staff()->locate("Code", "3"));
        // The root lists its whole subtree: 1, 2 and 3.
        QCOMPARE(w.staff()->recordCount(), 3);
    }

    void typingOnTheCardIsSaved()
    {
        initWindow();
        ScopedScriptedPrompter prompter;
        StaffWindow w(&db->conn());
        w.show();
        w.tree()->selectKey("0002");
        // editorOf returns a plain widget; the casts follow the editor kinds used for these
        // fields.
        auto *mobile = static_cast<QLineEdit *>(w.editorOf("Mobile_Tel_No"));
        QTest::keyClicks(mobile, "13900001111");
        auto *height = static_cast<QLineEdit *>(w.editorOf("Height"));
        QTest::keyClicks(height, "175.5");
        auto *birthday = static_cast<QLineEdit *>(w.editorOf("Birthday"));
        QTest::keyClicks(birthday, "1990-04-01");
        auto *sex = static_cast<QComboBox *>(w.editorOf("Sex"));
        sex->setCurrentIndex(1);
        // setCurrentIndex alone never emits activated, so the user's choice is signalled by hand.
        emit sex->activated(1);
        auto *dept = static_cast<QComboBox *>(w.editorOf("deptName"));
        const int finance = dept->findText("财务部");
        dept->setCurrentIndex(finance);
        emit dept->activated(finance);
        click(w.saveButton());
        QVERIFY(prompter->shown.empty());
        const QVariantList who{QString("2")};
        QCOMPARE(dbValue("select Mobile_Tel_No from Staffer where Code=?", who).toString(), QString("13900001111"));
        QCOMPARE(dbValue("select Height from Staffer where Code=?", who).toDouble(), 175.5);
        // Index 1 of the sex choices is stored as its text.
        QCOMPARE(dbValue("select Sex from Staffer where Code=?", who).toString(), QString("女"));
        // Choosing the department by name stores its id.
        QCOMPARE(dbValue("select Dept_Id from Staffer where Code=?", who).toString(), QString("0001"));
        QCOMPARE(dbValue("select Birthday from Staffer where Code=?", who).toDateTime().date(), QDate(1990, 4, 1));
    }

    void emptyDepartmentDisablesTheCard()
    {
        initWindow();
        addDept("0003", "后勤部", "00");
        StaffWindow w(&db->conn());
        w.show();
        w.tree()->selectKey("0003");
        // Department 0003 has nobody in it, so both the card and the photo are disabled.
        QVERIFY(!w.editorsEnabled());
        QVERIFY(!w.photo()->isEnabled());
        w.tree()->selectKey("0001");
        QVERIFY(w.editorsEnabled());
        QVERIFY(w.photo()->isEnabled());
        QCOMPARE(static_cast<QLineEdit *>(w.editorOf("Name"))->text(), QString("张三"));
        QCOMPARE(static_cast<QComboBox *>(w.editorOf("deptName"))->currentText(), QString("财务部"));
    }

    void appendWithoutDepartments()
    {
        ScopedScriptedPrompter prompter;
        StaffWindow w(&db->conn());
        click(w.appendButton());
        QCOMPARE(prompter->texts(), QStringList{"没有指定部门，不能添加职员！"});
        // The refusal leaves no unsaved record behind.
        QVERIFY(!w.staff()->hasPendingUpdates());
    }

    void photoMenu()
    {
        initWindow();
        ScopedScriptedPrompter prompter;
        {
            StaffWindow w(&db->conn());
            w.show();
            w.tree()->selectKey("0001");
            QCOMPARE(w.photo()->menu()->actions().size(), 3);
            // A GIF changes nothing and says nothing.
            prompter->files.push_back(writeFile("p.gif", encoded("GIF")));
            // GIF is none of the accepted formats, so nothing changes and only the open dialog was
            // recorded.
            w.loadPhotoFromFile();
            QVERIFY(!w.staff()->hasPendingUpdates());
            QVERIFY(prompter->shown.size() == 1 && prompter->shown[0].kind == "open");
            QVERIFY(prompter->shown[0].filter.contains("*.bmp") && prompter->shown[0].filter.contains("*.wmf"));
            // A JPG stores byte 2 and the JPEG bytes.
            const QByteArray jpeg = encoded("JPEG");
            prompter->files.push_back(writeFile("p.JPG", jpeg));
            w.loadPhotoFromFile();
            QVERIFY(w.photo()->hasPicture());
            QVERIFY(!w.photo()->pixmap().isNull());
            click(w.saveButton());
            // The column holds format byte 2 followed by the JPEG bytes.
            QCOMPARE(dbValue("select Photo from Staffer where Code='1'").toByteArray(), QByteArray(1, '\2') + jpeg);
        }
        {
            // Reopened, the picture shows again and saves in its own format only.
            StaffWindow w(&db->conn());
            w.show();
            w.tree()->selectKey("0001");
            // Reopened, the format is taken from the stored first byte.
            QCOMPARE(w.photo()->shownFormat(), Photo::Jpeg);
            prompter->clear();
            prompter->files.push_back(tmp.filePath("out"));
            w.savePhotoToFile();
            QCOMPARE(prompter->shown.back().kind, QString("save"));
            // The save dialog offers only the filter of the picture's own format.
            QCOMPARE(prompter->shown.back().filter, QString("JPEG 图像 (*.jpg *.jpeg *.jpe)"));
            QFile f(tmp.filePath("out"));
            QVERIFY(f.open(QIODevice::ReadOnly));
            // The file holds the picture bytes without the format byte.
            QCOMPARE(f.readAll(), encoded("JPEG"));
            // Clearing is a pending change: closing asks.
            w.clearPhoto();
            QVERIFY(!w.photo()->hasPicture());
            // Declining the save prompt lets the window close and discards the clear.
            prompter->answers.push_back(Prompter::No);
            QVERIFY(w.close());
            QCOMPARE(prompter->lastText(), QString("数据已经修改，需要保存吗？"));
        }
        // The photo is still stored, since the clear was never saved.
        QVERIFY(!dbValue("select Photo from Staffer where Code='1'").isNull());
    }

    void unreadablePhotosShowAnEmptyFrame_data()
    {
        QTest::addColumn<QByteArray>("photo");
        QTest::newRow("first byte 9") << QByteArray("\x09garbage");
        QTest::newRow("bitmap byte, broken data") << QByteArray("\x01garbage");
        QTest::newRow("metafile") << QByteArray("\x04\x01\x00\x00\x00", 5);
    }
    void unreadablePhotosShowAnEmptyFrame()
    {
        QFETCH(QByteArray, photo);
        initWindow();
        db->addStaffer("9", "赵六", "0002", photo);
        StaffWindow w(&db->conn());
        w.show();
        w.tree()->selectKey("0002");
        QVERIFY(w.staff()->locate("Code", "9"));
        // Only the metafile row is kept as a picture, undrawn and saved back byte for byte.
        if (photo.at(0) == '\x04') {
            // Kept byte-exact and shown as a placeholder.
            QVERIFY(w.photo()->hasPicture());
            QCOMPARE(w.photo()->shown().saveToPhotoStream(), photo);
        } else {
            QVERIFY(!w.photo()->hasPicture());
        }
        // Showing a stored photo, readable or not, does not mark the record changed.
        QVERIFY(!w.staff()->hasPendingUpdates());
    }

    void gridSortsByTitle()
    {
        initWindow();
        StaffWindow w(&db->conn());
        w.show();
        w.grid()->clickTitle(1);
        // The first click sorts descending, and the second click on the same title reverses it.
        QCOMPARE(w.grid()->marker(1), SortMarker::Down);
        w.grid()->clickTitle(1);
        QCOMPARE(w.grid()->marker(1), SortMarker::Up);
        QCOMPARE(w.staff()->sort(), QString("Name ASC"));
    }
};

QTEST_MAIN(TestStaff)
#include "tst_reference_staff.moc"
