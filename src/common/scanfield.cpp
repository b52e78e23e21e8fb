#include "common/scanfield.h"
#include "common/uilook.h"
#include "data/errors.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

ScanField::ScanField(QWidget *parent) : QWidget(parent), m_edit(new QLineEdit(this)), m_message(new QLabel(this))
{
    auto *lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(4);
    auto *label = new QLabel(QStringLiteral("扫码"), this);
    lay->addWidget(label);
    m_edit->setObjectName(QStringLiteral("ScanEdit"));
    m_edit->setPlaceholderText(QStringLiteral("扫描或输入物品编号，回车"));
    m_edit->setToolTip(QStringLiteral("扫描或输入物品编号，按回车加入"));
    m_edit->setMaxLength(60);
    m_edit->setMinimumWidth(150);
    label->setBuddy(m_edit);
    UiLook::applyEditorLook(m_edit);
    lay->addWidget(m_edit, 2);
    m_message->setObjectName(QStringLiteral("ScanMessage"));
    // A long answer is cut rather than widening the window; its tooltip holds it whole.
    m_message->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_message->setMinimumWidth(120);
    lay->addWidget(m_message, 3);
    connect(m_edit, &QLineEdit::returnPressed, this, &ScanField::takeTyped);
}

void ScanField::takeTyped()
{
    const QString code = m_edit->text();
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
            m_message->hide();
            onAnswer(answer);
        } else {
            m_message->setStyleSheet(answer.ok ? QString() : QStringLiteral("color: #c00000;"));
            m_message->setText(answer.message);
            m_message->setToolTip(answer.message);
        }
    }
    m_handling = false;
}

void ScanField::clearMessage()
{
    m_message->clear();
    m_message->setToolTip(QString());
}
