#pragma once

// Reads a SquashFS 4.0 image (xz or uncompressed blocks): the superblock, the
// directory tree, and the contents of its files. The image may start at an
// offset in its file, as it does behind an installer's runtime. Every offset
// and size found in the image is checked against the image before use; a
// corrupt image makes a call return false with errorMessage() set.

#include "SqfsBlockDecoder.h"
#include "SqfsBlockList.h"
#include "SqfsFormat.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class SqfsIdTable;

namespace sqfsfmt {

class SqfsBlockRing;
class SqfsFragmentStore;
class SqfsImageSource;
class SqfsMetadataReader;
class SqfsXzBlockDecoder;

// One inode as the reader sees it.
struct SqfsInode {
    uint64_t ref = 0;      // where it is in the inode table (block << 16 | offset)
    InodeHeader header;
    uint16_t kind = 0;     // basic type, InodeDir .. InodeSocket
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint32_t linkCount = 0;
    // Directories: where the listing is, and its size without the 3 the
    // on-disk size adds.
    uint32_t listingBlock = 0;
    uint16_t listingOffset = 0;
    uint32_t listingSize = 0;
    // Regular files.
    FileInode file;
    // Symlinks.
    std::string symlinkTarget;
    // Block and character devices.
    uint32_t device = 0;

    bool isDirectory() const { return kind == InodeDir; }
    bool isRegularFile() const { return kind == InodeFile; }
    bool isSymlink() const { return kind == InodeSymlink; }
    uint16_t permissions() const { return header.permissions; }
};

struct SqfsDirectoryEntry {
    std::string name;     // never empty, ".", ".." and free of '/' and NUL
    uint64_t inodeRef = 0;
    uint32_t inodeNumber = 0;
    uint16_t kind = 0;    // basic type as recorded in the listing
};

// Receives the tree in walk(): parents before their children, a directory's
// leave() after all of its children. Returning false stops the walk.
class SqfsTreeVisitor {
public:
    virtual ~SqfsTreeVisitor() = default;
    // path is relative to the root ("a/b"); the root itself is not visited.
    virtual bool enter(const std::string& path, const SqfsDirectoryEntry& entry, const SqfsInode& inode) = 0;
    virtual bool leave(const std::string& path, const SqfsInode& directory);
};

class SqfsImageReader {
public:
    // data is nullptr for a sparse stretch of length zero bytes; a run of
    // sparse blocks comes as one stretch.
    using DataSink = std::function<bool(uint64_t position, const uint8_t* data, size_t length)>;
    // Gives the decoded bytes of the data block stored at position, of
    // length bytes, in data; false with error when it cannot.
    using BlockSource = std::function<bool(uint64_t position, uint32_t sizeWord, size_t length,
        std::vector<uint8_t>& data, std::string& error)>;

    // Deepest directory nesting that walk() follows.
    static constexpr int kMaxDepth = 512;
    static constexpr unsigned kMaxDecodeThreads = 16;

    SqfsImageReader();
    ~SqfsImageReader();
    SqfsImageReader(const SqfsImageReader&) = delete;
    SqfsImageReader& operator=(const SqfsImageReader&) = delete;

    // Opens the image that starts at byte offset of the file at path and checks
    // its superblock: "hsqs", version 4.0, xz, its tables inside the file.
    bool open(const std::string& path, uint64_t offset = 0);
    // The same for an image held in memory (borrowed; must outlive the reader).
    bool openMemory(const uint8_t* data, size_t size);
    void close();
    bool isOpen() const { return m_open; }
    // Threads that decode a file's blocks, the calling thread counted (as
    // SqfsBlockRing counts them); 1, the default, decodes on the calling
    // thread only. The pool starts at the first read that needs it and
    // serves every later file; extraction (SqfsReadAhead) shares it. The
    // sink is always called on the calling thread.
    void setDecodeThreads(unsigned threads);
    unsigned decodeThreads() const;

    const Superblock& superblock() const { return m_superblock; }
    const std::string& errorMessage() const { return m_error; }

    bool readRoot(SqfsInode& out);
    bool readInode(uint64_t ref, SqfsInode& out);
    bool listDirectory(const SqfsInode& directory, std::vector<SqfsDirectoryEntry>& out);
    // Finds an entry by a relative path such as "usr/bin/tool"; "" is the root.
    // Symlinks on the way are not followed.
    bool lookup(const std::string& path, SqfsInode& out);
    // Hands the file's bytes to sink in order, one block at a time.
    bool readFile(const SqfsInode& file, const DataSink& sink);
    // The whole file in memory; fails for files larger than maxSize.
    bool readFile(const SqfsInode& file, std::vector<uint8_t>& contents, uint64_t maxSize = 1ull << 30);
    // Hands the file's data blocks to sink in order, each as source decodes
    // it, a run of sparse ones as one hole; the tail in a fragment block is
    // left to the caller.
    bool readBlocks(const SqfsInode& file, const DataSink& sink, const BlockSource& source);
    // Hands the file's tail, cut from its decoded fragment block, to sink.
    bool readFragmentTail(const SqfsInode& file, const std::vector<uint8_t>& fragment, const DataSink& sink);
    // The walk over the file's block list (file must outlive it).
    SqfsBlockList blockList(const SqfsInode& file) const;
    // The bytes that writing the file stores: its size less its sparse
    // blocks. Fails, as readFile() would, on a size word with stray bits or
    // data outside the image.
    bool storedBytes(const SqfsInode& file, uint64_t& bytes);
    // Where fragment block index lies: its image position and size word.
    bool fragmentBlock(uint32_t index, uint64_t& position, uint32_t& sizeWord);
    // The decoding pool, started on first use. A holder keeps it past a
    // change of the thread count; readFile() decodes on the calling thread
    // alone while a holder has blocks in it.
    std::shared_ptr<SqfsBlockRing> decodeRing();
    // The decoded fragment blocks kept, for readFile() and for extraction
    // (SqfsReadAhead) alike.
    SqfsFragmentStore& fragmentStore() { return *m_fragmentStore; }
    // Visits every entry below the root, depth first. A directory reached
    // twice, or nested deeper than kMaxDepth, is an error.
    bool walk(SqfsTreeVisitor& visitor);

private:
    bool openSource();
    bool fail(const std::string& message);
    bool loadIdTable();
    bool lookupId(uint16_t index, uint32_t& id);
    bool readFragment(uint32_t index, FragmentEntry& out);
    bool loadFragmentBlock(uint32_t index, const std::vector<uint8_t>*& out);
    bool walkDirectory(SqfsTreeVisitor& visitor, std::string& path, const SqfsInode& directory, int depth,
        std::unordered_set<uint64_t>& visitedDirectories);

    std::unique_ptr<SqfsImageSource> m_source;
    std::unique_ptr<SqfsXzBlockDecoder> m_decoder;
    std::unique_ptr<SqfsMetadataReader> m_inodes;
    std::unique_ptr<SqfsMetadataReader> m_directories;
    std::unique_ptr<SqfsMetadataReader> m_tables; // blocks the lookup tables point at, absolute positions
    std::unique_ptr<SqfsBlockDecoder> m_blocks;
    std::shared_ptr<SqfsBlockRing> m_ring;
    unsigned m_threads = 1;
    std::unique_ptr<SqfsIdTable> m_ids;
    Superblock m_superblock;
    // Files that share a fragment block are not always read one after another.
    std::unique_ptr<SqfsFragmentStore> m_fragmentStore;
    std::vector<uint8_t> m_fragmentBuffer; // a block the store had no room for
    std::vector<uint8_t> m_blockBuffer;
    std::vector<uint8_t> m_scratch;
    std::string m_error;
    bool m_open = false;
};

} // namespace sqfsfmt
