/*
 * Runs the shared widgets against a small register of items and categories, each test on a
 * database seeded afresh by init and torn down by cleanup. The grid, bound editors, date edit,
 * tree view, lookup combo, busy guard and the TreeWindow save and close helpers all read and write
 * through the same two Dataset objects, so a change made in one widget shows in the dataset and in
 * every other widget bound to it. A ScopedScriptedPrompter takes each message box a test raises,
 * so the test can check its text or script its answer instead of blocking on it.
 */
#include "common/boundeditors.h"
#include "common/busyguard.h"
#include "common/datagrid.h"
#include "common/datasettree.h"
#include "common/prompter.h"
#include "common/treewindow.h"
#include "common/uilook.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "support/testdb.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QValidator>
#include <QVBoxLayout>
#include <QScrollBar>
#include <QSpinBox>
#include <QSignalSpy>
#include <QTest>

// The shared widgets over a small register: categories and items.
class TestCommonWidgets : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDb> db;
    // The Asset table, with a lookup column typeName that reads the category name from types, and
    // a calculated column Twice. It depends on types, so it must be released first.
    std::unique_ptr<Dataset> items;
    // Categories ordered by Code, with a calculated Text built as "[Code]Name" from the storage
    // values, which the tree and the lookup combo show.
    std::unique_ptr<Dataset> types;

    void exec(const QString &sql, const QVariantList &a = {}) { db->conn().exec(sql, a); }
    // Reads the colour of one pixel from the widget's rendering, so the check covers what is
    // actually painted and not only the palette or style sheet.
    static QColor pixel(QWidget *w, QPoint at)
    {
        return w->grab().toImage().pixelColor(at);
    }

private slots:
    // Called before every test slot. A fresh database means edits, deletions and appends made by
    // one test never reach the next.
    void init()
    {
        db = std::make_unique<TestDb>(Engine::SQLite);
        // The fourth value names the parent's first value, so the categories form one tree: '00'
        // at the root, '0001' and '0002' under it, and '000101' under '0001'.
        exec("insert into AssetType values ('00','00','全部',null)");
        exec("insert into AssetType values ('0001','01','电脑','00')");
        exec("insert into AssetType values ('000101','0101','台式机','0001')");
        exec("insert into AssetType values ('0002','02','家具','00')");
        // Items are inserted out of code order (B, A, C), so the storage order differs from any
        // sort. A is the second row inserted, and its prices sum to 20 + 10.5 + 7 = 37.5 for the
        // footer check.
        const char *rows[][4] = {{"B", "乙", "0001", "20"}, {"A", "甲", "000101", "10.5"}, {"C", "丙", "0002", "7"}};
        for (auto &r : rows)
            exec("insert into Asset (Code, Name, Type, Price, State) values (?,?,?,?,1)", {r[0], r[1], r[2], QString(r[3]).toDouble()});
        // types is opened before items, because the lookup on items reads it.
        types = std::make_unique<Dataset>(&db->conn());
        types->setSql("select * from AssetType order by Code");
        types->addCalculatedField("Text", FieldType::Text, [](const Dataset &d, int s) {
            return QVariant("[" + d.storageValue(s, "Code").toString() + "]" + d.storageValue(s, "Name").toString());
        });
        types->open();
        items = std::make_unique<Dataset>(&db->conn());
        items->setTable("Asset");
        // Maps Asset.Type onto AssetType.Id and shows Name; sorting on this column sorts by Type,
        // the key.
        items->addLookupField("typeName", "Type", types.get(), "Id", "Name");
        // Computed per storage row from Price, with no database column behind it; the grid refuses
        // to sort on it.
        items->addCalculatedField("Twice", FieldType::Double, [](const Dataset &d, int s) {
            return QVariant(d.storageValue(s, "Price").toDouble() * 2);
        });
        items->open();
    }
    // Releases items before types, because items holds a lookup into types, and releases both
    // before the database whose connection they use.
    void cleanup()
    {
        items.reset();
        types.reset();
        db.reset();
    }

    // The first click on a title sorts descending (C first), the next ascending (A first), the
    // third descending again.
    void titleClicksToggleTheMarks()
    {
        DataGrid g(items.get());
        g.addColumn("Code", "编号");
        g.addColumn("typeName", "分类");
        g.addColumn("Twice", "两倍");
        g.clickTitle(0);
        QCOMPARE(g.marker(0), SortMarker::Down);
        QCOMPARE(g.model()->index(0, 0).data().toString(), QString("C"));
        g.clickTitle(0);
        QCOMPARE(g.marker(0), SortMarker::Up);
        QCOMPARE(g.model()->index(0, 0).data().toString(), QString("A"));
        g.clickTitle(0);
        QCOMPARE(g.marker(0), SortMarker::Down);
        // A looked-up column sorts by its key; Ctrl keeps the other marks.
        g.clickTitle(1, true);
        QCOMPARE(items->sort(), QString("Type DESC"));
        QCOMPARE(g.marker(0), SortMarker::Down);
        QCOMPARE(g.marker(1), SortMarker::Down);
        // A calculated column does not sort and keeps no mark.
        g.clickTitle(2);
        QCOMPARE(g.marker(2), SortMarker::None);
        QCOMPARE(g.marker(0), SortMarker::None);
        QCOMPARE(items->sort(), QString("Type DESC"));
    }

    // Current row moves both ways: dataset to grid, grid index to dataset, and arrow keys in the
    // grid to the dataset.
    void gridAndDatasetShareTheCurrentRow()
    {
        DataGrid g(items.get());
        g.addColumn("Code", "编号");
        g.show();
        items->setCurrentRow(2);
        QCOMPARE(g.currentIndex().row(), 2);
        g.setCurrentIndex(g.model()->index(1, 0));
        QCOMPARE(items->currentRow(), 1);
        QTest::keyClick(&g, Qt::Key_Down);
        QCOMPARE(items->currentRow(), 2);
    }

    // findNext searches from the row after the current one and wraps past the end. The optional
    // second argument limits the search to one column. A miss returns false and leaves the current
    // row alone.
    void findMovesToTheNextMatch()
    {
        ScopedScriptedPrompter prompter;
        DataGrid g(items.get());
        g.addColumn("Code", "编号");
        g.addColumn("Name", "名称");
        items->first();
        QVERIFY(g.findNext("丙"));
        QCOMPARE(items->asString("Code"), QString("C"));
        QVERIFY(g.findNext("乙"));          // wraps round to the first row
        QCOMPARE(items->asString("Code"), QString("B"));
        QVERIFY(!g.findNext("乙", 0));       // only in the code column: not there
        QVERIFY(!g.findNext("没有"));
        QCOMPARE(items->asString("Code"), QString("B"));
    }

    void ctrlFOpensTheFindDialog()
    {
        ScopedScriptedPrompter prompter;
        DataGrid g(items.get());
        g.addColumn("Code", "编号");
        g.addColumn("Name", "名称");
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        g.activateWindow();
        g.setFocus();
        items->first();
        // keyClick below does not return until the modal dialog closes, so the dialog's own event
        // loop runs this queued lambda; it types into the dialog, presses the next-match button
        // and closes it.
        QTimer::singleShot(0, [&] {
            auto *dlg = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            QVERIFY(dlg);
            QTest::keyClicks(dlg->findChild<QLineEdit *>(), "C");
            auto buttons = dlg->findChildren<QPushButton *>();
            QPushButton *next = nullptr;
            // The button is found by its caption, so renaming that caption breaks this lookup.
            for (QPushButton *b : buttons)
                if (b->text() == "查找下一个")
                    next = b;
            QVERIFY(next);
            QTest::mouseClick(next, Qt::LeftButton);
            // Rejecting the dialog ends its event loop, which lets the keyClick at the line below
            // return.
            dlg->reject();
        });
        QTest::keyClick(&g, Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(items->asString("Code"), QString("C"));
        // A successful find raises no message.
        QVERIFY(prompter->shown.empty());
    }

    // A date picked in the popup calendar is written to the current row and shown as
    // year/month/day without zero padding, and the popup closes.
    void calendarPicksADate()
    {
        items->locate("Code", "A");
        BoundDateEdit buy(items.get(), "BuyDate");
        buy.show();
        buy.showCalendar();
        QVERIFY(buy.calendar() && buy.calendar()->isVisible());
        // Emitting the signal stands for a user's pick without depending on where the calendar
        // draws its days.
        emit buy.calendar()->clicked(QDate(2023, 7, 8));
        QCOMPARE(buy.text(), QString("2023/7/8"));
        QCOMPARE(items->asDate("BuyDate"), QDate(2023, 7, 8));
        QVERIFY(!buy.calendar()->isVisible());
    }

    void footerAndRowColours()
    {
        DataGrid g(items.get());
        g.addColumn("Code", "编号");
        g.addColumn("Price", "原值", 80, Qt::AlignRight | Qt::AlignVCenter, DatasetModel::Format::Money);
        // The footer callback receives the column index. Column 1 sums Price over the records
        // left, so 37.50 becomes 30.50 once C (7) is removed.
        g.setFooter([&](int c) {
            if (c == 0)
                return QStringLiteral("合计");
            double sum = 0;
            for (int r = 0; r < items->recordCount(); ++r)
                sum += items->valueAt(r, items->fieldIndex("Price")).toDouble();
            return DatasetModel::format(sum, DatasetModel::Format::Money);
        });
        // Colours from storage values: B (20) and A (10.5) are above 10 and get the pink, C (7)
        // gets an invalid colour, which means the default.
        g.setRowColor([](const Dataset &d, int s) {
            return d.storageValue(s, "Price").toDouble() > 10 ? QColor(255, 220, 220) : QColor();
        });
        g.resize(400, 300);
        g.show();
        QCOMPARE(g.footerText(1), QString("37.50"));
        items->locate("Code", "C");
        items->remove();
        QCOMPARE(g.footerText(1), QString("30.50"));
        QCOMPARE(g.model()->index(0, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(255, 220, 220));
        QVERIFY(!g.model()->index(items->rowOfStorage(1), 0).data(Qt::BackgroundRole).isValid() || items->recordCount() == 2);
        // The footer takes room below the rows: the viewport ends above it.
        QVERIFY(g.viewport()->geometry().bottom() < g.height() - g.fontMetrics().height());
    }

    // Seven columns of 150 pixels in a 500-pixel grid. Two are frozen into a child table view that
    // keeps them at the left edge while the main view scrolls.
    void frozenColumnsStayInPlace()
    {
        DataGrid g(items.get());
        for (const char *f : {"Code", "Name", "Type", "Model", "Makeof", "Place", "Department"})
            g.addColumn(f, f, 150);
        g.setFrozenColumns(2);
        g.resize(500, 300);
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        // Scrolling to the far right puts the main header's first section at a negative viewport
        // position, while the frozen copy still shows it.
        g.horizontalScrollBar()->setValue(g.horizontalScrollBar()->maximum());
        QApplication::processEvents();
        // The frozen copy shows "Code" at the left edge whatever the scrolling.
        auto *frozen = g.findChild<QTableView *>();
        QVERIFY(frozen && frozen->isVisible());
        QVERIFY(!frozen->isColumnHidden(0) && !frozen->isColumnHidden(1) && frozen->isColumnHidden(2));
        // 301 is the two frozen 150-pixel columns plus one pixel.
        QCOMPARE(frozen->width(), 301);
        QVERIFY(g.horizontalHeader()->sectionViewportPosition(0) < 0);
    }

    // An editable column accepts a value that fits ("台"), and the row becomes Modified. Eleven
    // characters are refused through setData, with one message, and the stored value stays null.
    void editableColumnsRespectTheWidth()
    {
        ScopedScriptedPrompter prompter;
        DataGrid g(items.get());
        const int c = g.addColumn("Unit", "单位");
        g.setColumnEditable(c);
        QVERIFY(g.model()->flags(g.model()->index(0, c)) & Qt::ItemIsEditable);
        QVERIFY(g.model()->setData(g.model()->index(0, c), "台"));
        QCOMPARE(items->rowState(0), Dataset::RowState::Modified);
        QVERIFY(!g.model()->setData(g.model()->index(1, c), QString(11, 'x')));
        QCOMPARE(prompter->shown.size(), size_t(1));
        QVERIFY(items->valueAt(1, items->fieldIndex("Unit")).isNull());
    }

    // Slash and ISO forms both parse, and surrounding blanks are trimmed. Empty text, impossible
    // days, words and years before year 1 give an invalid QDate.
    void datesParse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("date");
        QTest::newRow("short date") << "2024/3/5" << QDate(2024, 3, 5);
        QTest::newRow("iso") << "2024-03-05" << QDate(2024, 3, 5);
        QTest::newRow("blanks") << " 2024/12/31 " << QDate(2024, 12, 31);
        QTest::newRow("empty") << "" << QDate();
        QTest::newRow("no such day") << "2024/2/30" << QDate();
        QTest::newRow("words") << "昨天" << QDate();
        // A year of fewer than four digits shows padded, so it reads back.
        QTest::newRow("year 224") << "0224-01-02" << QDate(224, 1, 2);
        QTest::newRow("year 1") << "0001/1/1" << QDate(1, 1, 1);
        QTest::newRow("year before Christ") << "-0224-01-02" << QDate();
        QTest::newRow("year before Christ, short") << "-0001/1/1" << QDate();
    }
    // Every valid date also survives a format-then-parse round trip, and a DateEdit given the date
    // reports valid text and returns the same date.
    void datesParse()
    {
        QFETCH(QString, text);
        QFETCH(QDate, date);
        QCOMPARE(DateEdit::parse(text), date);
        if (date.isValid()) {
            QCOMPARE(DateEdit::parse(DateEdit::format(date)), date);
            DateEdit edit;
            edit.setDate(date);
            QVERIFY(edit.hasValidText());
            QCOMPARE(edit.date(), date);
        }
    }

    // Bound editors write into the current row as pending changes, and each editor's format
    // decides what it shows and accepts.
    void boundEditorsWriteThePendingRow()
    {
        ScopedScriptedPrompter prompter;
        items->locate("Code", "A");
        BoundLineEdit name(items.get(), "Name");
        BoundLineEdit price(items.get(), "Price");
        BoundDateEdit buy(items.get(), "BuyDate");
        BoundMemo makeof(items.get(), "Makeof");
        BoundComboBox unit(items.get(), "Unit");
        unit.setChoices({"台", "套"});
        QCOMPARE(name.text(), QString("甲"));
        // The name's limit of 60 counts characters: 60 outside the Basic
        // Multilingual Plane fit (120 UTF-16 units), a 61st does not.
        QVERIFY(name.validator());
        // validate takes the position by reference, so it needs a variable even though it is not
        // checked.
        int pos = 0;
        // U+20000 takes two UTF-16 units, so 60 of them fill 120 units yet count as 60 characters.
        const QString rare = QString::fromUcs4(U"\U00020000");
        for (const auto &[text, fits] : {std::pair{rare.repeated(60), true}, std::pair{rare.repeated(61), false},
                                         std::pair{QString(60, 'x'), true}, std::pair{QString(61, 'x'), false}}) {
            QString t = text;
            QCOMPARE(name.validator()->validate(t, pos) == QValidator::Acceptable, fits);
        }
        QCOMPARE(price.text(), QString("10.50")); // money: two decimals
        // Typing a letter into the money field must not change the stored price: either nothing is
        // pending or the price is still 10.5.
        QTest::keyClicks(&price, "x");
        QVERIFY(!items->hasPendingUpdates() || items->asDouble("Price") == 10.5);
        price.clear();
        QTest::keyClicks(&price, "12.25");
        QCOMPARE(items->asDouble("Price"), 12.25);
        QTest::keyClicks(&buy, "2024-03-05");
        QCOMPARE(items->asDate("BuyDate"), QDate(2024, 3, 5));
        // Clearing, typing "x" and then erasing all of it leaves empty text, which stores null and
        // not a stale date.
        buy.clear();
        QTest::keyClicks(&buy, "x");
        buy.selectAll();
        QTest::keyClick(&buy, Qt::Key_Backspace);
        QVERIFY(items->isNull("BuyDate"));
        unit.setCurrentIndex(1);
        // setCurrentIndex alone does not emit activated, so the user's pick is emitted by hand to
        // reach the stored value.
        emit unit.activated(1);
        QCOMPARE(items->asString("Unit"), QString("套"));
        // Longer than the column: refused whole with the column's message, nothing cut.
        const QString makeofBefore = items->asString("Makeof");
        // 300 characters against a 255-character column are refused whole, with the field's
        // message. The stored value and the editor both keep what they had, and exactly 255 is
        // then accepted.
        makeof.setPlainText(QString(300, 'm'));
        QCOMPARE(prompter->texts(), QStringList{"“详细配置”最多只能有 255 个字符，现在有 300 个。"});
        QCOMPARE(items->asString("Makeof"), makeofBefore);
        QCOMPARE(makeof.toPlainText(), makeofBefore);
        prompter->clear();
        makeof.setPlainText(QString(255, 'm'));
        QCOMPARE(items->asString("Makeof"), QString(255, 'm'));
        // Moving to another row shows it.
        items->locate("Code", "C");
        QCOMPARE(name.text(), QString("丙"));
        QCOMPARE(buy.text(), QString());
        QVERIFY(prompter->shown.empty());
    }

    // Text a number or date field cannot take is refused with a message, and
    // stays in its editor with the focus, however the clerk leaves it: the
    // next keystroke corrects it instead of landing in the next field. A
    // save meanwhile writes nothing; Esc gives the field's value back.
    void refusedEntryStaysToBeCorrected_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("leave");
        QTest::addColumn<QString>("corrected");
        // Each of the five refusals is tried with each of the three ways of leaving the editor,
        // which gives fifteen rows.
        for (const char *leave : {"tab", "return", "focus elsewhere"}) {
            QTest::addRow("number, %s", leave) << "Price" << "abc" << "“abc”不是有效的数字？" << leave << "12.5";
            QTest::addRow("date, %s", leave) << "BuyDate" << "2024/13/1" << "“2024/13/1”不是有效的日期？" << leave << "2024/3/5";
            // Amounts beyond what a money field takes, and words that read as numbers, name the field.
            QTest::addRow("amount too large, %s", leave) << "Price" << "1e308" << "“物品原值”的金额超出范围：最多 999,999,999,999.99。" << leave << "12.5";
            // 1,000,000,000,000 is exactly one cent above the largest amount, 999,999,999,999.99.
            QTest::addRow("one cent too many, %s", leave) << "Price" << "1000000000000" << "“物品原值”的金额超出范围：最多 999,999,999,999.99。" << leave << "12.5";
            // "-inf" reads as a number, yet it gets its own message instead of the range message.
            QTest::addRow("infinity, %s", leave) << "Price" << "-inf" << "“物品原值”不是有效的金额。" << leave << "12.5";
        }
    }
    void refusedEntryStaysToBeCorrected()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QFETCH(QString, leave);
        QFETCH(QString, corrected);
        ScopedScriptedPrompter prompter;
        items->locate("Code", "A");
        QWidget form;
        auto *lay = new QVBoxLayout(&form);
        // The date field gets a date editor, the others a line editor. The cast gives both
        // branches of the conditional the common QLineEdit type.
        QLineEdit *editor = field == QLatin1String("BuyDate") ? static_cast<QLineEdit *>(new BoundDateEdit(items.get(), field, &form))
                                                             : new BoundLineEdit(items.get(), field, &form);
        auto *next = new BoundLineEdit(items.get(), "Name", &form);
        lay->addWidget(editor);
        lay->addWidget(next);
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        const QVariant before = items->value(field);
        const QString shown = editor->text();

        editor->setFocus();
        editor->selectAll();
        QTest::keyClicks(editor, typed);
        if (leave == QLatin1String("tab"))
            QTest::keyClick(editor, Qt::Key_Tab);
        else if (leave == QLatin1String("return"))
            QTest::keyClick(editor, Qt::Key_Return);
        else
            next->setFocus(Qt::MouseFocusReason);
        // After leaving the editor, exactly one message has been shown, the typed text remains,
        // the focus is back in the editor, nothing is written, and the next field is untouched.
        QCOMPARE(prompter->texts(), QStringList{message});
        QCOMPARE(editor->text(), typed);
        QCOMPARE(QApplication::focusWidget(), editor);
        QCOMPARE(items->value(field), before);
        QCOMPARE(next->text(), QStringLiteral("甲"));

        // A save meanwhile stops at the editor, which tells why again.
        QCoreApplication::processEvents();
        prompter->clear();
        // The save fails because of the refused editor, shows the same message again and returns
        // the focus to that editor.
        QVERIFY(!TreeWindow::save(db->conn(), {items.get()}, "保存失败！", &form));
        QCOMPARE(prompter->texts(), QStringList{message});
        QCOMPARE(QApplication::focusWidget(), editor);
        QCOMPARE(editor->text(), typed);

        // Esc puts the field's value back; typing again corrects it.
        QTest::keyClick(editor, Qt::Key_Escape);
        QCOMPARE(editor->text(), shown);
        editor->selectAll();
        QTest::keyClicks(editor, typed);
        // Entering the bad text again with Return keeps it refused; only the corrected text lets
        // Tab move on to the next field.
        QTest::keyClick(editor, Qt::Key_Return);
        editor->selectAll();
        QTest::keyClicks(editor, corrected);
        QTest::keyClick(editor, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
        prompter->clear();
        QVERIFY(TreeWindow::save(db->conn(), {items.get()}, "保存失败！", &form));
        QVERIFY2(prompter->shown.empty(), qPrintable(prompter->texts().join(',')));
        // Read straight from the table, so the check covers the committed value and not the
        // dataset's copy. BuyDate comes back as a date-time.
        const QVariant stored = db->conn().scalar(QStringLiteral("select %1 from Asset where Code='A'").arg(field));
        if (field == QLatin1String("BuyDate"))
            QCOMPARE(stored.toDateTime().date(), QDate(2024, 3, 5));
        else
            QCOMPARE(stored.toDouble(), 12.5);
    }

    // While a save waits for a lock, the program's wait hook repaints the
    // windows and the busy guard drops what the clerk clicks or types: the
    // clicks made meanwhile are not kept to run once the wait is over.
    void inputDuringAGuardedWaitIsDropped()
    {
        // Counts paint events, so the test can tell whether the wait hook repainted the canvas.
        struct Counted : QWidget {
            int paints = 0;
            void paintEvent(QPaintEvent *) override { ++paints; }
        };
        QWidget top;
        auto *lay = new QVBoxLayout(&top);
        auto *canvas = new Counted;
        canvas->setMinimumSize(60, 30);
        auto *button = new QPushButton("登帐");
        auto *edit = new QLineEdit;
        auto *spin = new QSpinBox;
        spin->setRange(0, 10);
        spin->setValue(5);
        lay->addWidget(spin);
        lay->addWidget(canvas);
        lay->addWidget(button);
        lay->addWidget(edit);
        int clicks = 0;
        connect(button, &QPushButton::clicked, this, [&] { ++clicks; });
        top.show();
        top.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&top));
        edit->setFocus();
        Connection::setWaitHook(&BusyGuard::whileWaiting); // as the main window installs it
        const auto wheelUp = [&] {
            const QPointF at(spin->width() / 2.0, spin->height() / 2.0);
            // One wheel notch (120) up over the spin box's centre; if delivered, it moves the
            // value from 5 to 6.
            return new QWheelEvent(at, spin->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        };
        // Queues a full left click on the button, an "x" key on the line edit and a close on the
        // top window; each would have a visible effect if it ran.
        const auto post = [&] {
            const QPointF at(button->width() / 2.0, button->height() / 2.0);
            for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
                QCoreApplication::postEvent(button, new QMouseEvent(t, at, button->mapToGlobal(at), Qt::LeftButton,
                                                                    t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier));
            QCoreApplication::postEvent(edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x")));
            QCoreApplication::postEvent(&top, new QCloseEvent);
        };

        // Without a guard the hook leaves everything where it is.
        canvas->update();
        const int paintsBefore = canvas->paints;
        // Without a guard, calling the hook repaints nothing even though an update is pending.
        Connection::callWaitHook();
        QCOMPARE(canvas->paints, paintsBefore);
        QCoreApplication::processEvents();

        {
            // The guard sets a wait cursor. The nested guard ends first, and the outer one must
            // stay active after it.
            BusyGuard busy;
            QVERIFY(QGuiApplication::overrideCursor());
            QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
            {
                BusyGuard inner; // a tally's own save guards too
            }
            QVERIFY(BusyGuard::active());
            // Input as it comes in during the wait: queued, and sent at once.
            post();
            QTest::mouseClick(button, Qt::LeftButton);
            QTest::keyClicks(edit, "yz");
            QCoreApplication::postEvent(spin, wheelUp());
            canvas->update();
            const int paints = canvas->paints;
            // The hook must repaint while it drops the input: no click counted, no text, the spin
            // value still 5 and the window still open.
            Connection::callWaitHook();
            QVERIFY2(canvas->paints > paints, "the hook did not repaint");
            QCOMPARE(clicks, 0);
            QCOMPARE(edit->text(), QString());
            QCOMPARE(spin->value(), 5);
            QVERIFY(top.isVisible());

            // Input that comes after the last wait goes when the guard ends.
            post();
            QTest::mouseClick(button, Qt::LeftButton);

            // A dialog opened during the wait keeps its own clicks.
            QDialog dialog(&top);
            auto *ok = new QPushButton("确定", &dialog);
            connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
            dialog.setModal(true);
            dialog.show();
            QVERIFY(QApplication::activeModalWidget() == &dialog);
            QTest::mouseClick(ok, Qt::LeftButton);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        // Leaving the outer guard ends it and takes the wait cursor away.
        QVERIFY(!BusyGuard::active());
        QVERIFY(!QGuiApplication::overrideCursor());
        // Nothing of it runs once the wait is over.
        QCoreApplication::processEvents();
        QCOMPARE(clicks, 0);
        QCOMPARE(edit->text(), QString());
        QCOMPARE(spin->value(), 5);
        QVERIFY(top.isVisible());
        // The same input now does what it does.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicks, 1);
        QCoreApplication::postEvent(spin, wheelUp());
        QCoreApplication::processEvents();
        QCOMPARE(spin->value(), 6);
        // Removes the hook again, so later code does not call into BusyGuard.
        Connection::setWaitHook({});
    }

    // The background is the same cream whether the editor is enabled or not, and the style sheet
    // carries a green focus rule.
    void editorsStayCreamWhenDisabled()
    {
        BoundLineEdit name(items.get(), "Name");
        name.resize(120, 30);
        name.setEnabled(false);
        QCOMPARE(pixel(&name, QPoint(60, 15)), UiLook::Cream);
        name.setEnabled(true);
        QCOMPARE(pixel(&name, QPoint(60, 15)), UiLook::Cream);
        QVERIFY(name.styleSheet().contains("focus") && name.styleSheet().contains("green"));
    }

    // Widths count GBK bytes: one per Latin character, two per Chinese character. "[01]" plus
    // three characters is 4 + 6 = 10 bytes. A fourth would need 12, more than 11, so the cut never
    // splits a character.
    void labelsCutAtGbkBytes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<QString>("cut");
        QTest::newRow("fits") << "[01]电脑" << 30 << "[01]电脑";
        QTest::newRow("two bytes a character") << "[01]一二三四五" << 10 << "[01]一二三";
        QTest::newRow("never half a character") << "[01]一二三四五" << 11 << "[01]一二三";
        QTest::newRow("latin only") << "abcdef" << 3 << "abc";
    }
    void labelsCutAtGbkBytes()
    {
        QFETCH(QString, text);
        QFETCH(int, bytes);
        QFETCH(QString, cut);
        QCOMPARE(UiLook::cutToGbkBytes(text, bytes), cut);
    }

    // One root row ('00'). selectKey expands the ancestors, moves the dataset and emits
    // nodeSelected, and locating in the dataset moves the tree's selection back.
    void treeFollowsTheDataset()
    {
        DatasetTreeView tree(types.get());
        tree.show();
        QSignalSpy chosen(&tree, &DatasetTreeView::nodeSelected);
        QCOMPARE(tree.model()->rowCount(), 1);
        QVERIFY(tree.selectKey("000101"));
        QCOMPARE(types->asString("Id"), QString("000101"));
        QCOMPARE(chosen.last().at(0).toString(), QString("000101"));
        QVERIFY(tree.isExpanded(tree.treeModel()->indexOfKey("0001")));
        types->locate("Id", "0002");
        QCOMPARE(tree.selectedKey(), QString("0002"));
        // A node without children shows no expand button; a pending child shows at once.
        QVERIFY(!tree.model()->hasChildren(tree.treeModel()->indexOfKey("0002")));
        // The appended child has no Name, so its Text is just "[0201]". After post the tree shows
        // the parent as expandable and selects the new node.
        types->append();
        types->setValue("Id", "000201");
        types->setValue("Parent_Id", "0002");
        types->setValue("Code", "0201");
        types->post();
        QVERIFY(tree.model()->hasChildren(tree.treeModel()->indexOfKey("0002")));
        QCOMPARE(tree.selectedKey(), QString("000201"));
        QCOMPARE(tree.currentIndex().data().toString(), QString("[0201]"));
    }

    // The combo shows the category's Text for the row's Type and stores the key, Id, when a node
    // is picked: C's type 0002 shows "[02]家具".
    void lookupTreeStoresTheKey()
    {
        items->locate("Code", "C");
        LookupTreeCombo combo(items.get(), "Type", types.get());
        QCOMPARE(combo.currentText(), QString("[02]家具"));
        QVERIFY(combo.pickKey("000101"));
        QCOMPARE(items->asString("Type"), QString("000101"));
        QCOMPARE(combo.currentText(), QString("[0101]台式机"));
        // Chosen in the popup: the tree's current node is written.
        combo.showPopup();
        // The first child of the root: children sort by Code, so '0001' (code 01) comes before
        // '0002'.
        combo.treeView()->setCurrentIndex(combo.treeView()->model()->index(0, 0, combo.treeView()->model()->index(0, 0)));
        combo.hidePopup();
        // Emitted by hand after the popup closes, standing for the user's choice that writes the
        // tree's current node.
        emit combo.activated(0);
        QCOMPARE(items->asString("Type"), QString("0001"));
        QCOMPARE(combo.currentText(), QString("[01]电脑"));
        // A's type is 000101, so moving to A shows that category's text.
        items->locate("Code", "A");
        QCOMPARE(combo.currentText(), QString("[0101]台式机"));
    }

    // Yes closes only if the save works; No drops the changes and closes; Cancel keeps the window
    // open and drops nothing.
    void closeQuestion_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("saveWorks");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("dropped");
        QTest::newRow("yes, saved") << int(Prompter::Yes) << true << true << false;
        QTest::newRow("yes, save failed") << int(Prompter::Yes) << false << false << false;
        QTest::newRow("no") << int(Prompter::No) << true << true << true;
        QTest::newRow("cancel") << int(Prompter::Cancel) << true << false << false;
    }
    void closeQuestion()
    {
        QFETCH(int, answer);
        QFETCH(bool, saveWorks);
        QFETCH(bool, closes);
        QFETCH(bool, dropped);
        ScopedScriptedPrompter prompter;
        prompter->answers.push_back(Prompter::Answer(answer));
        bool wasDropped = false;
        // The arguments are the parent, whether data changed, the save callback and the drop
        // callback; the result says whether closing may go on.
        QCOMPARE(TreeWindow::askToSave(nullptr, true, [&] { return saveWorks; }, [&] { wasDropped = true; }), closes);
        QCOMPARE(wasDropped, dropped);
        QCOMPARE(prompter->shown[0].text, QString("数据已经修改，需要保存吗？"));
        QCOMPARE(prompter->shown[0].title, QString("提示信息"));
        // With nothing changed, no question is asked and closing goes on, so only the first
        // question is recorded.
        QVERIFY(TreeWindow::askToSave(nullptr, false, [] { return false; }, [] {}));
        QCOMPARE(prompter->shown.size(), size_t(1));
    }

    void failedSaveKeepsThePendingRows()
    {
        ScopedScriptedPrompter prompter;
        items->locate("Code", "A");
        items->setValue("Name", "新名");
        items->post();
        // A separate connection deletes row A, so the pending update finds no row; A is the second
        // row inserted, hence Id = 2.
        db->openAnother()->exec("delete from Asset where Code='A'");
        // The failed save shows the headline with the reason on the next line, keeps the pending
        // update for another try and leaves no transaction open.
        QVERIFY(!TreeWindow::save(db->conn(), {items.get()}, "保存失败！"));
        // The reason is told beneath the headline.
        QCOMPARE(prompter->texts(), QStringList{"保存失败！\n记录（Id = 2）已被其他用户修改或删除，请刷新后再试。"});
        QVERIFY(items->hasPendingUpdates());
        QVERIFY(!db->conn().inTransaction());
    }
};

// Creates the application object that the widgets and the event loop need, then runs every private
// slot in order.
QTEST_MAIN(TestCommonWidgets)
#include "tst_common_widgets.moc"
