#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

// A budget of units (slots or bytes) for blocks in flight: the reader takes
// what each block it reads costs and the main routine gives it back once the
// block has been handed on, which bounds the memory held between the two.
// No single take may exceed the whole budget.
class SqfsBlockCache {
public:
    explicit SqfsBlockCache(size_t units) : m_free(units) {}

    bool take(size_t units = 1)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_stopped || m_free >= units; });
        if (m_stopped)
            return false;
        m_free -= units;
        return true;
    }

    void give(size_t units = 1)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_free += units;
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
