// Finding a row by what its cells show (Ctrl+F).
#include "common/datagrid.h"
#include "common/prompter.h"
#include "common/uilook.h"
#include "data/dataset.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// ---- find -----------------------------------------------------------------------

bool DataGrid::findNext(const QString &text, int column, bool fromCurrent)
{
    // While the dataset is still loading, the search is parked in m_waitingFind and
    // m_waitingFindColumn and true is returned, so no "not found" shows; afterLoaded calls
    // findNext again over every row. Empty text never waits and returns false below.
    if (!text.isEmpty() && m_ds->isLoading()) { // once every row is in
        m_waitingFind = text;
        m_waitingFindColumn = column;
        setWaiting(Waiting::Find);
        return true;
    }
    const int rows = m_model->rowCount();
    if (text.isEmpty() || rows == 0)
        return false;
    // Starting after the current row makes repeated Find Next move on: with row 4 current the
    // search starts at 5; without fromCurrent or a current row it starts at 0.
    const int start = fromCurrent && m_ds->currentRow() >= 0 ? m_ds->currentRow() + 1 : 0;
    if (m_ds->isWindowed()) {
        // The server finds it, in the columns that show a cell as it is
        // stored, from the row after the current one, then from the top.
        const bool anywhere = m_prefixColumn < 0;
        // One pass from start, then one from the top; when start is already 0 the break after the
        // first pass keeps it from running twice.
        for (int from : {start, 0}) {
            int best = -1, bestColumn = -1;
            for (int c = 0; c < m_model->columnCount(); ++c) {
                const int f = m_model->columns()[size_t(c)].fieldIndex;
                // Only the chosen column (or every column for -1) is asked, and only if it shows a
                // stored Data field of Text type, since the server compares stored text.
                if ((column >= 0 && c != column) || f < 0 || m_ds->field(f).kind != Field::Data || m_ds->field(f).type != FieldType::Text)
                    continue;
                const int r = m_ds->findText(m_ds->field(f).name, text, anywhere, from);
                // The lowest matching row over all columns wins; on a tie the leftmost column
                // stays, as later ones need a strictly smaller row.
                if (r >= 0 && (best < 0 || r < best)) {
                    best = r;
                    bestColumn = c;
                }
            }
            if (best >= 0) {
                m_ds->setCurrentRow(best);
                setCurrentIndex(m_model->index(best, bestColumn));
                return true;
            }
            if (from == 0)
                break;
        }
        return false;
    }
    // Rows are walked modulo rows so the search wraps once: with 10 rows and start 8 it visits 8,
    // 9, 0 … 7, and the current row comes last.
    for (int i = 0; i < rows; ++i) {
        const int r = (start + i) % rows;
        for (int c = 0; c < m_model->columnCount(); ++c) {
            if (column >= 0 && c != column)
                continue;
            const QString cell = m_model->index(r, c).data(Qt::DisplayRole).toString();
            // Displayed text is compared case-insensitively, by prefix when a prefix column is
            // set, otherwise anywhere in the cell.
            if (m_prefixColumn >= 0 ? cell.startsWith(text, Qt::CaseInsensitive) : cell.contains(text, Qt::CaseInsensitive)) {
                m_ds->setCurrentRow(r);
                setCurrentIndex(m_model->index(r, c));
                return true;
            }
        }
    }
    return false;
}

void DataGrid::showFindDialog()
{
    QDialog dlg(this);
    dlg.setWindowTitle(QStringLiteral("查找"));
    dlg.setFont(UiLook::font(15));
    const bool byPrefix = m_prefixColumn >= 0;
    // In prefix mode the box opens empty; otherwise it holds the last text looked for.
    auto *text = new QLineEdit(byPrefix ? QString() : m_lastFind, &dlg);
    text->selectAll(); // typing replaces the last text looked for
    auto *col = new QComboBox(&dlg);
    col->addItem(QStringLiteral("全部列"), -1);
    // Each entry carries its column number as data, after the all-columns entry carrying -1; line
    // breaks in titles are dropped.
    for (int c = 0; c < m_model->columnCount(); ++c)
        col->addItem(m_model->headerData(c, Qt::Horizontal).toString().remove(QLatin1Char('\n')), c);
    // The prefix column is preselected; otherwise the current cell's column, one further down the
    // list because of the all-columns entry.
    if (byPrefix)
        col->setCurrentIndex(col->findData(m_prefixColumn));
    else if (currentIndex().isValid())
        col->setCurrentIndex(currentIndex().column() + 1);
    auto *next = new QPushButton(QStringLiteral("查找下一个"), &dlg);
    auto *close = new QPushButton(QStringLiteral("关闭"), &dlg);
    next->setDefault(true);
    auto *form = new QVBoxLayout(&dlg);
    auto *r1 = new QHBoxLayout;
    r1->addWidget(new QLabel(QStringLiteral("查找内容："), &dlg));
    r1->addWidget(text, 1);
    auto *r2 = new QHBoxLayout;
    r2->addWidget(new QLabel(QStringLiteral("查找范围："), &dlg));
    r2->addWidget(col, 1);
    auto *r3 = new QHBoxLayout;
    r3->addStretch();
    r3->addWidget(next);
    r3->addWidget(close);
    form->addLayout(r1);
    form->addLayout(r2);
    form->addLayout(r3);
    connect(close, &QPushButton::clicked, &dlg, &QDialog::reject);
    // Each click remembers the text and searches from the current row onward; the dialog stays
    // open for the next click.
    connect(next, &QPushButton::clicked, &dlg, [&] {
        m_lastFind = text->text();
        if (!findNext(text->text(), col->currentData().toInt())) {
            Prompter::instance().information(QStringLiteral("没有找到“%1”！").arg(text->text()), QString(), &dlg);
            // back in the text, ready for another
            text->setFocus();
            text->selectAll();
        }
    });
    // Modal; the widgets belong to dlg and go with it when this returns.
    dlg.exec();
}

// A column of 0 or more turns on prefix matching and preselects it; a negative one goes back to
// matching anywhere.
void DataGrid::setFindByPrefix(int column) { m_prefixColumn = column; }
