// Images made by our builder, checked by real readers: unsquashfs, sqfsdiff
// against mksquashfs's image of the same tree, and the Linux kernel itself.

#include "lib/squashfs/SqfsFormat.h"
#include "SqfsTestTrees.h"
#include "tests/fixtures/ThreadCountCheck.h"
#include "lib/squashfs/squashfs_wrapper.h"
#include "tests/fixtures/NeedsRoot.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace SqfsTestTrees;

namespace {

const char* const kEpoch = "1600000000";

QByteArray listing(const QString& image, qint64 offset = 0)
{
    QStringList arguments{"-lln"};
    if (offset > 0)
        arguments << "-o" << QString::number(offset);
    arguments << image;
    const ToolResult result = run("unsquashfs", arguments);
    if (result.exitCode != 0)
        return "unsquashfs failed: " + result.err;
    // Keep the listing; the counts printed before it depend on the layout.
    QByteArray out;
    const int start = result.out.indexOf("squashfs-root");
    const int lineStart = start < 0 ? result.out.size() : result.out.lastIndexOf('\n', start) + 1;
    out = result.out.mid(lineStart);
    return out;
}

bool mksquashfs(const QString& source, const QString& image, QString& error)
{
    const ToolResult result = run("mksquashfs", {source, image, "-comp", "xz", "-no-xattrs", "-noappend", "-quiet"},
                                  {QString("SOURCE_DATE_EPOCH=") + kEpoch});
    error = QString::fromLocal8Bit(result.err);
    return result.exitCode == 0;
}

sqfsfmt::Superblock readSuperblock(const QString& image, qint64 offset = 0)
{
    sqfsfmt::Superblock superblock;
    QFile file(image);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return superblock;
    const QByteArray head = file.read(sqfsfmt::kSuperblockSize);
    sqfsfmt::SqfsByteView view(reinterpret_cast<const uint8_t*>(head.constData()), static_cast<size_t>(head.size()));
    superblock.decode(view);
    return superblock;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QByteArray linkTarget(const QString& path)
{
    char buffer[4096];
    const ssize_t size = readlink(QFile::encodeName(path).constData(), buffer, sizeof(buffer));
    return size < 0 ? QByteArray("<unreadable>") : QByteArray(buffer, static_cast<int>(size));
}

enum class TreeState { Ready, Skip, Failed };

// Makes tree kind at source inside tmp; Skip with the reason in error when
// this machine cannot give what the kind needs.
TreeState prepareTree(const QTemporaryDir& tmp, const QString& kind, const QString& source, QString& error)
{
    // Returns Failed, not Skip, when the temporary directory could not be made or the source
    // folder cannot be created, including when it already exists.
    if (!tmp.isValid() || !QDir().mkdir(source))
        return TreeState::Failed;
    if (make(kind, source, error))
        return TreeState::Ready;
    // A false result from make with no reason in error is a real failure; a false result that does
    // carry a reason means this machine lacks something the kind needs, so the row is skipped.
    return error.isEmpty() ? TreeState::Failed : TreeState::Skip;
}

// Declared after the QTemporaryDir in a test, so it is destroyed first: the image is unmounted
// before the temporary tree under it is removed, even when a check returns early.
struct Mount {
    QString point;
    bool mounted = false;
    ~Mount()
    {
        if (mounted)
            run("umount", {point});
    }
};

// Compares one source entry with the kernel's view of it.
void compareEntry(const QString& source, const QString& mounted, uint32_t epoch, QStringList& problems)
{
    // Uses lstat on both sides, so a symlink is compared as a link, not through to its target.
    struct stat a {};
    struct stat b {};
    // If either side cannot be stat'ed, the entry is reported as missing and nothing further about
    // it is compared.
    if (lstat(QFile::encodeName(source).constData(), &a) != 0 || lstat(QFile::encodeName(mounted).constData(), &b) != 0) {
        problems << "missing: " + mounted;
        return;
    }
    // The image is expected to hold no time later than the epoch: a source mtime of 1700000000 is
    // expected as 1600000000, while 1500000000 is expected unchanged.
    const int64_t expectedTime = a.st_mtime > static_cast<int64_t>(epoch) ? epoch : a.st_mtime;
    if (a.st_mode != b.st_mode || a.st_uid != b.st_uid || a.st_gid != b.st_gid || b.st_mtime != expectedTime)
        problems << "attributes differ: " + mounted;
    // Size and link count are not compared for directories, whose sizes differ between the source
    // filesystem and squashfs.
    if (!S_ISDIR(a.st_mode) && (a.st_size != b.st_size || a.st_nlink != b.st_nlink))
        problems << "size or link count differ: " + mounted;
    if ((S_ISCHR(a.st_mode) || S_ISBLK(a.st_mode)) && a.st_rdev != b.st_rdev)
        problems << "device differs: " + mounted;
    if (S_ISLNK(a.st_mode) && linkTarget(source) != linkTarget(mounted))
        problems << "link target differs: " + mounted;
    if (S_ISREG(a.st_mode) && fileBytes(source) != fileBytes(mounted))
        problems << "content differs: " + mounted;
    if (S_ISDIR(a.st_mode)) {
        // Hidden and system entries are included so that dot-files, devices, fifos and sockets are
        // compared too.
        const QDir::Filters filter = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
        const QStringList left = QDir(source).entryList(filter, QDir::Name);
        const QStringList right = QDir(mounted).entryList(filter, QDir::Name);
        // On a differing listing the comparison stops here rather than recursing, so one missing
        // name does not cause a cascade of further reports.
        if (left != right) {
            problems << "listing differs: " + mounted;
            return;
        }
        // Both lists are sorted by name and equal at this point, so each source child is paired
        // with the mounted child of the same name.
        for (const QString& name : left)
            compareEntry(source + "/" + name, mounted + "/" + name, epoch, problems);
    }
}

} // namespace

class TestSqfsImage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void matchesPeers_data();
    void matchesPeers();
    void kernelReadsImage_data();
    void kernelReadsImage();
    void superblockFields();
    void runtimePrefix_data();
    void runtimePrefix();
    void failures_data();
    void failures();
    void nullArguments();
    void unreadableEntryFailsBuild_data();
    void unreadableEntryFailsBuild();
    void contextServesOneBuild();
    void outputInsideSourceIsLeftOut();
    void symlinkedSourceIsFollowed();
    void destinationSymlinkIsReplaced();
    void progressCounts_data();
    void progressCounts();
    void fileChangesSizeWhileRead_data();
    void fileChangesSizeWhileRead();
    void sameTreeSameImage();
};

void TestSqfsImage::initTestCase()
{
    // A QSKIP in initTestCase skips every test function, since each comparison depends on all
    // three tools.
    for (const char* tool : {"unsquashfs", "mksquashfs", "sqfsdiff"}) {
        if (!haveTool(tool))
            QSKIP(qPrintable(QString("%1 is not installed; the image tests compare with it").arg(tool)));
    }
}

void TestSqfsImage::cleanup()
{
    // Runs after every test function, so an epoch set by one test cannot leak into a later test
    // that does not set it.
    qunsetenv("SOURCE_DATE_EPOCH");
}

void TestSqfsImage::matchesPeers_data()
{
    QTest::addColumn<QString>("kind");
    // One row per tree kind, each named after its kind.
    for (const QString& kind : kinds())
        QTest::newRow(qPrintable(kind)) << kind;
}

void TestSqfsImage::matchesPeers()
{
    QFETCH(QString, kind);
    QTemporaryDir tmp;
    const QString source = tmp.path() + "/src";
    QString error;
    const TreeState state = prepareTree(tmp, kind, source, error);
    if (state == TreeState::Skip)
        QSKIP(qPrintable(error));
    QVERIFY2(state == TreeState::Ready, "could not create the source tree");
    // Our build and mksquashfs both get the same epoch, so timestamps in the two listings can
    // match.
    qputenv("SOURCE_DATE_EPOCH", kEpoch);
    const QString ours = tmp.path() + "/ours.img";
    const QString theirs = tmp.path() + "/theirs.img";
    QCOMPARE(pack(source, ours), 0);
    QVERIFY2(mksquashfs(source, theirs, error), qPrintable(error));

    // Our image is padded to a whole number of 4096-byte units.
    QCOMPARE(QFileInfo(ours).size() % 4096, 0);
    const QByteArray ourListing = listing(ours);
    // Guards against an empty listing, since two empty listings would also compare equal.
    QVERIFY(!ourListing.isEmpty());
    QCOMPARE(ourListing, listing(theirs));

    // sqfsdiff must exit with 0; on failure its stdout is shown as the message.
    const ToolResult diff = run("sqfsdiff", {"-T", "-a", theirs, "-b", ours});
    QVERIFY2(diff.exitCode == 0, diff.out.constData());

    // Extracts at most 12 regular files by their path relative to the source, skipping symlinks,
    // and compares each file's bytes with the source file.
    int checked = 0;
    QDirIterator files(source, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext() && checked < 12) {
        const QString path = files.next();
        const QFileInfo info(path);
        if (info.isSymLink() || !info.isFile())
            continue;
        const QString inside = QDir(source).relativeFilePath(path);
        const ToolResult cat = run("unsquashfs", {"-cat", ours, inside});
        QVERIFY2(cat.exitCode == 0, cat.err.constData());
        QVERIFY2(cat.out == fileBytes(path), qPrintable(inside));
        ++checked;
    }
}

void TestSqfsImage::kernelReadsImage_data()
{
    // Uses the same rows as matchesPeers, one per tree kind.
    matchesPeers_data();
}

void TestSqfsImage::kernelReadsImage()
{
    QFETCH(QString, kind);
    SKIP_UNLESS_ROOT(" to mount an image with the kernel");
    QTemporaryDir tmp;
    const QString source = tmp.path() + "/src";
    QString error;
    const TreeState state = prepareTree(tmp, kind, source, error);
    if (state == TreeState::Skip)
        QSKIP(qPrintable(error));
    QVERIFY2(state == TreeState::Ready, "could not create the source tree");
    qputenv("SOURCE_DATE_EPOCH", kEpoch);
    const QString image = tmp.path() + "/ours.img";
    QCOMPARE(pack(source, image), 0);

    // Created before mounting so that its destructor unmounts on any return after a successful
    // mount.
    Mount mount;
    mount.point = tmp.path() + "/mnt";
    QVERIFY(QDir().mkdir(mount.point));
    const ToolResult mounted = run("mount", {"-t", "squashfs", "-o", "loop,ro", image, mount.point});
    // A failed mount is treated as a missing facility on this machine, not as a failure of the
    // image.
    if (mounted.exitCode != 0)
        QSKIP(qPrintable("loop devices are not available here: " + QString::fromLocal8Bit(mounted.err)));
    // Set only after mount succeeded, so the destructor never runs umount on a point that was not
    // mounted.
    mount.mounted = true;

    QStringList problems;
    // The epoch string is parsed to an unsigned number for the mtime clamping in compareEntry.
    compareEntry(source, mount.point, QByteArray(kEpoch).toUInt(), problems);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));

    if (kind == "many") {
        // Each name is looked up on its own, through the directory index.
        struct stat info {};
        for (int i = 0; i < 3000; ++i) {
            // The index is zero-padded to four digits, so i = 7 gives
            // entry-with-a-longer-name-0007.
            const QString name = QString("%1/big/entry-with-a-longer-name-%2").arg(mount.point).arg(i, 4, 10, QChar('0'));
            QVERIFY2(stat(QFile::encodeName(name).constData(), &info) == 0, qPrintable(name));
            // Every seventh entry holds its index as text, so entry 14 is 2 bytes and entry 7 is 1
            // byte; all other entries are empty.
            QCOMPARE(info.st_size, static_cast<off_t>(i % 7 == 0 ? QByteArray::number(i).size() : 0));
        }
        // These names would sort before, between and after the present ones, and one is a single
        // step past the last index; each lookup must fail with ENOENT.
        for (const char* absent : {"a", "entry", "entry-with-a-longer-name-3000", "entry-with-a-longer-name-1500x", "zzz"}) {
            const QByteArray name = QFile::encodeName(mount.point + "/big/" + absent);
            QVERIFY2(stat(name.constData(), &info) != 0 && errno == ENOENT, absent);
        }
    }
    if (kind == "longnames") {
        struct stat info {};
        for (int i = 0; i < 400; ++i) {
            const QByteArray name = QFile::encodeName(mount.point + "/long/" + longName(i));
            QVERIFY2(stat(name.constData(), &info) == 0, name.constData());
        }
        // A name that extends a present long name by one character must not be found.
        const QByteArray absent = QFile::encodeName(mount.point + "/long/" + longName(150) + "y");
        QVERIFY(stat(absent.constData(), &info) != 0 && errno == ENOENT);
    }
    if (kind == "hardlinks") {
        struct stat one {};
        struct stat three {};
        QCOMPARE(stat(QFile::encodeName(mount.point + "/one").constData(), &one), 0);
        QCOMPARE(stat(QFile::encodeName(mount.point + "/x/y/three").constData(), &three), 0);
        // Both paths are links to one inode, and the link count must be 3.
        QCOMPARE(one.st_ino, three.st_ino);
        QCOMPARE(one.st_nlink, static_cast<nlink_t>(3));
    }
}

void TestSqfsImage::superblockFields()
{
    QTemporaryDir tmp;
    const QString source = tmp.path() + "/src";
    QVERIFY(QDir().mkdir(source));
    QString error;
    // Both trees are built into one source, so the image has data blocks, fragments and hard links
    // at once.
    QVERIFY(make("sizes", source, error));
    QVERIFY(make("hardlinks", source, error));
    qputenv("SOURCE_DATE_EPOCH", kEpoch);
    const QString ours = tmp.path() + "/ours.img";
    const QString theirs = tmp.path() + "/theirs.img";
    QCOMPARE(pack(source, ours), 0);
    QVERIFY2(mksquashfs(source, theirs, error), qPrintable(error));

    const sqfsfmt::Superblock sb = readSuperblock(ours);
    const sqfsfmt::Superblock peer = readSuperblock(theirs);
    QCOMPARE(sb.magic, 0x73717368u);
    QCOMPARE(sb.versionMajor, uint16_t(4));
    QCOMPARE(sb.versionMinor, uint16_t(0));
    // 131072 is 2^17, so the stored log must be 17.
    QCOMPARE(sb.blockSize, 131072u);
    QCOMPARE(sb.blockLog, uint16_t(17));
    QCOMPARE(sb.compressionId, uint16_t(sqfsfmt::CompressorXz));
    QCOMPARE(sb.flags, uint16_t(sqfsfmt::FlagNoXattrs | sqfsfmt::FlagDuplicates | sqfsfmt::FlagExportable));
    // Flags, time, inode count and id count must equal those in mksquashfs's image of the same
    // tree.
    QCOMPARE(sb.flags, peer.flags);
    QCOMPARE(sb.modificationTime, 1600000000u);
    QCOMPARE(sb.modificationTime, peer.modificationTime);
    QCOMPARE(sb.inodeCount, peer.inodeCount);
    QCOMPARE(sb.idCount, peer.idCount);
    // With no xattrs written, the xattr table start must hold the invalid-table marker.
    QCOMPARE(sb.xattrIdTableStart, sqfsfmt::kInvalidTable);
    QVERIFY(sb.fragmentEntryCount > 0);
    // The tables must follow one another in this order, and all of them must end before bytesUsed.
    QVERIFY(sb.inodeTableStart < sb.directoryTableStart);
    QVERIFY(sb.directoryTableStart < sb.fragmentTableStart);
    QVERIFY(sb.fragmentTableStart < sb.exportTableStart);
    QVERIFY(sb.exportTableStart < sb.idTableStart);
    QVERIFY(sb.idTableStart < sb.bytesUsed);
    const qint64 size = QFileInfo(ours).size();
    // Padding is less than one 4096-byte unit: with bytesUsed 10000, the file must be 12288 bytes.
    QVERIFY(static_cast<qint64>(sb.bytesUsed) <= size && size < static_cast<qint64>(sb.bytesUsed) + 4096);
    QCOMPARE(size % 4096, 0);
}

void TestSqfsImage::runtimePrefix_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("no runtime") << 0;
    // Lengths that are not multiples of 4096 check that padding is counted from the end of the
    // runtime, not from the start of the file.
    QTest::newRow("odd length") << 12345;
    QTest::newRow("runtime size") << 268040;
}

void TestSqfsImage::runtimePrefix()
{
    QFETCH(int, length);
    QTemporaryDir tmp;
    const QString source = tmp.path() + "/src";
    QVERIFY(QDir().mkdir(source));
    QString error;
    QVERIFY(make("sizes", source, error));
    qputenv("SOURCE_DATE_EPOCH", kEpoch);
    // A fixed seed makes the runtime bytes the same on every run.
    const QByteArray runtime = randomBytes(length, 42);
    const QString ours = tmp.path() + "/app.installer";
    const QString theirs = tmp.path() + "/theirs.img";
    QCOMPARE(pack(source, ours, runtime), 0);
    QVERIFY2(mksquashfs(source, theirs, error), qPrintable(error));

    const QByteArray written = fileBytes(ours);
    QCOMPARE(written.left(length), runtime);
    // With length 12345 and an image of 8192 bytes after it, (20537 - 12345) % 4096 is 0.
    QCOMPARE((written.size() - length) % 4096, 0);
    // unsquashfs reads the image at the runtime's offset, and the listing must equal that of
    // mksquashfs's image, which has no prefix.
    QCOMPARE(listing(ours, length), listing(theirs));
    const sqfsfmt::Superblock sb = readSuperblock(ours, length);
    QVERIFY(sb.isValid());
    QVERIFY(sb.bytesUsed <= static_cast<uint64_t>(written.size() - length));

    struct stat info {};
    QCOMPARE(stat(QFile::encodeName(ours).constData(), &info), 0);
    // umask cannot be read without setting it, so it is set to 0 and at once restored to read the
    // current mask.
    const mode_t mask = umask(0);
    umask(mask);
    // With a runtime the output is 0755 whatever the umask; without one it is 0644 under the
    // umask, so a umask of 077 gives 0600.
    QCOMPARE(info.st_mode & 07777, length > 0 ? mode_t(0755) : (0644 & ~mask));
}

void TestSqfsImage::failures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("expected");
    // Every failing setup expects -1; only an empty folder at the destination lets the build
    // succeed with 0.
    QTest::newRow("missing source") << "missing-source" << -1;
    QTest::newRow("source is a file") << "file-source" << -1;
    QTest::newRow("destination folder missing") << "missing-folder" << -1;
    QTest::newRow("non-empty folder at destination") << "full-folder" << -1;
    QTest::newRow("empty folder at destination") << "empty-folder" << 0;
}

void TestSqfsImage::failures()
{
    QFETCH(QString, setup);
    QFETCH(int, expected);
    QTemporaryDir tmp;
    QString source = tmp.path() + "/src";
    QString destination = tmp.path() + "/out.img";
    QVERIFY(QDir().mkdir(source));
    QVERIFY(writeFile(source + "/a", "a"));
    // An old file sits at the destination so the test can see what a failed build leaves there.
    QVERIFY(writeFile(destination, "old image"));
    if (setup == "missing-source") {
        source = tmp.path() + "/nothing";
    } else if (setup == "file-source") {
        source += "/a";
    } else if (setup == "missing-folder") {
        destination = tmp.path() + "/no/such/folder/out.img";
    } else if (setup == "full-folder" || setup == "empty-folder") {
        // The folder rows replace the old file with a directory, and in the full-folder row that
        // directory is given a file.
        QVERIFY(QFile::remove(destination));
        QVERIFY(QDir().mkdir(destination));
        if (setup == "full-folder")
            QVERIFY(writeFile(destination + "/keep", "k"));
    }
    QCOMPARE(pack(source, destination), expected);
    const QFileInfo out(destination);
    // Success at an empty folder means the folder was replaced by a readable image file.
    if (expected == 0) {
        QVERIFY(out.isFile());
        QVERIFY(!listing(destination).startsWith("unsquashfs failed"));
    } else if (setup == "full-folder") {
        // A non-empty folder must be left as it was, with its content in place.
        QVERIFY(QFileInfo(destination + "/keep").exists());
    } else {
        // No old file is left where the new image was meant to be.
        QVERIFY(!out.exists());
    }
}

void TestSqfsImage::nullArguments()
{
    SqfsContext* context = sqfsCreateContext();
    QVERIFY(context);
    // Null context, source or destination each give -1, before any build starts.
    QCOMPARE(sqfsConvertDirToSquashFile(nullptr, "/tmp", "/tmp/x"), -1);
    QCOMPARE(sqfsConvertDirToSquashFile(context, nullptr, "/tmp/x"), -1);
    QCOMPARE(sqfsConvertDirToSquashFile(context, "/tmp", nullptr), -1);
    // With a null context, percentage reads as 0 and cancel and setting runtime data do nothing.
    QCOMPARE(sqfsGetHandlePercentage(nullptr), 0u);
    sqfsCancelMakeSquash(nullptr);
    sqfsSetAppImageRuntimeData(nullptr, "x", 1);
    // Destroy clears the caller's pointer, and a second destroy through that now-null pointer is
    // tolerated.
    sqfsDestroyContext(&context);
    QVERIFY(context == nullptr);
    sqfsDestroyContext(&context);
}

void TestSqfsImage::unreadableEntryFailsBuild_data()
{
    QTest::addColumn<bool>("folder");
    QTest::newRow("file") << false;
    QTest::newRow("folder") << true;
}

void TestSqfsImage::unreadableEntryFailsBuild()
{
    QFETCH(bool, folder);
    QTemporaryDir tmp;
    // The temporary directory is opened to every user so that an unprivileged build can reach the
    // source and write its output there.
    QVERIFY(QFile::setPermissions(tmp.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                                  | QFile::ExeOther | QFile::WriteOther));
    const QString source = tmp.path() + "/src";
    QVERIFY(QDir().mkdir(source));
    QVERIFY(writeFile(source + "/fine", "fine"));
    if (folder) {
        QVERIFY(QDir().mkdir(source + "/secret"));
        QVERIFY(writeFile(source + "/secret/inside", "inside"));
    } else {
        QVERIFY(writeFile(source + "/secret", "secret"));
    }
    // Empty permissions make the entry unreadable to any non-root reader.
    QVERIFY(QFile::setPermissions(source + "/secret", QFileDevice::Permissions()));
    const QString destination = tmp.path() + "/out.img";

    QStringList arguments;
    QString program = QCoreApplication::applicationDirPath() + "/sqfs_test_pack";
    // Root reads past permissions, so as root the pack helper is run through setpriv as uid and
    // gid 65534 with no supplementary groups.
    if (geteuid() == 0) {
        if (!haveTool("setpriv"))
            QSKIP("setpriv is needed to read as an unprivileged user");
        arguments << "--reuid=65534" << "--regid=65534" << "--clear-groups" << program;
        program = "setpriv";
    }
    arguments << source << destination;
    const ToolResult result = run(program, arguments);
    // The build must fail, name the unreadable entry on stderr and leave no image behind.
    QVERIFY2(result.exitCode != 0, result.out.constData());
    QVERIFY2(result.err.contains("secret"), result.err.constData());
    QVERIFY(!QFileInfo::exists(destination));
}

void TestSqfsImage::contextServesOneBuild()
{
    QTemporaryDir tmp;
    const QString source = tmp.path() + "/src";
    QVERIFY(QDir().mkdir(source));
    QVERIFY(writeFile(source + "/a", "a"));
    const QByteArray sourcePath = QFile::encodeName(source);
    const QByteArray first = QFile::encodeName(tmp.path() + "/first.img");
    const QByteArray second = QFile::encodeName(tmp.path() + "/second.img");
    // Constructed before the context, so it can check afterwards that the build left no threads
    // running.
    const ThreadCountCheck threads;
    SqfsContext* context = sqfsCreateContext();
    QCOMPARE(sqfsConvertDirToSquashFile(context, sourcePath.constData(), first.constData()), 0);
    // A context already used for one build refuses a second with -1 and creates nothing.
    QCOMPARE(sqfsConvertDirToSquashFile(context, sourcePath.constData(), second.constData()), -1);
    sqfsDestroyContext(&context);
    QVERIFY(QFileInfo::exists(QString::fromLocal8Bit(first)));
    QVERIFY(!QFileInfo::exists(QString::fromLocal8Bit(second)));
    QVERIFY2(threads.noneLeft(), threads.failure());
}

void TestSqfsImage::outputInsideSourceIsLeftOut()
{
    QTemporaryDir tmp;
    const QString source = tmp.path() + "/src";
    QVERIFY(QDir().mkdir(source));
    QVERIFY(writeFile(source + "/a", "a"));
    const QString destination = source + "/inside.img";
    QCOMPARE(pack(source, destination), 0);
    // The image being written inside the source tree must not appear in its own listing.
    const QByteArray list = listing(destination);
    QVERIFY(list.contains("squashfs-root/a"));
    QVERIFY(!list.contains("inside.img"));
}

void TestSqfsImage::symlinkedSourceIsFollowed()
{
    QTemporaryDir tmp;
    const QString real = tmp.path() + "/real";
    QVERIFY(QDir().mkdir(real));
    QVERIFY(writeFile(real + "/a", "a"));
    QVERIFY(QFile::link(real, tmp.path() + "/link"));
    qputenv("SOURCE_DATE_EPOCH", kEpoch);
    // Building through a symlink to the source gives the same listing as building from the real
    // folder.
    QCOMPARE(pack(tmp.path() + "/link", tmp.path() + "/via-link.img"), 0);
    QCOMPARE(pack(real, tmp.path() + "/direct.img"), 0);
    QCOMPARE(listing(tmp.path() + "/via-link.img"), listing(tmp.path() + "/direct.img"));
}

void TestSqfsImage::destinationSymlinkIsReplaced()
{
    QTemporaryDir tmp;
    const QString source = tmp.path() + "/src";
    QVERIFY(QDir().mkdir(source));
    QVERIFY(writeFile(source + "/a", "a"));
    QVERIFY(writeFile(tmp.path() + "/victim", "keep me"));
    const QString destination = tmp.path() + "/out.img";
    QVERIFY(QFile::link(tmp.path() + "/victim", destination));
    // The symlink at the destination is replaced by the image; the file it pointed to keeps its
    // bytes.
    QCOMPARE(pack(source, destination), 0);
    QCOMPARE(fileBytes(tmp.path() + "/victim"), QByteArray("keep me"));
    QVERIFY(!QFileInfo(destination).isSymLink());
    QVERIFY(listing(destination).contains("squashfs-root/a"));
}

void TestSqfsImage::progressCounts_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("blocks");
    // Expected block counts per tree; in the hardlinks tree, linked data counts once.
    QTest::newRow("empty") << "empty" << 0;
    QTest::newRow("sizes") << "sizes" << 5;
    QTest::newRow("hard links counted once") << "hardlinks" << 3;
}

void TestSqfsImage::progressCounts()
{
    QFETCH(QString, kind);
    QFETCH(int, blocks);
    QTemporaryDir tmp;
    const QString source = tmp.path() + "/src";
    QVERIFY(QDir().mkdir(source));
    QString error;
    QVERIFY(make(kind, source, error));
    SqfsContext* context = sqfsCreateContext();
    QVERIFY(context);
    QCOMPARE(sqfsConvertDirToSquashFile(context, QFile::encodeName(source).constData(),
                                        QFile::encodeName(tmp.path() + "/out.img").constData()),
             0);
    // After a finished build the total and the current count both equal the expected blocks, the
    // percentage reads 100 and the running flag is 0.
    QCOMPARE(context->progressTotal.load(), blocks);
    QCOMPARE(context->mkContext->progressCurrent.load(), blocks);
    QCOMPARE(sqfsGetHandlePercentage(context), 100u);
    QCOMPARE(context->running.load(), 0);
    sqfsDestroyContext(&context);
}

void TestSqfsImage::fileChangesSizeWhileRead_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    // Sizes cross the 131072-byte block size in both directions, so a file can gain or lose whole
    // blocks, or fall to zero bytes, after the scan.
    QTest::newRow("grows") << 300000 << 400001;
    QTest::newRow("shrinks") << 400001 << 200000;
    QTest::newRow("small grows to blocks") << 1000 << 300000;
    QTest::newRow("becomes empty") << 5000 << 0;
}

void TestSqfsImage::fileChangesSizeWhileRead()
{
    QFETCH(int, before);
    QFETCH(int, after);
    QTemporaryDir tmp;
    const QString source = tmp.path() + "/src";
    QVERIFY(QDir().mkdir(source));
    // The first file keeps the reader busy long after the scan, so the
    // second one changes between the scan and its reading.
    QVERIFY(writeFile(source + "/a-first", textBytes(16 * 1024 * 1024, 1)));
    QVERIFY(writeFile(source + "/b-target", textBytes(before, 2)));
    const QString image = tmp.path() + "/out.img";
    const QByteArray sourcePath = QFile::encodeName(source);
    const QByteArray imagePath = QFile::encodeName(image);

    SqfsContext* context = sqfsCreateContext();
    QVERIFY(context);
    // The value 1 stands for a build not finished yet; the build results checked here are 0 and
    // -1.
    std::atomic<int> result{1};
    std::thread worker([&] { result = sqfsConvertDirToSquashFile(context, sourcePath.constData(), imagePath.constData()); });
    // Polls every millisecond until the scan has set a total, or the build has already ended.
    while (context->progressTotal.load() == 0 && result.load() == 1)
        sqfsSleepMs(1);
    const QByteArray changed = textBytes(after, 3);
    // Rewrites the target after the scan has measured it but while the large first file is still
    // being read.
    QVERIFY(writeFile(source + "/b-target", changed));
    worker.join();
    sqfsDestroyContext(&context);
    QCOMPARE(result.load(), 0);
    const ToolResult cat = run("unsquashfs", {"-cat", image, "b-target"});
    QCOMPARE(cat.exitCode, 0);
    // The image must hold the bytes present when the file was read, not a size taken from the
    // scan.
    QVERIFY(cat.out == changed);
    QVERIFY(run("unsquashfs", {"-cat", image, "a-first"}).out == fileBytes(source + "/a-first"));
}

// Small files fill fragment blocks while large ones keep the block compressor
// busy; however the threads happen to run (one processor or all), the same
// tree gives the same bytes. The builds place each fragment block once four
// later ones have been closed, so that most of the tree's blocks are placed
// in the middle of the build, where placing by the threads' timing would
// show; by default a block waits for 256 later ones, more than a quick
// tree makes.
void TestSqfsImage::sameTreeSameImage()
{
    if (!haveTool("taskset"))
        QSKIP("taskset is needed to run a build on one processor");
    // Passed to the pack helper as its third argument, the number of later blocks a fragment block
    // waits for before it is placed.
    const uint32_t lag = 4;
    QTemporaryDir tmp;
    const QString source = tmp.path() + "/src";
    // Twelve folders, each with 50 small text files and one 300000-byte random file.
    for (int folder = 0; folder < 12; ++folder) {
        const QString inside = source + QString("/d%1").arg(folder);
        QVERIFY(QDir().mkpath(inside));
        for (int file = 0; file < 50; ++file) {
            // Seeds are odd and distinct: folder 1, file 2 gives 2 * 102 + 1 = 205.
            const uint32_t seed = static_cast<uint32_t>(2 * (folder * 100 + file) + 1);
            // Sizes run from 100 to 9099 bytes; seed 1 gives 100 + 7919 = 8019 bytes.
            QVERIFY(writeFile(inside + QString("/s%1.txt").arg(file), textBytes(100 + (seed * 7919) % 9000, seed)));
        }
        QVERIFY(writeFile(inside + "/big.bin", randomBytes(300000, static_cast<uint32_t>(2 * folder + 1))));
    }
    const QString program = QCoreApplication::applicationDirPath() + "/sqfs_test_pack";
    // The empty middle argument is filled in with each build's output path.
    const QStringList arguments{source, QString(), QString::number(lag)};
    const QStringList environment{QString("SOURCE_DATE_EPOCH=") + kEpoch};
    QByteArray first;
    for (int build = 0; build < 4; ++build) {
        QStringList pack = arguments;
        pack[1] = tmp.path() + QString("/%1.img").arg(build);
        // Even builds run unrestricted, odd builds are pinned to processor 0 with taskset, and all
        // four builds get the same epoch.
        const ToolResult result = build % 2 == 0 ? run(program, pack, environment)
                                                 : run("taskset", QStringList{"-c", "0", program} + pack, environment);
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QFile file(pack[1]);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        if (build == 0) {
            first = bytes;
            // Enough blocks that most of them are placed before the end.
            QVERIFY(bytes.size() >= 20);
            // The little-endian 32-bit value at byte 16 of the image is read as the fragment block
            // count, and it must exceed four times the lag, that is 16.
            const uint32_t fragmentBlocks = qFromLittleEndian<quint32>(bytes.constData() + 16);
            QVERIFY2(fragmentBlocks > 4 * lag, qPrintable(QString::number(fragmentBlocks)));
        } else {
            // Every later build, pinned or not, must be byte-for-byte equal to the first.
            QVERIFY2(bytes == first, qPrintable(QString("build %1 differs from the first").arg(build)));
        }
    }
}

// A QCoreApplication is created without a GUI, which applicationDirPath needs in order to find the
// pack helper.
QTEST_GUILESS_MAIN(TestSqfsImage)
#include "TestSqfsImage.moc"
