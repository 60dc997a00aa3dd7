// Stopping a build from another thread at every stage: the build call
// returns -1, no output is left, every builder thread is gone, nothing hangs.

#include "SqfsTestTrees.h"
#include "tests/fixtures/ThreadCountCheck.h"
#include "lib/squashfs/squashfs_wrapper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace SqfsTestTrees;

namespace {

// Waits, in 1 ms steps, until condition holds; false after about a minute.
template <typename Condition>
bool waitFor(Condition condition)
{
    // 60000 checks spaced 1 ms apart take about a minute, and longer if the condition itself is
    // slow.
    for (int i = 0; i < 60000; ++i) {
        if (condition())
            return true;
        sqfsSleepMs(1);
    }
    return false;
}

} // namespace

class TestSqfsCancel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cancel_data();
    void cancel();

private:
    QTemporaryDir m_tmp;
    QString m_dataTree;
    QString m_tableTree;
    QString m_smallTree;
};

void TestSqfsCancel::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    // Incompressible data keeps the compressor busy, and the endless file
    // keeps the build running until it is cancelled.
    m_dataTree = m_tmp.path() + "/data";
    QVERIFY(QDir().mkpath(m_dataTree + "/sub"));
    QVERIFY(writeFile(m_dataTree + "/random-a", randomBytes(12 * 1024 * 1024, 1)));
    QVERIFY(writeFile(m_dataTree + "/sub/random-b", randomBytes(12 * 1024 * 1024, 2)));
    for (int i = 0; i < 50; ++i)
        QVERIFY(writeFile(m_dataTree + QString("/small-%1").arg(i), randomBytes(3000 + i, 10 + i)));
    QVERIFY(writeEndlessFile(m_dataTree + "/sub/zz-endless"));
    // Little data and many entries: most of the build is the tables.
    m_tableTree = m_tmp.path() + "/tables";
    // 20 folders of 1000 empty files each: 20000 entries, plus "one".
    for (int d = 0; d < 20; ++d) {
        const QString folder = QString("%1/d%2").arg(m_tableTree).arg(d);
        QVERIFY(QDir().mkpath(folder));
        for (int i = 0; i < 1000; ++i)
            QVERIFY(writeFile(QString("%1/entry-%2").arg(folder).arg(i), QByteArray()));
    }
    QVERIFY(writeFile(m_tableTree + "/one", "1"));
    m_smallTree = m_tmp.path() + "/small";
    QVERIFY(QDir().mkpath(m_smallTree));
    // About 400 KB of text, so the build ends quickly and the "after" row can cancel once it has
    // returned.
    QVERIFY(writeFile(m_smallTree + "/a", textBytes(400000, 3)));
}

void TestSqfsCancel::cancel_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<int>("cancels");
    QTest::newRow("before start") << "before" << 1;
    QTest::newRow("during data") << "data" << 1;
    QTest::newRow("during tables") << "tables" << 1;
    // "twice" cancels a build two times in a row during its data stage; "after the end" cancels
    // twice once the build has already returned.
    QTest::newRow("twice") << "data" << 2;
    QTest::newRow("after the end") << "after" << 2;
}

void TestSqfsCancel::cancel()
{
    QFETCH(QString, when);
    QFETCH(int, cancels);
    const ThreadCountCheck threads;
    const QString source = when == "tables" ? m_tableTree : when == "after" ? m_smallTree : m_dataTree;
    // The data tag names the image, so "during data" becomes "during-data.img". Removing it first
    // keeps a leftover image from passing the checks.
    const QString destination = m_tmp.path() + "/" + QString(QTest::currentDataTag()).replace(' ', '-') + ".img";
    QFile::remove(destination);
    const QByteArray sourcePath = QFile::encodeName(source);
    const QByteArray destinationPath = QFile::encodeName(destination);

    SqfsContext* context = sqfsCreateContext();
    QVERIFY(context);
    if (when == "before")
        sqfsCancelMakeSquash(context);

    std::atomic<int> result{1};
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        // The build runs on its own thread so that this thread can cancel it; returned is set only
        // after result has been stored.
        result = sqfsConvertDirToSquashFile(context, sourcePath.constData(), destinationPath.constData());
        returned = true;
    });

    bool waited = true;
    if (when == "data")
        waited = waitFor([&] { return context->progressCurrent.load() > 0 || returned.load(); });
    else if (when == "tables")
        waited = waitFor([&] {
            // progressCurrent reaching a nonzero progressTotal is taken as the point where the
            // data is done and the tables are being written.
            return (context->progressTotal.load() > 0 && context->progressCurrent.load() == context->progressTotal.load())
                || returned.load();
        });
    else if (when == "after")
        waited = waitFor([&] { return returned.load(); });
    if (when != "before") {
        for (int i = 0; i < cancels; ++i) {
            sqfsCancelMakeSquash(context);
            if (when != "after")
                QCOMPARE(context->running.load(), 0);
        }
    }
    const bool ended = waitFor([&] { return returned.load(); });
    if (!ended) {
        // A std::thread that is still joinable calls std::terminate when destroyed, so the worker
        // is detached before the test fails.
        worker.detach();
        QFAIL("the build did not return after the cancel");
    }
    worker.join();
    // Checked only after join, so a failed wait never leaves the worker running on the context.
    QVERIFY(waited);

    // A small table stage can end before the cancel arrives, so the "tables" row accepts either
    // outcome.
    if (when == "after" || (when == "tables" && result == 0)) {
        // The build had finished before the cancel: its image stays.
        QCOMPARE(result.load(), 0);
        QVERIFY(QFileInfo(destination).isFile());
    } else {
        QCOMPARE(result.load(), -1);
        QVERIFY(!QFileInfo::exists(destination));
        // A cancelled build also leaves its progress reset to 0.
        QCOMPARE(sqfsGetHandlePercentage(context), 0u);
        QCOMPARE(context->progressCurrent.load(), 0);
    }
    QCOMPARE(context->mkContext->liveThreadCount.load(), 0u);
    sqfsDestroyContext(&context);
    QVERIFY2(threads.noneLeft(), threads.failure());
}

QTEST_GUILESS_MAIN(TestSqfsCancel)
#include "TestSqfsCancel.moc"
