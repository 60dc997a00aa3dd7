#include "SqfsIdTable.h"

#include "SqfsFormat.h"

bool SqfsIdTable::indexOf(uint32_t id, uint16_t& index)
{
    const auto found = m_indexById.find(id);
    if (found != m_indexById.end()) {
        index = found->second;
        return true;
    }
    if (m_ids.size() >= 65536)
        return false;
    index = static_cast<uint16_t>(m_ids.size());
    m_indexById.emplace(id, index);
    m_ids.push_back(id);
    return true;
}

std::vector<uint8_t> SqfsIdTable::entries() const
{
    std::vector<uint8_t> out;
    out.reserve(m_ids.size() * 4);
    for (uint32_t id : m_ids)
        sqfsfmt::putLe32(out, id);
    return out;
}
