/*
 * Buckets duplicate candidates by a 64-bit key mixed from size and checksum. It also counts how
 * many files share each size, so that only shared sizes are worth checksumming. Distinct pairs can
 * meet under one key, so a lookup yields candidates and never proof.
 */
#include "lib/squashfs/SqfsDuplicateIndex.h"

#include <cstring>

namespace {

uint64_t mix(uint64_t hash, uint64_t word)
{
    hash ^= word * 0x9E3779B97F4A7C15ull;
    hash = (hash << 29) | (hash >> 35);
    return hash * 0xBF58476D1CE4E5B9ull;
}

} // namespace

uint64_t SqfsDuplicateIndex::checksum(const uint8_t* data, size_t size, uint64_t hash)
{
    size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        uint64_t word;
        std::memcpy(&word, data + at, 8);
        hash = mix(hash, word);
    }
    // The final partial word is zero-padded, and mixing in the size keeps "ab" apart from "ab\0".
    // The size is mixed per call, so chaining block by block differs from one call over the joined
    // bytes.
    uint64_t last = 0;
    if (size > at)
        std::memcpy(&last, data + at, size - at);
    return mix(mix(hash, last), size);
}

uint64_t SqfsDuplicateIndex::key(uint64_t size, uint64_t sum)
{
    return mix(sum, size);
}

const std::vector<SqfsDuplicateIndex::Tail>* SqfsDuplicateIndex::tails(size_t size, uint64_t sum) const
{
    const auto found = m_tails.find(key(size, sum));
    return found == m_tails.end() ? nullptr : &found->second;
}

void SqfsDuplicateIndex::addTail(size_t size, uint64_t sum, Tail tail)
{
    m_tails[key(size, sum)].push_back(tail);
}

void SqfsDuplicateIndex::countFileSize(uint64_t size)
{
    m_sizeCounts[size] += 1;
}

bool SqfsDuplicateIndex::isSizeShared(uint64_t size) const
{
    const auto found = m_sizeCounts.find(size);
    return found != m_sizeCounts.end() && found->second > 1;
}

std::vector<uint32_t>& SqfsDuplicateIndex::files(uint64_t size, uint64_t sum)
{
    // operator[] creates an empty slot list for a new key, which the caller then fills.
    return m_files[key(size, sum)];
}
