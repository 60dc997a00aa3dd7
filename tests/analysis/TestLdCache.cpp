/*
 * Checks DLdCacheReader::readCache and DElfUtil::print_cache against caches written by ldconfig
 * and against crafted images from LdCacheImageBuilder. readWith runs the reader on some bytes and
 * returns the map it started with, so a row can check both what was added and that a refused image
 * added nothing. Real caches are compared with the ldconfig -p listing. Crafted rows patch counts,
 * string offsets, terminators and the magic. Further tests cover caller precedence, empty or
 * missing files, and resolving real paths.
 */
#include "AnalysisTestUtil.h"
#include "biz/util/DElfUtil.h"
#include "biz/util/DLdCacheReader.h"
#include "LdCacheImageBuilder.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <map>

using StringMap = std::map<std::string, std::string>;
// Registers the map type so it can serve as a QTest data column.
Q_DECLARE_METATYPE(StringMap)

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// start is taken by value and returned, so every call works on its own copy. readCache gets false
// and a fresh reverse map, which is then thrown away.
StringMap readWith(const QByteArray& bytes, bool* accepted = nullptr, StringMap start = {})
{
    StringMap realToName;
    const bool ok = DLdCacheReader::readCache(
        DByteView(reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<std::size_t>(bytes.size())),
        start, false, realToName);
    if (accepted)
        *accepted = ok;
    return start;
}

} // namespace

class TestLdCache : public QObject
{
    Q_OBJECT
private slots:
    void againstLdconfig_data();
    void againstLdconfig();
    void crafted_data();
    void crafted();
    void callerEntriesWin();
    void emptyAndMissingFiles();
    void realPaths();
};

void TestLdCache::againstLdconfig_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("new") << QStringLiteral("new");
    QTest::newRow("old") << QStringLiteral("old");
    QTest::newRow("compat") << QStringLiteral("compat");
}

// Every name that ldconfig -p lists maps to the path of its first entry.
void TestLdCache::againstLdconfig()
{
    QFETCH(QString, format);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString cache = dir.filePath("ld.so.cache");
    int status = 0;
    // Asks ldconfig to write a cache in the requested format to the temporary file. Without the
    // needed rights it fails and the test skips.
    AnalysisTestUtil::runTool("ldconfig", {"-X", "-C", cache, "-c", format}, &status);
    if (status != 0 || !QFile::exists(cache))
        QSKIP("ldconfig could not write a cache file here (needs root)");

    const QString listing = AnalysisTestUtil::runTool("ldconfig", {"-p", "-C", cache}, &status);
    QCOMPARE(status, 0);
    StringMap expected;
    // Matches listing lines of the form tab, name, a parenthesised part, then "=> path". emplace
    // keeps the first path for a repeated name, which is the first-entry rule under test.
    const QRegularExpression line(QStringLiteral("^\\t(\\S+) \\(.*\\) => (.+)$"));
    for (const QString& text : listing.split('\n')) {
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch())
            expected.emplace(match.captured(1).toStdString(), match.captured(2).toStdString());
    }
    // Guards against a listing the pattern failed to parse, which would otherwise compare two
    // empty maps as equal.
    QVERIFY(expected.size() > 10);

    StringMap nameToPath;
    StringMap realToName;
    DElfUtil::print_cache(cache.toLocal8Bit().constData(), nameToPath, false, realToName);
    QCOMPARE(nameToPath, expected);
    // With false passed, the reverse map stays empty.
    QVERIFY(realToName.empty());
}

void TestLdCache::crafted_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<StringMap>("expected");

    // libc.so.6 appears twice, so which entry wins is visible in the result.
    const LdCacheImageBuilder::Entries twoLibcs = {{"libc.so.6", "/lib/x86_64-linux-gnu/libc.so.6"},
                                                   {"libc.so.6", "/lib32/libc.so.6"},
                                                   {"libz.so.1", "/lib/libz.so.1"}};
    const StringMap firstWins = {{"libc.so.6", "/lib/x86_64-linux-gnu/libc.so.6"}, {"libz.so.1", "/lib/libz.so.1"}};
    QTest::newRow("new: first entry of a name wins") << LdCacheImageBuilder::newLayout(twoLibcs) << true << firstWins;
    QTest::newRow("old: first entry of a name wins") << LdCacheImageBuilder::oldLayout(twoLibcs) << true << firstWins;
    QTest::newRow("old with 0 entries and a new layout at 16")
        << LdCacheImageBuilder::oldWithNewInside(twoLibcs) << true << firstWins;

    QByteArray overCount = LdCacheImageBuilder::oldLayout(twoLibcs);
    const std::uint32_t tooMany = 1000;
    // Overwrites the four bytes at offset 12 in host byte order; this row treats them as the entry
    // count, and 1000 entries cannot fit in the image.
    overCount.replace(12, 4, reinterpret_cast<const char*>(&tooMany), 4);
    QTest::newRow("old: count past the end") << overCount << false << StringMap{};

    QByteArray newOverCount = LdCacheImageBuilder::newLayout(twoLibcs);
    newOverCount.replace(20, 4, reinterpret_cast<const char*>(&tooMany), 4);
    QTest::newRow("new: count past the end") << newOverCount << false << StringMap{};

    QByteArray farString = LdCacheImageBuilder::newLayout(twoLibcs);
    const std::uint32_t far = 0x7fffffff;
    // 48 + 24·2 + 8 = 104, the word this row names as a path offset, set to 0x7fffffff so it
    // points far past the end.
    farString.replace(48 + 24 * 2 + 8, 4, reinterpret_cast<const char*>(&far), 4);
    QTest::newRow("new: a path offset past the end") << farString << false << StringMap{};

    QByteArray oldFar = LdCacheImageBuilder::oldLayout(twoLibcs);
    oldFar.replace(16 + 4, 4, reinterpret_cast<const char*>(&far), 4);
    QTest::newRow("old: a name offset past the end") << oldFar << false << StringMap{};

    QByteArray unterminated = LdCacheImageBuilder::newLayout(twoLibcs);
    // Drops the final byte, which per the row name is the last string's terminator.
    unterminated.chop(1);
    QTest::newRow("last string without its NUL") << unterminated << false << StringMap{};

    QTest::newRow("foreign magic") << QByteArray("glibc-ld.so.cache2.0 and then some") << false << StringMap{};
    // Eleven bytes, under the 16-byte length the row names.
    QTest::newRow("shorter than 16 bytes") << QByteArray("ld.so-1.7.0") << false << StringMap{};
}

void TestLdCache::crafted()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    QFETCH(StringMap, expected);
    // Starts as the opposite of the expected value, so a reader that never sets the flag still
    // fails the comparison.
    bool ok = !accepted;
    QCOMPARE(readWith(bytes, &ok), expected);
    QCOMPARE(ok, accepted);

    // Refused files leave a caller's map exactly as it was.
    const StringMap start = {{"libkeep.so", "/keep/libkeep.so"}};
    StringMap merged = readWith(bytes, nullptr, start);
    StringMap expectedMerged = expected;
    // insert does not overwrite existing keys. Since libkeep.so is in no expected map, the result
    // is the expected entries plus the caller's one.
    expectedMerged.insert(start.begin(), start.end());
    QCOMPARE(merged, expectedMerged);
}

void TestLdCache::callerEntriesWin()
{
    const QByteArray bytes = LdCacheImageBuilder::newLayout({{"libc.so.6", "/from/cache/libc.so.6"}});
    // The caller's entry for the same name is kept over the cache's.
    const StringMap result = readWith(bytes, nullptr, {{"libc.so.6", "/caller/libc.so.6"}});
    QCOMPARE(result.at("libc.so.6"), std::string("/caller/libc.so.6"));
}

void TestLdCache::emptyAndMissingFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString empty = dir.filePath("empty.cache");
    QVERIFY(writeFile(empty, QByteArray()));
    StringMap nameToPath{{"a", "b"}};
    StringMap realToName;
    // An empty file, a missing path and a directory; none of them changes either map, even with
    // the flag set to true.
    DElfUtil::print_cache(empty.toLocal8Bit().constData(), nameToPath, true, realToName);
    DElfUtil::print_cache(dir.filePath("missing").toLocal8Bit().constData(), nameToPath, true, realToName);
    DElfUtil::print_cache(dir.path().toLocal8Bit().constData(), nameToPath, true, realToName);
    QCOMPARE(nameToPath, (StringMap{{"a", "b"}}));
    QVERIFY(realToName.empty());
}

void TestLdCache::realPaths()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The temporary folder may sit behind a link, and the reverse map is keyed by the resolved
    // path.
    const std::string real = AnalysisTestUtil::realPath(dir.path().toStdString());
    QVERIFY(writeFile(dir.filePath("libz.so.1.2.11"), "not really a library"));
    // libz.so.1 links to the real file; libgone.so.3 has no file at all.
    QVERIFY(QFile::link(dir.filePath("libz.so.1.2.11"), dir.filePath("libz.so.1")));
    const QString cache = dir.filePath("ld.so.cache");
    QVERIFY(writeFile(cache, LdCacheImageBuilder::oldWithNewInside(
                                 {{"libz.so.1", dir.filePath("libz.so.1").toStdString()},
                                  {"libgone.so.3", dir.filePath("libgone.so.3").toStdString()}})));

    StringMap nameToPath;
    StringMap realToName;
    DElfUtil::print_cache(cache.toLocal8Bit().constData(), nameToPath, true, realToName);
    // Both names are still mapped, but only the existing library gets a reverse entry, keyed by
    // its resolved target.
    QCOMPARE(nameToPath.size(), std::size_t(2));
    QCOMPARE(nameToPath.at("libgone.so.3"), dir.filePath("libgone.so.3").toStdString());
    QCOMPARE(realToName, (StringMap{{real + "/libz.so.1.2.11", "libz.so.1"}}));
}

QTEST_GUILESS_MAIN(TestLdCache)
#include "TestLdCache.moc"
