#include "lib/fdio/DChangeableEntry.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// What the account files said, for the outermost check scope of this
// thread; read when a group is first looked at.
thread_local DChangeableEntry::DCheckScope* t_checkScope = nullptr;

// Whether the entry open as fd carries an access ACL, whose mask then
// stands in the group bits. What cannot be told counts as one.
bool hasAccessAcl(int fd)
{
    static const char kName[] = "system.posix_acl_access";
    ssize_t size = fgetxattr(fd, kName, nullptr, 0);
    if (size < 0 && errno == EBADF) {
        // An O_PATH descriptor is read through its own /proc link.
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        size = getxattr(path, kName, nullptr, 0);
    }
    if (size >= 0)
        return true;
    return errno != ENODATA && errno != ENOTSUP;
}

bool onProcfs(int fd)
{
    struct statfs fs {};
    return fstatfs(fd, &fs) != 0 || fs.f_type == PROC_SUPER_MAGIC;
}

} // namespace

bool DChangeableEntry::isTrusted(uid_t owner, uid_t user)
{
    return owner == 0 || owner == user;
}

DChangeableEntry::DCheckScope::DCheckScope()
{
    if (!t_checkScope)
        t_checkScope = this;
}

DChangeableEntry::DCheckScope::~DCheckScope()
{
    if (t_checkScope == this)
        t_checkScope = nullptr;
}

bool DChangeableEntry::groupHoldsOthers(int fd, const struct stat& st, uid_t user)
{
    if (hasAccessAcl(fd))
        return true;
    if (!t_checkScope)
        return DAccountFiles::read().groupHoldsOthers(st.st_gid, user);
    if (!t_checkScope->flagOfRead) {
        t_checkScope->accounts = DAccountFiles::read();
        t_checkScope->flagOfRead = true;
    }
    return t_checkScope->accounts.groupHoldsOthers(st.st_gid, user);
}

bool DChangeableEntry::othersCanChange(int fd, const struct stat& st, uid_t user)
{
    return othersCanChange(fd, st, user, EUse::passedThrough);
}

bool DChangeableEntry::othersCanChange(int fd, const struct stat& st, uid_t user, EUse use)
{
    return whyOthersCanChange(fd, st, user, use) != EReason::none;
}

DChangeableEntry::EReason DChangeableEntry::whyOthersCanChange(int fd, const struct stat& st, uid_t user, EUse use)
{
    // What cannot be told is not safe.
    if (onProcfs(fd))
        return EReason::onProcfs;
    if (S_ISLNK(st.st_mode))
        return isTrusted(st.st_uid, user) ? EReason::none : EReason::linkOfOther;
    if (!S_ISDIR(st.st_mode))
        return EReason::none;
    if (!isTrusted(st.st_uid, user))
        return EReason::folderOfOther;
    // Whoever may write into a folder may add entries and rename what is in
    // it, unless the sticky bit keeps each entry to its owner.
    const mode_t writable = withoutUntrustedWrite(fd, st, st.st_mode, user);
    if (writable == st.st_mode)
        return EReason::none;
    if ((st.st_mode & S_ISVTX) != 0 && (use != EUse::writtenInto || user != 0))
        return EReason::none;
    return (st.st_mode & S_IWOTH) != 0 ? EReason::othersMayWrite : EReason::groupMayWrite;
}

bool DChangeableEntry::isTrustedFile(int fd, const struct stat& st, uid_t user)
{
    return !onProcfs(fd) && S_ISREG(st.st_mode) && isTrusted(st.st_uid, user)
           && withoutUntrustedWrite(fd, st, st.st_mode, user) == st.st_mode;
}

mode_t DChangeableEntry::withoutUntrustedWrite(int fd, const struct stat& st, mode_t mode, uid_t user)
{
    mode &= ~mode_t(S_IWOTH);
    if ((mode & S_IWGRP) != 0 && groupHoldsOthers(fd, st, user))
        mode &= ~mode_t(S_IWGRP);
    return mode;
}
