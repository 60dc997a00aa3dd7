/*
 * Makes a folder that only the effective user can reach, under the first usable parent tried in
 * order: TMPDIR (or /tmp), /tmp, /var/tmp, XDG_RUNTIME_DIR, /dev/shm, HOME. Each parent is
 * resolved with realpath and then walked from the root through descriptors, and every folder on
 * the way is checked with DChangeableEntry; a parent mounted noexec is also passed over. create
 * keeps the parent and the new folder open as descriptors and gathers a reason for each parent
 * passed over. remove empties the folder through its descriptor and removes it by name only as the
 * same folder. The destructor calls remove.
 */
#include "DPrivateFolder.h"

#include "lib/fdio/DChangeableEntry.h"
#include "lib/fdio/DFolderRemoval.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Every folder name starts with this, followed by six random characters.
const char kPrefix[] = "corvane-installer-";
// Characters that would split the folder's path in PATH or LD_LIBRARY_PATH,
// or make the loader expand part of it.
const char kUnsafeCharacters[] = ":;$";

void addCandidate(std::vector<std::string>& list, const char* value)
{
    // Unset or relative values are ignored.
    if (!value || value[0] != '/')
        return;
    std::string path(value);
    // "/tmp//" becomes "/tmp"; "/" stays "/". Duplicates are then dropped, so TMPDIR=/tmp/ gives
    // one /tmp entry.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (std::find(list.begin(), list.end(), path) == list.end())
        list.push_back(path);
}

std::string randomName()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    // Fewer bytes than asked, or a failure, falls back to mixing the pid with a stack address.
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Unpredictability helps only against clutter here: the folder is
        // made with mkdir, which never reuses an existing one.
        const unsigned long long mix = static_cast<unsigned long long>(getpid()) * 2654435761u ^ reinterpret_cast<uintptr_t>(&bytes);
        for (size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(mix >> (i * 8));
    }
    std::string name(kPrefix);
    for (unsigned char b : bytes)
        name += letters[b % (sizeof letters - 1)];
    return name;
}

// Said of a folder on the way that another user could change.
const char* changeReason(DChangeableEntry::EReason why)
{
    switch (why) {
    case DChangeableEntry::EReason::onProcfs:
        return " is on procfs";
    case DChangeableEntry::EReason::linkOfOther:
        return " is a link of another user";
    case DChangeableEntry::EReason::folderOfOther:
        return " is owned by another user";
    case DChangeableEntry::EReason::othersMayWrite:
        return " is writable by others, without the sticky bit";
    case DChangeableEntry::EReason::groupMayWrite:
        return " is writable by a group that holds other users, without the sticky bit";
    case DChangeableEntry::EReason::none:
        break;
    }
    // Reached for none or an out-of-range value.
    return " may be changed by another user";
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
    // An empty TMPDIR counts as unset.
    addCandidate(list, tmpdir && tmpdir[0] ? tmpdir : "/tmp");
    addCandidate(list, "/tmp");
    addCandidate(list, "/var/tmp");
    addCandidate(list, std::getenv("XDG_RUNTIME_DIR"));
    addCandidate(list, "/dev/shm");
    addCandidate(list, std::getenv("HOME"));
    return list;
}

bool DPrivateFolder::openSafeParent(const std::string& parent, int& parentFd, std::string& canonical,
    std::string& reason)
{
    parentFd = -1;
    char resolved[PATH_MAX];
    // Fails when the parent does not exist. Links are resolved here, so the walk below only needs
    // to follow real folders.
    if (!realpath(parent.c_str(), resolved)) {
        reason = std::strerror(errno);
        return false;
    }
    canonical = resolved;
    if (canonical.find_first_of(kUnsafeCharacters) != std::string::npos) {
        reason = "the path holds ':', ';' or '$'";
        return false;
    }
    // Walk down from the root through descriptors, so that what is checked
    // is what is used, whatever is renamed meanwhile.
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    std::string walked;
    // Index of the first component, just past the leading slash.
    size_t start = 1;
    for (;;) {
        struct stat st {};
        const std::string shown = walked.empty() ? std::string("/") : walked;
        if (fstat(fd, &st) != 0) {
            reason = shown + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        const DChangeableEntry::EReason why =
            DChangeableEntry::whyOthersCanChange(fd, st, geteuid(), DChangeableEntry::EUse::passedThrough);
        if (why != DChangeableEntry::EReason::none) {
            reason = shown + changeReason(why);
            ::close(fd);
            return false;
        }
        // The check runs before this test, so the last component is checked too. For "/var/tmp",
        // "/", "var" and "tmp" are checked, and the loop stops once start is 9 against a size of
        // 8.
        if (start >= canonical.size())
            break;
        size_t slash = canonical.find('/', start);
        if (slash == std::string::npos)
            slash = canonical.size();
        const std::string name = canonical.substr(start, slash - start);
        walked += "/" + name;
        start = slash + 1;
        // O_NOFOLLOW makes a component replaced by a link after realpath fail rather than be
        // followed.
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        if (next < 0) {
            reason = walked + ": " + std::strerror(errno);
            return false;
        }
        fd = next;
    }
    struct statvfs fs {};
    // AppRun must run from the folder. A failing fstatvfs is also reported as "mounted noexec".
    if (fstatvfs(fd, &fs) != 0 || (fs.f_flag & ST_NOEXEC) != 0) {
        reason = "mounted noexec";
        ::close(fd);
        return false;
    }
    parentFd = fd;
    return true;
}

bool DPrivateFolder::create(std::string& error)
{
    const DChangeableEntry::DCheckScope oneRead;
    // A second create first removes the folder from the first, so it is not left behind.
    remove();
    m_notice.clear();
    // TMPDIR, when set, is the first candidate; why it was passed over is
    // told, as a user who set it expects the folder there.
    const char* tmpdir = std::getenv("TMPDIR");
    const bool tmpdirSet = tmpdir && tmpdir[0];
    std::string tmpdirReason;
    std::string reasons;
    const auto passOver = [&](const std::string& parent, const std::string& reason) {
        // Only the first reason, when TMPDIR is set, is kept. That is TMPDIR's own, or "not an
        // absolute path", since addCandidate drops a relative TMPDIR and /tmp then comes first.
        if (tmpdirSet && reasons.empty() && tmpdirReason.empty())
            tmpdirReason = reason;
        reasons += "\n  " + parent + ": " + reason;
    };
    if (tmpdirSet && tmpdir[0] != '/')
        passOver(tmpdir, "not an absolute path");
    for (const std::string& parent : candidateParents()) {
        int parentFd = -1;
        std::string canonical;
        std::string reason;
        if (!openSafeParent(parent, parentFd, canonical, reason)) {
            passOver(parent, reason);
            continue;
        }
        std::string name;
        int made = -1;
        // Retries only on a name clash, up to 100 times; any other error stops at once.
        for (int attempt = 0; attempt < 100; ++attempt) {
            name = randomName();
            made = mkdirat(parentFd, name.c_str(), 0700);
            if (made == 0 || errno != EEXIST)
                break;
        }
        if (made != 0) {
            // errno is still the one from mkdirat; after 100 clashes it says EEXIST.
            passOver(parent, std::strerror(errno));
            ::close(parentFd);
            continue;
        }
        int fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A umask that takes the owner's bits makes it 0000; nobody else can
        // replace it in a parent checked as above, so it is opened up by name.
        if (fd < 0 && errno == EACCES && fchmodat(parentFd, name.c_str(), 0700, 0) == 0)
            fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        // Group and others must hold no bits at all, and the owner must be the effective user.
        if (fd < 0 || fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
            passOver(parent, "the new folder is not private");
            if (fd >= 0)
                ::close(fd);
            // The folder just made is removed again before the next parent is tried.
            unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
            ::close(parentFd);
            continue;
        }
        // A default ACL in the parent may have narrowed the mode asked for.
        if ((st.st_mode & 0700) != 0700 && fchmod(fd, 0700) != 0) {
            passOver(parent, std::strerror(errno));
            ::close(fd);
            unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
            ::close(parentFd);
            continue;
        }
        m_parentFd = parentFd;
        m_fd = fd;
        m_name = name;
        // Avoids "//name" when the parent is the root.
        m_path = canonical == "/" ? "/" + name : canonical + "/" + name;
        if (!tmpdirReason.empty())
            m_notice = std::string("not unpacking under TMPDIR ") + tmpdir + ": " + tmpdirReason + "; unpacking under "
                + canonical + " instead";
        return true;
    }
    error = "no folder to unpack into:" + reasons;
    return false;
}

bool DPrivateFolder::remove()
{
    // Nothing made, or already removed: true, so a second call and the destructor's call do
    // nothing.
    if (m_fd < 0)
        return true;
    struct stat made {};
    // The folder's identity is taken before its descriptor is closed, so the removal by name can
    // be matched against it.
    const bool known = fstat(m_fd, &made) == 0;
    const bool emptied = DFolderRemoval::emptyFolder(m_fd, true);
    ::close(m_fd);
    const bool removed = known && DFolderRemoval::removeSameFolder(m_parentFd, m_name.c_str(), made);
    ::close(m_parentFd);
    // Reset so that a later remove or the destructor returns early.
    m_fd = m_parentFd = -1;
    m_path.clear();
    m_name.clear();
    return emptied && removed;
}
