/*
 * Builds a tree out of a dataset's flat rows, each row hung under the row whose key field equals
 * its parent field, and shows it in a tree view and in a combo box's drop-down list. The model
 * keeps its nodes in one vector; each index's internal id is the node's position there, and the
 * whole vector is rebuilt whenever the dataset's rows, layout or a key or parent value change.
 * Which nodes are open is kept by key in the model, so it survives those rebuilds. The view keeps
 * its current node and the dataset's current row in step both ways, with m_syncing stopping each
 * direction from feeding back into the other. The combo box writes the chosen node's key into a
 * field of another dataset through a FieldBinding.
 */
#include "common/datasettree.h"

#include "common/boundeditors.h"
#include "common/prompter.h"
#include "common/uilook.h"
#include "data/dataset.h"
#include "data/errors.h"

#include <QHeaderView>
#include <QIcon>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>

// ---- DatasetTreeModel ------------------------------------------------------

DatasetTreeModel::DatasetTreeModel(Dataset *ds, QObject *parent) : QAbstractItemModel(parent), m_ds(ds)
{
    // Any change in rows or layout rebuilds the whole tree.
    connect(ds, &Dataset::layoutReset, this, &DatasetTreeModel::rebuild);
    connect(ds, &Dataset::rowsInserted, this, &DatasetTreeModel::rebuild);
    connect(ds, &Dataset::rowsRemoved, this, &DatasetTreeModel::rebuild);
    connect(ds, &Dataset::opened, this, &DatasetTreeModel::rebuild);
    // Only a change in the key or parent field can move a node and so rebuilds; any other field
    // just repaints its node.
    connect(ds, &Dataset::valueChanged, this, [this](int row, int field) {
        if (!m_ds || row < 0 || row >= m_ds->recordCount())
            return;
        const QString name = m_ds->field(field).name;
        if (name.compare(m_keyField, Qt::CaseInsensitive) == 0 || name.compare(m_parentField, Qt::CaseInsensitive) == 0) {
            rebuild();
            return;
        }
        // The signal gives a view row; nodes are found by storage row, so it is mapped first.
        const QModelIndex idx = indexOfStorageRow(m_ds->storageRow(row));
        if (idx.isValid())
            emit dataChanged(idx, idx);
    });
    rebuild();
}

void DatasetTreeModel::setFields(const QString &key, const QString &parent, const QString &label)
{
    m_keyField = key;
    m_parentField = parent;
    m_labelField = label;
    rebuild();
}

void DatasetTreeModel::rebuild()
{
    emit aboutToRebuild();
    beginResetModel();
    m_nodes.clear();
    m_roots.clear();
    m_byKey.clear();
    m_byStorage.clear();
    // Without an open dataset having both the key and the parent field the tree stays empty.
    if (m_ds && m_ds->isOpen() && m_ds->hasField(m_keyField) && m_ds->hasField(m_parentField)) {
        const int kf = m_ds->fieldIndex(m_keyField);
        const int pf = m_ds->fieldIndex(m_parentField);
        const int n = m_ds->recordCount();
        m_nodes.reserve(size_t(n));
        std::vector<QString> parents;
        parents.reserve(size_t(n));
        // First pass: one node per row in the dataset's order, with a null key taken as empty;
        // parent and position are filled in by the second pass.
        for (int r = 0; r < n; ++r) {
            const int s = m_ds->storageRow(r);
            const QVariant k = m_ds->storageValue(s, kf);
            const QVariant p = m_ds->storageValue(s, pf);
            Node node{k.isNull() ? QString() : k.toString(), s, -1, 0, {}};
            m_byStorage.insert(s, int(m_nodes.size()));
            // The first row with a given key is the one found by key; empty keys are never
            // indexed.
            if (!node.key.isEmpty() && !m_byKey.contains(node.key))
                m_byKey.insert(node.key, int(m_nodes.size()));
            m_nodes.push_back(node);
            parents.push_back(p.isNull() ? QString() : p.toString());
        }
        // Second pass: every key is indexed by now, so a child listed before its parent still
        // finds it.
        for (size_t i = 0; i < m_nodes.size(); ++i) {
            const QString &p = parents[i];
            const int pi = p.isEmpty() ? -1 : m_byKey.value(p, -1);
            // A row whose parent is missing is shown at the top, so nothing held is hidden.
            if (pi < 0 || pi == int(i)) {
                m_nodes[i].parent = -1;
                m_nodes[i].rowInParent = int(m_roots.size());
                m_roots.push_back(int(i));
            } else {
                m_nodes[i].parent = pi;
                // A child's position is the count of children before it, so siblings keep the
                // dataset's row order.
                m_nodes[i].rowInParent = int(m_nodes[size_t(pi)].children.size());
                m_nodes[size_t(pi)].children.push_back(int(i));
            }
        }
    }
    endResetModel();
    emit rebuilt();
}

QModelIndex DatasetTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    // An invalid parent means the top-level list; a valid one's internal id is its node's place in
    // m_nodes.
    const std::vector<int> &list = parent.isValid() ? m_nodes[size_t(parent.internalId())].children : m_roots;
    if (row >= int(list.size()))
        return {};
    return createIndex(row, 0, quintptr(list[size_t(row)]));
}

QModelIndex DatasetTreeModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    const int p = m_nodes[size_t(child.internalId())].parent;
    if (p < 0)
        return {};
    // The parent's own index is rebuilt from its stored position among its siblings.
    return createIndex(m_nodes[size_t(p)].rowInParent, 0, quintptr(p));
}

int DatasetTreeModel::rowCount(const QModelIndex &parent) const
{
    // Only column 0 has children.
    if (parent.column() > 0)
        return 0;
    return parent.isValid() ? int(m_nodes[size_t(parent.internalId())].children.size()) : int(m_roots.size());
}

int DatasetTreeModel::columnCount(const QModelIndex &) const { return 1; }

QVariant DatasetTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !m_ds || !m_ds->isOpen())
        return {};
    const Node &n = m_nodes[size_t(index.internalId())];
    switch (role) {
    case Qt::DisplayRole: {
        const int lf = m_ds->fieldIndex(m_labelField);
        // Without a label field the key is shown.
        return lf >= 0 ? m_ds->storageValue(n.storageRow, lf).toString() : n.key;
    }
    case Qt::ToolTipRole: {
        // A hint callback, when set, gives the tooltip; otherwise it repeats the label.
        if (m_hint)
            return m_hint(*m_ds, n.storageRow);
        return data(index, Qt::DisplayRole);
    }
    case Qt::DecorationRole: {
        QIcon icon;
        // The image differs for a node that has children and whose key is remembered as open;
        // selected nodes get a third image.
        const QIcon base = UiLook::nodeImage(!n.children.empty() && m_expanded.contains(n.key) ? 1 : 0);
        icon.addPixmap(base.pixmap(16, 16), QIcon::Normal);
        icon.addPixmap(UiLook::nodeImage(2).pixmap(16, 16), QIcon::Selected);
        return icon;
    }
    default: return {};
    }
}

Qt::ItemFlags DatasetTreeModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

QModelIndex DatasetTreeModel::indexOfKey(const QString &key) const
{
    // For duplicate keys this finds the first row's node.
    const int i = m_byKey.value(key, -1);
    return i < 0 ? QModelIndex() : createIndex(m_nodes[size_t(i)].rowInParent, 0, quintptr(i));
}

QModelIndex DatasetTreeModel::indexOfStorageRow(int storageRow) const
{
    const int i = m_byStorage.value(storageRow, -1);
    return i < 0 ? QModelIndex() : createIndex(m_nodes[size_t(i)].rowInParent, 0, quintptr(i));
}

QString DatasetTreeModel::keyOf(const QModelIndex &index) const
{
    return index.isValid() ? m_nodes[size_t(index.internalId())].key : QString();
}

int DatasetTreeModel::storageRowOf(const QModelIndex &index) const
{
    return index.isValid() ? m_nodes[size_t(index.internalId())].storageRow : -1;
}

void DatasetTreeModel::setExpanded(const QModelIndex &index, bool on)
{
    // Open state is kept by key, so it survives a rebuild that renumbers the nodes; nodes without
    // a key are not remembered.
    const QString k = keyOf(index);
    if (k.isEmpty())
        return;
    if (on)
        m_expanded.insert(k);
    else
        m_expanded.remove(k);
    emit dataChanged(index, index, {Qt::DecorationRole});
}

// ---- DatasetTreeView ---------------------------------------------------------

DatasetTreeView::DatasetTreeView(Dataset *ds, QWidget *parent) : QTreeView(parent), m_ds(ds)
{
    m_model = new DatasetTreeModel(ds, this);
    setModel(m_model);
    setHeaderHidden(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformRowHeights(true);
    setIconSize(QSize(16, 16));
    UiLook::applyDataAreaLook(this);
    // Opening and closing in the view is recorded in the model, which is what lets
    // restoreAfterRebuild reopen them.
    connect(this, &QTreeView::expanded, m_model, [this](const QModelIndex &i) { m_model->setExpanded(i, true); });
    connect(this, &QTreeView::collapsed, m_model, [this](const QModelIndex &i) { m_model->setExpanded(i, false); });
    connect(m_model, &DatasetTreeModel::rebuilt, this, &DatasetTreeView::restoreAfterRebuild);
    // The dataset's current row drives the tree's current node.
    connect(ds, &Dataset::currentRowChanged, this, &DatasetTreeView::followDataset);
    // A click on the node that is already current chooses it again (the
    // node shown at opening is current but not yet chosen).
    restoreAfterRebuild();
}

QString DatasetTreeView::selectedKey() const
{
    return m_model->keyOf(currentIndex());
}

bool DatasetTreeView::selectKey(const QString &key)
{
    const QModelIndex idx = m_model->indexOfKey(key);
    if (!idx.isValid())
        return false;
    // setCurrentIndex on the current node would not signal, so the choice is announced directly.
    if (idx == currentIndex())
        emit nodeSelected(key); // chosen again: its branch is applied anew
    else
        setCurrentIndex(idx);
    return true;
}

void DatasetTreeView::mousePressEvent(QMouseEvent *e)
{
    // A click on the node that is already current chooses it again (the
    // node shown at opening is current but not yet chosen).
    const QModelIndex idx = indexAt(e->position().toPoint());
    // Worked out before the base handler runs, since that may change the current index; nodes
    // without a key are not chosen again.
    const bool again = idx.isValid() && idx == currentIndex() && !m_model->keyOf(idx).isEmpty();
    QTreeView::mousePressEvent(e);
    if (again && e->button() == Qt::LeftButton)
        emit nodeSelected(m_model->keyOf(idx));
}

void DatasetTreeView::restoreAfterRebuild()
{
    // The model was reset: open again what was open, select the dataset's row.
    m_syncing = true;
    // Walks every node depth first, reopening those whose key was open before the reset.
    std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
        for (int r = 0; r < m_model->rowCount(parent); ++r) {
            const QModelIndex i = m_model->index(r, 0, parent);
            if (m_model->isExpandedKey(m_model->keyOf(i)))
                setExpanded(i, true);
            walk(i);
        }
    };
    walk({});
    // The first time there are nodes, the top of the tree is opened: the
    // root's children are in view and the root itself can be chosen.
    if (!m_rootsOpened && m_model->rowCount() > 0) {
        m_rootsOpened = true;
        for (int r = 0; r < m_model->rowCount(); ++r)
            setExpanded(m_model->index(r, 0), true);
    }
    m_syncing = false;
    followDataset();
}

void DatasetTreeView::followDataset()
{
    // m_syncing stops this re-entering while the tree itself is moving the dataset.
    if (m_syncing || !m_ds || !m_ds->isOpen())
        return;
    const int row = m_ds->currentRow();
    // The dataset's view row is mapped through its storage row; with no current row or no node the
    // selection is cleared.
    const QModelIndex idx = row >= 0 ? m_model->indexOfStorageRow(m_ds->storageRow(row)) : QModelIndex();
    m_syncing = true;
    if (idx.isValid()) {
        // Every ancestor is opened so the node can be seen.
        for (QModelIndex p = idx.parent(); p.isValid(); p = p.parent())
            if (!isExpanded(p))
                expand(p);
        if (currentIndex() != idx)
            selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect);
        scrollTo(idx);
    } else {
        selectionModel()->clearCurrentIndex();
        selectionModel()->clearSelection();
    }
    m_syncing = false;
    const QString key = m_model->keyOf(idx);
    // Announced only when the key differs from the last one, so moves that stay on the same node
    // do not repeat it.
    if (idx.isValid() && key != m_lastKey) {
        m_lastKey = key;
        if (m_expandOnSelect)
            expand(idx);
        emit nodeSelected(key);
    }
}

void DatasetTreeView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTreeView::currentChanged(current, previous);
    if (m_syncing || !current.isValid() || !m_ds || !m_ds->isOpen())
        return;
    // The user (or selectKey) chose this node: its row becomes current and
    // the node is announced, even when the dataset was already on it.
    const QString key = m_model->keyOf(current);
    m_lastKey = key;
    // A choice whose storage row maps to no view row, or to the row already current, leaves the
    // dataset where it is.
    const int row = m_ds->rowOfStorage(m_model->storageRowOf(current));
    if (row >= 0 && row != m_ds->currentRow()) {
        try {
            m_ds->setCurrentRow(row);
        } catch (const DataError &e) {
            // A failed move is reported and the node is not announced.
            Prompter::instance().report(e);
            return;
        }
    }
    if (m_expandOnSelect)
        expand(current);
    emit nodeSelected(key);
}

// ---- LookupTreeCombo -------------------------------------------------------------

LookupTreeCombo::LookupTreeCombo(Dataset *bound, const QString &keyField, Dataset *tree, QWidget *parent)
    : QComboBox(parent)
{
    m_model = new DatasetTreeModel(tree, this);
    m_view = new QTreeView(this);
    m_view->setHeaderHidden(true);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setUniformRowHeights(true);
    setModel(m_model);
    setView(m_view);
    m_view->setMinimumHeight(240);
    connect(m_view, &QTreeView::expanded, m_model, [this](const QModelIndex &i) { m_model->setExpanded(i, true); });
    connect(m_view, &QTreeView::collapsed, m_model, [this](const QModelIndex &i) { m_model->setExpanded(i, false); });
    // The binding passes the bound field's value to showKey, which shows the matching node.
    m_b = new FieldBinding(bound, keyField, this, [this](const QVariant &v) { showKey(v); });
    // The combo box closes its popup itself on a click or Enter and names the
    // row under its root; the tree's own current node is the one chosen.
    connect(this, qOverload<int>(&QComboBox::activated), this, [this] {
        // The tree's own current node is used, since the combo box's index counts only rows under
        // its root.
        const QModelIndex idx = m_view->currentIndex();
        if (!idx.isValid())
            return;
        selectIndex(idx);
        m_b->write(m_model->keyOf(idx));
    });
    // After a rebuild the indexes are new, so the bound value is shown again.
    connect(m_model, &DatasetTreeModel::rebuilt, this, [this] { m_b->refresh(); });
    m_b->refresh();
}

void LookupTreeCombo::selectIndex(const QModelIndex &idx)
{
    // Signals are blocked so selecting from code does not look like a choice by the user.
    const QSignalBlocker block(this);
    // QComboBox picks by row under its root: the root is set to the node's parent for the pick,
    // then reset so the popup shows the whole tree.
    setRootModelIndex(idx.parent());
    setCurrentIndex(idx.row());
    setRootModelIndex(QModelIndex());
    m_view->setCurrentIndex(idx);
}

void LookupTreeCombo::showKey(const QVariant &key)
{
    // A null or unknown key leaves the box empty.
    const QModelIndex idx = key.isNull() ? QModelIndex() : m_model->indexOfKey(key.toString());
    if (idx.isValid()) {
        selectIndex(idx);
    } else {
        const QSignalBlocker block(this);
        setRootModelIndex(QModelIndex());
        setCurrentIndex(-1);
    }
}

bool LookupTreeCombo::pickKey(const QString &key)
{
    const QModelIndex idx = m_model->indexOfKey(key);
    if (!idx.isValid())
        return false;
    selectIndex(idx);
    // Succeeds only when the key is in the tree and the binding takes the write.
    return m_b->write(key);
}

void LookupTreeCombo::showPopup()
{
    // The popup always opens on the whole tree, fully open.
    setRootModelIndex(QModelIndex());
    m_view->expandAll();
    QComboBox::showPopup();
    widenPopup();
    // The node of the bound value is highlighted in the open list.
    const QModelIndex idx = m_b->value().isNull() ? QModelIndex() : m_model->indexOfKey(m_b->value().toString());
    if (idx.isValid())
        m_view->setCurrentIndex(idx);
}

void LookupTreeCombo::widenPopup()
{
    // The list opens as wide as its longest entry, indentation included,
    // however narrow the box; it keeps to the screen the box is on.
    QWidget *popup = m_view->window();
    if (!popup || popup == window())
        return;
    // chrome is everything in the popup besides the list's viewport, such as frames and a shown
    // scroll bar.
    const int chrome = popup->width() - m_view->viewport()->width();
    const QScrollBar *bar = m_view->verticalScrollBar();
    // A hidden scroll bar's width is added as well; e.g. content 300, chrome 10, hidden bar 15
    // gives need 325.
    const int need = static_cast<const QAbstractItemView *>(m_view)->sizeHintForColumn(0) + chrome + (bar->isVisible() ? 0 : bar->sizeHint().width());
    if (need <= popup->width())
        return;
    QRect g = popup->geometry();
    const QScreen *screen = this->screen();
    // With no screen known, the room equals the need, so only the need counts.
    const QRect room = screen ? screen->availableGeometry() : QRect(g.topLeft(), QSize(need, g.height()));
    g.setWidth(std::min(need, room.width()));
    // A popup pushed past the screen's right edge is shifted back left, then kept off the left
    // edge.
    if (g.right() > room.right())
        g.moveRight(room.right());
    if (g.left() < room.left())
        g.moveLeft(room.left());
    popup->setGeometry(g);
}
