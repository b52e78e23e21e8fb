/*
 * Maintains the asset category tree. One dataset over AssetType, read in Code order, feeds both a
 * tree view and a grid where code and name are edited in place. New categories become children of
 * the current one, and a category that has children cannot be deleted. Changes stay pending in the
 * dataset until save writes them through TreeWindow::save. Append, delete and save each check the
 * administration right first, and closing asks whether to save or drop what is pending.
 */
#include "reference/assettypewindow.h"

#include "common/datagrid.h"
#include "common/datasettree.h"
#include "common/helpers.h"
#include "common/prompter.h"
#include "login/rights.h"
#include "common/treewindow.h"
#include "common/uilook.h"
#include "data/connection.h"
#include "data/dataset.h"
#include "data/errors.h"
#include "reference/refshared.h"

#include <QCloseEvent>
#include <QToolButton>
#include <QVBoxLayout>

AssetTypeWindow::AssetTypeWindow(Connection *conn, QWidget *parent) : QWidget(parent), m_conn(conn)
{
    setWindowTitle(QStringLiteral("资产分类维护"));
    setFont(UiLook::font(15));
    m_types = new Dataset(conn, this);
    // Parent_Id is read along with Id because append and removeCurrent look up children by parent
    // Id within this same dataset.
    m_types->setSql(QStringLiteral("select %1,%2,%3,%4 from %5 order by %2")
                        .arg(conn->quote(QStringLiteral("Id")), conn->quote(QStringLiteral("Code")), conn->quote(QStringLiteral("Name")),
                             conn->quote(QStringLiteral("Parent_Id")), conn->quote(QStringLiteral("AssetType"))));
    m_types->setUpdateTable(QStringLiteral("AssetType"));
    Reference::addNodeLabel(*m_types, 30, true);
    m_types->open();

    m_frame = new TreeWindowFrame(QStringLiteral("资产分类维护"), this);
    m_append = m_frame->addButton(QStringLiteral("增加"), QStringLiteral("AppendBtn"));
    m_delete = m_frame->addButton(QStringLiteral("删除"), QStringLiteral("DelBtn"));
    m_save = m_frame->addButton(QStringLiteral("保存"), QStringLiteral("SaveBtn"));

    m_tree = new DatasetTreeView(m_types, m_frame);
    m_tree->setObjectName(QStringLiteral("AssettypedxDBTreeView"));
    m_tree->treeModel()->setHint(&Reference::fullNodeLabel);
    m_grid = new DataGrid(m_types, m_frame);
    m_grid->setObjectName(QStringLiteral("AssetTypeDBGridEh"));
    // Only Code and Name are grid columns, and both are editable; Id and Parent_Id are filled in
    // by append.
    m_grid->setColumnEditable(m_grid->addColumn(QStringLiteral("Code"), QStringLiteral("分类编号"), 168));
    m_grid->setColumnEditable(m_grid->addColumn(QStringLiteral("Name"), QStringLiteral("分类名称"), 225));
    m_frame->setPanes(m_tree, m_grid, 320);

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(m_frame);

    connect(m_append, &QToolButton::clicked, this, &AssetTypeWindow::append);
    connect(m_delete, &QToolButton::clicked, this, &AssetTypeWindow::removeCurrent);
    connect(m_save, &QToolButton::clicked, this, [this] { save(); });
}

AssetTypeWindow::~AssetTypeWindow() = default;

QToolButton *AssetTypeWindow::closeButton() const { return m_frame->closeButton(); }

void AssetTypeWindow::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // The tree is expanded only on the first showing, so nodes the user has collapsed stay
    // collapsed when the window is shown again.
    if (!m_shown) {
        m_shown = true;
        m_tree->expandAll();
    }
}

void AssetTypeWindow::append()
{
    if (!Rights::mayWrite(Rights::Administration, QStringLiteral("修改物品类别"), this))
        return;
    try {
        // With no rows yet, the first category becomes the root: Id and Code "00" and no
        // Parent_Id.
        if (m_types->isEmpty()) {
            m_types->append();
            m_types->setValue(QStringLiteral("Id"), QStringLiteral("00"));
            m_types->setValue(QStringLiteral("Code"), QStringLiteral("00"));
            m_types->setValue(QStringLiteral("Name"), QStringLiteral("NoName"));
        } else {
            // Otherwise the new row is a child of the current row. NextChildId derives its Id from
            // the parent's Id, and Code is that Id without its first two characters, up to 18 of
            // them; for an Id of 0001 the Code would be 01.
            const QString parent = m_types->asString(QStringLiteral("Id"));
            const QString id = NextChildId(*m_types, parent);
            m_types->append();
            m_types->setValue(QStringLiteral("Id"), id);
            m_types->setValue(QStringLiteral("Parent_Id"), parent);
            m_types->setValue(QStringLiteral("Code"), id.mid(2, 18));
            m_types->setValue(QStringLiteral("Name"), QStringLiteral("NoName"));
        }
        // The row stays a pending update until save; queryClose can still discard it through
        // cancelUpdates.
        m_types->post();
    } catch (const DataError &e) {
        // On a failure the half-filled row is cancelled, so the dataset is not left in the middle
        // of an append.
        m_types->cancel();
        Prompter::instance().report(e, this);
    }
}

void AssetTypeWindow::removeCurrent()
{
    if (!Rights::mayWrite(Rights::Administration, QStringLiteral("修改物品类别"), this))
        return;
    if (m_types->isEmpty())
        return;
    // A category that is the parent of others is refused, so a deletion never leaves rows whose
    // Parent_Id points at a removed Id.
    if (HasChildren(*m_types, m_types->asString(QStringLiteral("Id")))) {
        Prompter::instance().information(QStringLiteral("本分类有下级分类,不可删除！"), QString(), this);
        return;
    }
    m_types->remove();
}

bool AssetTypeWindow::save()
{
    if (!Rights::mayWrite(Rights::Administration, QStringLiteral("修改物品类别"), this))
        return false;
    // Every pending insert, edit and deletion of m_types goes in this one call, with "保存失败！" as
    // the failure message.
    return TreeWindow::save(*m_conn, {m_types}, QStringLiteral("保存失败！"), this);
}

bool AssetTypeWindow::queryClose()
{
    // askToSave is told only whether anything is pending; its save choice returns save()'s result,
    // which is false when the right is refused, and its discard choice drops all pending updates.
    return TreeWindow::askToSave(this, HasPendingUpdates(*m_types), [this] { return save(); }, [this] { m_types->cancelUpdates(); });
}

void AssetTypeWindow::closeEvent(QCloseEvent *e)
{
    // Closing goes through queryClose; ignoring the event keeps the window open with its pending
    // changes.
    if (queryClose())
        e->accept();
    else
        e->ignore();
}
