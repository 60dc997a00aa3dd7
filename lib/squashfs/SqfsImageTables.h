#pragma once

// Everything of an image after its data: the inode table, the directory
// table, the fragment, export and id tables, and the superblock that points
// at them. Inode numbers are given folder by folder, so the entries of one
// folder carry close numbers; inodes are written children first, so that a
// folder's listing can point at them.

#include <cstdint>
#include <string>
#include <vector>

#include "SqfsFormat.h"

class SqfsSourceTree;
class SqfsFragmentTable;
struct SqfsFileLayout;

struct SqfsTimePolicy {
    bool clamp = false;        // SOURCE_DATE_EPOCH is set
    uint32_t epoch = 0;
    uint32_t creationTime = 0; // the superblock's time
};

class SqfsImageTables {
public:
    // tablesStart is the image position right behind the data; out receives
    // the bytes that belong there and superblock its fields (bytesUsed
    // included).
    static bool build(SqfsSourceTree& tree, const std::vector<SqfsFileLayout>& layouts,
                      const SqfsFragmentTable& fragments, const SqfsTimePolicy& times, uint64_t tablesStart,
                      std::vector<uint8_t>& out, sqfsfmt::Superblock& superblock, std::string& error);

    static uint16_t superblockFlags();
};
