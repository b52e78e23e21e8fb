/*
 * Turns each Enter in the code field, or each call to scan, into one handled code. takeTyped
 * empties the field and passes its text to scan. scan queues the trimmed code and, unless a code
 * is already being handled, drains the queue in arrival order through onCode. Each answer then
 * goes to onAnswer when that is set, or otherwise into the list under the field by keepAnswer,
 * newest at the top, with no more than KeptAnswers kept.
 */
#include "common/scanfield.h"
#include "common/uilook.h"
#include "data/errors.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

ScanField::ScanField(QWidget *parent) : QWidget(parent), m_edit(new QLineEdit(this)), m_answers(new QListWidget(this))
{
    auto *lay = new QGridLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setHorizontalSpacing(4);
    lay->setVerticalSpacing(2);
    auto *label = new QLabel(QStringLiteral("扫码"), this);
    lay->addWidget(label, 0, 0);
    m_edit->setObjectName(QStringLiteral("ScanEdit"));
    m_edit->setPlaceholderText(QStringLiteral("扫描或输入物品编号，回车"));
    m_edit->setToolTip(QStringLiteral("扫描或输入物品编号，按回车加入"));
    m_edit->setMaxLength(60);
    m_edit->setMinimumWidth(150);
    label->setBuddy(m_edit);
    UiLook::applyEditorLook(m_edit);
    lay->addWidget(m_edit, 0, 1);
    m_answers->setObjectName(QStringLiteral("ScanAnswers"));
    // Read, never typed into: the focus stays in the field for the next scan.
    m_answers->setFocusPolicy(Qt::NoFocus);
    m_answers->setSelectionMode(QAbstractItemView::NoSelection);
    m_answers->setWordWrap(true);
    m_answers->setTextElideMode(Qt::ElideNone);
    m_answers->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_answers->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_answers->setFrameShape(QFrame::NoFrame);
    m_answers->viewport()->setAutoFillBackground(false);
    // Room for three answers of a line each, kept whether or not there are
    // any, so that the window does not move under the clerk while scanning.
    m_answers->addItem(QStringLiteral("已"));
    // The sample item added just before exists only so one row's height can be measured, and it is
    // removed on the next line; the font height is the floor when the row reports less.
    const int line = std::max(m_answers->sizeHintForRow(0), fontMetrics().height());
    m_answers->clear();
    m_answers->setFixedHeight(3 * line + 2 * m_answers->frameWidth());
    // Ignored horizontally so a long answer wraps within the width the layout gives instead of
    // widening the window.
    m_answers->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    lay->addWidget(m_answers, 1, 1);
    lay->setColumnStretch(1, 1);
    connect(m_edit, &QLineEdit::returnPressed, this, &ScanField::takeTyped);
}

QStringList ScanField::answers() const
{
    QStringList out;
    for (int i = 0; i < m_answers->count(); ++i)
        out << m_answers->item(i)->text();
    return out;
}

void ScanField::keepAnswer(const ScanAnswer &answer)
{
    auto *item = new QListWidgetItem(answer.message);
    item->setToolTip(answer.message);
    if (!answer.ok)
        item->setForeground(QColor(0xc0, 0x00, 0x00));
    m_answers->insertItem(0, item);
    // Each answer is inserted at the top, so the oldest is at the bottom; takeItem hands the item
    // back, so it must be deleted here.
    while (m_answers->count() > KeptAnswers)
        delete m_answers->takeItem(m_answers->count() - 1);
    m_answers->scrollToTop();
}

void ScanField::takeTyped()
{
    const QString code = m_edit->text();
    // Cleared before handling, so keys the scanner sends meanwhile start a fresh code instead of
    // joining this one.
    m_edit->clear();
    scan(code);
}

void ScanField::scan(const QString &typed)
{
    const QString code = typed.trimmed();
    if (code.isEmpty())
        return;
    m_waiting << code;
    // A code handled while another is (a window painting during a wait
    // delivers the scanner's next keys) waits for the one before it.
    if (m_handling)
        return;
    m_handling = true;
    while (!m_waiting.isEmpty()) {
        const QString next = m_waiting.takeFirst();
        // A refusal unless onCode is set and answers otherwise; a DataError it throws becomes a
        // refusal carrying the error's message.
        ScanAnswer answer{false, QStringLiteral("这里不能扫码。")};
        try {
            if (onCode)
                answer = onCode(next);
        } catch (const DataError &e) {
            answer = {false, e.message()};
        }
        if (!answer.ok)
            QApplication::beep();
        if (onAnswer) {
            // The list is hidden while the window shows answers in its own strip, so no stale
            // answers show under the field.
            m_answers->hide();
            onAnswer(answer);
        } else {
            keepAnswer(answer);
        }
    }
    m_handling = false;
}

void ScanField::clearMessage() { m_answers->clear(); }
