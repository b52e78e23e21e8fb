/*
 * Maintains the staff records. A department tree filters the staff grid, and two tabs of bound
 * editors edit the current staff row. The photo frame's menu loads, saves and clears the Photo
 * column, stored as a MemoryImage stream and written at once. When the server enforces staff
 * rights, saving goes through server functions in one transaction, and a one-time initial password
 * can be set; otherwise the generic save of the tree window is used. Editors and photo are enabled
 * together from afterScroll, whenever the staff rows or the current row change.
 */
#include "reference/staffwindow.h"

#include "common/boundeditors.h"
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
#include "data/filter.h"
#include "data/schema.h"
#include "data/serverrights.h"
#include "common/busyguard.h"
#include "reference/refshared.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QMenu>
#include <QPainter>
#include <QSplitter>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

// ---- PhotoFrame ---------------------------------------------------------------

PhotoFrame::PhotoFrame(QWidget *parent) : QLabel(parent)
{
    // The frame has a fixed size, and scaled contents stretch every drawable picture to fill it.
    setFixedSize(129, 161);
    setFrameShape(QFrame::Box);
    setScaledContents(true);
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    UiLook::applyDataAreaLook(this);
    // The menu starts empty; StaffWindow adds the load, save and clear actions.
    m_menu = new QMenu(this);
}

void PhotoFrame::showPicture(const MemoryImage &img)
{
    // A copy of the shown image is kept, so savePhotoToFile writes the bytes that are shown, not a
    // re-read of the row.
    m_shown = img;
    if (img.isEmpty()) {
        // With no picture the frame is emptied and scaling is switched back on for the next
        // picture.
        clear();
        setScaledContents(true);
        return;
    }
    const QImage image = img.image();
    if (!image.isNull()) {
        setScaledContents(true);
        setPixmap(QPixmap::fromImage(image));
        return;
    }
    // A metafile is kept exactly as loaded, but this program cannot draw it.
    setScaledContents(false);
    QPixmap pm(size());
    pm.fill(UiLook::Cream);
    QPainter p(&pm);
    p.setPen(QPen(QColor(150, 150, 150), 1, Qt::DashLine));
    p.drawRect(pm.rect().adjusted(6, 6, -7, -7));
    p.setPen(QColor(90, 90, 90));
    p.setFont(UiLook::font(13));
    p.drawText(pm.rect(), Qt::AlignCenter, QStringLiteral("图元文件\n（不能显示）"));
    p.end();
    setPixmap(pm);
}

void PhotoFrame::contextMenuEvent(QContextMenuEvent *e)
{
    // The menu opens only while the frame is enabled, which afterScroll allows only when a staff
    // row exists.
    if (isEnabled())
        m_menu->exec(e->globalPos());
}

// ---- StaffWindow ----------------------------------------------------------------

namespace {
// The fixed choices of the staff combo boxes, held as UTF-8 text.
const char *const Sexes[] = {"男", "女"};
const char *const Marriages[] = {"未婚", "已婚", "离异", "丧偶"};
const char *const Politics[] = {"群众", "团员", "党员", "民主人士"};
const char *const Healths[] = {"健康", "良好", "一般", "微恙", "较差"};
const char *const Educations[] = {"博士后", "博士", "硕士", "学士", "大专", "中专", "职高", "高中", "初中", "小学", "文盲"};
// Converts a string array of any length into a QStringList, in order.
template <size_t N> QStringList list(const char *const (&items)[N])
{
    QStringList out;
    for (const char *s : items)
        out << QString::fromUtf8(s);
    return out;
}
} // namespace

StaffWindow::StaffWindow(Connection *conn, QWidget *parent) : QWidget(parent), m_conn(conn)
{
    setWindowTitle(QStringLiteral("职员档案维护"));
    setFont(UiLook::font(15));

    // Departments are read-only, ordered by Code and opened before the staff rows, because the
    // staff lookup field and the department combo read them.
    m_depts = new Dataset(conn, this);
    m_depts->setSql(Reference::selectAll(*conn, QStringLiteral("Department"), conn->quote(QStringLiteral("Code"))));
    m_depts->setReadOnly(true);
    Reference::addNodeLabel(*m_depts, 60, false);
    m_depts->open();

    try {
        // Server mode is decided once, here. A failed check counts as off.
        m_serverStaff = conn && conn->isOpen() && ServerRights::enforced(*conn);
    } catch (const DataError &) {
        m_serverStaff = false; // the save then says what the server refuses
    }
    m_staff = new Dataset(conn, this);
    m_staff->setTable(QStringLiteral("Staffer"));
    // deptName shows the Name of the department whose Id equals the row's Dept_Id.
    m_staff->addLookupField(QStringLiteral("deptName"), QStringLiteral("Dept_Id"), m_depts, QStringLiteral("Id"), QStringLiteral("Name"));
    m_staff->open();

    m_rights = new Dataset(conn, this);
    // The rights items fill the czqx combo with their names and ids.
    m_rights->setTable(QStringLiteral("PopedomItem"));
    m_rights->setReadOnly(true);
    m_rights->open();

    m_frame = new TreeWindowFrame(QStringLiteral("职员档案维护"), this);
    m_append = m_frame->addButton(QStringLiteral("增加"), QStringLiteral("AppendBtn"));
    m_delete = m_frame->addButton(QStringLiteral("删除"), QStringLiteral("DelBtn"));
    m_save = m_frame->addButton(QStringLiteral("保存"), QStringLiteral("SaveBtn"));
    if (m_serverStaff) {
        // The initial password button exists only in server mode, because setInitialPassword works
        // through the server's functions.
        m_initialPassword = m_frame->addButton(QStringLiteral("设置初始密码"), QStringLiteral("InitialPasswordBtn"));
        connect(m_initialPassword, &QToolButton::clicked, this, &StaffWindow::setInitialPassword);
    }

    auto *left = new QSplitter(Qt::Vertical, m_frame);
    m_tree = new DatasetTreeView(m_depts, left);
    m_tree->setObjectName(QStringLiteral("DeptdxDBTreeView"));
    m_tree->setExpandOnSelect(true);
    m_tree->treeModel()->setHint(&Reference::fullNodeLabel);
    m_grid = new DataGrid(m_staff, left);
    m_grid->setObjectName(QStringLiteral("StafferDBGridEh"));
    m_grid->addColumn(QStringLiteral("Code"), QStringLiteral("职员编号"));
    m_grid->addColumn(QStringLiteral("Name"), QStringLiteral("姓名"), 84);
    m_grid->addColumn(QStringLiteral("Sex"), QStringLiteral("性别"), 34, Qt::AlignCenter);
    m_grid->addColumn(QStringLiteral("Birthday"), QStringLiteral("出生日期"), 0, Qt::AlignLeft | Qt::AlignVCenter,
                      DatasetModel::Format::Date);
    // Every column shows whole beside the tree: titles and dates fit, and
    // the left pane is as wide as the grid.
    m_grid->fitColumns();
    left->addWidget(m_tree);
    left->addWidget(m_grid);
    left->setSizes({300, 300});

    m_pages = new QTabWidget(m_frame);
    m_pages->addTab(buildBasicPage(), QStringLiteral("基本档案"));
    m_pages->addTab(buildRecordPage(), QStringLiteral("工作业绩"));
    // The left pane's width comes from the grid's whole width.
    m_frame->setPanes(left, m_pages, [this] { return m_grid->wholeWidth(); });

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(m_frame);

    // m_photo is created inside buildBasicPage, so its menu actions can only be added after the
    // pages are built.
    QAction *load = m_photo->menu()->addAction(QStringLiteral("从文件装载图片"));
    QAction *saveTo = m_photo->menu()->addAction(QStringLiteral("保存图片到文件"));
    QAction *clear = m_photo->menu()->addAction(QStringLiteral("清除图片"));
    load->setObjectName(QStringLiteral("m_pop1"));
    saveTo->setObjectName(QStringLiteral("m_pop2"));
    clear->setObjectName(QStringLiteral("m_pop3"));
    connect(load, &QAction::triggered, this, &StaffWindow::loadPhotoFromFile);
    connect(saveTo, &QAction::triggered, this, &StaffWindow::savePhotoToFile);
    connect(clear, &QAction::triggered, this, &StaffWindow::clearPhoto);

    connect(m_append, &QToolButton::clicked, this, &StaffWindow::append);
    connect(m_delete, &QToolButton::clicked, this, &StaffWindow::removeCurrent);
    // A lambda because save returns a bool that the button ignores.
    connect(m_save, &QToolButton::clicked, this, [this] { save(); });
    connect(m_tree, &DatasetTreeView::nodeSelected, this, &StaffWindow::filterByDepartment);
    connect(m_staff, &Dataset::currentRowChanged, this, &StaffWindow::afterScroll);
    // A reset of the staff rows refreshes the editors and the photo just as a change of current
    // row does.
    connect(m_staff, &Dataset::layoutReset, this, &StaffWindow::afterScroll);
    // Sets the editors and the photo for the rows open at start.
    afterScroll();
}

StaffWindow::~StaffWindow() = default;

QWidget *StaffWindow::buildBasicPage()
{
    auto *page = new QWidget;
    UiLook::applyDataAreaLook(page);
    auto *outer = new QVBoxLayout(page);
    auto *g = new QGridLayout;
    g->setHorizontalSpacing(6);
    g->setVerticalSpacing(5);
    // Columns 1, 3 and 5 hold the editors and share the extra width; the labels sit in the even
    // columns.
    for (int c : {1, 3, 5})
        g->setColumnStretch(c, 1);
    // col counts label-and-editor pairs: the label goes to grid column 2·col, and the editor to
    // 2·col+1, spanning 2·span−1 columns. For example, span 2 at col 0 puts the editor across
    // columns 1 to 3. Each editor is recorded under its field for editorOf and for enabling.
    auto add = [&](QWidget *editor, const QString &field, const QString &label, int row, int col, int span = 1) {
        g->addWidget(formLabel(label, page), row, col * 2);
        g->addWidget(editor, row, col * 2 + 1, 1, span * 2 - 1);
        m_editors.push_back({field, editor});
    };
    auto line = [&](const QString &field) { return new BoundLineEdit(m_staff, field, page); };
    auto combo = [&](const QString &field, const QStringList &items, bool closed = false) {
        auto *c = new BoundComboBox(m_staff, field, closed, page);
        c->setChoices(items);
        return c;
    };

    add(line(QStringLiteral("Code")), QStringLiteral("Code"), QStringLiteral("职员编号"), 0, 0);
    add(line(QStringLiteral("Name")), QStringLiteral("Name"), QStringLiteral("职员姓名"), 0, 1);
    add(combo(QStringLiteral("Sex"), list(Sexes), true), QStringLiteral("Sex"), QStringLiteral("性    别"), 0, 2);
    add(line(QStringLiteral("IdCard")), QStringLiteral("IdCard"), QStringLiteral("身份证号"), 1, 0);
    add(new BoundDateEdit(m_staff, QStringLiteral("Birthday"), page), QStringLiteral("Birthday"), QStringLiteral("出生日期"), 1, 1);
    add(combo(QStringLiteral("Married"), list(Marriages)), QStringLiteral("Married"), QStringLiteral("婚姻状况"), 1, 2);

    // The department choices show each name and store its id, taken from the departments as loaded
    // at construction. The editor is recorded under deptName, not Dept_Id.
    auto *dept = new BoundKeyCombo(m_staff, QStringLiteral("Dept_Id"), page);
    QList<QPair<QString, QVariant>> depts;
    for (int r = 0; r < m_depts->recordCount(); ++r)
        depts.append({m_depts->valueAt(r, m_depts->fieldIndex(QStringLiteral("Name"))).toString(),
                      m_depts->valueAt(r, m_depts->fieldIndex(QStringLiteral("Id")))});
    dept->setChoices(depts);
    add(dept, QStringLiteral("deptName"), QStringLiteral("所属部门"), 2, 0);
    // The rights choices are the rights items' names, with their ids as the stored value.
    auto *rights = new BoundKeyCombo(m_staff, QStringLiteral("czqx"), page);
    QList<QPair<QString, QVariant>> levels;
    for (int r = 0; r < m_rights->recordCount(); ++r)
        levels.append({m_rights->valueAt(r, m_rights->fieldIndex(QStringLiteral("Name"))).toString(),
                       m_rights->valueAt(r, m_rights->fieldIndex(QStringLiteral("Id")))});
    rights->setChoices(levels);
    add(rights, QStringLiteral("czqx"), QStringLiteral("操作权限"), 2, 1);
    add(combo(QStringLiteral("Politically"), list(Politics)), QStringLiteral("Politically"), QStringLiteral("政治面目"), 2, 2);
    add(line(QStringLiteral("Old_Add")), QStringLiteral("Old_Add"), QStringLiteral("籍    贯"), 3, 0, 2);
    add(combo(QStringLiteral("Health"), list(Healths)), QStringLiteral("Health"), QStringLiteral("健康状况"), 3, 2);
    add(line(QStringLiteral("Mobile_Tel_No")), QStringLiteral("Mobile_Tel_No"), QStringLiteral("移动电话"), 4, 0);
    add(line(QStringLiteral("Office_Tel_No")), QStringLiteral("Office_Tel_No"), QStringLiteral("办公电话"), 4, 1);
    add(line(QStringLiteral("Height")), QStringLiteral("Height"), QStringLiteral("身高[cm]"), 4, 2);
    add(line(QStringLiteral("Email")), QStringLiteral("Email"), QStringLiteral("电子邮箱"), 5, 0, 2);
    add(line(QStringLiteral("Heft")), QStringLiteral("Heft"), QStringLiteral("体重[kg]"), 5, 2);
    add(line(QStringLiteral("Place_Add")), QStringLiteral("Place_Add"), QStringLiteral("家庭住址"), 6, 0, 2);
    add(line(QStringLiteral("Place_Tel_NO")), QStringLiteral("Place_Tel_NO"), QStringLiteral("家庭电话"), 6, 2);
    add(line(QStringLiteral("Letter_Add")), QStringLiteral("Letter_Add"), QStringLiteral("通讯地址"), 7, 0, 2);
    add(line(QStringLiteral("Postalcode")), QStringLiteral("Postalcode"), QStringLiteral("邮政编码"), 7, 2);
    add(line(QStringLiteral("School_Name")), QStringLiteral("School_Name"), QStringLiteral("毕业学校"), 8, 0);
    add(combo(QStringLiteral("Educate_Level"), list(Educations)), QStringLiteral("Educate_Level"), QStringLiteral("最终学历"), 8, 1);
    add(line(QStringLiteral("Title")), QStringLiteral("Title"), QStringLiteral("职务职称"), 8, 2);

    m_photo = new PhotoFrame(page);
    m_photo->setObjectName(QStringLiteral("Photo"));
    m_photo->setToolTip(QStringLiteral("右击照片：装载、保存或清除图片"));
    auto *top = new QHBoxLayout;
    top->addLayout(g, 1);
    auto *photoCol = new QVBoxLayout;
    photoCol->addWidget(m_photo);
    photoCol->addStretch(1);
    top->addSpacing(8);
    top->addLayout(photoCol);
    outer->addLayout(top);

    // Each memo box takes an equal share of the height left under the grid.
    for (auto [title, field] : {std::pair{QStringLiteral("教育经历"), QStringLiteral("Educate_Summary")},
                                std::pair{QStringLiteral("工作简历"), QStringLiteral("Work_Summary")}}) {
        auto *box = new QGroupBox(title, page);
        auto *bl = new QVBoxLayout(box);
        auto *memo = new BoundMemo(m_staff, field, box);
        bl->addWidget(memo);
        outer->addWidget(box, 1);
        m_editors.push_back({field, memo});
    }
    return page;
}

QWidget *StaffWindow::buildRecordPage()
{
    auto *page = new QWidget;
    UiLook::applyDataAreaLook(page);
    auto *outer = new QVBoxLayout(page);
    for (auto [title, field] : {std::pair{QStringLiteral("主要业绩"), QStringLiteral("Result_Summary")},
                                std::pair{QStringLiteral("技术特长"), QStringLiteral("Skill_Summary")},
                                std::pair{QStringLiteral("奖惩记录"), QStringLiteral("Rwd_Push_Summary")}}) {
        auto *box = new QGroupBox(title, page);
        auto *bl = new QVBoxLayout(box);
        auto *memo = new BoundMemo(m_staff, field, box);
        bl->addWidget(memo);
        outer->addWidget(box, 1);
        m_editors.push_back({field, memo});
    }
    return page;
}

// Field names match regardless of case; the first editor recorded wins, and an unknown field gives
// null.
QWidget *StaffWindow::editorOf(const QString &field) const
{
    for (const auto &[f, w] : m_editors)
        if (f.compare(field, Qt::CaseInsensitive) == 0)
            return w;
    return nullptr;
}

bool StaffWindow::editorsEnabled() const
{
    // All editors are switched together, so the first one stands for all; with no editors the
    // answer is false.
    return !m_editors.empty() && m_editors.front().second->isEnabled();
}

void StaffWindow::filterByDepartment(const QString &id)
{
    try {
        // Every staff row whose Dept_Id starts with the trimmed id is kept, so ids that extend it
        // also match. After an error the editors are refreshed anyway.
        m_staff->filterTo(Filter::startsWith(QStringLiteral("Dept_Id"), id.trimmed()));
    } catch (const DataError &e) {
        Prompter::instance().report(e, this);
    }
    afterScroll();
}

void StaffWindow::afterScroll()
{
    // Nothing is changed while the staff rows have their controls disabled.
    if (m_staff->controlsDisabled())
        return;
    const bool any = !m_staff->isEmpty();
    for (const auto &[f, w] : m_editors)
        w->setEnabled(any);
    m_photo->setEnabled(any);
    showBlob();
}

void StaffWindow::showBlob()
{
    MemoryImage img;
    // With no row, or a null Photo, an empty image is shown; bytes that do not decode also leave
    // it empty.
    if (!m_staff->isEmpty() && !m_staff->isNull(QStringLiteral("Photo")))
        img.loadFromPhotoStream(m_staff->value(QStringLiteral("Photo")).toByteArray());
    m_photo->showPicture(img);
}

void StaffWindow::append()
{
    if (!Rights::mayWrite(Rights::Administration, QStringLiteral("修改职员档案"), this))
        return;
    // A new staff member needs a department: the current department's id is written into the new
    // row.
    if (m_depts->isEmpty()) {
        Prompter::instance().information(QStringLiteral("没有指定部门，不能添加职员！"), QString(), this);
        return;
    }
    const QString dept = m_depts->asString(QStringLiteral("Id"));
    try {
        // If setting the department fails, the half-made row is cancelled so that no empty row is
        // left behind.
        m_staff->append();
        m_staff->setValue(QStringLiteral("Dept_Id"), dept);
    } catch (const DataError &e) {
        m_staff->cancel();
        Prompter::instance().report(e, this);
        return;
    }
    // The new row has no photo, and its editors are enabled right away, without waiting for
    // afterScroll.
    showBlob();
    for (const auto &[f, w] : m_editors)
        w->setEnabled(true);
    m_photo->setEnabled(true);
}

void StaffWindow::removeCurrent()
{
    if (!Rights::mayWrite(Rights::Administration, QStringLiteral("修改职员档案"), this))
        return;
    if (m_staff->isEmpty())
        return;
    // The row is removed from the dataset only; save writes the deletion.
    m_staff->remove();
}

bool StaffWindow::save()
{
    if (!Rights::mayWrite(Rights::Administration, QStringLiteral("修改职员档案"), this))
        return false;
    // In server mode the generic save is never used, since that path writes through the staff
    // functions.
    if (m_serverStaff)
        return saveThroughServer();
    DatasetStateGuard keep(*m_staff);
    return TreeWindow::save(*m_conn, {m_staff}, QStringLiteral("保存失败！"), this);
}

void StaffWindow::loadPhotoFromFile()
{
    if (m_staff->isEmpty())
        return;
    const QString path = Prompter::instance().openFile(QStringLiteral("从文件装载图片"), Photo::openFilter(), this);
    if (path.isEmpty())
        return;
    MemoryImage img;
    // The extension picks the format, and a file with an unknown extension is ignored without a
    // message.
    if (img.setFormatByExt(QFileInfo(path).suffix()) == Photo::None)
        return;
    QString error;
    if (!img.loadFromFile(path, &error)) {
        Prompter::instance().information(error, QString(), this);
        return;
    }
    try {
        // The photo is stored as a tagged stream and posted at once; if that fails the edit is
        // cancelled and the frame keeps its old picture.
        m_staff->setValue(QStringLiteral("Photo"), img.saveToPhotoStream());
        m_staff->post();
    } catch (const DataError &e) {
        m_staff->cancel();
        Prompter::instance().report(e, this);
        return;
    }
    // The frame shows the loaded image without reading the row again.
    m_photo->showPicture(img);
}

void StaffWindow::savePhotoToFile()
{
    // The bytes saved are those the frame shows, and the filter offered is that of their format.
    if (!m_photo->hasPicture())
        return;
    const MemoryImage &img = m_photo->shown();
    const QString path = Prompter::instance().saveFile(QStringLiteral("保存图片到文件"), Photo::fileFilter(img.format()), QString(), this);
    if (path.isEmpty())
        return;
    if (!img.saveToFile(path))
        Prompter::instance().information(QStringLiteral("无法写入图片文件“%1”！").arg(path), QString(), this);
}

void StaffWindow::clearPhoto()
{
    if (m_staff->isEmpty())
        return;
    try {
        // A null value removes the photo. The frame is cleared even when posting fails.
        m_staff->setValue(QStringLiteral("Photo"), QVariant());
        m_staff->post();
    } catch (const DataError &e) {
        Prompter::instance().report(e, this);
    }
    m_photo->showPicture(MemoryImage());
}

bool StaffWindow::queryClose()
{
    // Unsaved changes lead to a question; the answer can save, discard the pending updates or stop
    // the close.
    return TreeWindow::askToSave(this, HasPendingUpdates(*m_staff), [this] { return save(); }, [this] { m_staff->cancelUpdates(); });
}

// No client may insert or delete Staffer rows or write Code or czqx there:
// those go through the staff functions, which keep the login roles in step;
// the other columns are written as usual. All in one transaction.
bool StaffWindow::saveThroughServer()
{
    // Nothing is written while any typed input is not accepted.
    if (!TypedInput::allAccepted(this))
        return false;
    // The current code is remembered so that the same person can be found again after the requery.
    const QString current = m_staff->isEmpty() ? QString() : m_staff->asString(QStringLiteral("Code"));
    QStringList added; // codes of the staff created, who have no password yet
    try {
        // The row being edited is posted first, so its changes count in the loop below.
        m_staff->post();
        QStringList own;
        // Every Staffer column except Id, Code, czqx and Pass, in any case, is written by the
        // plain UPDATE.
        for (const ColumnDef &c : Schema::table(QStringLiteral("Staffer"))->columns)
            if (!QStringList{QStringLiteral("Id"), QStringLiteral("Code"), QStringLiteral("czqx"), QStringLiteral("Pass")}.contains(c.name, Qt::CaseInsensitive))
                own << c.name;
        QStringList sets;
        for (const QString &c : own)
            sets << m_conn->quote(c) + QStringLiteral(" = ?");
        // For example, with own columns Name and Sex the statement sets both from two marks and
        // selects the row by a third mark, the code.
        const QString update = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
                                   .arg(m_conn->quote(QStringLiteral("Staffer")), sets.join(QStringLiteral(", ")), m_conn->quote(QStringLiteral("Code")));
        // Builds SELECT f(?, …) with one mark per argument and ignores its result; errors come
        // back as DataError.
        const auto call = [this](const char *function, const QVariantList &args) {
            QStringList marks(args.size(), QStringLiteral("?"));
            m_conn->scalar(QStringLiteral("SELECT %1(%2)").arg(QLatin1String(function), marks.join(QStringLiteral(", "))), args);
        };
        // A null level becomes 0, and other values are clamped to 0..3, so 5 gives 3 and −1 gives
        // 0.
        const auto level = [](const QVariant &v) { return v.isNull() ? 0 : qBound(0, v.toInt(), 3); };

        BusyGuard busy;
        // Any DataError in the loop skips tx.commit and goes to the failure message.
        Transaction tx(*m_conn);
        // Storage rows include deleted ones, which the visible rows no longer show.
        for (int s = 0; s < m_staff->storageRowCount(); ++s) {
            const Dataset::RowState st = m_staff->storageRowState(s);
            const QString code = m_staff->storageValue(s, QStringLiteral("Code")).toString().trimmed();
            const QString was = m_staff->originalValue(s, QStringLiteral("Code")).toString();
            if (st == Dataset::RowState::Deleted) {
                // A deleted row is removed under its code as loaded, since an edit may have
                // changed it.
                call(ServerRights::RemoveStaff, {was});
                continue;
            }
            if (st == Dataset::RowState::Inserted) {
                // New codes are collected for the notice after saving, because these staff have no
                // password yet.
                added << code;
                call(ServerRights::CreateStaff, {code, m_staff->storageValue(s, QStringLiteral("Name")), level(m_staff->storageValue(s, QStringLiteral("czqx")))});
            } else if (st == Dataset::RowState::Modified) {
                // The rename runs first, so the UPDATE below finds the row under its new code.
                if (code != was)
                    call(ServerRights::RenameStaff, {was, code});
                const QVariant czqx = m_staff->storageValue(s, QStringLiteral("czqx"));
                if (czqx != m_staff->originalValue(s, QStringLiteral("czqx")))
                    call(ServerRights::SetStaffLevel, {code, level(czqx)});
            } else {
                // Unchanged rows are neither called for nor updated.
                continue;
            }
            QVariantList values;
            for (const QString &c : own)
                values << m_staff->storageValue(s, c);
            // The trimmed code is bound last, to the WHERE mark.
            values << code;
            m_conn->exec(update, values);
        }
        tx.commit();
    } catch (const DataError &e) {
        Prompter::instance().information(Prompter::withReason(QStringLiteral("保存失败！"), e), QString(), this);
        return false;
    }
    // The rows as the server now holds them (new rows' ids, the levels).
    m_staff->cancelUpdates();
    // The local changes are dropped and the rows read again from the server, then the remembered
    // code is located.
    m_staff->requery();
    if (!current.isEmpty())
        m_staff->locate(QStringLiteral("Code"), current);
    // One notice lists every staff member created in this save.
    if (!added.isEmpty())
        Prompter::instance().information(QStringLiteral("新职员 %1 还没有登录密码，不能登录：请选中该职员，点“设置初始密码”，把密码交给本人。")
                                             .arg(added.join(QStringLiteral("、"))),
                                         QString(), this);
    return true;
}

void StaffWindow::setInitialPassword()
{
    if (!Rights::mayWrite(Rights::Administration, QStringLiteral("设置初始密码"), this))
        return;
    // Without a current row there is nobody to set a password for.
    if (m_staff->isEmpty())
        return;
    Prompter &ask = Prompter::instance();
    // The login role is named after the code as saved: a row not yet saved
    // (new, or with a new code) has none, or another's.
    const int row = m_staff->currentRow();
    const Dataset::RowState state = m_staff->rowState(row);
    const QString code = m_staff->asString(QStringLiteral("Code")).trimmed();
    // The action is refused for a new row, a row in insert mode, or a row whose code differs from
    // the saved one. For example, a row saved as S01 and edited to S02 has to be saved first.
    if (state == Dataset::RowState::Inserted || m_staff->editState() == Dataset::EditState::Insert
        || m_staff->originalValue(m_staff->storageRow(row), QStringLiteral("Code")).toString().trimmed() != code) {
        ask.information(QStringLiteral("请先保存职员档案，再设置初始密码。"), QString(), this);
        return;
    }
    const QString name = m_staff->asString(QStringLiteral("Name"));
    const QString who = name.isEmpty() ? code : QStringLiteral("%1（%2）").arg(code, name);
    if (ask.confirm(QStringLiteral("为职员 %1 设置新的初始密码？已有的密码将不能再用。").arg(who), QStringLiteral("设置初始密码"), this) != Prompter::Yes)
        return;
    // The password is made here and only its verifier, computed for the login role named after the
    // database and the code, is sent.
    const QString password = ServerRights::newOneTimePassword();
    try {
        BusyGuard busy;
        // Only the verifier goes to the server; the function marks the
        // password one-time, so its owner chooses their own at the next login.
        const QString verifier = ServerRights::verifier(*m_conn, ServerRights::loginRole(m_conn->params().database, code), password);
        // SetStaffPassword gets the staff code and the verifier.
        m_conn->scalar(QStringLiteral("SELECT %1(?, ?)").arg(QLatin1String(ServerRights::SetStaffPassword)), QVariantList{code, verifier});
    } catch (const DataError &e) {
        ask.information(Prompter::withReason(QStringLiteral("设置初始密码失败！"), e), QString(), this);
        return;
    }

    // The password is shown once in a read-only, preselected field, with a button that copies it
    // to the clipboard.
    QDialog shown(this);
    shown.setObjectName(QStringLiteral("InitialPasswordDialog"));
    shown.setWindowTitle(QStringLiteral("设置初始密码"));
    auto *lay = new QVBoxLayout(&shown);
    auto *text = new QLabel(QStringLiteral("职员 %1 的初始密码已设置：").arg(who), &shown);
    auto *field = new QLineEdit(password, &shown);
    field->setObjectName(QStringLiteral("InitialPasswordEdit"));
    field->setReadOnly(true);
    field->setFont(QFont(QStringLiteral("monospace"), 14));
    field->selectAll();
    auto *note = new QLabel(QStringLiteral("请把这个密码交给本人。它只显示这一次，关闭后不能再查看；"
                                           "本人第一次登录时必须设置自己的新密码。"),
                            &shown);
    note->setWordWrap(true);
    auto *copy = new QPushButton(QStringLiteral("复制"), &shown);
    copy->setObjectName(QStringLiteral("CopyBtn"));
    auto *close = new QPushButton(QStringLiteral("关闭"), &shown);
    close->setObjectName(QStringLiteral("CloseBtn"));
    close->setDefault(true);
    connect(copy, &QPushButton::clicked, &shown, [password] { QGuiApplication::clipboard()->setText(password); });
    connect(close, &QPushButton::clicked, &shown, &QDialog::accept);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(copy);
    buttons->addWidget(close);
    lay->addWidget(text);
    lay->addWidget(field);
    lay->addWidget(note);
    lay->addLayout(buttons);
    // The dialog is 460 pixels wide, and its height follows its contents.
    shown.resize(460, shown.sizeHint().height());
    shown.exec();
}

void StaffWindow::closeEvent(QCloseEvent *e)
{
    // Closing goes ahead only when queryClose agrees, after any save or discard.
    if (queryClose())
        e->accept();
    else
        e->ignore();
}
