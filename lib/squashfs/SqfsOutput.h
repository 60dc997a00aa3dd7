#pragma once

// The output file as the builder sees it: every access goes to the image
// offset (the runtime length) plus the image position, one at a time. Once
// the build is stopping, writes do nothing and report success so the file
// does not grow after a stop.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

class SqfsOutput {
public:
    void open(int fd, uint64_t imageOffset, std::function<bool()> stopping);

    bool write(uint64_t position, const uint8_t* data, size_t size);
    bool read(uint64_t position, uint8_t* data, size_t size);
    bool truncate(uint64_t position);

private:
    std::mutex m_mutex;
    int m_fd = -1;
    uint64_t m_offset = 0;
    std::function<bool()> m_stopping;
};
