/*
 * Decodes a batch's data blocks either on the calling thread or on a pool of workers that share
 * one mutex-guarded task deque. start() marks sparse blocks done at once. If no worker runs, it
 * decodes each block inline; otherwise it queues one task per block and counts it in the batch's
 * pending. finish() pulls the batch's own queued tasks back and decodes them itself, sleeping only
 * when every remaining block sits with a worker; the last worker to finish one wakes it. Decoder 0
 * is used by start() and finish(), and decoder n by worker n, so no two threads decode with the
 * same one.
 */
#include "SqfsBlockBatchDecoder.h"

#include "SqfsFormat.h"
#include "SqfsImageSource.h"
#include "SqfsXzBlockDecoder.h"

namespace sqfsfmt {

SqfsBlockBatchDecoder::SqfsBlockBatchDecoder(const SqfsImageSource& source, uint32_t blockSize)
    : m_source(source), m_blockSize(blockSize)
{
    // Decoder 0 serves start() and finish(); workers get the later entries, so a worker's number
    // is also its index in this list.
    m_decoders.emplace_back(new SqfsXzBlockDecoder);
}

SqfsBlockBatchDecoder::~SqfsBlockBatchDecoder()
{
    // Joins every worker before the mutex, queues and decoders they use are destroyed.
    stopThreads();
}

void SqfsBlockBatchDecoder::setThreads(unsigned threads)
{
    // A request of 0 is kept as 1, which means decoding on the calling thread only.
    m_wanted = threads < 1 ? 1 : threads;
}

bool SqfsBlockBatchDecoder::validWord(uint32_t sizeWord) const
{
    // Only the low 24 bits hold the stored size. Any bit beyond them and the uncompressed flag
    // makes the word invalid, and so does a size over one block: with 131072-byte blocks a stored
    // size of 131073 is refused.
    const uint32_t stored = sizeWord & kSizeMask;
    return (sizeWord & ~(kSizeMask | kDataUncompressed)) == 0 && stored <= m_blockSize;
}

bool SqfsBlockBatchDecoder::decode(SqfsXzBlockDecoder& decoder, Block& block, std::vector<uint8_t>& scratch) const
{
    const uint32_t stored = block.sizeWord & kSizeMask;
    const bool raw = (block.sizeWord & kDataUncompressed) != 0;
    // Cleared first so that every early return below leaves the block marked failed, even one that
    // held an earlier result.
    block.ok = false;
    // A stored size of 0 is refused here, so sparse words must be filtered out before decode() is
    // called.
    if (!validWord(block.sizeWord) || stored == 0) {
        block.error = "a data block at " + hexText(block.position) + " has an invalid size";
        return false;
    }
    if (raw) {
        // An uncompressed block is its own decoded bytes, so its stored length must equal the
        // expected length whenever one is known.
        if (block.expected != 0 && stored != block.expected) {
            block.error = "a data block at " + hexText(block.position) + " has the wrong length";
            return false;
        }
        block.data.resize(stored);
        if (!m_source.read(block.position, stored, block.data.data())) {
            block.error = "a data block at " + hexText(block.position) + " lies outside the image";
            return false;
        }
        block.ok = true;
        return true;
    }
    // The compressed bytes land in the caller's scratch, reused across calls, and the output is
    // sized to a full block, the most one block may decode to.
    scratch.resize(stored);
    if (!m_source.read(block.position, stored, scratch.data())) {
        block.error = "a data block at " + hexText(block.position) + " lies outside the image";
        return false;
    }
    block.data.resize(m_blockSize);
    size_t produced = 0;
    // A failed decode, a length other than the expected one, or no output at all counts as
    // corruption.
    if (!decoder.decode(scratch.data(), stored, block.data.data(), block.data.size(), produced)
        || (block.expected != 0 && produced != block.expected) || produced == 0) {
        block.error = "a data block at " + hexText(block.position) + " is corrupt";
        return false;
    }
    // Trims the block-sized buffer to what was produced: 131072 reserved and 5000 produced leaves
    // 5000 bytes.
    block.data.resize(produced);
    block.ok = true;
    return true;
}

void SqfsBlockBatchDecoder::ensureThreads()
{
    // Called with the lock held. A thread that cannot be started leaves the
    // work to the ones that could, or to the calling thread.
    while (m_threads.size() + 1 < m_wanted) {
        // Workers count the caller, so a wanted count of 4 keeps 3 workers. The decoder is
        // appended before its thread starts, so the worker given m_threads.size() + 1 finds its
        // own decoder at that index.
        m_decoders.emplace_back(new SqfsXzBlockDecoder);
        try {
            m_threads.emplace_back(&SqfsBlockBatchDecoder::work, this, m_threads.size() + 1);
        } catch (...) {
            // The decoder of a thread that could not start is removed too, keeping indices
            // aligned, and no further thread is tried.
            m_decoders.pop_back();
            break;
        }
    }
}

void SqfsBlockBatchDecoder::start(Batch& batch)
{
    // Scratch for the blocks decoded inline on this thread.
    std::vector<uint8_t> scratch;
    std::unique_lock<std::mutex> lock(m_mutex);
    // Workers are only started when more than one thread is wanted. A lower count later leaves
    // running workers in place.
    if (m_wanted > 1)
        ensureThreads();
    batch.pending = 0;
    for (size_t i = 0; i < batch.count; ++i) {
        Block& block = batch.blocks[i];
        // Sparse blocks stay empty with ok set and are never counted as pending.
        if (isSparse(block.sizeWord)) {
            block.ok = true;
            continue;
        }
        // With no worker running, each block is decoded here with the lock released, so the batch
        // is complete when start() returns and pending stays 0.
        if (m_threads.empty()) {
            lock.unlock();
            decode(*m_decoders[0], block, scratch);
            lock.lock();
            continue;
        }
        // The task holds the batch's address, so the batch must stay where it is until finish()
        // returns.
        m_tasks.push_back(Task{&batch, i});
        ++batch.pending;
    }
    // One wake for all the tasks; workers take them from the front.
    if (batch.pending > 0)
        m_taskReady.notify_all();
}

void SqfsBlockBatchDecoder::finish(Batch& batch)
{
    std::vector<uint8_t> scratch;
    std::unique_lock<std::mutex> lock(m_mutex);
    // Loops until every queued block of this batch is decoded, whether by this thread or by a
    // worker.
    while (batch.pending > 0) {
        // The caller helps with its own batch rather than sleep.
        auto own = m_tasks.end();
        for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it) {
            if (it->batch == &batch) {
                own = it;
                break;
            }
        }
        // None of this batch's tasks is left in the queue, so the rest are with workers; the one
        // that brings pending to 0 notifies m_batchDone.
        if (own == m_tasks.end()) {
            m_batchDone.wait(lock);
            continue;
        }
        const size_t index = own->index;
        // Removed under the lock, so no worker can take the same task.
        m_tasks.erase(own);
        lock.unlock();
        // Decoder 0 is used only by start() and finish(), never by a worker.
        decode(*m_decoders[0], batch.blocks[index], scratch);
        lock.lock();
        --batch.pending;
    }
}

void SqfsBlockBatchDecoder::work(size_t worker)
{
    std::vector<uint8_t> scratch;
    std::unique_lock<std::mutex> lock(m_mutex);
    // The reference stays valid as the list grows, since the list holds pointers and a move leaves
    // the decoder itself in place.
    SqfsXzBlockDecoder& decoder = *m_decoders[worker];
    for (;;) {
        // Wakes on a new task or on stop. The flag is checked first, so once it is set the worker
        // leaves even with tasks still queued.
        m_taskReady.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
        if (m_stopping)
            return;
        // Copied before pop_front, which would otherwise leave the reference dangling.
        const Task task = m_tasks.front();
        m_tasks.pop_front();
        lock.unlock();
        decode(decoder, task.batch->blocks[task.index], scratch);
        lock.lock();
        // Only the decrement that reaches 0 wakes finish().
        if (--task.batch->pending == 0)
            m_batchDone.notify_all();
    }
}

void SqfsBlockBatchDecoder::stopThreads()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex so that a worker between its check and its wait cannot miss the
        // wake.
        m_stopping = true;
        m_taskReady.notify_all();
    }
    // Joined outside the lock, which each worker needs to see the flag and return.
    for (std::thread& thread : m_threads)
        thread.join();
    m_threads.clear();
}

} // namespace sqfsfmt
