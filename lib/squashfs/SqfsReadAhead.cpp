#include "SqfsReadAhead.h"

#include "SqfsXzBlockDecoder.h"

#include <algorithm>

namespace sqfsfmt {

namespace {
// Decoded blocks waiting in the ring, and fragment blocks kept for later
// readers: each at most this many bytes (and a few blocks at least), so the
// whole reader stays below 128 MiB even with 1 MiB blocks and 16 threads.
constexpr uint64_t kRingBytes = 16ull << 20;
constexpr uint64_t kFragmentBytes = 24ull << 20;
constexpr size_t kSlotsPerThread = 4;
// Files read ahead of the caller; enough for a ring of fragment blocks full
// of small files.
constexpr size_t kFilesAhead = 16384;
// A file with a longer block list is started only once the caller is at it,
// from the caller's inode: reading its inode ahead would cost more than the
// few blocks a look ahead gains (the list of a sparse file may be all holes).
constexpr size_t kLongBlockList = 4096;
// Files kept open for copies to come.
constexpr size_t kKeptFiles = 64;

// Files whose bytes can be copied from an earlier file with the same key:
// whole data blocks, no holes (a copy would fill them).
bool copyable(const SqfsInode& file)
{
    const std::vector<uint32_t>& words = file.file.blockSizes;
    return !words.empty() && std::find(words.begin(), words.end(), 0u) == words.end();
}

// Everything that decides a file's bytes, hashed (FNV-1a).
uint64_t contentKey(const SqfsInode& file)
{
    uint64_t hash = 14695981039346656037ull;
    auto mix = [&hash](uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            hash ^= (value >> (i * 8)) & 0xFF;
            hash *= 1099511628211ull;
        }
    };
    mix(file.file.blocksStart);
    mix(file.file.fileSize);
    mix(file.file.fragmentIndex);
    mix(file.file.blockOffset);
    for (uint32_t word : file.file.blockSizes)
        mix(word);
    return hash;
}
} // namespace

SqfsReadAhead::SqfsReadAhead(SqfsImageReader& reader, unsigned threads)
    : m_reader(reader), m_blocks(reader.blockDecoder()), m_blockSize(reader.superblock().blockSize),
      m_decoder(new SqfsXzBlockDecoder)
{
    if (m_blockSize == 0)
        m_blockSize = kDefaultBlockSize;
    threads = std::max(1u, threads);
    const uint64_t slots = std::min<uint64_t>(uint64_t(threads) * kSlotsPerThread, kRingBytes / m_blockSize);
    m_slots.resize(static_cast<size_t>(std::max<uint64_t>(2, slots)));
    m_fragmentLimit = static_cast<size_t>(std::max<uint64_t>(4, kFragmentBytes / m_blockSize));
    m_filesAhead = kFilesAhead;
    // A thread that cannot be started leaves its share to the others and to
    // the calling thread.
    // Each thread is handed its own decoder, since the list grows while
    // the first threads already run.
    for (unsigned i = 0; threads > 1 && i < threads; ++i) {
        m_decoders.emplace_back(new SqfsXzBlockDecoder);
        try {
            m_threads.emplace_back(&SqfsReadAhead::work, this, m_decoders.back().get());
        } catch (...) {
            m_decoders.pop_back();
            break;
        }
    }
}

SqfsReadAhead::~SqfsReadAhead()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_issued.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

bool SqfsReadAhead::fail(const std::string& message)
{
    m_error = message;
    return false;
}

void SqfsReadAhead::addFile(const SqfsInode& file)
{
    m_files.push_back(file.ref);
    m_longLists.push_back(file.file.blockSizes.size() > kLongBlockList);
    if (copyable(file))
        ++m_shared[contentKey(file)].files;
    const uint64_t covered = uint64_t(file.file.blockSizes.size()) * m_blockSize;
    if (file.file.fragmentIndex != kInvalidFragment && covered < file.file.fileSize)
        ++m_fragments[file.file.fragmentIndex].uses;
}

bool SqfsReadAhead::frontIs(const SqfsInode& file)
{
    if (m_fed.empty()) {
        // The caller has the inode at hand: no need to read it again.
        if (!m_feeding && m_feedError.empty())
            startFile(&file);
        feed();
    }
    if (m_fed.empty() || m_fed.front().ref != file.ref)
        return fail(m_feedError.empty() ? "inode " + hexText(file.ref) + " is read out of the announced order"
                                        : m_feedError);
    return true;
}

bool SqfsReadAhead::next(const SqfsInode& file, Sharing& sharing)
{
    if (!frontIs(file))
        return false;
    sharing = m_fed.front().sharing;
    return true;
}

void SqfsReadAhead::copied()
{
    if (!m_fed.empty() && m_fed.front().sharing.copy)
        m_fed.pop_front();
}

bool SqfsReadAhead::readFile(const SqfsInode& file, const SqfsImageReader::DataSink& sink)
{
    if (!frontIs(file))
        return false;
    if (m_fed.front().sharing.copy)
        return fail("inode " + hexText(file.ref) + " is to be copied, not read");
    const uint64_t size = file.file.fileSize;
    const std::vector<uint32_t>& words = file.file.blockSizes;
    uint64_t holeStart = 0;
    uint64_t hole = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        const uint64_t start = uint64_t(i) * m_blockSize;
        if (start >= size)
            return fail("inode " + hexText(file.ref) + " lists more blocks than its size needs");
        const size_t length = static_cast<size_t>(std::min(m_blockSize, size - start));
        if (SqfsBlockBatchDecoder::isSparse(words[i])) {
            // One hole for the whole run.
            if (hole == 0)
                holeStart = start;
            hole += length;
            continue;
        }
        if (hole != 0 && !sink(holeStart, nullptr, static_cast<size_t>(hole)))
            return fail("the file's data could not be stored");
        hole = 0;
        if (!take(m_buffer))
            return false;
        if (!sink(start, m_buffer.data(), length))
            return fail("the file's data could not be stored");
    }
    if (hole != 0 && !sink(holeStart, nullptr, static_cast<size_t>(hole)))
        return fail("the file's data could not be stored");

    const uint64_t covered = uint64_t(words.size()) * m_blockSize;
    const uint32_t index = file.file.fragmentIndex;
    if (index != kInvalidFragment && covered < size) {
        auto found = m_fragments.find(index);
        if (found == m_fragments.end())
            return fail("inode " + hexText(file.ref) + " is read out of the announced order");
        Fragment& fragment = found->second;
        if (m_fed.front().fragmentJob) {
            std::vector<uint8_t> data;
            if (!take(data))
                return false;
            fragment.data = std::move(data);
        }
        const uint64_t tail = size - covered;
        SqfsByteView view(fragment.data.data(), fragment.data.size());
        const uint8_t* bytes = view.skip(file.file.blockOffset) ? view.take(static_cast<size_t>(tail)) : nullptr;
        if (!bytes)
            return fail("inode " + hexText(file.ref) + " reaches past the end of its fragment");
        if (!sink(covered, bytes, static_cast<size_t>(tail)))
            return fail("the file's data could not be stored");
        --fragment.pending;
        if (fragment.uses > 0)
            --fragment.uses;
        if (fragment.uses == 0)
            dropFragment(index);
        else if (fragment.pending == 0)
            makeIdle(index, fragment);
    }
    m_fed.pop_front();
    return true;
}

void SqfsReadAhead::feed()
{
    while (m_feedError.empty() && feedOne()) {
    }
}

bool SqfsReadAhead::feedOne()
{
    if (!m_feeding)
        return startFile(nullptr);
    const std::vector<uint32_t>& words = m_current.file.blockSizes;
    const uint64_t size = m_current.file.fileSize;
    while (m_nextBlock < words.size()) {
        const uint32_t word = words[m_nextBlock];
        const uint64_t start = uint64_t(m_nextBlock) * m_blockSize;
        if (start >= size || !m_blocks.validWord(word)) {
            m_feedError = "a data block at " + hexText(m_position) + " has an invalid size";
            return false;
        }
        if (SqfsBlockBatchDecoder::isSparse(word)) {
            ++m_nextBlock;
            continue;
        }
        if (ringFull())
            return false;
        issue(m_position, word, static_cast<size_t>(std::min(m_blockSize, size - start)));
        m_position += word & SqfsBlockBatchDecoder::kSizeMask;
        ++m_nextBlock;
        return true;
    }
    if (!m_fragmentDecided && !decideFragment())
        return false;
    m_feeding = false;
    return true;
}

bool SqfsReadAhead::startFile(const SqfsInode* known)
{
    if (m_nextFile >= m_files.size() || m_fed.size() >= m_filesAhead)
        return false;
    if (!known && m_longLists[m_nextFile] && !m_fed.empty())
        return false;
    if (known && known->ref == m_files[m_nextFile])
        m_current = *known;
    else if (!m_reader.readInode(m_files[m_nextFile], m_current)) {
        m_feedError = m_reader.errorMessage();
        return false;
    }
    if (!m_current.isRegularFile()) {
        m_feedError = "inode " + hexText(m_current.ref) + " is not a regular file";
        return false;
    }
    ++m_nextFile;
    m_fed.push_back(FedFile{m_current.ref, false, Sharing()});
    if (copyable(m_current)) {
        Sharing& sharing = m_fed.back().sharing;
        sharing.key = contentKey(m_current);
        Shared& shared = m_shared[sharing.key];
        if (shared.files > 0)
            --shared.files;
        if (shared.kept) {
            // Nothing to decode: the caller copies the kept file.
            sharing.copy = true;
            sharing.last = shared.files == 0;
            if (sharing.last) {
                shared.kept = false;
                --m_keptFiles;
            }
            const uint64_t covered = uint64_t(m_current.file.blockSizes.size()) * m_blockSize;
            if (m_current.file.fragmentIndex != kInvalidFragment && covered < m_current.file.fileSize)
                releaseFragmentUse(m_current.file.fragmentIndex);
            if (shared.files == 0)
                m_shared.erase(sharing.key);
            return true;
        }
        if (shared.files > 0 && m_keptFiles < kKeptFiles) {
            sharing.keep = true;
            shared.kept = true;
            ++m_keptFiles;
        }
        if (shared.files == 0)
            m_shared.erase(sharing.key);
    }
    m_feeding = true;
    m_nextBlock = 0;
    m_position = m_current.file.blocksStart;
    m_fragmentDecided = false;
    return true;
}

bool SqfsReadAhead::decideFragment()
{
    const uint64_t covered = uint64_t(m_current.file.blockSizes.size()) * m_blockSize;
    const uint32_t index = m_current.file.fragmentIndex;
    if (index == kInvalidFragment || covered >= m_current.file.fileSize) {
        m_fragmentDecided = true;
        return true;
    }
    Fragment& fragment = m_fragments[index];
    if (fragment.live) {
        dropIdle(fragment);
        ++fragment.pending;
        m_fragmentDecided = true;
        return true;
    }
    if (ringFull())
        return false;
    if (m_liveFragments >= m_fragmentLimit) {
        // Kept blocks that nobody fed waits for make room first; without
        // any, the feed waits for the caller, unless the caller waits for
        // this very file.
        if (!m_idle.empty())
            dropFragment(m_idle.front());
        else if (m_fed.size() > 1)
            return false;
    }
    uint64_t position = 0;
    uint32_t sizeWord = 0;
    if (!m_reader.fragmentBlock(index, position, sizeWord)) {
        m_feedError = m_reader.errorMessage();
        return false;
    }
    if (SqfsBlockBatchDecoder::isSparse(sizeWord) || !m_blocks.validWord(sizeWord)) {
        m_feedError = "fragment block " + std::to_string(index) + " is invalid";
        return false;
    }
    issue(position, sizeWord, 0);
    fragment.live = true;
    ++m_liveFragments;
    ++fragment.pending;
    m_fed.back().fragmentJob = true;
    m_fragmentDecided = true;
    return true;
}

void SqfsReadAhead::releaseFragmentUse(uint32_t index)
{
    auto found = m_fragments.find(index);
    if (found == m_fragments.end())
        return;
    Fragment& fragment = found->second;
    if (fragment.uses > 0)
        --fragment.uses;
    if (fragment.uses == 0 && fragment.pending == 0)
        dropFragment(index);
}

void SqfsReadAhead::makeIdle(uint32_t index, Fragment& fragment)
{
    fragment.idle = true;
    fragment.idleAt = m_idle.insert(m_idle.end(), index);
    while (m_liveFragments > m_fragmentLimit && !m_idle.empty())
        dropFragment(m_idle.front());
}

void SqfsReadAhead::dropIdle(Fragment& fragment)
{
    if (!fragment.idle)
        return;
    m_idle.erase(fragment.idleAt);
    fragment.idle = false;
}

void SqfsReadAhead::dropFragment(uint32_t index)
{
    auto found = m_fragments.find(index);
    if (found == m_fragments.end())
        return;
    Fragment& fragment = found->second;
    dropIdle(fragment);
    if (fragment.live)
        --m_liveFragments;
    if (fragment.uses == 0) {
        m_fragments.erase(found);
        return;
    }
    // Read again later: decoded anew then.
    fragment.live = false;
    std::vector<uint8_t>().swap(fragment.data);
}

bool SqfsReadAhead::ringFull()
{
    // Only the calling thread changes these two counts.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_issuedCount - m_takenCount >= m_slots.size();
}

void SqfsReadAhead::issue(uint64_t position, uint32_t sizeWord, size_t expected)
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

bool SqfsReadAhead::take(std::vector<uint8_t>& data)
{
    feed();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_takenCount == m_issuedCount) {
        lock.unlock();
        return fail(m_feedError.empty() ? std::string("a block was read out of the announced order") : m_feedError);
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
    const bool ok = slot.block.ok;
    data.swap(slot.block.data);
    std::string error;
    if (!ok)
        error.swap(slot.block.error);
    lock.unlock();
    return ok || fail(error);
}

void SqfsReadAhead::work(SqfsXzBlockDecoder* decoder)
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
