// Feeds arbitrary bytes to the SquashFS image reader as an image in memory:
// open, walk the whole tree, read every file. Any input must end in a result,
// never in a crash, a hang or an unbounded allocation.

#include "lib/squashfs/SqfsImageReader.h"

#include <cstddef>
#include <cstdint>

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
    sqfsfmt::SqfsInode inode;
    reader.lookup("usr/bin/AppRun", inode);
    return 0;
}
