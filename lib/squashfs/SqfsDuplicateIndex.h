#pragma once

// Candidates for duplicate detection. Whole files (of at least one block) and
// file tails packed into fragments are filed under their size and a checksum
// of their stored bytes; a candidate is only a candidate: the builder compares
// the bytes before it shares anything.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

class SqfsDuplicateIndex {
public:
    static constexpr uint64_t kChecksumSeed = 0x84222325CBF29CE4ull;
    // Checksum of data, continuing from hash (a file's blocks chain it).
    static uint64_t checksum(const uint8_t* data, size_t size, uint64_t hash = kChecksumSeed);

    struct Tail {
        uint32_t fragment;
        uint32_t offset;
    };
    // Tails stored so far with this size and checksum; nullptr when none.
    const std::vector<Tail>* tails(size_t size, uint64_t sum) const;
    void addTail(size_t size, uint64_t sum, Tail tail);

    // Counts the sizes of the files to come, so that only a size shared by
    // several files is worth a check.
    void countFileSize(uint64_t size);
    bool isSizeShared(uint64_t size) const;
    // Slots of the files stored so far with this size and checksum; the
    // caller adds the file it keeps.
    std::vector<uint32_t>& files(uint64_t size, uint64_t sum);

private:
    static uint64_t key(uint64_t size, uint64_t sum);

    std::unordered_map<uint64_t, std::vector<Tail>> m_tails;
    std::unordered_map<uint64_t, std::vector<uint32_t>> m_files;
    std::unordered_map<uint64_t, uint32_t> m_sizeCounts;
};
