#pragma once

// The source folder as the image will hold it: every entry with its lstat
// data (the root with the folder's own, following a symlinked source), the
// children of each folder sorted by name, hard links joined to the entry
// seen first, and the regular files whose data the image stores, in order.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

struct SqfsSourceNode {
    std::string name;
    std::string path;
    struct stat info {};
    std::string symlinkTarget;
    std::vector<uint32_t> children;
    int64_t hardLinkOf = -1;  // index of the entry that carries the inode
    uint32_t linkCount = 1;   // links inside the tree, on the carrying entry
    uint32_t subdirectoryCount = 0;
    int64_t dataSlot = -1;    // index into dataFiles(), carrying regular files only
    uint32_t inodeNumber = 0;
    uint64_t inodeRef = 0;
    bool inodeWritten = false;
};

class SqfsSourceTree {
public:
    struct Exclusion {
        bool active = false;
        dev_t device = 0;
        ino_t inode = 0;
    };

    // keepGoing is asked before each entry; false stops the walk (result
    // false, error empty). addBlocks receives each stored file's block count.
    bool scan(const std::string& root, uint32_t blockSize, const Exclusion& exclude,
              const std::function<bool()>& keepGoing, const std::function<void(uint64_t)>& addBlocks,
              std::string& error);

    std::vector<SqfsSourceNode>& nodes() { return m_nodes; }
    const std::vector<SqfsSourceNode>& nodes() const { return m_nodes; }
    // Indices of the regular files with data, in the order their data is stored.
    const std::vector<uint32_t>& dataFiles() const { return m_dataFiles; }

    // The entry that carries the inode of node index.
    const SqfsSourceNode& carrier(uint32_t index) const;
    SqfsSourceNode& carrier(uint32_t index);

private:
    bool readDirectory(uint32_t directory, const Exclusion& exclude, const std::function<bool()>& keepGoing,
                       std::vector<uint32_t>& pending, std::string& error);

    std::vector<SqfsSourceNode> m_nodes;
    std::vector<uint32_t> m_dataFiles;
};
