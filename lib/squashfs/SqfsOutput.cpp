#include "SqfsOutput.h"

#include <cerrno>

#include <pthread.h>
#include <unistd.h>

void SqfsOutput::open(int fd, uint64_t imageOffset, std::function<bool()> stopping)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fd = fd;
    m_offset = imageOffset;
    m_stopping = std::move(stopping);
}

bool SqfsOutput::write(uint64_t position, const uint8_t* data, size_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    while (size > 0) {
        if (m_stopping())
            return true;
        // A cancel may end the writer while it waits in the kernel; the
        // lock is released as the thread unwinds.
        int previous = 0;
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &previous);
        const ssize_t written = pwrite(m_fd, data, size, static_cast<off_t>(m_offset + position));
        pthread_setcancelstate(previous, nullptr);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
        position += static_cast<uint64_t>(written);
    }
    return true;
}

bool SqfsOutput::read(uint64_t position, uint8_t* data, size_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    while (size > 0) {
        const ssize_t got = pread(m_fd, data, size, static_cast<off_t>(m_offset + position));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<size_t>(got);
        position += static_cast<uint64_t>(got);
    }
    return true;
}

bool SqfsOutput::truncate(uint64_t position)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ftruncate(m_fd, static_cast<off_t>(m_offset + position)) == 0;
}
