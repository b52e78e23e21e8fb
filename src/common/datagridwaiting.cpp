// What a grid does while its dataset's rows are still read in the
// background: a sort, a find or a jump to either end asked for meanwhile
// waits for every row instead of the clerk waiting for it. The grid keeps
// painting and its current row; a note over its lower edge says what waits
// and how far the read has got; once every row is in, what waited is done
// over all of them.
#include "common/datagrid_p.h"

#include "common/prompter.h"
#include "data/dataset.h"

#include <QLabel>
#include <QLocale>
#include <QScrollBar>
#include <QTimer>

namespace {
QString grouped(qint64 n)
{
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::DefaultNumberOptions);
    return c.toString(n);
}
} // namespace

QString DataGrid::waitingText() const
{
    if (!m_ds->isLoading())
        return {};
    QStringList what;
    if (m_ds->sortWaits())
        what << QStringLiteral("排序");
    switch (m_waiting) {
    case Waiting::None: break;
    case Waiting::Find: what << QStringLiteral("查找“%1”").arg(m_waitingFind); break;
    case Waiting::FirstRow: what << QStringLiteral("转到第一行"); break;
    case Waiting::LastRow: what << QStringLiteral("转到最后一行"); break;
    case Waiting::ScrolledToEnd: what << QStringLiteral("显示末尾"); break;
    }
    if (what.isEmpty())
        return {};
    const Dataset::ReadProgress p = m_ds->readProgress();
    const QString read = p.total > 0 ? QStringLiteral("正在读取… %1 / %2 行").arg(grouped(p.read), grouped(p.total))
                                     : QStringLiteral("正在读取… 已读 %1 行").arg(grouped(p.read));
    return QStringLiteral("%1，读完后%2").arg(read, what.join(QStringLiteral("、")));
}

void DataGrid::setWaiting(Waiting w)
{
    m_waiting = w;
    showWaiting();
}

// The note over the grid's lower edge, kept up to date while something waits.
void DataGrid::showWaiting()
{
    const QString text = waitingText();
    if (text.isEmpty()) {
        if (m_waitNote)
            m_waitNote->hide();
        if (m_waitTimer)
            m_waitTimer->stop();
        return;
    }
    if (!m_waitNote) {
        m_waitNote = new QLabel(this);
        m_waitNote->setObjectName(QStringLiteral("WaitingNote"));
        m_waitNote->setAutoFillBackground(true);
        m_waitNote->setMargin(4);
        QPalette p = m_waitNote->palette();
        p.setColor(QPalette::Window, QColor(255, 250, 205));
        p.setColor(QPalette::WindowText, Qt::black);
        m_waitNote->setPalette(p);
        m_waitNote->setFrameShape(QFrame::Box);
        m_waitTimer = new QTimer(this);
        m_waitTimer->setInterval(250);
        connect(m_waitTimer, &QTimer::timeout, this, [this] { showWaiting(); });
    }
    m_waitNote->setText(text);
    m_waitNote->adjustSize();
    const QRect vr = viewport()->geometry();
    m_waitNote->move(std::max(vr.left(), vr.right() - m_waitNote->width() - 4), std::max(vr.top(), vr.bottom() - m_waitNote->height() - 4));
    m_waitNote->show();
    m_waitNote->raise();
    if (!m_waitTimer->isActive())
        m_waitTimer->start();
}

// Every row is in: what waited is done over all of them.
void DataGrid::afterLoaded()
{
    const Waiting w = std::exchange(m_waiting, Waiting::None);
    const bool sorted = std::exchange(m_sortWaiting, false);
    showWaiting();
    // The scroll bars take the whole table's rows before anything is scrolled to.
    executeDelayedItemsLayout();
    switch (w) {
    case Waiting::Find:
        if (!findNext(m_waitingFind, m_waitingFindColumn))
            Prompter::instance().information(QStringLiteral("没有找到“%1”！").arg(m_waitingFind), QString(), this);
        return;
    case Waiting::FirstRow:
    case Waiting::LastRow:
        if (m_model->rowCount() > 0) {
            const int row = w == Waiting::FirstRow ? 0 : m_model->rowCount() - 1;
            const int col = currentIndex().isValid() ? currentIndex().column() : 0;
            setCurrentIndex(m_model->index(row, col));
            scrollTo(currentIndex());
        }
        return;
    case Waiting::ScrolledToEnd: scrollToBottom(); return;
    case Waiting::None: break;
    }
    // A sort moved the current item: it stays in view.
    if (sorted && currentIndex().isValid())
        scrollTo(currentIndex(), PositionAtCenter);
}
