#pragma once

// The owner and group ids of an image: each distinct 32-bit id once, inodes
// referring to it by its 16-bit index.

#include <cstdint>
#include <unordered_map>
#include <vector>

class SqfsIdTable {
public:
    // False when the image would need more than 65536 distinct ids.
    bool indexOf(uint32_t id, uint16_t& index);
    uint16_t count() const { return static_cast<uint16_t>(m_ids.size()); }
    std::vector<uint8_t> entries() const;

private:
    std::unordered_map<uint32_t, uint16_t> m_indexById;
    std::vector<uint32_t> m_ids;
};
