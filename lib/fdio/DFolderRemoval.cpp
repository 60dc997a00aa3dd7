#include "lib/fdio/DFolderRemoval.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Threads that share the removal of a large tree: removing many small files
// is bound by system calls, which run side by side in different folders.
constexpr size_t kRemovalThreads = 4;
// Deepest nesting removed; deeper folders stay.
constexpr size_t kMaxDepth = 4096;

// The names of a folder, each ended by '\0', in one buffer: a wide folder
// costs little more than its names' bytes.
size_t nameLength(const std::string& names, size_t at)
{
    return std::strlen(names.data() + at);
}

// A folder's entry as getdents64 gives it.
struct KernelEntry {
    uint64_t inode;
    int64_t next;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// Appends the entries in the folder open as fd, but "." and "..", to
// listing: each a byte that tells a folder ('d') from anything else or an
// entry of a type not given ('-'), then its name, ended by '\0'. Reads
// through fd itself, which no longer lists from the start afterwards.
bool listFolder(int fd, std::string& listing)
{
    alignas(KernelEntry) char entries[16384];
    for (;;) {
        const long length = syscall(SYS_getdents64, fd, entries, sizeof entries);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            return length == 0;
        for (long at = 0; at < length;) {
            unsigned short entryLength = 0;
            unsigned char type = 0;
            std::memcpy(&entryLength, entries + at + offsetof(KernelEntry, length), sizeof entryLength);
            std::memcpy(&type, entries + at + offsetof(KernelEntry, type), sizeof type);
            const char* name = entries + at + offsetof(KernelEntry, name);
            if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
                listing += type == DT_DIR ? 'd' : '-';
                listing.append(name, std::strlen(name) + 1);
            }
            if (entryLength == 0)
                return false;
            at += entryLength;
        }
    }
}

// Removes the entries of listing from the folder open as fd that are not
// folders; listing keeps the names of those that stand (folders, and what
// could not be removed), each ended by '\0'.
void removeAllButFolders(int fd, std::string& listing)
{
    size_t kept = 0;
    for (size_t at = 0; at < listing.size();) {
        const bool folder = listing[at] == 'd';
        const char* name = listing.data() + at + 1;
        const size_t length = std::strlen(name) + 1;
        if (folder || (unlinkat(fd, name, 0) != 0 && errno != ENOENT)) {
            std::memmove(&listing[kept], name, length);
            kept += length;
        }
        at += length + 1;
    }
    listing.resize(kept);
}

// Set by tests: act as a kernel before Linux 5.6, and as where no watch can
// be had.
std::atomic<bool> olderKernel(false);

// The id of the mount that the entry name of the folder open as fd ("" for
// fd itself) is on, from its file handle or else from /proc; -1 when
// neither tells.
int mountId(int fd, const char* name)
{
    union {
        struct file_handle handle;
        char bytes[sizeof(struct file_handle) + MAX_HANDLE_SZ];
    } handle {};
    handle.handle.handle_bytes = MAX_HANDLE_SZ;
    int id = -1;
    // A handle too big for the buffer still comes with its mount id.
    if (name_to_handle_at(fd, name, &handle.handle, &id, name[0] ? 0 : AT_EMPTY_PATH) == 0 || errno == EOVERFLOW)
        return id;
    // File systems that give no handles: the descriptor's entry in /proc.
    const int entry = name[0] ? openat(fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC) : fd;
    if (entry < 0)
        return -1;
    const std::string infoPath = "/proc/self/fdinfo/" + std::to_string(entry);
    const int info = open(infoPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (entry != fd)
        ::close(entry);
    if (info < 0)
        return -1;
    char text[1024];
    const ssize_t length = read(info, text, sizeof text - 1);
    ::close(info);
    if (length <= 0)
        return -1;
    text[length] = '\0';
    const char* field = std::strstr(text, "\nmnt_id:");
    return field && std::sscanf(field, "\nmnt_id: %d", &id) == 1 ? id : -1;
}

// Whether the entry name of the folder open as folderFd ("" for folderFd
// itself) is the root of a mount, a bind mount of the same file system too.
// Where the kernel does not mark mount roots (before Linux 5.8), the entry
// counts as one when its mount id differs from that of the folder open as
// parentFd, or when either cannot be told.
bool mountRoot(int folderFd, const char* name, int parentFd)
{
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] ? 0 : AT_EMPTY_PATH);
    struct statx info {};
    if (!olderKernel && statx(folderFd, name, flags, STATX_INO, &info) == 0
        && (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    const int own = mountId(folderFd, name);
    const int above = mountId(parentFd, "");
    return own < 0 || above < 0 || own != above;
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Folders whose path below the top is shorter are opened by it, which the
// kernel resolves in one call at a cost that grows with the path; deeper
// ones are opened by name and watched (a few calls more, at any depth).
constexpr size_t kBeneathBytes = 512;

// Opens the folder at path below the folder open as topFd as the kernel
// finds it now, through no link and no mount point: what it opens is inside
// topFd. -1 with errno, which openBelowUnavailable() tells apart.
int openBelow(int topFd, const std::string& path)
{
    if (olderKernel) {
        errno = ENOSYS;
        return -1;
    }
    struct open_how how {};
    how.flags = kFolderFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
    return static_cast<int>(syscall(SYS_openat2, topFd, path.c_str(), &how, sizeof how));
}

// Kernels before Linux 5.6 and some system-call filters do not offer it.
bool openBelowUnavailable(int error)
{
    return error == ENOSYS || error == EPERM || error == EINVAL || error == E2BIG || error == ENAMETOOLONG;
}

// A count of moves that no folder's check was taken at: where a folder or
// one above it has no watch, the folders below are checked the whole way up.
constexpr uint64_t kUnwatched = UINT64_MAX;

// Tells whether a folder a pass is in has moved since it was checked, at a
// cost that does not grow with its depth: each folder is watched for being
// moved (out, or under another name) from before it is checked against the
// folder above it until the pass leaves it, so that while no watched folder
// has moved, what was inside when it was checked still is. Where no watch
// can be had (no descriptor free, the user's watches used up, no /proc),
// the folders below that one are checked by climbing to the top.
class MoveWatch {
public:
    MoveWatch() : m_fd(olderKernel ? -1 : inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~MoveWatch() { giveUp(); }
    MoveWatch(const MoveWatch&) = delete;
    MoveWatch& operator=(const MoveWatch&) = delete;

    bool usable() const { return m_fd >= 0; }
    // Frees its descriptor for a pass that has too few; every folder is
    // then checked by climbing.
    void giveUp()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    // The watch of the folder open as folderFd; -1 when there is none.
    int watch(int folderFd)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_fd < 0)
            return -1;
        char path[48];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", folderFd);
        return inotify_add_watch(m_fd, path, IN_MOVE_SELF | IN_ONLYDIR);
    }
    void unwatch(int watch)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (watch >= 0 && m_fd >= 0)
            inotify_rm_watch(m_fd, watch);
    }
    // The moves of watched folders seen so far, those done before this call
    // among them; kUnwatched once the watch is given up. The count goes up
    // under the lock, so that a thread never misses a move another read.
    uint64_t moves()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_fd < 0)
            return kUnwatched;
        alignas(struct inotify_event) char events[4096];
        for (;;) {
            const ssize_t length = read(m_fd, events, sizeof events);
            if (length < 0 && errno == EINTR)
                continue;
            if (length < 0) {
                // Nothing waiting, or a watch that cannot be read: then
                // nothing is known, and each folder is checked by climbing.
                if (errno != EAGAIN)
                    ++m_moves;
                break;
            }
            for (ssize_t at = 0; at + ssize_t(sizeof(struct inotify_event)) <= length;) {
                struct inotify_event event;
                std::memcpy(&event, events + at, sizeof event);
                if (event.mask & (IN_MOVE_SELF | IN_Q_OVERFLOW))
                    ++m_moves;
                at += ssize_t(sizeof event + event.len);
            }
            // A read that left room took all that was waiting.
            if (size_t(length) + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof events)
                break;
        }
        return m_moves;
    }

private:
    std::mutex m_lock;
    int m_fd;
    uint64_t m_moves = 0;
};

// Opens the subfolder name of the folder open as fd (with open(), which
// opens it by its path from the top or, setting byName, by that name),
// without following a link and without entering a mount point, which stays
// with all that is mounted there; a folder without access for its owner is
// opened up first, while fd is still in place (parentInPlace()).
template <typename Open, typename InPlace>
bool openFolder(int fd, const char* name, int& child, const Open& open, const InPlace& parentInPlace,
    const bool& byName)
{
    child = open();
    if (child < 0 && errno == EACCES && parentInPlace() && !mountRoot(fd, name, fd)
        && fchmodat(fd, name, 0700, AT_SYMLINK_NOFOLLOW) == 0)
        child = open();
    // A path from the top crosses no mount point, its last folder's neither.
    if (child >= 0 && byName && mountRoot(child, "", fd)) {
        ::close(child);
        child = -1;
    }
    return child >= 0;
}

// Opens the folder open as fd, which identity describes, up to its owner,
// lists it and removes all but its subfolders, whose names stay in names.
bool takeListing(int fd, const struct stat& identity, std::string& names)
{
    if ((identity.st_mode & 0700) != 0700)
        fchmod(fd, 0700);
    if (!listFolder(fd, names))
        return false;
    removeAllButFolders(fd, names);
    return true;
}

// Whether the folder open as fd still stands as name in the folder open as
// parentFd.
bool namedIn(int parentFd, const char* name, const struct stat& identity)
{
    struct stat named {};
    return fstatat(parentFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && DFolderRemoval::sameEntry(named, identity);
}

// Whether a folder opened by name from the folder above, whose count is
// above, and found there under its name, is inside, and the count of moves
// at which it was (checkedAt): when no watched folder has moved since the
// one above was checked, that check holds for it too; else the way up is
// climbed (climb(), which watches the folders on the way and tells whether
// all of them are), and the one above is counted as checked again.
// kUnwatched when a folder on the way has no watch.
template <typename Count, typename Climb>
bool settle(MoveWatch& moveWatch, int watch, Count& above, const Climb& climb, Count& checkedAt)
{
    const uint64_t now = moveWatch.moves();
    const uint64_t aboveAt = above;
    if (watch >= 0 && aboveAt != kUnwatched && aboveAt == now) {
        checkedAt = now;
        return true;
    }
    bool allWatched = false;
    if (!climb(allWatched))
        return false;
    if (allWatched && now != kUnwatched) {
        above = now;
        checkedAt = now;
    } else {
        checkedAt = kUnwatched;
    }
    return true;
}

// One folder on the quick pass's way down: its descriptor, what it is, its
// name in the folder above (up; none at the top), the length of its path
// below the top, and, once it or a folder below is opened by name, its
// watch and the count of moves at which it was inside.
struct Frame {
    const Frame* up = nullptr;
    int fd = -1;
    const char* name = nullptr;
    struct stat identity {};
    size_t pathLength = 0;
    bool byName = false; // opened by name, not by its path from the top
    // Set by the threads that work its subfolders too.
    mutable std::atomic<int> watch {-1};
    mutable std::atomic<uint64_t> checkedAt {kUnwatched};
};

// The path of frame below the top.
std::string pathOf(const Frame& frame)
{
    std::string path(frame.pathLength, '/');
    size_t end = frame.pathLength;
    for (const Frame* at = &frame; at->up; at = at->up) {
        const size_t length = std::strlen(at->name);
        end -= length;
        path.replace(end, length, at->name);
        if (end > 0)
            --end;
    }
    return path;
}

// What the quick pass's folders share: the top, the call after each level,
// the watch, whether paths from the top can be opened, and whether a
// folder was left for having moved out, which the few-descriptor pass
// cannot see, since it no longer finds it.
struct QuickPass {
    int topFd = -1;
    std::function<void(size_t depth)> afterLevel;
    MoveWatch* moveWatch = nullptr;
    std::atomic<bool> beneath {true};
    std::atomic<bool> movedOut {false};
};

// Whether the folder of frame still stands under its name in the folder
// above, and that one in the one above it, up to the top. A folder has no
// second name, so its name in the folder above makes that its only parent.
// Each folder on the way gets a watch first, where it has none; allWatched
// tells whether all have one.
bool chainInPlace(const Frame& frame, QuickPass& pass, bool& allWatched)
{
    allWatched = true;
    for (const Frame* at = &frame; at->up; at = at->up) {
        if (at->watch < 0) {
            int none = -1;
            const int watch = pass.moveWatch->watch(at->fd);
            if (watch >= 0)
                at->watch.compare_exchange_strong(none, watch);
        }
        allWatched = allWatched && at->watch >= 0;
        if (!namedIn(at->up->fd, at->name, at->identity))
            return false;
    }
    return true;
}

// Whether the folder of frame is inside now.
bool insideNow(const Frame& frame, QuickPass& pass)
{
    bool allWatched = false;
    return (frame.checkedAt != kUnwatched && frame.checkedAt == pass.moveWatch->moves())
        || chainInPlace(frame, pass, allWatched);
}

bool emptyFolderAt(const Frame& frame, size_t depth, bool shared, QuickPass& pass);

// Removes the subfolder name of the folder of frame with all it holds.
bool removeTree(const Frame& frame, const char* name, size_t depth, bool shared, QuickPass& pass)
{
    Frame below;
    below.up = &frame;
    below.name = name;
    below.pathLength = frame.pathLength + (frame.up ? 1 : 0) + std::strlen(name);
    // Opened by its path from the top, so it is inside the top as it is
    // opened; deeper, or where that cannot be done, it is opened by name,
    // watched and checked before it is listed.
    below.byName = frame.byName || below.pathLength >= kBeneathBytes || !pass.beneath;
    const auto open = [&]() {
        const int opened = below.byName ? -1 : openBelow(pass.topFd, pathOf(below));
        if (opened >= 0 || (!below.byName && !openBelowUnavailable(errno)))
            return opened;
        if (!below.byName)
            pass.beneath = false;
        below.byName = true;
        return openat(frame.fd, name, kFolderFlags);
    };
    if (!openFolder(frame.fd, name, below.fd, open, [&frame, &pass] { return insideNow(frame, pass); },
            below.byName)) {
        // Not found: this folder or one above may have moved out.
        if (errno == ENOENT && !insideNow(frame, pass))
            pass.movedOut = true;
        return false;
    }
    bool ok = false;
    if (fstat(below.fd, &below.identity) == 0) {
        if (below.byName) {
            below.watch = pass.moveWatch->watch(below.fd);
            const auto climb = [&below, &pass](bool& allWatched) { return chainInPlace(below, pass, allWatched); };
            if (namedIn(frame.fd, name, below.identity)
                && settle(*pass.moveWatch, below.watch, frame.checkedAt, climb, below.checkedAt))
                ok = emptyFolderAt(below, depth + 1, shared, pass);
            else
                pass.movedOut = true;
        } else {
            ok = emptyFolderAt(below, depth + 1, shared, pass);
        }
        pass.moveWatch->unwatch(below.watch);
    }
    ::close(below.fd);
    if (unlinkat(frame.fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
        ok = false;
    return ok;
}

// A folder with a single subfolder passes the sharing on to it.
bool emptyFolderAt(const Frame& frame, size_t depth, bool shared, QuickPass& pass)
{
    if (depth > kMaxDepth)
        return false;
    std::string names;
    if (!takeListing(frame.fd, frame.identity, names))
        return false;
    std::vector<const char*> folders;
    for (size_t at = 0; at < names.size(); at += nameLength(names, at) + 1)
        folders.push_back(names.data() + at);
    if (!shared || folders.size() < 2) {
        bool ok = true;
        for (const char* name : folders)
            ok = removeTree(frame, name, depth, shared, pass) && ok;
        if (pass.afterLevel)
            pass.afterLevel(depth);
        return ok;
    }
    std::atomic<size_t> next(0);
    std::atomic<bool> ok(true);
    auto work = [&]() {
        for (size_t i = next++; i < folders.size(); i = next++) {
            if (!removeTree(frame, folders[i], depth, false, pass))
                ok = false;
        }
    };
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < std::min(kRemovalThreads, folders.size()); ++i) {
        try {
            helpers.emplace_back(work);
        } catch (...) {
            break;
        }
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
    if (pass.afterLevel)
        pass.afterLevel(depth);
    return ok;
}

// One folder on the way down in the few-descriptor pass: what it is, where
// its name is in the listing of the folder above (which holds it while the
// pass is below), the length of its path below the top, the subfolders
// from its one listing, gone through in turn from next on, and, once it or
// a folder below is opened by name, its watch and the count of moves at
// which it was inside.
struct Level {
    struct stat identity {};
    size_t nameAt = 0;
    size_t pathLength = 0;
    std::string folders;
    size_t next = 0;
    int watch = -1;
    uint64_t checkedAt = kUnwatched;
};

// The name of levels[level] in the folder above it.
const char* nameOf(const std::vector<Level>& levels, size_t level)
{
    return levels[level - 1].folders.data() + levels[level].nameAt;
}

// The path below the top of the subfolder name of the deepest of levels.
std::string pathOf(const std::vector<Level>& levels, const char* name)
{
    std::string path;
    path.reserve(levels.back().pathLength + 1 + std::strlen(name));
    for (size_t level = 1; level < levels.size(); ++level)
        path.append(nameOf(levels, level)).append(1, '/');
    return path.append(name);
}

// Opens the folder above the one open as fd. Where no descriptor is left,
// the watch gives up its own, so that the pass can go on with its three:
// every folder is then checked by climbing.
int openAbove(int fd, int flags, MoveWatch& moveWatch)
{
    int parent = openat(fd, "..", flags);
    if (parent < 0 && (errno == EMFILE || errno == ENFILE) && moveWatch.usable()) {
        moveWatch.giveUp();
        parent = openat(fd, "..", flags);
    }
    return parent;
}

// Whether the folder open as fd is still the deepest of levels and, below
// the top, still stands under its name in the folder above it.
bool inPlace(int fd, const std::vector<Level>& levels, MoveWatch& moveWatch)
{
    const Level& level = levels.back();
    struct stat st {};
    if (fstat(fd, &st) != 0 || !DFolderRemoval::sameEntry(st, level.identity))
        return false;
    if (levels.size() == 1)
        return true;
    const int parent = openAbove(fd, O_PATH | O_DIRECTORY | O_CLOEXEC, moveWatch);
    if (parent < 0)
        return false;
    struct stat above {};
    const bool same = fstat(parent, &above) == 0 && DFolderRemoval::sameEntry(above, levels[levels.size() - 2].identity)
        && namedIn(parent, nameOf(levels, levels.size() - 1), level.identity);
    ::close(parent);
    return same;
}

// Whether the folder open as fd, the deepest of levels, still stands where
// the pass found it: climbing through "..", each folder above is the one
// recorded and still holds the one below under its name, up to the top.
// Each folder on the way gets a watch first, where it has none; allWatched
// tells whether all have one. Two descriptors besides fd.
bool chainInPlace(int fd, std::vector<Level>& levels, MoveWatch& moveWatch, bool& allWatched)
{
    int at = fd;
    bool same = true;
    allWatched = true;
    for (size_t level = levels.size() - 1; same && level > 0; --level) {
        if (levels[level].watch < 0)
            levels[level].watch = moveWatch.watch(at);
        allWatched = allWatched && levels[level].watch >= 0;
        const int parent = openAbove(at, O_PATH | O_DIRECTORY | O_CLOEXEC, moveWatch);
        struct stat above {};
        same = parent >= 0 && fstat(parent, &above) == 0
            && DFolderRemoval::sameEntry(above, levels[level - 1].identity)
            && namedIn(parent, nameOf(levels, level), levels[level].identity);
        if (at != fd)
            ::close(at);
        at = parent;
    }
    if (at != fd && at >= 0)
        ::close(at);
    return same;
}

// Watches every folder of levels below the top, each opened by its path
// from the top (rootFd) with one descriptor besides those held, and then
// finds each again by its path: all are inside at the count of moves
// returned, which each of them takes as its own. kUnwatched where that
// cannot be told. The first folder opened by name below the deepest then
// needs no climb to be known inside, which would take a third descriptor.
uint64_t watchWayDown(int rootFd, std::vector<Level>& levels, MoveWatch& moveWatch)
{
    const auto foundAgain = [rootFd](const std::string& path, const struct stat& identity, int& opened) {
        opened = openBelow(rootFd, path);
        struct stat st {};
        return opened >= 0 && fstat(opened, &st) == 0 && DFolderRemoval::sameEntry(st, identity);
    };
    std::string path;
    for (size_t level = 1; level < levels.size(); ++level) {
        path.append(level > 1 ? "/" : "").append(nameOf(levels, level));
        if (levels[level].watch >= 0)
            continue;
        int opened = -1;
        if (foundAgain(path, levels[level].identity, opened))
            levels[level].watch = moveWatch.watch(opened);
        if (opened >= 0)
            ::close(opened);
        if (levels[level].watch < 0)
            return kUnwatched;
    }
    // Watched first, then found in place: a move in between is counted.
    const uint64_t now = moveWatch.moves();
    if (now == kUnwatched)
        return kUnwatched;
    path.clear();
    for (size_t level = 1; level < levels.size(); ++level) {
        path.append(level > 1 ? "/" : "").append(nameOf(levels, level));
        int opened = -1;
        const bool found = foundAgain(path, levels[level].identity, opened);
        if (opened >= 0)
            ::close(opened);
        if (!found)
            return kUnwatched;
    }
    for (Level& level : levels)
        level.checkedAt = now;
    return now;
}

// Whether count descriptors can be opened.
bool descriptorsFree(int fd, size_t count)
{
    std::vector<int> held;
    while (held.size() < count) {
        const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            break;
        held.push_back(copy);
    }
    const bool free = held.size() == count;
    for (int copy : held)
        ::close(copy);
    return free;
}

bool emptyFew(int rootFd, const std::function<void(size_t depth)>& afterLevel, MoveWatch& moveWatch)
{
    if (rootFd < 0)
        return false;
    // The pass holds two descriptors while no watched folder moves, and three
    // while it climbs, which it frees the watch's for (openAbove()); with
    // fewer than two free besides the watch, it is given up at once.
    if (moveWatch.usable() && !descriptorsFree(rootFd, 2))
        moveWatch.giveUp();
    int fd = openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<Level> levels(1);
    if (fstat(fd, &levels.back().identity) != 0) {
        ::close(fd);
        return false;
    }
    levels.back().checkedAt = moveWatch.moves();
    bool beneath = true;
    bool ok = takeListing(fd, levels.back().identity, levels.back().folders);
    for (;;) {
        Level& level = levels.back();
        if (level.next < level.folders.size()) {
            Level below;
            below.nameAt = level.next;
            const char* name = level.folders.data() + level.next;
            level.next += nameLength(level.folders, level.next) + 1;
            below.pathLength = level.pathLength + (levels.size() > 1 ? 1 : 0) + std::strlen(name);
            // Opened by its path from the top, so it is inside the top as
            // it is opened; deeper, or where that cannot be done, it is
            // opened by name, watched and checked before it is listed.
            bool byName = below.pathLength >= kBeneathBytes || !beneath;
            const auto open = [&]() {
                const int opened = byName ? -1 : openBelow(rootFd, pathOf(levels, name));
                if (opened >= 0 || (!byName && !openBelowUnavailable(errno)))
                    return opened;
                if (!byName)
                    beneath = false;
                byName = true;
                return openat(fd, name, kFolderFlags);
            };
            const auto stillInside = [fd, &levels, &moveWatch] {
                bool allWatched = false;
                return (levels.back().checkedAt != kUnwatched && levels.back().checkedAt == moveWatch.moves())
                    || chainInPlace(fd, levels, moveWatch, allWatched);
            };
            // Where the pass first goes on by name below folders opened by
            // their paths, those are watched now, while a descriptor is free.
            if (byName && beneath && levels.size() > 1 && levels.back().checkedAt == kUnwatched
                && moveWatch.usable())
                watchWayDown(rootFd, levels, moveWatch);
            int child = -1;
            if (levels.size() > kMaxDepth || !openFolder(fd, name, child, open, stillInside, byName)
                || fstat(child, &below.identity) != 0) {
                // Not a folder that can be entered: it stays, and so does this one.
                if (child >= 0)
                    ::close(child);
                ok = false;
                continue;
            }
            if (byName)
                below.watch = moveWatch.watch(child);
            const bool named = !byName || namedIn(fd, name, below.identity);
            ::close(fd);
            fd = child;
            levels.push_back(std::move(below));
            // Listed only while it is still inside; else it stays, and the
            // pass goes no further.
            Level& entered = levels.back();
            const auto climb
                = [fd, &levels, &moveWatch](bool& allWatched) { return chainInPlace(fd, levels, moveWatch, allWatched); };
            if (byName
                && (!named
                    || !settle(moveWatch, entered.watch, levels[levels.size() - 2].checkedAt, climb,
                        levels.back().checkedAt))) {
                ok = false;
                break;
            }
            if (!takeListing(fd, levels.back().identity, levels.back().folders))
                ok = false;
            continue;
        }
        if (afterLevel)
            afterLevel(levels.size() - 1);
        if (levels.size() == 1)
            break;
        // Back up through "..": only into the folder left, where it was.
        moveWatch.unwatch(level.watch);
        const Level done = std::move(levels.back());
        levels.pop_back();
        const int parent = openAbove(fd, O_RDONLY | O_DIRECTORY | O_CLOEXEC, moveWatch);
        ::close(fd);
        fd = parent;
        if (fd < 0 || !inPlace(fd, levels, moveWatch)) {
            ok = false;
            break;
        }
        if (!DFolderRemoval::removeSameFolder(fd, levels.back().folders.data() + done.nameAt, done.identity))
            ok = false;
    }
    for (const Level& level : levels)
        moveWatch.unwatch(level.watch);
    if (fd >= 0)
        ::close(fd);
    return ok;
}

} // namespace

void DFolderRemoval::actAsOlderKernel(bool older)
{
    olderKernel = older;
}

bool DFolderRemoval::emptyFolder(int fd, bool shared, const std::function<void(size_t depth)>& afterLevel)
{
    Frame top;
    if (fd < 0 || fstat(fd, &top.identity) != 0)
        return false;
    MoveWatch moveWatch;
    top.checkedAt = moveWatch.moves();
    // The quick pass holds a descriptor per level and thread, so a deep tree
    // or a low open-file limit can stop it; what it leaves is removed with a
    // few descriptors.
    QuickPass pass;
    pass.topFd = fd;
    pass.afterLevel = afterLevel;
    pass.moveWatch = &moveWatch;
    // Listed through a descriptor of its own, whose position is the pass's.
    top.fd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool quick = top.fd >= 0 && emptyFolderAt(top, 0, shared, pass);
    if (top.fd >= 0)
        ::close(top.fd);
    const bool emptied = quick || emptyFew(fd, afterLevel, moveWatch);
    return emptied && !pass.movedOut;
}

bool DFolderRemoval::emptyFolderFew(int rootFd, const std::function<void(size_t depth)>& afterLevel)
{
    MoveWatch moveWatch;
    return emptyFew(rootFd, afterLevel, moveWatch);
}

bool DFolderRemoval::removeSameFolder(int parentFd, const char* name, const struct stat& made)
{
    if (parentFd < 0)
        return false;
    struct stat standing {};
    if (fstatat(parentFd, name, &standing, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!sameEntry(made, standing))
        return false;
    return unlinkat(parentFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

bool DFolderRemoval::sameEntry(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
