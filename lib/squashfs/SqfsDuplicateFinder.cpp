/*
 * Tracks files with identical stored blocks across an extraction, so that a repeated file is
 * copied from an earlier written file instead of being decoded again. Every file is announced with
 * add() and then decided with decide() in the same order. Each distinct content maps to a key and
 * a count of announced files still undecided. The first decided file of a group is kept open when
 * more copies follow and fewer than 64 are already kept, and the entry is dropped once the count
 * reaches zero.
 */
#include "SqfsDuplicateFinder.h"

#include <algorithm>

namespace sqfsfmt {

namespace {
// Files kept open for copies to come.
constexpr size_t kKeptFiles = 64;

// Files whose bytes can be copied from an earlier file with the same
// content: whole data blocks, no holes (a copy would fill them).
bool copyable(const SqfsInode& file)
{
    const std::vector<uint32_t>& words = file.file.blockSizes;
    // An empty list means no whole blocks, and a zero word is a hole.
    return !words.empty() && std::find(words.begin(), words.end(), 0u) == words.end();
}
} // namespace

SqfsDuplicateFinder::Content::Content(const SqfsInode& file)
    : blocksStart(file.file.blocksStart), fileSize(file.file.fileSize), fragmentIndex(file.file.fragmentIndex),
      blockOffset(file.file.blockOffset), words(file.file.blockSizes)
{
}

bool SqfsDuplicateFinder::Content::operator==(const Content& other) const
{
    return blocksStart == other.blocksStart && fileSize == other.fileSize && fragmentIndex == other.fragmentIndex
        && blockOffset == other.blockOffset && words == other.words;
}

size_t SqfsDuplicateFinder::ContentHash::operator()(const Content& content) const
{
    // FNV-1a over the fields.
    uint64_t hash = 14695981039346656037ull;
    // Each field is widened to 64 bits and fed in byte by byte, low byte first, so 32-bit fields
    // contribute four zero bytes too.
    auto mix = [&hash](uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            hash ^= (value >> (i * 8)) & 0xFF;
            hash *= 1099511628211ull;
        }
    };
    mix(content.blocksStart);
    mix(content.fileSize);
    mix(content.fragmentIndex);
    mix(content.blockOffset);
    for (uint32_t word : content.words)
        mix(word);
    return static_cast<size_t>(hash);
}

void SqfsDuplicateFinder::add(const SqfsInode& file)
{
    if (!copyable(file))
        return;
    Shared& shared = m_shared[Content(file)];
    // Keys start at 1, so 0 marks a content seen for the first time.
    if (shared.key == 0)
        shared.key = m_nextKey++;
    ++shared.files;
}

SqfsDuplicateFinder::Sharing SqfsDuplicateFinder::decide(const SqfsInode& file)
{
    Sharing sharing;
    if (!copyable(file))
        return sharing;
    // A file that was never announced finds nothing here and gets the all-false Sharing with key
    // 0.
    auto found = m_shared.find(Content(file));
    if (found == m_shared.end())
        return sharing;
    Shared& shared = found->second;
    sharing.key = shared.key;
    if (shared.files > 0)
        --shared.files;
    // For three equal files: the first leaves files at 2 and is kept. The second copies with files
    // at 1. The third copies, is last with files at 0, frees the kept slot, and the entry is
    // erased.
    if (shared.kept) {
        // Nothing to decode: the caller copies the kept file.
        sharing.copy = true;
        sharing.last = shared.files == 0;
        if (sharing.last) {
            shared.kept = false;
            --m_keptFiles;
        }
    } else if (shared.files > 0 && m_keptFiles < kKeptFiles) {
        sharing.keep = true;
        shared.kept = true;
        ++m_keptFiles;
    }
    if (shared.files == 0)
        m_shared.erase(found);
    return sharing;
}

} // namespace sqfsfmt
