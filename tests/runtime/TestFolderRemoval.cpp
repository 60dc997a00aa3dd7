// The removal that empties the installer runtime's unpack folder: deep and
// wide trees under a low open-file limit, a mount inside the folder, and
// folders moved out of it while either pass works, also deep enough for
// the passes to watch them; and some as on an older kernel, which neither
// marks mount roots nor opens by a path resolved below a folder, and without
// watches of folders being moved.

#include "lib/fdio/DFolderRemoval.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How the removal in the child process ended; none is 0 or 1, which a
// sanitizer's report or a crash in the child ends with.
enum ChildEnd : int {
    AllRemoved = 20,
    SomethingStayed = 21,
    NoNamespace = 22,
    NoLimit = 23,
    NoFolder = 24,
};

bool writeSmallFile(int folder, const char* name)
{
    const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, "x\n", 2) == 2;
    return ::close(fd) == 0 && written;
}

// Makes the folder name in the folder open as parent and opens it.
int makeFolder(int parent, const char* name)
{
    if (::mkdirat(parent, name, 0755) != 0)
        return -1;
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// A chain of depth nested folders, a file in each and every tenth folder
// closed to everybody, its owner too, once the chain is made.
bool makeChain(const QString& root, int depth)
{
    int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = fd >= 0;
    std::vector<int> toClose;
    for (int level = 0; ok && level < depth; ++level) {
        const int next = makeFolder(fd, "d");
        ok = next >= 0 && writeSmallFile(next, "f");
        if (ok && level % 10 == 9)
            toClose.push_back(::dup(next));
        ::close(fd);
        fd = next;
    }
    if (fd >= 0)
        ::close(fd);
    for (int closed : toClose) {
        ok = closed >= 0 && ::fchmod(closed, 0000) == 0 && ok;
        if (closed >= 0)
            ::close(closed);
    }
    return ok;
}

// width folders in one, each holding one folder with a file.
bool makeWide(const QString& root, int width)
{
    const int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = fd >= 0;
    for (int i = 0; ok && i < width; ++i) {
        const int folder = makeFolder(fd, QByteArray::number(i).constData());
        const int inner = folder >= 0 ? makeFolder(folder, "e") : -1;
        ok = inner >= 0 && writeSmallFile(inner, "f");
        if (inner >= 0)
            ::close(inner);
        if (folder >= 0)
            ::close(folder);
    }
    if (fd >= 0)
        ::close(fd);
    return ok;
}

int openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
}

// In a child process: binds mountSource (when given) on folder/m in a mount
// namespace of the child's own, lowers the soft open-file limit to spare
// descriptors above those open (when given), and empties folder with one
// pass or both. Ends with a ChildEnd.
[[noreturn]] void removeInChild(const QByteArray& folder, const QByteArray& mountSource, int spare, bool fewOnly,
    bool olderKernel)
{
    DFolderRemoval::actAsOlderKernel(olderKernel);
    if (!mountSource.isEmpty()) {
        const QByteArray point = folder + "/m";
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount(mountSource.constData(), point.constData(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(NoNamespace);
    }
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        ::_exit(NoFolder);
    if (spare > 0) {
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::_exit(NoLimit);
        limit.rlim_cur = rlim_t(openDescriptors() + spare);
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::_exit(NoLimit);
    }
    const bool removed = fewOnly ? DFolderRemoval::emptyFolderFew(fd) : DFolderRemoval::emptyFolder(fd, true);
    ::_exit(removed ? AllRemoved : SomethingStayed);
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

class TestFolderRemoval : public QObject {
    Q_OBJECT

private slots:
    void removes_data();
    void removes();
    void folderMovedOutStays_data();
    void folderMovedOutStays();
};

void TestFolderRemoval::removes_data()
{
    // "chain": nested folders; "wide": folders of one folder each; "mount":
    // a few files and a folder bound on m from outside the folder.
    QTest::addColumn<QString>("tree");
    QTest::addColumn<int>("size");  // the chain's depth, or the number of folders
    QTest::addColumn<int>("spare"); // descriptors free above those open; 0 leaves the limit
    QTest::addColumn<bool>("fewOnly");
    QTest::addColumn<bool>("olderKernel"); // as before Linux 5.6, and without watches
    QTest::newRow("chain deeper than the open-file limit") << "chain" << 300 << 8 << false << false;
    QTest::newRow("chain, few-descriptor pass") << "chain" << 300 << 0 << true << false;
    QTest::newRow("chain deeper than the open-file limit, older kernel") << "chain" << 300 << 8 << false << true;
    QTest::newRow("chain, older kernel, few-descriptor pass") << "chain" << 300 << 0 << true << true;
    QTest::newRow("2000 folders of one folder, at a low limit") << "wide" << 2000 << 8 << false << false;
    QTest::newRow("2000 folders of one folder, few-descriptor pass") << "wide" << 2000 << 0 << true << false;
    QTest::newRow("bind mount inside") << "mount" << 10 << 0 << false << false;
    QTest::newRow("bind mount inside, few-descriptor pass") << "mount" << 10 << 0 << true << false;
    // outside is on the same file system as the folder.
    QTest::newRow("same-device bind mount, older kernel") << "mount" << 10 << 0 << false << true;
    QTest::newRow("same-device bind mount, older kernel, few-descriptor pass")
        << "mount" << 10 << 0 << true << true;
}

void TestFolderRemoval::removes()
{
    QFETCH(QString, tree);
    QFETCH(int, size);
    QFETCH(int, spare);
    QFETCH(bool, fewOnly);
    QFETCH(bool, olderKernel);
    const bool mount = tree == "mount";
    if (mount && ::geteuid() != 0)
        QSKIP("needs root to mount");
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString folder = work.filePath("unpack");
    const QString outside = work.filePath("outside");
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(QDir().mkdir(outside));
    if (tree == "chain") {
        QVERIFY(makeChain(folder, size));
    } else if (tree == "wide") {
        QVERIFY(makeWide(folder, size));
    } else {
        QVERIFY(makeChain(folder, 3));
        QVERIFY(QDir(folder).mkdir("m"));
        for (int i = 0; i < size; ++i)
            QVERIFY(QFile(outside + QString("/f%1").arg(i)).open(QIODevice::WriteOnly));
    }

    struct stat outsideBefore {};
    QCOMPARE(::stat(QFile::encodeName(outside).constData(), &outsideBefore), 0);

    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0)
        removeInChild(QFile::encodeName(folder), mount ? QFile::encodeName(outside) : QByteArray(), spare, fewOnly,
            olderKernel);
    int status = 0;
    pid_t ended = 0;
    QElapsedTimer timer;
    timer.start();
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && timer.elapsed() < 240000)
        QTest::qSleep(20);
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        QFAIL("the removal did not end");
    }
    QVERIFY(WIFEXITED(status));
    const int end = WEXITSTATUS(status);
    if (end == NoNamespace)
        QSKIP("cannot bind-mount in a mount namespace of its own here");
    QVERIFY2(end == AllRemoved || end == SomethingStayed, qPrintable(QString::number(end)));

    if (mount) {
        // The mount point stays, reported, and what was mounted there is whole.
        QCOMPARE(end, int(SomethingStayed));
        QCOMPARE(entries(folder), QStringList{"m"});
        QCOMPARE(entries(outside).size(), size);
        struct stat outsideAfter {};
        QCOMPARE(::stat(QFile::encodeName(outside).constData(), &outsideAfter), 0);
        QCOMPARE(outsideAfter.st_mode, outsideBefore.st_mode);
    } else {
        QCOMPARE(end, int(AllRemoved));
        QCOMPARE(entries(folder), QStringList());
    }
}

void TestFolderRemoval::folderMovedOutStays_data()
{
    // The folder g/p/f holds a and b, a file in each. Once a pass has
    // emptied the first of them, moved (g/p/f, or a folder above it) is
    // moved to to, outside the folder or beside itself, and a file is put
    // into a and into b at their new place. With below, g stands below
    // that path, so that the passes open the folders from g down by name
    // and watch them; moved then begins with it.
    QTest::addColumn<bool>("fewOnly");
    QTest::addColumn<QString>("moved");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("aboveAB"); // where a and b are afterwards
    QTest::addColumn<bool>("olderKernel"); // as before Linux 5.6, and without watches
    QTest::addColumn<QString>("below");
    QTest::newRow("quick pass, the folder being emptied moved out") << false << "g/p/f" << "moved" << "moved" << false << QString();
    QTest::newRow("quick pass, its parent moved out") << false << "g/p" << "moved" << "moved/f" << false << QString();
    QTest::newRow("quick pass, its grandparent moved out") << false << "g" << "moved" << "moved/p/f" << false << QString();
    QTest::newRow("few-descriptor pass, the folder being emptied moved out")
        << true << "g/p/f" << "moved" << "moved" << false << QString();
    QTest::newRow("few-descriptor pass, its parent moved out") << true << "g/p" << "moved" << "moved/f" << false << QString();
    QTest::newRow("few-descriptor pass, its grandparent moved out") << true << "g" << "moved" << "moved/p/f" << false << QString();
    QTest::newRow("quick pass, older kernel, its parent moved out") << false << "g/p" << "moved" << "moved/f" << true << QString();
    QTest::newRow("quick pass, older kernel, its grandparent moved out")
        << false << "g" << "moved" << "moved/p/f" << true << QString();
    QTest::newRow("few-descriptor pass, older kernel, its parent moved out")
        << true << "g/p" << "moved" << "moved/f" << true << QString();
    QTest::newRow("few-descriptor pass, older kernel, its grandparent moved out")
        << true << "g" << "moved" << "moved/p/f" << true << QString();
    // The few-descriptor pass goes on only under the same names.
    QTest::newRow("few-descriptor pass, the folder being emptied renamed beside itself")
        << true << "g/p/f" << "unpack/g/p/f2" << "unpack/g/p/f2" << false << QString();
    // 600 bytes below the top.
    const QString deep = QStringList{QString(200, 'k'), QString(200, 'l'), QString(200, 'm')}.join('/');
    for (bool fewOnly : {false, true}) {
        const char* pass = fewOnly ? "few-descriptor pass" : "quick pass";
        QTest::addRow("%s, deep, the folder being emptied moved out", pass)
            << fewOnly << deep + "/g/p/f" << "moved" << "moved" << false << deep;
        QTest::addRow("%s, deep, its parent moved out", pass)
            << fewOnly << deep + "/g/p" << "moved" << "moved/f" << false << deep;
        QTest::addRow("%s, deep, its grandparent moved out", pass)
            << fewOnly << deep + "/g" << "moved" << "moved/p/f" << false << deep;
        QTest::addRow("%s, deep, a folder 3 above it moved out", pass)
            << fewOnly << deep << "moved" << "moved/g/p/f" << false << deep;
        // Opened by its path from the top, it is watched once a folder below
        // is opened by name.
        QTest::addRow("%s, deep, the folder at the top moved out", pass)
            << fewOnly << deep.section('/', 0, 0) << "moved" << "moved/" + deep.section('/', 1) + "/g/p/f" << false
            << deep;
    }
}

void TestFolderRemoval::folderMovedOutStays()
{
    // Both passes must stop there, leaving the new files and the folder not
    // yet emptied with its file, and report that something stayed.
    QFETCH(bool, fewOnly);
    QFETCH(QString, moved);
    QFETCH(QString, to);
    QFETCH(QString, aboveAB);
    QFETCH(bool, olderKernel);
    QFETCH(QString, below);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString folder = work.filePath("unpack");
    const QString top = below.isEmpty() ? folder : folder + "/" + below;
    QVERIFY(QDir().mkpath(top + "/g/p/f/a"));
    QVERIFY(QDir().mkpath(top + "/g/p/f/b"));
    QVERIFY(QFile(top + "/g/p/f/a/keep").open(QIODevice::WriteOnly));
    QVERIFY(QFile(top + "/g/p/f/b/keep").open(QIODevice::WriteOnly));

    bool movedOut = false;
    const size_t depthOfA = 4 + size_t(below.isEmpty() ? 0 : below.count('/') + 1);
    const auto moveOut = [&](size_t depth) {
        if (depth != depthOfA || movedOut)
            return;
        movedOut = ::rename(QFile::encodeName(folder + "/" + moved).constData(),
                       QFile::encodeName(work.filePath(to)).constData())
                == 0
            && QFile(work.filePath(aboveAB + "/a/userfile")).open(QIODevice::WriteOnly)
            && QFile(work.filePath(aboveAB + "/b/userfile")).open(QIODevice::WriteOnly);
    };
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    DFolderRemoval::actAsOlderKernel(olderKernel);
    const bool removed
        = fewOnly ? DFolderRemoval::emptyFolderFew(fd, moveOut) : DFolderRemoval::emptyFolder(fd, false, moveOut);
    DFolderRemoval::actAsOlderKernel(false);
    ::close(fd);
    QVERIFY(movedOut);
    QVERIFY(!removed);
    const QString ab = work.filePath(aboveAB);
    QCOMPARE(entries(ab), (QStringList{"a", "b"}));
    QVERIFY(entries(ab + "/a").contains("userfile"));
    QVERIFY(entries(ab + "/b").contains("userfile"));
    // One of a and b was emptied before the move; the other is untouched.
    QCOMPARE(entries(ab + "/a").size() + entries(ab + "/b").size(), 3);
}

QTEST_GUILESS_MAIN(TestFolderRemoval)
#include "TestFolderRemoval.moc"
