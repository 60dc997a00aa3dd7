/*
 * Writes a squashfs image from a source tree with six pthreads around the main routine. The reader
 * cuts each data file into sequence-numbered blocks. Every block of a file of one block or more
 * goes to the deflator; whole small files and restart marks go to the fragment thread; both put
 * results into m_processed by sequence. In writeData the main routine takes blocks back in
 * sequence order, assigns output positions, packs tails into fragment blocks that the fragment
 * deflator compresses, and queues every write for the writer; the tables and then the superblock
 * at position 0 come last. m_cache bounds how far the reader runs ahead, and fatal() stops every
 * queue and wait so all threads return.
 */
#include "SqfsBuilder.h"

#include "SqfsXzCompressor.h"
#include "squashfs_wrapper.h"
#include "lib/fdio/fdio.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

using namespace sqfsfmt;

namespace {

// Bytes read ahead of the main routine. Counted by size, so a run of small
// files does not hold the reader back while a large file is compressed.
constexpr size_t kCacheBytes = 64 * kDefaultBlockSize;
constexpr size_t kBlockQueueSize = 16;
// Closed fragment blocks waiting for their compressor: a run of small files
// neither stops the main routine nor, behind it, the reader that feeds the
// block compressor. As deep as the default fragment lag, so placing waits no
// longer than closing would.
// What fragment blocks hold: a closed block stays unplaced until the lag's
// number of later ones have been closed, and at most one is closed per file
// between two placings, so at most lag + 1 blocks (257 by default) are
// unplaced. Each keeps its packed bytes (up to 128 KiB) for the duplicate
// check until it is placed, and once compressed its stored bytes (no more)
// wait beside them: up to about 64 MiB at the default lag.
constexpr size_t kFragmentQueueSize = SqfsMkContext::kDefaultFragmentLag;
constexpr size_t kWriterQueueSize = 32;

// Indexed by the Thread value; used only in the start and exit lines each thread prints.
const char* const kThreadNames[SqfsBuilder::ThreadCount] = {
    "reader", "writer", "progress_thrd", "deflator", "frag_deflator", "frag_thrd",
};

unsigned long threadId()
{
    return static_cast<unsigned long>(pthread_self());
}

// Compares eight bytes at a time through memcpy, which needs no alignment, then the last 0 to 7
// bytes singly; an empty block counts as all zero.
bool allZero(const std::vector<uint8_t>& data)
{
    size_t at = 0;
    for (; at + 8 <= data.size(); at += 8) {
        uint64_t word;
        std::memcpy(&word, data.data() + at, 8);
        if (word != 0)
            return false;
    }
    for (; at < data.size(); ++at) {
        if (data[at] != 0)
            return false;
    }
    return true;
}

// A short read without error, as at an early end of file, also gives false; readFile tells the two
// apart through errno.
bool readFully(int fd, uint8_t* data, size_t size)
{
    return fdioReadFull(fd, data, size) == size;
}

// One more block or fragment processed, told to whoever asked for it.
void countProgress(SqfsMkContext& context)
{
    // fetch_add returns the old value, hence + 1: the callback sees the count including this
    // block.
    const int32_t current = context.progressCurrent.fetch_add(1) + 1;
    if (context.progressCallback)
        context.progressCallback(context.progressCallbackArg, current);
}

// What a block holds of the read-ahead: its bytes, and at least a page for
// the bookkeeping of a small or empty file.
size_t cacheCost(size_t length)
{
    // A 100-byte file and an empty one each cost 4096 units, so a run of tiny files cannot queue
    // thousands of blocks inside the byte budget.
    return std::max<size_t>(length, 4096);
}

// Allocated by startThread, owned and freed by threadEntry once the thread runs, or freed by
// startThread when creation fails.
struct ThreadStart {
    SqfsBuilder* builder;
    SqfsBuilder::Thread thread;
};

} // namespace

SqfsBuilder::SqfsBuilder(SqfsMkContext& context)
    : m_context(context)
    , m_deflatorQueue(kBlockQueueSize)
    , m_fragThreadQueue(kBlockQueueSize)
    , m_fragDeflatorQueue(kFragmentQueueSize)
    , m_writerQueue(kWriterQueueSize)
    , m_cache(kCacheBytes)
    , m_packer(m_fragments, kDefaultBlockSize)
    , m_progress(context.progressCurrent, context.progressTotal, context.handlePercentage)
{
}

// Stops every queue and wait first so each thread can leave its loop, then joins those not yet
// joined.
SqfsBuilder::~SqfsBuilder()
{
    stopAll();
    joinThreads();
}

bool SqfsBuilder::stopping() const
{
    // True once the context stops running, a cancel is asked for, or a failure is recorded; each
    // loop checks it between items.
    return m_context.running.load() == 0 || m_context.cancelRequested.load() != 0 || m_failed.load();
}

// Records the message and marks the build failed. It then stops every queue and wait, so threads
// blocked on them and the main routine return instead of hanging.
void SqfsBuilder::fatal(const std::string& message)
{
    m_progress.printError(message);
    m_context.recordFatal(message);
    m_failed = true;
    m_context.running = 0;
    stopAll();
}

// Wakes whatever waits on the given thread's input; for the reader that is both the wait for the
// scanned tree and the byte budget.
void SqfsBuilder::stopInput(Thread thread)
{
    switch (thread) {
    case Deflator:
        m_deflatorQueue.stop();
        break;
    case FragDeflator:
        m_fragDeflatorQueue.stop();
        break;
    case FragThread:
        m_fragThreadQueue.stop();
        break;
    case Writer:
        m_writerQueue.stop();
        break;
    case Reader: {
        std::lock_guard<std::mutex> lock(m_treeMutex);
        m_treeStopped = true;
        m_treeChanged.notify_all();
        m_cache.stop();
        break;
    }
    default:
        break;
    }
}

// Besides every thread's input, this ends the main routine's own waits on processed blocks,
// finished fragment blocks and outstanding writes.
void SqfsBuilder::stopAll()
{
    stopInput(Deflator);
    stopInput(FragDeflator);
    stopInput(FragThread);
    stopInput(Writer);
    stopInput(Reader);
    m_processed.stop();
    {
        std::lock_guard<std::mutex> lock(m_doneMutex);
        m_doneStopped = true;
        m_doneChanged.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(m_writesMutex);
        m_writesStopped = true;
        m_writesChanged.notify_all();
    }
}

// Stops the queues and waits for the writer to exit, so no further write lands. It then clears and
// stops m_processed before ending the remaining waits.
void SqfsBuilder::cancel()
{
    stopInput(Deflator);
    stopInput(FragDeflator);
    stopInput(FragThread);
    stopInput(Writer);
    waitThreadEnded(Writer);
    clearProcessed();
    // Every other wait of the main routine (for fragments, for the writer)
    // ends too, so the build call returns without help from the cancel thread.
    stopAll();
}

// Stops the deflator and the fragment thread one at a time, waiting for each, then cancels the
// writer. It keeps calling stopAll every millisecond until no started thread is live or running is
// no longer 1.
void SqfsBuilder::cancelPipeline()
{
    stopInput(Deflator);
    waitThreadEnded(Deflator);
    stopInput(FragThread);
    waitThreadEnded(FragThread);
    stopInput(Writer);
    cancelWriter();
    while (m_context.liveThreadCount.load() != 0 && m_context.running.load() == 1) {
        stopAll();
        sqfsSleepMs(1);
    }
}

void SqfsBuilder::clearProcessed()
{
    m_processed.clear();
    m_processed.stop();
}

// Returns at once for a thread that was never created, so it cannot hang after a failed start.
void SqfsBuilder::waitThreadEnded(Thread thread)
{
    std::unique_lock<std::mutex> lock(m_threadsMutex);
    m_threadEnded.wait(lock, [&] { return !m_threads[thread].created || m_threads[thread].ended; });
}

// Checked under m_threadsMutex, which markEnded also takes, so a writer already marked ended is
// never cancelled.
void SqfsBuilder::cancelWriter()
{
    std::lock_guard<std::mutex> lock(m_threadsMutex);
    if (m_threads[Writer].created && !m_threads[Writer].ended)
        pthread_cancel(m_threads[Writer].handle);
}

// Each thread is joined at most once: the flag is set under the lock, and the join runs outside it
// because the exiting thread needs that lock in markEnded.
void SqfsBuilder::joinThreads()
{
    for (int i = 0; i < ThreadCount; ++i) {
        pthread_t handle;
        {
            std::lock_guard<std::mutex> lock(m_threadsMutex);
            if (!m_threads[i].created || m_threads[i].joined)
                continue;
            m_threads[i].joined = true;
            handle = m_threads[i].handle;
        }
        pthread_join(handle, nullptr);
    }
}

// Takes ownership of the start record, which is freed when the body returns.
void* SqfsBuilder::threadEntry(void* argument)
{
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
    start->builder->threadBody(start->thread);
    return nullptr;
}

bool SqfsBuilder::startThread(Thread thread)
{
    auto* start = new ThreadStart{this, thread};
    std::lock_guard<std::mutex> lock(m_threadsMutex);
    // Counted before it exists, so a wait for zero live threads never
    // passes a thread that is still starting.
    m_context.liveThreadCount.fetch_add(1);
    // On failure both the live count and the record are undone, since no thread will run markEnded
    // or free it.
    if (pthread_create(&m_threads[thread].handle, nullptr, &SqfsBuilder::threadEntry, start) != 0) {
        m_context.liveThreadCount.fetch_sub(1);
        delete start;
        return false;
    }
    m_threads[thread].created = true;
    if (thread == Writer)
        m_context.writerThread = m_threads[thread].handle;
    return true;
}

// ended is set under the lock and announced to waitThreadEnded; the live count drops only
// afterwards.
void SqfsBuilder::markEnded(Thread thread)
{
    {
        std::lock_guard<std::mutex> lock(m_threadsMutex);
        m_threads[thread].ended = true;
        m_threadEnded.notify_all();
    }
    m_context.liveThreadCount.fetch_sub(1);
}

void SqfsBuilder::threadBody(Thread thread)
{
    // Only the writer may be cancelled, and only inside its output writes.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    // Runs on every way out of the loop, an early return too. It prints the exit line and, for the
    // writer, ends the main routine's waits on blocks and writes, which could otherwise wait
    // forever. Then it marks the thread ended.
    struct Life {
        SqfsBuilder* builder;
        Thread thread;
        ~Life()
        {
            std::printf("[%s %d] %s exit, tid : %lu\n", __FILE__, __LINE__, kThreadNames[thread], threadId());
            std::fflush(stdout);
            if (thread == Writer) {
                // The main routine may wait for blocks or writes that will
                // never come now.
                builder->m_processed.stop();
                std::lock_guard<std::mutex> lock(builder->m_writesMutex);
                builder->m_writesStopped = true;
                builder->m_writesChanged.notify_all();
            }
            builder->markEnded(thread);
        }
    } life{this, thread};
    std::printf("[%s %d] %s start, tid : %lu\n", __FILE__, __LINE__, kThreadNames[thread], threadId());
    std::fflush(stdout);
    switch (thread) {
    case Reader:
        readerLoop();
        break;
    case Writer:
        writerLoop();
        break;
    case Progress:
        progressLoop();
        break;
    case Deflator:
        deflatorLoop();
        break;
    case FragDeflator:
        fragDeflatorLoop();
        break;
    case FragThread:
        fragThreadLoop();
        break;
    default:
        break;
    }
}

// Waits until run() has scanned the tree, then reads the data files in tree order. Sequence
// numbers run on across files, matching the order in which writeData takes the blocks.
void SqfsBuilder::readerLoop()
{
    {
        std::unique_lock<std::mutex> lock(m_treeMutex);
        m_treeChanged.wait(lock, [this] { return m_treeReady || m_treeStopped; });
        if (m_treeStopped)
            return;
    }
    uint64_t sequence = 0;
    for (uint32_t index : m_tree.dataFiles()) {
        // A false return from readFile means a queue or the budget was stopped, or the failure was
        // already reported through fatal.
        if (stopping() || !readFile(m_tree.nodes()[index], sequence))
            return;
    }
}

// Reads one file into blocks. A file whose size is not the one expected is
// read again from its start with its new size, a few times at most.
bool SqfsBuilder::readFile(const SqfsSourceNode& node, uint64_t& sequence)
{
    constexpr int kAttempts = 4;
    uint64_t size = static_cast<uint64_t>(node.info.st_size);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // O_NOFOLLOW refuses a symbolic link and O_NONBLOCK keeps the open from blocking on a
        // FIFO; the fstat below then checks that this is still the scanned regular file.
        const int fd = open(node.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            fatal("Failed to read file " + node.path + ": " + std::strerror(errno));
            return false;
        }
        struct stat now {};
        // The same device and inode as at scan time, and still a regular file.
        if (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_ino != node.info.st_ino
            || now.st_dev != node.info.st_dev) {
            close(fd);
            fatal("Failed to read file " + node.path + ": it was replaced while the image was built");
            return false;
        }
        // A file of at least one block sends every block, a short last one too, through the
        // deflator; only files under one block become fragment tails. The choice follows the size
        // of the current attempt.
        const bool tail = size < kDefaultBlockSize;
        bool changed = false;
        // An empty file still yields one zero-length block, so writeData sees exactly one block
        // for it.
        for (uint64_t done = 0; done < size || (size == 0 && done == 0);) {
            // The last block is what remains: a file of 2.5 blocks gives two full blocks and a
            // half one.
            const size_t length = static_cast<size_t>(std::min<uint64_t>(kDefaultBlockSize, size - done));
            const size_t cost = cacheCost(length);
            // Blocks until the main routine has given back enough of the budget; false once the
            // budget is stopped.
            if (!m_cache.take(cost)) {
                close(fd);
                return false;
            }
            BlockPtr block(new Block);
            block->cacheCost = cost;
            block->sequence = sequence++;
            block->slot = static_cast<uint32_t>(node.dataSlot);
            block->tail = tail;
            block->fileSize = size;
            block->rawSize = static_cast<uint32_t>(length);
            block->data.resize(length);
            // Cleared so that a short read without error, from a file that shrank, can be told
            // apart from a failed read.
            errno = 0;
            if (!readFully(fd, block->data.data(), length)) {
                if (errno != 0) {
                    const int error = errno;
                    close(fd);
                    fatal("Failed to read file " + node.path + ": " + std::strerror(error));
                    return false;
                }
                changed = true;
            }
            done += length;
            // Past the last expected byte one more is read; any byte there means the file grew.
            if (!changed && done >= size) {
                uint8_t extra = 0;
                changed = read(fd, &extra, 1) > 0;
                block->lastOfFile = true;
            }
            // The block of a changed file carries no data, only the restart mark, which makes
            // writeData undo what it stored of this file. Its budget is still given back when it
            // is taken.
            if (changed) {
                block->restart = true;
                block->data.clear();
            }
            // Full blocks go to the compressor; small files and restart
            // marks pass the fragment thread.
            const bool queued = tail || changed ? m_fragThreadQueue.push(std::move(block))
                                                : m_deflatorQueue.push(std::move(block));
            // A failed push means the queue was stopped.
            if (!queued) {
                close(fd);
                return false;
            }
            // After a restart mark the file is read again from its start; an empty file is done
            // after its one block.
            if (changed || size == 0)
                break;
        }
        if (!changed) {
            close(fd);
            return true;
        }
        // The new size comes from the open descriptor, so it is the size of the same file.
        if (fstat(fd, &now) != 0) {
            close(fd);
            fatal("Failed to read file " + node.path + ": " + std::strerror(errno));
            return false;
        }
        close(fd);
        const uint64_t newSize = static_cast<uint64_t>(now.st_size);
        // The progress total moves by the change in whole blocks, both sizes rounded up: going
        // from 3 blocks to 5 adds 2.
        const int64_t blockChange = static_cast<int64_t>((newSize + kDefaultBlockSize - 1) / kDefaultBlockSize)
            - static_cast<int64_t>((size + kDefaultBlockSize - 1) / kDefaultBlockSize);
        m_context.progressTotal.fetch_add(static_cast<int32_t>(blockChange));
        size = newSize;
    }
    fatal("Failed to read file " + node.path + ": it keeps changing size while it is read");
    return false;
}

void SqfsBuilder::deflatorLoop()
{
    SqfsXzCompressor compressor(kDefaultBlockSize);
    std::vector<uint8_t> packed;
    BlockPtr block;
    while (!stopping() && m_deflatorQueue.pop(block)) {
        // An all-zero block becomes sparse: writeData stores a size word of 0 for it and writes no
        // bytes.
        if (allZero(block->data)) {
            block->sparse = true;
            block->data.clear();
        } else {
            const SqfsXzCompressor::Result result = compressor.compress(block->data.data(), block->data.size(), packed);
            if (result == SqfsXzCompressor::Result::Failed) {
                fatal("FATAL ERROR: Failed to compress a data block");
                return;
            }
            // A result that is neither failed nor compressed keeps the raw bytes, which writeData
            // marks as uncompressed.
            if (result == SqfsXzCompressor::Result::Compressed) {
                block->data.swap(packed);
                block->compressed = true;
            }
        }
        // Read before the move leaves block empty.
        const uint64_t sequence = block->sequence;
        m_processed.put(sequence, std::move(block));
    }
}

void SqfsBuilder::fragThreadLoop()
{
    BlockPtr block;
    while (!stopping() && m_fragThreadQueue.pop(block)) {
        // A restart mark has no data to sum; every other tail gets the checksum storeTail looks up
        // duplicates by.
        if (!block->restart)
            block->checksum = SqfsDuplicateIndex::checksum(block->data.data(), block->data.size());
        const uint64_t sequence = block->sequence;
        m_processed.put(sequence, std::move(block));
    }
}

void SqfsBuilder::fragDeflatorLoop()
{
    SqfsXzCompressor compressor(kDefaultBlockSize);
    std::vector<uint8_t> packed;
    FragmentJob job;
    while (!stopping() && m_fragDeflatorQueue.pop(job)) {
        const std::vector<uint8_t>& raw = *job.raw;
        const SqfsXzCompressor::Result result = compressor.compress(raw.data(), raw.size(), packed);
        if (result == SqfsXzCompressor::Result::Failed) {
            fatal("FATAL ERROR: Failed to compress a fragment block");
            return;
        }
        if (result == SqfsXzCompressor::Result::Compressed) {
            job.data.swap(packed);
            job.compressed = true;
        } else {
            // Copied, not swapped: raw is shared with m_unplacedFragments, where sameTail still
            // reads it until the block is placed.
            job.data = raw;
        }
        // Drops this job's share; the bytes stay alive in m_unplacedFragments until placement
        // erases them.
        job.raw.reset();
        std::lock_guard<std::mutex> lock(m_doneMutex);
        // One compressor works through the queue, so blocks land here in the order they were
        // closed.
        if (m_doneStopped)
            return;
        m_doneFragments.push_back(std::move(job));
        m_doneChanged.notify_all();
    }
}

void SqfsBuilder::writerLoop()
{
    WriteJob job;
    while (!stopping() && m_writerQueue.pop(job)) {
        // Each write is counted down only after m_output.write succeeds, so waitWritesDone means
        // every queued write has returned.
        if (!m_output.write(job.position, job.data.data(), job.data.size())) {
            fatal("FATAL ERROR: Failed to write to output filesystem");
            return;
        }
        std::lock_guard<std::mutex> lock(m_writesMutex);
        --m_writesOutstanding;
        m_writesChanged.notify_all();
    }
}

void SqfsBuilder::progressLoop()
{
    m_progress.probeTerminal();
    while (!stopping()) {
        // Redraws every 20 ms until stopping.
        timespec period{0, 20 * 1000 * 1000};
        nanosleep(&period, nullptr);
        m_progress.tick();
    }
}

bool SqfsBuilder::takeProcessed(uint64_t sequence, BlockPtr& block)
{
    if (stopping() || !m_processed.get(sequence, block))
        return false;
    // The block's budget is returned as soon as the main routine holds it, letting the reader read
    // on.
    m_cache.give(block->cacheCost);
    return true;
}

bool SqfsBuilder::queueWrite(uint64_t position, std::vector<uint8_t> data)
{
    {
        std::lock_guard<std::mutex> lock(m_writesMutex);
        // Counted before the push so that waitWritesDone cannot see zero while the job is still in
        // the queue.
        ++m_writesOutstanding;
    }
    return m_writerQueue.push(WriteJob{position, std::move(data)});
}

bool SqfsBuilder::waitWritesDone()
{
    std::unique_lock<std::mutex> lock(m_writesMutex);
    m_writesChanged.wait(lock, [this] { return m_writesStopped || m_writesOutstanding == 0; });
    // False also when the wait was ended by a stop, so callers never read back output that may be
    // incomplete.
    return !m_writesStopped && !stopping();
}

bool SqfsBuilder::closeFragment()
{
    FragmentJob job;
    std::vector<uint8_t> packed;
    // With no block open this succeeds without queuing anything.
    if (!m_packer.takeOpen(job.index, packed))
        return true;
    job.raw = std::make_shared<const std::vector<uint8_t>>(std::move(packed));
    // Kept by index so that sameTail can compare against the raw bytes until the block is placed.
    m_unplacedFragments[job.index] = job.raw;
    ++m_fragmentsClosed;
    return m_fragDeflatorQueue.push(std::move(job));
}

bool SqfsBuilder::placeFragmentsBefore(uint32_t end)
{
    // Places blocks in index order up to end - 1, each at the next output position, waiting for
    // its compressed bytes as needed.
    while (m_fragmentsPlaced < end) {
        FragmentJob job;
        {
            std::unique_lock<std::mutex> lock(m_doneMutex);
            m_doneChanged.wait(lock, [this] { return m_doneStopped || !m_doneFragments.empty(); });
            if (m_doneStopped)
                return false;
            job = std::move(m_doneFragments.front());
            m_doneFragments.pop_front();
        }
        // One compressor takes the blocks in the order they were closed.
        if (job.index != m_fragmentsPlaced) {
            fatal("FATAL ERROR: Fragment blocks came back out of order");
            return false;
        }
        const uint32_t stored = static_cast<uint32_t>(job.data.size());
        // The size word carries the uncompressed flag when the compressor kept the raw bytes.
        m_fragments.place(job.index, m_nextPosition, job.compressed ? stored : (stored | kDataUncompressed));
        m_unplacedFragments.erase(job.index);
        const uint64_t position = m_nextPosition;
        m_nextPosition += stored;
        ++m_fragmentsPlaced;
        if (!queueWrite(position, std::move(job.data)))
            return false;
    }
    return !stopping();
}

bool SqfsBuilder::placeDueFragments()
{
    // A closed fragment block is placed once the lag's number of later ones
    // have been closed, whether or not its compressor was quick: where it
    // lands depends on the tree alone, so the same tree always gives the same
    // image.
    const uint32_t lag = m_context.fragmentLag;
    // With a lag of 256 nothing is placed until 257 blocks are closed, and then block 0 is; each
    // later closing makes one more block due.
    if (m_fragmentsClosed <= lag)
        return !stopping();
    return placeFragmentsBefore(m_fragmentsClosed - lag);
}

bool SqfsBuilder::sameTail(const SqfsDuplicateIndex::Tail& record, const Block& block)
{
    // Looks in three places in turn: the open fragment block, a closed but unplaced one, and a
    // placed one read back from the output.
    const uint8_t* stored = m_packer.openBytes(record.fragment, record.offset);
    const auto unplaced = m_unplacedFragments.find(record.fragment);
    if (!stored && unplaced != m_unplacedFragments.end()) {
        const std::vector<uint8_t>& raw = *unplaced->second;
        // A tail reaching past the end of the block cannot match.
        if (record.offset + block.data.size() > raw.size())
            return false;
        stored = raw.data() + record.offset;
    }
    if (!stored) {
        // Only the last placed block read back is kept decoded, so further tails checked against
        // it skip the read. Otherwise the block is placed if still pending, and all writes are
        // awaited so that its bytes are on the output.
        if (record.fragment != m_cachedFragmentIndex) {
            // The earlier block is read back from the output: the data that
            // a duplicate would share is compared byte for byte.
            if (!placeFragmentsBefore(record.fragment + 1) || !waitWritesDone())
                return false;
            // The stored length is the size word without the uncompressed flag.
            const FragmentEntry& entry = m_fragments.entry(record.fragment);
            const uint32_t storedSize = entry.size & ~kDataUncompressed;
            std::vector<uint8_t> bytes(storedSize);
            if (!m_output.read(entry.start, bytes.data(), bytes.size())) {
                fatal("FATAL ERROR: Failed to read back from output filesystem");
                return false;
            }
            // Marked invalid while refilling, so a failure leaves no index pointing at half-filled
            // bytes.
            m_cachedFragmentIndex = UINT32_MAX;
            if (entry.size & kDataUncompressed) {
                m_cachedFragment.swap(bytes);
            } else {
                if (!m_checkCompressor)
                    m_checkCompressor.reset(new SqfsXzCompressor(kDefaultBlockSize));
                if (!m_checkCompressor->decompress(bytes.data(), bytes.size(), kDefaultBlockSize, m_cachedFragment)) {
                    fatal("FATAL ERROR: Failed to decompress a fragment block read back from the output");
                    return false;
                }
            }
            m_cachedFragmentIndex = record.fragment;
        }
        if (record.offset + block.data.size() > m_cachedFragment.size())
            return false;
        stored = m_cachedFragment.data() + record.offset;
    }
    return std::memcmp(stored, block.data.data(), block.data.size()) == 0;
}

bool SqfsBuilder::storeTail(uint32_t slot, Block& block)
{
    SqfsFileLayout& layout = m_layouts[slot];
    // Earlier tails of the same length and checksum are only candidates; each is compared byte for
    // byte, since checksums can collide.
    const std::vector<SqfsDuplicateIndex::Tail>* earlier = m_duplicates.tails(block.data.size(), block.checksum);
    if (earlier) {
        for (const SqfsDuplicateIndex::Tail& record : *earlier) {
            if (sameTail(record, block)) {
                layout.fragmentIndex = record.fragment;
                layout.fragmentOffset = record.offset;
                return true;
            }
            if (stopping())
                return false;
        }
    }
    // When the packer says it must close for this length, the open block is closed and queued
    // first.
    if (m_packer.mustCloseFor(block.data.size()) && !closeFragment())
        return false;
    const SqfsFragmentPacker::Place place = m_packer.add(block.data.data(), block.data.size());
    layout.fragmentIndex = place.fragment;
    layout.fragmentOffset = place.offset;
    // Registered so that later identical tails can share this place.
    m_duplicates.addTail(block.data.size(), block.checksum, SqfsDuplicateIndex::Tail{place.fragment, place.offset});
    return true;
}

bool SqfsBuilder::sameStoredBlocks(const SqfsFileLayout& a, const SqfsFileLayout& b)
{
    // Equal size words imply equal stored lengths; the bytes of both files are then compared 256
    // KiB at a time from the output.
    if (a.blockSizes != b.blockSizes)
        return false;
    uint64_t length = 0;
    for (uint32_t word : a.blockSizes)
        length += word & ~kDataUncompressed;
    std::vector<uint8_t> left(256 * 1024);
    std::vector<uint8_t> right(left.size());
    for (uint64_t done = 0; done < length;) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(left.size(), length - done));
        if (!m_output.read(a.blocksStart + done, left.data(), step)
            || !m_output.read(b.blocksStart + done, right.data(), step)) {
            fatal("FATAL ERROR: Failed to read back from output filesystem");
            return false;
        }
        if (std::memcmp(left.data(), right.data(), step) != 0)
            return false;
        done += step;
    }
    return true;
}

bool SqfsBuilder::replaceByDuplicate(uint32_t slot, uint64_t sum)
{
    SqfsFileLayout& layout = m_layouts[slot];
    // Earlier files with the same size and block checksum. On a byte-for-byte match, this file's
    // freshly written blocks are dropped and it points at the earlier copy.
    std::vector<uint32_t>& earlier = m_duplicates.files(layout.fileSize, sum);
    for (uint32_t other : earlier) {
        const SqfsFileLayout& candidate = m_layouts[other];
        if (candidate.blockSizes != layout.blockSizes)
            continue;
        // Handshake: every block queued so far is on disk before reading back.
        if (!waitWritesDone())
            return false;
        // A mismatch moves on to the next candidate; a stop ends the search.
        if (!sameStoredBlocks(candidate, layout)) {
            if (stopping())
                return false;
            continue;
        }
        // Writes queued since blocksStart are this file's blocks alone, all on the output after
        // the wait, so truncating here drops exactly them.
        if (!m_output.truncate(layout.blocksStart)) {
            fatal("FATAL ERROR: Failed to truncate output filesystem");
            return false;
        }
        m_nextPosition = layout.blocksStart;
        layout.blocksStart = candidate.blocksStart;
        return true;
    }
    // No match: this file becomes a candidate for later ones.
    earlier.push_back(slot);
    return true;
}

bool SqfsBuilder::rollBack(SqfsFileLayout& layout, uint32_t blocksCounted)
{
    // Handshake first: nothing of this file may land after the truncation.
    if (!waitWritesDone())
        return false;
    if (!m_output.truncate(layout.blocksStart)) {
        fatal("FATAL ERROR: Failed to truncate output filesystem");
        return false;
    }
    m_nextPosition = layout.blocksStart;
    layout.blockSizes.clear();
    layout.sparseBytes = 0;
    // Takes back the progress counted for the dropped blocks; the reread counts them again.
    m_context.progressCurrent.fetch_sub(static_cast<int32_t>(blocksCounted));
    return true;
}

bool SqfsBuilder::writeData()
{
    const std::vector<uint32_t>& files = m_tree.dataFiles();
    // Every file of at least one block has its size counted before any file is stored;
    // isSizeShared is asked after each file.
    for (uint32_t index : files) {
        const uint64_t size = static_cast<uint64_t>(m_tree.nodes()[index].info.st_size);
        if (size >= kDefaultBlockSize)
            m_duplicates.countFileSize(size);
    }
    uint64_t sequence = 0;
    for (uint32_t slot = 0; slot < files.size(); ++slot) {
        // Due fragment blocks are placed only between files, so each file's data blocks stay
        // contiguous from blocksStart.
        if (!placeDueFragments())
            return false;
        SqfsFileLayout& layout = m_layouts[slot];
        layout.blocksStart = m_nextPosition;
        uint64_t sum = 0;
        uint32_t blocksCounted = 0;
        BlockPtr block;
        for (;;) {
            // Sequence numbers match the reader's, so blocks arrive in file order whichever thread
            // handled them.
            if (!takeProcessed(sequence++, block))
                return false;
            // The reader is rereading this file: what was stored of it is undone, and its blocks
            // are taken again from the new first one.
            if (block->restart) {
                if (!rollBack(layout, blocksCounted))
                    return false;
                sum = 0;
                blocksCounted = 0;
                continue;
            }
            layout.fileSize = block->fileSize;
            if (block->tail) {
                // An empty file stores nothing and only counts its progress.
                if (block->fileSize > 0 && !storeTail(slot, *block))
                    return false;
                countProgress(m_context);
                break;
            }
            uint32_t word = 0;
            if (block->sparse) {
                layout.sparseBytes += block->rawSize;
            } else {
                const uint32_t stored = static_cast<uint32_t>(block->data.size());
                word = block->compressed ? stored : (stored | kDataUncompressed);
                // The sum is chained over the stored bytes of every non-sparse block of the file,
                // in order.
                sum = SqfsDuplicateIndex::checksum(block->data.data(), block->data.size(), sum);
                const uint64_t position = m_nextPosition;
                m_nextPosition += stored;
                if (!queueWrite(position, std::move(block->data)))
                    return false;
            }
            layout.blockSizes.push_back(word);
            ++blocksCounted;
            countProgress(m_context);
            if (block->lastOfFile)
                break;
        }
        // Only files of at least one block, whose size another file also has, are checked for a
        // duplicate.
        if (layout.fileSize >= kDefaultBlockSize && m_duplicates.isSizeShared(layout.fileSize)
            && !replaceByDuplicate(slot, sum))
            return false;
    }
    // Closes the last open block, places every closed one, and waits for all writes before the
    // tables go behind them.
    if (!closeFragment() || !placeFragmentsBefore(m_fragmentsClosed))
        return false;
    return waitWritesDone();
}

bool SqfsBuilder::writeTables()
{
    const uint64_t tablesStart = m_nextPosition;
    std::vector<uint8_t> tables;
    Superblock superblock;
    std::string error;
    if (!SqfsImageTables::build(m_tree, m_layouts, m_fragments, m_job.times, tablesStart, tables, superblock, error)) {
        fatal("FATAL ERROR: " + error);
        return false;
    }
    std::vector<uint8_t> head;
    superblock.encode(head);
    // bytesUsed is rounded up to a multiple of kPadding: with a padding of 4096, 10000 bytes used
    // gives 12288, so 2288 zero bytes are appended.
    const uint64_t padded = (superblock.bytesUsed + kPadding - 1) / kPadding * kPadding;
    tables.resize(tables.size() + static_cast<size_t>(padded - superblock.bytesUsed), 0);
    // The tables go first and the superblock last, so the header appears only once everything it
    // points to is written.
    if (!m_output.write(tablesStart, tables.data(), tables.size()) || !m_output.write(0, head.data(), head.size())) {
        fatal("FATAL ERROR: Failed to write to output filesystem");
        return false;
    }
    return !stopping();
}

int SqfsBuilder::run(const Job& job)
{
    m_job = job;
    m_output.open(job.outputFd, m_context.filesystemOffset, [this] { return stopping(); });
    // Data start right behind the superblock; it is written last.
    m_nextPosition = kSuperblockSize;
    {
        std::lock_guard<std::mutex> lock(m_context.phaseMutex);
        // A context runs one build only: a second run() on it fails before any thread starts.
        if (m_context.phase != SqfsMkContext::Phase::NotStarted) {
            std::fprintf(stderr, "A builder context serves one build only\n");
            m_context.recordFatal("A builder context serves one build only");
            return -1;
        }
        if (m_context.cancelRequested.load() != 0 || stopping())
            return -1;
        // If one thread fails to start, those already started keep going until fatal stops them;
        // the destructor joins them.
        const Thread order[] = {Reader, Writer, Progress, Deflator, FragDeflator, FragThread};
        for (Thread thread : order) {
            if (!startThread(thread)) {
                m_context.phase = SqfsMkContext::Phase::Started;
                fatal("FATAL ERROR: Failed to create thread");
                return -1;
            }
        }
        m_context.phase = SqfsMkContext::Phase::Started;
    }
    std::printf("Parallel mksquashfs: Using 1 processor\n");
    std::printf("Creating %d.%d filesystem on %s, block size %d.\n", 4, 0,
                m_context.destinationFile ? m_context.destinationFile : "", static_cast<int>(kDefaultBlockSize));
    std::fflush(stdout);

    SqfsSourceTree::Exclusion exclude;
    exclude.active = true;
    exclude.device = job.outputDevice;
    exclude.inode = job.outputInode;
    std::string error;
    // The scan adds each file's block count to the progress total and ends early on stopping; an
    // empty error then means it was stopped rather than failed.
    const bool scanned = m_tree.scan(
        job.source, kDefaultBlockSize, exclude, [this] { return !stopping(); },
        [this](uint64_t blocks) { m_context.progressTotal.fetch_add(static_cast<int32_t>(blocks)); }, error);
    if (!scanned) {
        if (!error.empty())
            fatal(error);
        return -1;
    }
    m_layouts.assign(m_tree.dataFiles().size(), SqfsFileLayout());
    for (size_t slot = 0; slot < m_layouts.size(); ++slot)
        m_layouts[slot].fileSize = static_cast<uint64_t>(m_tree.nodes()[m_tree.dataFiles()[slot]].info.st_size);
    {
        // Releases the reader, which has been waiting since it started.
        std::lock_guard<std::mutex> lock(m_treeMutex);
        m_treeReady = true;
        m_treeChanged.notify_all();
    }
    m_progress.setDisplay(true);
    const bool dataWritten = writeData();
    m_progress.setDisplay(false);
    if (!dataWritten || stopping())
        return -1;
    // The reader ends by itself once every file is read; the tables renumber
    // the entries it was reading.
    waitThreadEnded(Reader);
    // Returns 0 only when both the data and the tables were written.
    return writeTables() ? 0 : -1;
}
