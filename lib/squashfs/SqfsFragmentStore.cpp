/*
 * Counts, per fragment block index, the announced reads still to come and the readers waiting, and
 * holds the decoded bytes of live blocks. A block with readers pending is pinned. A live block
 * with none pending sits in the idle list and is dropped oldest first whenever the live count
 * exceeds m_limit or makeRoom() needs a slot. A map entry is erased only when both counts reach
 * zero; otherwise a dropped block keeps its counts and loses its bytes.
 */
#include "SqfsFragmentStore.h"

#include <algorithm>

namespace sqfsfmt {

namespace {
// Bytes of fragment blocks kept (and a few blocks at least).
constexpr uint64_t kFragmentBytes = 24ull << 20;
} // namespace

SqfsFragmentStore::SqfsFragmentStore(uint64_t blockSize)
{
    reset(blockSize);
}

void SqfsFragmentStore::reset(uint64_t blockSize)
{
    m_fragments.clear();
    m_idle.clear();
    m_live = 0;
    // The bound is a block count. For example, 128 KiB blocks give 24 MiB / 128 KiB = 192, 1 MiB
    // blocks give 24, and 8 MiB blocks give 3, which is raised to 4. The inner max keeps a zero
    // block size from dividing by zero.
    m_limit = static_cast<size_t>(std::max<uint64_t>(4, kFragmentBytes / std::max<uint64_t>(1, blockSize)));
}

void SqfsFragmentStore::announce(uint32_t index)
{
    ++m_fragments[index].uses;
}

void SqfsFragmentStore::release(uint32_t index)
{
    settle(index, false);
}

bool SqfsFragmentStore::join(uint32_t index)
{
    auto found = m_fragments.find(index);
    if (found == m_fragments.end() || !found->second.live)
        return false;
    dropIdle(found->second);
    ++found->second.pending;
    return true;
}

bool SqfsFragmentStore::makeRoom()
{
    if (m_live < m_limit)
        return true;
    if (m_idle.empty())
        return false;
    // Dropping the least recently used idle block lowers m_live by one, which leaves room for the
    // caller's next issue() or keep().
    drop(m_idle.front());
    return true;
}

void SqfsFragmentStore::issue(uint32_t index)
{
    Fragment& fragment = m_fragments[index];
    if (!fragment.live)
        ++m_live;
    fragment.live = true;
    fragment.data.clear();
    ++fragment.pending;
}

std::vector<uint8_t>& SqfsFragmentStore::buffer(uint32_t index)
{
    return m_fragments[index].data;
}

void SqfsFragmentStore::done(uint32_t index)
{
    settle(index, true);
}

void SqfsFragmentStore::settle(uint32_t index, bool read)
{
    auto found = m_fragments.find(index);
    if (found == m_fragments.end())
        return;
    Fragment& fragment = found->second;
    // A release (read false) leaves pending alone, because only readers that joined or issued are
    // counted there.
    if (read && fragment.pending > 0)
        --fragment.pending;
    if (fragment.uses > 0)
        --fragment.uses;
    // With no announced read and no waiter left, the entry goes entirely. With reads still
    // announced but nobody waiting, a live block becomes idle and stays kept for them.
    if (fragment.uses == 0 && fragment.pending == 0)
        drop(index);
    else if (fragment.pending == 0 && fragment.live)
        makeIdle(index, fragment);
}

const std::vector<uint8_t>* SqfsFragmentStore::find(uint32_t index)
{
    auto found = m_fragments.find(index);
    // A block on its way has no bytes yet: decoding leaves none empty.
    if (found == m_fragments.end() || !found->second.live || found->second.data.empty())
        return nullptr;
    Fragment& fragment = found->second;
    // Moving the block to the list end marks it most recently used, so it is dropped last.
    if (fragment.idle)
        m_idle.splice(m_idle.end(), m_idle, fragment.idleAt);
    return &fragment.data;
}

const std::vector<uint8_t>* SqfsFragmentStore::keep(uint32_t index, std::vector<uint8_t>& data)
{
    auto found = m_fragments.find(index);
    // A block already live is left as it is. Otherwise the block is added only when room can be
    // made; on nullptr the caller keeps using its own buffer.
    if ((found != m_fragments.end() && found->second.live) || !makeRoom())
        return nullptr;
    Fragment& fragment = m_fragments[index];
    fragment.live = true;
    ++m_live;
    fragment.data.swap(data);
    makeIdle(index, fragment);
    return &fragment.data;
}

void SqfsFragmentStore::makeIdle(uint32_t index, Fragment& fragment)
{
    if (!fragment.idle) {
        fragment.idle = true;
        fragment.idleAt = m_idle.insert(m_idle.end(), index);
    }
    // Above the bound, which issue() may exceed, idle blocks go oldest first until the count fits
    // or no idle block is left.
    while (m_live > m_limit && !m_idle.empty())
        drop(m_idle.front());
}

void SqfsFragmentStore::dropIdle(Fragment& fragment)
{
    if (!fragment.idle)
        return;
    m_idle.erase(fragment.idleAt);
    fragment.idle = false;
}

void SqfsFragmentStore::drop(uint32_t index)
{
    auto found = m_fragments.find(index);
    if (found == m_fragments.end())
        return;
    Fragment& fragment = found->second;
    dropIdle(fragment);
    if (fragment.live)
        --m_live;
    if (fragment.uses == 0 && fragment.pending == 0) {
        m_fragments.erase(found);
        return;
    }
    // Read again later: decoded anew then.
    fragment.live = false;
    // Swapping with an empty vector releases the memory; clear() would keep it.
    std::vector<uint8_t>().swap(fragment.data);
}

} // namespace sqfsfmt
