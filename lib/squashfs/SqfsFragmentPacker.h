#pragma once

// Packs the tails of small files into fragment blocks, one open block at a
// time: a tail that does not fit closes the open block first. Closed blocks
// go to the fragment compressor; the table gives each block its index.

#include <cstddef>
#include <cstdint>
#include <vector>

class SqfsFragmentTable;

class SqfsFragmentPacker {
public:
    SqfsFragmentPacker(SqfsFragmentTable& table, uint32_t blockSize);

    struct Place {
        uint32_t fragment;
        uint32_t offset;
    };
    // True when an open block must be closed before size more bytes fit.
    bool mustCloseFor(size_t size) const;
    // Hands out the open block (its index and bytes); false when none is open.
    bool takeOpen(uint32_t& index, std::vector<uint8_t>& data);
    // Appends data to the open block, opening one when none is; call
    // mustCloseFor() first.
    Place add(const uint8_t* data, size_t size);
    // The bytes at offset of fragment while it is still the open block;
    // nullptr once it has been closed.
    const uint8_t* openBytes(uint32_t fragment, uint32_t offset) const;

private:
    SqfsFragmentTable& m_table;
    uint32_t m_blockSize;
    std::vector<uint8_t> m_open;
    uint32_t m_openIndex = 0;
    bool m_hasOpen = false;
};
