// The image reader against images that mksquashfs made: the tree it walks and
// the files it reads equal the source folder, extraction is safe, and corrupt
// or truncated images fail with a message instead of crashing.

#include "CraftedImage.h"
#include "RuntimeTestTree.h"
#include "lib/squashfs/SqfsImageReader.h"
#include "lib/squashfs/SqfsTreeExtractor.h"
#include "tests/squashfs/SqfsTestTrees.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace sqfsfmt;

namespace {

// One record per path the walk visits: the inode and directory entry from the last enter call, and
// how many times leave ran for that path; treeMatchesSource expects exactly one leave for each
// directory.
struct Seen {
    SqfsInode inode;
    SqfsDirectoryEntry entry;
    int leaves = 0;
};

// Visitor that records the walk keyed by the path string the reader passes in. The map gives
// lookup by path, while order keeps the sequence of enter calls so the test can check that a
// parent comes before its children. Both callbacks return true, and the tests expect the walk to
// cover the whole tree.
class Recorder : public SqfsTreeVisitor {
public:
    bool enter(const std::string& path, const SqfsDirectoryEntry& entry, const SqfsInode& inode) override
    {
        // operator[] inserts a fresh record for a new path, so a path entered twice keeps only the
        // last inode and entry, and it still counts once in entries.
        Seen& seen = entries[QString::fromStdString(path)];
        seen.inode = inode;
        seen.entry = entry;
        order << QString::fromStdString(path);
        return true;
    }
    bool leave(const std::string& path, const SqfsInode&) override
    {
        // operator[] here would also create a record for a path that was never entered, and that
        // record would then count in the size comparison against the source tree.
        ++entries[QString::fromStdString(path)].leaves;
        return true;
    }
    QMap<QString, Seen> entries;
    QStringList order;
};

// Reads everything the image holds, as a user of the reader would.
bool readEverything(SqfsImageReader& reader, std::string& error)
{
    // The walk comes first because it is what finds the inodes; the file reads then use the inodes
    // it recorded. Any failure copies the reader's message out so the caller can require that it
    // is not empty.
    Recorder recorder;
    if (!reader.walk(recorder)) {
        error = reader.errorMessage();
        return false;
    }
    for (const Seen& seen : recorder.entries) {
        std::vector<uint8_t> contents;
        // Only regular files have contents to read. 64u << 20 caps each read at 67,108,864 bytes,
        // and readFile fails for a file larger than its cap (see lookupFollowsPaths), so a damaged
        // size cannot make one read allocate without bound.
        if (seen.inode.isRegularFile() && !reader.readFile(seen.inode, contents, 64u << 20)) {
            error = reader.errorMessage();
            return false;
        }
    }
    return true;
}

} // namespace

class TestSqfsImageReader : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void treeMatchesSource_data();
    void treeMatchesSource();
    void imageAtOffset();
    void lookupFollowsPaths();
    void rejectsBadImages_data();
    void rejectsBadImages();
    void rejectsUnsafeNames_data();
    void rejectsUnsafeNames();
    void extractionNeverWritesThroughLinks();
    void corruptImagesFailCleanly();
    void blockWords_data();
    void blockWords();
    void sharedInodeBecomesHardLink();
    void hugeSparseFileIsAHole();
    void overlongBlockListIsCorrupt();
    void duplicateFilesAreCopies_data();
    void duplicateFilesAreCopies();
    void fragmentSizesAreChecked_data();
    void fragmentSizesAreChecked();

private:
    // Holds the shared source folder and the default image for the whole run; it is removed when
    // the test object is destroyed.
    QTemporaryDir m_work;
    QString m_source;
    QString m_image;
};

// Builds the source tree and one image with default options once. imageAtOffset,
// lookupFollowsPaths, rejectsBadImages and extractionNeverWritesThroughLinks reuse them instead of
// running mksquashfs again.
void TestSqfsImageReader::initTestCase()
{
    QVERIFY(m_work.isValid());
    m_source = m_work.filePath("source");
    QVERIFY(QDir().mkdir(m_source));
    QString error;
    QVERIFY2(RuntimeTestTree::makeSourceTree(m_source, error), qPrintable(error));
    m_image = m_work.filePath("default.sqfs");
    QVERIFY2(RuntimeTestTree::makeImage(m_source, m_image, {}, error), qPrintable(error));
}

void TestSqfsImageReader::treeMatchesSource_data()
{
    // Each row is a set of extra mksquashfs options paired with a decoding thread count, so every
    // image layout is also read with more than one thread.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<unsigned>("threads");
    QTest::newRow("defaults") << QStringList() << 1u;
    QTest::newRow("defaults, 4 decoding threads") << QStringList() << 4u;
    QTest::newRow("no fragments") << QStringList{"-no-fragments"} << 1u;
    QTest::newRow("always fragments") << QStringList{"-always-use-fragments"} << 2u;
    QTest::newRow("nothing compressed") << QStringList{"-noI", "-noD", "-noF", "-noX", "-noId"} << 3u;
    QTest::newRow("4 KiB blocks") << QStringList{"-b", "4096"} << 1u;
    QTest::newRow("4 KiB blocks, 3 decoding threads") << QStringList{"-b", "4096"} << 3u;
    QTest::newRow("1 MiB blocks, no duplicates") << QStringList{"-b", "1048576", "-no-duplicates"} << 1u;
}

void TestSqfsImageReader::treeMatchesSource()
{
    QFETCH(QStringList, options);
    QFETCH(unsigned, threads);
    // Each row gets its own folder, so images and extraction output from different rows never
    // meet.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString image = work.filePath("image.sqfs");
    QString error;
    QVERIFY2(RuntimeTestTree::makeImage(m_source, image, options, error), qPrintable(error));

    SqfsImageReader reader;
    QVERIFY2(reader.open(QFile::encodeName(image).toStdString()), reader.errorMessage().c_str());
    // The thread count is set after open and before any read, the same order the other tests use.
    reader.setDecodeThreads(threads);
    Recorder recorder;
    QVERIFY2(reader.walk(recorder), reader.errorMessage().c_str());

    // Every source entry appears once, with its kind, mode, target and bytes.
    QDirIterator it(m_source, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    int count = 0;
    // Maps an on-disk inode number to the image inode ref of its first name. A later name with the
    // same st_ino must then have the same ref.
    QMap<ino_t, uint64_t> refOfInode;
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(m_source).relativeFilePath(path);
        ++count;
        QVERIFY2(recorder.entries.contains(relative), qPrintable(relative));
        const Seen& seen = recorder.entries[relative];
        struct stat st {};
        // lstat, not stat, so a symlink is described by its own mode rather than by its target's.
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
        // 07777 keeps the permission bits plus setuid, setgid and sticky, and drops the file type
        // bits.
        QCOMPARE(int(seen.inode.permissions()), int(st.st_mode & 07777));
        QCOMPARE(seen.inode.uid, st.st_uid);
        QCOMPARE(seen.entry.name, QFileInfo(path).fileName().toStdString());
        if (S_ISDIR(st.st_mode)) {
            QVERIFY(seen.inode.isDirectory());
            QCOMPARE(seen.leaves, 1);
        } else if (S_ISLNK(st.st_mode)) {
            QVERIFY(seen.inode.isSymlink());
            char target[4096];
            // readlink does not add a terminating NUL, so only the n returned bytes are used to
            // build the expected target.
            const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
            QCOMPARE(seen.inode.symlinkTarget, std::string(target, size_t(n)));
        } else {
            QVERIFY(seen.inode.isRegularFile());
            std::vector<uint8_t> contents;
            QVERIFY2(reader.readFile(seen.inode, contents), reader.errorMessage().c_str());
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(contents.data()), int(contents.size())),
                RuntimeTestTree::readFile(path));
            // Hard links share one inode in the image exactly when they do on disk.
            if (refOfInode.contains(st.st_ino))
                QCOMPARE(seen.inode.ref, refOfInode.value(st.st_ino));
            else
                refOfInode.insert(st.st_ino, seen.inode.ref);
        }
    }
    // Every source path was found above, so equal counts also prove the image holds no extra
    // entries.
    QCOMPARE(recorder.entries.size(), count);
    // A directory must be entered before the entries inside it; here "many" is checked against one
    // of its long-named children.
    QCOMPARE(recorder.order.indexOf("many") < recorder.order.indexOf("many/entry-000-" + QString(40, 'x')), true);

    // Extraction gives back the same tree.
    // The destination keeps its own mode, whatever the image's root has.
    const QString target = work.filePath("out");
    QVERIFY(QDir().mkdir(target));
    // The destination is set to 0700. The final comparison expects it to stay that way instead of
    // taking the mode of the image's root.
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const SqfsExtractResult result = SqfsTreeExtractor::extract(reader, QFile::encodeName(target).toStdString());
    QVERIFY2(result.ok, result.message.c_str());
    QVERIFY(result.skipped.empty());
    // The extractor is expected to report two hard links for the names in the source tree that
    // share an inode.
    QCOMPARE(result.hardLinks, 2ull);
    QVERIFY2(RuntimeTestTree::sameTree(m_source, target, error), qPrintable(error));
    QCOMPARE(QFileInfo(target).permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser
            | QFile::WriteUser | QFile::ExeUser);
}

void TestSqfsImageReader::imageAtOffset()
{
    // 12,345 bytes of 0x7f put in front of the image, so the superblock no longer sits at byte 0.
    QByteArray prefix(12345, '\x7f');
    const QString combined = m_work.filePath("prefixed.bin");
    QVERIFY(RuntimeTestTree::writeFile(combined, prefix + RuntimeTestTree::readFile(m_image), 0644));

    SqfsImageReader reader;
    // At offset 0 the reader sees the filler bytes, so open must fail and leave a message.
    QVERIFY(!reader.open(QFile::encodeName(combined).toStdString(), 0));
    QVERIFY(!reader.errorMessage().empty());
    // Opening at exactly the prefix length must succeed, and lookups and reads then work relative
    // to that offset.
    QVERIFY2(reader.open(QFile::encodeName(combined).toStdString(), uint64_t(prefix.size())),
        reader.errorMessage().c_str());
    SqfsInode tool;
    QVERIFY2(reader.lookup("bin/tool", tool), reader.errorMessage().c_str());
    std::vector<uint8_t> contents;
    QVERIFY(reader.readFile(tool, contents));
    QCOMPARE(std::string(contents.begin(), contents.end()), std::string("#!/bin/sh\necho tool\n"));
    // One byte past the right offset must fail too, so the reader cannot just be scanning for the
    // magic.
    QVERIFY(!reader.open(QFile::encodeName(combined).toStdString(), uint64_t(prefix.size()) + 1));
}

void TestSqfsImageReader::lookupFollowsPaths()
{
    SqfsImageReader reader;
    QVERIFY(reader.open(QFile::encodeName(m_image).toStdString()));
    SqfsInode inode;
    // The empty path resolves to the root directory.
    QVERIFY(reader.lookup("", inode));
    QVERIFY(inode.isDirectory());
    // A leading slash and a doubled slash are both accepted and ignored while the path is
    // resolved.
    QVERIFY(reader.lookup("/share//doc/readme.txt", inode));
    QVERIFY(inode.isRegularFile());
    QCOMPARE(inode.file.fileSize, uint64_t(5000));
    QVERIFY(reader.lookup("folder-link", inode));
    QVERIFY(inode.isSymlink());
    // lookup does not follow symlinks, so a path that passes through folder-link fails even though
    // share/doc exists.
    QVERIFY(!reader.lookup("folder-link/doc", inode));
    QVERIFY(!reader.lookup("share/nothing", inode));
    QVERIFY(!reader.errorMessage().empty());
    std::vector<uint8_t> contents;
    QVERIFY(reader.lookup("sparse.img", inode));
    QVERIFY(reader.readFile(inode, contents));
    // 9 × 131,072 = 1,179,648 bytes, which is nine blocks of mksquashfs's default 128 KiB block
    // size.
    QCOMPARE(contents.size(), size_t(9 * 131072));
    // The same file is refused when the cap of 1000 bytes is below its size.
    QVERIFY(!reader.readFile(inode, contents, 1000));
}

void TestSqfsImageReader::rejectsBadImages_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("empty file") << "empty";
    QTest::newRow("wrong magic") << "magic";
    QTest::newRow("version 3.1") << "version";
    QTest::newRow("gzip image") << "gzip";
    QTest::newRow("truncated by one byte") << "short";
    QTest::newRow("inode table beyond the end") << "tables";
}

void TestSqfsImageReader::rejectsBadImages()
{
    QFETCH(QString, kind);
    QByteArray image = RuntimeTestTree::readFile(m_image);
    QVERIFY(image.size() > 96);
    // Reads the superblock's bytes_used field at offset 40. The squashfs superblock is 96 bytes
    // long, which is why the image must be larger than that.
    const qint64 bytesUsed = qFromLittleEndian<qint64>(image.constData() + 40);
    if (kind == "empty")
        image.clear();
    else if (kind == "magic")
        image[0] = 'x';
    else if (kind == "version")
        image[28] = 3, image[30] = 1;
    else if (kind == "short")
        image.truncate(int(bytesUsed) - 1);
    else if (kind == "tables")
        storeLe64(reinterpret_cast<uint8_t*>(image.data()) + 64, uint64_t(bytesUsed + 8));
    else if (kind == "gzip") {
        QString error;
        const QString gzip = m_work.filePath("gzip.sqfs");
        QFile::remove(gzip);
        QProcess process;
        // The same source packed with the gzip compressor; the reader is expected to refuse that
        // compressor. The old file is removed first because -noappend alone does not cover a
        // leftover from an earlier run.
        process.start("mksquashfs", {m_source, gzip, "-comp", "gzip", "-noappend", "-quiet", "-no-progress"});
        // Waits up to 120,000 ms; a timeout or a non-zero exit fails the row before any reading
        // starts.
        QVERIFY(process.waitForFinished(120000) && process.exitCode() == 0);
        image = RuntimeTestTree::readFile(gzip);
    }
    SqfsImageReader reader;
    QVERIFY(!reader.openMemory(reinterpret_cast<const uint8_t*>(image.constData()), size_t(image.size())));
    QVERIFY(!reader.errorMessage().empty());
    // A failed open must leave the reader closed, not half open.
    QVERIFY(!reader.isOpen());
}

void TestSqfsImageReader::rejectsUnsafeNames_data()
{
    // The names that replace an entry's name: a parent reference, a current-directory reference,
    // one with a slash, and one with an embedded NUL.
    QTest::addColumn<QByteArray>("replacement");
    QTest::newRow("dot dot") << QByteArray("..");
    QTest::newRow("dot") << QByteArray(".");
    QTest::newRow("slash") << QByteArray("a/");
    QTest::newRow("NUL") << QByteArray("a\0", 2);
}

void TestSqfsImageReader::rejectsUnsafeNames()
{
    // An uncompressed directory table lets the test rename an entry in place.
    QFETCH(QByteArray, replacement);
    // Two one-byte files, so the directory listing holds "QZ" and "other". With no compression the
    // listing's bytes can be found and edited directly.
    QTemporaryDir work;
    const QString source = work.filePath("src");
    QVERIFY(QDir().mkdir(source));
    QVERIFY(RuntimeTestTree::writeFile(source + "/QZ", "x", 0644));
    QVERIFY(RuntimeTestTree::writeFile(source + "/other", "y", 0644));
    const QString imagePath = work.filePath("names.sqfs");
    QString error;
    QVERIFY2(RuntimeTestTree::makeImage(source, imagePath, {"-noI", "-noD", "-noF", "-noId", "-noX"}, error),
        qPrintable(error));
    QByteArray image = RuntimeTestTree::readFile(imagePath);
    // Offset 72 of the superblock holds the directory table start; the search for "QZ" begins
    // there so it cannot match bytes elsewhere in the image.
    const qint64 directoryTable = qFromLittleEndian<qint64>(image.constData() + 72);
    const int at = image.indexOf("QZ", int(directoryTable));
    QVERIFY(at > 0);
    // Two-byte replacements overwrite "QZ" exactly. "." overwrites only the Q, so the stored name
    // length must shrink to match.
    image.replace(at, replacement.size(), replacement);
    if (replacement.size() == 1)
        image[at - 2] = 0; // the stored name length is one less than the name's

    SqfsImageReader reader;
    QVERIFY2(reader.openMemory(reinterpret_cast<const uint8_t*>(image.constData()), size_t(image.size())),
        reader.errorMessage().c_str());
    SqfsInode root;
    QVERIFY(reader.readRoot(root));
    std::vector<SqfsDirectoryEntry> entries;
    // The open and the root inode are fine; the bad name is only met when the listing is decoded,
    // and the message must mention the name.
    QVERIFY(!reader.listDirectory(root, entries));
    QVERIFY(QString::fromStdString(reader.errorMessage()).contains("name"));

    const QString target = work.filePath("out");
    QVERIFY(QDir().mkdir(target));
    const SqfsExtractResult result = SqfsTreeExtractor::extract(reader, QFile::encodeName(target).toStdString());
    QVERIFY(!result.ok);
    // Extraction must fail before it creates anything in the destination.
    QVERIFY(QDir(target).isEmpty());
    QVERIFY(!QFileInfo::exists(work.filePath("x")));
}

void TestSqfsImageReader::extractionNeverWritesThroughLinks()
{
    // A symlink named like an image entry sits in the destination: extraction
    // must fail on it rather than write into the folder it points at.
    QTemporaryDir work;
    const QString target = work.filePath("out");
    const QString elsewhere = work.filePath("elsewhere");
    QVERIFY(QDir().mkdir(target) && QDir().mkdir(elsewhere));
    // bin is an image directory name, so the destination already holds a symlink named bin that
    // points at a real directory outside it.
    QVERIFY(QFile::link(elsewhere, target + "/bin"));
    // empty names a regular file in the image, and here it is a dangling symlink whose target does
    // not exist yet.
    QVERIFY(QFile::link(work.filePath("victim"), target + "/empty"));

    SqfsImageReader reader;
    QVERIFY(reader.open(QFile::encodeName(m_image).toStdString()));
    const SqfsExtractResult result = SqfsTreeExtractor::extract(reader, QFile::encodeName(target).toStdString());
    QVERIFY(!result.ok);
    QVERIFY(!result.message.empty());
    // Nothing reached the linked directory, and the dangling link's target was not created.
    QVERIFY(QDir(elsewhere).isEmpty());
    QVERIFY(!QFileInfo::exists(work.filePath("victim")));
}

void TestSqfsImageReader::corruptImagesFailCleanly()
{
    // A small image of every entry kind; each damaged copy is read completely
    // and extracted. Nothing may crash (the asan build checks every access);
    // every failure carries a message.
    QTemporaryDir work;
    // One entry of each kind: a directory, a small file, a file of 7,196 bytes (one full
    // 4,096-byte block plus 3,100 more), a symlink and a hard link to the small file.
    const QString source = work.filePath("src");
    QVERIFY(QDir().mkdir(source) && QDir().mkdir(source + "/dir"));
    QVERIFY(RuntimeTestTree::writeFile(source + "/dir/small", "small file\n", 0644));
    QVERIFY(RuntimeTestTree::writeFile(source + "/two-blocks", QByteArray(4096 + 100, 'q') + QByteArray(3000, 'r'), 0755));
    QVERIFY(QFile::link("dir/small", source + "/link"));
    QVERIFY(::link(QFile::encodeName(source + "/dir/small").constData(), QFile::encodeName(source + "/hard").constData()) == 0);
    const QString imagePath = work.filePath("small.sqfs");
    QString error;
    QVERIFY2(RuntimeTestTree::makeImage(source, imagePath, {"-b", "4096"}, error), qPrintable(error));
    const QByteArray original = RuntimeTestTree::readFile(imagePath);
    // bytes_used from the superblock; truncation and bit flips only cover this range.
    const int used = int(qFromLittleEndian<qint64>(original.constData() + 40));

    int failures = 0;
    int attempts = 0;
    // Returns false only when the temporary folder cannot be made or a failure came without a
    // message; the tests count failures but do not require them.
    auto attempt = [&](const QByteArray& image) {
        ++attempts;
        SqfsImageReader reader;
        // attempts has already been incremented, so the thread count cycles 2, 3, 1, 2, … across
        // attempts.
        reader.setDecodeThreads(1 + attempts % 3);
        std::string why;
        bool ok = reader.openMemory(reinterpret_cast<const uint8_t*>(image.constData()), size_t(image.size()));
        why = reader.errorMessage();
        if (ok)
            ok = readEverything(reader, why);
        if (ok) {
            // Damaged names need not be valid text, so the folder is made and
            // removed byte-wise rather than through QString.
            QByteArray out = QFile::encodeName(work.filePath("extract-XXXXXX"));
            // mkdtemp replaces the XXXXXX in the byte array's own buffer, so out then holds the
            // real folder name.
            if (!::mkdtemp(out.data()))
                return false;
            const SqfsExtractResult result = SqfsTreeExtractor::extract(reader, out.toStdString());
            // The folder is removed before the result is checked, so a failed round does not leave
            // files behind.
            RuntimeTestTree::removeTree(out);
            ok = result.ok;
            why = result.message;
        }
        if (!ok) {
            ++failures;
            if (why.empty())
                return false;
        }
        return true;
    };

    // Every length below 200 is tried, then every seventh, which keeps the run short and still
    // reaches the end of the image.
    for (int length = 0; length < used; length += (length < 200 ? 1 : 7)) {
        QVERIFY2(attempt(original.left(length)), qPrintable(QString("truncated to %1").arg(length)));
        // The same, with the superblock claiming the shorter length, so the
        // reader gets past its first check and meets the missing tables.
        if (length >= 96) {
            QByteArray shortened = original.left(length);
            storeLe64(reinterpret_cast<uint8_t*>(shortened.data()) + 40, uint64_t(length));
            QVERIFY2(attempt(shortened), qPrintable(QString("shortened to %1").arg(length)));
        }
    }
    // A fixed-seed linear congruential generator, so every run flips the same bits and a failing
    // round can be reproduced by its number.
    quint32 state = 12345;
    for (int round = 0; round < 4000; ++round) {
        QByteArray image = original;
        const int flips = 1 + round % 3;
        for (int i = 0; i < flips; ++i) {
            state = state * 1664525u + 1013904223u;
            // The position comes from the upper bits of the state, and the bit within the byte
            // from its low three bits. The bytes past used are never touched.
            const int at = int((state >> 8) % quint32(used));
            image[at] = char(image[at] ^ (1 << (state & 7)));
        }
        QVERIFY2(attempt(image), qPrintable(QString("flip round %1").arg(round)));
    }
    // Truncation always fails; most flips are caught by the checks and the
    // xz checksums.
    QVERIFY(failures > attempts / 2);
}

namespace {

// An image whose root holds the names, all naming one file inode (link count 1).
QByteArray oneFileImage(const QByteArray& data, uint64_t fileSize, const std::vector<uint32_t>& words,
    const QStringList& names)
{
    // Every name in the listing points at the same file inode, and the root folder is built from
    // that listing; the link count stays 1 whatever the number of names.
    CraftedImage image(4096);
    const uint64_t start = image.addData(data);
    const uint64_t file = image.addFile(2, start, fileSize, words);
    std::vector<CraftedImage::Entry> entries;
    for (const QString& name : names)
        entries.push_back({name.toStdString(), file, 2, InodeFile});
    const uint64_t root = image.addFolder(1, image.addListing(entries), 3);
    return image.finish(root, 2);
}

} // namespace

void TestSqfsImageReader::blockWords_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QVector<quint32>>("words");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("error");
    const QByteArray block(4096, 'b');
    // 0x01000000 marks a block as stored uncompressed, and the low bits give its length. Here one
    // raw 4,096-byte block sits between two zero words, which are holes.
    QTest::newRow("holes around a raw block") << block << QVector<quint32>{0, 0x01000000u | 4096u, 0} << true
                                              << QString();
    QTest::newRow("all sparse") << QByteArray() << QVector<quint32>{0, 0, 0} << true << QString();
    // A bit that is neither the length nor the uncompressed flag; the word must be refused rather
    // than read as a hole.
    QTest::newRow("stray bit 0x02000000") << QByteArray() << QVector<quint32>{0, 0x02000000u, 0} << false
                                          << "invalid size";
    QTest::newRow("stray top bit") << QByteArray() << QVector<quint32>{0x80000000u, 0, 0} << false << "invalid size";
    // An uncompressed length of 8,192 is larger than the 4,096-byte block size.
    QTest::newRow("stored beyond the block size") << block + block << QVector<quint32>{0x01000000u | 8192u, 0, 0}
                                                  << false << "invalid size";
    // A valid size whose bytes would run past the image's last byte.
    QTest::newRow("stored past the image's end") << QByteArray() << QVector<quint32>{0x01000000u | 4096u, 0, 0}
                                                 << false << "a data block at 0x60 lies outside the image";
}

void TestSqfsImageReader::blockWords()
{
    // A size word of 0 is a hole; any bit outside the size and the
    // uncompressed flag makes the word corrupt, not sparse.
    QFETCH(QByteArray, data);
    QFETCH(QVector<quint32>, words);
    QFETCH(bool, valid);
    QFETCH(QString, error);
    // The file size of 3 × 4,096 matches the three block words in each row.
    const QByteArray image
        = oneFileImage(data, 3 * 4096, std::vector<uint32_t>(words.begin(), words.end()), {"file"});
    // Each case is read once on the calling thread and once with three decoding threads; both must
    // agree.
    for (unsigned threads : {1u, 3u}) {
        SqfsImageReader reader;
        QVERIFY2(reader.openMemory(reinterpret_cast<const uint8_t*>(image.constData()), size_t(image.size())),
            reader.errorMessage().c_str());
        reader.setDecodeThreads(threads);
        SqfsInode file;
        QVERIFY2(reader.lookup("file", file), reader.errorMessage().c_str());
        QByteArray contents;
        int holes = 0;
        // The callback gets a position and either bytes or null for a hole. contents is first
        // resized to the position so each piece lands at its own offset, and holes are filled with
        // zeros.
        const bool read = reader.readFile(file, [&](uint64_t position, const uint8_t* bytes, size_t length) {
            contents.resize(int(position));
            if (bytes)
                contents.append(reinterpret_cast<const char*>(bytes), int(length));
            else
                ++holes, contents.append(QByteArray(int(length), '\0'));
            return true;
        });
        QCOMPARE(read, valid);
        uint64_t stored = 0;
        // storedBytes walks the same block list, so it must accept and refuse the same cases as
        // the read.
        QCOMPARE(reader.storedBytes(file, stored), valid);
        if (!valid) {
            QVERIFY2(QString::fromStdString(reader.errorMessage()).contains(error), reader.errorMessage().c_str());
            // The extraction walks the same list through its read-ahead and
            // must refuse it in the same words.
            QTemporaryDir out;
            const SqfsExtractResult result
                = SqfsTreeExtractor::extract(reader, QFile::encodeName(out.path()).toStdString());
            QVERIFY(!result.ok);
            QVERIFY2(QString::fromStdString(result.message).contains(error), result.message.c_str());
            // A refused list has no contents to compare, so the next thread count is tried.
            continue;
        }
        QCOMPARE(contents.size(), 3 * 4096);
        QCOMPARE(contents.mid(4096, 4096), data.isEmpty() ? QByteArray(4096, '\0') : data);
        // Only the raw block counts as stored bytes; holes add nothing.
        QCOMPARE(stored, uint64_t(data.size()));
        // Neighbouring sparse blocks come as one hole.
        QCOMPARE(holes, data.isEmpty() ? 1 : 2);
    }
}

void TestSqfsImageReader::sharedInodeBecomesHardLink()
{
    // Three names of one inode whose link count says 1: written once, the
    // other two names hard links, as unsquashfs makes them.
    const QByteArray data = QByteArray(4096, 'x');
    // One raw block of 4,096 bytes, named three times in the root.
    const QByteArray image
        = oneFileImage(data, 4096, {0x01000000u | 4096u}, {"first", "second", "third"});
    SqfsImageReader reader;
    QVERIFY(reader.openMemory(reinterpret_cast<const uint8_t*>(image.constData()), size_t(image.size())));
    QTemporaryDir out;
    const SqfsExtractResult result = SqfsTreeExtractor::extract(reader, QFile::encodeName(out.path()).toStdString());
    QVERIFY2(result.ok, result.message.c_str());
    QCOMPARE(result.files, 1ull);
    QCOMPARE(result.hardLinks, 2ull);
    QCOMPARE(result.plannedEntries, 3ull);
    // 2 × 4,096 + 3 × 64 = 8,384. Staying below that shows the shared contents are not counted
    // once per name.
    QVERIFY(result.plannedBytes < 2 * 4096 + 3 * 64);
    struct stat first {}, third {};
    QCOMPARE(::stat(QFile::encodeName(out.filePath("first")).constData(), &first), 0);
    QCOMPARE(::stat(QFile::encodeName(out.filePath("third")).constData(), &third), 0);
    // first and third have one inode number, so they are hard links; second is checked by its
    // contents.
    QCOMPARE(first.st_ino, third.st_ino);
    QCOMPARE(RuntimeTestTree::readFile(out.filePath("second")), data);
}

void TestSqfsImageReader::hugeSparseFileIsAHole()
{
    // 1 GiB of 4 KiB sparse blocks: written as one hole, with the decoding
    // pool idle, and counted as no bytes to store.
    const uint64_t size = 1ull << 30;
    // 2^30 / 4,096 = 262,144 zero block words, and no data in the image.
    const QByteArray image = oneFileImage(QByteArray(), size, std::vector<uint32_t>(size / 4096, 0), {"sparse"});
    SqfsImageReader reader;
    QVERIFY(reader.openMemory(reinterpret_cast<const uint8_t*>(image.constData()), size_t(image.size())));
    reader.setDecodeThreads(4);
    QTemporaryDir out;
    const SqfsExtractResult result = SqfsTreeExtractor::extract(reader, QFile::encodeName(out.path()).toStdString());
    QVERIFY2(result.ok, result.message.c_str());
    // A single hole stores nothing, so the planned byte count stays under 1,024.
    QVERIFY(result.plannedBytes < 1024);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(out.filePath("sparse")).constData(), &st), 0);
    QCOMPARE(uint64_t(st.st_size), size);
    // st_blocks of 0 means the file was written as a hole, not as a billion zero bytes.
    QCOMPARE(qint64(st.st_blocks), qint64(0));
}

void TestSqfsImageReader::overlongBlockListIsCorrupt()
{
    // A size of 2^50 bytes asks for a list of 2^38 block words: corrupt at
    // once, without reading the inode table in search of them.
    const QByteArray image = oneFileImage(QByteArray(), 1ull << 50, {}, {"huge"});
    SqfsImageReader reader;
    QVERIFY(reader.openMemory(reinterpret_cast<const uint8_t*>(image.constData()), size_t(image.size())));
    SqfsInode inode;
    QVERIFY(!reader.lookup("huge", inode));
    QVERIFY2(QString::fromStdString(reader.errorMessage()).contains("corrupt"), reader.errorMessage().c_str());
}

void TestSqfsImageReader::duplicateFilesAreCopies_data()
{
    QTest::addColumn<unsigned>("threads");
    QTest::newRow("calling thread only") << 1u;
    QTest::newRow("4 decoding threads") << 4u;
}

void TestSqfsImageReader::duplicateFilesAreCopies()
{
    // mksquashfs stores duplicate files' blocks once. Each copy must come out
    // as a file of its own with its own mode, also when more contents repeat
    // at once than the extractor keeps files open for, and with holes.
    QFETCH(unsigned, threads);
    // With a umask of 022, file modes that must be restored exactly show whether the extractor
    // overrides the umask. The guard puts the old mask back even when a check fails.
    const mode_t savedMask = ::umask(022);
    auto restoreMask = qScopeGuard([savedMask] { ::umask(savedMask); });
    QTemporaryDir work;
    const QString source = work.filePath("src");
    QVERIFY(QDir().mkdir(source) && QDir().mkdir(source + "/a") && QDir().mkdir(source + "/b"));
    for (int i = 0; i < 80; ++i) {
        // 4,096 copies of one letter, followed by the decimal number i repeated 50 + i times.
        // Every i has different contents, and a and b hold the same contents for each i.
        const QByteArray contents = QByteArray(4096, char('a' + i % 26)) + QByteArray::number(i).repeated(50 + i);
        const QString name = QString("/file-%1").arg(i, 3, 10, QChar('0'));
        QVERIFY(RuntimeTestTree::writeFile(source + "/a" + name, contents, 0644));
        // The copies in b differ from those in a only in mode: 0444 for odd i, 0755 for even i.
        QVERIFY(RuntimeTestTree::writeFile(source + "/b" + name, contents, i % 2 ? 0444 : 0755));
    }
    // Modes that a umask of 022 would narrow, and the set-id bits.
    const QByteArray big = QByteArray(3 * 4096, 'x') + QByteArray(4096, 'y');
    QVERIFY(RuntimeTestTree::writeFile(source + "/big-1", big, 0600));
    QVERIFY(RuntimeTestTree::writeFile(source + "/big-2", big, 0666));
    QVERIFY(RuntimeTestTree::writeFile(source + "/big-3", big, 04755));
    QVERIFY(RuntimeTestTree::writeFile(source + "/group-writable", "g\n", 02775));
    for (const char* name : {"/holes-1", "/holes-2"}) {
        QFile holes(source + name);
        // Seeks to 8,192, writes 4 bytes and grows the file to 20,480 bytes, which leaves holes in
        // blocks 0, 1, 3 and 4.
        QVERIFY(holes.open(QIODevice::WriteOnly) && holes.seek(2 * 4096) && holes.write("data") == 4
            && holes.resize(5 * 4096));
    }
    const QString imagePath = work.filePath("copies.sqfs");
    QString error;
    QVERIFY2(RuntimeTestTree::makeImage(source, imagePath, {"-b", "4096"}, error), qPrintable(error));

    SqfsImageReader reader;
    QVERIFY(reader.open(QFile::encodeName(imagePath).toStdString()));
    reader.setDecodeThreads(threads);
    SqfsInode first, third;
    QVERIFY(reader.lookup("big-1", first) && reader.lookup("big-3", third));
    // The two copies are separate inodes but share one block list start, so mksquashfs stored
    // their blocks once.
    QVERIFY(first.ref != third.ref);
    QCOMPARE(first.file.blocksStart, third.file.blocksStart);

    const QString target = work.filePath("out");
    QVERIFY(QDir().mkdir(target));
    const SqfsExtractResult result = SqfsTreeExtractor::extract(reader, QFile::encodeName(target).toStdString());
    QVERIFY2(result.ok, result.message.c_str());
    // Duplicated contents must become separate files, never hard links.
    QCOMPARE(result.hardLinks, 0ull);
    QVERIFY2(RuntimeTestTree::sameTree(source, target, error), qPrintable(error));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(target + "/holes-2").constData(), &st), 0);
    // Fewer allocated bytes than the 20,480-byte size show the holes survived extraction.
    QVERIFY(qint64(st.st_blocks) * 512 < 5 * 4096);
}

void TestSqfsImageReader::fragmentSizesAreChecked_data()
{
    QTest::addColumn<quint32>("sizeWord");
    QTest::addColumn<bool>("valid");
    // Sizes of fragment table entries: only a raw size between 1 byte and one block is accepted.
    QTest::newRow("100 bytes stored raw") << quint32(0x01000000u | 100u) << true;
    QTest::newRow("size 0") << quint32(0) << false;
    QTest::newRow("raw, 0 bytes") << quint32(0x01000000u) << false;
    QTest::newRow("raw, one byte more than a block") << quint32(0x01000000u | 4097u) << false;
    QTest::newRow("compressed, one byte more than a block") << quint32(4097) << false;
    QTest::newRow("a stray bit") << quint32(0x02000000u | 100u) << false;
}

void TestSqfsImageReader::fragmentSizesAreChecked()
{
    // A file whose whole contents lie in a fragment block, and a fragment
    // table entry of that size word: read and extracted, or refused with a
    // reason that names the fragment table.
    QFETCH(quint32, sizeWord);
    QFETCH(bool, valid);
    // 100 random bytes, less than a block, so the whole file can sit in one fragment.
    const QByteArray tail = SqfsTestTrees::randomBytes(100, 7);
    CraftedImage crafted(4096);
    // The fragment table entry points at the added bytes and carries the row's size word
    // unchanged.
    const uint32_t fragment = crafted.addFragment(crafted.addData(tail), sizeWord);
    const uint64_t file = crafted.addFile(2, 0, uint64_t(tail.size()), {}, 1, 0644, fragment, 0);
    // The root listing holds one entry, tail, pointing at the file inode.
    const uint64_t root = crafted.addFolder(1, crafted.addListing({{"tail", file, 2, InodeFile}}), 3);
    const QByteArray image = crafted.finish(root, 2);
    for (unsigned threads : {1u, 3u}) {
        SqfsImageReader reader;
        QVERIFY2(reader.openMemory(reinterpret_cast<const uint8_t*>(image.constData()), size_t(image.size())),
            reader.errorMessage().c_str());
        reader.setDecodeThreads(threads);
        SqfsInode inode;
        QVERIFY2(reader.lookup("tail", inode), reader.errorMessage().c_str());
        std::vector<uint8_t> contents;
        // The read must succeed or fail as the row says, on both thread counts.
        QCOMPARE(reader.readFile(inode, contents), valid);
        if (valid)
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(contents.data()), int(contents.size())), tail);
        else
            QVERIFY2(QString::fromStdString(reader.errorMessage()).contains("fragment table"), reader.errorMessage().c_str());

        QTemporaryDir out;
        const SqfsExtractResult result = SqfsTreeExtractor::extract(reader, QFile::encodeName(out.path()).toStdString());
        // Extraction must agree with the read, and refuse with a message naming the fragment
        // table.
        QCOMPARE(result.ok, valid);
        if (valid)
            QCOMPARE(RuntimeTestTree::readFile(out.filePath("tail")), tail);
        else
            QVERIFY2(QString::fromStdString(result.message).contains("fragment table"), result.message.c_str());
    }
}

// Runs the tests without a GUI application object. The moc include below is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestSqfsImageReader)
#include "TestSqfsImageReader.moc"
