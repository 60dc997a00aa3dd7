#include "lib/fdio/DChangeableEntry.h"

#include <linux/magic.h>
#include <sys/vfs.h>

bool DChangeableEntry::isTrusted(uid_t owner, uid_t user)
{
    return owner == 0 || owner == user;
}

bool DChangeableEntry::othersCanChange(int fd, const struct stat& st, uid_t user)
{
    struct statfs fs {};
    // What cannot be told is not safe.
    if (fstatfs(fd, &fs) != 0 || fs.f_type == PROC_SUPER_MAGIC)
        return true;
    if (S_ISLNK(st.st_mode))
        return !isTrusted(st.st_uid, user);
    if (!S_ISDIR(st.st_mode))
        return false;
    if (!isTrusted(st.st_uid, user))
        return true;
    // Whoever may write into a folder may rename what is in it, unless the
    // sticky bit keeps each entry to its owner.
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
}
