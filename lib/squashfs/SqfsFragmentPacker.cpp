/*
 * Packs small data tails into one open fragment block at a time, taking the block's table index
 * from SqfsFragmentTable when the block opens. add() appends a tail and returns where it landed.
 * Callers check mustCloseFor() first and hand a full block out through takeOpen(); after that,
 * openBytes() for that block returns nullptr.
 */
#include "lib/squashfs/SqfsFragmentPacker.h"

#include "lib/squashfs/SqfsFragmentTable.h"

SqfsFragmentPacker::SqfsFragmentPacker(SqfsFragmentTable& table, uint32_t blockSize)
    : m_table(table)
    , m_blockSize(blockSize)
{
}

bool SqfsFragmentPacker::mustCloseFor(size_t size) const
{
    // With no block open, nothing needs closing, whatever the size; add() then opens a fresh
    // block.
    return m_hasOpen && m_open.size() + size > m_blockSize;
}

bool SqfsFragmentPacker::takeOpen(uint32_t& index, std::vector<uint8_t>& data)
{
    if (!m_hasOpen)
        return false;
    m_hasOpen = false;
    index = m_openIndex;
    data.swap(m_open);
    m_open.clear();
    return true;
}

SqfsFragmentPacker::Place SqfsFragmentPacker::add(const uint8_t* data, size_t size)
{
    if (!m_hasOpen) {
        m_openIndex = m_table.add();
        m_hasOpen = true;
        m_open.reserve(m_blockSize);
    }
    // The offset is taken before appending, so the first tail of each block sits at offset 0 and
    // the next one starts where the previous ended.
    const Place place{m_openIndex, static_cast<uint32_t>(m_open.size())};
    m_open.insert(m_open.end(), data, data + size);
    return place;
}

const uint8_t* SqfsFragmentPacker::openBytes(uint32_t fragment, uint32_t offset) const
{
    if (!m_hasOpen || fragment != m_openIndex)
        return nullptr;
    return m_open.data() + offset;
}
