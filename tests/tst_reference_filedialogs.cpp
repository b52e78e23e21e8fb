#include "common/prompter.h"
#include "data/connection.h"
#include "data/registerfiles.h"
#include "data/schema.h"
#include "reference/photo.h"
#include "support/cli.h"
#include "support/filelocks.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

// The file dialogs a clerk opens (a picture to load or save, a PDF to
// export) list the folder the register lies in. Listing it must not open the
// register's files: closing any descriptor of a file drops every lock SQLite
// holds on it, and the next program to close the register would then delete
// the write-ahead log the program still writes into.

namespace {

const char *const ChildVariable = "ZENTRAV_DIALOG_CHILD";

// The threads of this process, as /proc lists them.
int threadCount() { return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

// Waits until the shown file dialog's model has gathered every entry of its
// folder (the icons and types Qt's own provider found by reading the files),
// then closes the dialog unanswered. The dialog's name filter is widened so
// that the register's files show as rows whose gathered type can be read.
void closeWhenListed(const QString &folder, int files)
{
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, folder, files] {
        QFileDialog *dialog = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible())
                dialog = d;
        if (!dialog)
            return;
        auto *model = dialog->findChild<QFileSystemModel *>();
        if (!model)
            return;
        model->setNameFilters({});
        const QModelIndex root = model->index(folder);
        if (model->canFetchMore(root))
            model->fetchMore(root);
        if (model->rowCount(root) < files)
            return;
        for (int r = 0; r < model->rowCount(root); ++r) {
            const QModelIndex i = model->index(r, 0, root);
            model->data(i, Qt::DecorationRole);
            if (model->type(i).isEmpty())
                return;
        }
        timer->stop();
        timer->deleteLater();
        dialog->reject();
    });
    timer->start();
}

// The program's side: holds the register open, opens every file dialog on
// its folder, then saves when told to, and waits to be killed.
int childMain(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString db = qEnvironmentVariable(ChildVariable);
    const QString folder = QFileInfo(db).absolutePath();
    Connection conn;
    conn.open(ConnectionParams::sqlite(db), Connection::NoFlags);
    Schema::ensure(conn);
    conn.exec(QStringLiteral("INSERT INTO Units (Name) VALUES ('台')"));
    QDir::setCurrent(folder);

    // The register, its write-ahead log and its shared memory.
    const int files = int(QDir(folder).entryList(QDir::Files).size());
    const int threadsBefore = threadCount();
    DialogPrompter dialogs;
    closeWhenListed(folder, files);
    dialogs.openFile(QStringLiteral("从文件装载图片"), Photo::openFilter(), nullptr);
    closeWhenListed(folder, files);
    dialogs.saveFile(QStringLiteral("保存图片到文件"), Photo::fileFilter(Photo::Jpeg), QString(), nullptr);
    closeWhenListed(folder, files);
    dialogs.saveFile(QStringLiteral("导出 PDF"), QStringLiteral("PDF 文件 (*.pdf)"), QString(), nullptr);
    // The dialogs' gatherer threads finish whatever they had begun before
    // the locks are looked at: a late one could still open a file.
    if (!QTest::qWaitFor([threadsBefore] { return threadCount() <= threadsBefore; }, 30000)) {
        std::cerr << "the dialogs' threads did not end: " << threadCount() << " threads, " << threadsBefore << " before" << std::endl;
        return 1;
    }

    std::cout << "listed" << std::endl;
    std::string line;
    std::getline(std::cin, line);
    {
        Transaction tx(conn);
        conn.exec(QStringLiteral("INSERT INTO Units (Name) VALUES ('保存于对话框之后')"));
        tx.commit();
    }
    std::cout << "saved" << std::endl;
    std::getline(std::cin, line); // killed while waiting here
    return 0;
}

} // namespace

class FileDialogTest : public QObject {
    Q_OBJECT
private slots:
    // The three dialogs browse the register's folder while the program holds
    // it; another program opens and closes the register; the program saves
    // and is killed. The save is in the register and the file is whole.
    void dialogsKeepTheRegistersLocks()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("Zentrav.db"));
        {
            Connection c;
            c.open(ConnectionParams::sqlite(db));
            Schema::create(c);
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(ChildVariable), db);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        auto waitFor = [&child](const QByteArray &word) {
            QByteArray seen;
            while (!seen.contains(word)) {
                if (!child.waitForReadyRead(60000))
                    return false;
                seen += child.readAllStandardOutput();
            }
            return true;
        };
        QVERIFY2(waitFor("listed"), "the dialogs did not close");
        QVERIFY2(sqliteLocksHeld(child.processId(), db) > 0, "the program lost its locks on the register while a dialog listed its folder");

        // Another program opens and closes the register.
        const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
        QProcess other;
        if (!sqlite3.isEmpty())
            other.start(sqlite3, {db, QStringLiteral("SELECT count(*) FROM Units;")});
        else
            other.start(cliProgram(), {QStringLiteral("check"), QStringLiteral("--db"), db});
        QVERIFY(other.waitForFinished(30000));
        QCOMPARE(other.exitCode(), 0);

        child.write("save\n");
        QVERIFY2(waitFor("saved"), "the save did not finish");
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(10000));

        Connection c;
        c.open(ConnectionParams::sqlite(db), Connection::NoFlags);
        QCOMPARE(c.scalar(QStringLiteral("SELECT count(*) FROM Units WHERE Name = '保存于对话框之后'")).toInt(), 1);
        QCOMPARE(c.scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
    }

    // The register's own files are refused wherever the user names a file,
    // whatever name reaches them; other files are not.
    void registerFilesAreRefused()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        const QString db = dir.filePath(QStringLiteral("Zentrav.db"));
        Connection c;
        c.open(ConnectionParams::sqlite(db));
        Schema::create(c);
        QVERIFY(QFile::link(db, dir.filePath(QStringLiteral("link.db"))));
        const struct {
            QString path;
            bool inUse;
        } cases[] = {
            {db, true},
            {db + QStringLiteral("-wal"), true},
            {db + QStringLiteral("-shm"), true},
            {db + QStringLiteral("-journal"), true},
            {dir.filePath(QStringLiteral("sub/../Zentrav.db")), true},
            {dir.filePath(QStringLiteral("link.db")), true},
            {dir.filePath(QStringLiteral("Zentrav.pdf")), false},
            {dir.filePath(QStringLiteral("sub/Zentrav.db")), false},
        };
        for (const auto &k : cases)
            QVERIFY2(RegisterFiles::isInUse(k.path) == k.inUse, qPrintable(k.path));

        ScopedScriptedPrompter p;
        p->files = {db + QStringLiteral("-wal"), dir.filePath(QStringLiteral("photo.jpg"))};
        QCOMPARE(Prompter::instance().saveFile(QStringLiteral("导出 PDF"), QStringLiteral("PDF 文件 (*.pdf)")), QString());
        QVERIFY(p->lastText().contains(QStringLiteral("正在使用的数据库文件")));
        QCOMPARE(Prompter::instance().openFile(QStringLiteral("从文件装载图片"), Photo::openFilter()), dir.filePath(QStringLiteral("photo.jpg")));

        c.close();
        QVERIFY(!RegisterFiles::isInUse(db));
    }

    // A register opened through a link is known by the files SQLite really
    // uses beside its target. Those, and the logs of any other database, are
    // refused through every link (dangling ones too); another program's open
    // database is refused as a target to write. The refusals open nothing:
    // the process keeps its locks on the register.
    void registerOpenedThroughALink()
    {
        QTemporaryDir dir;
        auto at = [&dir](const char *name) { return dir.filePath(QString::fromUtf8(name)); };
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        const QString real = at("real.db");
        {
            Connection c;
            c.open(ConnectionParams::sqlite(real));
            Schema::create(c);
        }
        QVERIFY(QFile::link(real, at("link.db")));
        Connection c;
        c.open(ConnectionParams::sqlite(at("link.db")), Connection::NoFlags);
        c.exec(QStringLiteral("INSERT INTO Units (Name) VALUES ('台')"));
        QVERIFY(QFile::exists(real + QStringLiteral("-wal")));
        const QByteArray walBefore = [&] { QFile f(real + QStringLiteral("-wal")); f.open(QIODevice::ReadOnly); return f.readAll(); }();

        // Another database, closed, with links to names of its log.
        {
            Connection other;
            other.open(ConnectionParams::sqlite(at("other.db")));
            other.exec(QStringLiteral("CREATE TABLE t (x)"));
        }
        QFile::link(at("real.db-wal"), at("x.jpg"));
        QFile::link(at("real.db-shm"), at("y.jpg"));
        QFile::link(at("real.db-journal"), at("dangling.csv"));
        QFile::link(at("dangling.csv"), at("sub/chain.pdf"));
        QFile::link(QStringLiteral("../other.db-journal"), at("sub/other.csv"));
        QFile::link(at("other.db"), at("otherlink.db"));
        {
            QFile f(at("trip-journal"));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const struct {
            const char *path;
            bool read, write; // allowed
        } cases[] = {
            {"real.db", false, false},
            {"real.db-wal", false, false},
            {"real.db-shm", false, false},
            {"real.db-journal", false, false},
            {"link.db", false, false},
            {"x.jpg", false, false},
            {"y.jpg", false, false},
            {"dangling.csv", false, false},
            {"sub/chain.pdf", false, false},
            {"sub/../real.db-journal", false, false},
            {"other.db-wal", false, false},
            {"sub/other.csv", false, false},
            {"other.db", true, true},
            {"otherlink.db", true, true},
            {"trip-journal", true, true},
            {"sub/real.db-wal", true, true},
            {"photo.jpg", true, true},
        };
        for (const auto &k : cases) {
            const QString path = at(k.path);
            QVERIFY2(RegisterFiles::check(path, RegisterFiles::Use::Read).isEmpty() == k.read, k.path);
            QVERIFY2(RegisterFiles::check(path, RegisterFiles::Use::Write).isEmpty() == k.write, k.path);
        }
        QVERIFY(RegisterFiles::check(at("x.jpg"), RegisterFiles::Use::Write).contains(QStringLiteral("正在使用的数据库文件")));
        QVERIFY(RegisterFiles::check(at("x.jpg"), RegisterFiles::Use::Write).contains(QStringLiteral("real.db-wal")));
        QVERIFY(RegisterFiles::check(at("other.db-wal"), RegisterFiles::Use::Read).contains(QStringLiteral("的日志文件")));

        // The picture's save and load, and the file dialogs, refuse them all.
        MemoryImage img;
        QCOMPARE(img.setFormatByExt(QStringLiteral("jpg")), Photo::Jpeg);
        QImage pixel(4, 4, QImage::Format_RGB32);
        pixel.fill(Qt::red);
        pixel.save(at("photo.jpg"), "JPG");
        QVERIFY(img.loadFromFile(at("photo.jpg")));
        for (const char *name : {"x.jpg", "y.jpg", "dangling.csv", "sub/chain.pdf"}) {
            QVERIFY2(!img.saveToFile(at(name)), name);
            MemoryImage load;
            load.setFormatByExt(QStringLiteral("jpg"));
            QString error;
            QVERIFY2(!load.loadFromFile(at(name), &error), name);
            QVERIFY2(error.contains(QStringLiteral("正在使用的数据库文件")), qPrintable(error));
        }
        ScopedScriptedPrompter p;
        p->files = {at("x.jpg"), at("dangling.csv"), at("y.jpg")};
        QCOMPARE(Prompter::instance().saveFile(QStringLiteral("保存图片到文件"), Photo::fileFilter(Photo::Jpeg)), QString());
        QCOMPARE(Prompter::instance().saveFile(QStringLiteral("导出"), QStringLiteral("CSV 文件 (*.csv)")), QString());
        QCOMPARE(Prompter::instance().openFile(QStringLiteral("从文件装载图片"), Photo::openFilter()), QString());
        QCOMPARE(p->texts().filter(QStringLiteral("正在使用的数据库文件")).size(), 3);

        QVERIFY(!QFile::exists(real + QStringLiteral("-journal")));
        const QByteArray walAfter = [&] { QFile f(real + QStringLiteral("-wal")); f.open(QIODevice::ReadOnly); return f.readAll(); }();
        QCOMPARE(walAfter, walBefore);
        QVERIFY2(sqliteLocksHeld(QCoreApplication::applicationPid(), real) > 0, "a check dropped the process's locks on the register");
        c.exec(QStringLiteral("INSERT INTO Units (Name) VALUES ('个')"));
        QCOMPARE(c.scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(ChildVariable))
        return childMain(argc, argv);
    QApplication app(argc, argv);
    FileDialogTest t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_reference_filedialogs.moc"
