#pragma once

// Reads the byte stream of one metadata table (inodes, directories, or the
// blocks that the id and fragment lookup tables point to). A position is a
// metadata block's start relative to the table plus an offset inside the
// block's decoded bytes; a read may run on into the following blocks.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace sqfsfmt {

class SqfsImageSource;
class SqfsXzBlockDecoder;

class SqfsMetadataReader {
public:
    SqfsMetadataReader(const SqfsImageSource& source, SqfsXzBlockDecoder& decoder);

    // Image positions [start, end) that hold the table's blocks.
    void setBounds(uint64_t start, uint64_t end);
    void clearCache() { m_cache.clear(); }

    // Appends exactly length bytes found at (block, offset) to out and moves
    // the position past them. False when a block is corrupt or the table ends first.
    bool read(uint64_t& block, uint32_t& offset, size_t length, std::vector<uint8_t>& out);
    // Like read(), but stops without failing at the table's end; the bytes
    // appended may then be fewer than asked for.
    bool readAvailable(uint64_t block, uint32_t offset, size_t length, std::vector<uint8_t>& out);

private:
    struct Block {
        std::vector<uint8_t> data;
        uint64_t next = 0; // relative start of the following block
    };
    bool copy(uint64_t& block, uint32_t& offset, size_t length, std::vector<uint8_t>& out, bool partialAllowed);
    const Block* load(uint64_t block);

    const SqfsImageSource& m_source;
    SqfsXzBlockDecoder& m_decoder;
    uint64_t m_start = 0;
    uint64_t m_end = 0;
    std::map<uint64_t, Block> m_cache;
};

} // namespace sqfsfmt
