/*
 * Walks a file inode's size words in order. Each block's file offset comes from its index, and its
 * image position from adding up the stored sizes of the blocks before it. The first failed check
 * stores a message, and next() refuses to go on once one is set.
 */
#include "SqfsBlockList.h"

#include "SqfsBlockDecoder.h"
#include "SqfsImageReader.h"

#include <algorithm>

namespace sqfsfmt {

SqfsBlockList::SqfsBlockList(const SqfsInode& file, const SqfsBlockDecoder& blocks, uint64_t blockSize,
    uint64_t imageSize)
    : m_file(&file), m_blocks(&blocks), m_blockSize(blockSize), m_imageSize(imageSize),
      m_count(file.file.blockSizes.size()), m_position(file.file.blocksStart)
{
}

bool SqfsBlockList::next(Block& block)
{
    // Once an error is stored, every later call returns false at once.
    if (m_next >= m_count || !m_error.empty())
        return false;
    const uint64_t size = m_file->file.fileSize;
    const uint32_t word = m_file->file.blockSizes[m_next];
    block.start = uint64_t(m_next) * m_blockSize;
    block.position = m_position;
    block.sizeWord = word;
    // A block starting at or past the file size means the list is too long: with 128 KiB blocks, a
    // third block of a 200 KiB file would start at 256 KiB.
    if (block.start >= size) {
        m_error = "inode " + hexText(m_file->ref) + " lists more blocks than its size needs";
        return false;
    }
    if (!m_blocks->validWord(word)) {
        m_error = "a data block at " + hexText(m_position) + " has an invalid size";
        return false;
    }
    const uint64_t stored = word & SqfsBlockDecoder::kSizeMask;
    // Ordered so that nothing overflows: the position is compared with the image size first, and
    // then the stored size with the room left after it.
    if (m_position > m_imageSize || stored > m_imageSize - m_position) {
        m_error = "a data block at " + hexText(m_position) + " lies outside the image";
        return false;
    }
    // The last block may be short: for the 200 KiB file the second block is 72 KiB long.
    block.length = static_cast<size_t>(std::min(m_blockSize, size - block.start));
    m_position += stored;
    ++m_next;
    return true;
}

bool SqfsBlockList::hasFragment(const SqfsInode& file, uint64_t blockSize)
{
    // A fragment is used only when the inode names one and its whole blocks end before the file
    // size does.
    return file.file.fragmentIndex != kInvalidFragment && fragmentStart(file, blockSize) < file.file.fileSize;
}

uint64_t SqfsBlockList::fragmentStart(const SqfsInode& file, uint64_t blockSize)
{
    return uint64_t(file.file.blockSizes.size()) * blockSize;
}

} // namespace sqfsfmt
