// Build step for the installer runtime: marks the file as an AppImage type 2
// runtime (0x41 0x49 0x02 in ELF identification bytes 8 to 10) and checks
// that its section header table ends exactly at the end of the file, which is
// where an installer's image will begin. A file that fails is deleted, so a
// broken runtime never stays behind as an up-to-date build output.

#include "DElfFileEnd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const unsigned char kMagic[3] = {0x41, 0x49, 0x02};

int reject(const char* path, const std::string& reason)
{
    std::fprintf(stderr, "runtime_stamp: %s: %s\n", path, reason.c_str());
    unlink(path);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: runtime_stamp RUNTIME\n");
        return 2;
    }
    const char* path = argv[1];
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return reject(path, std::string("cannot open: ") + std::strerror(errno));
    struct stat st {};
    uint64_t end = 0;
    std::string error;
    if (fstat(fd, &st) != 0 || !DElfFileEnd::find(fd, end, error)) {
        close(fd);
        return reject(path, error.empty() ? "cannot examine the file" : error);
    }
    if (end != static_cast<uint64_t>(st.st_size)) {
        close(fd);
        return reject(path, "the section header table ends at " + std::to_string(end) + ", the file at "
            + std::to_string(st.st_size));
    }
    unsigned char current[3] = {};
    if (pread(fd, current, sizeof current, 8) != sizeof current) {
        close(fd);
        return reject(path, "cannot read the identification bytes");
    }
    const unsigned char unused[3] = {0, 0, 0};
    if (std::memcmp(current, kMagic, 3) != 0) {
        if (std::memcmp(current, unused, 3) != 0) {
            close(fd);
            return reject(path, "identification bytes 8 to 10 are already in use");
        }
        if (pwrite(fd, kMagic, sizeof kMagic, 8) != sizeof kMagic) {
            close(fd);
            return reject(path, "cannot write the identification bytes");
        }
    }
    unsigned char written[3] = {};
    const bool marked = pread(fd, written, sizeof written, 8) == sizeof written && std::memcmp(written, kMagic, 3) == 0;
    if (close(fd) != 0 || !marked)
        return reject(path, "the identification bytes did not stick");
    return 0;
}
