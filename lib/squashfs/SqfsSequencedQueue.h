/*
 * Hands items from producers to consumers, where each consumer waits for one given sequence
 * number. All calls share one mutex and one condition variable.
 */
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

// Items arrive in any order and are taken strictly by sequence number.
template <typename T>
class SqfsSequencedQueue {
public:
    void put(uint64_t sequence, T item)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped)
            return;
        // emplace leaves an existing entry in place, so a second item with the same sequence is
        // dropped.
        m_items.emplace(sequence, std::move(item));
        m_ready.notify_all();
    }

    // Waits for the item of this sequence number; false once stopped.
    bool get(uint64_t sequence, T& item)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ready.wait(lock, [&] { return m_stopped || m_items.count(sequence) != 0; });
        // Stopping wins even when the wanted item is already queued.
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
        // Waiters woken here find their items gone and go back to waiting.
        m_items.clear();
        m_ready.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::map<uint64_t, T> m_items;
    bool m_stopped = false;
};
