#include "SqfsReadAhead.h"

#include "SqfsBlockRing.h"

#include <algorithm>

namespace sqfsfmt {

namespace {
// Fragment blocks kept for later readers: at most this many bytes (and a few
// blocks at least), so that the extraction stays below 128 MiB even with
// 1 MiB blocks and 16 threads.
constexpr uint64_t kFragmentBytes = 24ull << 20;
// Files read ahead of the caller; enough for a ring of fragment blocks full
// of small files.
constexpr size_t kFilesAhead = 16384;
// A file with a longer block list is started only once the caller is at it,
// from the caller's inode: reading its inode ahead would cost more than the
// few blocks a look ahead gains (the list of a sparse file may be all holes).
constexpr size_t kLongBlockList = 4096;
// Files kept open for copies to come.
constexpr size_t kKeptFiles = 64;

// Files whose bytes can be copied from an earlier file with the same
// content: whole data blocks, no holes (a copy would fill them).
bool copyable(const SqfsInode& file)
{
    const std::vector<uint32_t>& words = file.file.blockSizes;
    return !words.empty() && std::find(words.begin(), words.end(), 0u) == words.end();
}

bool hasFragment(const SqfsInode& file, uint64_t blockSize)
{
    const uint64_t covered = uint64_t(file.file.blockSizes.size()) * blockSize;
    return file.file.fragmentIndex != kInvalidFragment && covered < file.file.fileSize;
}
} // namespace

SqfsReadAhead::Content::Content(const SqfsInode& file)
    : blocksStart(file.file.blocksStart), fileSize(file.file.fileSize), fragmentIndex(file.file.fragmentIndex),
      blockOffset(file.file.blockOffset), words(file.file.blockSizes)
{
}

bool SqfsReadAhead::Content::operator==(const Content& other) const
{
    return blocksStart == other.blocksStart && fileSize == other.fileSize && fragmentIndex == other.fragmentIndex
        && blockOffset == other.blockOffset && words == other.words;
}

size_t SqfsReadAhead::ContentHash::operator()(const Content& content) const
{
    // FNV-1a over the fields.
    uint64_t hash = 14695981039346656037ull;
    auto mix = [&hash](uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            hash ^= (value >> (i * 8)) & 0xFF;
            hash *= 1099511628211ull;
        }
    };
    mix(content.blocksStart);
    mix(content.fileSize);
    mix(content.fragmentIndex);
    mix(content.blockOffset);
    for (uint32_t word : content.words)
        mix(word);
    return static_cast<size_t>(hash);
}

SqfsReadAhead::SqfsReadAhead(SqfsImageReader& reader)
    : m_reader(reader), m_ring(reader.decodeRing()), m_blocks(reader.blockDecoder()),
      m_blockSize(reader.superblock().blockSize)
{
    if (m_blockSize == 0)
        m_blockSize = kDefaultBlockSize;
    m_fragmentLimit = static_cast<size_t>(std::max<uint64_t>(4, kFragmentBytes / m_blockSize));
}

SqfsReadAhead::~SqfsReadAhead()
{
    // The pool is the reader's: it is handed back empty.
    m_ring->clear();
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
    if (copyable(file)) {
        Shared& shared = m_shared[Content(file)];
        if (shared.key == 0)
            shared.key = m_nextKey++;
        ++shared.files;
    }
    if (hasFragment(file, m_blockSize))
        ++m_fragments[file.file.fragmentIndex].uses;
}

bool SqfsReadAhead::moveOn(const SqfsInode& file)
{
    // The caller has the inode at hand: no need to read it again.
    if (m_fed.empty() && m_feedError.empty())
        startFile(&file);
    feed();
    if (m_fed.empty() || m_fed.front().ref != file.ref)
        return fail(m_feedError.empty() ? "inode " + hexText(file.ref) + " is read out of the announced order"
                                        : m_feedError);
    return true;
}

bool SqfsReadAhead::next(const SqfsInode& file, Sharing& sharing)
{
    if (!moveOn(file))
        return false;
    sharing = m_fed.front().sharing;
    return true;
}

void SqfsReadAhead::copied()
{
    if (!m_fed.empty() && m_fed.front().sharing.copy)
        m_fed.pop_front();
    feed();
}

bool SqfsReadAhead::readFile(const SqfsInode& file, const SqfsImageReader::DataSink& sink)
{
    if (!moveOn(file))
        return false;
    if (m_fed.front().sharing.copy) {
        // Nothing of it is in the ring: the reader decodes it on its own.
        if (!m_reader.readFile(file, sink))
            return fail(m_reader.errorMessage());
        m_fed.pop_front();
        feed();
        return true;
    }
    const bool read = m_reader.readBlocks(file, sink,
        [this](uint64_t, uint32_t, size_t, std::vector<uint8_t>& data, std::string& error) {
            if (take(data))
                return true;
            error = m_error;
            return false;
        });
    if (!read)
        return fail(m_reader.errorMessage());
    if (!feedFront())
        return false;
    const uint32_t index = file.file.fragmentIndex;
    if (hasFragment(file, m_blockSize)) {
        auto found = m_fragments.find(index);
        if (found == m_fragments.end())
            return fail("inode " + hexText(file.ref) + " is read out of the announced order");
        Fragment& fragment = found->second;
        if (m_fed.front().fragmentJob && !take(fragment.data))
            return false;
        const uint64_t covered = uint64_t(file.file.blockSizes.size()) * m_blockSize;
        const uint64_t tail = file.file.fileSize - covered;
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
    feed();
    return true;
}

void SqfsReadAhead::feed()
{
    while (m_feedError.empty() && feedOne()) {
    }
}

bool SqfsReadAhead::feedFront()
{
    // The ring holds only this file's blocks by now, and nothing fed waits
    // before it, so neither bound can hold it back.
    const bool atFront = m_feeding && m_fed.size() == 1;
    while (atFront && m_feeding && m_feedError.empty() && feedOne()) {
    }
    if (atFront && m_feeding)
        return fail(m_feedError.empty() ? "inode " + hexText(m_fed.front().ref) + " could not be read ahead"
                                         : m_feedError);
    return true;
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
        if (m_ring->full())
            return false;
        m_ring->issue(m_position, word, static_cast<size_t>(std::min(m_blockSize, size - start)));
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
    if (m_nextFile >= m_files.size() || m_fed.size() >= kFilesAhead)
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
        auto found = m_shared.find(Content(m_current));
        if (found != m_shared.end()) {
            Sharing& sharing = m_fed.back().sharing;
            Shared& shared = found->second;
            sharing.key = shared.key;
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
                if (hasFragment(m_current, m_blockSize))
                    releaseFragmentUse(m_current.file.fragmentIndex);
                if (shared.files == 0)
                    m_shared.erase(found);
                return true;
            }
            if (shared.files > 0 && m_keptFiles < kKeptFiles) {
                sharing.keep = true;
                shared.kept = true;
                ++m_keptFiles;
            }
            if (shared.files == 0)
                m_shared.erase(found);
        }
    }
    m_feeding = true;
    m_nextBlock = 0;
    m_position = m_current.file.blocksStart;
    m_fragmentDecided = false;
    return true;
}

bool SqfsReadAhead::decideFragment()
{
    if (!hasFragment(m_current, m_blockSize)) {
        m_fragmentDecided = true;
        return true;
    }
    const uint32_t index = m_current.file.fragmentIndex;
    Fragment& fragment = m_fragments[index];
    if (fragment.live) {
        dropIdle(fragment);
        ++fragment.pending;
        m_fragmentDecided = true;
        return true;
    }
    if (m_ring->full())
        return false;
    if (m_liveFragments >= m_fragmentLimit) {
        // Kept blocks that nobody fed waits for make room first; without
        // any, the feed waits for the caller to read the files before this
        // one, unless there are none.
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
    m_ring->issue(position, sizeWord, 0);
    fragment.live = true;
    ++m_liveFragments;
    ++fragment.pending;
    m_fed.back().fragmentJob = true;
    m_fragmentDecided = true;
    return true;
}

bool SqfsReadAhead::take(std::vector<uint8_t>& data)
{
    feed();
    if (m_ring->empty())
        return fail(m_feedError.empty() ? std::string("a block was read out of the announced order") : m_feedError);
    std::string error;
    return m_ring->take(data, error) || fail(error);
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

} // namespace sqfsfmt
