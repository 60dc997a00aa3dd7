/*
 * Decodes one data or fragment block per call. It checks the block's size word, reads the stored
 * bytes from the image source, and inflates them with the caller's decoder unless the uncompressed
 * flag is set. The only state is the source and the block size, so each calling thread brings its
 * own decoder and scratch.
 */
#include "SqfsBlockDecoder.h"

#include "SqfsFormat.h"
#include "SqfsImageSource.h"
#include "SqfsXzBlockDecoder.h"

namespace sqfsfmt {

SqfsBlockDecoder::SqfsBlockDecoder(const SqfsImageSource& source, uint32_t blockSize)
    : m_source(source), m_blockSize(blockSize)
{
}

bool SqfsBlockDecoder::validWord(uint32_t sizeWord) const
{
    // Low 24 bits are the stored size; any other bit but the uncompressed flag, or a size above
    // one block, makes the word invalid.
    const uint32_t stored = sizeWord & kSizeMask;
    return (sizeWord & ~(kSizeMask | kDataUncompressed)) == 0 && stored <= m_blockSize;
}

bool SqfsBlockDecoder::decode(SqfsXzBlockDecoder& decoder, Block& block, std::vector<uint8_t>& scratch) const
{
    const uint32_t stored = block.sizeWord & kSizeMask;
    const bool raw = (block.sizeWord & kDataUncompressed) != 0;
    // Cleared first so that every failure path leaves the block marked failed.
    block.ok = false;
    if (!validWord(block.sizeWord) || stored == 0) {
        block.error = "a data block at " + hexText(block.position) + " has an invalid size";
        return false;
    }
    if (raw) {
        // Raw bytes are the decoded bytes, so a known expected length must match the stored one
        // exactly.
        if (block.expected != 0 && stored != block.expected) {
            block.error = "a data block at " + hexText(block.position) + " has the wrong length";
            return false;
        }
        block.data.resize(stored);
        if (!m_source.read(block.position, stored, block.data.data())) {
            block.error = "a data block at " + hexText(block.position) + " lies outside the image";
            return false;
        }
        block.ok = true;
        return true;
    }
    scratch.resize(stored);
    if (!m_source.read(block.position, stored, scratch.data())) {
        block.error = "a data block at " + hexText(block.position) + " lies outside the image";
        return false;
    }
    // Sized to one full block, the most a block may decode to, then trimmed to what was produced.
    block.data.resize(m_blockSize);
    size_t produced = 0;
    if (!decoder.decode(scratch.data(), stored, block.data.data(), block.data.size(), produced)
        || (block.expected != 0 && produced != block.expected) || produced == 0) {
        block.error = "a data block at " + hexText(block.position) + " is corrupt";
        return false;
    }
    block.data.resize(produced);
    block.ok = true;
    return true;
}

} // namespace sqfsfmt
