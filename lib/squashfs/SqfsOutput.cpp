/*
 * Serializes access to the output descriptor behind one mutex and shifts every image position by
 * the image offset. open sets that offset and must come before the other calls.
 */
#include "SqfsOutput.h"

#include "lib/fdio/fdio.h"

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
    // A zero-length write reports success without touching the file.
    if (size == 0 || m_stopping())
        return true;
    // A cancel may end the writer while it waits in the kernel; the
    // lock is released as the thread unwinds.
    int previous = 0;
    // Cancellation is enabled only around the write itself, and the thread's previous state is put
    // back afterwards.
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &previous);
    const size_t written = fdioPwriteFull(m_fd, data, size, static_cast<off_t>(m_offset + position));
    pthread_setcancelstate(previous, nullptr);
    // A short write counts as a failure.
    return written == size;
}

bool SqfsOutput::read(uint64_t position, uint8_t* data, size_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return fdioPreadFull(m_fd, data, size, static_cast<off_t>(m_offset + position)) == size;
}

bool SqfsOutput::truncate(uint64_t position)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The file is cut at the image offset plus position, so the bytes before the image are kept.
    return ftruncate(m_fd, static_cast<off_t>(m_offset + position)) == 0;
}
