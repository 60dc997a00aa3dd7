// Extraction against unsquashfs on the same images: trees generated from a
// fixed seed with every kind of entry, duplicates that keep fragment blocks
// waiting, holes, hard links and narrowed modes, packed by mksquashfs at
// several block sizes and fragment settings, and extracted with one decoding
// thread and with several. Whatever unsquashfs makes of an image, extraction
// must make entry by entry, also under a default ACL and with few descriptors.

#include "RuntimeTestTree.h"
#include "lib/squashfs/SqfsImageReader.h"
#include "lib/squashfs/SqfsTreeExtractor.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <random>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sqfsfmt;

namespace {

constexpr int kKiB = 1024;
constexpr int kMiB = 1024 * 1024;

// Mostly one repeated letter, which xz packs fast, with random bytes at the
// start of every 512, so that no two files or offsets agree by chance.
QByteArray mixedBytes(std::mt19937& random, int size)
{
    QByteArray data(size, char('a' + random() % 26));
    for (int at = 0; at < size; at += 512)
        for (int i = at; i < std::min(size, at + 16); ++i)
            data[i] = char(random());
    return data;
}

template <typename Choices>
auto pick(std::mt19937& random, const Choices& choices) -> decltype(choices.at(0))
{
    return choices.at(int(random() % unsigned(choices.size())));
}

int between(std::mt19937& random, int low, int high)
{
    return low + int(random() % unsigned(high - low));
}

class TreeMaker {
public:
    TreeMaker(const QString& root, unsigned seed) : m_root(root), m_random(seed) {}

    bool folder(const QString& path, int mode)
    {
        m_folderModes.insert(path, mode);
        m_folders << path;
        return QDir().mkdir(m_root + "/" + path);
    }
    bool file(const QString& path, const QByteArray& contents, int mode)
    {
        m_files << path;
        return RuntimeTestTree::writeFile(m_root + "/" + path, contents, mode);
    }
    // Data at the given offsets, holes between them and up to size.
    bool sparseFile(const QString& path, const QVector<QPair<qint64, QByteArray>>& pieces, qint64 size, int mode)
    {
        QFile out(m_root + "/" + path);
        if (!out.open(QIODevice::WriteOnly))
            return false;
        for (const auto& piece : pieces)
            if (!out.seek(piece.first) || out.write(piece.second) != piece.second.size())
                return false;
        m_files << path;
        return out.resize(size) && setMode(path, mode);
    }
    bool setMode(const QString& path, int mode)
    {
        return ::chmod(QFile::encodeName(m_root + "/" + path).constData(), mode_t(mode)) == 0;
    }
    bool hardLink(const QString& existing, const QString& path)
    {
        return ::link(QFile::encodeName(m_root + "/" + existing).constData(),
                   QFile::encodeName(m_root + "/" + path).constData()) == 0;
    }
    bool symlink(const QByteArray& target, const QString& path)
    {
        return ::symlink(target.constData(), QFile::encodeName(m_root + "/" + path).constData()) == 0;
    }
    // Folders get their modes last, deepest first, so that filling them
    // never depends on what the modes allow.
    bool lockFolders()
    {
        for (int i = m_folders.size() - 1; i >= 0; --i)
            if (!setMode(m_folders.at(i), m_folderModes.value(m_folders.at(i))))
                return false;
        return true;
    }

    QString m_root;
    std::mt19937 m_random;
    QStringList m_folders;
    QStringList m_files;
    QMap<QString, int> m_folderModes;
};

const QVector<int> kFileModes{0644, 0600, 0640, 0750, 0444, 0711, 0755, 0400, 0, 04755, 02750};
const QVector<int> kFolderModes{0755, 0750, 0711, 0700, 0555, 0500, 0775};

// A tree of every kind of entry from the seed. The files of a/ come first in
// the image, duplicates of them in b/ next, between entries that need no
// reading and new files, and in z/ last, so that the fragment blocks of a/
// wait for their readers through most of the extraction. Whole blocks and
// holes are measured in blockSize.
bool makeGeneratedTree(const QString& root, unsigned seed, int blockSize)
{
    TreeMaker tree(root, seed);
    std::mt19937& random = tree.m_random;
    bool ok = true;
    for (const char* path : {"a", "b", "d", "d/deep", "d/deep/er", "m", "m/x", "m/empty", "z", "z/locked-empty", "z/y"})
        ok = ok && tree.folder(path, pick(random, kFolderModes));
    const QStringList folders{"", "d", "d/deep", "d/deep/er", "m", "m/x", "z", "z/y"};

    // Files whose tails wait in fragment blocks for their copies. At 1 MiB
    // each tail has a block of its own, and together they fill the 24 MiB
    // of fragment blocks that extraction keeps for later readers, each with
    // a copy in b/ before the next file that needs a new block.
    const bool large = blockSize >= kMiB;
    const int waiting = large ? 24 : between(random, 40, 60);
    const int waitingLow = large ? blockSize / 2 + 20000 : std::min(90000, 3 * blockSize) / 5;
    const int waitingHigh = large ? blockSize / 2 + 100000 : std::min(90000, 3 * blockSize);
    QVector<QByteArray> waitingContents;
    for (int i = 0; ok && i < waiting; ++i) {
        waitingContents << mixedBytes(random, between(random, waitingLow, waitingHigh));
        ok = tree.file(QString("a/w-%1").arg(i, 3, 10, QChar('0')), waitingContents.last(), pick(random, kFileModes));
    }
    for (int i = 0; ok && i < waiting; ++i) {
        const QString name = QString("w-%1").arg(i, 3, 10, QChar('0'));
        if (large || random() % 3)
            ok = tree.file("b/" + name, waitingContents.at(i), pick(random, kFileModes));
        const int extra = int(random() % 8);
        if (ok && extra == 0)
            ok = tree.symlink("../a/" + name.toUtf8(), "b/" + name + "-link");
        else if (ok && extra == 1)
            ok = tree.file("b/" + name + "-empty", QByteArray(), pick(random, kFileModes));
        else if (ok && extra == 2)
            ok = tree.sparseFile("b/" + name + "-hole", {}, 2 * qint64(blockSize), pick(random, kFileModes));
        else if (ok && extra == 3 && !large)
            ok = tree.file("b/" + name + "-new", mixedBytes(random, between(random, waitingLow, waitingHigh)),
                pick(random, kFileModes));
        if (ok && random() % 5)
            ok = tree.file((random() % 4 ? "z/" : "z/y/") + name + "-copy", waitingContents.at(i),
                pick(random, kFileModes));
    }
    // Too large for the room left in the last block: it needs a new one.
    ok = ok && tree.file("b/x-new", mixedBytes(random, between(random, waitingLow, waitingHigh)), pick(random, kFileModes));

    // Small files, some of them duplicates of each other, and empty ones.
    QVector<QByteArray> small;
    for (int i = 0; ok && i < 60; ++i) {
        const int kind = int(random() % 4);
        const int size = kind == 0 ? between(random, 1, 100)
            : kind == 1            ? between(random, 100, 4000)
                                   : between(random, 4000, std::min(40000, 3 * blockSize));
        QByteArray contents = !small.isEmpty() && random() % 4 == 0 ? pick(random, small) : mixedBytes(random, size);
        small << contents;
        ok = tree.file(QString("%1/small-%2").arg(pick(random, folders)).arg(i), contents, pick(random, kFileModes));
    }
    for (int i = 0; ok && i < 6; ++i)
        ok = tree.file(QString("%1/empty-%2").arg(pick(random, folders)).arg(i), QByteArray(), pick(random, kFileModes));

    // Duplicates without holes: whole blocks, and whole 4 KiB blocks that
    // larger blocks keep as a fragment.
    const QByteArray whole = mixedBytes(random, blockSize * (blockSize < kMiB ? 4 : 1));
    const QByteArray wholeSmall = mixedBytes(random, 3 * 4 * kKiB);
    for (const char* path : {"d/whole", "m/whole", "z/whole", "z/y/whole"})
        ok = ok && tree.file(path, whole, pick(random, kFileModes));
    for (const char* path : {"d/deep/whole-small", "m/x/whole-small", "z/whole-small"})
        ok = ok && tree.file(path, wholeSmall, pick(random, kFileModes));

    // Duplicates with holes, a file of nothing but a hole, and one with the
    // same data as the duplicates but its holes elsewhere.
    const QByteArray head = mixedBytes(random, between(random, 1, blockSize + blockSize / 2));
    const QByteArray middle = mixedBytes(random, between(random, 1, 9000));
    const qint64 middleAt = 3 * qint64(blockSize) + between(random, 0, blockSize);
    const qint64 sparseSize = 6 * qint64(blockSize) + between(random, 0, blockSize);
    for (const char* path : {"d/sparse", "m/sparse", "z/y/sparse"})
        ok = ok && tree.sparseFile(path, {{0, head}, {middleAt, middle}}, sparseSize, pick(random, kFileModes));
    ok = ok && tree.sparseFile("m/sparse-elsewhere", {{blockSize, head}, {middleAt + blockSize, middle}},
                   sparseSize + blockSize, 0644);
    for (const char* path : {"d/deep/hole", "z/hole"})
        ok = ok && tree.sparseFile(path, {}, 2 * qint64(blockSize) + between(random, 0, blockSize),
                       pick(random, kFileModes));

    // Symlinks of every sort, one of them hard-linked.
    ok = ok && tree.symlink("small-1", "d/to-sibling") && tree.symlink("../m", "d/to-folder")
        && tree.symlink("/etc/passwd", "m/absolute") && tree.symlink("nowhere/at/all", "z/dangling")
        && tree.symlink(QByteArray(200, 'l') + "/end", "z/long-target")
        && tree.symlink("name with spaces", "m/x/spaced");

    // Hard links into other folders: to duplicates, sparse and empty files, a symlink.
    QStringList linked = tree.m_files;
    std::shuffle(linked.begin(), linked.end(), random);
    for (int i = 0; ok && i < 8; ++i)
        ok = tree.hardLink(linked.at(i), QString("%1/hard-%2").arg(pick(random, folders)).arg(i));
    ok = ok && tree.hardLink("d/sparse", "z/hard-sparse") && tree.hardLink("z/whole", "d/deep/er/hard-whole")
        && tree.hardLink("m/absolute", "z/y/hard-symlink");
    for (const QString& path : tree.m_files)
        if (path.contains("empty-")) {
            ok = ok && tree.hardLink(path, "m/hard-empty");
            break;
        }
    return ok && tree.lockFolders();
}

// Files in three folders of the top, one of b/ a hard link to a file of a/,
// and files after it in b/ and c/, which are written while the folder of
// the link's first copy may still be held.
bool makeLinkedTree(const QString& root, unsigned seed)
{
    TreeMaker tree(root, seed);
    bool ok = tree.folder("a", 0755) && tree.folder("b", 0755) && tree.folder("c", 0755);
    for (int i = 0; ok && i < 3; ++i)
        ok = tree.file(QString("a/first-%1").arg(i), mixedBytes(tree.m_random, 3000 + i), 0644);
    ok = ok && tree.hardLink("a/first-1", "b/0-link");
    for (int i = 0; ok && i < 4; ++i) {
        ok = tree.file(QString("b/after-%1").arg(i), mixedBytes(tree.m_random, 5000 + i), 0640)
            && tree.file(QString("c/after-%1").arg(i), mixedBytes(tree.m_random, 7000 + i), 0600);
    }
    return ok && tree.lockFolders();
}

QString blockName(int blockSize)
{
    return blockSize >= kMiB ? QString("%1 MiB").arg(blockSize / kMiB) : QString("%1 KiB").arg(blockSize / kKiB);
}

// Extracts in a child whose open-file limit is limit, with nothing open but
// its standard streams and the pipe back; an empty message when it succeeded.
QString extractWithFewDescriptors(const QString& image, const QString& target, unsigned threads, rlim_t limit)
{
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child < 0)
        return "cannot fork";
    if (child == 0) {
        const int report = 3;
        if (::dup2(channel[1], report) != report || ::close_range(report + 1, ~0u, 0) != 0)
            ::_exit(2);
        std::string message;
        const struct rlimit few = {limit, limit};
        SqfsImageReader reader;
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0) {
            message = "cannot lower the open-file limit";
        } else if (!reader.open(QFile::encodeName(image).toStdString())) {
            message = reader.errorMessage();
        } else {
            reader.setDecodeThreads(threads);
            const SqfsExtractResult result = SqfsTreeExtractor::extract(reader, QFile::encodeName(target).toStdString());
            if (!result.ok)
                message = result.message.empty() ? "failed without a message" : result.message;
        }
        const ssize_t written = ::write(report, message.data(), message.size());
        ::_exit(written == ssize_t(message.size()) && message.empty() ? 0 : 1);
    }
    ::close(channel[1]);
    QByteArray message;
    QDeadlineTimer deadline(120000);
    bool ended = false;
    while (!ended && !deadline.hasExpired()) {
        struct pollfd wait = {channel[0], POLLIN, 0};
        if (::poll(&wait, 1, 200) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
        if (n > 0)
            message.append(buffer, int(n));
        ended = n == 0 || (n < 0 && errno != EINTR);
    }
    ::close(channel[0]);
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = ::waitpid(child, &status, WNOHANG)) == 0 && !deadline.hasExpired())
        QThread::msleep(20);
    if (reaped != child) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return "the extraction did not end";
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return QString();
    return message.isEmpty() ? QString("the child ended with status %1").arg(status) : QString::fromUtf8(message);
}

} // namespace

class TestExtractionAgainstUnsquashfs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void sameAsUnsquashfs_data();
    void sameAsUnsquashfs();

private:
    // The image of a row and unsquashfs's tree of it, made once for all its rows.
    bool prepare(const QString& layout, unsigned seed, int blockSize, const QString& fragments, int count, int size,
        QString& image, QString& reference, QString& error);

    QTemporaryDir m_work;
    QMap<QString, QPair<QString, QString>> m_images;
};

void TestExtractionAgainstUnsquashfs::initTestCase()
{
    QVERIFY(m_work.isValid());
}

void TestExtractionAgainstUnsquashfs::sameAsUnsquashfs_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<unsigned>("seed"); // of the generated layout
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<QString>("fragments");
    QTest::addColumn<int>("count"); // files of the twice layout
    QTest::addColumn<int>("size");  // their size
    QTest::addColumn<unsigned>("threads");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<int>("descriptors"); // the open-file limit; 0 leaves it

    unsigned seed = 1;
    for (int blockSize : {4 * kKiB, 128 * kKiB, kMiB}) {
        for (const QString& fragments : {QString(), QString("-no-fragments"), QString("-always-use-fragments")}) {
            for (unsigned threads : {1u, 4u}) {
                QTest::addRow("seed %u, %s, %s, %u thread%s", seed, qPrintable(blockName(blockSize)),
                    fragments.isEmpty() ? "default fragments" : qPrintable(fragments), threads, threads > 1 ? "s" : "")
                    << "generated" << seed << blockSize << fragments << 0 << 0 << threads << "plain" << 0;
            }
            ++seed;
        }
    }
    for (unsigned threads : {1u, 4u}) {
        QTest::addRow("192 files twice, 128 KiB, %u thread%s", threads, threads > 1 ? "s" : "")
            << "twice" << 0u << 128 * kKiB << QString() << 192 << 100000 << threads << "plain" << 0;
        QTest::addRow("24 files twice, 1 MiB, %u thread%s", threads, threads > 1 ? "s" : "")
            << "twice" << 0u << kMiB << QString() << 24 << 540000 << threads << "plain" << 0;
    }
    QTest::newRow("default ACL on the folder") << "generated" << 4u << 128 * kKiB << QString() << 0 << 0 << 4u << "acl" << 0;
    QTest::newRow("40 open files at most")
        << "twice" << 0u << 4 * kKiB << QString() << 80 << 4 * kKiB << 4u << "plain" << 40;
    // The folder of a hard link's first copy is held for the next link into
    // it, and must be given back when descriptors run out.
    QTest::newRow("a hard link across folders, 8 open files at most")
        << "linked" << 5u << 128 * kKiB << QString() << 0 << 0 << 1u << "plain" << 8;
}

bool TestExtractionAgainstUnsquashfs::prepare(const QString& layout, unsigned seed, int blockSize,
    const QString& fragments, int count, int size, QString& image, QString& reference, QString& error)
{
    const QString key
        = QString("%1-%2-%3%4-%5x%6").arg(layout).arg(seed).arg(blockSize).arg(fragments).arg(count).arg(size);
    if (m_images.contains(key)) {
        image = m_images.value(key).first;
        reference = m_images.value(key).second;
        return true;
    }
    const QString source = m_work.filePath(key + "-source");
    image = m_work.filePath(key + ".sqfs");
    reference = m_work.filePath(key + "-unsquashfs");
    if (!QDir().mkdir(source)) {
        error = "cannot make " + source;
        return false;
    }
    const bool made
        = layout == "twice" ? RuntimeTestTree::makeDuplicatedTree(source, count, size, error)
        : layout == "linked" ? makeLinkedTree(source, seed)
                             : makeGeneratedTree(source, seed, blockSize);
    if (!made) {
        if (error.isEmpty())
            error = "cannot make the tree in " + source;
        return false;
    }
    QStringList options{"-b", QString::number(blockSize), "-no-xattrs"};
    if (!fragments.isEmpty())
        options << fragments;
    if (!RuntimeTestTree::makeImage(source, image, options, error) || !RuntimeTestTree::unpackImage(image, reference, error))
        return false;
    RuntimeTestTree::removeTree(QFile::encodeName(source));
    m_images.insert(key, {image, reference});
    return true;
}

void TestExtractionAgainstUnsquashfs::sameAsUnsquashfs()
{
    QFETCH(QString, layout);
    QFETCH(unsigned, seed);
    QFETCH(int, blockSize);
    QFETCH(QString, fragments);
    QFETCH(int, count);
    QFETCH(int, size);
    QFETCH(unsigned, threads);
    QFETCH(QString, setting);
    QFETCH(int, descriptors);
    // Modes that a umask of 022 lets through are the ones a default ACL
    // still narrows.
    const mode_t savedMask = ::umask(022);
    auto restoreMask = qScopeGuard([savedMask] { ::umask(savedMask); });

    QString image, reference, error;
    QVERIFY2(prepare(layout, seed, blockSize, fragments, count, size, image, reference, error), qPrintable(error));

    QTemporaryDir work(m_work.filePath("out-XXXXXX"));
    QVERIFY(work.isValid());
    QString parent = work.path();
    if (setting == "acl") {
        parent = work.filePath("acl");
        QVERIFY(QDir().mkdir(parent));
        QProcess setfacl;
        setfacl.setProcessChannelMode(QProcess::MergedChannels);
        setfacl.start("setfacl", {"-d", "-m", "u::rw-,g::r-x,o::---", parent});
        QVERIFY2(setfacl.waitForFinished(60000) && setfacl.exitStatus() == QProcess::NormalExit
                && setfacl.exitCode() == 0,
            qPrintable("setfacl failed: " + QString::fromLocal8Bit(setfacl.readAll()) + setfacl.errorString()));
        // The file system applies it, or the row would prove nothing.
        const QByteArray probe = QFile::encodeName(parent + "/probe");
        const int fd = ::open(probe.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0755);
        QVERIFY(fd >= 0);
        struct stat st {};
        QCOMPARE(::fstat(fd, &st), 0);
        ::close(fd);
        QCOMPARE(int(st.st_mode & 07777), 0650);
        QCOMPARE(::unlink(probe.constData()), 0);
    }
    const QString target = parent + "/out";
    QVERIFY(QDir().mkdir(target));

    if (descriptors > 0) {
        const QString message = extractWithFewDescriptors(image, target, threads, rlim_t(descriptors));
        QVERIFY2(message.isEmpty(), qPrintable(message));
    } else {
        SqfsImageReader reader;
        QVERIFY2(reader.open(QFile::encodeName(image).toStdString()), reader.errorMessage().c_str());
        reader.setDecodeThreads(threads);
        const SqfsExtractResult result = SqfsTreeExtractor::extract(reader, QFile::encodeName(target).toStdString());
        QVERIFY2(result.ok, result.message.c_str());
        QVERIFY(result.skipped.empty());
    }
    QVERIFY2(RuntimeTestTree::sameTree(reference, target, error), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestExtractionAgainstUnsquashfs)
#include "TestExtractionAgainstUnsquashfs.moc"
