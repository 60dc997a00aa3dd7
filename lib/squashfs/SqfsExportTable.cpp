/*
 * Serializes every inode reference, in inode-number order, as little-endian 64-bit words.
 */
#include "SqfsExportTable.h"

#include "SqfsFormat.h"

std::vector<uint8_t> SqfsExportTable::entries() const
{
    std::vector<uint8_t> out;
    out.reserve(m_refs.size() * 8);
    for (uint64_t ref : m_refs)
        sqfsfmt::putLe64(out, ref);
    return out;
}
