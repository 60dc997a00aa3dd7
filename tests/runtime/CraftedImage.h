#pragma once

// Writes small SquashFS images by hand, for attacks that no honest writer
// makes: names that share one inode without being hard links, folders that
// share one listing, block lists of any words, fragment tables of any sizes. Everything is stored
// uncompressed (metadata blocks flagged raw, data blocks raw), so the bytes
// are exactly what the test asks for.

#include <QByteArray>

#include <cstdint>
#include <string>
#include <vector>

class CraftedImage {
public:
    struct Entry {
        std::string name;
        uint64_t inodeRef = 0;
        uint32_t inodeNumber = 0;
        uint16_t type = 0; // basic type: 1 folder, 2 file
    };
    struct Listing {
        uint32_t block = 0;
        uint16_t offset = 0;
        uint32_t size = 0; // bytes, without the 3 the inode adds
    };

    explicit CraftedImage(uint32_t blockSize = 4096);

    // Raw bytes in the data area; their image position.
    uint64_t addData(const QByteArray& bytes);
    // An extended file inode (link count 1 unless given) with these block
    // words, and its tail at offset in fragment block fragment when given.
    uint64_t addFile(uint32_t inodeNumber, uint64_t blocksStart, uint64_t fileSize,
        const std::vector<uint32_t>& words, uint32_t linkCount = 1, uint16_t mode = 0644,
        uint32_t fragment = 0xFFFFFFFFu, uint32_t offset = 0);
    // A fragment table entry: the block's image position and size word; its index.
    uint32_t addFragment(uint64_t start, uint32_t sizeWord);
    // A listing of entries, one header each, in the directory table.
    Listing addListing(const std::vector<Entry>& entries);
    uint64_t addFolder(uint32_t inodeNumber, const Listing& listing, uint32_t parentNumber, uint16_t mode = 0755);
    // The image, with root the root folder's inode reference.
    QByteArray finish(uint64_t rootRef, uint32_t inodeCount);

private:
    static uint64_t refAt(uint64_t streamPosition);
    static QByteArray rawBlocks(const std::vector<uint8_t>& stream);

    uint32_t m_blockSize;
    std::vector<uint8_t> m_data;
    std::vector<uint8_t> m_inodes;
    std::vector<uint8_t> m_listings;
    std::vector<uint8_t> m_fragments;
};
