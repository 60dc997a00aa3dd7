#include "lib/fdio/DFolderRemoval.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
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

// Appends the names in the folder open as fd, but "." and "..", to names.
bool listFolder(int fd, std::string& names)
{
    const int listFd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return false;
    DIR* dir = fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return false;
    }
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.append(entry->d_name, std::strlen(entry->d_name) + 1);
    }
    closedir(dir);
    return true;
}

// Removes the entries of names from the folder open as fd that are not
// folders; names keeps those that stand (folders, and what could not be
// removed).
void removeAllButFolders(int fd, std::string& names)
{
    size_t kept = 0;
    for (size_t at = 0; at < names.size();) {
        const size_t length = nameLength(names, at) + 1;
        if (unlinkat(fd, names.data() + at, 0) != 0 && errno != ENOENT) {
            std::memmove(&names[kept], names.data() + at, length);
            kept += length;
        }
        at += length;
    }
    names.resize(kept);
}

// Set by tests: act as a kernel before Linux 5.6.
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

// Kernels before Linux 5.6 and some system-call filters do not offer it;
// a path of PATH_MAX bytes or more does not fit it.
bool openBelowUnavailable(int error)
{
    return error == ENOSYS || error == EPERM || error == EINVAL || error == E2BIG || error == ENAMETOOLONG;
}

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

// Opens the folder open as fd up to its owner, lists it and removes all but
// its subfolders, whose names stay in names.
bool takeListing(int fd, std::string& names)
{
    fchmod(fd, 0700);
    if (!listFolder(fd, names))
        return false;
    removeAllButFolders(fd, names);
    return true;
}

// One folder on the quick pass's way down: its descriptor, what it is, and
// its name in the folder above (up; none at the top).
struct Frame {
    const Frame* up = nullptr;
    int fd = -1;
    const char* name = nullptr;
    struct stat identity {};
    std::string path;    // below the top
    bool byName = false; // opened by name, not by its path from the top
};

// Whether the folder of frame still stands under its name in the folder
// above, and that one in the one above it, up to the top. A folder has no
// second name, so its name in the folder above makes that its only parent.
bool chainInPlace(const Frame& frame)
{
    for (const Frame* at = &frame; at->up; at = at->up) {
        struct stat named {};
        if (fstatat(at->up->fd, at->name, &named, AT_SYMLINK_NOFOLLOW) != 0
            || !DFolderRemoval::sameEntry(named, at->identity))
            return false;
    }
    return true;
}

// What the quick pass's folders share: the call after each level, and
// whether a folder was left for having moved out, which the few-descriptor
// pass cannot see, since it no longer finds it.
struct QuickPass {
    int topFd = -1;
    std::function<void(size_t depth)> afterLevel;
    std::atomic<bool> movedOut {false};
};

bool emptyFolderAt(const Frame& frame, size_t depth, bool shared, QuickPass& pass);

// Removes the subfolder name of the folder of frame with all it holds.
bool removeTree(const Frame& frame, const char* name, size_t depth, bool shared, QuickPass& pass)
{
    Frame below;
    below.up = &frame;
    below.name = name;
    below.path = frame.path.empty() ? std::string(name) : frame.path + '/' + name;
    // Opened by its path from the top, so it is inside the top as it is
    // opened; where that cannot be done it is opened by name, and checked
    // before it is listed.
    const auto open = [&]() {
        const int opened = below.byName ? -1 : openBelow(pass.topFd, below.path);
        if (opened >= 0 || (!below.byName && !openBelowUnavailable(errno)))
            return opened;
        below.byName = true;
        return openat(frame.fd, name, kFolderFlags);
    };
    if (!openFolder(frame.fd, name, below.fd, open, [&frame] { return chainInPlace(frame); }, below.byName)) {
        // Not found on its path: this folder or one above may have moved out.
        if (errno == ENOENT && !chainInPlace(frame))
            pass.movedOut = true;
        return false;
    }
    bool ok = fstat(below.fd, &below.identity) == 0 && emptyFolderAt(below, depth + 1, shared, pass);
    ::close(below.fd);
    if (unlinkat(frame.fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
        ok = false;
    return ok;
}

// A folder with a single subfolder passes the sharing on to it. A folder
// no longer where the pass found it is left as it is.
bool emptyFolderAt(const Frame& frame, size_t depth, bool shared, QuickPass& pass)
{
    if (depth > kMaxDepth)
        return false;
    if (frame.byName && !chainInPlace(frame)) {
        pass.movedOut = true;
        return false;
    }
    std::string names;
    if (!takeListing(frame.fd, names))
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

// One folder on the way down in emptyFolderFew: what it is, its name in the
// folder above, and the subfolders from its one listing, gone through in
// turn from next on.
struct Level {
    struct stat identity {};
    std::string name;
    size_t pathAbove = 0; // the length of the path of the folder above
    std::string folders;
    size_t next = 0;
};

// Whether the folder open as fd is still the deepest of levels and, below
// the top, still stands under its name in the folder above it.
bool inPlace(int fd, const std::vector<Level>& levels)
{
    const Level& level = levels.back();
    struct stat st {};
    if (fstat(fd, &st) != 0 || !DFolderRemoval::sameEntry(st, level.identity))
        return false;
    if (levels.size() == 1)
        return true;
    const int parent = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return false;
    struct stat above {};
    struct stat named {};
    const bool same = fstat(parent, &above) == 0 && DFolderRemoval::sameEntry(above, levels[levels.size() - 2].identity)
        && fstatat(parent, level.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && DFolderRemoval::sameEntry(named, level.identity);
    ::close(parent);
    return same;
}

// Whether the folder open as fd, the deepest of levels, still stands where
// the pass found it: climbing through "..", each folder above is the one
// recorded and still holds the one below under its name, up to the top.
// Two descriptors besides fd.
bool chainInPlace(int fd, const std::vector<Level>& levels)
{
    int at = fd;
    bool same = true;
    for (size_t level = levels.size() - 1; same && level > 0; --level) {
        const int parent = openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat above {};
        struct stat named {};
        same = parent >= 0 && fstat(parent, &above) == 0
            && DFolderRemoval::sameEntry(above, levels[level - 1].identity)
            && fstatat(parent, levels[level].name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && DFolderRemoval::sameEntry(named, levels[level].identity);
        if (at != fd)
            ::close(at);
        at = parent;
    }
    if (at != fd && at >= 0)
        ::close(at);
    return same;
}

} // namespace

void DFolderRemoval::actAsOlderKernel(bool older)
{
    olderKernel = older;
}

bool DFolderRemoval::emptyFolder(int fd, bool shared, const std::function<void(size_t depth)>& afterLevel)
{
    Frame top;
    top.fd = fd;
    if (fd < 0 || fstat(fd, &top.identity) != 0)
        return false;
    // The quick pass holds a descriptor per level and thread, so a deep tree
    // or a low open-file limit can stop it; what it leaves is removed with a
    // few descriptors.
    QuickPass pass;
    pass.topFd = fd;
    pass.afterLevel = afterLevel;
    const bool emptied = emptyFolderAt(top, 0, shared, pass) || emptyFolderFew(fd, afterLevel);
    return emptied && !pass.movedOut;
}

bool DFolderRemoval::emptyFolderFew(int rootFd, const std::function<void(size_t depth)>& afterLevel)
{
    if (rootFd < 0)
        return false;
    int fd = openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<Level> levels(1);
    if (fstat(fd, &levels.back().identity) != 0) {
        ::close(fd);
        return false;
    }
    bool ok = takeListing(fd, levels.back().folders);
    std::string path; // of the deepest folder, below the top
    for (;;) {
        Level& level = levels.back();
        if (level.next < level.folders.size()) {
            const char* name = level.folders.data() + level.next;
            level.next += nameLength(level.folders, level.next) + 1;
            Level below;
            below.pathAbove = path.size();
            if (!path.empty())
                path += '/';
            path += name;
            // Opened by its path from the top, so it is inside the top as
            // it is opened; where that cannot be done it is opened by name
            // and its place checked by climbing, before it is listed.
            bool byName = false;
            const auto open = [&]() {
                const int opened = byName ? -1 : openBelow(rootFd, path);
                if (opened >= 0 || (!byName && !openBelowUnavailable(errno)))
                    return opened;
                byName = true;
                return openat(fd, name, kFolderFlags);
            };
            const auto stillInside = [fd, &levels] { return chainInPlace(fd, levels); };
            int child = -1;
            if (levels.size() > kMaxDepth || !openFolder(fd, name, child, open, stillInside, byName)
                || fstat(child, &below.identity) != 0) {
                // Not a folder that can be entered: it stays, and so does this one.
                if (child >= 0)
                    ::close(child);
                path.resize(below.pathAbove);
                ok = false;
                continue;
            }
            below.name = name;
            ::close(fd);
            fd = child;
            levels.push_back(std::move(below));
            // Listed only while it is still inside; else it stays, and the
            // pass goes no further.
            if (byName && !chainInPlace(fd, levels)) {
                ok = false;
                break;
            }
            if (!takeListing(fd, levels.back().folders))
                ok = false;
            continue;
        }
        if (afterLevel)
            afterLevel(levels.size() - 1);
        if (levels.size() == 1)
            break;
        // Back up through "..": only into the folder left, where it was.
        const Level done = std::move(levels.back());
        levels.pop_back();
        path.resize(done.pathAbove);
        const int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = parent;
        if (fd < 0 || !inPlace(fd, levels)) {
            ok = false;
            break;
        }
        if (!removeSameFolder(fd, done.name.c_str(), done.identity))
            ok = false;
    }
    if (fd >= 0)
        ::close(fd);
    return ok;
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
