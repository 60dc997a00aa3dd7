#include "biz/util/DHeldFolder.h"
#include "biz/util/DMadePath.h"
#include "tests/fixtures/TreeListing.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const uid_t kNobody = 65534;

// The lowest descriptor number that is free now.
int lowestFreeDescriptor()
{
    const int fd = dup(0);
    close(fd);
    return fd;
}

} // namespace

class TestHeldFolder : public QObject
{
    Q_OBJECT
private slots:
    void madeFoldersTakenBack_data();
    void madeFoldersTakenBack();
    void failurePartWayTakesBack_data();
    void failurePartWayTakesBack();
    void madeFoldersWhateverTheUmaskAsUser_data();
    void madeFoldersWhateverTheUmaskAsUser();
};

void TestHeldFolder::madeFoldersTakenBack_data()
{
    QTest::addColumn<bool>("throughLink");
    QTest::addColumn<bool>("swapFirstMade");
    QTest::addColumn<bool>("removed");
    QTest::newRow("nothing swapped") << false << false << true;
    // A link that the user chose is followed when the path is opened.
    QTest::newRow("below a link the user chose") << true << false << true;
    // The first folder made is renamed and a link to a folder with the same
    // sub-folders stands at its name.
    QTest::newRow("first made folder swapped for a link") << false << true << false;
}

// Folders are made one inside the other and taken back through the held
// parents, never through the path, which may lead elsewhere by then.
void TestHeldFolder::madeFoldersTakenBack()
{
    QFETCH(bool, throughLink);
    QFETCH(bool, swapFirstMade);
    QFETCH(bool, removed);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString outside = work.filePath("outside");
    QVERIFY(QDir().mkpath(outside + "/b/c"));
    QString base = work.path();
    if (throughLink) {
        QVERIFY(QDir().mkpath(work.filePath("real")));
        QVERIFY(QFile::link(work.filePath("real"), work.filePath("chosen")));
        base = work.filePath("chosen");
    }

    DMadePath made = DMadePath::openFollowingLinksOrMake(base + "/a/b/c/");
    QVERIFY(made.isOpen());
    QVERIFY(made.madeAny());
    QCOMPARE(made.folder().path(), base + "/a/b/c");
    QVERIFY(made.folder().isWritable());
    if (throughLink)
        QVERIFY(QFileInfo(work.filePath("real/a/b/c")).isDir());
    if (swapFirstMade) {
        QCOMPARE(::rename(QFile::encodeName(work.filePath("a")).constData(),
                          QFile::encodeName(work.filePath("moved")).constData()),
                 0);
        QVERIFY(QFile::link(outside, work.filePath("a")));
    }

    QCOMPARE(made.takeBack(), removed);
    QVERIFY(QFileInfo(outside + "/b/c").isDir());
    if (swapFirstMade) {
        // The made folders left inside the moved one went; the moved folder
        // stays, as its name holds the link.
        QVERIFY(QFileInfo(work.filePath("a")).isSymLink());
        QCOMPARE(QDir(work.filePath("moved")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    } else {
        QVERIFY(!QFileInfo::exists(base + "/a"));
    }
}

void TestHeldFolder::failurePartWayTakesBack_data()
{
    QTest::addColumn<QString>("relativePath");
    // Descriptors the process may still open, or -1 for no limit.
    QTest::addColumn<int>("descriptors");
    // What the failed step leaves before the take-back.
    QTest::addColumn<QStringList>("made");
    QTest::newRow("name too long") << "w/x/y/" + QString(300, QLatin1Char('n')) + "/z" << -1
                                   << QStringList{"w", "w/x", "w/x/y"};
    // The start folder and w are opened; x is made and then cannot be.
    QTest::newRow("folder made but not opened") << "w/x/y/z" << 2 << QStringList{"w", "w/x"};
    QTest::newRow("a path component that is a file") << "file/x/y" << -1 << QStringList();
}

// A path that cannot be made to its end leaves nothing it made behind.
void TestHeldFolder::failurePartWayTakesBack()
{
    QFETCH(QString, relativePath);
    QFETCH(int, descriptors);
    QFETCH(QStringList, made);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QFile file(work.filePath("file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QStringList before = TreeListing::paths(work.path());

    struct rlimit saved {};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (descriptors >= 0) {
        struct rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(lowestFreeDescriptor() + descriptors);
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &tight), 0);
    }
    DMadePath path = DMadePath::openFollowingLinksOrMake(work.filePath(relativePath));
    setrlimit(RLIMIT_NOFILE, &saved);
    QVERIFY(!path.isOpen());
    QVERIFY(!path.folder().isOpen());
    QStringList expected = before + made;
    expected.sort();
    QCOMPARE(TreeListing::paths(work.path()), expected);

    QVERIFY(path.takeBack());
    QCOMPARE(TreeListing::paths(work.path()), before);
}

void TestHeldFolder::madeFoldersWhateverTheUmaskAsUser_data()
{
    QTest::addColumn<int>("mask");
    QTest::newRow("umask 0777, no rights for anyone") << 0777;
    QTest::newRow("umask 0222, not writable") << 0222;
    QTest::newRow("umask 0002") << 0002;
    QTest::newRow("umask 0000") << 0000;
}

// As a user, the folders made have mode 0755 whatever the umask would give:
// everyone may run what is installed, nobody else may change it. They are
// taken back again.
void TestHeldFolder::madeFoldersWhateverTheUmaskAsUser()
{
    QFETCH(int, mask);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString base = work.filePath("base");
    QVERIFY(QDir().mkpath(base));
    if (geteuid() == 0) {
        QCOMPARE(chmod(QFile::encodeName(work.path()).constData(), 0755), 0);
        QCOMPARE(chown(QFile::encodeName(base).constData(), kNobody, kNobody), 0);
    }
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(10);
        umask(mode_t(mask));
        DMadePath path = DMadePath::openFollowingLinksOrMake(base + "/w/x/y");
        if (!path.isOpen() || !path.folder().isWritable())
            _exit(11);
        for (const char* made : {"/w", "/w/x", "/w/x/y"}) {
            struct stat st {};
            if (lstat(QFile::encodeName(base + made).constData(), &st) != 0 || (st.st_mode & 07777) != 0755)
                _exit(12);
        }
        _exit(path.takeBack() ? 0 : 13);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(TreeListing::paths(base), QStringList());
}

QTEST_GUILESS_MAIN(TestHeldFolder)
#include "TestHeldFolder.moc"
