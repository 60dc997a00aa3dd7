#pragma once

// The owner and group ids of an image: each distinct 32-bit id once, inodes
// referring to it by its 16-bit index. Filled by indexOf() while an image is
// written, or by read() from an existing image.

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace sqfsfmt {
class SqfsLookupTableReader;
}

class SqfsIdTable {
public:
    // False when the image would need more than 65536 distinct ids.
    bool indexOf(uint32_t id, uint16_t& index);
    uint16_t count() const { return static_cast<uint16_t>(m_ids.size()); }
    std::vector<uint8_t> entries() const;

    // Replaces the table with all entries of an image's id table; false when
    // it cannot be read (the table is then empty).
    bool read(sqfsfmt::SqfsLookupTableReader& table);
    // The id at index, false for an index outside the table.
    bool idAt(uint16_t index, uint32_t& id) const;

private:
    std::unordered_map<uint32_t, uint16_t> m_indexById;
    std::vector<uint32_t> m_ids;
};
