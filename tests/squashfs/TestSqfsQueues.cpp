// The builder's waiting structures: a stop wakes every waiter whatever it
// waits for, and the sequenced queue hands items out strictly in order.

#include "lib/squashfs/SqfsBlockCache.h"
#include "lib/squashfs/SqfsQueue.h"
#include "lib/squashfs/SqfsSequencedQueue.h"

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int kWaiters = 6;

// Waits until count threads have announced that they are about to block.
void waitForArrivals(const std::atomic<int>& arrived, int count)
{
    while (arrived.load() < count)
        std::this_thread::yield();
}

// The threads of one test, joined however the test ends. A failed check
// returns at once; a thread still joinable then would abort the program and
// hide the rows after it, so the structure it waits on is stopped first.
class Threads {
public:
    explicit Threads(std::function<void()> stop) : m_stop(std::move(stop)) {}
    ~Threads()
    {
        if (std::any_of(m_threads.begin(), m_threads.end(), [](const std::thread& t) { return t.joinable(); }))
            m_stop();
        join();
    }
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;

    template <typename Body>
    void start(Body&& body)
    {
        m_threads.emplace_back(std::forward<Body>(body));
    }
    void join()
    {
        for (std::thread& thread : m_threads) {
            if (thread.joinable())
                thread.join();
        }
    }

private:
    std::function<void()> m_stop;
    std::vector<std::thread> m_threads;
};

} // namespace

class TestSqfsQueues : public QObject {
    Q_OBJECT

private slots:
    void queueKeepsOrderBetweenThreads();
    void queueStopWakesEveryPopAndPush();
    void queueAfterStopRefusesAtOnce();
    void sequencedQueueHandsOutInOrder();
    void sequencedQueueStopWakesEveryWaiter();
    void blockCacheStopWakesEveryTaker();
    void blockCacheTakeWaitsForEnoughUnits();
};

void TestSqfsQueues::queueKeepsOrderBetweenThreads()
{
    SqfsQueue<int> queue(3);
    constexpr int kItems = 5000;
    Threads producer([&queue] { queue.stop(); });
    producer.start([&queue] {
        for (int i = 0; i < kItems; ++i)
            queue.push(i);
    });
    std::vector<int> seen;
    int item = -1;
    for (int i = 0; i < kItems && queue.pop(item); ++i)
        seen.push_back(item);
    producer.join();
    QCOMPARE(int(seen.size()), kItems);
    for (int i = 0; i < kItems; ++i)
        QCOMPARE(seen[size_t(i)], i);
}

void TestSqfsQueues::queueStopWakesEveryPopAndPush()
{
    // One queue left empty (its readers block) and one left full (its writers block).
    SqfsQueue<int> empty(2);
    SqfsQueue<int> full(1);
    QVERIFY(full.push(1));
    std::atomic<int> arrived{0};
    std::atomic<int> refused{0};
    Threads threads([&] {
        empty.stop();
        full.stop();
    });
    for (int i = 0; i < kWaiters; ++i) {
        threads.start([&] {
            int item = 0;
            ++arrived;
            if (!empty.pop(item))
                ++refused;
        });
        threads.start([&, i] {
            ++arrived;
            if (!full.push(i))
                ++refused;
        });
    }
    waitForArrivals(arrived, 2 * kWaiters);
    empty.stop();
    full.stop();
    threads.join();
    QCOMPARE(refused.load(), 2 * kWaiters);
}

void TestSqfsQueues::queueAfterStopRefusesAtOnce()
{
    SqfsQueue<int> queue(4);
    QVERIFY(queue.push(7));
    queue.stop();
    int item = 0;
    QVERIFY(!queue.pop(item));
    QVERIFY(!queue.push(8));
    queue.clear();
    QVERIFY(!queue.pop(item));
}

void TestSqfsQueues::sequencedQueueHandsOutInOrder()
{
    SqfsSequencedQueue<int> queue;
    constexpr int kItems = 3000;
    std::vector<int> order(kItems);
    for (int i = 0; i < kItems; ++i)
        order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    // Several producers put their shares in scrambled order.
    Threads producers([&queue] { queue.stop(); });
    constexpr int kProducers = 4;
    for (int p = 0; p < kProducers; ++p) {
        producers.start([&queue, &order, p] {
            for (size_t at = size_t(p); at < order.size(); at += kProducers)
                queue.put(uint64_t(order[at]), order[at] * 10);
        });
    }
    bool inOrder = true;
    int received = 0;
    for (int i = 0; i < kItems; ++i) {
        int item = -1;
        if (!queue.get(uint64_t(i), item))
            break;
        inOrder = inOrder && item == i * 10;
        ++received;
    }
    producers.join();
    QCOMPARE(received, kItems);
    QVERIFY(inOrder);
}

void TestSqfsQueues::sequencedQueueStopWakesEveryWaiter()
{
    SqfsSequencedQueue<int> queue;
    // Items other than the ones waited for do not end a wait.
    queue.put(100, 1);
    std::atomic<int> arrived{0};
    std::atomic<int> refused{0};
    Threads threads([&queue] { queue.stop(); });
    for (int i = 0; i < kWaiters; ++i) {
        threads.start([&, i] {
            int item = 0;
            ++arrived;
            if (!queue.get(uint64_t(i), item))
                ++refused;
        });
    }
    waitForArrivals(arrived, kWaiters);
    queue.stop();
    threads.join();
    QCOMPARE(refused.load(), kWaiters);

    // After the stop nothing is handed out, not even an item already there.
    int item = 0;
    queue.put(0, 5);
    QVERIFY(!queue.get(0, item));
    QVERIFY(!queue.get(100, item));
}

void TestSqfsQueues::blockCacheStopWakesEveryTaker()
{
    SqfsBlockCache cache(1);
    QVERIFY(cache.take());
    std::atomic<int> arrived{0};
    std::atomic<int> refused{0};
    Threads threads([&cache] { cache.stop(); });
    for (int i = 0; i < kWaiters; ++i) {
        threads.start([&] {
            ++arrived;
            if (!cache.take())
                ++refused;
        });
    }
    waitForArrivals(arrived, kWaiters);
    cache.stop();
    threads.join();
    QCOMPARE(refused.load(), kWaiters);
    cache.give();
    QVERIFY(!cache.take());
}

void TestSqfsQueues::blockCacheTakeWaitsForEnoughUnits()
{
    SqfsBlockCache cache(10);
    QVERIFY(cache.take(7));
    std::atomic<int> arrived{0};
    std::atomic<bool> taken{false};
    Threads taker([&cache] { cache.stop(); });
    taker.start([&] {
        ++arrived;
        taken = cache.take(5);
    });
    waitForArrivals(arrived, 1);
    // Three units free, then four: neither is enough for five.
    for (int i = 0; i < 1000 && !taken.load(); ++i)
        std::this_thread::yield();
    QVERIFY(!taken.load());
    cache.give(1);
    for (int i = 0; i < 1000 && !taken.load(); ++i)
        std::this_thread::yield();
    QVERIFY(!taken.load());
    cache.give(6);
    taker.join();
    QVERIFY(taken.load());
    // 10 - 7 + 1 + 6 - 5 = 5 left: a take of 5 passes at once, then none.
    QVERIFY(cache.take(5));
    cache.stop();
    QVERIFY(!cache.take(1));
}

QTEST_APPLESS_MAIN(TestSqfsQueues)
#include "TestSqfsQueues.moc"
