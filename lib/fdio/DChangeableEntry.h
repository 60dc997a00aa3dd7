#pragma once

// The one rule for whether a user other than the trusted ones can change an
// entry of a path, shared by the installer runtime (its unpack folder) and
// velloc-gui (the installation folder, the menu entry's folder and, as root,
// the folders the copy enters). No Qt, so that the static runtime compiles it as well.
//
// Trusted are root and the installing user (only root when that is root).
// An entry can be changed by someone else when it is:
// - a folder owned by a user not trusted;
// - a folder that its group or others may write, without the sticky bit; an
//   ACL entry that grants writing shows here too, as it widens the mask that
//   stands in the group bits;
// - a link owned by a user not trusted;
// - on procfs, whose links (/proc/self/cwd, /dev/fd/N) lead wherever the
//   process that looks at them stands.

#include <sys/stat.h>
#include <sys/types.h>

class DChangeableEntry
{
public:
    // Whether owner is trusted for an installation by user.
    static bool isTrusted(uid_t owner, uid_t user);
    // Whether someone not trusted can change the entry open as fd (O_PATH and
    // O_NOFOLLOW will do) with the status st, for an installation by user.
    static bool othersCanChange(int fd, const struct stat& st, uid_t user);
};
