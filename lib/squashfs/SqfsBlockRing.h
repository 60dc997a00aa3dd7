#pragma once

// Decodes data and fragment blocks ahead of the one thread that reads them:
// that thread issues blocks into a ring of slots in the order it will take
// them, a pool of threads decodes along the ring, and the reader takes each
// block in turn, decoding it itself when no thread has started it yet.
//
// Threads count the calling thread: a ring of n threads decodes on n - 1
// threads of its own and on the caller; 1 decodes on the calling thread only.
// The slots hold at most a few blocks per thread and 16 MiB in all.
//
// The ring owns its threads: it starts them in its constructor, stops them
// through one flag and joins each once, in its destructor or when the
// constructor fails. Only one thread issues and takes.

#include "SqfsBlockDecoder.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sqfsfmt {

class SqfsXzBlockDecoder;

class SqfsBlockRing {
public:
    SqfsBlockRing(const SqfsBlockDecoder& blocks, unsigned threads, uint64_t blockSize);
    ~SqfsBlockRing();
    SqfsBlockRing(const SqfsBlockRing&) = delete;
    SqfsBlockRing& operator=(const SqfsBlockRing&) = delete;

    unsigned threads() const { return m_threadCount; }
    bool full();
    bool empty();
    // Queues a block; expected is its decoded length, 0 when not known. The
    // ring must not be full.
    void issue(uint64_t position, uint32_t sizeWord, size_t expected);
    // The oldest issued block's bytes, swapped into data; false with error
    // when it cannot be decoded or nothing is issued.
    bool take(std::vector<uint8_t>& data, std::string& error);
    // Drops every issued block not taken yet, once the threads are done with them.
    void clear();

private:
    struct Slot {
        SqfsBlockDecoder::Block block;
        bool started = false;
        bool done = false;
    };
    void stop();
    void work(SqfsXzBlockDecoder* decoder);

    const SqfsBlockDecoder& m_blocks;
    unsigned m_threadCount;
    std::mutex m_mutex;
    std::condition_variable m_issued;
    std::condition_variable m_decoded;
    std::vector<Slot> m_slots;
    uint64_t m_issuedCount = 0;  // guarded by m_mutex
    uint64_t m_startedCount = 0; // guarded by m_mutex
    uint64_t m_takenCount = 0;   // guarded by m_mutex
    bool m_stopping = false;     // guarded by m_mutex
    std::vector<uint8_t> m_scratch;
    std::unique_ptr<SqfsXzBlockDecoder> m_decoder; // the calling thread's
    std::vector<std::unique_ptr<SqfsXzBlockDecoder>> m_decoders;
    std::vector<std::thread> m_pool;
};

} // namespace sqfsfmt
