#pragma once

// Reads the lookup tables of an image (ids, fragments, exports): an array of
// 64-bit image positions of metadata blocks, which hold fixed-size entries
// one after another. Entries are read where asked, so a table's size as the
// superblock claims it never drives an allocation by itself.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sqfsfmt {

class SqfsImageSource;
class SqfsMetadataReader;

class SqfsLookupTableReader {
public:
    // blocks reads metadata at absolute image positions.
    SqfsLookupTableReader(const SqfsImageSource& source, SqfsMetadataReader& blocks, uint64_t tableStart,
        uint64_t entryCount, size_t entrySize);

    uint64_t entryCount() const { return m_count; }
    // Appends the bytes of entries [first, first + count) to out. False when
    // the range lies past the table or the table's blocks are corrupt.
    bool read(uint64_t first, uint64_t count, std::vector<uint8_t>& out);

private:
    const SqfsImageSource& m_source;
    SqfsMetadataReader& m_blocks;
    uint64_t m_start;
    uint64_t m_count;
    size_t m_entrySize;
};

} // namespace sqfsfmt
