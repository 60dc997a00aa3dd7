#include "lib/fdio/DChangeableEntry.h"

#include "lib/fdio/fdio.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Account files larger than this are not read; their groups then count as
// holding others.
constexpr size_t kMaxAccountFile = 64u << 20;

bool readWholeFile(const char* path, std::string& text)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool sized = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= kMaxAccountFile;
    if (sized) {
        text.resize(size_t(st.st_size) + 1);
        // One byte more than the size tells whether the file grew meanwhile.
        const size_t read = fdioReadFull(fd, &text[0], text.size());
        text.resize(read);
    }
    ::close(fd);
    return sized && text.size() <= size_t(st.st_size);
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            return parts;
        from = at + 1;
    }
}

// The lines of an account file split at ':'; false when a line is one that
// cannot be told (too few fields, or a NIS "+"/"-" entry that stands for
// accounts found elsewhere).
bool splitRecords(const std::string& text, size_t fields, std::vector<std::vector<std::string>>& records)
{
    for (const std::string& line : split(text, '\n')) {
        if (line.empty())
            continue;
        if (line[0] == '+' || line[0] == '-')
            return false;
        std::vector<std::string> record = split(line, ':');
        if (record.size() < fields)
            return false;
        records.push_back(std::move(record));
    }
    return true;
}

bool parseId(const std::string& text, unsigned long& id)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 10)
        return false;
    id = std::strtoul(text.c_str(), nullptr, 10);
    return id <= 0xFFFFFFFEul;
}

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

bool DChangeableEntry::groupHoldsOthers(int fd, const struct stat& st, uid_t user)
{
    if (hasAccessAcl(fd))
        return true;
    std::string groupText;
    std::string passwdText;
    std::vector<std::vector<std::string>> groups;
    std::vector<std::vector<std::string>> accounts;
    if (!readWholeFile("/etc/group", groupText) || !readWholeFile("/etc/passwd", passwdText)
        || !splitRecords(groupText, 4, groups) || !splitRecords(passwdText, 4, accounts))
        return true;
    unsigned long id = 0;
    for (const std::vector<std::string>& account : accounts) {
        unsigned long uid = 0;
        if (!parseId(account[2], uid) || !parseId(account[3], id))
            return true;
        if (id == st.st_gid && !isTrusted(uid_t(uid), user))
            return true;
    }
    for (const std::vector<std::string>& group : groups) {
        if (!parseId(group[2], id) || id != st.st_gid)
            continue;
        for (const std::string& name : split(group[3], ',')) {
            if (name.empty())
                continue;
            bool trusted = false;
            for (const std::vector<std::string>& account : accounts) {
                unsigned long uid = 0;
                if (account[0] == name) {
                    trusted = parseId(account[2], uid) && isTrusted(uid_t(uid), user);
                    break;
                }
            }
            if (!trusted)
                return true;
        }
        return false;
    }
    return true;
}

bool DChangeableEntry::othersCanChange(int fd, const struct stat& st, uid_t user)
{
    return othersCanChange(fd, st, user, EUse::passedThrough);
}

bool DChangeableEntry::othersCanChange(int fd, const struct stat& st, uid_t user, EUse use)
{
    // What cannot be told is not safe.
    if (onProcfs(fd))
        return true;
    if (S_ISLNK(st.st_mode))
        return !isTrusted(st.st_uid, user);
    if (!S_ISDIR(st.st_mode))
        return false;
    if (!isTrusted(st.st_uid, user))
        return true;
    // Whoever may write into a folder may add entries and rename what is in
    // it, unless the sticky bit keeps each entry to its owner.
    const bool othersMayAdd =
        (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && groupHoldsOthers(fd, st, user));
    if (!othersMayAdd)
        return false;
    if (use == EUse::writtenInto && user == 0)
        return true;
    return (st.st_mode & S_ISVTX) == 0;
}

bool DChangeableEntry::isTrustedFile(int fd, const struct stat& st, uid_t user)
{
    if (onProcfs(fd) || !S_ISREG(st.st_mode) || !isTrusted(st.st_uid, user) || (st.st_mode & S_IWOTH) != 0)
        return false;
    return (st.st_mode & S_IWGRP) == 0 || !groupHoldsOthers(fd, st, user);
}
