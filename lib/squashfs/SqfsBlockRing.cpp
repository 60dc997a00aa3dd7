#include "SqfsBlockRing.h"

#include "SqfsXzBlockDecoder.h"

#include <algorithm>
#include <system_error>

namespace sqfsfmt {

namespace {
// Decoded blocks waiting to be taken: a few per thread, so that threads stay
// busy while the caller stores, and at most this many bytes, so that 1 MiB
// blocks on 16 threads stay small.
constexpr uint64_t kRingBytes = 16ull << 20;
constexpr uint64_t kSlotsPerThread = 4;
} // namespace

SqfsBlockRing::SqfsBlockRing(const SqfsBlockDecoder& blocks, unsigned threads, uint64_t blockSize)
    : m_blocks(blocks), m_threadCount(std::max(1u, threads)), m_decoder(new SqfsXzBlockDecoder)
{
    // The caller decodes only what no thread has started, so the slots are
    // counted per thread of the pool.
    const uint64_t pool = std::max(1u, m_threadCount - 1);
    const uint64_t slots = std::min<uint64_t>(pool * kSlotsPerThread, kRingBytes / std::max<uint64_t>(1, blockSize));
    m_slots.resize(static_cast<size_t>(std::max<uint64_t>(2, slots)));
    // A thread that cannot be started leaves its share to the others and to
    // the calling thread. Each is handed its own decoder, since the list
    // grows while the first threads already run.
    try {
        m_decoders.reserve(m_threadCount - 1);
        m_pool.reserve(m_threadCount - 1);
        for (unsigned i = 1; i < m_threadCount; ++i) {
            m_decoders.emplace_back(new SqfsXzBlockDecoder);
            m_pool.emplace_back(&SqfsBlockRing::work, this, m_decoders.back().get());
        }
    } catch (const std::system_error&) {
        // Running threads keep working; the rest is done by the caller.
    } catch (...) {
        stop();
        throw;
    }
    m_threadCount = static_cast<unsigned>(m_pool.size()) + 1;
}

SqfsBlockRing::~SqfsBlockRing()
{
    stop();
}

void SqfsBlockRing::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_issued.notify_all();
    for (std::thread& thread : m_pool)
        thread.join();
    m_pool.clear();
}

bool SqfsBlockRing::full()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_issuedCount - m_takenCount >= m_slots.size();
}

bool SqfsBlockRing::empty()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_issuedCount == m_takenCount;
}

void SqfsBlockRing::issue(uint64_t position, uint32_t sizeWord, size_t expected)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Slot& slot = m_slots[m_issuedCount % m_slots.size()];
        slot.block.position = position;
        slot.block.sizeWord = sizeWord;
        slot.block.expected = expected;
        slot.block.ok = false;
        slot.block.error.clear();
        slot.started = false;
        slot.done = false;
        ++m_issuedCount;
    }
    m_issued.notify_one();
}

bool SqfsBlockRing::take(std::vector<uint8_t>& data, std::string& error)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_takenCount == m_issuedCount) {
        error = "a block was read out of the announced order";
        return false;
    }
    Slot& slot = m_slots[m_takenCount % m_slots.size()];
    if (!slot.started) {
        // No thread has it yet: decoding it here is quicker than waiting.
        slot.started = true;
        ++m_startedCount;
        lock.unlock();
        m_blocks.decode(*m_decoder, slot.block, m_scratch);
        lock.lock();
        slot.done = true;
    } else {
        m_decoded.wait(lock, [&slot] { return slot.done; });
    }
    ++m_takenCount;
    data.swap(slot.block.data);
    if (slot.block.ok)
        return true;
    error.swap(slot.block.error);
    return false;
}

void SqfsBlockRing::clear()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Nothing more is started; what threads have started is waited for.
    m_issuedCount = m_startedCount;
    m_decoded.wait(lock, [this] {
        for (uint64_t i = m_takenCount; i < m_startedCount; ++i)
            if (!m_slots[i % m_slots.size()].done)
                return false;
        return true;
    });
    m_takenCount = m_issuedCount;
}

void SqfsBlockRing::work(SqfsXzBlockDecoder* decoder)
{
    std::vector<uint8_t> scratch;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_issued.wait(lock, [this] { return m_stopping || m_startedCount < m_issuedCount; });
        if (m_stopping)
            return;
        Slot& slot = m_slots[m_startedCount % m_slots.size()];
        ++m_startedCount;
        slot.started = true;
        lock.unlock();
        m_blocks.decode(*decoder, slot.block, scratch);
        lock.lock();
        slot.done = true;
        m_decoded.notify_one();
    }
}

} // namespace sqfsfmt
