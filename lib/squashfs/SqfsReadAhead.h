#pragma once

// Reads the files of an image in an order known in advance (the order in
// which an extraction writes them), decoding their data and fragment blocks
// ahead of the caller on a pool of threads.
//
// The files are announced first, in order. When the caller reads them, the
// calling thread reads the next files' inodes and issues their blocks, in the
// order the caller will need them, into a ring of a few slots per thread; the
// pool decodes along the ring and the caller takes each block in turn as it
// is ready, decoding it itself when no thread has started it yet. A fragment
// block is decoded once and kept until its last announced reader is done.
// Sparse blocks are holes and never reach the ring. What is decoded and not
// yet taken, and the fragment blocks kept, are bounded in bytes whatever the
// image claims, and so is what the announcements hold (a word per file).
//
// The object owns its threads: it starts them in its constructor, stops them
// through one flag and joins each once in its destructor. The image's reader
// must stay open and unchanged meanwhile, and is used only on the calling thread.

#include "SqfsBlockBatchDecoder.h"
#include "SqfsImageReader.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace sqfsfmt {

class SqfsXzBlockDecoder;

class SqfsReadAhead {
public:
    // threads: decoding threads besides the caller; 1 decodes on the calling
    // thread only.
    SqfsReadAhead(SqfsImageReader& reader, unsigned threads);
    ~SqfsReadAhead();
    SqfsReadAhead(const SqfsReadAhead&) = delete;
    SqfsReadAhead& operator=(const SqfsReadAhead&) = delete;

    // How the caller gets a file's bytes. mksquashfs stores the blocks of
    // duplicate files once; a file whose blocks an earlier file had is copied
    // from that file, which the caller keeps open meanwhile, rather than
    // decoded again. Only files of whole data blocks without holes are
    // copied, and only a bounded number are kept open at a time.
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
    // SqfsImageReader::readFile does; file must be that file, and not a copy.
    bool readFile(const SqfsInode& file, const SqfsImageReader::DataSink& sink);
    // Ends the next announced file, a copy, which the caller has made.
    void copied();
    const std::string& errorMessage() const { return m_error; }

private:
    using Block = SqfsBlockBatchDecoder::Block;
    struct Slot {
        Block block;
        bool started = false;
        bool done = false;
    };
    // A file the feed has started on and the caller has not read yet.
    struct FedFile {
        uint64_t ref = 0;
        bool fragmentJob = false; // its fragment block is the next block of the ring, not one kept
        Sharing sharing;
    };
    struct Shared {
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
    // Issues blocks of the announced files while the bounds allow.
    void feed();
    bool feedOne();
    // Starts on the next announced file; known is its inode when the caller has it.
    bool startFile(const SqfsInode* known);
    bool decideFragment();
    bool frontIs(const SqfsInode& file);
    void releaseFragmentUse(uint32_t index);
    bool mayLookFurther() const;
    void makeIdle(uint32_t index, Fragment& fragment);
    void dropIdle(Fragment& fragment);
    void dropFragment(uint32_t index);

    // The ring: the calling thread issues and takes, the pool decodes.
    bool ringFull();
    void issue(uint64_t position, uint32_t sizeWord, size_t expected);
    bool take(std::vector<uint8_t>& data);
    void work(SqfsXzBlockDecoder* decoder);

    SqfsImageReader& m_reader;
    const SqfsBlockBatchDecoder& m_blocks;
    uint64_t m_blockSize;
    std::string m_error;

    // Announced files and where the feed stands.
    std::vector<uint64_t> m_files;
    std::vector<bool> m_longLists; // per announced file: started only when the caller is at it
    size_t m_nextFile = 0;
    bool m_feeding = false;     // in the middle of m_current
    SqfsInode m_current;
    size_t m_nextBlock = 0;
    uint64_t m_position = 0;
    bool m_fragmentDecided = false;
    std::string m_feedError;
    std::deque<FedFile> m_fed;
    std::unordered_map<uint32_t, Fragment> m_fragments;
    std::list<uint32_t> m_idle; // kept fragment blocks nobody fed waits for, oldest first
    std::unordered_map<uint64_t, Shared> m_shared;
    size_t m_keptFiles = 0;
    size_t m_liveFragments = 0;
    size_t m_fragmentLimit;
    size_t m_filesAhead;

    std::mutex m_mutex;
    std::condition_variable m_issued;
    std::condition_variable m_decoded;
    std::vector<Slot> m_slots;
    uint64_t m_issuedCount = 0;  // guarded by m_mutex
    uint64_t m_startedCount = 0; // guarded by m_mutex
    uint64_t m_takenCount = 0;   // guarded by m_mutex
    bool m_stopping = false;     // guarded by m_mutex
    std::vector<uint8_t> m_scratch;
    std::vector<uint8_t> m_buffer; // the data block the caller holds
    std::unique_ptr<SqfsXzBlockDecoder> m_decoder; // the calling thread's
    std::vector<std::unique_ptr<SqfsXzBlockDecoder>> m_decoders;
    std::vector<std::thread> m_threads;
};

} // namespace sqfsfmt
