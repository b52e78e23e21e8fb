/*
 * Refresh reads both date boxes. Only when they form a valid window does it reopen the list and
 * then run afterRefresh.
 */
#include "queries/datequerywindow.h"

#include "common/boundeditors.h"

#include <QDate>

DateQueryWindow::DateQueryWindow(Connection *conn, QWidget *parent) : QWidget(parent), m_conn(conn) {}

bool DateQueryWindow::refresh()
{
    QDate from, to;
    if (!DateEdit::readWindow(m_from, m_to, this, from, to))
        return false;
    openList(from, to);
    afterRefresh();
    return true;
}
