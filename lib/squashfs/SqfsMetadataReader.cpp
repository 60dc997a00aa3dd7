/*
 * Decodes the blocks of one metadata table on demand and copies byte runs out of them. load reads
 * a block's two-byte header at a table-relative position, checks the stored size against the
 * table's bounds, and decodes the body unless the header marks it uncompressed. It caches the
 * result by position. copy walks a (block, offset) position across blocks, following each block's
 * recorded end. setBounds must come before any read, and it empties the cache because cached
 * positions are relative to the old bounds.
 */
#include "SqfsMetadataReader.h"

#include "SqfsFormat.h"
#include "SqfsImageSource.h"
#include "SqfsXzBlockDecoder.h"

#include <algorithm>

namespace sqfsfmt {

namespace {
// Decoded blocks kept before the cache starts over: 16 MiB at most, whatever
// an image's references point at.
constexpr size_t kCacheBlocks = 2048;
}

SqfsMetadataReader::SqfsMetadataReader(const SqfsImageSource& source, SqfsXzBlockDecoder& decoder)
    : m_source(source), m_decoder(decoder)
{
}

void SqfsMetadataReader::setBounds(uint64_t start, uint64_t end)
{
    m_start = start;
    m_end = end;
    m_cache.clear();
}

const SqfsMetadataReader::Block* SqfsMetadataReader::load(uint64_t block)
{
    auto found = m_cache.find(block);
    if (found != m_cache.end())
        return &found->second;

    const uint64_t tableSize = m_end - m_start;
    // The test is written as a subtraction so that a huge block value cannot overflow. It also
    // needs room for the 2-byte header.
    if (block > tableSize || tableSize - block < 2)
        return nullptr;
    uint8_t headerBytes[2];
    if (!m_source.read(m_start + block, 2, headerBytes))
        return nullptr;
    SqfsByteView headerView(headerBytes, 2);
    const uint16_t header = headerView.u16();
    // The uncompressed flag shares the header word with the stored size, so it is masked off
    // before the size is used.
    const uint32_t storedSize = header & ~kMetadataUncompressed;
    const bool raw = (header & kMetadataUncompressed) != 0;
    // A zero size, or one above a block's payload, is corrupt. The last test keeps the body inside
    // the table.
    if (storedSize == 0 || storedSize > kMetadataSize || tableSize - block - 2 < storedSize)
        return nullptr;

    std::vector<uint8_t> stored(storedSize);
    if (!m_source.read(m_start + block + 2, storedSize, stored.data()))
        return nullptr;
    Block loaded;
    loaded.next = block + 2 + storedSize;
    if (raw) {
        loaded.data = std::move(stored);
    } else {
        // The output buffer holds one full block. The vector is then trimmed to what was produced,
        // so a short last block stays short. A decode that yields nothing counts as corrupt.
        loaded.data.resize(kMetadataSize);
        size_t produced = 0;
        if (!m_decoder.decode(stored.data(), stored.size(), loaded.data.data(), loaded.data.size(), produced)
            || produced == 0)
            return nullptr;
        loaded.data.resize(produced);
    }
    // The cache is emptied wholesale rather than evicted entry by entry. A pointer returned
    // earlier is therefore good only until the next load, which is how copy uses it.
    if (m_cache.size() >= kCacheBlocks)
        m_cache.clear();
    return &m_cache.emplace(block, std::move(loaded)).first->second;
}

bool SqfsMetadataReader::copy(uint64_t& block, uint32_t& offset, size_t length, std::vector<uint8_t>& out,
    bool partialAllowed)
{
    while (length > 0) {
        // This is readAvailable's stop: at or past the table's end the copy ends with what it has
        // gathered so far.
        if (partialAllowed && block >= m_end - m_start)
            return true;
        const Block* current = load(block);
        if (!current)
            return false;
        // An offset taken from a reference may lie beyond the decoded bytes. An offset equal to
        // the size is allowed: it takes nothing and moves on to the next block.
        if (offset > current->data.size())
            return false;
        const size_t take = std::min<size_t>(length, current->data.size() - offset);
        out.insert(out.end(), current->data.begin() + offset, current->data.begin() + offset + take);
        length -= take;
        offset += static_cast<uint32_t>(take);
        // For example, reading 500 bytes at offset 8000 of an 8192-byte block takes 192 here, then
        // 308 from the next block at offset 0.
        if (offset == current->data.size()) {
            block = current->next;
            offset = 0;
        }
    }
    return true;
}

bool SqfsMetadataReader::read(uint64_t& block, uint32_t& offset, size_t length, std::vector<uint8_t>& out)
{
    return copy(block, offset, length, out, false);
}

// The position is taken by value, so the caller's position does not move.
bool SqfsMetadataReader::readAvailable(uint64_t block, uint32_t offset, size_t length, std::vector<uint8_t>& out)
{
    return copy(block, offset, length, out, true);
}

} // namespace sqfsfmt
