#include "SqfsReadAhead.h"

#include "SqfsBlockRing.h"
#include "SqfsFragmentStore.h"

#include <algorithm>

namespace sqfsfmt {

namespace {
// Files read ahead of the caller; enough for a ring of fragment blocks full
// of small files.
constexpr size_t kFilesAhead = 16384;
// A file with a longer block list is started only once the caller is at it,
// from the caller's inode: reading its inode ahead would cost more than the
// few blocks a look ahead gains (the list of a sparse file may be all holes).
constexpr size_t kLongBlockList = 4096;
} // namespace

SqfsReadAhead::SqfsReadAhead(SqfsImageReader& reader)
    : m_reader(reader), m_ring(reader.decodeRing()), m_fragments(reader.fragmentStore()),
      m_blockSize(reader.superblock().blockSize)
{
    if (m_blockSize == 0)
        m_blockSize = kDefaultBlockSize;
    m_fragments.reset(m_blockSize);
}

SqfsReadAhead::~SqfsReadAhead()
{
    // The pool and the store are the reader's: they are handed back empty.
    m_ring->clear();
    m_fragments.reset(m_blockSize);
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
    m_duplicates.add(file);
    if (SqfsBlockList::hasFragment(file, m_blockSize))
        m_fragments.announce(file.file.fragmentIndex);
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
        // Nothing of it is in the ring: the reader decodes it on its own,
        // with the fragment blocks of the same store.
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
    if (SqfsBlockList::hasFragment(file, m_blockSize)) {
        const uint32_t index = file.file.fragmentIndex;
        std::vector<uint8_t>& fragment = m_fragments.buffer(index);
        if (m_fed.front().fragmentJob && !take(fragment))
            return false;
        if (!m_reader.readFragmentTail(file, fragment, sink))
            return fail(m_reader.errorMessage());
        m_fragments.done(index);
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
    SqfsBlockList::Block block;
    while (!m_ring->full() && m_blocks.next(block)) {
        if (block.sparse())
            continue;
        m_ring->issue(block.position, block.sizeWord, block.length);
        return true;
    }
    if (!m_blocks.error().empty()) {
        m_feedError = m_blocks.error();
        return false;
    }
    if (!m_blocks.atEnd())
        return false;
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
    m_fed.push_back(FedFile{m_current.ref, false, m_duplicates.decide(m_current)});
    if (m_fed.back().sharing.copy) {
        // Nothing to decode: the caller copies the kept file.
        if (SqfsBlockList::hasFragment(m_current, m_blockSize))
            m_fragments.release(m_current.file.fragmentIndex);
        return true;
    }
    m_feeding = true;
    m_blocks = m_reader.blockList(m_current);
    m_fragmentDecided = false;
    return true;
}

bool SqfsReadAhead::decideFragment()
{
    if (!SqfsBlockList::hasFragment(m_current, m_blockSize)) {
        m_fragmentDecided = true;
        return true;
    }
    const uint32_t index = m_current.file.fragmentIndex;
    if (m_fragments.join(index)) {
        m_fragmentDecided = true;
        return true;
    }
    if (m_ring->full())
        return false;
    // Kept blocks that nobody fed waits for make room first; without any,
    // the feed waits for the caller to read the files before this one,
    // unless there are none.
    if (!m_fragments.makeRoom() && m_fed.size() > 1)
        return false;
    uint64_t position = 0;
    uint32_t sizeWord = 0;
    if (!m_reader.fragmentBlock(index, position, sizeWord)) {
        m_feedError = m_reader.errorMessage();
        return false;
    }
    m_ring->issue(position, sizeWord, 0);
    m_fragments.issue(index);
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

} // namespace sqfsfmt
