#pragma once

// A fresh folder of mode 0700 that only this process made, on a file system
// that allows executing programs: under $TMPDIR (else /tmp), or, when that is
// mounted noexec or unusable, under /var/tmp, $XDG_RUNTIME_DIR, /dev/shm or
// $HOME. The folder and everything in it are removed again by remove() or
// at the latest by the destructor.

#include <string>
#include <vector>

class DPrivateFolder {
public:
    DPrivateFolder() = default;
    ~DPrivateFolder();
    DPrivateFolder(const DPrivateFolder&) = delete;
    DPrivateFolder& operator=(const DPrivateFolder&) = delete;

    // Makes the folder; false with a reason when no candidate place works.
    bool create(std::string& error);
    const std::string& path() const { return m_path; }
    // Removes the folder's whole tree without following any symlink in it;
    // false when something could not be removed.
    bool remove();

    // The parent folders tried, in order, for the current environment.
    static std::vector<std::string> candidateParents();
    // Removes the tree at path as remove() does.
    static bool removeTree(const std::string& path);

private:
    std::string m_path;
};
