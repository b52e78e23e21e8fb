#pragma once
// QPointer<Dataset> below needs the whole class (clang will not cast to an incomplete type).
#include "data/dataset.h"

#include <QComboBox>
#include <QDate>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVariant>
#include <functional>

class Dataset;
class QCalendarWidget;

// Ties one editor to one column of a dataset: the editor shows the column of
// the current row and writes what the user types into it as a pending change.
class FieldBinding : public QObject {
    Q_OBJECT
public:
    FieldBinding(Dataset *ds, const QString &field, QWidget *editor, std::function<void(const QVariant &)> show);
    Dataset *dataset() const { return m_ds; }
    QString field() const { return m_field; }
    // The column's width in characters (0: no limit).
    int width() const;
    bool isNumeric() const;
    // The value of the current row; invalid when there is none.
    QVariant value() const;
    // Writes into the current row; false (after a message) when the dataset refuses.
    bool write(const QVariant &v);
    // Shows the current row again (another row, a new reading of the list).
    void refresh();
    bool isShowing() const { return m_showing; }
    // Text the field refused ("abc" in a number field) stays in the editor
    // for the clerk to correct. While it does, a change of another field of
    // the same row does not overwrite it; showing another row does.
    bool holdsRefusedText() const { return m_refused; }
    void setHoldsRefusedText(bool on) { m_refused = on; }

private:
    void refreshSameRow();

    QPointer<Dataset> m_ds;
    QString m_field;
    QWidget *m_editor;
    std::function<void(const QVariant &)> m_show;
    bool m_showing = false;
    bool m_writing = false;
    bool m_refused = false;
};

// Number and date editors refuse text that is not a number or a date with
// a message ("“abc”不是有效的数字？"); the text and the focus stay in the
// editor so the clerk can correct it, Esc puts the field's value back.
namespace TypedInput {
// Before a save: true when every number and date editor under `window`
// holds text its field takes. Otherwise the first one that does not is told
// (its message) and given the focus, and the save should not go on.
bool allAccepted(QWidget *window);
} // namespace TypedInput

class BoundLineEdit : public QLineEdit {
    Q_OBJECT
public:
    BoundLineEdit(Dataset *ds, const QString &field, QWidget *parent = nullptr);
    FieldBinding *binding() const { return m_b; }

protected:
    void changeEvent(QEvent *e) override;

private:
    void commitText(bool finished);
    // A money field: two decimals shown, amounts beyond Money::Largest refused.
    bool isMoney() const;
    QString fieldLabel() const;
    FieldBinding *m_b = nullptr;
    bool m_editing = false; // typed into since the field's value was shown
    QVariant m_before;      // the field's value then
};

// An editable drop-down whose list is a suggestion (the stored value is the
// text), or, with `closedList`, a fixed choice.
class BoundComboBox : public QComboBox {
    Q_OBJECT
public:
    BoundComboBox(Dataset *ds, const QString &field, bool closedList = false, QWidget *parent = nullptr);
    FieldBinding *binding() const { return m_b; }
    void setChoices(const QStringList &items);

private:
    void showValue(const QVariant &v);
    FieldBinding *m_b;
    bool m_closed;
};

// A drop-down of names that stores the key of the chosen name (a department
// name that sets Dept_Id, a rights name that sets czqx).
class BoundKeyCombo : public QComboBox {
    Q_OBJECT
public:
    BoundKeyCombo(Dataset *ds, const QString &keyField, QWidget *parent = nullptr);
    FieldBinding *binding() const { return m_b; }
    void setChoices(const QList<QPair<QString, QVariant>> &items); // (shown name, stored key)

private:
    void showValue(const QVariant &v);
    FieldBinding *m_b;
};

class BoundMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    BoundMemo(Dataset *ds, const QString &field, QWidget *parent = nullptr);
    FieldBinding *binding() const { return m_b; }

private:
    FieldBinding *m_b;
    bool m_inChange = false;
};

// A date editor that may be empty. It reads the program's short date
// (yyyy/M/d) and yyyy-MM-dd, and offers a calendar.
class DateEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit DateEdit(QWidget *parent = nullptr);
    // Invalid when the editor is empty or its text is not a date.
    QDate date() const;
    void setDate(const QDate &d); // invalid: empty
    bool isEmpty() const { return text().trimmed().isEmpty(); }
    bool hasValidText() const { return isEmpty() || parse(text()).isValid(); }
    static QDate parse(const QString &text);
    static QString format(const QDate &d);
    // The two dates of a date window ("…至…"): false, after the window's
    // message ("起始日期格式错误？" / "终止日期格式错误？"), when one does not read.
    static bool readWindow(const DateEdit *fromEdit, const DateEdit *toEdit, QWidget *owner, QDate &from, QDate &to);
    // One date ("日期格式错误？" when it does not read); reports as of a day use it.
    static bool readOne(const DateEdit *edit, QWidget *owner, QDate &date);
    void showCalendar();
    QCalendarWidget *calendar() const { return m_calendar; }

signals:
    // The user typed or picked a date (invalid: emptied).
    void dateEdited(const QDate &d);

private:
    QCalendarWidget *m_calendar = nullptr;
    QWidget *m_popup = nullptr;
};

class BoundDateEdit : public DateEdit {
    Q_OBJECT
public:
    BoundDateEdit(Dataset *ds, const QString &field, QWidget *parent = nullptr);
    FieldBinding *binding() const { return m_b; }

private:
    FieldBinding *m_b;
};

// A tidy label for a form row: the text right-aligned beside its editor.
class QLabel;
QLabel *formLabel(const QString &text, QWidget *parent = nullptr);
