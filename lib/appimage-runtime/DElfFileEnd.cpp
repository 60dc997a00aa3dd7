/*
 * Finds where an ELF file's section header table ends. It takes the file size from fstat, reads
 * the ELF header into a buffer and takes e_shoff, e_shentsize and e_shnum through a byte view,
 * using the 32- or 64-bit layout as EI_CLASS says. When e_shnum is 0, it reads the real count from
 * section 0. Each offset and size is checked against the file size before use, so the result never
 * lies past the end of the file.
 */
#include "DElfFileEnd.h"

#include "lib/squashfs/SqfsFormat.h"
#include "lib/fdio/fdio.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool readAt(int fd, uint64_t position, size_t length, uint8_t* out)
{
    // True only when the whole length was read; a short read at end of file fails.
    return fdioPreadFull(fd, out, length, static_cast<off_t>(position)) == length;
}

} // namespace

bool DElfFileEnd::find(int fd, uint64_t& end, std::string& error)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        error = std::string("cannot examine the file: ") + std::strerror(errno);
        return false;
    }
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    uint8_t header[sizeof(Elf64_Ehdr)] = {};
    // A file shorter than a 64-bit header is read only up to its size; the rest of the zeroed
    // buffer stays 0.
    const size_t headerSize = fileSize < sizeof header ? static_cast<size_t>(fileSize) : sizeof header;
    if (!readAt(fd, 0, headerSize, header) || headerSize < EI_NIDENT || std::memcmp(header, ELFMAG, SELFMAG) != 0) {
        error = "not an ELF file";
        return false;
    }
    if (header[EI_DATA] != ELFDATA2LSB) {
        error = "not a little-endian ELF file";
        return false;
    }
    sqfsfmt::SqfsByteView view(header, headerSize);
    uint64_t tableOffset = 0;
    uint16_t entrySize = 0;
    uint32_t entryCount = 0;
    if (header[EI_CLASS] == ELFCLASS64) {
        // e_shentsize is directly followed by e_shnum, so the two u16 reads take them in order.
        view.seek(offsetof(Elf64_Ehdr, e_shoff));
        tableOffset = view.u64();
        view.seek(offsetof(Elf64_Ehdr, e_shentsize));
        entrySize = view.u16();
        entryCount = view.u16();
    } else if (header[EI_CLASS] == ELFCLASS32) {
        view.seek(offsetof(Elf32_Ehdr, e_shoff));
        tableOffset = view.u32();
        view.seek(offsetof(Elf32_Ehdr, e_shentsize));
        entrySize = view.u16();
        entryCount = view.u16();
    } else {
        error = "unknown ELF class";
        return false;
    }
    // An e_shoff of 0 means the file has no section header table.
    if (!view.ok() || tableOffset == 0 || entrySize == 0) {
        error = "the ELF file has no section header table";
        return false;
    }
    if (entryCount == 0) {
        // With SHN_LORESERVE sections or more, the count sits in section 0's sh_size.
        uint8_t first[sizeof(Elf64_Shdr)] = {};
        const size_t firstSize = header[EI_CLASS] == ELFCLASS64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
        // tableOffset is checked against fileSize before the subtraction, so it cannot wrap.
        if (entrySize < firstSize || tableOffset > fileSize || fileSize - tableOffset < firstSize
            || !readAt(fd, tableOffset, firstSize, first)) {
            error = "the ELF section header table lies outside the file";
            return false;
        }
        sqfsfmt::SqfsByteView section(first, firstSize);
        if (header[EI_CLASS] == ELFCLASS64) {
            section.seek(offsetof(Elf64_Shdr, sh_size));
            const uint64_t count = section.u64();
            // Clamped to fit entryCount.
            entryCount = count > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(count);
        } else {
            section.seek(offsetof(Elf32_Shdr, sh_size));
            entryCount = section.u32();
        }
    }
    // Cannot overflow: 65535 × 4294967295 is under 2^48. Offset 10000, size 64, count 30 gives an
    // end of 11920.
    const uint64_t tableSize = uint64_t(entrySize) * entryCount;
    // Compared by subtraction, so tableOffset + tableSize cannot wrap.
    if (tableOffset > fileSize || tableSize > fileSize - tableOffset) {
        error = "the ELF section header table lies outside the file";
        return false;
    }
    end = tableOffset + tableSize;
    return true;
}
