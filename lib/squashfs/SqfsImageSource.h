#pragma once

// Where the bytes of one image come from: a file (the image starting at some
// offset, as behind an installer's runtime) or a buffer in memory. Every read
// is checked against the image's end before any byte is copied.

#include <cstddef>
#include <cstdint>
#include <string>

namespace sqfsfmt {

class SqfsImageSource {
public:
    SqfsImageSource() = default;
    ~SqfsImageSource();
    SqfsImageSource(const SqfsImageSource&) = delete;
    SqfsImageSource& operator=(const SqfsImageSource&) = delete;

    bool openFile(const std::string& path, uint64_t offset, std::string& error);
    // The buffer is borrowed and must outlive the source.
    void openMemory(const uint8_t* data, size_t size);
    void close();

    // Bytes from the image start to the end of the file or buffer.
    uint64_t available() const { return m_available; }
    // Narrows every later read to the first size bytes of the image.
    void setImageSize(uint64_t size);
    uint64_t imageSize() const { return m_limit; }
    uint64_t offset() const { return m_offset; }

    // Copies length bytes at image position pos; false past the image's end
    // or when the file cannot be read.
    bool read(uint64_t pos, size_t length, uint8_t* out) const;

private:
    int m_fd = -1;
    const uint8_t* m_memory = nullptr;
    uint64_t m_offset = 0;
    uint64_t m_available = 0;
    uint64_t m_limit = 0;
};

} // namespace sqfsfmt
