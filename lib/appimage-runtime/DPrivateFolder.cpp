#include "DPrivateFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const char kTemplate[] = "corvane-installer-XXXXXX";

// Empties the folder open as fd, descending without following symlinks. The
// folder's mode is widened first so that read-only folders can be emptied.
bool emptyFolder(int fd, int depth)
{
    if (depth > 4096)
        return false;
    fchmod(fd, 0700);
    const int listFd = dup(fd);
    if (listFd < 0)
        return false;
    DIR* dir = fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    closedir(dir);

    bool ok = true;
    for (const std::string& name : names) {
        if (unlinkat(fd, name.c_str(), 0) == 0 || errno == ENOENT)
            continue;
        int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0 && errno == EACCES && fchmodat(fd, name.c_str(), 0700, AT_SYMLINK_NOFOLLOW) == 0)
            child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            ok = false;
            continue;
        }
        ok = emptyFolder(child, depth + 1) && ok;
        ::close(child);
        if (unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            ok = false;
    }
    return ok;
}

void addCandidate(std::vector<std::string>& list, const char* value)
{
    if (!value || value[0] != '/')
        return;
    std::string path(value);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (std::find(list.begin(), list.end(), path) == list.end())
        list.push_back(path);
}

} // namespace

DPrivateFolder::~DPrivateFolder()
{
    remove();
}

std::vector<std::string> DPrivateFolder::candidateParents()
{
    std::vector<std::string> list;
    const char* tmpdir = std::getenv("TMPDIR");
    addCandidate(list, tmpdir && tmpdir[0] ? tmpdir : "/tmp");
    addCandidate(list, "/tmp");
    addCandidate(list, "/var/tmp");
    addCandidate(list, std::getenv("XDG_RUNTIME_DIR"));
    addCandidate(list, "/dev/shm");
    addCandidate(list, std::getenv("HOME"));
    return list;
}

bool DPrivateFolder::create(std::string& error)
{
    remove();
    std::string reasons;
    for (const std::string& parent : candidateParents()) {
        std::string pattern = parent == "/" ? "/" : parent + "/";
        pattern += kTemplate;
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data())) {
            reasons += "\n  " + parent + ": " + std::strerror(errno);
            continue;
        }
        const std::string made(buffer.data());
        struct statvfs fs {};
        if (statvfs(made.c_str(), &fs) == 0 && (fs.f_flag & ST_NOEXEC) == 0) {
            m_path = made;
            return true;
        }
        reasons += "\n  " + parent + ": mounted noexec";
        rmdir(made.c_str());
    }
    error = "no folder to unpack into:" + reasons;
    return false;
}

bool DPrivateFolder::remove()
{
    if (m_path.empty())
        return true;
    const bool ok = removeTree(m_path);
    m_path.clear();
    return ok;
}

bool DPrivateFolder::removeTree(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    const bool emptied = emptyFolder(fd, 0);
    ::close(fd);
    return rmdir(path.c_str()) == 0 && emptied;
}
