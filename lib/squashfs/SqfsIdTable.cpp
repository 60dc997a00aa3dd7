/*
 * Maps 32-bit owner and group ids to 16-bit indices and back. indexOf() adds each new id at the
 * end of m_ids while an image is written. read() refills both containers from an image's table,
 * and idAt() answers lookups by index.
 */
#include "SqfsIdTable.h"

#include "SqfsFormat.h"
#include "SqfsLookupTableReader.h"

bool SqfsIdTable::indexOf(uint32_t id, uint16_t& index)
{
    const auto found = m_indexById.find(id);
    if (found != m_indexById.end()) {
        index = found->second;
        return true;
    }
    // 65536 ids use up every 16-bit index from 0 to 65535, so a further new id has none left.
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

bool SqfsIdTable::read(sqfsfmt::SqfsLookupTableReader& table)
{
    m_ids.clear();
    m_indexById.clear();
    std::vector<uint8_t> bytes;
    if (table.entryCount() > 65536 || !table.read(0, table.entryCount(), bytes))
        return false;
    sqfsfmt::SqfsByteView view(bytes.data(), bytes.size());
    for (uint64_t i = 0; i < table.entryCount(); ++i) {
        const uint32_t id = view.u32();
        // Entries are taken as stored. emplace keeps the first index of a repeated id, while
        // idAt() still returns the id at each position.
        m_indexById.emplace(id, static_cast<uint16_t>(m_ids.size()));
        m_ids.push_back(id);
    }
    return view.ok();
}

bool SqfsIdTable::idAt(uint16_t index, uint32_t& id) const
{
    if (index >= m_ids.size())
        return false;
    id = m_ids[index];
    return true;
}
