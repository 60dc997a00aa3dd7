#pragma once

// The fragment table: for each fragment block its image position and stored
// size. A fragment gets its index when its block is closed and its position
// once the block has been compressed and placed. Readers take single entries
// of an existing image's table with readEntry().

#include <cstdint>
#include <vector>

#include "SqfsFormat.h"

namespace sqfsfmt {
class SqfsLookupTableReader;
}

class SqfsFragmentTable {
public:
    // Entry index of an image's fragment table; false when it lies outside
    // the table or cannot be read.
    static bool readEntry(sqfsfmt::SqfsLookupTableReader& table, uint32_t index, sqfsfmt::FragmentEntry& out);

    uint32_t add();
    void place(uint32_t index, uint64_t start, uint32_t storedSize);
    bool isPlaced(uint32_t index) const { return index < m_placed.size() && m_placed[index]; }
    const sqfsfmt::FragmentEntry& entry(uint32_t index) const { return m_entries[index]; }
    uint32_t count() const { return static_cast<uint32_t>(m_entries.size()); }
    std::vector<uint8_t> entries() const;

private:
    std::vector<sqfsfmt::FragmentEntry> m_entries;
    std::vector<bool> m_placed;
};
