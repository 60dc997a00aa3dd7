/*
 * Reads a range of fixed-size entries from a lookup table. Each entry's byte offset is split into
 * an index into the table's array of 64-bit block positions and an offset inside that block's
 * decoded bytes. The metadata reader then supplies the bytes, one pointer per block the range
 * crosses.
 */
#include "SqfsLookupTableReader.h"

#include "SqfsFormat.h"
#include "SqfsImageSource.h"
#include "SqfsMetadataReader.h"

namespace sqfsfmt {

SqfsLookupTableReader::SqfsLookupTableReader(const SqfsImageSource& source, SqfsMetadataReader& blocks,
    uint64_t tableStart, uint64_t entryCount, size_t entrySize)
    : m_source(source), m_blocks(blocks), m_start(tableStart), m_count(entryCount), m_entrySize(entrySize)
{
}

bool SqfsLookupTableReader::read(uint64_t first, uint64_t count, std::vector<uint8_t>& out)
{
    // An entry larger than a block cannot be located this way. count > m_count - first rejects
    // ranges past the table without computing first + count, which could overflow.
    if (m_entrySize == 0 || m_entrySize > kMetadataSize || first > m_count || count > m_count - first)
        return false;
    uint64_t at = first * m_entrySize;
    uint64_t left = count * m_entrySize;
    while (left > 0) {
        // Each pointer names the block that holds the entries starting at a
        // multiple of the metadata size; a read runs on into following blocks.
        const uint64_t pointerIndex = at / kMetadataSize;
        uint8_t pointer[8];
        if (!m_source.read(m_start + pointerIndex * 8, sizeof pointer, pointer))
            return false;
        SqfsByteView view(pointer, sizeof pointer);
        uint64_t block = view.u64();
        // With the 8 KiB block, 8-byte entries and first = 1030, at is 8240: pointer 1, offset 48.
        uint32_t offset = static_cast<uint32_t>(at % kMetadataSize);
        const uint64_t inBlock = kMetadataSize - offset;
        // The take is capped at the end of this block so that the next pass looks up the next
        // pointer rather than trusting block order.
        const size_t take = static_cast<size_t>(left < inBlock ? left : inBlock);
        if (!m_blocks.read(block, offset, take, out))
            return false;
        at += take;
        left -= take;
    }
    return true;
}

} // namespace sqfsfmt
