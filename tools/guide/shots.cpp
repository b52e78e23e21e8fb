#include "shots.h"
#include "app/childwindowregistry.h"
#include "app/helpwindow.h"
#include "app/mainwindow.h"
#include "bills/tally.h"
#include "common/boundeditors.h"
#include "data/audittrail.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "data/errors.h"
#include "login/login.h"
#include "login/loginform.h"
#include "login/loginsession.h"
#include "queries/duelist.h"
#include "queries/duereader.h"
#include "stocktake/stocktake.h"
#include "stocktake/stocktakewindow.h"

#include <QAction>
#include <QApplication>
#include <QProcess>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QToolButton>
#include <cstdio>
#include <functional>

namespace {

// The generated register's "today" is 30 June 2026: lists that take a date
// window show its first half-year, whatever the day the pictures are taken.
const QDate From(2026, 1, 1), To(2026, 6, 30);
const QSize ScreenSize(1024, 768);

struct Shot {
    const char *file;
    const char *entry;                          // the menu entry that opens the window; empty: `take` does it
    std::function<QWidget *(MainWindow &)> take; // a dialog or window of its own to grab instead of the main window
    bool ownDates = false;                      // the window's own date window (the log's rows carry today's time)
};

bool fail(const QString &what)
{
    std::fprintf(stderr, "zentrav-guide-shots: %s\n", qPrintable(what));
    return false;
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    // Lists read in the background (the ledger, the picker, 到期提醒) are in before the picture.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        for (DueReader *r : top->findChildren<DueReader *>())
            while (r->isReading())
                QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    for (Dataset *ds : qApp->findChildren<Dataset *>())
        while (ds->isLoading())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    for (QWidget *top : QApplication::topLevelWidgets())
        for (Dataset *ds : top->findChildren<Dataset *>())
            while (ds->isLoading())
                QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    QApplication::processEvents();
}

// The fixed state of a window: its date window on the register's half-year
// (or its one date on the register's today), read again.
void fixDates(QWidget *w)
{
    auto *from = w->findChild<DateEdit *>(QStringLiteral("minDateEdit"));
    auto *to = w->findChild<DateEdit *>(QStringLiteral("MaxDateEdit"));
    auto *day = w->findChild<DateEdit *>(QStringLiteral("DateEdit")); // the lists of one day
    if (from && to) {
        from->setDate(From);
        to->setDate(To);
    } else if (day) {
        day->setDate(To);
    } else {
        return;
    }
    if (auto *refresh = w->findChild<QToolButton *>(QStringLiteral("RefreshBtn")))
        refresh->click();
}

// An 8-bit palette keeps a screenful of text and grids to a few tens of kilobytes.
bool save(const QPixmap &pixmap, const QString &path)
{
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
    QImageWriter writer(path, "png");
    writer.setQuality(0); // the PNG writer's strongest compression
    if (!writer.write(image))
        return fail(QStringLiteral("cannot write %1: %2").arg(path, writer.errorString()));
    return true;
}

// A count with scans in it: found, misplaced and unknown codes.
void openDemoCount(Connection &conn)
{
    // The department holding most items, with those below it.
    const QString dept = conn.scalar(QStringLiteral("SELECT d.Id FROM Department d JOIN Asset a ON a.Department = d.Name "
                                                    "GROUP BY d.Id ORDER BY count(*) DESC, d.Id LIMIT 1")).toString();
    const QString deptName = conn.scalar(QStringLiteral("SELECT Name FROM Department WHERE Id = ?"), QVariantList{dept}).toString();
    const Stocktake::Header h = Stocktake::open(conn, {Stocktake::ScopeKind::Department, dept, true}, QStringLiteral("系统管理员"),
                                                QDateTime(To, QTime(9, 0)));
    QStringList codes;
    QSqlQuery q = conn.query(QStringLiteral("SELECT Code FROM StocktakeItem WHERE StocktakeId = ? ORDER BY Code"), QVariantList{h.id});
    while (q.next())
        codes << q.value(0).toString();
    // Two of every three expected items are found; the rest are missing.
    for (int i = 0; i < codes.size(); ++i)
        if (i % 3 != 0)
            Stocktake::scan(conn, h.id, codes[i], QStringLiteral("系统管理员"), QDateTime(To, QTime(9, 30)));
    const QString elsewhere = conn.scalar(QStringLiteral("SELECT min(Code) FROM Asset WHERE State < 3 AND Department <> ?"), QVariantList{deptName}).toString();
    Stocktake::scan(conn, h.id, elsewhere, QStringLiteral("系统管理员"), QDateTime(To, QTime(9, 40)));
    Stocktake::scan(conn, h.id, QStringLiteral("ZZ9999"), QStringLiteral("系统管理员"), QDateTime(To, QTime(9, 41)));
}

// Changes made as Admin through the program's connection, so 操作日志 has
// rows to show: an acquisition tallied, a staff member's telephone and a
// department's description changed.
void makeDemoChanges(MainWindow &w)
{
    Connection &conn = w.connection();
    AuditTrail::setUser(conn, QStringLiteral("Admin"));
    const qint64 bill = conn.scalar(QStringLiteral("SELECT min(Id) FROM Asset_Add WHERE State = 0")).toLongLong();
    if (bill > 0)
        tallyAcquisition(conn, bill, To);
    conn.exec(QStringLiteral("UPDATE Staffer SET Office_Tel_No = '0571-8800 1234' WHERE Id = (SELECT min(Id) FROM Staffer WHERE Code <> 'Admin')"));
    conn.exec(QStringLiteral("UPDATE Department SET Summary = '2026 年起兼管实验室' WHERE Id = (SELECT min(Id) FROM Department WHERE Parent_Id IS NOT NULL)"));
}

const QList<Shot> &shots()
{
    static const QList<Shot> list = {
        {"main-window.png", "", [](MainWindow &w) -> QWidget * { return &w; }},
        {"login.png", "", [](MainWindow &w) -> QWidget * {
             auto *dlg = new LoginForm(&w);
             dlg->setAttribute(Qt::WA_DeleteOnClose);
             dlg->show();
             return dlg;
         }},
        {"departments.png", "m_dept", {}},
        {"staff.png", "m_Staffer", {}},
        {"categories.png", "m_Assetype", {}},
        {"codes.png", "m_Codes", {}},
        {"acquisition.png", "m_AddAsset", {}},
        {"transfer.png", "m_Prepare", {}},
        {"loan.png", "m_Loan", {}},
        {"loan-return.png", "m_Back", {}},
        {"repair.png", "m_Maintain", {}},
        {"repair-completion.png", "m_Retake", {}},
        {"writeoff.png", "m_DecAsset", {}},
        {"ledger.png", "m_Archives", {}},
        {"ledger-init.png", "m_AssetArchives", {}},
        {"stocktake.png", "m_Stocktake", {}},
        {"history.png", "m_QArchives", {}},
        {"transfer-query.png", "m_QPrepare", {}},
        {"loan-query.png", "m_QLoan", {}},
        {"personal-loans.png", "m_grloanlist", {}},
        {"due.png", "m_Due", {}},
        {"summary.png", "m_QSumy", {}},
        {"category-list.png", "m_zcfllb", {}},
        {"matured-list.png", "m_matureAssetList", {}},
        {"auditlog.png", "m_AuditLog", {}, true},
        {"help.png", "", [](MainWindow &w) -> QWidget * {
             w.showHelp(QStringLiteral("first-day.md"));
             w.helpWindow()->resize(ScreenSize);
             return w.helpWindow();
         }},
    };
    return list;
}

bool prepareRegister(const QString &dir, const QString &source, QString &db)
{
    db = QDir(dir).filePath(QStringLiteral("Zentrav-demo.db"));
    if (!source.isEmpty()) {
        // The pictures change a copy (the count), never the register named.
        if (!QFile::copy(source, db))
            return fail(QStringLiteral("cannot copy %1").arg(source));
    } else {
        // The register ./run.sh --demo makes, by the zentrav-cli built beside this tool.
        QProcess cli;
        cli.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        cli.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("zentrav-cli")),
                  {QStringLiteral("generate"), QStringLiteral("--db"), db, QStringLiteral("--items"), QStringLiteral("3000"),
                   QStringLiteral("--bills"), QStringLiteral("600")});
        if (!cli.waitForFinished(120000) || cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0)
            return fail(QStringLiteral("zentrav-cli generate did not make the demo register (%1)").arg(cli.errorString()));
    }
    QFile ini(QDir(dir).filePath(QStringLiteral("zentrav.ini")));
    if (!ini.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write %1").arg(ini.fileName()));
    ini.write("[General]\nOrganisationName=演示单位（生成的数据）\n");
    return true;
}
} // namespace

QStringList guideShotNames()
{
    QStringList names;
    for (const Shot &s : shots())
        names << QLatin1String(s.file);
    return names;
}

QStringList takeGuideShots(const QString &folder, const QString &demoRegister)
{
    QTemporaryDir dir;
    QString db;
    if (!dir.isValid() || !QDir().mkpath(folder) || !prepareRegister(dir.path(), demoRegister, db))
        return {};

    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("Noto Serif CJK SC"), QStringLiteral("AR PL UMing CN")});
    font.setPixelSize(13);
    QApplication::setFont(font);

    const Settings settings = Settings::forDatabase(db);
    Settings::setCurrent(settings);
    MainWindow w(settings);
    if (!w.connectDatabase())
        return fail(QStringLiteral("cannot open %1").arg(db)), QStringList();
    QStringList written;
    DueList::setToday(To);
    try {
        openDemoCount(w.connection());
        const Login::StafferRow admin = Login::find(w.connection(), QStringLiteral("Admin"));
        LoginSession s;
        s.LoginCode = QStringLiteral("Admin");
        s.LoginName = admin.name;
        s.LoginRights = admin.rights;
        s.LoginPassword = admin.pass;
        s.StafferId = admin.id;
        s.LoginTime = QDateTime(To, QTime(8, 30));
        LoginSession::set(s);
        w.ApplyRights(admin.rights);
        w.resize(ScreenSize);
        w.show();
        settle();
        makeDemoChanges(w);

        for (const Shot &shot : shots()) {
            QWidget *target = &w;
            QWidget *opened = nullptr;
            if (shot.take) {
                target = shot.take(w);
            } else {
                // As the clerk opens it: the menu entry (台帐管理 switches the ledger to management).
                const QString entry = QLatin1String(shot.entry);
                if (QAction *a = w.action(entry))
                    a->trigger();
                opened = w.registry().instance(entry);
                if (!opened) {
                    fail(QStringLiteral("%1 did not open").arg(QLatin1String(shot.entry)));
                    return {};
                }
                settle();
                if (!shot.ownDates)
                    fixDates(opened);
                if (auto *count = qobject_cast<StocktakeWindow *>(opened))
                    if (!Stocktake::list(w.connection()).empty())
                        count->showCount(Stocktake::list(w.connection()).front().id);
            }
            settle();
            if (!save(target->grab(), QDir(folder).filePath(QLatin1String(shot.file))))
                return {};
            written << QLatin1String(shot.file);
            if (opened)
                ChildWindowRegistry::closeChild(opened);
            else if (target != &w)
                target->close();
            settle();
        }
    } catch (const DataError &e) {
        fail(e.fullText());
        return {};
    }
    return written;
}
