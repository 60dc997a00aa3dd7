// The build job that the windows share: a worker that stages and builds, the
// builder's own reason on failure, and cancelling at each stage.

#include "biz/ui/DSqfsBuildJob.h"
#include "tests/fixtures/ThreadCountCheck.h"
#include "tests/squashfs/SqfsTestTrees.h"

#include <QtTest>

#include <atomic>

using namespace SqfsTestTrees;

namespace {

// Waits for the worker as a window's timer would.
bool waitUntilEnded(const DSqfsBuildJob& job)
{
    // qWaitFor processes events between checks for up to 120 s and returns false if the job is
    // still running then.
    return QTest::qWaitFor([&job] { return !job.isRunning(); }, 120000);
}

// Makes startThread fail while refuse is true, which starts as true.
class RefusingJob : public DSqfsBuildJob {
public:
    bool refuse = true;

protected:
    bool startThread(std::thread& thread, std::function<void()> entry) override
    {
        return refuse ? false : DSqfsBuildJob::startThread(thread, std::move(entry));
    }
};

} // namespace

class TestSqfsBuildJob : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void buildsImageOnWorker();
    void runtimeGoesInFront();
    void failedBuildKeepsBuilderReason_data();
    void failedBuildKeepsBuilderReason();
    void threadThatCannotStartLeavesNothing();
    void secondStartNeedsFinish();
    void cancelBeforeImageBuildSkipsIt();
    void cancelDuringImageBuildRemovesOutput();

private:
    QTemporaryDir m_dir;
    QString m_smallTree;
    QString m_slowTree;
};

void TestSqfsBuildJob::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_smallTree = m_dir.filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(m_smallTree + "/sub"));
    QVERIFY(writeFile(m_smallTree + "/a.txt", "alpha\n"));
    QVERIFY(writeFile(m_smallTree + "/sub/b.bin", randomBytes(300000, 3)));
    m_slowTree = m_dir.filePath(QStringLiteral("slow"));
    QVERIFY(makeUnendingTree(m_slowTree));
}

// A full build on the worker brings progress to its total and percentage to 100. finish() resets
// percentage to 0, and a second finish() is accepted.
void TestSqfsBuildJob::buildsImageOnWorker()
{
    const QString target = m_dir.filePath(QStringLiteral("small.squashfs"));
    DSqfsBuildJob job;
    std::atomic<int> result{1};
    // result starts at 1 so a build that never ran cannot pass as 0.
    QVERIFY(job.start([&](DSqfsBuildJob& self) { result = self.buildImage(m_smallTree, target); }));
    QCOMPARE(job.startError(), DSqfsBuildJob::StartError::None);
    QVERIFY(waitUntilEnded(job));
    QCOMPARE(result.load(), 0);
    QVERIFY(!job.isMakingImage());
    QCOMPARE(job.percentage(), 100u);
    QVERIFY(job.progressTotal() > 0);
    QCOMPARE(job.progressCurrent(), job.progressTotal());
    QVERIFY(job.builderError().isEmpty());
    job.finish();
    QCOMPARE(job.percentage(), 0u);
    job.finish();

    // unsquashfs -l lists entries under squashfs-root, which shows both files were packed.
    const ToolResult listed = run(QStringLiteral("unsquashfs"), {QStringLiteral("-l"), target});
    QCOMPARE(listed.exitCode, 0);
    const QByteArray& listing = listed.out;
    QVERIFY(listing.contains("squashfs-root/sub/b.bin"));
    QVERIFY(listing.contains("squashfs-root/a.txt"));
}

void TestSqfsBuildJob::runtimeGoesInFront()
{
    const QString target = m_dir.filePath(QStringLiteral("with-runtime"));
    const QByteArray runtime = randomBytes(4000, 9);
    DSqfsBuildJob job;
    std::atomic<int> result{1};
    // The runtime bytes are written ahead of the image, so the file starts with those 4000 bytes
    // followed by the squashfs magic.
    QVERIFY(job.start([&](DSqfsBuildJob& self) { result = self.buildImage(m_smallTree, target); }, runtime));
    QVERIFY(waitUntilEnded(job));
    job.finish();
    QCOMPARE(result.load(), 0);
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.read(runtime.size()), runtime);
    QCOMPARE(file.read(4), QByteArray("hsqs"));
}

void TestSqfsBuildJob::failedBuildKeepsBuilderReason_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing source") << QStringLiteral("missing") << QStringLiteral("out.squashfs")
                                    << QStringLiteral("Cannot stat source directory");
    QTest::newRow("missing output folder") << QStringLiteral("small") << QStringLiteral("no-dir/out.squashfs")
                                           << QStringLiteral("Could not create destination file: ");
}

void TestSqfsBuildJob::failedBuildKeepsBuilderReason()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(QString, reason);
    DSqfsBuildJob job;
    // result starts at 0 so only a real failure gives -1.
    std::atomic<int> result{0};
    const QString src = m_dir.filePath(source);
    const QString dst = m_dir.filePath(target);
    QVERIFY(job.start([&](DSqfsBuildJob& self) { result = self.buildImage(src, dst); }));
    QVERIFY(waitUntilEnded(job));
    QCOMPARE(result.load(), -1);
    QVERIFY2(job.builderError().startsWith(reason), qPrintable(job.builderError()));
    job.finish();
    // The reason outlives the context.
    QVERIFY(job.builderError().startsWith(reason));
    QVERIFY(!QFileInfo::exists(dst));
}

// A refused start reports NoThread, leaves no thread and no progress, and never runs the entry;
// cancelAndWait on such a job is accepted.
void TestSqfsBuildJob::threadThatCannotStartLeavesNothing()
{
    RefusingJob job;
    const ThreadCountCheck threads;
    bool ran = false;
    QVERIFY(!job.start([&](DSqfsBuildJob&) { ran = true; }));
    QCOMPARE(job.startError(), DSqfsBuildJob::StartError::NoThread);
    QVERIFY(!job.isRunning());
    QCOMPARE(job.percentage(), 0u);
    QVERIFY2(threads.noneLeft(), threads.failure());
    job.cancelAndWait();
    QVERIFY(!ran);

    // The same job starts normally afterwards.
    job.refuse = false;
    QVERIFY(job.start([&](DSqfsBuildJob&) { ran = true; }));
    QVERIFY(waitUntilEnded(job));
    job.finish();
    QVERIFY(ran);
}

// A job that has ended still refuses a new start until finish() is called.
void TestSqfsBuildJob::secondStartNeedsFinish()
{
    DSqfsBuildJob job;
    QVERIFY(job.start([](DSqfsBuildJob&) {}));
    QVERIFY(waitUntilEnded(job));
    QVERIFY(!job.start([](DSqfsBuildJob&) {}));
    job.finish();
    QVERIFY(job.start([](DSqfsBuildJob&) {}));
    QVERIFY(waitUntilEnded(job));
    job.finish();
}

// A stop requested while the worker still stages: the image build does not
// start, and the wait returns once the work has.
void TestSqfsBuildJob::cancelBeforeImageBuildSkipsIt()
{
    const QString target = m_dir.filePath(QStringLiteral("skipped.squashfs"));
    DSqfsBuildJob job;
    std::atomic<bool> staging{false};
    std::atomic<int> result{0};
    QVERIFY(job.start([&](DSqfsBuildJob& self) {
        staging = true;
        // The entry spins until the stop flag is set, so buildImage runs only after the stop
        // request and must return -1 without creating the target.
        while (!self.stopRequestFlag()->load())
            QThread::yieldCurrentThread();
        result = self.buildImage(m_smallTree, target);
    }));
    QVERIFY(QTest::qWaitFor([&] { return staging.load(); }, 60000));
    job.cancelAndWait();
    QVERIFY(!job.isRunning());
    QVERIFY(job.isStopRequested());
    QCOMPARE(result.load(), -1);
    QVERIFY(!QFileInfo::exists(target));
    job.cancelAndWait();
}

void TestSqfsBuildJob::cancelDuringImageBuildRemovesOutput()
{
    const QString target = m_dir.filePath(QStringLiteral("cancelled.squashfs"));
    const ThreadCountCheck threads;
    DSqfsBuildJob job;
    std::atomic<int> result{0};
    QVERIFY(job.start([&](DSqfsBuildJob& self) { result = self.buildImage(m_slowTree, target); }));
    // Cancels only after the image build has begun and reported a total, so the stop lands
    // mid-build; repeated cancel and cancelAndWait calls are accepted.
    QVERIFY(QTest::qWaitFor([&] { return job.isMakingImage() && job.progressTotal() > 0; }, 60000));
    job.cancel();
    job.cancel();
    QVERIFY(waitUntilEnded(job));
    QCOMPARE(result.load(), -1);
    job.cancelAndWait();
    job.cancelAndWait();
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY2(threads.noneLeft(), threads.failure());
}

QTEST_MAIN(TestSqfsBuildJob)
#include "TestSqfsBuildJob.moc"
