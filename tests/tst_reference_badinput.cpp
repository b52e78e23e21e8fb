#include "common/boundeditors.h"
#include "common/datagrid.h"
#include "common/datasettree.h"
#include "common/prompter.h"
#include "common/recordpanels.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "data/errors.h"
#include "data/save.h"
#include "data/schema.h"
#include "reference/codetableswindow.h"
#include "reference/deptwindow.h"
#include "reference/photo.h"
#include "reference/staffwindow.h"
#include "support/logins.h"
#include "support/enginesuite.h"
#include "support/fixtures.h"
#include "support/testdb.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

Q_DECLARE_METATYPE(Engine)

// What users type and load that the register must take as it is or refuse
// plainly: names full of quotes and wildcards, text longer than its column,
// photographs that do not decode, picture files that are not what their
// extension says.
class ReferenceBadInputTest : public EngineSuite {
    Q_OBJECT
private:
    QTemporaryDir tmp;

    static QByteArray encoded(const char *fmt) { return encodedPicture(fmt, QColor(30, 120, 200)); }
    QString writeFile(const QString &name, const QByteArray &bytes) { return writeTestFile(tmp.filePath(name), bytes); }
    void staffFixture(const QVariant &photo = QVariant(QMetaType(QMetaType::QByteArray)))
    {
        db->addDepartment(QStringLiteral("00"), QStringLiteral("00"), QStringLiteral("总公司"));
        db->addDepartment(QStringLiteral("0001"), QStringLiteral("0001"), QStringLiteral("财务部"), QStringLiteral("00"));
        db->addStaffer(QStringLiteral("7"), QStringLiteral("张三"), QStringLiteral("0001"), photo);
    }
    std::unique_ptr<StaffWindow> staffWindow()
    {
        auto w = std::make_unique<StaffWindow>(&c());
        w->resize(1100, 760);
        w->show();
        w->tree()->selectKey(QStringLiteral("0001"));
        if (!w->staff()->locate(QStringLiteral("Code"), QStringLiteral("7")))
            qFatal("fixture row not shown");
        return w;
    }
    static void click(QToolButton *b) { QTest::mouseClick(b, Qt::LeftButton); }

private slots:
    void init()
    {
        // The base-data windows write for a login with the rights of 系统管理.
        setAdminSession();
        OPEN_TEST_DB(db);
    }

    // Every kind of name with quotes, percent signs, underscores, backslashes
    // and the like's other wildcards: saved and read back unchanged; a locate,
    // an equality and a prefix filter, a bound SQL comparison and the grid's
    // find each hit exactly that row and never its look-alike.
    void namesArriveUnchanged_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("column");
        QTest::newRow("department") << "Department" << "Name";
        QTest::newRow("department remark") << "Department" << "Summary";
        QTest::newRow("staff name") << "Staffer" << "Name";
        QTest::newRow("staff code") << "Staffer" << "Code";
        QTest::newRow("category") << "AssetType" << "Name";
        QTest::newRow("unit") << "Units" << "Name";
        QTest::newRow("position") << "Positions" << "Name";
        QTest::newRow("acquisition mode") << "AddMode" << "Name";
        QTest::newRow("write-off mode") << "DecMode" << "Name";
        QTest::newRow("factory") << "Factory" << "Name";
        QTest::newRow("supplier") << "Firm" << "Name";
        QTest::newRow("item name") << "Asset" << "Name";
        QTest::newRow("transfer remark") << "Asset_Move" << "Summary";
        QTest::newRow("write-off cause") << "Asset_Discard" << "Cause";
        QTest::newRow("repair cause") << "Asset_Service" << "Cause";
    }
    void namesArriveUnchanged()
    {
        QFETCH(QString, table);
        QFETCH(QString, column);
        const QStringList values = {QStringLiteral("O'Brien"), QStringLiteral("\"引号\"'单'"), QStringLiteral("100%"), QStringLiteral("a_b"),
                                    QStringLiteral("C:\\目录\\"), QStringLiteral("x*y?[z]"), QStringLiteral("';DROP--"), QStringLiteral("%_\\'\"")};
        const int width = Schema::column(table, column)->width;
        int id = 0;
        for (const QString &value : values) {
            if (width > 0 && value.size() > width)
                continue;
            const QByteArray what = (table + QLatin1Char('.') + column + QStringLiteral(": ") + value).toUtf8();
            // The look-alike: what the value would match if its wildcards were
            // taken as wildcards; a value without any gets a plain other name.
            QString decoy;
            for (const QChar ch : value)
                decoy += ch == QLatin1Char('%') || ch == QLatin1Char('*') ? QStringLiteral("zz")
                       : ch == QLatin1Char('_') || ch == QLatin1Char('?') ? QStringLiteral("q")
                                                                          : QString(ch);
            if (decoy == value)
                decoy = QLatin1Char('Q') + value.left(value.size() - 1);
            // Staff rows are written as the owner: the server takes them only through its staff functions.
            Connection &writer = table == QLatin1String("Staffer") ? db->owner() : c();
            {
                Dataset ds(&writer);
                ds.setTable(table);
                ds.open();
                for (const QString &v : {decoy, value}) {
                    ds.append();
                    if (ds.hasField(QStringLiteral("Id")) && !ds.field(ds.fieldIndex(QStringLiteral("Id"))).autoNumber)
                        ds.setValue(QStringLiteral("Id"), table == QLatin1String("Asset_Move") ? QVariant(++id) : QVariant(QStringLiteral("0%1").arg(++id)));
                    ds.setValue(column, v);
                    ds.post();
                }
                saveAll(writer, {&ds});
            }
            QVERIFY2(c().scalar(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = ?").arg(c().quote(table), c().quote(column)), QVariantList{value}).toInt() == 1,
                     what.constData());

            Dataset ds(&c());
            ds.setTable(table);
            ds.open();
            QVERIFY2(ds.locate(column, value) && ds.asString(column) == value, what.constData());
            ds.filterTo(Filter::equals(column, value));
            QVERIFY2(ds.recordCount() == 1, what.constData());
            ds.filterTo(Filter::startsWith(column, value));
            QVERIFY2(ds.recordCount() == 1 && ds.asString(column) == value, what.constData());
            // The textual form the windows use, with its quotes doubled.
            QString quoted = value;
            quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
            ds.setFilterText(QStringLiteral("%1='%2'").arg(column, quoted));
            ds.setFiltered(true);
            QVERIFY2(ds.recordCount() == 1, what.constData());
            ds.setFiltered(false);

            ScopedScriptedPrompter p;
            DataGrid grid(&ds);
            const int col = grid.addColumn(column, column);
            ds.first();
            QVERIFY2(grid.findNext(value, col, true) && ds.asString(column) == value, what.constData());
            // Both rows go again, so the next value starts from the same register.
            writer.exec(QStringLiteral("DELETE FROM %1 WHERE %2 IN (?, ?)").arg(c().quote(table), c().quote(column)), QVariantList{value, decoy});
        }
    }

    // Photo columns holding bytes that are no picture: the card shows an
    // empty frame, and saving another field leaves the bytes as they were.
    void photoWithRandomBytes_data()
    {
        QTest::addColumn<QByteArray>("photo");
        QRandomGenerator rng(977);
        auto random = [&rng](char first, int size) {
            QByteArray b(size, '\0');
            for (char &ch : b)
                ch = char(rng.bounded(256));
            b[0] = first;
            return b;
        };
        QTest::newRow("bitmap byte, random") << random('\x01', 700);
        QTest::newRow("jpeg byte, random") << random('\x02', 4000);
        QTest::newRow("icon byte, random") << random('\x03', 64);
        QTest::newRow("format byte 0") << random('\x00', 100);
        QTest::newRow("format byte 255") << random('\xff', 100);
        QTest::newRow("format byte alone") << QByteArray(1, '\x02');
        QByteArray cut = encoded("JPEG");
        cut.truncate(cut.size() / 3);
        QTest::newRow("jpeg cut short") << QByteArray(1, '\x02') + cut;
        QByteArray bmp = encoded("BMP");
        bmp[20] = '\x7f'; // a header claiming a huge picture
        bmp[21] = '\x7f';
        QTest::newRow("bitmap with a lying header") << QByteArray(1, '\x01') + bmp;
    }
    void photoWithRandomBytes()
    {
        QFETCH(QByteArray, photo);
        staffFixture(photo);
        ScopedScriptedPrompter p;
        auto w = staffWindow();
        QVERIFY(!w->photo()->hasPicture());
        auto *name = qobject_cast<QLineEdit *>(w->editorOf(QStringLiteral("Name")));
        QVERIFY(name);
        name->setFocus();
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("Li Si"));
        click(w->saveButton());
        QVERIFY2(p->shown.empty(), qPrintable(p->texts().join(',')));
        QCOMPARE(c().scalar("select Name from Staffer where Code='7'").toString(), QStringLiteral("Li Si"));
        QCOMPARE(c().scalar("select Photo from Staffer where Code='7'").toByteArray(), photo);
    }

    // A picture file whose bytes are not what its extension says is refused
    // with a message; the card keeps its photograph and nothing is pending.
    void pictureFileNotWhatItsExtensionSays_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("PNG named .bmp") << "a.bmp" << encoded("PNG");
        QTest::newRow("JPEG named .ico") << "a.ico" << encoded("JPEG");
        QTest::newRow("text named .jpg") << "a.jpg" << QByteArray("这不是图片");
        QTest::newRow("empty .jpeg") << "a.jpeg" << QByteArray();
        QTest::newRow("JPEG named .wmf") << "a.wmf" << encoded("JPEG");
        QTest::newRow("text named .emf") << "a.emf" << QByteArray("hello, this is not a metafile at all........");
        QTest::newRow("bitmap named .jpe") << "a.jpe" << encoded("BMP");
    }
    void pictureFileNotWhatItsExtensionSays()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        const QByteArray before = QByteArray(1, '\x02') + encoded("JPEG");
        staffFixture(before);
        ScopedScriptedPrompter p;
        auto w = staffWindow();
        QCOMPARE(w->photo()->shownFormat(), Photo::Jpeg);
        p->files.push_back(writeFile(file, bytes));
        w->loadPhotoFromFile();
        QCOMPARE(p->shown.size(), size_t(2)); // the file dialog, then the refusal
        QCOMPARE(p->shown[1].text, QStringLiteral("图片文件“%1”已损坏或格式不符！").arg(tmp.filePath(file)));
        QCOMPARE(w->photo()->shownFormat(), Photo::Jpeg);
        QVERIFY(!w->staff()->hasPendingUpdates());
        QCOMPARE(c().scalar("select Photo from Staffer where Code='7'").toByteArray(), before);
    }

    // Real metafiles are still taken byte for byte.
    void metafilesStillLoad_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("bytes");
        QByteArray placeable("\xd7\xcd\xc6\x9a", 4);
        placeable += QByteArray(40, '\x01');
        QByteArray standard("\x01\x00\x09\x00\x00\x03", 6);
        standard += QByteArray(30, '\x02');
        QByteArray emf(88, '\0');
        emf[0] = '\x01';
        emf.replace(40, 4, QByteArray(" EMF"));
        QTest::newRow("placeable WMF") << "a.wmf" << placeable;
        QTest::newRow("standard WMF") << "b.WMF" << standard;
        QTest::newRow("EMF") << "c.emf" << emf;
    }
    void metafilesStillLoad()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        MemoryImage img;
        QCOMPARE(img.setFormatByExt(QFileInfo(file).suffix()), Photo::Metafile);
        QVERIFY(img.loadFromFile(writeFile(file, bytes)));
        QCOMPARE(img.saveToPhotoStream(), QByteArray(1, '\x04') + bytes);
    }

    // Text longer than its column, typed or pasted into the card's editors:
    // refused with a message naming the field and its width; nothing is cut,
    // the value as it was stays in the editor, the row and the register.
    void overlongTextIsRefused_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("label");
        QTest::newRow("name (line editor)") << "Name" << 10 << "姓名";
        QTest::newRow("e-mail (line editor)") << "Email" << 30 << "邮箱";
        QTest::newRow("address (line editor)") << "Place_Add" << 60 << "家庭住址";
    }
    void overlongTextIsRefused()
    {
        QFETCH(QString, field);
        QFETCH(int, width);
        QFETCH(QString, label);
        staffFixture();
        c().exec(QStringLiteral("UPDATE Staffer SET %1 = '原值' WHERE Code = '7'").arg(c().quote(field)));
        ScopedScriptedPrompter p;
        auto w = staffWindow();
        QWidget *editor = w->editorOf(field);
        QVERIFY(editor);
        auto *line = qobject_cast<QLineEdit *>(editor);
        QVERIFY(line);
        QCOMPARE(line->text(), QStringLiteral("原值"));
        line->setFocus();
        line->selectAll();
        const QString tooLong = QString(width + 1, QChar(0x6587)); // 文
        QApplication::clipboard()->setText(tooLong);
        QTest::keySequence(line, QKeySequence::Paste);
        QCoreApplication::processEvents();
        QCOMPARE(p->texts(), QStringList{QStringLiteral("“%1”最多只能有 %2 个字符，输入的内容没有被接受。").arg(label).arg(width)});
        QCOMPARE(line->text(), QStringLiteral("原值"));
        QCOMPARE(w->staff()->asString(field), QStringLiteral("原值"));
        click(w->saveButton());
        QCOMPARE(c().scalar(QStringLiteral("SELECT %1 FROM Staffer WHERE Code = '7'").arg(c().quote(field))).toString(), QStringLiteral("原值"));
        // What fits is taken as it is.
        p->clear();
        line->setFocus();
        line->selectAll();
        QApplication::clipboard()->setText(QString(width, QChar(0x6587)));
        QTest::keySequence(line, QKeySequence::Paste);
        QCoreApplication::processEvents();
        QVERIFY2(p->shown.empty(), qPrintable(p->texts().join(',')));
        click(w->saveButton());
        QCOMPARE(c().scalar(QStringLiteral("SELECT %1 FROM Staffer WHERE Code = '7'").arg(c().quote(field))).toString(), QString(width, QChar(0x6587)));
    }

    // A memo editor over a bounded column: a paste that does not fit is
    // refused whole, never cut to what fits.
    void overlongMemoIsRefused()
    {
        Dataset ds(&c());
        ds.setTable(QStringLiteral("Asset_Discard"));
        ds.open();
        ds.append();
        ds.setValue(QStringLiteral("Cause"), QStringLiteral("原因"));
        ds.post();
        saveAll(c(), {&ds});
        ScopedScriptedPrompter p;
        BoundMemo memo(&ds, QStringLiteral("Cause"));
        memo.show();
        memo.setFocus();
        memo.selectAll();
        QApplication::clipboard()->setText(QString(101, QLatin1Char('m')));
        QTest::keySequence(&memo, QKeySequence::Paste);
        QCoreApplication::processEvents();
        QCOMPARE(p->texts(), QStringList{QStringLiteral("“销账原因”最多只能有 100 个字符，现在有 101 个。")});
        QCOMPARE(memo.toPlainText(), QStringLiteral("原因"));
        QCOMPARE(ds.asString(QStringLiteral("Cause")), QStringLiteral("原因"));
        QVERIFY(!ds.hasPendingUpdates() || ds.asString(QStringLiteral("Cause")) == QStringLiteral("原因"));
    }

    // The department window's panels and the code tables' grid cells: a
    // paste longer than the column is refused whole with the column's
    // message; nothing is cut and nothing of it is saved.
    void panelsAndGridCellsRefuseOverlongText()
    {
        c().exec("insert into Department (Id, Code, Name, Parent_Id, Summary) values ('00','00','总公司',NULL,'原描述')");
        ScopedScriptedPrompter p;
        {
            DeptWindow w(&c());
            w.show();
            w.tree()->selectKey(QStringLiteral("00"));
            RecordPanel *panel = w.panels()->currentPanel();
            QVERIFY(panel);
            auto *name = qobject_cast<QLineEdit *>(panel->editorOf(QStringLiteral("Name")));
            auto *summary = qobject_cast<QPlainTextEdit *>(panel->editorOf(QStringLiteral("Summary")));
            QVERIFY(name && summary);
            name->setFocus();
            name->selectAll();
            QApplication::clipboard()->setText(QString(41, QChar(0x540d)));
            QTest::keySequence(name, QKeySequence::Paste);
            QCOMPARE(p->texts(), QStringList{QStringLiteral("“部门名称”最多只能有 40 个字符，现在有 41 个。")});
            QCOMPARE(name->text(), QStringLiteral("总公司"));
            p->clear();
            summary->setFocus();
            summary->selectAll();
            QApplication::clipboard()->setText(QString(256, QLatin1Char('d')));
            QTest::keySequence(summary, QKeySequence::Paste);
            QCOMPARE(p->texts(), QStringList{QStringLiteral("“部门描述”最多只能有 255 个字符，现在有 256 个。")});
            QCOMPARE(summary->toPlainText(), QStringLiteral("原描述"));
            p->clear();
            QTest::mouseClick(w.saveButton(), Qt::LeftButton);
            QVERIFY2(p->shown.empty(), qPrintable(p->texts().join(',')));
        }
        QCOMPARE(c().scalar("select Name || '/' || Summary from Department where Id='00'").toString(), QStringLiteral("总公司/原描述"));

        CodeTablesWindow w(&c());
        w.show();
        QTest::mouseClick(w.appendButton(), Qt::LeftButton);
        DataGrid *g = w.grid(0); // 计量单位, Text(10)
        // Append opens the new row's cell for typing.
        QLineEdit *editor = nullptr;
        for (QLineEdit *e : g->viewport()->findChildren<QLineEdit *>())
            if (e->isVisible())
                editor = e;
        QVERIFY(editor);
        QApplication::clipboard()->setText(QString(11, QChar(0x4e2a)));
        QTest::keySequence(editor, QKeySequence::Paste);
        QCOMPARE(editor->text(), QString(11, QChar(0x4e2a))); // taken whole, to be judged whole
        QVERIFY(!g->commitEdit());
        QCOMPARE(p->texts(), QStringList{QStringLiteral("“计量单位”最多只能有 10 个字符，现在有 11 个。")});
        QVERIFY(w.table(0)->isNull(QStringLiteral("Name")));
    }

    // An over-long name typed into a code table is refused, and the cell
    // keeps the typed text and the focus, whether the clerk leaves it with
    // Tab or Enter, clicks elsewhere or saves: nothing is written until it
    // is shortened.
    void overlongCodeNameStaysToBeCorrected_data()
    {
        QTest::addColumn<QString>("leave");
        QTest::newRow("tab") << "tab";
        QTest::newRow("enter") << "enter";
        QTest::newRow("click elsewhere") << "click";
        QTest::newRow("save") << "save";
    }
    void overlongCodeNameStaysToBeCorrected()
    {
        QFETCH(QString, leave);
        ScopedScriptedPrompter p;
        CodeTablesWindow w(&c());
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::mouseClick(w.appendButton(), Qt::LeftButton);
        DataGrid *g = w.grid(0); // 计量单位, Text(10)
        auto *editor = qobject_cast<QLineEdit *>(g->cellEditor());
        QVERIFY(editor);
        const QString typed = QStringLiteral("每台设备附带的计量单位");
        editor->insert(typed); // as an input method gives it
        if (leave == QLatin1String("tab"))
            QTest::keyClick(editor, Qt::Key_Tab);
        else if (leave == QLatin1String("enter"))
            QTest::keyClick(editor, Qt::Key_Return);
        else if (leave == QLatin1String("click"))
            QTest::mouseClick(w.pageButton(0), Qt::LeftButton);
        else
            QVERIFY(!w.save());
        QCoreApplication::processEvents();
        QCOMPARE(p->texts(), QStringList{QStringLiteral("“计量单位”最多只能有 10 个字符，现在有 11 个。")});
        QCOMPARE(g->cellEditor(), editor);
        QCOMPARE(editor->text(), typed);
        QCOMPARE(QApplication::focusWidget(), editor);
        QVERIFY(w.table(0)->isNull(QStringLiteral("Name")));

        // Saving meanwhile writes nothing, not even the empty row.
        QVERIFY(!w.save());
        QCOMPARE(c().scalar("select count(*) from Units").toInt(), 0);
        QCOMPARE(g->cellEditor(), editor);

        // Shortened, it is taken and saved.
        editor->selectAll();
        editor->insert(QStringLiteral("台"));
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        QCOMPARE(w.table(0)->asString(QStringLiteral("Name")), QStringLiteral("台"));
        QVERIFY(w.save());
        QCOMPARE(c().scalar("select Name from Units").toString(), QStringLiteral("台"));
    }
};

QTEST_MAIN(ReferenceBadInputTest)
#include "tst_reference_badinput.moc"
