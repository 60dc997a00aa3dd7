#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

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
