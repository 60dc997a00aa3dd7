#pragma once

// Walks the block list of a file inode: where each data block lies in the
// file and in the image, with the checks that every reader of the list makes
// (no more blocks than the size needs, a valid size word, the stored bytes
// inside the image), so that a bad list is refused alike on every path. Also
// says whether the file ends in a fragment block.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sqfsfmt {

class SqfsBlockDecoder;
struct SqfsInode;

class SqfsBlockList {
public:
    struct Block {
        uint64_t start = 0;    // where it lies in the file
        uint64_t position = 0; // where its stored bytes lie in the image
        uint32_t sizeWord = 0; // 0 for a sparse block
        size_t length = 0;     // its decoded length
        bool sparse() const { return sizeWord == 0; }
    };

    SqfsBlockList() = default;
    // file, blocks and the vectors of file must outlive the walk.
    SqfsBlockList(const SqfsInode& file, const SqfsBlockDecoder& blocks, uint64_t blockSize, uint64_t imageSize);

    // The next block; false at the end of the list, or at a block that
    // cannot be read, when error() says why.
    bool next(Block& block);
    bool atEnd() const { return m_next >= m_count && m_error.empty(); }
    const std::string& error() const { return m_error; }

    // Whether part of the file lies in a fragment block.
    static bool hasFragment(const SqfsInode& file, uint64_t blockSize);
    // Where that part starts in the file: after its whole blocks.
    static uint64_t fragmentStart(const SqfsInode& file, uint64_t blockSize);

private:
    const SqfsInode* m_file = nullptr;
    const SqfsBlockDecoder* m_blocks = nullptr;
    uint64_t m_blockSize = 0;
    uint64_t m_imageSize = 0;
    size_t m_next = 0;
    size_t m_count = 0;
    uint64_t m_position = 0;
    std::string m_error;
};

} // namespace sqfsfmt
