#include "lib/fdio/DFolderRemoval.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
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

// Whether the entry name of the folder open as folderFd ("" for folderFd
// itself) is the root of a mount, a bind mount of the same file system too.
// Where the kernel does not tell (before Linux 5.8), an entry on another
// device than the folder open as parentFd counts as one, and so does one
// that cannot be examined.
bool mountRoot(int folderFd, const char* name, int parentFd)
{
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] ? 0 : AT_EMPTY_PATH);
    struct statx info {};
    if (statx(folderFd, name, flags, STATX_INO, &info) == 0 && (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    struct stat own {};
    struct stat parent {};
    return fstatat(folderFd, name, &own, flags) != 0 || fstat(parentFd, &parent) != 0 || own.st_dev != parent.st_dev;
}

// Opens the subfolder name of the folder open as fd, without following a
// link and without entering a mount point, which stays with all that is
// mounted there; a folder without access for its owner is opened up first.
bool openFolder(int fd, const char* name, int& child)
{
    child = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0 && errno == EACCES && !mountRoot(fd, name, fd)
        && fchmodat(fd, name, 0700, AT_SYMLINK_NOFOLLOW) == 0)
        child = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child >= 0 && mountRoot(child, "", fd)) {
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

bool emptyFolderAt(int fd, int depth, bool shared);

// Removes the subfolder name of the folder open as fd with all it holds.
bool removeTree(int fd, const char* name, int depth, bool shared)
{
    int child = -1;
    if (!openFolder(fd, name, child))
        return false;
    bool ok = emptyFolderAt(child, depth + 1, shared);
    ::close(child);
    if (unlinkat(fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
        ok = false;
    return ok;
}

// A folder with a single subfolder passes the sharing on to it.
bool emptyFolderAt(int fd, int depth, bool shared)
{
    if (depth > int(kMaxDepth))
        return false;
    std::string names;
    if (!takeListing(fd, names))
        return false;
    std::vector<const char*> folders;
    for (size_t at = 0; at < names.size(); at += nameLength(names, at) + 1)
        folders.push_back(names.data() + at);
    if (!shared || folders.size() < 2) {
        bool ok = true;
        for (const char* name : folders)
            ok = removeTree(fd, name, depth, shared) && ok;
        return ok;
    }
    std::atomic<size_t> next(0);
    std::atomic<bool> ok(true);
    auto work = [&]() {
        for (size_t i = next++; i < folders.size(); i = next++) {
            if (!removeTree(fd, folders[i], depth, false))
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
    return ok;
}

// One folder on the way down in emptyFolderFew: what it is, its name in the
// folder above, and the subfolders from its one listing, gone through in
// turn from next on.
struct Level {
    struct stat identity {};
    std::string name;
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

} // namespace

bool DFolderRemoval::emptyFolder(int fd, bool shared)
{
    if (fd < 0)
        return false;
    // The quick pass holds a descriptor per level and thread, so a deep tree
    // or a low open-file limit can stop it; what it leaves is removed with a
    // few descriptors.
    return emptyFolderAt(fd, 0, shared) || emptyFolderFew(fd);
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
    for (;;) {
        Level& level = levels.back();
        if (level.next < level.folders.size()) {
            const char* name = level.folders.data() + level.next;
            level.next += nameLength(level.folders, level.next) + 1;
            Level below;
            int child = -1;
            if (levels.size() > kMaxDepth || !openFolder(fd, name, child) || fstat(child, &below.identity) != 0) {
                // Not a folder that can be entered: it stays, and so does this one.
                if (child >= 0)
                    ::close(child);
                ok = false;
                continue;
            }
            below.name = name;
            ::close(fd);
            fd = child;
            if (!takeListing(fd, below.folders))
                ok = false;
            levels.push_back(std::move(below));
            continue;
        }
        if (afterLevel)
            afterLevel(levels.size() - 1);
        if (levels.size() == 1)
            break;
        // Back up through "..": only into the folder left, where it was.
        const Level done = std::move(levels.back());
        levels.pop_back();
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
