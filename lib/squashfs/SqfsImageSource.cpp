/*
 * Gives byte access to one image held either in a file, read at m_offset plus the image position,
 * or in a borrowed memory buffer that starts at position zero. Each open first calls close(), so a
 * source holds at most one of the two. m_available is fixed at open; m_limit, which setImageSize()
 * can only narrow, bounds every read.
 */
#include "SqfsImageSource.h"

#include "lib/fdio/fdio.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sqfsfmt {

SqfsImageSource::~SqfsImageSource()
{
    close();
}

bool SqfsImageSource::openFile(const std::string& path, uint64_t offset, std::string& error)
{
    close();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + " is not a regular file";
        ::close(fd);
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // An offset equal to the file size is accepted and yields an empty image.
    if (offset > size) {
        error = path + " is shorter than the image offset";
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_offset = offset;
    m_available = size - offset;
    m_limit = m_available;
    return true;
}

void SqfsImageSource::openMemory(const uint8_t* data, size_t size)
{
    close();
    m_memory = data;
    m_offset = 0;
    m_available = data ? size : 0;
    m_limit = m_available;
}

void SqfsImageSource::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_memory = nullptr;
    m_offset = m_available = m_limit = 0;
}

void SqfsImageSource::setImageSize(uint64_t size)
{
    m_limit = size < m_available ? size : m_available;
}

bool SqfsImageSource::read(uint64_t pos, size_t length, uint8_t* out) const
{
    // pos is tested first so m_limit - pos cannot wrap; with m_limit 100, pos 90 and length 20 the
    // read fails because 20 exceeds 10.
    if (pos > m_limit || length > m_limit - pos)
        return false;
    if (length == 0)
        return true;
    if (m_memory) {
        std::memcpy(out, m_memory + pos, length);
        return true;
    }
    if (m_fd < 0)
        return false;
    // Short when the file shrank or failed under us.
    return fdioPreadFull(m_fd, out, length, static_cast<off_t>(m_offset + pos)) == length;
}

} // namespace sqfsfmt
