#pragma once

// Decodes the data blocks of an image, a batch at a time, on one pool of
// threads that lives as long as the decoder: threads are started once, on
// the first batch that needs them, and reused for every later batch and file.
// Sparse blocks never reach a thread. Results stay in their batch, in file
// order, for the caller to hand on.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sqfsfmt {

class SqfsImageSource;
class SqfsXzBlockDecoder;

class SqfsBlockBatchDecoder {
public:
    struct Block {
        uint64_t position = 0;  // image position of the stored bytes
        uint32_t sizeWord = 0;  // as in the inode; 0 for a sparse block
        size_t expected = 0;    // decoded length; 0 when not known (fragment blocks)
        std::vector<uint8_t> data;
        bool ok = false;
        std::string error;
    };
    // Consecutive blocks of one file.
    struct Batch {
        std::vector<Block> blocks;
        size_t first = 0;  // index of blocks[0] in the file
        size_t count = 0;  // blocks in use
        size_t pending = 0; // blocks still with the pool (guarded by the pool)
    };

    static constexpr uint32_t kSizeMask = 0x00FFFFFFu;

    SqfsBlockBatchDecoder(const SqfsImageSource& source, uint32_t blockSize);
    ~SqfsBlockBatchDecoder();
    SqfsBlockBatchDecoder(const SqfsBlockBatchDecoder&) = delete;
    SqfsBlockBatchDecoder& operator=(const SqfsBlockBatchDecoder&) = delete;

    // Threads of the pool; 1 or less decodes on the calling thread. Takes
    // effect for batches started afterwards; running threads are kept.
    void setThreads(unsigned threads);
    unsigned threads() const { return m_wanted; }
    void setBlockSize(uint32_t blockSize) { m_blockSize = blockSize; }

    // A size word names a sparse block only when it is 0; stray bits above
    // the size and the uncompressed flag make it corrupt.
    static bool isSparse(uint32_t sizeWord) { return sizeWord == 0; }
    bool validWord(uint32_t sizeWord) const;

    // Decodes one block on the calling thread with decoder.
    bool decode(SqfsXzBlockDecoder& decoder, Block& block, std::vector<uint8_t>& scratch) const;

    // Starts decoding the batch's non-sparse blocks (sparse ones are done at
    // once); finish() waits until all are done. Every started batch must be
    // finished before it is changed or destroyed.
    void start(Batch& batch);
    void finish(Batch& batch);

private:
    struct Task {
        Batch* batch;
        size_t index;
    };
    void ensureThreads();
    void work(size_t worker);
    void stopThreads();

    const SqfsImageSource& m_source;
    uint32_t m_blockSize;
    unsigned m_wanted = 1;
    std::mutex m_mutex;
    std::condition_variable m_taskReady;
    std::condition_variable m_batchDone;
    std::deque<Task> m_tasks;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
    std::vector<std::unique_ptr<SqfsXzBlockDecoder>> m_decoders; // one per thread, plus the caller's
};

} // namespace sqfsfmt
