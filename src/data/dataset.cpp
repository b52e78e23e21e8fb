// The everyday dataset: where its rows come from (a statement or a table,
// its parameters), opening, closing and reading again, its fields (data,
// lookup and calculated), master/detail links and the notifications that
// keep grids in step. The rest of Dataset lives beside it:
//   datasetcursor.cpp   the cursor, bookmarks and the values of a row
//   datasetview.cpp     the visible rows: master link, filter, sorting
//   datasetfilter.cpp   a Filter compiled into a test of a stored row
//   datasetedit.cpp     editing the current row
//   datasetupdates.cpp  pending changes and how a save writes its rows
//   reading/            what fills the column storage (reading/reader.h)
// May call: the readers (DatasetLoader::load), the join and row order after
// a read, Schema for a table's key.
#include "data/dataset.h"
#include "data/reading/reader.h"

#include "data/columnstore.h"
#include "data/connection.h"
#include "data/errors.h"
#include "data/schema.h"

using namespace DatasetReading;

Dataset::Dataset(Connection *conn, QObject *parent)
    : QObject(parent), m_conn(conn ? conn : Connection::current())
{
}

Dataset::~Dataset() = default;

void Dataset::setSql(const QString &sql)
{
    m_sql = sql;
    m_table.clear();
}

void Dataset::setTable(const QString &table)
{
    m_table = table;
    m_sql.clear();
    const TableDef *t = Schema::table(table);
    setUpdateTable(t ? t->name : table, t && !t->primaryKey.isEmpty() ? t->primaryKey : QStringLiteral("Id"));
}

QVariant Dataset::originalValue(int storageRow, const QString &column) const
{
    const int f = fieldIndex(column);
    const auto it = m_originals.find(storageRow);
    if (f >= 0 && it != m_originals.end() && size_t(f) < it->second.size())
        return it->second[size_t(f)];
    return storageValue(storageRow, column);
}

void Dataset::setUpdateTable(const QString &table, const QString &keyColumn)
{
    m_updateTable = table;
    m_keyColumn = keyColumn;
}

void Dataset::setParam(const QString &name, const QVariant &value)
{
    QString key = name.startsWith(QLatin1Char(':')) ? name.mid(1) : name;
    for (auto it = m_params.begin(); it != m_params.end(); ++it) {
        if (it.key().compare(key, Qt::CaseInsensitive) == 0) {
            it.value() = value;
            return;
        }
    }
    m_params.insert(key, value);
}

QVariant Dataset::param(const QString &name) const
{
    for (auto it = m_params.cbegin(); it != m_params.cend(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value();
    return {};
}

void Dataset::resetStorage()
{
    m_fields.clear();
    m_fieldIndex.clear();
    m_columns.clear();
    m_rowState.clear();
    m_rowCount = 0;
    m_originals.clear();
    m_view.clear();
    m_viewPos.clear();
    m_order.clear();
    m_keyTable = KeyTable{};
    m_sortWaits = false;
    m_cur = -1;
    m_eof = m_bof = true;
    m_editState = EditState::Browse;
    m_editSnapshot.clear();
    m_editTouched = false;
    m_applied = {};
    m_keyIndex.clear();
    m_window.reset();
    touch();
}

void Dataset::addDataField(const Field &f)
{
    m_fieldIndex.insert(f.name.toLower(), int(m_fields.size()));
    m_fields.push_back(f);
    m_columns.push_back(std::make_unique<ColumnStore>(f.type));
}

void Dataset::addExtraField(const Field &f)
{
    m_extraFields.push_back(f);
    if (m_open) {
        m_fieldIndex.insert(f.name.toLower(), int(m_fields.size()));
        m_fields.push_back(f);
        m_columns.push_back(nullptr);
        notifyReset();
    }
}

void Dataset::loadRows()
{
    resetStorage();
    try {
        DatasetLoader::load(*this);
        if (!m_background) {
            joinStoredRows();
            orderStoredRows();
        }
    } catch (...) {
        m_background.reset();
        resetStorage();
        m_open = false;
        throw;
    }
    for (const Field &f : m_extraFields) {
        m_fieldIndex.insert(f.name.toLower(), int(m_fields.size()));
        m_fields.push_back(f);
        m_columns.push_back(nullptr);
    }
    m_open = true;
    if (m_filtered && !m_filter.keepsAll())
        m_predicate = compileFilter(m_filter);
    if (!m_sortText.isEmpty()) {
        m_opening = true;
        struct Opened {
            bool &flag;
            ~Opened() { flag = false; }
        } opened{m_opening};
        setSort(m_sortText); // resolves the field again; the view is rebuilt below
    }
}

void Dataset::open()
{
    if (m_open)
        return;
    loadRows();
    rebuildView();
    setCursor(m_view.empty() ? -1 : 0, false);
    notifyReset();
    emit opened();
}

void Dataset::close()
{
    finishLoading();
    if (!m_open)
        return;
    resetStorage();
    m_open = false;
    notifyReset();
}

void Dataset::requery()
{
    finishLoading();
    if (!m_open) {
        open();
        return;
    }
    QVariant key;
    const int keyField = fieldIndex(m_keyColumn);
    if (keyField >= 0 && m_cur >= 0)
        key = valueAt(m_cur, keyField);
    loadRows();
    rebuildView();
    setCursor(visibleRowWithKey(keyField, key), false);
    notifyReset();
    emit opened();
}

int Dataset::fieldIndex(const QString &name) const
{
    return m_fieldIndex.value(name.toLower(), -1);
}

int Dataset::requireField(const QString &name) const
{
    const int i = fieldIndex(name);
    if (i < 0)
        throw DataError(QStringLiteral("数据集中没有字段“%1”。").arg(name), DataError::Usage);
    return i;
}

QStringList Dataset::fieldNames() const
{
    QStringList out;
    for (const Field &f : m_fields)
        out << f.name;
    return out;
}

void Dataset::addLookupField(const QString &name, const QString &keyField, Dataset *lookup,
                             const QString &lookupKey, const QString &lookupResult)
{
    Field f;
    f.name = name;
    f.kind = Field::Lookup;
    f.type = FieldType::Variant;
    f.keyField = keyField;
    f.lookupDataset = lookup;
    f.lookupKey = lookupKey;
    f.lookupResult = lookupResult;
    addExtraField(f);
    // A lookup shows what the other dataset holds now.
    if (lookup) {
        connect(lookup, &Dataset::valueChanged, this, [this] { if (!m_disabled) emit layoutReset(); });
        connect(lookup, &Dataset::layoutReset, this, [this] { if (!m_disabled) emit layoutReset(); });
    }
}

void Dataset::addCalculatedField(const QString &name, FieldType type, std::function<QVariant(const Dataset &, int)> fn)
{
    Field f;
    f.name = name;
    f.kind = Field::Calculated;
    f.type = type;
    f.calculate = std::move(fn);
    addExtraField(f);
}

// ---- master/detail ---------------------------------------------------------

void Dataset::setMasterByKeys(Dataset *master, const QStringList &keyFields, const QStringList &masterFields)
{
    finishLoading();
    detachMaster();
    if (keyFields.size() != masterFields.size() || keyFields.isEmpty())
        throw DataError(QStringLiteral("主从关联的字段数目不一致。"), DataError::Usage);
    m_master = master;
    m_keyFields = keyFields;
    m_masterFields = masterFields;
    m_masterByParams = false;
    m_masterConn = connect(master, &Dataset::currentRowChanged, this, &Dataset::onMasterScrolled);
    if (m_open) {
        rebuildView();
        setCursor(m_view.empty() ? -1 : 0, false);
        notifyReset();
    }
}

void Dataset::setMasterByParams(Dataset *master)
{
    finishLoading();
    detachMaster();
    m_master = master;
    m_masterByParams = true;
    m_masterConn = connect(master, &Dataset::currentRowChanged, this, &Dataset::onMasterScrolled);
    if (master->isOpen())
        onMasterScrolled();
}

void Dataset::detachMaster()
{
    if (m_masterConn)
        disconnect(m_masterConn);
    m_masterConn = {};
    const bool hadKeys = m_master && !m_masterByParams;
    m_master = nullptr;
    m_keyFields.clear();
    m_masterFields.clear();
    m_masterByParams = false;
    if (hadKeys && m_open) {
        const Bookmark keep = bookmark();
        rebuildView();
        setCursor(keep >= 0 && m_viewPos[size_t(keep)] >= 0 ? m_viewPos[size_t(keep)] : (m_view.empty() ? -1 : 0), false);
        notifyReset();
    }
}

void Dataset::onMasterScrolled()
{
    if (!m_master)
        return;
    if (m_masterByParams) {
        const QString sql = m_table.isEmpty() ? m_sql : QString();
        const int mcur = m_master->currentRow();
        for (const QString &name : placeholderNames(sql)) {
            const int mf = m_master->fieldIndex(name);
            if (mf >= 0)
                setParam(name, mcur >= 0 ? m_master->valueAt(mcur, mf) : QVariant());
        }
        if (m_open)
            requery();
        else
            open();
        if (m_open && m_cur != 0 && !m_view.empty())
            setCurrentRow(0);
        return;
    }
    if (!m_open)
        return;
    post();
    rebuildView();
    setCursor(m_view.empty() ? -1 : 0, false);
    notifyReset();
}

// ---- notifications ---------------------------------------------------------

void Dataset::disableControls()
{
    // A routine walking the rows needs all of them.
    finishLoading();
    ++m_disabled;
}

void Dataset::enableControls()
{
    if (m_disabled == 0)
        return;
    if (--m_disabled == 0 && m_changedWhileDisabled) {
        m_changedWhileDisabled = false;
        emit layoutReset();
        emit currentRowChanged(m_cur);
    }
}

// ---------------------------------------------------------------------------

DatasetStateGuard::DatasetStateGuard(Dataset &ds)
    : m_ds(ds), m_filterText(ds.filterText()), m_filtered(ds.isFiltered()), m_bookmark(ds.bookmark()), m_filter(ds.filter())
{
    m_ds.disableControls();
}

DatasetStateGuard::~DatasetStateGuard()
{
    // A destructor must not throw, and this one often runs while the guarded
    // work's own exception is on its way out (a save refused, a lock timed
    // out): that first error is the one the window reports. What can throw
    // here is posting a row still being edited whose values do not pass;
    // the row then stays in edit with the clerk's values, so nothing is
    // lost, and the next post or cancel meets the same check again.
    try {
        m_ds.applyFilterState(m_filter, m_filterText, m_filtered);
        m_ds.gotoBookmark(m_bookmark);
    } catch (...) {
    }
    m_ds.enableControls();
}
