// SOURCE_DATE_EPOCH: decimal digits up to 4294967295 set the creation time
// and cap every entry's time; anything else fails the build.

#include "lib/squashfs/SqfsFormat.h"
#include "SqfsTestTrees.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <utime.h>

using namespace SqfsTestTrees;

namespace {

// The modification time given to the packed file lies between the "1000" and "1600000000" rows, so
// the first caps it and the second leaves it as it is.
constexpr qint64 kFileTime = 1500000000;

qint64 entryTime(const QString& image, const QString& path)
{
    const ToolResult result = run("rdsquashfs", {"-s", path, image});
    // Takes the number in parentheses after "Last modified:" in the rdsquashfs -s output; -1 when
    // the tool prints no such line.
    const QRegularExpressionMatch match = QRegularExpression("Last modified: .*\\((\\d+)\\)").match(QString::fromUtf8(result.out));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

qint64 creationTime(const QString& image)
{
    QFile file(image);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // Only the superblock bytes are read. The result is -1 when the file cannot be opened or those
    // bytes do not decode, as with a shorter file.
    const QByteArray head = file.read(sqfsfmt::kSuperblockSize);
    sqfsfmt::SqfsByteView view(reinterpret_cast<const uint8_t*>(head.constData()), static_cast<size_t>(head.size()));
    sqfsfmt::Superblock superblock;
    return superblock.decode(view) ? superblock.modificationTime : -1;
}

} // namespace

class TestSqfsEpoch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void epoch_data();
    void epoch();
};

void TestSqfsEpoch::initTestCase()
{
    if (!haveTool("rdsquashfs"))
        QSKIP("rdsquashfs (squashfs-tools-ng) is needed to read entry times");
}

void TestSqfsEpoch::epoch_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("expectedEntryTime");
    QTest::newRow("unset") << false << "" << true << kFileTime;
    // A value below the file time caps the entry to that value. A value above it, up to 4294967295
    // (2^32 - 1), leaves the entry at kFileTime.
    QTest::newRow("zero") << true << "0" << true << qint64(0);
    QTest::newRow("before the files") << true << "1000" << true << qint64(1000);
    QTest::newRow("after the files") << true << "1600000000" << true << kFileTime;
    QTest::newRow("largest") << true << "4294967295" << true << kFileTime;
    // One past 2^32 - 1 must already fail.
    QTest::newRow("too large") << true << "4294967296" << false << qint64(0);
    QTest::newRow("far too large") << true << "99999999999999999999999" << false << qint64(0);
    QTest::newRow("empty") << true << "" << false << qint64(0);
    QTest::newRow("letters") << true << "abc" << false << qint64(0);
    QTest::newRow("negative") << true << "-5" << false << qint64(0);
    QTest::newRow("plus sign") << true << "+5" << false << qint64(0);
    QTest::newRow("trailing space") << true << "12 " << false << qint64(0);
    QTest::newRow("hexadecimal") << true << "0x10" << false << qint64(0);
}

void TestSqfsEpoch::epoch()
{
    QFETCH(bool, set);
    QFETCH(QString, value);
    QFETCH(bool, valid);
    QFETCH(qint64, expectedEntryTime);
    QTemporaryDir tmp;
    const QString source = tmp.path() + "/src";
    QVERIFY(QDir().mkdir(source));
    QVERIFY(writeFile(source + "/file", "x"));
    const utimbuf times{kFileTime, kFileTime};
    // Sets both the access time and the modification time to kFileTime.
    QCOMPARE(utime(QFile::encodeName(source + "/file").constData(), &times), 0);
    const QString destination = tmp.path() + "/out.img";

    QStringList environment;
    if (set)
        environment << "SOURCE_DATE_EPOCH=" + value;
    else
        qunsetenv("SOURCE_DATE_EPOCH");
    // before and after bracket the build, so with no variable set the creation time must fall
    // between them.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const ToolResult result =
        run(QCoreApplication::applicationDirPath() + "/sqfs_test_pack", {source, destination}, environment);
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    if (!valid) {
        QVERIFY(result.exitCode != 0);
        QVERIFY2(result.err.contains("Env Var SOURCE_DATE_EPOCH has invalid time value"), result.err.constData());
        // An invalid value must fail the build with that message and leave no image behind.
        QVERIFY(!QFileInfo::exists(destination));
        return;
    }
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(entryTime(destination, "/file"), expectedEntryTime);
    const qint64 created = creationTime(destination);
    if (set) {
        // When the variable is set and valid, the superblock's time equals the value exactly: for
        // example 1600000000, even though the file is older.
        QCOMPARE(created, value.toLongLong());
    } else {
        QVERIFY(created >= before && created <= after);
    }
}

QTEST_GUILESS_MAIN(TestSqfsEpoch)
#include "TestSqfsEpoch.moc"
