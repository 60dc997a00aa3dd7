#pragma once

// The one rule for whether a user other than the trusted ones can change an
// entry of a path, shared by the installer runtime (its unpack folder) and
// velloc-gui (the installation folder, the menu entry's folder, every folder
// the copy enters and a kept uninstall script). No Qt and no user database
// calls (they crash in a static program), so that the static runtime
// compiles it as well.
//
// Trusted are root and the installing user (only root when that is root).
// An entry can be changed by someone else when it is:
// - a folder owned by a user not trusted;
// - a folder into which others may add entries: its group may write, unless
//   the group holds trusted users only (below), or others may write. The
//   sticky bit keeps each entry to its owner, which is enough for a folder
//   passed through; a folder written into (velloc-gui's installation folder
//   and the folders its copy enters) is refused even so when root installs,
//   as an entry another user adds there stays that user's beside root's
//   files and within reach of root's later uninstall;
// - a link owned by a user not trusted;
// - on procfs, whose links (/proc/self/cwd, /dev/fd/N) lead wherever the
//   process that looks at them stands.
//
// A group holds trusted users only when no user but trusted ones can get it
// (DAccountFiles: every /etc/group line of its gid, /etc/gshadow, primary
// groups in /etc/passwd): the private group of each user (and root's own
// group). A group that is not listed, or account files that cannot be told,
// count as holding others. An ACL entry shows in the group bits too, as it
// widens the mask that stands there; group write on an entry with an ACL
// therefore always counts.

#include "lib/fdio/DAccountFiles.h"

#include <sys/stat.h>
#include <sys/types.h>

class DChangeableEntry
{
public:
    // How a folder is used: passed through on the way to another, or
    // entered to write into it.
    enum class EUse { passedThrough, writtenInto };

    // Why someone not trusted can change an entry; none when nobody can.
    enum class EReason { none, onProcfs, linkOfOther, folderOfOther, othersMayWrite, groupMayWrite };

    // Whether owner is trusted for an installation by user.
    static bool isTrusted(uid_t owner, uid_t user);
    // Whether someone not trusted can change the entry open as fd (O_PATH and
    // O_NOFOLLOW will do) with the status st, for an installation by user;
    // a folder is taken as passed through.
    static bool othersCanChange(int fd, const struct stat& st, uid_t user);
    // The same for a folder used as use.
    static bool othersCanChange(int fd, const struct stat& st, uid_t user, EUse use);
    // The same, saying why.
    static EReason whyOthersCanChange(int fd, const struct stat& st, uid_t user, EUse use);
    // Whether the entry open as fd with the status st is a regular file that
    // a trusted user owns and that nobody else may write (its group as for
    // folders), so that what it says can be run as that user.
    static bool isTrustedFile(int fd, const struct stat& st, uid_t user);
    // The permission bits mode without the write bits through which someone
    // not trusted could change the entry open as fd with the status st:
    // others' always, the group's unless its group holds trusted users only.
    static mode_t withoutUntrustedWrite(int fd, const struct stat& st, mode_t mode, uid_t user);
    // While one lives on a thread, the checks there read the account files
    // once, when a group is first looked at, rather than once per entry; a
    // check of many entries (a walk, a tree) holds one. The outermost of
    // nested ones holds what was read.
    class DCheckScope
    {
    public:
        DCheckScope();
        ~DCheckScope();
        DCheckScope(const DCheckScope&) = delete;
        DCheckScope& operator=(const DCheckScope&) = delete;

    private:
        friend class DChangeableEntry;
        bool flagOfRead = false;
        DAccountFiles accounts;
    };

    // Whether a user not trusted may be in the group of the entry open as fd
    // with the status st, as far as its write bit goes (see above).
    static bool groupHoldsOthers(int fd, const struct stat& st, uid_t user);
};
