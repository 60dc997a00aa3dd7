#pragma once

// The decoded fragment blocks an image reader keeps, one store for all its
// reads: SqfsReadAhead's, which announce in advance how often each block
// will be read and decode blocks on the pool, and plain reads, which decode
// a block themselves and keep it while there is room. At most
// max(4, 24 MiB / block size) blocks are kept or on their way (one more
// only while every kept block has a reader waiting and the file being read
// needs another), so an extraction stays below 128 MiB even with 1 MiB
// blocks and 16 threads.
// A block nobody waits for is "idle"; idle blocks make room first, the
// least recently used first. Used on one thread.

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

namespace sqfsfmt {

class SqfsFragmentStore {
public:
    explicit SqfsFragmentStore(uint64_t blockSize);
    // Forgets every block and announcement; the bound follows blockSize.
    void reset(uint64_t blockSize);

    // One more announced read of block index.
    void announce(uint32_t index);
    // An announced read that will not come.
    void release(uint32_t index);

    // When block index is kept or on its way: one more reader waits for it.
    bool join(uint32_t index);
    // Makes room for one more block by dropping an idle one; false when the
    // store is full of blocks that readers wait for.
    bool makeRoom();
    // Block index is on its way (decoded by the caller into buffer()), and a
    // reader waits for it.
    void issue(uint32_t index);
    // Where block index, joined or issued, is held.
    std::vector<uint8_t>& buffer(uint32_t index);
    // A reader that joined or issued block index has read it.
    void done(uint32_t index);

    // Block index when it is decoded and kept, else nullptr.
    const std::vector<uint8_t>* find(uint32_t index);
    // Keeps block index, decoded outside the announced reads, as idle while
    // there is room; where it is kept, or nullptr when it is not.
    const std::vector<uint8_t>* keep(uint32_t index, std::vector<uint8_t>& data);

private:
    struct Fragment {
        uint64_t uses = 0;    // announced reads still to come
        uint32_t pending = 0; // readers waiting for it
        bool live = false;    // kept, or on its way
        std::vector<uint8_t> data;
        bool idle = false;
        std::list<uint32_t>::iterator idleAt;
    };

    // One announced read less, by a reader that read the block or by none.
    void settle(uint32_t index, bool read);
    void makeIdle(uint32_t index, Fragment& fragment);
    void dropIdle(Fragment& fragment);
    void drop(uint32_t index);

    std::unordered_map<uint32_t, Fragment> m_fragments;
    std::list<uint32_t> m_idle; // least recently used first
    size_t m_live = 0;
    size_t m_limit = 4;
};

} // namespace sqfsfmt
