#pragma once

// Writes inodes into the inode table, choosing the basic form where it can
// hold the inode and the extended form where it cannot. Each add returns the
// inode's reference (block start and offset in the inode table).

#include <cstdint>
#include <string>
#include <vector>

#include "SqfsFormat.h"

class SqfsMetadataWriter;
struct SqfsDirectoryListing;

struct SqfsFileLayout {
    uint64_t blocksStart = 0;
    std::vector<uint32_t> blockSizes;
    uint32_t fragmentIndex = sqfsfmt::kInvalidFragment;
    uint32_t fragmentOffset = 0;
    uint64_t sparseBytes = 0;
    uint64_t fileSize = 0; // as read, which may differ from the scan
};

class SqfsInodeTable {
public:
    explicit SqfsInodeTable(SqfsMetadataWriter& table) : m_table(table) {}

    // header.inodeType is set by each add from the kind and the form chosen.
    uint64_t addDirectory(sqfsfmt::InodeHeader header, const SqfsDirectoryListing& listing,
                          uint32_t linkCount, uint32_t parentInode);
    uint64_t addFile(sqfsfmt::InodeHeader header, const SqfsFileLayout& layout, uint64_t fileSize, uint32_t linkCount);
    uint64_t addSymlink(sqfsfmt::InodeHeader header, const std::string& target, uint32_t linkCount);
    // basicType is InodeBlockDev or InodeCharDev.
    uint64_t addDevice(sqfsfmt::InodeHeader header, uint16_t basicType, uint32_t device, uint32_t linkCount);
    // basicType is InodeFifo or InodeSocket.
    uint64_t addIpc(sqfsfmt::InodeHeader header, uint16_t basicType, uint32_t linkCount);

    bool failed() const;

private:
    uint64_t append(const std::vector<uint8_t>& bytes);

    SqfsMetadataWriter& m_table;
};
