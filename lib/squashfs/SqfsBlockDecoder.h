#pragma once

// Decodes the data and fragment blocks of an image, one block per call:
// checks its size word, reads its stored bytes and inflates them. Calls on
// several threads at once are safe, each thread with a decoder of its own;
// SqfsBlockRing runs it on a pool, each thread taking the next block issued.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sqfsfmt {

class SqfsImageSource;
class SqfsXzBlockDecoder;

class SqfsBlockDecoder {
public:
    struct Block {
        uint64_t position = 0;  // image position of the stored bytes
        uint32_t sizeWord = 0;  // as in the inode; 0 for a sparse block
        size_t expected = 0;    // decoded length; 0 when not known (fragment blocks)
        std::vector<uint8_t> data;
        bool ok = false;
        std::string error;
    };

    static constexpr uint32_t kSizeMask = 0x00FFFFFFu;

    SqfsBlockDecoder(const SqfsImageSource& source, uint32_t blockSize);
    void setBlockSize(uint32_t blockSize) { m_blockSize = blockSize; }

    // Stray bits above the size and the uncompressed flag make a size word
    // corrupt; only a word of 0 is a sparse block.
    bool validWord(uint32_t sizeWord) const;

    // Decodes one block on the calling thread with decoder.
    bool decode(SqfsXzBlockDecoder& decoder, Block& block, std::vector<uint8_t>& scratch) const;

private:
    const SqfsImageSource& m_source;
    uint32_t m_blockSize;
};

} // namespace sqfsfmt
