#include "common/boundeditors.h"

#include "common/prompter.h"
#include "common/uilook.h"
#include "data/dataset.h"
#include "data/datasetmodel.h"
#include "data/errors.h"
#include "data/money.h"
#include "data/textwidth.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCalendarWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QStyle>
#include <QValidator>
#include <QVBoxLayout>
#include <memory>

// ---- FieldBinding ----------------------------------------------------------

FieldBinding::FieldBinding(Dataset *ds, const QString &field, QWidget *editor, std::function<void(const QVariant &)> show)
    : QObject(editor), m_ds(ds), m_field(field), m_editor(editor), m_show(std::move(show))
{
    UiLook::applyEditorLook(editor);
    connect(ds, &Dataset::currentRowChanged, this, &FieldBinding::refresh);
    connect(ds, &Dataset::layoutReset, this, &FieldBinding::refresh);
    connect(ds, &Dataset::opened, this, &FieldBinding::refresh);
    connect(ds, &Dataset::valueChanged, this, [this](int row, int) {
        if (!m_writing && m_ds && row == m_ds->currentRow())
            refreshSameRow();
    });
    connect(ds, &Dataset::editStateChanged, this, [this] {
        if (!m_writing)
            refreshSameRow();
    });
}

int FieldBinding::width() const
{
    if (!m_ds)
        return 0;
    const int i = m_ds->fieldIndex(m_field);
    return i >= 0 && m_ds->field(i).type == FieldType::Text ? m_ds->field(i).width : 0;
}

bool FieldBinding::isNumeric() const
{
    if (!m_ds)
        return false;
    const int i = m_ds->fieldIndex(m_field);
    return i >= 0 && (m_ds->field(i).type == FieldType::Integer || m_ds->field(i).type == FieldType::Double);
}

QVariant FieldBinding::value() const
{
    if (!m_ds || !m_ds->isOpen() || m_ds->currentRow() < 0 || m_ds->fieldIndex(m_field) < 0)
        return QVariant();
    return m_ds->value(m_field);
}

bool FieldBinding::write(const QVariant &v)
{
    if (!m_ds || !m_ds->isOpen() || m_ds->currentRow() < 0 || m_showing)
        return false;
    const QVariant old = m_ds->value(m_field);
    if (old.isNull() == v.isNull() && (v.isNull() || old == v))
        return true;
    m_writing = true;
    bool ok = true;
    try {
        m_ds->setValue(m_field, v);
    } catch (const DataError &e) {
        ok = false;
        m_writing = false;
        Prompter::instance().report(e, m_editor);
        refresh();
    }
    m_writing = false;
    return ok;
}

void FieldBinding::refresh()
{
    if (m_writing)
        return;
    m_refused = false;
    m_showing = true;
    m_show(value());
    m_showing = false;
}

void FieldBinding::refreshSameRow()
{
    if (!m_refused)
        refresh();
}

// ---- text a field refuses ----------------------------------------------------------

namespace {
// Watches one number or date editor: when the clerk leaves it (Tab, Enter, a
// click elsewhere) holding text the field cannot take, says so and keeps the
// text and the focus there; Esc gives the field's value back.
class RefusalKeeper : public QObject {
public:
    // `problem` gives the message for a text the field refuses, empty when it takes it.
    RefusalKeeper(QLineEdit *edit, FieldBinding *b, std::function<QString(const QString &)> problem)
        : QObject(edit), m_edit(edit), m_b(b), m_problem(std::move(problem))
    {
        setObjectName(QStringLiteral("RefusalKeeper"));
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::editingFinished, this, [this] {
            if (m_edit->isModified() || m_b->holdsRefusedText())
                check();
        });
    }

    // True when the editor's text is taken; otherwise the clerk is told
    // (once per action) and the editor keeps the text and the focus.
    bool check()
    {
        const QString message = m_problem(m_edit->text());
        if (message.isEmpty()) {
            m_b->setHoldsRefusedText(false);
            return true;
        }
        m_b->setHoldsRefusedText(true);
        m_edit->setModified(true); // leaving again is checked again
        Prompter::instance().informOnce(message, m_edit);
        if (m_edit->isVisible() && m_edit->isEnabled()) {
            m_edit->setFocus(Qt::OtherFocusReason);
            m_edit->selectAll();
        }
        return false;
    }
    QLineEdit *editor() const { return m_edit; }

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        // Esc gives the field's value back; it does not close the window while there is a refused entry.
        if (e->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent *>(e)->key() == Qt::Key_Escape && m_b->holdsRefusedText()) {
            e->accept();
            return true;
        }
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(e)->key() == Qt::Key_Escape && m_b->holdsRefusedText()) {
            m_b->refresh();
            m_edit->setModified(false);
            return true;
        }
        return false;
    }

private:
    QLineEdit *m_edit;
    FieldBinding *m_b;
    std::function<QString(const QString &)> m_problem;
};
} // namespace

bool TypedInput::allAccepted(QWidget *window)
{
    if (!window)
        return true;
    for (RefusalKeeper *k : window->findChildren<RefusalKeeper *>(QStringLiteral("RefusalKeeper")))
        if (k->editor()->isEnabled() && !k->check())
            return false;
    return true;
}

// ---- input longer than the column ---------------------------------------------

namespace {
// A line editor stops at the column's width, but a paste or a drop that does
// not fit would be cut to what fits without a word. Such an input is refused
// whole: the editor shows the field's value again and the user is told.
class LengthGuard : public QObject {
public:
    LengthGuard(QLineEdit *edit, FieldBinding *b) : QObject(edit), m_edit(edit), m_b(b)
    {
        connect(edit, &QLineEdit::inputRejected, this, [this] {
            if (m_rejected)
                return;
            m_rejected = true;
            // After the editor has finished its own change.
            QMetaObject::invokeMethod(this, &LengthGuard::refuse, Qt::QueuedConnection);
        });
    }
    // True between a refused input and its message: what the editor holds is cut.
    bool rejected() const { return m_rejected; }

private:
    void refuse()
    {
        m_rejected = false;
        m_b->refresh();
        QString label = m_b->field();
        if (Dataset *ds = m_b->dataset()) {
            const int i = ds->fieldIndex(m_b->field());
            if (i >= 0 && !ds->field(i).label.isEmpty())
                label = ds->field(i).label;
        }
        Prompter::instance().information(QStringLiteral("“%1”最多只能有 %2 个字符，输入的内容没有被接受。").arg(label).arg(m_b->width()),
                                         QString(), m_edit);
    }
    QLineEdit *m_edit;
    FieldBinding *m_b;
    bool m_rejected = false;
};

// A column's limit in characters as the database counts them (code points):
// QLineEdit's own maximum length counts UTF-16 units, so a name written in
// characters outside the Basic Multilingual Plane would be cut at half.
class CharacterLimit : public QValidator {
public:
    CharacterLimit(int width, QObject *parent) : QValidator(parent), m_width(width) {}
    State validate(QString &input, int &) const override { return characterCount(input) > m_width ? Invalid : Acceptable; }

private:
    int m_width;
};

void limitCharacters(QLineEdit *edit, int width)
{
    if (width > 0)
        edit->setValidator(new CharacterLimit(width, edit));
}
} // namespace

namespace {
// A drop-down takes the width its form gives it, like the text boxes beside
// it, and not the width of its longest choice: a long department name would
// otherwise push the form wider than the window. Its list still shows
// every choice whole.
void fitComboToLayout(QComboBox *combo)
{
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(4);
}

void widenListToChoices(QComboBox *combo)
{
    if (QAbstractItemView *v = combo->view())
        v->setMinimumWidth(v->sizeHintForColumn(0) + 2 * v->frameWidth() + v->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
}
} // namespace

// ---- BoundLineEdit -----------------------------------------------------------

BoundLineEdit::BoundLineEdit(Dataset *ds, const QString &field, QWidget *parent) : QLineEdit(parent)
{
    m_b = new FieldBinding(ds, field, this, [this](const QVariant &v) {
        const int i = m_b->dataset()->fieldIndex(m_b->field());
        const bool dbl = i >= 0 && m_b->dataset()->field(i).type == FieldType::Double;
        m_editing = false;
        if (dbl && Money::isField(m_b->field()) && !v.isNull())
            // Two decimals; separators only where nothing is typed, so what is edited reads back.
            setText(isReadOnly() ? Money::text(v.toDouble()) : Money::plainText(v.toDouble()));
        else
            setText(dbl ? DatasetModel::format(v, DatasetModel::Format::ZeroHash) : DatasetModel::format(v, DatasetModel::Format::Auto));
        setCursorPosition(0);
    });
    limitCharacters(this, m_b->width());
    auto *guard = new LengthGuard(this, m_b);
    connect(this, &QLineEdit::textEdited, this, [this, guard] {
        if (!m_editing) {
            m_editing = true;
            m_before = m_b->value();
        }
        if (!guard->rejected())
            commitText(false);
    });
    connect(this, &QLineEdit::editingFinished, this, [this, guard] {
        if (!guard->rejected())
            commitText(true);
    });
    // The column's type is known once the dataset is open, which may be after this.
    new RefusalKeeper(this, m_b, [this](const QString &t) {
        if (!m_b->isNumeric() || t.trimmed().isEmpty())
            return QString();
        if (isMoney()) {
            // An amount stored by another program that no field takes, shown and left as it is.
            if (t == Money::notANumberText() && !Money::isReadable(m_b->value().toDouble()))
                return QString();
            const std::optional<double> d = Money::parse(t);
            return d ? Money::refusal(fieldLabel(), *d) : QStringLiteral("“%1”不是有效的数字？").arg(t);
        }
        bool ok = false;
        t.trimmed().toDouble(&ok);
        return ok ? QString() : QStringLiteral("“%1”不是有效的数字？").arg(t);
    });
    m_b->refresh();
}

void BoundLineEdit::commitText(bool finished)
{
    const QString t = text();
    if (!m_b->isNumeric()) {
        if (!finished)
            m_b->write(t.isEmpty() ? QVariant() : QVariant(t));
        return;
    }
    // Text that is not a number is left to the RefusalKeeper when the clerk leaves the editor.
    if (t.trimmed().isEmpty()) {
        m_b->write(QVariant());
        return;
    }
    if (isMoney()) {
        // An amount the field does not take is left to the RefusalKeeper too:
        // while "1e30" is being typed on the way to "1e3…" nothing is said.
        // The field keeps what it held before this entry ("1e3" on the way
        // to "1e30" is not left behind), so Esc gives that back.
        const std::optional<double> d = Money::parse(t);
        if (d && Money::refusal(fieldLabel(), *d).isEmpty()) {
            m_b->write(*d);
            if (finished)
                m_editing = false;
        } else if (m_editing) {
            m_b->write(m_before);
        }
        return;
    }
    bool ok = false;
    const double d = t.trimmed().toDouble(&ok);
    if (ok)
        m_b->write(d);
}

void BoundLineEdit::changeEvent(QEvent *e)
{
    QLineEdit::changeEvent(e);
    if (e->type() == QEvent::ReadOnlyChange && m_b && isMoney())
        m_b->refresh();
}

bool BoundLineEdit::isMoney() const
{
    return m_b->isNumeric() && Money::isField(m_b->field());
}

QString BoundLineEdit::fieldLabel() const
{
    if (Dataset *ds = m_b->dataset()) {
        const int i = ds->fieldIndex(m_b->field());
        if (i >= 0 && !ds->field(i).label.isEmpty())
            return ds->field(i).label;
    }
    return m_b->field();
}

// ---- BoundComboBox ---------------------------------------------------------------

BoundComboBox::BoundComboBox(Dataset *ds, const QString &field, bool closedList, QWidget *parent)
    : QComboBox(parent), m_closed(closedList)
{
    setEditable(!closedList);
    setInsertPolicy(QComboBox::NoInsert);
    setMaxVisibleItems(16);
    fitComboToLayout(this);
    m_b = new FieldBinding(ds, field, this, [this](const QVariant &v) { showValue(v); });
    if (!closedList) {
        lineEdit()->setFont(UiLook::font(15));
        limitCharacters(lineEdit(), m_b->width());
        auto *guard = new LengthGuard(lineEdit(), m_b);
        connect(lineEdit(), &QLineEdit::textEdited, this, [this, guard](const QString &t) {
            if (!guard->rejected())
                m_b->write(t.isEmpty() ? QVariant() : QVariant(t));
        });
    }
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int i) {
        const QString t = itemText(i);
        m_b->write(t.isEmpty() ? QVariant() : QVariant(t));
    });
    m_b->refresh();
}

void BoundComboBox::setChoices(const QStringList &items)
{
    const bool wasShowing = m_b->isShowing();
    Q_UNUSED(wasShowing);
    blockSignals(true);
    clear();
    addItems(items);
    blockSignals(false);
    widenListToChoices(this);
    m_b->refresh();
}

void BoundComboBox::showValue(const QVariant &v)
{
    const QString t = v.isNull() ? QString() : v.toString();
    blockSignals(true);
    if (m_closed) {
        setCurrentIndex(findText(t));
    } else {
        const int i = findText(t);
        setCurrentIndex(i);
        setEditText(t);
        lineEdit()->setCursorPosition(0);
    }
    blockSignals(false);
}

// ---- BoundKeyCombo -------------------------------------------------------------------

BoundKeyCombo::BoundKeyCombo(Dataset *ds, const QString &keyField, QWidget *parent) : QComboBox(parent)
{
    setEditable(false);
    setMaxVisibleItems(16);
    fitComboToLayout(this);
    m_b = new FieldBinding(ds, keyField, this, [this](const QVariant &v) { showValue(v); });
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int i) { m_b->write(itemData(i)); });
    m_b->refresh();
}

void BoundKeyCombo::setChoices(const QList<QPair<QString, QVariant>> &items)
{
    blockSignals(true);
    clear();
    for (const auto &it : items)
        addItem(it.first, it.second);
    blockSignals(false);
    widenListToChoices(this);
    m_b->refresh();
}

void BoundKeyCombo::showValue(const QVariant &v)
{
    int found = -1;
    if (!v.isNull() && v.isValid())
        for (int i = 0; i < count(); ++i)
            if (itemData(i).toString() == v.toString()) {
                found = i;
                break;
            }
    blockSignals(true);
    setCurrentIndex(found);
    blockSignals(false);
}

// ---- BoundMemo --------------------------------------------------------------------

BoundMemo::BoundMemo(Dataset *ds, const QString &field, QWidget *parent) : QPlainTextEdit(parent)
{
    setTabChangesFocus(true);
    m_b = new FieldBinding(ds, field, this, [this](const QVariant &v) {
        const QSignalBlocker block(this);
        setPlainText(v.isNull() ? QString() : v.toString());
    });
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (m_inChange || m_b->isShowing())
            return;
        const QString t = toPlainText();
        // Text longer than the column is refused whole by the dataset, with
        // its message, and the memo shows the value as it was: nothing is cut.
        if (!m_b->write(t.isEmpty() ? QVariant() : QVariant(t)))
            moveCursor(QTextCursor::End);
    });
    m_b->refresh();
}

// ---- DateEdit ---------------------------------------------------------------------

DateEdit::DateEdit(QWidget *parent) : QLineEdit(parent)
{
    setPlaceholderText(QString());
    QAction *pick = addAction(style()->standardIcon(QStyle::SP_ArrowDown), QLineEdit::TrailingPosition);
    pick->setToolTip(QStringLiteral("选择日期"));
    connect(pick, &QAction::triggered, this, &DateEdit::showCalendar);
    connect(this, &QLineEdit::textEdited, this, [this](const QString &t) {
        if (t.trimmed().isEmpty())
            emit dateEdited(QDate());
        else if (parse(t).isValid())
            emit dateEdited(parse(t));
    });
}

bool DateEdit::readWindow(const DateEdit *fromEdit, const DateEdit *toEdit, QWidget *owner, QDate &from, QDate &to)
{
    from = parse(fromEdit->text());
    if (!from.isValid()) {
        Prompter::instance().information(QStringLiteral("起始日期格式错误？"), QString(), owner);
        return false;
    }
    to = parse(toEdit->text());
    if (!to.isValid()) {
        Prompter::instance().information(QStringLiteral("终止日期格式错误？"), QString(), owner);
        return false;
    }
    return true;
}

bool DateEdit::readOne(const DateEdit *edit, QWidget *owner, QDate &date)
{
    date = parse(edit->text());
    if (!date.isValid()) {
        Prompter::instance().information(QStringLiteral("日期格式错误？"), QString(), owner);
        return false;
    }
    return true;
}

QDate DateEdit::parse(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return QDate();
    for (const char *f : {"yyyy/M/d", "yyyy-M-d", "yyyy.M.d", "yyyyMMdd"}) {
        const QDate d = QDate::fromString(t, QString::fromLatin1(f));
        // Qt reads "-0001" as a year before Christ; no date of ours is.
        if (d.isValid())
            return d.year() >= 1 ? d : QDate();
    }
    return QDate();
}

QString DateEdit::format(const QDate &d)
{
    return DatasetModel::shortDate(d);
}

QDate DateEdit::date() const
{
    return parse(text());
}

void DateEdit::setDate(const QDate &d)
{
    setText(d.isValid() ? format(d) : QString());
}

void DateEdit::showCalendar()
{
    if (!isEnabled() || isReadOnly())
        return;
    if (!m_popup) {
        m_popup = new QWidget(this, Qt::Popup);
        auto *lay = new QVBoxLayout(m_popup);
        lay->setContentsMargins(1, 1, 1, 1);
        m_calendar = new QCalendarWidget(m_popup);
        m_calendar->setLocale(QLocale(QLocale::Chinese, QLocale::China));
        m_calendar->setGridVisible(true);
        lay->addWidget(m_calendar);
        connect(m_calendar, &QCalendarWidget::clicked, this, [this](QDate d) {
            setDate(d);
            m_popup->hide();
            emit dateEdited(d);
        });
        connect(m_calendar, &QCalendarWidget::activated, this, [this](QDate d) {
            setDate(d);
            m_popup->hide();
            emit dateEdited(d);
        });
    }
    m_calendar->setSelectedDate(date().isValid() ? date() : QDate::currentDate());
    m_popup->adjustSize();
    m_popup->move(mapToGlobal(QPoint(0, height())));
    m_popup->show();
    m_calendar->setFocus();
}

BoundDateEdit::BoundDateEdit(Dataset *ds, const QString &field, QWidget *parent) : DateEdit(parent)
{
    // The value the field had before the user began typing: typing
    // "2024-02-30" passes through "2024-02-3", a date of its own, which is
    // written on the way and must not stay when the whole is refused.
    auto before = std::make_shared<QVariant>();
    m_b = new FieldBinding(ds, field, this, [this, before](const QVariant &v) {
        *before = v;
        setDate(v.isNull() || !v.isValid() ? QDate() : v.toDateTime().date());
    });
    connect(this, &DateEdit::dateEdited, this, [this](const QDate &d) {
        m_b->write(d.isValid() ? QVariant(QDateTime(d, QTime(0, 0))) : QVariant());
    });
    connect(this, &QLineEdit::editingFinished, this, [this, before] {
        if (hasValidText())
            *before = m_b->value();
    });
    new RefusalKeeper(this, m_b, [this, before](const QString &t) {
        if (isEmpty() || parse(t).isValid())
            return QString();
        // A date of its own met on the way does not stay in the field.
        const QVariant now = m_b->value();
        if (now.isNull() != before->isNull() || now != *before)
            m_b->write(*before);
        return QStringLiteral("“%1”不是有效的日期？").arg(t);
    });
    m_b->refresh();
}

QLabel *formLabel(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setFont(UiLook::font(15));
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}
