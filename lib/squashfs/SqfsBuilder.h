#pragma once

// The block pipeline of one build. The main routine (run) scans the source,
// hands the file list to the reader, takes the processed blocks back in
// order, places them and the fragment blocks in the image, and finally
// writes the tables. Six threads do the rest:
//   reader        reads each file into blocks (full blocks, or the whole of a
//                 file smaller than a block)
//   deflator      compresses full blocks, marks all-zero ones sparse
//   frag_thrd     checksums small files for the duplicate check
//   frag_deflator compresses closed fragment blocks
//   writer        writes blocks at their image positions
//   progress_thrd stores the percentage every 20 ms
// Each wait ends when the build stops (running 0, a cancel, a fatal error)
// or when stop() has put its end marker there; every thread is joined once.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <pthread.h>
#include <sys/types.h>

#include "SqfsFragmentTable.h"
#include "SqfsImageTables.h"
#include "SqfsInodeTable.h"
#include "SqfsOutput.h"
#include "lib/squashfs/SqfsDuplicateIndex.h"
#include "lib/squashfs/SqfsFragmentPacker.h"
#include "lib/squashfs/SqfsProgressBar.h"
#include "SqfsBlockCache.h"
#include "SqfsQueue.h"
#include "SqfsSequencedQueue.h"
#include "SqfsSourceTree.h"

struct SqfsMkContext;
class SqfsXzCompressor;

class SqfsBuilder {
public:
    enum Thread { Reader, Writer, Progress, Deflator, FragDeflator, FragThread, ThreadCount };

    explicit SqfsBuilder(SqfsMkContext& context);
    ~SqfsBuilder();
    SqfsBuilder(const SqfsBuilder&) = delete;
    SqfsBuilder& operator=(const SqfsBuilder&) = delete;

    struct Job {
        std::string source;
        int outputFd = -1;
        dev_t outputDevice = 0;
        ino_t outputInode = 0;
        SqfsTimePolicy times;
    };
    // Starts the threads and builds the image into the open output. 0 when
    // the image was written in full.
    int run(const Job& job);

    bool stopping() const;
    // Prints the message on standard error and stops the build.
    void fatal(const std::string& message);

    // End markers into every input and wake-ups for every wait; never
    // blocks. Repeated by the build's end until no thread is left.
    void stopAll();
    // The cancel, on the canceller's thread: end markers into the inputs of
    // the block compressor, the fragment compressor, the fragment thread and
    // the writer, in that order; then waits until the writer has ended, so
    // nothing reaches the output afterwards, and ends every wait of the main
    // routine.
    void cancel();
    // The cancel thread's share: ends the block compressor, then the fragment
    // thread, then the writer (cancelling it inside a blocked write), and
    // keeps waking every wait each 1 ms while threads live and the build has
    // not been told to stop.
    void cancelPipeline();
    // Joins every thread started by run() exactly once.
    void joinThreads();

private:
    struct Block {
        uint64_t sequence = 0;
        uint32_t slot = 0;
        bool tail = false;
        bool sparse = false;
        bool compressed = false;
        bool lastOfFile = false;
        // The file changed size while it was read: forget its blocks so far,
        // it is read again from its start.
        bool restart = false;
        uint64_t fileSize = 0;
        uint32_t rawSize = 0;
        // What it holds of the read-ahead, given back when it is taken.
        size_t cacheCost = 0;
        uint64_t checksum = 0;
        std::vector<uint8_t> data;
    };
    using BlockPtr = std::unique_ptr<Block>;
    struct WriteJob {
        uint64_t position = 0;
        std::vector<uint8_t> data;
    };
    struct FragmentJob {
        uint32_t index = 0;
        // The packed tails; shared with the main routine until the block is
        // placed, so a duplicate check never waits for the compressor.
        std::shared_ptr<const std::vector<uint8_t>> raw;
        // The bytes to store: compressed, or a copy of raw.
        std::vector<uint8_t> data;
        bool compressed = false;
    };

    struct ThreadSlot {
        pthread_t handle{};
        bool created = false;
        bool ended = false;
        bool joined = false;
    };

    // End marker into one thread's input; never blocks, wakes its waiters.
    void stopInput(Thread thread);
    void clearProcessed();
    void waitThreadEnded(Thread thread);
    // Cancels the writer thread while it is alive (it honours the cancel only
    // inside its output writes).
    void cancelWriter();

    static void* threadEntry(void* argument);
    bool startThread(Thread thread);
    void threadBody(Thread thread);
    void markEnded(Thread thread);

    void readerLoop();
    void writerLoop();
    void progressLoop();
    void deflatorLoop();
    void fragDeflatorLoop();
    void fragThreadLoop();

    bool writeData();
    bool takeProcessed(uint64_t sequence, BlockPtr& block);
    bool queueWrite(uint64_t position, std::vector<uint8_t> data);
    bool waitWritesDone();
    bool storeTail(uint32_t slot, Block& block);
    bool sameTail(const SqfsDuplicateIndex::Tail& record, const Block& block);
    bool closeFragment();
    bool placeFragmentsBefore(uint32_t end);
    bool placeDueFragments();
    bool replaceByDuplicate(uint32_t slot, uint64_t checksum);
    bool rollBack(SqfsFileLayout& layout, uint32_t blocksCounted);
    bool readFile(const SqfsSourceNode& node, uint64_t& sequence);
    bool sameStoredBlocks(const SqfsFileLayout& a, const SqfsFileLayout& b);
    bool writeTables();

    SqfsMkContext& m_context;
    Job m_job;

    std::mutex m_threadsMutex;
    std::condition_variable m_threadEnded;
    ThreadSlot m_threads[ThreadCount];
    std::atomic<bool> m_failed{false};

    SqfsSourceTree m_tree;
    std::vector<SqfsFileLayout> m_layouts;
    SqfsFragmentTable m_fragments;
    SqfsOutput m_output;

    // Handing the file list to the reader.
    std::mutex m_treeMutex;
    std::condition_variable m_treeChanged;
    bool m_treeReady = false;
    bool m_treeStopped = false;

    SqfsQueue<BlockPtr> m_deflatorQueue;
    SqfsQueue<BlockPtr> m_fragThreadQueue;
    SqfsQueue<FragmentJob> m_fragDeflatorQueue;
    SqfsQueue<WriteJob> m_writerQueue;
    SqfsSequencedQueue<BlockPtr> m_processed;
    SqfsBlockCache m_cache;

    // Compressed fragment blocks waiting for the main routine to place them.
    std::mutex m_doneMutex;
    std::condition_variable m_doneChanged;
    std::deque<FragmentJob> m_doneFragments;
    bool m_doneStopped = false;

    // Writes queued and not yet done, for the handshake with the writer.
    std::mutex m_writesMutex;
    std::condition_variable m_writesChanged;
    uint64_t m_writesOutstanding = 0;
    bool m_writesStopped = false;

    // Main routine only.
    uint64_t m_nextPosition = 0;
    SqfsFragmentPacker m_packer;
    SqfsDuplicateIndex m_duplicates;
    uint32_t m_fragmentsClosed = 0;
    uint32_t m_fragmentsPlaced = 0;
    // Closed fragment blocks not yet placed, by index.
    std::unordered_map<uint32_t, std::shared_ptr<const std::vector<uint8_t>>> m_unplacedFragments;
    uint32_t m_cachedFragmentIndex = UINT32_MAX;
    std::vector<uint8_t> m_cachedFragment;
    std::unique_ptr<SqfsXzCompressor> m_checkCompressor;

    SqfsProgressBar m_progress;
};
