/*
 * Shows the audit log as a read-only grid, filtered by a date window, one person and one table,
 * newest first. The constructor builds the top bar, the grid and the SQLite note, and fills the
 * two choice boxes through fillChoices. It then opens the last seven days with openList, and only
 * after that adds the grid columns. From then on the Refresh button, or a change in either box,
 * runs the inherited refresh, which reads the date boxes and calls openList again. openList
 * rebuilds the SQL each time from the current box choices and binds the dates, person and table as
 * parameters.
 */
#include "queries/auditlogwindow.h"

#include "common/boundeditors.h"
#include "common/datagrid.h"
#include "common/gridexport.h"
#include "common/prompter.h"
#include "common/shortcuts.h"
#include "common/topbar.h"
#include "common/treewindow.h"
#include "common/uilook.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "data/errors.h"
#include "data/serverrights.h"

#include <QComboBox>
#include <QDate>
#include <QLabel>
#include <QSqlQuery>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// This is the first entry of both choice boxes. openList treats index 0 as no filter, so this
// entry must stay first.
const QString All = QStringLiteral("全部");
}

QString AuditLogWindow::sqliteNote()
{
    return QStringLiteral("本数据库为单机文件：操作日志只记录本程序所做的改动，能直接改写文件的人不受其约束。");
}

AuditLogWindow::AuditLogWindow(Connection *conn, QWidget *parent) : DateQueryWindow(conn, parent)
{
    setWindowTitle(QStringLiteral("操作日志"));
    setObjectName(QStringLiteral("TAuditLogForm"));
    setFont(UiLook::font(15));

    auto *bar = new TopBar(QStringLiteral("操作日志"), this);
    bar->addDateWindow(m_from, m_to);
    bar->addWidget(new QLabel(QStringLiteral("操作人"), bar));
    m_user = new QComboBox(bar);
    m_user->setObjectName(QStringLiteral("UserComboBox"));
    bar->addWidget(m_user);
    bar->addWidget(new QLabel(QStringLiteral("数据表"), bar));
    m_table = new QComboBox(bar);
    m_table->setObjectName(QStringLiteral("TableComboBox"));
    bar->addWidget(m_table);
    QToolButton *refreshBtn = bar->addButton(QStringLiteral("刷新"), QStringLiteral("RefreshBtn"));
    bar->addStretch();
    QToolButton *printBtn = bar->addButton(QStringLiteral("打印"), QStringLiteral("PrintBtn"));
    printBtn->hide();
    QToolButton *closeBtn = bar->addButton(QStringLiteral("退出"), QStringLiteral("CloseBtn"));

    m_list = new Dataset(conn, this);
    m_grid = new DataGrid(m_list, this);
    m_grid->setObjectName(QStringLiteral("AuditLogGrid"));
    GridExport::enable(m_grid, windowTitle());
    bar->addExportButtons(m_grid, printBtn);

    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("NoteLabel"));
    m_note->setWordWrap(true);
    m_note->setText(sqliteNote());
    // The note is hidden when there is no connection, or when the engine is anything but SQLite.
    m_note->setVisible(conn && conn->engine() == Engine::SQLite);

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(bar);
    lay->addWidget(GridExport::withStatusLine(m_grid, this), 1);
    lay->addWidget(m_note);

    // The boxes are filled before the signal connections below exist, and with signals blocked
    // inside, so filling them starts no query.
    fillChoices();
    // Opening: the last seven days.
    const QDate today = QDate::currentDate();
    m_from->setDate(today.addDays(-7));
    m_to->setDate(today);
    // openList is called directly rather than through refresh, so the date boxes are not read back
    // and afterRefresh does not run for the first list.
    openList(today.addDays(-7), today);

    // Columns are added after the first open. openList skips fitColumns while the grid has no
    // columns, so it is called here once they exist.
    m_grid->addColumn(QStringLiteral("At"), QStringLiteral("时间"), 150, Qt::AlignCenter, DatasetModel::Format::DateTime);
    m_grid->addColumn(QStringLiteral("RoleName"), QStringLiteral("操作人"), 90);
    m_grid->addColumn(QStringLiteral("TableName"), QStringLiteral("数据表"), 100);
    m_grid->addColumn(QStringLiteral("ActionName"), QStringLiteral("操作"), 50, Qt::AlignCenter);
    m_grid->addColumn(QStringLiteral("RowKey"), QStringLiteral("记录"), 60);
    m_grid->addColumn(QStringLiteral("Changes"), QStringLiteral("改动"), 500);
    m_grid->fitColumns();

    connect(refreshBtn, &QToolButton::clicked, this, [this] { refresh(); });
    connect(m_user, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    connect(m_table, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    connect(closeBtn, &QToolButton::clicked, this, [this] { TreeWindow::closeWindow(this); });
    Shortcuts::bindAll(this);
}

// The people: every staff code, and every name already in the log (a login
// role, someone since removed); the tables the log is kept for.
void AuditLogWindow::fillChoices()
{
    // The blockers keep clear and addItem from emitting currentIndexChanged. That signal is
    // connected to refresh and would query the log while the boxes are half filled.
    const QSignalBlocker b1(m_user), b2(m_table);
    m_user->clear();
    m_user->addItem(All);
    m_table->clear();
    m_table->addItem(All);
    for (const ServerRights::AuditedTable &t : ServerRights::auditedTables())
        m_table->addItem(t.name);
    // Without an open connection, the boxes offer only the first entry and the audited table
    // names.
    if (!m_conn || !m_conn->isOpen())
        return;
    try {
        QStringList users;
        // UNION drops duplicates, so a staff code that also appears in the log is listed once. A
        // name found only in the log still shows through its log rows.
        QSqlQuery q = m_conn->query(QStringLiteral("SELECT %1 FROM %2 UNION SELECT DISTINCT %3 FROM %4")
                                        .arg(m_conn->quote(QStringLiteral("Code")), m_conn->quote(QStringLiteral("Staffer")),
                                             m_conn->quote(QStringLiteral("RoleName")), m_conn->quote(QStringLiteral("AuditLog"))));
        // Empty names are skipped. Names are gathered first and added after the loop, so a query
        // that fails leaves only the first entry in the person box.
        while (q.next())
            if (!q.value(0).toString().isEmpty())
                users << q.value(0).toString();
        users.sort(Qt::CaseInsensitive);
        m_user->addItems(users);
    } catch (const DataError &e) {
        Prompter::instance().report(e, this);
    }
}

void AuditLogWindow::openList(const QDate &from, const QDate &to)
{
    const Dialect &d = m_conn->dialect();
    // The action as the clerk reads it; the stored words are the server's.
    QString sql = QStringLiteral("SELECT %1, %2, %3, %4, %5, CASE %5 WHEN 'INSERT' THEN '增加' WHEN 'UPDATE' THEN '修改' "
                                 "WHEN 'DELETE' THEN '删除' ELSE %5 END AS %9, %6, %7 FROM %8 WHERE %2 >= :from AND %2 < :to")
                      .arg(d.quote(QStringLiteral("Id")), d.quote(QStringLiteral("At")), d.quote(QStringLiteral("RoleName")),
                           d.quote(QStringLiteral("TableName")), d.quote(QStringLiteral("Action")), d.quote(QStringLiteral("RowKey")),
                           d.quote(QStringLiteral("Changes")), d.quote(QStringLiteral("AuditLog")), d.quote(QStringLiteral("ActionName")));
    // Index 0 is the everything entry, so any later index adds its own condition and parameter
    // below.
    const bool oneUser = m_user->currentIndex() > 0, oneTable = m_table->currentIndex() > 0;
    if (oneUser)
        sql += QStringLiteral(" AND %1 = :user").arg(d.quote(QStringLiteral("RoleName")));
    // PostgreSQL's triggers write the table's name in lower case.
    if (oneTable)
        sql += QStringLiteral(" AND lower(%1) = :table").arg(d.quote(QStringLiteral("TableName")));
    // Id breaks ties between rows with the same timestamp, keeping the later insert first.
    sql += QStringLiteral(" ORDER BY %1 DESC, %2 DESC").arg(d.quote(QStringLiteral("At")), d.quote(QStringLiteral("Id")));
    try {
        // The list is closed before its SQL and parameters change. A failure at any step is
        // reported and leaves the list closed.
        m_list->close();
        m_list->setReadOnly(true);
        m_list->setSql(sql);
        m_list->setParam(QStringLiteral("from"), QDateTime(from, QTime(0, 0)));
        // The upper bound is midnight after the last day, used with a strict less-than, so the
        // whole of the last day is included. For days 1 to 7 of a month, At is read from day 1 at
        // 00:00 up to, but not including, day 8 at 00:00.
        m_list->setParam(QStringLiteral("to"), QDateTime(to.addDays(1), QTime(0, 0)));
        if (oneUser)
            m_list->setParam(QStringLiteral("user"), m_user->currentText());
        if (oneTable)
            m_list->setParam(QStringLiteral("table"), m_table->currentText().toLower());
        m_list->open();
    } catch (const DataError &e) {
        Prompter::instance().report(e, this);
    }
    // On the first call, from the constructor, the grid has no columns yet, so fitting waits until
    // they are added.
    if (m_grid && m_grid->gridModel()->columnCount() > 0)
        m_grid->fitColumns();
}
