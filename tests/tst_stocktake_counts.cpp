#include "bills/billwindows.h"
#include "bills/tally.h"
#include "common/datagrid.h"
#include "common/gridexport.h"
#include "common/prompter.h"
#include "common/scanfield.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "data/datasetmodel.h"
#include "data/engineerror.h"
#include "data/errors.h"
#include "data/states.h"
#include "login/loginsession.h"
#include "reports/engine/reportlayout.h"
#include "reports/engine/reportpainter.h"
#include "reports/engine/reportpreview.h"
#include "reports/engine/reporttemplate.h"
#include "stocktake/stocktake.h"
#include "stocktake/stocktakeprint.h"
#include "stocktake/stocktakewindow.h"
#include "support/enginesuite.h"
#include "support/smallregister.h"
#include "support/testdb.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QTabWidget>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSqlQuery>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QToolButton>

Q_DECLARE_METATYPE(Engine)

using namespace Stocktake;

// Counting a small register by hand: what is found, scanned twice, not on
// the books, standing elsewhere and missing; closing with draft bills that
// hold exactly the misplaced items and the missing items chosen; the
// window driven by typed scans; the two print-outs laid out.
class StocktakeCountsTest : public EngineSuite {
    Q_OBJECT
private:
    QMap<QString, qint64> ids;
    static QString code(const char *shortName) { return SmallRegister::code(QLatin1String(shortName)); }

    QStringList listCodes(ListKind kind, qint64 id)
    {
        QStringList out;
        QSqlQuery q = c().query(listSql(c(), kind), QVariantMap{{QStringLiteral("id"), id}});
        while (q.next())
            out << q.value(1).toString();
        out.sort();
        return out;
    }
    QStringList codes(std::initializer_list<const char *> names)
    {
        QStringList out;
        for (const char *n : names)
            out << code(n);
        out.sort();
        return out;
    }
    // The department count of 办公室 with 档案室 below it, scanned: A1, A2
    // twice, A5 (财务部), A8 (财务部, under repair), an unknown code, and A6
    // (written off).
    Header scannedDepartmentCount()
    {
        const Header h = open(c(), {ScopeKind::Department, QStringLiteral("0001"), true}, QStringLiteral("王盘点"));
        for (const QString &s : {code("A1"), code("A2"), code("A2"), code("A5"), code("A8"), QStringLiteral("XYZ-999"), code("A6")})
            scan(c(), h.id, s, QStringLiteral("王盘点"));
        return h;
    }

    // A list as the window shows it: each row's cells of the grid's columns, in order.
    static QStringList shownRows(const StocktakeWindow &w, ListKind kind)
    {
        QStringList out;
        const QAbstractItemModel *m = w.grid(kind)->model();
        for (int r = 0; r < m->rowCount(); ++r) {
            QStringList cells;
            for (int col = 0; col < m->columnCount(); ++col)
                cells << m->index(r, col).data().toString();
            out << cells.join(QLatin1Char('|'));
        }
        return out;
    }
    // The same list read whole by its statement (ordered by the engine).
    QStringList statementRows(const StocktakeWindow &w, ListKind kind, qint64 id)
    {
        Dataset ds(&c());
        ds.setSql(listSql(c(), kind));
        ds.setReadOnly(true);
        ds.setParam(QStringLiteral("id"), id);
        ds.open();
        DatasetModel model(&ds);
        for (const DatasetModel::Column &col : w.grid(kind)->gridModel()->columns())
            model.addColumn(col.field, col.title, col.format);
        QStringList out;
        for (int r = 0; r < model.rowCount(); ++r) {
            QStringList cells;
            for (int col = 0; col < model.columnCount(); ++col)
                cells << model.index(r, col).data().toString();
            out << cells.join(QLatin1Char('|'));
        }
        return out;
    }

private slots:
    void init()
    {
        OPEN_TEST_DB(db);
        ids = SmallRegister::fill(c());
        for (const char *mode : {"报废", "丢失"})
            c().exec(QStringLiteral("INSERT INTO DecMode (Name) VALUES (?)"), QVariantList{QString::fromUtf8(mode)});
        LoginSession s;
        s.LoginCode = QStringLiteral("007");
        s.LoginName = QStringLiteral("王盘点");
        s.LoginRights = 2;
        LoginSession::set(s);
    }
    void cleanup()
    {
        setReportPreviewHook({});
        db.reset();
    }

    void scansAndCounts()
    {
        const Header h = open(c(), {ScopeKind::Department, QStringLiteral("0001"), true}, QStringLiteral("王盘点"),
                              QDateTime(QDate(2024, 5, 6), QTime(9, 0)));
        QCOMPARE(h.code, QStringLiteral("2024050601"));
        QCOMPARE(h.scopeText(), QStringLiteral("部门：办公室（含下级部门）"));
        const struct {
            QString scanned;
            ScanKind kind;
            QString message;
        } cases[] = {
            {code("A1"), ScanKind::Found, QStringLiteral("已盘到：%1 物品A1").arg(code("A1"))},
            {QStringLiteral(" %1 ").arg(code("A2")), ScanKind::Found, QStringLiteral("已盘到：%1 物品A2").arg(code("A2"))},
            {code("A2"), ScanKind::Again, QStringLiteral("%1 物品A2 已于 09:05:00 由 王盘点 扫描过，只计一次！").arg(code("A2"))},
            {code("A5"), ScanKind::Misplaced, QStringLiteral("位置不符：%1 物品A5，台帐记在 财务部 一楼库房").arg(code("A5"))},
            {code("A8"), ScanKind::Misplaced, QStringLiteral("位置不符：%1 物品A8，台帐记在 财务部 二楼办公区").arg(code("A8"))},
            {QStringLiteral("xyz-999"), ScanKind::Unknown, QStringLiteral("账外：台帐中没有物品编号 xyz-999！")},
            {code("A6"), ScanKind::Unknown, QStringLiteral("账外：%1 物品A6 已销账！").arg(code("A6"))},
            {QStringLiteral("xyz-999"), ScanKind::Again, QStringLiteral("xyz-999 已于 09:05:00 由 王盘点 扫描过，只计一次！")},
            {QString(61, QLatin1Char('9')), ScanKind::Refused, QStringLiteral("“%1”不是物品编号（最长 60 个字符）！").arg(QString(61, QLatin1Char('9')))},
        };
        for (const auto &k : cases) {
            const ScanResult r = scan(c(), h.id, k.scanned, QStringLiteral("王盘点"), QDateTime(QDate(2024, 5, 6), QTime(9, 5)));
            QCOMPARE(int(r.kind), int(k.kind));
            QCOMPARE(r.message, k.message);
        }
        Counts expected;
        expected.expected = 5; // A1 A2 A3 A4 A7 (A6 is written off)
        expected.found = 2;
        expected.missing = 3;
        expected.misplaced = 2;
        expected.unknown = 2;
        expected.scans = 6;
        expected.repeats = 2;
        QCOMPARE(counts(c(), h.id), expected);
        QCOMPARE(listCodes(ListKind::Expected, h.id), codes({"A1", "A2", "A3", "A4", "A7"}));
        QCOMPARE(listCodes(ListKind::Found, h.id), codes({"A1", "A2"}));
        QCOMPARE(listCodes(ListKind::Missing, h.id), codes({"A3", "A4", "A7"}));
        QCOMPARE(listCodes(ListKind::Misplaced, h.id), codes({"A5", "A8"}));
        QCOMPARE(listCodes(ListKind::Unknown, h.id), (QStringList{code("A6"), QStringLiteral("xyz-999")}));

        // Without the departments below, 档案室's A4 stands elsewhere; and the
        // list is frozen at opening: an item moved in afterwards is not expected.
        const Header only = open(c(), {ScopeKind::Department, QStringLiteral("0001"), false}, QStringLiteral("王盘点"));
        c().exec(QStringLiteral("update Asset set Department = '办公室' where Id = ?"), QVariantList{ids["A5"]});
        QVERIFY(only.code != h.code);
        scan(c(), only.id, code("A4"), QStringLiteral("王盘点"));
        scan(c(), only.id, code("A5"), QStringLiteral("王盘点"));
        QCOMPARE(listCodes(ListKind::Expected, only.id), codes({"A1", "A2", "A3", "A7"}));
        QCOMPARE(listCodes(ListKind::Misplaced, only.id), codes({"A4", "A5"}));
        // The counts are the count's own: the first count is unchanged.
        QCOMPARE(counts(c(), h.id), expected);
    }

    void scopesOfPlaceAndCategory()
    {
        const Header place = open(c(), {ScopeKind::Place, QStringLiteral("一楼库房"), false}, QStringLiteral("王盘点"));
        QCOMPARE(listCodes(ListKind::Expected, place.id), codes({"A1", "A2", "A4", "A5"}));
        const Header type = open(c(), {ScopeKind::Category, QStringLiteral("0001"), false}, QStringLiteral("王盘点"));
        QCOMPARE(type.scopeText(), QStringLiteral("物品分类：[01]办公家具（含下级分类）"));
        QCOMPARE(counts(c(), type.id).expected, 7);
        QVERIFY(place.code != type.code);
        // Bad scopes are refused with the clerk's words, nothing opened.
        const struct {
            Scope scope;
            QString message;
        } bad[] = {{{ScopeKind::Department, QStringLiteral("0099"), false}, QStringLiteral("没有编号为“0099”的部门！")},
                   {{ScopeKind::Place, QStringLiteral("  "), false}, QStringLiteral("没有指定存放位置！")},
                   {{ScopeKind::Category, QStringLiteral("09"), false}, QStringLiteral("没有编号为“09”的物品分类！")}};
        for (const auto &b : bad) {
            try {
                open(c(), b.scope, QStringLiteral("王盘点"));
                QFAIL("opened");
            } catch (const DataError &e) {
                QCOMPARE(e.message(), b.message);
            }
        }
        QCOMPARE(c().scalar(QStringLiteral("select count(*) from Stocktake")).toInt(), 2);
    }

    // Closing: the transfer holds exactly the misplaced items that can move,
    // the write-offs exactly the chosen missing items that can go; all are
    // untallied, the ledger untouched until they are tallied.
    void closingDraftsBills()
    {
        const Header h = scannedDepartmentCount();
        CloseOptions o;
        o.day = QDate(2024, 6, 1);
        o.writeOff = {ids["A3"], ids["A7"], ids["A1"]};
        o.writeOffMode = QStringLiteral("丢失");
        const CloseOutcome out = close(c(), h.id, QStringLiteral("王盘点"), o);
        QCOMPARE(out.transfers.size(), size_t(1));
        QCOMPARE(out.transfers[0].code, QStringLiteral("2024060101"));
        QCOMPARE(out.transfers[0].items, 1);
        QSqlQuery lines = c().query(QStringLiteral("select AssetId, Place, keeper, TechnicalState from Asset_Move_Item where MoveId = ?"),
                                    QVariantList{out.transfers[0].id});
        QVERIFY(lines.next());
        QCOMPARE(lines.value(0).toLongLong(), ids["A5"]);
        QCOMPARE(lines.value(1).toString(), QStringLiteral("一楼库房"));
        QCOMPARE(lines.value(2).toString(), QStringLiteral("张三"));
        QCOMPARE(lines.value(3).toString(), QStringLiteral("良好"));
        QVERIFY(!lines.next());
        QSqlQuery move = c().query(QStringLiteral("select ToDept, FromDept, State, Controller from Asset_Move where Id = ?"),
                                   QVariantList{out.transfers[0].id});
        QVERIFY(move.next());
        QCOMPARE(move.value(0).toString(), QStringLiteral("办公室"));
        QCOMPARE(move.value(1).toString(), QStringLiteral("财务部"));
        QCOMPARE(move.value(2).toInt(), 0);
        QCOMPARE(move.value(3).toString(), QStringLiteral("王盘点"));

        QCOMPARE(out.writeOffs.size(), size_t(1));
        QSqlQuery w = c().query(QStringLiteral("select AssetId, State, Cause, Code, DecType from Asset_Discard"));
        QVERIFY(w.next());
        QCOMPARE(w.value(0).toLongLong(), ids["A3"]);
        QCOMPARE(w.value(1).toInt(), 0);
        QCOMPARE(w.value(2).toString(), QStringLiteral("资产盘点 %1 未找到").arg(h.code));
        QCOMPARE(w.value(3).toString(), out.writeOffs[0].code);
        QCOMPARE(w.value(4).toString(), QStringLiteral("丢失"));
        QVERIFY(!w.next());
        QCOMPARE(out.notes, (QStringList{QStringLiteral("物品 %1 正在维修，没有列入调拨单。").arg(code("A8")),
                                         QStringLiteral("物品 %1 已借出，没有生成销账单。").arg(code("A7")),
                                         QStringLiteral("物品（Id = %1）不在未找到的物品中，没有生成销账单。").arg(ids["A1"])}));
        // The ledger changes only through the bills.
        QCOMPARE(c().scalar(QStringLiteral("select Department from Asset where Id = ?"), QVariantList{ids["A5"]}).toString(), QStringLiteral("财务部"));
        QCOMPARE(c().scalar(QStringLiteral("select State from Asset where Id = ?"), QVariantList{ids["A3"]}).toInt(), 1);
        QVERIFY(tallyBill(c(), BillKind::Transfer, out.transfers[0].id).ok);
        QCOMPARE(c().scalar(QStringLiteral("select Department from Asset where Id = ?"), QVariantList{ids["A5"]}).toString(), QStringLiteral("办公室"));

        // Closed: frozen against scans and a second close.
        QVERIFY(header(c(), h.id)->closed);
        const ScanResult late = scan(c(), h.id, code("A3"), QStringLiteral("王盘点"));
        QCOMPARE(int(late.kind), int(ScanKind::Refused));
        QCOMPARE(late.message, QStringLiteral("盘点 %1 已经结束，不能再扫描！").arg(h.code));
        QVERIFY(late.countClosed);
        try {
            close(c(), h.id, QStringLiteral("王盘点"), o);
            QFAIL("closed twice");
        } catch (const DataError &e) {
            QVERIFY(e.message().startsWith(QStringLiteral("盘点 %1 已经结束").arg(h.code)));
        }
        QCOMPARE(c().scalar(QStringLiteral("select count(*) from Asset_Discard")).toInt(), 1);
        QCOMPARE(c().scalar(QStringLiteral("select count(*) from Asset_Move")).toInt(), 1);
    }

    // A day's bill codes end at number 9999 (the date and four digits fill
    // the code): a close that would draft more bills of a kind than the day
    // has codes left is refused before it drafts any, saying how many are
    // left; the count stays open and nothing is written. With just enough
    // left, or the codes of another day taken, it closes. So is a close
    // whose write-off drafts would have no mode from the code list (a
    // write-off says how the item left). A close drafting no write-offs
    // needs no mode (the place and category counts below).
    void closingRefusedWritesNothing_data()
    {
        QTest::addColumn<QString>("moveTaken"); // the largest transfer code already in use, if any
        QTest::addColumn<QString>("discardTaken");
        QTest::addColumn<QString>("refusal"); // empty: the count closes
        QTest::addColumn<QStringList>("drafted"); // the transfer's code, then the write-offs'
        QTest::addColumn<QString>("mode");        // 销账方式 of the write-offs
        const QString head = QStringLiteral("2024年6月1日的单据编号不够（每天每种单据最多 9999 张）：");
        const QString tail = QStringLiteral("。盘点没有结束，什么也没有改动；请少选一些要销账的物品，或改日再结束盘点。");
        const QString mode = QStringLiteral("报废");
        QTest::newRow("write-offs short") << QString() << "202406019998" << head + "销账单还能生成 1 张，本次要生成 2 张" + tail << QStringList{} << mode;
        QTest::newRow("transfers used up") << "202406019999" << QString() << head + "调拨单还能生成 0 张，本次要生成 1 张" + tail << QStringList{}
                                           << mode;
        QTest::newRow("both short") << "202406019999" << "202406019999"
                                    << head + "调拨单还能生成 0 张，本次要生成 1 张；销账单还能生成 0 张，本次要生成 2 张" + tail << QStringList{}
                                    << mode;
        QTest::newRow("just enough") << "202406019998" << "202406019997" << QString()
                                     << QStringList{"202406019999", "202406019998", "202406019999"} << mode;
        QTest::newRow("another day's codes") << "202405319999" << "202405319999" << QString()
                                             << QStringList{"2024060101", "2024060101", "2024060102"} << mode;
        QTest::newRow("no write-off mode") << QString() << QString() << "请选择销账方式！" << QStringList{} << QString();
        QTest::newRow("blank write-off mode") << QString() << QString() << "请选择销账方式！" << QStringList{} << QStringLiteral("  ");
        QTest::newRow("mode not in the code list") << QString() << QString() << "销账方式“烧毁”不在基础代码中！" << QStringList{}
                                                   << QStringLiteral("烧毁");
    }
    void closingRefusedWritesNothing()
    {
        QFETCH(QString, moveTaken);
        QFETCH(QString, discardTaken);
        QFETCH(QString, refusal);
        QFETCH(QStringList, drafted);
        QFETCH(QString, mode);
        if (!moveTaken.isEmpty())
            c().exec(QStringLiteral("insert into Asset_Move (Id, Code, State) values (1, ?, 1)"), QVariantList{moveTaken});
        if (!discardTaken.isEmpty())
            c().exec(QStringLiteral("insert into Asset_Discard (Code, State) values (?, 1)"), QVariantList{discardTaken});
        const Header h = scannedDepartmentCount();
        CloseOptions o;
        o.day = QDate(2024, 6, 1);
        o.writeOff = {ids["A3"], ids["A4"], ids["A7"]}; // A7 is lent out: two write-offs
        o.writeOffMode = mode;
        const auto rows = [this](const char *table) { return c().scalar(QStringLiteral("select count(*) from %1").arg(QLatin1String(table))).toInt(); };
        const int moves = rows("Asset_Move"), discards = rows("Asset_Discard");
        if (!refusal.isEmpty()) {
            try {
                close(c(), h.id, QStringLiteral("王盘点"), o);
                QFAIL("closed");
            } catch (const DataError &e) {
                QCOMPARE(e.message(), refusal);
            }
            QVERIFY(!header(c(), h.id)->closed);
            QCOMPARE(rows("Asset_Move"), moves);
            QCOMPARE(rows("Asset_Move_Item"), 0);
            QCOMPARE(rows("Asset_Discard"), discards);
            // Still open: scans go on.
            QCOMPARE(int(scan(c(), h.id, code("A3"), QStringLiteral("王盘点")).kind), int(ScanKind::Found));
            return;
        }
        const CloseOutcome out = close(c(), h.id, QStringLiteral("王盘点"), o);
        QStringList codes;
        for (const DraftBill &b : out.transfers)
            codes << b.code;
        for (const DraftBill &b : out.writeOffs)
            codes << b.code;
        QCOMPARE(codes, drafted);
        QSqlQuery q = c().query(QStringLiteral("select Code from Asset_Discard where State = 0 order by Code"));
        QStringList saved;
        while (q.next())
            saved << q.value(0).toString();
        QCOMPARE(saved, drafted.mid(1));
        QVERIFY(header(c(), h.id)->closed);
    }

    // The close's dialog asks for the mode when an item is ticked for a
    // write-off and puts it on the draft; an open 物品销账 window lists the
    // draft as soon as the close commits, without F5.
    void closeDialogAsksForTheModeAndOpenBillsShowTheDrafts()
    {
        scannedDepartmentCount();
        ScopedScriptedPrompter p;
        BillWindow writeOffs(&c(), BillKind::WriteOff);
        writeOffs.show();
        const int listed = writeOffs.list()->recordCount();
        StocktakeWindow w(&c());
        w.resize(1024, 700);
        w.show();
        auto *closeButton = w.findChild<QToolButton *>(QStringLiteral("CloseCountBtn"));
        QVERIFY(closeButton && closeButton->isVisible());
        bool asked = false, stayed = false;
        std::function<void()> drive = [&] {
            auto *dlg = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dlg || !dlg->findChild<QComboBox *>(QStringLiteral("WriteOffMode"))) {
                QTimer::singleShot(10, this, drive);
                return;
            }
            auto *list = dlg->findChild<QListWidget *>(QStringLiteral("MissingList"));
            auto *mode = dlg->findChild<QComboBox *>(QStringLiteral("WriteOffMode"));
            asked = mode->count() == 3; // an empty choice, then the code list
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->data(Qt::UserRole).toLongLong() == ids["A3"])
                    list->item(i)->setCheckState(Qt::Checked);
            QPushButton *finish = nullptr;
            for (QPushButton *b : dlg->findChildren<QPushButton *>())
                if (b->text() == QStringLiteral("结束盘点"))
                    finish = b;
            if (!finish)
                return dlg->reject();
            QTest::mouseClick(finish, Qt::LeftButton); // no mode yet: told, the dialog stays
            stayed = dlg->isVisible();
            mode->setCurrentText(QStringLiteral("丢失"));
            QTest::mouseClick(finish, Qt::LeftButton);
        };
        QTimer::singleShot(0, this, drive);
        QTest::mouseClick(closeButton, Qt::LeftButton);
        QVERIFY(asked);
        QVERIFY(stayed);
        QCOMPARE(p->texts().value(0), QStringLiteral("请选择销账方式！"));
        QVERIFY(p->texts().value(1).contains(QStringLiteral("已结束")));
        QCOMPARE(c().scalar(QStringLiteral("select DecType from Asset_Discard where AssetId = ?"), QVariantList{ids["A3"]}).toString(),
                 QStringLiteral("丢失"));
        QCOMPARE(writeOffs.list()->recordCount(), listed + 1);
        QVERIFY(writeOffs.list()->locate(QStringLiteral("AssetId"), ids["A3"]));
    }

    // A place count: a transfer per department the misplaced items belong
    // to, each putting them at the place; a category count drafts none.
    void closingPlaceAndCategoryCounts()
    {
        const Header place = open(c(), {ScopeKind::Place, QStringLiteral("一楼库房"), false}, QStringLiteral("王盘点"));
        for (const char *n : {"A1", "A3", "A8"})
            scan(c(), place.id, code(n), QStringLiteral("王盘点"));
        CloseOutcome out = close(c(), place.id, QStringLiteral("王盘点"), {});
        QCOMPARE(out.transfers.size(), size_t(1));
        QSqlQuery q = c().query(QStringLiteral("select m.ToDept, i.AssetId, i.Place from Asset_Move m join Asset_Move_Item i on i.MoveId = m.Id"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("办公室"));
        QCOMPARE(q.value(1).toLongLong(), ids["A3"]);
        QCOMPARE(q.value(2).toString(), QStringLiteral("一楼库房"));
        QVERIFY(!q.next());

        c().exec(QStringLiteral("INSERT INTO AssetType (Id, Code, Name, Parent_Id) VALUES ('0002', '02', '电器', NULL)"));
        c().exec(QStringLiteral("INSERT INTO Asset (Code, Type, Name, State) VALUES ('00020001', '0002', '空调', 0)"));
        const Header type = open(c(), {ScopeKind::Category, QStringLiteral("0002"), false}, QStringLiteral("王盘点"));
        scan(c(), type.id, code("A1"), QStringLiteral("王盘点"));
        out = close(c(), type.id, QStringLiteral("王盘点"), {});
        QVERIFY(out.transfers.empty());
        QCOMPARE(out.notes, QStringList{QStringLiteral("按物品分类盘点：位置不符的 1 件物品没有生成调拨单（调拨不改变物品分类）。")});
    }

    // The window: a new count, scans typed into the field, live counts and
    // lists, a scan from another desk showing up, closing with drafts.
    void windowScansAndCloses()
    {
        ScopedScriptedPrompter p;
        StocktakeWindow w(&c());
        w.askScope = [] { return Scope{ScopeKind::Department, QStringLiteral("0001"), true}; };
        w.resize(1024, 700);
        w.show();
        QCOMPARE(w.countChooser()->count(), 0);
        QTest::mouseClick(w.findChild<QToolButton *>(QStringLiteral("AppendBtn")), Qt::LeftButton);
        QVERIFY(w.currentId() > 0);
        QCOMPARE(w.shownCounts().expected, 5);
        QLineEdit *edit = w.scanField()->edit();
        edit->setFocus();
        for (const QString &s : {code("A1"), code("A2"), code("A2"), code("A5"), QStringLiteral("XYZ-999")}) {
            QTest::keyClicks(edit, s);
            QTest::keyClick(edit, Qt::Key_Return);
        }
        QCOMPARE(w.messageLabel()->text(), QStringLiteral("账外：台帐中没有物品编号 XYZ-999！"));
        QCOMPARE(w.shownCounts().found, 2);
        QCOMPARE(w.shownCounts().misplaced, 1);
        QCOMPARE(w.shownCounts().unknown, 1);
        QCOMPARE(w.shownCounts().repeats, 1);
        QVERIFY(w.countsLabel()->text().contains(QStringLiteral("已盘到 <b>2</b>")));
        w.readListsIfStale();
        QCOMPARE(w.rows(ListKind::Found)->recordCount(), 2);
        QCOMPARE(w.rows(ListKind::Missing)->recordCount(), 3);
        // Another desk scans A3: the counts and lists follow.
        auto other = db->openAnother();
        QCOMPARE(int(scan(*other, w.currentId(), code("A3"), QStringLiteral("李盘点")).kind), int(ScanKind::Found));
        QTRY_COMPARE_WITH_TIMEOUT(w.shownCounts().found, 3, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(w.rows(ListKind::Missing)->recordCount(), 2, 5000);
        // The lists export like any grid.
        DataGrid *found = w.grid(ListKind::Found);
        found->selectAll();
        const QString copied = GridExport::selectionText(found);
        QVERIFY(copied.contains(code("A3")) && copied.contains(QStringLiteral("李盘点")));
        QVERIFY(p->shown.empty());
        // 导出CSV writes the list of the tab in view.
        w.findChild<QTabWidget *>()->setCurrentIndex(int(ListKind::Missing));
        const QString csv = db->folder() + QStringLiteral("/missing.csv");
        p->files.push_back(csv);
        QTest::mouseClick(w.findChild<QToolButton *>(QStringLiteral("ExportCsvBtn")), Qt::LeftButton);
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList rows = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 3);
        QVERIFY(rows[0].contains(QStringLiteral("物品编号")));
        QVERIFY(rows[1].contains(code("A4")) && rows[2].contains(code("A7")));
        QCOMPARE(rows[2].split(QLatin1Char(','))[6], QStringLiteral("已借出"));
        p->clear();

        // Closing: the clerk writes off A4, and takes the transfer.
        std::vector<StocktakeWindow::MissingItem> offered;
        w.askClose = [&](const std::vector<StocktakeWindow::MissingItem> &missing, int misplaced) {
            offered = missing;
            CloseOptions o;
            o.transfer = misplaced == 1;
            o.writeOff = {ids["A4"]};
            o.writeOffMode = QStringLiteral("报废");
            return std::optional<CloseOptions>(o);
        };
        // Today has no write-off code left: the window says so and the count stays open.
        const QString lastCode = QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("9999");
        c().exec(QStringLiteral("insert into Asset_Discard (Code, State) values (?, 1)"), QVariantList{lastCode});
        QTest::mouseClick(w.findChild<QToolButton *>(QStringLiteral("CloseCountBtn")), Qt::LeftButton);
        QCOMPARE(p->shown.size(), size_t(1));
        QVERIFY2(p->lastText().startsWith(QStringLiteral("结束盘点失败！\n%1的单据编号不够（每天每种单据最多 9999 张）：销账单还能生成 0 张，本次要生成 1 张。")
                                              .arg(QDate::currentDate().toString(QStringLiteral("yyyy年M月d日")))),
                 qPrintable(p->lastText()));
        QVERIFY(w.findChild<QToolButton *>(QStringLiteral("CloseCountBtn"))->isVisible());
        QCOMPARE(c().scalar(QStringLiteral("select count(*) from Asset_Move")).toInt(), 0);
        c().exec(QStringLiteral("delete from Asset_Discard"));
        p->clear();
        QTest::mouseClick(w.findChild<QToolButton *>(QStringLiteral("CloseCountBtn")), Qt::LeftButton);
        QCOMPARE(offered.size(), size_t(2));
        QCOMPARE(p->shown.size(), size_t(1));
        QVERIFY(p->lastText().startsWith(QStringLiteral("盘点 %1 已结束。").arg(w.countChooser()->currentText().left(10))));
        QCOMPARE(c().scalar(QStringLiteral("select count(*) from Asset_Move_Item")).toInt(), 1);
        QCOMPARE(c().scalar(QStringLiteral("select AssetId from Asset_Discard")).toLongLong(), ids["A4"]);
        QVERIFY(!w.findChild<QToolButton *>(QStringLiteral("CloseCountBtn"))->isVisible());
        QTest::keyClicks(edit, code("A7"));
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(w.messageLabel()->text().contains(QStringLiteral("已经结束")));
    }

    // The lists follow the scans without being read again whole: after
    // scans of every kind here (found, scanned again, an item of another
    // department, a written-off item, a code no item has), one at another
    // desk and one that another desk committed late (an Id below those the
    // window holds), each list holds exactly the rows its statement reads,
    // in its order, and the counts are those of the scans. An item written
    // off after it was scanned moves from 位置不符 to 账外 in both.
    void windowListsFollowScans()
    {
        ScopedScriptedPrompter p;
        const Header h = open(c(), {ScopeKind::Department, QStringLiteral("0001"), true}, QStringLiteral("王盘点"));
        StocktakeWindow w(&c());
        w.resize(1024, 700);
        w.show();
        w.showCount(h.id);
        const ListKind kinds[] = {ListKind::Expected, ListKind::Found, ListKind::Missing, ListKind::Misplaced, ListKind::Unknown};
        int wholeReads = 0;
        for (ListKind k : kinds)
            connect(w.rows(k), &Dataset::opened, this, [&wholeReads] { ++wholeReads; });
        for (const QString &s : {code("A1"), code("A2"), code("A2"), code("A5"), code("A6"), QStringLiteral("XYZ-999")})
            w.scanField()->scan(s);
        QCOMPARE(w.messageLabel()->text(), QStringLiteral("账外：台帐中没有物品编号 XYZ-999！"));
        QCOMPARE(w.rows(ListKind::Found)->recordCount(), 2);
        auto other = db->openAnother();
        QCOMPARE(int(scan(*other, h.id, code("A3"), QStringLiteral("李盘点")).kind), int(ScanKind::Found));
        QTRY_COMPARE_WITH_TIMEOUT(w.rows(ListKind::Found)->recordCount(), 3, 5000);
        // A4 stored by another desk with an Id below every scan here, as a
        // scan committed after later ones would be.
        {
            Transaction tx(*other);
            const qint64 low = other->scalar(QStringLiteral("select min(Id) - 1 from StocktakeScan")).toLongLong();
            other->exec(QStringLiteral("insert into StocktakeScan (Id, StocktakeId, Code, AssetId, ScannedAt, ScannedBy, Repeats, Expected) "
                                       "values (?, ?, ?, ?, ?, '赵盘点', 0, 1)"),
                        QVariantList{low, h.id, code("A4"), ids["A4"], QDateTime(QDate(2024, 5, 6), QTime(9, 30))});
            other->exec(QStringLiteral("update Stocktake set ScanCount = ScanCount + 1, FoundCount = FoundCount + 1 where Id = ?"), QVariantList{h.id});
            tx.commit();
        }
        QTRY_COMPARE_WITH_TIMEOUT(w.rows(ListKind::Found)->recordCount(), 4, 5000);
        QCOMPARE(wholeReads, 0);
        Counts expected;
        expected.expected = 5;
        expected.found = 4;   // A1 A2 A3 A4
        expected.missing = 1; // A7
        expected.misplaced = 1; // A5
        expected.unknown = 2; // A6, XYZ-999
        expected.scans = 7;
        expected.repeats = 1;
        QCOMPARE(w.shownCounts(), expected);
        QCOMPARE(counts(c(), h.id), expected);
        const auto sameAsRead = [&] {
            StocktakeWindow whole(&c());
            whole.showCount(h.id);
            for (ListKind k : kinds) {
                QCOMPARE(shownRows(w, k), shownRows(whole, k));
                QStringList read = statementRows(w, k, h.id), shown = shownRows(w, k);
                if (c().engine() != Engine::SQLite) { // the server's collation orders its rows
                    read.sort();
                    shown.sort();
                }
                QCOMPARE(shown, read);
            }
        };
        sameAsRead();
        QCOMPARE(shownRows(w, ListKind::Found).size(), 4);
        QVERIFY(shownRows(w, ListKind::Found).join(QLatin1Char('\n')).contains(QStringLiteral("赵盘点")));

        // A5 written off since it was scanned: no longer on the books.
        other->exec(QStringLiteral("update Asset set State = ? where Id = ?"), QVariantList{ItemState::WrittenOff, ids["A5"]});
        QTRY_COMPARE_WITH_TIMEOUT(w.rows(ListKind::Unknown)->recordCount(), 3, 5000);
        QCOMPARE(w.rows(ListKind::Misplaced)->recordCount(), 0);
        QCOMPARE(w.shownCounts().misplaced, 0);
        QCOMPARE(w.shownCounts().unknown, 3);
        sameAsRead();
        QVERIFY(p->shown.empty());
    }

    // A failure of the register reaches the clerk as what it is, with the
    // error icon: a lock another desk holds past the wait, or a table that
    // cannot be read, whether the window opens, refreshes or prints.
    void windowReportsFailuresAsErrors()
    {
        ScopedScriptedPrompter p;
        // Everything shown since the last look was the error report, saying `what`.
        const auto shownAsErrors = [&](const std::function<bool(const QString &)> &what) {
            bool all = !p->shown.empty();
            for (const ScriptedPrompter::Shown &s : p->shown) {
                all = all && s.kind == QLatin1String("error") && what(s.text);
                if (!all)
                    qWarning("%s: %s", qPrintable(s.kind), qPrintable(s.text));
            }
            p->clear();
            return all;
        };
        const Header h = scannedDepartmentCount();
        StocktakeWindow w(&c());
        w.askScope = [] { return Scope{ScopeKind::Place, QStringLiteral("一楼库房"), false}; };
        w.show();
        QCOMPARE(w.currentId(), h.id);

        // Another desk writes (PostgreSQL: holds the count's table) for longer than a new count waits.
        auto other = db->openAnother();
        other->begin();
        if (c().engine() == Engine::PostgreSQL)
            other->exec(QStringLiteral("LOCK TABLE Stocktake IN EXCLUSIVE MODE"));
        QTest::mouseClick(w.findChild<QToolButton *>(QStringLiteral("AppendBtn")), Qt::LeftButton);
        other->rollback();
        QVERIFY(shownAsErrors([](const QString &t) { return t == EngineError::busyMessage(); }));
        QCOMPARE(w.currentId(), h.id);
        QCOMPARE(c().scalar(QStringLiteral("select count(*) from Stocktake")).toInt(), 1);

        db->owner().exec(QStringLiteral("ALTER TABLE StocktakeScan RENAME TO StocktakeScanGone")); // the fault: the owner's to make
        // The engine's own words name the table it cannot find.
        const auto namesTheTable = [](const QString &t) { return t.contains(QLatin1String("StocktakeScan"), Qt::CaseInsensitive); };
        w.refresh();
        QVERIFY(shownAsErrors(namesTheTable));
        w.printResult();
        QVERIFY(shownAsErrors(namesTheTable));
        StocktakeWindow opened(&c());
        opened.show();
        QVERIFY(shownAsErrors(namesTheTable));
    }

    // The print-outs: the checklist by place with a barcode per item, the
    // result with its counts and one section per list.
    void printOuts()
    {
        const Header h = scannedDepartmentCount();
        QStringList texts;
        int barcodes = 0;
        setReportPreviewHook([&](const ReportDocument &doc) {
            texts.clear();
            barcodes = 0;
            for (const ReportPage &page : doc.pages)
                for (const ReportPrimitive &item : page.items) {
                    if (item.kind == ReportPrimitive::Barcode)
                        ++barcodes;
                    else if (item.kind == ReportPrimitive::Text)
                        texts << item.text;
                }
        });
        StocktakeWindow w(&c());
        w.show();
        w.showCount(h.id);
        w.printChecklist();
        QCOMPARE(barcodes, 5);
        QVERIFY(texts.contains(QStringLiteral("存放位置：一楼库房（3 件）")));
        QVERIFY(texts.contains(QStringLiteral("存放位置：二楼办公区（2 件）")));
        QVERIFY(texts.contains(QStringLiteral("应盘物品：5 件")));
        w.printResult();
        QCOMPARE(barcodes, 0);
        for (const QString &t : {QStringLiteral("未找到（3 件）"), QStringLiteral("位置不符（2 件）"), QStringLiteral("账外（2 件）"),
                                 QStringLiteral("已盘到（2 件）"), QStringLiteral("部门：办公室（含下级部门）")})
            QVERIFY2(texts.contains(t), qPrintable(t));
        const int missingAt = int(texts.indexOf(QStringLiteral("未找到（3 件）")));
        QVERIFY(missingAt < texts.indexOf(QStringLiteral("已盘到（2 件）")));
    }

    // The lists' 说明 (账外：台帐中没有物品编号 …！) and 盘点结果 show whole in the window.
    void notesShowWholeInTheLists()
    {
        const Header h = scannedDepartmentCount();
        StocktakeWindow w(&c());
        w.resize(1024, 700);
        w.show();
        w.showCount(h.id);
        for (ListKind k : {ListKind::Expected, ListKind::Misplaced, ListKind::Unknown}) {
            auto *g = w.findChild<DataGrid *>(QStringLiteral("StocktakeGrid%1").arg(int(k)));
            QVERIFY(g);
            QTRY_VERIFY(g->model()->rowCount() > 0);
            const int note = g->gridModel()->columnOfField(QStringLiteral("Note"));
            QVERIFY(note >= 0);
            const int room = g->columnWidth(note) - 2 * (g->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, g) + 1);
            for (int r = 0; r < g->model()->rowCount(); ++r) {
                const QString text = g->model()->index(r, note).data().toString();
                QVERIFY2(g->fontMetrics().horizontalAdvance(text) <= room, qPrintable(text));
            }
        }
    }

    // A long 说明 wraps in the printed result, in its own type: its row grows
    // and no text of any row is cut at its cell's edge.
    void resultWrapsLongNotes()
    {
        const Header h = open(c(), {ScopeKind::Department, QStringLiteral("0001"), true}, QStringLiteral("王盘点"));
        const QString longCode = QStringLiteral("XYZ-") + QString(36, QLatin1Char('7'));
        for (const QString &s : {code("A1"), longCode, QStringLiteral("Q-1"), code("A5")})
            scan(c(), h.id, s, QStringLiteral("王盘点"));
        const StocktakePrint::Output out = StocktakePrint::result(c(), h.id, QStringLiteral("某单位"));
        const ReportTemplate tpl = ReportTemplate::load(QLatin1String(StocktakePrint::ResultTemplate));
        ReportInput in;
        in.tpl = &tpl;
        in.data = out.rows.get();
        in.variables = out.vars;
        const ReportDocument doc = layoutReport(in);
        // As the PDF is written: 600 dots an inch.
        QImage paper(1, 1, QImage::Format_RGB32);
        paper.setDotsPerMeterX(qRound(600 / 0.0254));
        paper.setDotsPerMeterY(qRound(600 / 0.0254));
        const double pxPerMm = 600 / 25.4;
        bool sawLong = false;
        for (const ReportPage &page : doc.pages) {
            QHash<int, QRectF> rowBox;
            for (const ReportPrimitive &p : page.items) {
                if (p.kind != ReportPrimitive::Text || p.row < 0)
                    continue;
                QVERIFY2(!reportTextCut(p, pxPerMm, &paper), qPrintable(p.text));
                rowBox[p.row] = rowBox.value(p.row).united(p.rect);
                if (p.text.contains(longCode)) {
                    sawLong = true;
                    QVERIFY(p.wordWrap && !p.shrinkToFit);
                    QVERIFY2(p.rect.height() > 7.5, qPrintable(QString::number(p.rect.height())));
                }
            }
            // The rows stand one under the other.
            const QList<int> rows = rowBox.keys();
            for (int a : rows)
                for (int b : rows)
                    QVERIFY(a == b || !rowBox[a].adjusted(0, 0.01, 0, -0.01).intersects(rowBox[b]));
        }
        QVERIFY(sawLong);
    }
};

QTEST_MAIN(StocktakeCountsTest)
#include "tst_stocktake_counts.moc"
