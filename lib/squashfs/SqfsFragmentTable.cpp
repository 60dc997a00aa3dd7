/*
 * Keeps the fragment table by index. add() reserves an unplaced entry, place() records its image
 * position and stored size, and entries() encodes every entry in index order. readEntry() decodes
 * a single entry of an existing image.
 */
#include "SqfsFragmentTable.h"

#include "SqfsLookupTableReader.h"

bool SqfsFragmentTable::readEntry(sqfsfmt::SqfsLookupTableReader& table, uint32_t index, sqfsfmt::FragmentEntry& out)
{
    std::vector<uint8_t> bytes;
    if (!table.read(index, 1, bytes))
        return false;
    sqfsfmt::SqfsByteView view(bytes.data(), bytes.size());
    return out.decode(view);
}

uint32_t SqfsFragmentTable::add()
{
    m_entries.emplace_back();
    m_placed.push_back(false);
    // Indices are positions in m_entries, so they run 0, 1, 2 in the order of add() calls.
    return static_cast<uint32_t>(m_entries.size() - 1);
}

void SqfsFragmentTable::place(uint32_t index, uint64_t start, uint32_t storedSize)
{
    m_entries[index].start = start;
    m_entries[index].size = storedSize;
    m_placed[index] = true;
}

std::vector<uint8_t> SqfsFragmentTable::entries() const
{
    std::vector<uint8_t> out;
    out.reserve(m_entries.size() * sqfsfmt::kFragmentEntrySize);
    for (const sqfsfmt::FragmentEntry& e : m_entries)
        e.encode(out);
    return out;
}
