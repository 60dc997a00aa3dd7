#include "biz/util/DHeldFolder.h"
#include "biz/util/DTreeCopy.h"
#include "tests/fixtures/FileSizeLimit.h"
#include "tests/fixtures/TestAccounts.h"
#include "tests/fixtures/TreeListing.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// A line of TreeListing::withContents: a file's path and bytes.
QString entry(const QString& path, const QByteArray& bytes)
{
    return path + "=" + QString::fromLatin1(bytes.toHex());
}

const QStringList kSourceFiles{"a.txt", "b.txt", "sub/c.txt", "sub/d.txt", "z.txt"};

} // namespace

// The target folder is swapped for a link to another folder while the copy
// runs, as another user who may change its parent could do it. The copy and
// its take-back stay with the folder they opened.
class TestTreeCopy : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void targetSwappedForALink_data();
    void targetSwappedForALink();
    void replacedFilesKeptAside_data();
    void replacedFilesKeptAside();
    void linkOfEarlierInstallReplaced_data();
    void linkOfEarlierInstallReplaced();
    void changeableFolderFound_data();
    void changeableFolderFound();

private:
    QTemporaryDir accounts;
    QString strNoNamespace;
};

void TestTreeCopy::initTestCase()
{
    QVERIFY(accounts.isValid());
    if (geteuid() != 0)
        return;
    QVERIFY(TestAccounts::write(accounts.path()));
    // Whose private group 65534 is comes from the test's own accounts, not
    // from the machine's.
    strNoNamespace = TestAccounts::enterNamespace(accounts.path());
}

void TestTreeCopy::targetSwappedForALink_data()
{
    QTest::addColumn<bool>("targetExisted");
    QTest::addColumn<bool>("heldByCaller");
    // Which stop query does the swap: the first comes right after the target
    // is opened, the sixth inside the sub-folder the copy made.
    QTest::addColumn<int>("swapAt");
    QTest::newRow("new target, swapped before its first entry") << false << false << 2;
    QTest::newRow("existing target, swapped inside a sub-folder") << true << false << 4;
    QTest::newRow("target held by the caller, swapped at once") << true << true << 1;
}

void TestTreeCopy::targetSwappedForALink()
{
    QFETCH(bool, targetExisted);
    QFETCH(bool, heldByCaller);
    QFETCH(int, swapAt);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString src = work.filePath("src");
    const QString dst = work.filePath("dst");
    const QString moved = work.filePath("moved");
    const QString outside = work.filePath("outside");
    for (const QString& name : kSourceFiles) {
        writeFile(src + "/" + name, "new " + name.toUtf8());
        writeFile(outside + "/" + name, "outside " + name.toUtf8());
    }
    if (targetExisted)
        writeFile(dst + "/mine.txt", "mine");
    const QStringList outsideBefore = TreeListing::withContents(outside);

    int queries = 0;
    bool swapped = false;
    DTreeCopy::TOptions options;
    options.coverFileIfExist = true;
    options.stopRequested = [&] {
        if (++queries == swapAt) {
            swapped = ::rename(QFile::encodeName(dst).constData(), QFile::encodeName(moved).constData()) == 0
                      && QFile::link(outside, dst);
        }
        return false;
    };
    DTreeCopy treeCopy(options);
    DTreeCopy::EResult result;
    if (heldByCaller) {
        const DHeldFolder held = DHeldFolder::openFollowingLinks(dst);
        QVERIFY(held.isOpen());
        result = treeCopy.copyInto(src, held);
    } else {
        result = treeCopy.copy(src, dst);
    }
    QVERIFY(swapped);
    QCOMPARE(result, DTreeCopy::EResult::copied);
    QCOMPARE(TreeListing::withContents(outside), outsideBefore);
    QStringList expected{"sub"};
    for (const QString& name : kSourceFiles)
        expected << entry(name, "new " + name.toUtf8());
    if (targetExisted)
        expected << entry("mine.txt", "mine");
    expected.sort();
    QCOMPARE(TreeListing::withContents(moved), expected);
    // The record keeps the names the copy was asked for, as the uninstall
    // script lists them.
    QCOMPARE(treeCopy.writtenFiles().first(), dst + "/a.txt");

    // The take-back empties the folder that was copied into, not the one
    // the name leads to now; a target this copy made stays, since its name
    // holds the link.
    QCOMPARE(treeCopy.takeBack(), targetExisted);
    QCOMPARE(TreeListing::withContents(outside), outsideBefore);
    QCOMPARE(TreeListing::withContents(moved), targetExisted ? QStringList{entry("mine.txt", "mine")} : QStringList());
    QVERIFY(QFileInfo(dst).isSymLink());
}

void TestTreeCopy::replacedFilesKeptAside_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("copied") << "copied";
    QTest::newRow("stopped after two replaced files") << "stopped";
    // The file size limit cuts the write of big.bin short, as a full disk would.
    QTest::newRow("write cut short") << "failed";
}

// Files of the same name in an existing folder are replaced only by complete
// files; the originals wait under hidden names and come back byte for byte
// when the copy is taken back, or go once it is kept.
void TestTreeCopy::replacedFilesKeptAside()
{
    QFETCH(QString, ending);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString src = work.filePath("src");
    const QString dst = work.filePath("dst");
    const QByteArray big(20000, 'n');
    writeFile(src + "/a.txt", "new a");
    writeFile(src + "/big.bin", big);
    writeFile(src + "/new.txt", "new file");
    writeFile(src + "/sub/c.txt", "new c");
    writeFile(dst + "/a.txt", "old a");
    writeFile(dst + "/big.bin", "old big");
    writeFile(dst + "/mine.txt", "mine");
    writeFile(dst + "/sub/c.txt", "old c");
    const QStringList before = TreeListing::withContents(dst);

    int queries = 0;
    DTreeCopy::TOptions options;
    options.coverFileIfExist = true;
    options.keepReplacedOriginals = true;
    // The third query comes before new.txt, after a.txt and big.bin.
    options.stopRequested = [&] { return ending == "stopped" && ++queries == 3; };
    DTreeCopy treeCopy(options);
    std::unique_ptr<FileSizeLimit> limit;
    if (ending == "failed") {
        limit = std::make_unique<FileSizeLimit>(10000);
        QVERIFY(limit->isSet());
    }
    const DTreeCopy::EResult result = treeCopy.copyInto(src, DHeldFolder::openFollowingLinks(dst));
    limit.reset();

    const QStringList hidden = QDir(dst).entryList({".corvane-*"}, QDir::Files | QDir::Hidden);
    if (ending == "copied") {
        QCOMPARE(result, DTreeCopy::EResult::copied);
        // Two originals kept aside until the copy is kept.
        QCOMPARE(hidden.size(), 2);
        QVERIFY(treeCopy.removeKeptOriginals());
        const QStringList expected{entry("a.txt", "new a"), entry("big.bin", big), entry("mine.txt", "mine"),
                                   entry("new.txt", "new file"), "sub", entry("sub/c.txt", "new c")};
        QCOMPARE(TreeListing::withContents(dst), expected);
        return;
    }
    QCOMPARE(result, ending == "stopped" ? DTreeCopy::EResult::stopped : DTreeCopy::EResult::failed);
    if (ending == "failed") {
        // The cut-short file never took the old one's place.
        QCOMPARE(hidden.size(), 1);
        QVERIFY(TreeListing::withContents(dst).contains(entry("big.bin", "old big")));
    }
    QVERIFY(treeCopy.takeBack());
    QCOMPARE(TreeListing::withContents(dst), before);
}

void TestTreeCopy::linkOfEarlierInstallReplaced_data()
{
    QTest::addColumn<bool>("takeBack");
    QTest::newRow("kept") << false;
    QTest::newRow("taken back") << true;
}

// An update installs over its earlier version, whose linked folders (kept as
// links, as they lead back into the payload) stand where the payload has
// them again. The old link itself is replaced, never followed, and comes back
// on a take-back.
void TestTreeCopy::linkOfEarlierInstallReplaced()
{
    QFETCH(bool, takeBack);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString src = work.filePath("src");
    const QString dst = work.filePath("dst");
    const QString victim = work.filePath("victim");
    writeFile(src + "/a.txt", "new a");
    QVERIFY(QFile::link(".", src + "/current"));
    writeFile(dst + "/a.txt", "old a");
    writeFile(victim + "/v.txt", "victim");
    QVERIFY(QFile::link(victim, dst + "/current"));
    const QStringList before = TreeListing::withContents(dst);
    const QStringList victimBefore = TreeListing::withContents(victim);

    DTreeCopy::TOptions options;
    options.coverFileIfExist = true;
    options.keepReplacedOriginals = true;
    options.keepOuterFolderLinks = true;
    DTreeCopy treeCopy(options);
    QCOMPARE(treeCopy.copyInto(src, DHeldFolder::openFollowingLinks(dst)), DTreeCopy::EResult::copied);
    QCOMPARE(QFile::symLinkTarget(dst + "/current"), QFileInfo(dst).canonicalFilePath());
    if (takeBack) {
        QVERIFY(treeCopy.takeBack());
        QCOMPARE(TreeListing::withContents(dst), before);
    } else {
        QVERIFY(treeCopy.removeKeptOriginals());
        QCOMPARE(QDir(dst).entryList({".corvane-*"}, QDir::AllEntries | QDir::Hidden | QDir::System), QStringList());
    }
    QCOMPARE(TreeListing::withContents(victim), victimBefore);
}

void TestTreeCopy::changeableFolderFound_data()
{
    // One folder in the target, made and given away before the look.
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("owner");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("group");
    // Who installs: root, or the user 65534, who is then trusted as well.
    QTest::addColumn<bool>("asRoot");
    QTest::addColumn<QString>("found");
    QTest::newRow("folder of another user the copy enters") << "sub" << 65534 << 0755 << 65534 << true << "sub";
    QTest::newRow("folder of another user deeper down") << "sub/deep" << 65534 << 0755 << 65534 << true
                                                         << "sub/deep";
    // The group 65534, also the primary group of sync (TestAccounts), so a
    // group that holds users root does not trust.
    QTest::newRow("folder its group may write") << "sub" << 0 << 0775 << 65534 << true << "sub";
    // Another user may add entries where root writes.
    QTest::newRow("folder others may write, sticky bit") << "sub" << 0 << 01777 << 0 << true << "sub";
    QTest::newRow("folder of another user the copy does not enter") << "theirs" << 65534 << 0755 << 65534 << true
                                                                     << "";
    // The payload's link out is copied as a link, never entered.
    QTest::newRow("folder of another user where a link out goes") << "out" << 65534 << 0755 << 65534 << true << "";
    QTest::newRow("as a user, the user's own folder") << "sub" << 65534 << 0755 << 65534 << false << "";
    QTest::newRow("as a user, a root folder") << "sub/deep" << 0 << 0755 << 0 << false << "";
    QTest::newRow("as a user, the user's own folder others may write, sticky bit")
        << "sub" << 65534 << 01777 << 65534 << false << "";
}

// Before a copy into a folder that exists, the existing folders that the copy
// would enter are looked at, and the first one that an untrusted user can
// change is named; nothing is written.
void TestTreeCopy::changeableFolderFound()
{
    QFETCH(QString, folder);
    QFETCH(int, owner);
    QFETCH(int, mode);
    QFETCH(int, group);
    QFETCH(bool, asRoot);
    QFETCH(QString, found);
    if (geteuid() != 0)
        QSKIP("needs root to give folders to another user");
    if (!strNoNamespace.isEmpty())
        QSKIP(qPrintable(strNoNamespace));
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString src = work.filePath("src");
    const QString dst = work.filePath("dst");
    writeFile(src + "/a.txt", "a");
    writeFile(src + "/sub/deep/f.txt", "f");
    writeFile(work.filePath("outside/x.txt"), "x");
    QVERIFY(QFile::link(work.filePath("outside"), src + "/out"));
    QVERIFY(QDir().mkpath(dst + "/sub/deep"));
    QVERIFY(QDir().mkpath(dst + "/" + folder));
    const QByteArray given = QFile::encodeName(dst + "/" + folder);
    QCOMPARE(chown(given.constData(), uid_t(owner), gid_t(group)), 0);
    QCOMPARE(chmod(given.constData(), mode_t(mode)), 0);
    const QStringList before = TreeListing::withContents(dst);

    DTreeCopy::TOptions options;
    options.keepOuterFolderLinks = true;
    DTreeCopy treeCopy(options);
    const QString result =
        treeCopy.findChangeableFolder(src, DHeldFolder::openFollowingLinks(dst), asRoot ? 0 : 65534);
    QCOMPARE(result, found.isEmpty() ? QString() : dst + "/" + found);
    QCOMPARE(TreeListing::withContents(dst), before);
}

QTEST_GUILESS_MAIN(TestTreeCopy)
#include "TestTreeCopy.moc"
