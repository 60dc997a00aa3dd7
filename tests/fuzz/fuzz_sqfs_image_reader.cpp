// Feeds arbitrary bytes to the SquashFS image reader as an image in memory:
// open, walk the whole tree, read every file, then read them all again ahead
// in walk order as extraction does. Any input must end in a result, never in
// a crash, a hang or an unbounded allocation.

#include "lib/squashfs/SqfsImageReader.h"
#include "lib/squashfs/SqfsReadAhead.h"

#include <cstddef>
#include <cstdint>
#include <unordered_set>

namespace {

class ReadAll : public sqfsfmt::SqfsTreeVisitor {
public:
    explicit ReadAll(sqfsfmt::SqfsImageReader& reader) : m_reader(reader) {}

    bool enter(const std::string&, const sqfsfmt::SqfsDirectoryEntry&, const sqfsfmt::SqfsInode& inode) override
    {
        if (inode.isRegularFile()) {
            uint64_t total = 0;
            m_reader.readFile(inode, [&total](uint64_t, const uint8_t* data, size_t length) {
                total += data ? data[0] + length : length;
                return total < (256u << 20);
            });
        }
        return ++m_entries < 100000;
    }

private:
    sqfsfmt::SqfsImageReader& m_reader;
    unsigned m_entries = 0;
};

// Announces each file once, in walk order (announce), then reads them in
// the same order as the extractor would.
class ReadAllAhead : public sqfsfmt::SqfsTreeVisitor {
public:
    ReadAllAhead(sqfsfmt::SqfsReadAhead& readAhead, bool announce) : m_readAhead(readAhead), m_announce(announce) {}

    bool enter(const std::string&, const sqfsfmt::SqfsDirectoryEntry&, const sqfsfmt::SqfsInode& inode) override
    {
        if (++m_entries >= 100000)
            return false;
        if (!inode.isRegularFile() || !m_seen.insert(inode.ref).second)
            return true;
        if (m_announce) {
            m_readAhead.addFile(inode);
            return true;
        }
        sqfsfmt::SqfsReadAhead::Sharing sharing;
        if (!m_readAhead.next(inode, sharing))
            return false;
        // Some copies are decoded, as when the extractor has no source for them.
        if (sharing.copy && m_entries % 2 == 0) {
            m_readAhead.copied();
            return true;
        }
        return m_readAhead.readFile(inode, [this](uint64_t, const uint8_t* data, size_t length) {
            m_total += data ? data[0] + length : length;
            return m_total < (256u << 20);
        });
    }

private:
    sqfsfmt::SqfsReadAhead& m_readAhead;
    bool m_announce;
    unsigned m_entries = 0;
    uint64_t m_total = 0;
    std::unordered_set<uint64_t> m_seen;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    sqfsfmt::SqfsImageReader reader;
    if (!reader.openMemory(data, size))
        return 0;
    // Half of the inputs go through the threaded block decoding.
    reader.setDecodeThreads(size % 2 ? 3 : 1);
    ReadAll visitor(reader);
    reader.walk(visitor);
    {
        sqfsfmt::SqfsReadAhead readAhead(reader);
        ReadAllAhead announce(readAhead, true);
        if (reader.walk(announce)) {
            ReadAllAhead read(readAhead, false);
            reader.walk(read);
        }
    }
    sqfsfmt::SqfsInode inode;
    reader.lookup("usr/bin/AppRun", inode);
    return 0;
}
