/*
 * Helpers that build read-only widgets bound to the current row of a dataset: a money box, a grid
 * card of labelled boxes, a framed memo, and a way to open a dataset that reports a failure
 * instead of throwing. The card picks each box by field: a money box for money, a date box for
 * names ending in "Date", and a plain line box otherwise.
 */
#include "queries/readonlyform.h"

#include "common/boundeditors.h"
#include "common/uilook.h"

#include "data/dataset.h"
#include "data/datasetmodel.h"
#include "data/errors.h"
#include "data/money.h"
#include "common/prompter.h"

#include <QGridLayout>
#include <QLabel>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

QLineEdit *readOnlyMoneyBox(Dataset *ds, const QString &field, QWidget *parent)
{
    auto *e = new QLineEdit(parent);
    // The binding hands each new field value to the lambda, which formats it as money and moves
    // the cursor to the start, so a narrow box shows the leading digits.
    auto *b = new FieldBinding(ds, field, e, [e](const QVariant &v) {
        e->setText(DatasetModel::format(v, DatasetModel::Format::Money));
        e->setCursorPosition(0);
    });
    // Fills the box from the current row right away instead of waiting for the next change.
    b->refresh();
    e->setReadOnly(true);
    e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    e->setObjectName(field);
    UiLook::applyEditorLook(e);
    return e;
}

QWidget *readOnlyCard(Dataset *ds, const std::vector<std::vector<ReadOnlyField>> &rows, QWidget *parent, int columns)
{
    auto *w = new QWidget(parent);
    auto *g = new QGridLayout(w);
    g->setContentsMargins(6, 4, 6, 4);
    for (int r = 0; r < int(rows.size()); ++r) {
        int c = 0;
        for (const ReadOnlyField &f : rows[size_t(r)]) {
            g->addWidget(formLabel(QString::fromUtf8(f.label), w), r, c * 2);
            const QString field = QLatin1String(f.field);
            const bool date = field.endsWith(QLatin1String("Date"));
            // Money is checked first, so a money field whose name ends in "Date" still gets a
            // money box.
            QLineEdit *e = f.money || Money::isField(field) ? readOnlyMoneyBox(ds, field, w)
                           : date  ? static_cast<QLineEdit *>(new BoundDateEdit(ds, field, w))
                                   : new BoundLineEdit(ds, field, w);
            e->setObjectName(field);
            e->setReadOnly(true);
            UiLook::applyEditorLook(e);
            // Each logical column takes two grid columns, label then editor; a span of 2 at c = 0
            // puts the label in column 0 and the editor across columns 1–3.
            g->addWidget(e, r, c * 2 + 1, 1, f.span * 2 - 1);
            c += f.span;
        }
    }
    // Only the editor columns stretch; the label columns keep their natural width.
    for (int c = 0; c < columns; ++c)
        g->setColumnStretch(c * 2 + 1, 1);
    return w;
}

QGroupBox *readOnlyMemo(Dataset *ds, const QString &title, const QString &field, QWidget *parent)
{
    auto *box = new QGroupBox(title, parent);
    auto *memo = new BoundMemo(ds, field, box);
    memo->setObjectName(field);
    memo->setReadOnly(true);
    UiLook::applyEditorLook(memo);
    (new QVBoxLayout(box))->addWidget(memo);
    return box;
}


void openOrTell(Dataset *ds, QWidget *w)
{
    try {
        ds->open();
    } catch (const DataError &e) {
        // The error is shown and not rethrown, so callers carry on with a closed dataset.
        Prompter::instance().report(e, w);
    }
}
