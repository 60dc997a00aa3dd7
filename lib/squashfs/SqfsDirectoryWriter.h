#pragma once

// Writes directory listings into the directory table: entries sorted by name,
// grouped under headers (at most 256 entries, one inode metadata block, inode
// numbers within a signed 16-bit delta, one directory metadata block), and an
// index entry for every header that starts a new metadata block, which the
// kernel uses to skip ahead when it looks a name up.

#include <cstdint>
#include <string>
#include <vector>

#include "SqfsFormat.h"

class SqfsMetadataWriter;

struct SqfsDirectoryItem {
    std::string name;
    uint64_t inodeRef = 0;
    uint32_t inodeNumber = 0;
    uint16_t basicType = 0;
};

struct SqfsDirectoryListing {
    uint32_t blockIndex = 0;
    uint16_t blockOffset = 0;
    uint32_t fileSize = 3; // listing bytes + 3, as readers expect
    std::vector<sqfsfmt::DirIndexEntry> index;
};

class SqfsDirectoryWriter {
public:
    explicit SqfsDirectoryWriter(SqfsMetadataWriter& table) : m_table(table) {}

    // items must be sorted by name (byte order). False when the table's
    // compressor failed.
    bool write(const std::vector<SqfsDirectoryItem>& items, SqfsDirectoryListing& listing);

private:
    SqfsMetadataWriter& m_table;
};
