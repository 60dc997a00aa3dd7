#pragma once

// Removal of folders through descriptors: the installer runtime empties its
// unpack folder with emptyFolder(); velloc-gui's take-back removes the
// folders an installation made with removeSameFolder(). No Qt, so that the
// static runtime compiles it as well. Nothing here follows a symbolic link
// or resolves a path outside the folder being emptied: each folder is
// reached by its path from that folder's descriptor or by name from the
// folder above it, or through ".." of the folder below it, checked to be the
// folder that was left. Neither pass enters a mount point: it stays, with
// all that is mounted there, and the removal reports that something stayed.
// Before either pass lists a folder, and so before it removes anything in
// it, it makes sure that the folder is still inside the folder being
// emptied. A folder whose path below the top is short is opened by that
// path, which the kernel resolves at that moment through no link and no
// mount point. A deeper one (or any, before Linux 5.6) is opened by name
// from the folder above and found there under that name, and watched for
// being moved until the pass leaves it; while no watched folder has moved,
// the check of the folder above still holds, so a folder costs the same at
// any depth. Where that check does not hold (after a move, below a folder
// opened by its path, or where no watch can be had), each folder from it up
// to the top is checked, under the same name in the folder above, and
// watched. A folder moved out, or one whose folder above (at any height)
// was, is left with all it holds, and the removal reports that something
// stayed.

#include <cstddef>
#include <functional>

#include <sys/stat.h>

class DFolderRemoval
{
public:
    // Removes everything inside the folder open as fd, descending without
    // following links; read-only folders are opened up first. With shared,
    // its subfolders are emptied on a few threads first. Works down to 4096
    // levels and with only a few descriptors free. False when anything stays.
    // afterLevel as for emptyFolderFew(), in both passes; with shared it is
    // called on the thread that worked the folder through.
    static bool emptyFolder(int fd, bool shared, const std::function<void(size_t depth)>& afterLevel = nullptr);
    // The pass emptyFolder() falls back on, which holds three descriptors at
    // most besides its watch (given up where two are not free, or once a
    // third is needed and none is left): it lists
    // each folder once, when it first enters it, so that what is put there
    // later stays; it goes down by path or name and back up through "..",
    // and goes on only while the folder it comes back to is the one it left,
    // under the same name in the same folder. afterLevel, when given, is
    // called each time a folder's listing is worked through, with the
    // folder's depth below fd (0 for fd), before the pass climbs out of it.
    static bool emptyFolderFew(int fd, const std::function<void(size_t depth)>& afterLevel = nullptr);
    // Removes the empty folder name of the folder open as parentFd, but only
    // while it is still the folder identified by made (device and inode):
    // another entry put at the name is left alone. True when the folder is
    // gone or the name is free; false when anything stands there afterwards.
    static bool removeSameFolder(int parentFd, const char* name, const struct stat& made);
    // Whether two stat results name the same file.
    static bool sameEntry(const struct stat& a, const struct stat& b);
    // A test hook: with older, both passes work as on a kernel before Linux
    // 5.6, which neither marks mount roots (they are told by their mount
    // ids) nor opens a folder by a path resolved only below another, and as
    // where no watch can be had (so each folder is opened by name and its
    // way up checked).
    static void actAsOlderKernel(bool older);
};
