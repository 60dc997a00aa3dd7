#pragma once

// Finds the files of an extraction whose bytes an earlier file has.
// mksquashfs stores the blocks of duplicate files once; a file whose blocks
// an earlier file had is copied from that file, which the caller keeps open
// meanwhile, rather than decoded again. Only files of whole data blocks
// without holes are copied, and only a bounded number are kept open at a
// time. Two files are duplicates when their block lists, sizes and fragment
// places are all equal.
//
// Every file is announced first, in the order it will be read. Until the
// last file of equal contents has been decided, the finder holds that
// contents' block list: memory grows with the files announced (about 200
// bytes and the block list per file of whole blocks).

#include "SqfsImageReader.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace sqfsfmt {

class SqfsDuplicateFinder {
public:
    // How the caller gets a file's bytes.
    struct Sharing {
        bool keep = false;  // read it, and keep the written file open under key
        bool copy = false;  // copy it from the file kept under key
        bool last = false;  // the last copy: the kept file may be closed after it
        uint64_t key = 0;
    };

    // Announces the next file to be read.
    void add(const SqfsInode& file);
    // How the next announced file, which file must be, comes.
    Sharing decide(const SqfsInode& file);

private:
    // What decides a file's bytes; equal contents mean a duplicate.
    struct Content {
        uint64_t blocksStart = 0;
        uint64_t fileSize = 0;
        uint32_t fragmentIndex = 0;
        uint32_t blockOffset = 0;
        std::vector<uint32_t> words;
        explicit Content(const SqfsInode& file);
        bool operator==(const Content& other) const;
    };
    struct ContentHash {
        size_t operator()(const Content& content) const;
    };
    struct Shared {
        uint64_t key = 0;
        uint64_t files = 0; // announced files of these blocks not yet decided
        bool kept = false;
    };

    std::unordered_map<Content, Shared, ContentHash> m_shared;
    uint64_t m_nextKey = 1;
    size_t m_keptFiles = 0;
};

} // namespace sqfsfmt
