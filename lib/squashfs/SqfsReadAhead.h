#pragma once

// Reads the files of an image in an order known in advance (the order in
// which an extraction writes them), decoding their data and fragment blocks
// ahead of the caller on the reader's pool (SqfsBlockRing).
//
// The files are announced first, in order. When the caller reads them, the
// calling thread reads the next files' inodes and issues their blocks, in the
// order the caller will need them, into the ring; the caller takes each block
// in turn. A fragment block is decoded once and kept until its last announced
// reader is done. Sparse blocks are holes and never reach the ring. The
// fragment blocks kept are bounded in bytes whatever the image claims, and
// so is what the announcements hold (a word per file, and the block list of
// a file whose blocks may come again).
//
// Every call that reads moves the feed on as far as the bounds allow, and
// the file the caller is at is always fed whole, so no file reaches the
// caller with its blocks undecided. The image's reader must outlive this
// object and stay open and unchanged meanwhile; it is used only on the
// calling thread.

#include "SqfsImageReader.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace sqfsfmt {

class SqfsBlockRing;

class SqfsReadAhead {
public:
    explicit SqfsReadAhead(SqfsImageReader& reader);
    ~SqfsReadAhead();
    SqfsReadAhead(const SqfsReadAhead&) = delete;
    SqfsReadAhead& operator=(const SqfsReadAhead&) = delete;

    // How the caller gets a file's bytes. mksquashfs stores the blocks of
    // duplicate files once; a file whose blocks an earlier file had is copied
    // from that file, which the caller keeps open meanwhile, rather than
    // decoded again. Only files of whole data blocks without holes are
    // copied, and only a bounded number are kept open at a time. Two files
    // are duplicates when their block lists, sizes and fragment places are
    // all equal.
    struct Sharing {
        bool keep = false;  // read it, and keep the written file open under key
        bool copy = false;  // copy it from the file kept under key
        bool last = false;  // the last copy: the kept file may be closed after it
        uint64_t key = 0;
    };

    // Announces the next regular file to be read.
    void addFile(const SqfsInode& file);
    // How the next announced file, which file must be, comes; false when the
    // image cannot be read.
    bool next(const SqfsInode& file, Sharing& sharing);
    // Hands the next announced file's bytes to sink in order, as
    // SqfsImageReader::readFile does; file must be that file. A file meant to
    // be copied is decoded instead, when the caller cannot copy it.
    bool readFile(const SqfsInode& file, const SqfsImageReader::DataSink& sink);
    // Ends the next announced file, a copy, which the caller has made.
    void copied();
    const std::string& errorMessage() const { return m_error; }

private:
    // A file the feed has started on and the caller has not read yet.
    struct FedFile {
        uint64_t ref = 0;
        bool fragmentJob = false; // its fragment block is the next block of the ring, not one kept
        Sharing sharing;
    };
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
        uint64_t files = 0; // announced files of these blocks not yet fed
        bool kept = false;
    };
    struct Fragment {
        uint64_t uses = 0;     // announced reads still to come
        uint32_t pending = 0;  // fed files still to read it
        bool live = false;     // issued to the ring or kept
        std::vector<uint8_t> data;
        bool idle = false;
        std::list<uint32_t>::iterator idleAt;
    };

    bool fail(const std::string& message);
    // Starts on the caller's file when nothing is fed yet, moves the feed
    // on, and checks that file is the next one.
    bool moveOn(const SqfsInode& file);
    // Issues blocks of the announced files while the bounds allow.
    void feed();
    bool feedOne();
    // Feeds the file the caller is at to its end, which the bounds always allow.
    bool feedFront();
    // Starts on the next announced file; known is its inode when the caller has it.
    bool startFile(const SqfsInode* known);
    bool decideFragment();
    bool take(std::vector<uint8_t>& data);
    void releaseFragmentUse(uint32_t index);
    void makeIdle(uint32_t index, Fragment& fragment);
    void dropIdle(Fragment& fragment);
    void dropFragment(uint32_t index);

    SqfsImageReader& m_reader;
    std::shared_ptr<SqfsBlockRing> m_ring;
    const SqfsBlockBatchDecoder& m_blocks;
    uint64_t m_blockSize;
    std::string m_error;

    // Announced files and where the feed stands.
    std::vector<uint64_t> m_files;
    std::vector<bool> m_longLists; // per announced file: started only when the caller is at it
    size_t m_nextFile = 0;
    bool m_feeding = false;     // in the middle of m_current, the last fed file
    SqfsInode m_current;
    size_t m_nextBlock = 0;
    uint64_t m_position = 0;
    bool m_fragmentDecided = false;
    std::string m_feedError;
    std::deque<FedFile> m_fed;
    std::unordered_map<uint32_t, Fragment> m_fragments;
    std::list<uint32_t> m_idle; // kept fragment blocks nobody fed waits for, oldest first
    std::unordered_map<Content, Shared, ContentHash> m_shared;
    uint64_t m_nextKey = 1;
    size_t m_keptFiles = 0;
    size_t m_liveFragments = 0;
    size_t m_fragmentLimit;
};

} // namespace sqfsfmt
