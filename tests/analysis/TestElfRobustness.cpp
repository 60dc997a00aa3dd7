/*
 * Feeds damaged ELF images and ld.so.cache images to the parsers and checks that every read either
 * succeeds or fails without disturbing what the caller passed in. ELF images come from a system
 * library or from ElfImageBuilder. elfTruncations writes every prefix of an image to a temporary
 * file, and elfByteFlips writes randomly altered copies; each file goes through readsCleanly.
 * Cache images are checked in memory through cacheReadsCleanly, first as prefixes and then as
 * flipped copies. Random changes use a fixed seed, so the round number in a failure message is
 * enough to repeat it.
 */
#include "biz/util/DElfUtil.h"
#include "biz/util/DLdCacheReader.h"
#include "biz/util/DZemboUtil.h"
#include "ElfImageBuilder.h"
#include "LdCacheImageBuilder.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// Put at the front of the needed list before each read; finding it still first afterwards shows
// the parser appended to the list and did not replace it.
const char kSentinel[] = "entry before the call";

// An empty result stands for "could not open", and the tests skip such rows.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the file rather than truncating it: rewriting through truncation
// makes some file systems flush on every close.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile::remove(path);
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Reads the file both ways; a failed read must leave the caller's list alone.
bool readsCleanly(const QString& path)
{
    const std::string name = path.toStdString();
    int type = 0;
    // Neither the return value nor the type is checked. A crash or sanitizer report on these bytes
    // is the only failure this call can show.
    DZemboUtil::getElfFileType(name, type);
    std::vector<std::string> needed{kSentinel};
    const bool ok = DElfUtil::process_file(name.c_str(), needed);
    if (needed.empty() || needed.front() != kSentinel)
        return false;
    // A successful read may add names. A failed read must leave only the sentinel, so a failure
    // that still appended something returns false.
    return ok || needed.size() == 1;
}

bool cacheReadsCleanly(const QByteArray& bytes)
{
    // The cache check works like the ELF check: the caller's entry must keep its value, and a
    // refused image must leave the map at its one entry.
    std::map<std::string, std::string> nameToPath{{"libkeep.so", "/keep"}};
    std::map<std::string, std::string> realToName;
    const bool ok = DLdCacheReader::readCache(
        DByteView(reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<std::size_t>(bytes.size())),
        nameToPath, false, realToName);
    if (nameToPath.at("libkeep.so") != "/keep")
        return false;
    return ok || nameToPath.size() == 1;
}

// Changes 1 to 8 bytes, since bounded(8) yields 0..7. Callers only pass full, non-empty images,
// because empty rows are skipped first.
QByteArray flipped(const QByteArray& original, QRandomGenerator& random, int limit)
{
    QByteArray bytes = original;
    const int flips = 1 + static_cast<int>(random.bounded(8));
    for (int i = 0; i < flips; ++i) {
        // Half of the flips hit the headers, where a change matters most.
        const int range = random.bounded(2) ? qMin(limit, bytes.size()) : bytes.size();
        const int at = static_cast<int>(random.bounded(range));
        // The new byte can equal the old one, so a round may change fewer bytes than it drew.
        bytes[at] = static_cast<char>(random.bounded(256));
    }
    return bytes;
}

} // namespace

// Each test slot takes its rows from the matching _data slot.
class TestElfRobustness : public QObject
{
    Q_OBJECT
private slots:
    void elfTruncations_data();
    void elfTruncations();
    void elfByteFlips_data();
    void elfByteFlips();
    void cacheTruncationsAndFlips_data();
    void cacheTruncationsAndFlips();
};

void TestElfRobustness::elfTruncations_data()
{
    QTest::addColumn<QByteArray>("image");
    // If the library is missing the row is empty, and the test skips it.
    QTest::newRow("libdl.so.2") << readAll("/usr/lib/x86_64-linux-gnu/libdl.so.2");
    ElfImageBuilder::Spec be32;
    be32.is64 = false;
    be32.bigEndian = true;
    be32.needed = {"liba.so.1", "libb.so.2"};
    QTest::newRow("32-bit big-endian") << ElfImageBuilder::build(be32);
    // Reuses the same spec with withSections cleared, so the needed names are the same in both
    // rows.
    be32.withSections = false;
    QTest::newRow("32-bit big-endian without sections") << ElfImageBuilder::build(be32);
}

// Every prefix of the file, from the whole file down to nothing.
void TestElfRobustness::elfTruncations()
{
    QFETCH(QByteArray, image);
    if (image.isEmpty())
        QSKIP("library not present on this system");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("lib.so");
    QVERIFY(writeFile(path, image));
    // Counts down from the full size to 0 inclusive, so a 5000-byte image gives 5001 reads; the
    // failure message names the length.
    for (qint64 length = image.size(); length >= 0; --length) {
        // Shrinks the same file in place, so each pass drops one more byte from the end.
        QVERIFY(::truncate(path.toLocal8Bit().constData(), length) == 0);
        QVERIFY2(readsCleanly(path), qPrintable(QString::number(length)));
    }
}

void TestElfRobustness::elfByteFlips_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("headerBytes");
    QTest::newRow("libdl.so.2") << readAll("/usr/lib/x86_64-linux-gnu/libdl.so.2") << 1024;
    ElfImageBuilder::Spec le32;
    le32.is64 = false;
    le32.needed = {"liba.so.1", "libb.so.2", "libc.so.6"};
    QTest::newRow("32-bit little-endian") << ElfImageBuilder::build(le32) << 256;
}

void TestElfRobustness::elfByteFlips()
{
    QFETCH(QByteArray, image);
    QFETCH(int, headerBytes);
    if (image.isEmpty())
        QSKIP("library not present on this system");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("lib.so");
    // The fixed seed makes the sequence of altered images the same on every run.
    QRandomGenerator random(20260414);
    // Each round starts from the original image, so damage does not pile up across rounds.
    for (int round = 0; round < 3000; ++round) {
        QVERIFY(writeFile(path, flipped(image, random, headerBytes)));
        QVERIFY2(readsCleanly(path), qPrintable(QString::number(round)));
    }
}

void TestElfRobustness::cacheTruncationsAndFlips_data()
{
    QTest::addColumn<QByteArray>("cache");
    QTest::addColumn<int>("step");
    const LdCacheImageBuilder::Entries entries = {{"libc.so.6", "/lib/x86_64-linux-gnu/libc.so.6"},
                                                  {"libz.so.1", "/lib/x86_64-linux-gnu/libz.so.1"},
                                                  {"libm.so.6", "/lib/x86_64-linux-gnu/libm.so.6"}};
    // Built images are tried at every length. The real cache, which can be large, is cut in steps
    // of 37: a 1000-byte file gives lengths 1000, 963, … down to 1, which is 28 reads, and length
    // 0 is never reached.
    QTest::newRow("new layout") << LdCacheImageBuilder::newLayout(entries) << 1;
    QTest::newRow("old layout") << LdCacheImageBuilder::oldLayout(entries) << 1;
    QTest::newRow("new inside old") << LdCacheImageBuilder::oldWithNewInside(entries) << 1;
    QTest::newRow("/etc/ld.so.cache") << readAll("/etc/ld.so.cache") << 37;
}

void TestElfRobustness::cacheTruncationsAndFlips()
{
    QFETCH(QByteArray, cache);
    QFETCH(int, step);
    if (cache.isEmpty())
        QSKIP("no cache file on this system");
    for (int length = cache.size(); length >= 0; length -= step) {
        // A copy of exactly this length, so the sanitizer sees any read past it.
        const QByteArray prefix(cache.constData(), length);
        QVERIFY2(cacheReadsCleanly(prefix), qPrintable(QString::number(length)));
    }
    // The same seed as the ELF test. Half of the flips land in the first 64 bytes.
    QRandomGenerator random(20260414);
    for (int round = 0; round < 2000; ++round)
        QVERIFY2(cacheReadsCleanly(flipped(cache, random, 64)), qPrintable(QString::number(round)));
}

QTEST_GUILESS_MAIN(TestElfRobustness)
#include "TestElfRobustness.moc"
