/*
 * Presents a Dataset as a flat Qt table whose columns are either every dataset field (the
 * automatic set) or a list the window builds with addColumn. Each column holds its field name,
 * title, format, width and the field's current index, which resolve() looks up again whenever the
 * dataset's fields may have changed. The constructor forwards the dataset's reset, insert, remove
 * and value signals as the matching model signals, so views follow the dataset without polling.
 * Cells are read through the column's field index and turned into text by format(), while an
 * optional callback colours whole rows.
 */
#include "data/datasetmodel.h"
#include "data/money.h"

#include <QLocale>
#include <cmath>

DatasetModel::DatasetModel(Dataset *ds, QObject *parent) : QAbstractTableModel(parent), m_ds(ds)
{
    // A layout reset can change the fields themselves, so the column indexes are looked up again
    // between the begin and end of the model reset.
    connect(ds, &Dataset::layoutReset, this, [this] {
        beginResetModel();
        resolve();
        endResetModel();
    });
    connect(ds, &Dataset::rowsInserted, this, [this](int first, int last) {
        beginInsertRows({}, first, last);
        endInsertRows();
    });
    connect(ds, &Dataset::rowsRemoved, this, [this](int first, int last) {
        beginRemoveRows({}, first, last);
        endRemoveRows();
    });
    // A changed value repaints its whole row, because any column may show it; rows outside the
    // current count are ignored.
    connect(ds, &Dataset::valueChanged, this, [this](int row, int) {
        if (row >= 0 && row < rowCount())
            emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    });
    resolve();
}

void DatasetModel::addColumn(const QString &field, const QString &title, Format format, int width)
{
    beginResetModel();
    // The first explicit column replaces the automatic set, so a window's list never mixes with
    // the dataset's own fields.
    if (m_autoColumns) {
        m_columns.clear();
        m_autoColumns = false;
    }
    // A money column shows money whatever format the window asked for.
    if (Money::isField(field) && (format == Format::Auto || format == Format::ZeroHash))
        format = Format::Money;
    // The field index starts at -1 and is filled in by the resolve() call that follows.
    m_columns.push_back({field, title, format, width, -1});
    resolve();
    endResetModel();
}

void DatasetModel::clearColumns()
{
    beginResetModel();
    m_columns.clear();
    m_autoColumns = true;
    resolve();
    endResetModel();
}

void DatasetModel::resolve()
{
    // Automatic columns are rebuilt from scratch with the field name as title and a known index;
    // explicit columns keep their order and only re-find their field, getting -1 when it is gone,
    // which data() shows as an empty cell.
    if (m_autoColumns) {
        m_columns.clear();
        for (int i = 0; i < m_ds->fieldCount(); ++i)
            m_columns.push_back({m_ds->field(i).name, m_ds->field(i).name,
                                 Money::isField(m_ds->field(i).name) ? Format::Money : Format::Auto, 0, i});
        return;
    }
    for (Column &c : m_columns)
        c.fieldIndex = m_ds->fieldIndex(c.field);
}

int DatasetModel::columnOfField(const QString &field) const
{
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].field.compare(field, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

QString DatasetModel::fieldOfColumn(int column) const
{
    return column >= 0 && column < int(m_columns.size()) ? m_columns[size_t(column)].field : QString();
}

// Only BackgroundRole is announced as changed, so views repaint colours without re-reading text.
void DatasetModel::setRowColor(std::function<QColor(const Dataset &, int)> fn)
{
    m_rowColor = std::move(fn);
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::BackgroundRole});
}

int DatasetModel::rowCount(const QModelIndex &parent) const
{
    // A closed dataset reports no rows, so views never ask it for values.
    return parent.isValid() || !m_ds->isOpen() ? 0 : m_ds->recordCount();
}

int DatasetModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QString DatasetModel::shortDate(const QDate &d)
{
    // The year always has four digits, so a date of year 224 shows as
    // 0224/1/2 and the date editor reads it back as the same date.
    return d.isValid() ? QStringLiteral("%1/%2/%3").arg(d.year(), 4, 10, QLatin1Char('0')).arg(d.month()).arg(d.day()) : QString();
}

QString DatasetModel::format(const QVariant &v, Format f)
{
    // Null and invalid values show as empty text in every format.
    if (!v.isValid() || v.isNull())
        return QString();
    switch (f) {
    case Format::ZeroHash: {
        // "0.##": at most two decimals, no trailing zeros, rounded as money is.
        const double x = v.toDouble();
        if (!std::isfinite(x))
            return Money::notANumberText();
        if (!Money::isReadable(x))
            return QString::number(x);
        // Trailing zeros and then a bare point are cut: a text such as 2.50 becomes 2.5, and 3.00
        // becomes 3.
        QString s = Money::plainText(x);
        while (s.endsWith(QLatin1Char('0')))
            s.chop(1);
        if (s.endsWith(QLatin1Char('.')))
            s.chop(1);
        // A small negative value that rounds away leaves "-0", which is shown as plain 0.
        return s == QLatin1String("-0") ? QStringLiteral("0") : s;
    }
    case Format::Money: {
        bool ok = false;
        const double x = v.toDouble(&ok);
        // A value that does not convert to a number is shown as its own text rather than as zero
        // money.
        return ok ? Money::text(x) : v.toString();
    }
    case Format::Date: return shortDate(v.toDateTime().date());
    case Format::DateTime: {
        const QDateTime dt = v.toDateTime();
        return shortDate(dt.date()) + QLatin1Char(' ') + dt.time().toString(QStringLiteral("HH:mm:ss"));
    }
    case Format::Integer: return QString::number(v.toLongLong());
    case Format::Auto: break;
    }
    // With Format::Auto the stored type decides: a date-time at exactly midnight shows as a date
    // only, doubles use the "0.##" form, and byte arrays show nothing.
    switch (v.typeId()) {
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        return dt.time() == QTime(0, 0) ? shortDate(dt.date()) : format(v, Format::DateTime);
    }
    case QMetaType::QDate: return shortDate(v.toDate());
    case QMetaType::Double: return format(v, Format::ZeroHash);
    case QMetaType::QByteArray: return QString();
    default: return v.toString();
    }
}

QVariant DatasetModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    const Column &col = m_columns[size_t(index.column())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        if (col.fieldIndex < 0)
            return {};
        return format(m_ds->valueAt(index.row(), col.fieldIndex), col.format);
    case Qt::EditRole:
        return col.fieldIndex < 0 ? QVariant() : m_ds->valueAt(index.row(), col.fieldIndex);
    case Qt::BackgroundRole:
        if (m_rowColor) {
            // The callback gets the storage row, not the view row, so its answer stays tied to the
            // record after sorting or filtering.
            const QColor c = m_rowColor(*m_ds, m_ds->storageRow(index.row()));
            if (c.isValid())
                return c;
        }
        return {};
    case Qt::TextAlignmentRole: {
        if (col.fieldIndex < 0)
            return {};
        const FieldType t = m_ds->field(col.fieldIndex).type;
        // Numbers shown as money or decimals are right-aligned so their digits line up; everything
        // else is left-aligned.
        if (col.format == Format::Money || col.format == Format::ZeroHash || t == FieldType::Double)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    }
    default: return {};
    }
}

QVariant DatasetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columnCount())
        return m_columns[size_t(section)].title;
    if (orientation == Qt::Vertical && role == Qt::DisplayRole)
        return section + 1;
    return QAbstractTableModel::headerData(section, orientation, role);
}
