#pragma once

// The builder's waiting structures. Each has a stop() that acts as the end
// marker: it never blocks the caller, wakes every waiter, and from then on
// every wait returns at once with nothing.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

// A bounded first-in first-out queue between two threads.
template <typename T>
class SqfsQueue {
public:
    explicit SqfsQueue(size_t capacity) : m_capacity(capacity) {}

    bool push(T item)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_notFull.wait(lock, [this] { return m_stopped || m_items.size() < m_capacity; });
        if (m_stopped)
            return false;
        m_items.push_back(std::move(item));
        m_notEmpty.notify_one();
        return true;
    }

    bool pop(T& item)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_notEmpty.wait(lock, [this] { return m_stopped || !m_items.empty(); });
        if (m_stopped)
            return false;
        item = std::move(m_items.front());
        m_items.pop_front();
        m_notFull.notify_one();
        return true;
    }

    void stop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        m_notEmpty.notify_all();
        m_notFull.notify_all();
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.clear();
        m_notFull.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_notEmpty;
    std::condition_variable m_notFull;
    std::deque<T> m_items;
    size_t m_capacity;
    bool m_stopped = false;
};

// Items arrive in any order and are taken strictly by sequence number.
template <typename T>
class SqfsSequencedQueue {
public:
    void put(uint64_t sequence, T item)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped)
            return;
        m_items.emplace(sequence, std::move(item));
        m_ready.notify_all();
    }

    // Waits for the item of this sequence number; false once stopped.
    bool get(uint64_t sequence, T& item)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ready.wait(lock, [&] { return m_stopped || m_items.count(sequence) != 0; });
        if (m_stopped)
            return false;
        auto found = m_items.find(sequence);
        item = std::move(found->second);
        m_items.erase(found);
        return true;
    }

    void stop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        m_ready.notify_all();
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.clear();
        m_ready.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::map<uint64_t, T> m_items;
    bool m_stopped = false;
};

// A fixed number of block slots: the reader takes one per block it reads and
// the main routine gives it back once the block has been handed on, which
// bounds the memory held between the two.
class SqfsBlockCache {
public:
    explicit SqfsBlockCache(size_t slots) : m_free(slots) {}

    bool take()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_stopped || m_free > 0; });
        if (m_stopped)
            return false;
        --m_free;
        return true;
    }

    void give()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_free;
        m_changed.notify_one();
    }

    void stop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_free;
    bool m_stopped = false;
};
