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

// The names in the folder open as fd, but "." and "..".
bool listFolder(int fd, std::vector<std::string>& names)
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
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return true;
}

// Opens the subfolder name of the folder open as fd, without following a
// link; a folder without access for its owner is opened up first.
bool openFolder(int fd, const std::string& name, int& child)
{
    child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0 && errno == EACCES && fchmodat(fd, name.c_str(), 0700, AT_SYMLINK_NOFOLLOW) == 0)
        child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return child >= 0;
}

bool emptyFolderAt(int fd, int depth, bool shared);

// Removes the subfolder name of the folder open as fd with all it holds.
bool removeTree(int fd, const std::string& name, int depth, bool shared)
{
    int child = -1;
    if (!openFolder(fd, name, child))
        return false;
    bool ok = emptyFolderAt(child, depth + 1, shared);
    ::close(child);
    if (unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        ok = false;
    return ok;
}

// A folder with a single subfolder passes the sharing on to it.
bool emptyFolderAt(int fd, int depth, bool shared)
{
    if (depth > int(kMaxDepth))
        return false;
    fchmod(fd, 0700);
    std::vector<std::string> names;
    if (!listFolder(fd, names))
        return false;
    std::vector<std::string> folders;
    for (std::string& name : names) {
        if (unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT)
            folders.push_back(std::move(name));
    }
    if (!shared || folders.size() < 2) {
        bool ok = true;
        for (const std::string& name : folders)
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

// One folder on the way down in emptyFolderFew: what it is, the subfolder
// being emptied below it, and the subfolders that could not be removed.
struct Level {
    struct stat identity {};
    std::string child;
    std::vector<std::string> stuck;
};

// Empties the folder open as rootFd holding three descriptors at most,
// down to kMaxDepth levels: it goes down by name and back up through "..", and
// goes on only while the folder it comes back to is the one it left.
bool emptyFolderFew(int rootFd)
{
    std::vector<Level> levels(1);
    if (fstat(rootFd, &levels.back().identity) != 0)
        return false;
    int fd = openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = true;
    for (;;) {
        Level& level = levels.back();
        fchmod(fd, 0700);
        std::vector<std::string> names;
        if (!listFolder(fd, names))
            ok = false;
        std::string next;
        for (std::string& name : names) {
            if (unlinkat(fd, name.c_str(), 0) == 0 || errno == ENOENT)
                continue;
            if (next.empty() && std::find(level.stuck.begin(), level.stuck.end(), name) == level.stuck.end())
                next = std::move(name);
        }
        int child = -1;
        if (!next.empty() && levels.size() <= kMaxDepth && openFolder(fd, next, child)) {
            Level below;
            if (fstat(child, &below.identity) != 0) {
                ::close(child);
                break;
            }
            level.child = next;
            ::close(fd);
            fd = child;
            levels.push_back(std::move(below));
            continue;
        }
        if (!next.empty()) {
            // Not a folder that can be opened: it stays, and so does this one.
            ok = false;
            level.stuck.push_back(next);
            continue;
        }
        if (levels.size() == 1) {
            ::close(fd);
            return ok;
        }
        // Back up to the parent, which must still be the folder above.
        const int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = parent;
        levels.pop_back();
        Level& above = levels.back();
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0 || !DFolderRemoval::sameEntry(st, above.identity))
            break;
        if (unlinkat(fd, above.child.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            ok = false;
            above.stuck.push_back(above.child);
        }
    }
    if (fd >= 0)
        ::close(fd);
    return false;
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
