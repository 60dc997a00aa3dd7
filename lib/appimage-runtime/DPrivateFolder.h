#pragma once

// A fresh folder of mode 0700 that only this process made, on a file system
// that allows executing programs: under $TMPDIR (else /tmp), or, when that is
// unusable, under /tmp, /var/tmp, $XDG_RUNTIME_DIR, /dev/shm or $HOME.
//
// A parent is used only when nobody else can move the folder away and put
// another in its place: no folder from "/" down to it may be changed by a
// user other than root and this one (the rule of DChangeableEntry).
// A parent whose path holds a character that separates search-path entries
// (':' or ';') or starts a loader token ('$') is skipped too, since the path
// ends up in PATH and LD_LIBRARY_PATH. The folder is held open from its
// creation on, so its contents are reached through that descriptor rather
// than through its path; it and everything in it are removed again by
// remove() or at the latest by the destructor.

#include <string>
#include <vector>

class DPrivateFolder {
public:
    DPrivateFolder() = default;
    ~DPrivateFolder();
    DPrivateFolder(const DPrivateFolder&) = delete;
    DPrivateFolder& operator=(const DPrivateFolder&) = delete;

    // Makes the folder; false with a reason per candidate when none works.
    bool create(std::string& error);
    // The folder's path (its parent's canonical path and its own name).
    const std::string& path() const { return m_path; }
    // The open folder, -1 before create().
    int fd() const { return m_fd; }
    // After create(): why TMPDIR was passed over and where the folder is
    // instead; empty when TMPDIR is unset or holds the folder.
    const std::string& notice() const { return m_notice; }
    // Removes the folder's whole tree without following any symlink in it;
    // false when something could not be removed.
    bool remove();

    // The parent folders tried, in order, for the current environment.
    static std::vector<std::string> candidateParents();
    // Whether parent may hold the folder (see above); false with a reason.
    // On success parentFd is the parent, open, and canonical its path.
    static bool openSafeParent(const std::string& parent, int& parentFd, std::string& canonical, std::string& reason);

private:
    std::string m_path;
    std::string m_name;
    std::string m_notice;
    int m_parentFd = -1;
    int m_fd = -1;
};
