/*
 * Builds a flat list of the source folder's entries by walking it with lstat. Folders are taken
 * from a stack, so the walk is depth first and each folder's names are sorted. scan seeds the list
 * with the root; for each popped folder, readDirectory appends its children and pushes its
 * subfolders. scan then joins that folder's hard links and numbers its regular files that have
 * data. Nodes refer to each other by index into m_nodes, and carrier resolves a link to the node
 * holding the inode.
 */
#include "SqfsSourceTree.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::string joinPath(const std::string& folder, const std::string& name)
{
    // An empty folder yields "/name"; a trailing slash, as in a root of "/", avoids a doubled one.
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

bool readLinkTarget(const std::string& path, std::string& target)
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t size = readlink(path.c_str(), buffer.data(), buffer.size());
        if (size < 0)
            return false;
        // readlink does not terminate the text and truncates silently, so a result that fills the
        // buffer may be cut off. The buffer doubles, from 256 to 512 and so on, until the length
        // comes back smaller.
        if (static_cast<size_t>(size) < buffer.size()) {
            target.assign(buffer.data(), static_cast<size_t>(size));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

const SqfsSourceNode& SqfsSourceTree::carrier(uint32_t index) const
{
    const SqfsSourceNode& node = m_nodes[index];
    // One hop is enough: scan points every later link at the first one, whose own hardLinkOf stays
    // -1.
    return node.hardLinkOf >= 0 ? m_nodes[static_cast<size_t>(node.hardLinkOf)] : node;
}

SqfsSourceNode& SqfsSourceTree::carrier(uint32_t index)
{
    SqfsSourceNode& node = m_nodes[index];
    return node.hardLinkOf >= 0 ? m_nodes[static_cast<size_t>(node.hardLinkOf)] : node;
}

bool SqfsSourceTree::scan(const std::string& root, uint32_t blockSize, const Exclusion& exclude,
                          const std::function<bool()>& keepGoing, const std::function<void(uint64_t)>& addBlocks,
                          std::string& error)
{
    m_nodes.clear();
    m_dataFiles.clear();
    SqfsSourceNode top;
    top.path = root;
    // The source itself is followed: a symlinked folder is packed as the folder.
    if (stat(root.c_str(), &top.info) != 0) {
        error = "Cannot stat source directory \"" + root + "\" because " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(top.info.st_mode)) {
        error = "Source directory \"" + root + "\" is not a directory";
        return false;
    }
    m_nodes.push_back(std::move(top));

    // Folders are read in the order their entries sort, depth first, so the
    // data lies in the image in listing order.
    std::vector<uint32_t> pending{0};
    // Keyed by device and inode across all folders, so links in different folders join the one
    // with the lowest node index.
    std::map<std::pair<dev_t, ino_t>, uint32_t> firstLink;
    while (!pending.empty()) {
        const uint32_t directory = pending.back();
        pending.pop_back();
        // Nodes appended from here on are exactly this folder's children, so each pass below sees
        // each node once.
        const size_t firstChild = m_nodes.size();
        if (!readDirectory(directory, exclude, keepGoing, pending, error))
            return false;
        for (size_t i = firstChild; i < m_nodes.size(); ++i) {
            SqfsSourceNode& node = m_nodes[i];
            // Folders are never joined, and a count below 2 means no other name exists.
            if (S_ISDIR(node.info.st_mode) || node.info.st_nlink < 2)
                continue;
            const auto key = std::make_pair(node.info.st_dev, node.info.st_ino);
            const auto found = firstLink.find(key);
            if (found == firstLink.end()) {
                firstLink.emplace(key, static_cast<uint32_t>(i));
                continue;
            }
            node.hardLinkOf = found->second;
            // linkCount counts names inside the tree, starting at 1; st_nlink may be higher when
            // some links lie outside.
            m_nodes[found->second].linkCount += 1;
        }
        for (size_t i = firstChild; i < m_nodes.size(); ++i) {
            SqfsSourceNode& node = m_nodes[i];
            // Empty files and later links get no data slot; the carrier's slot serves its links.
            if (node.hardLinkOf >= 0 || !S_ISREG(node.info.st_mode) || node.info.st_size == 0)
                continue;
            node.dataSlot = static_cast<int64_t>(m_dataFiles.size());
            m_dataFiles.push_back(static_cast<uint32_t>(i));
            const uint64_t size = static_cast<uint64_t>(node.info.st_size);
            // Rounds up: with blockSize 4096, a 10000-byte file reports 3 blocks. blockSize must
            // not be zero.
            addBlocks((size + blockSize - 1) / blockSize);
        }
    }
    return true;
}

bool SqfsSourceTree::readDirectory(uint32_t directory, const Exclusion& exclude,
                                   const std::function<bool()>& keepGoing, std::vector<uint32_t>& pending,
                                   std::string& error)
{
    const std::string folder = m_nodes[directory].path;
    DIR* handle = opendir(folder.c_str());
    if (!handle) {
        error = "Could not open directory \"" + folder + "\" because " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on error; only errno, cleared before the loop,
    // tells them apart.
    errno = 0;
    while (dirent* entry = readdir(handle)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    const int readError = errno;
    closedir(handle);
    if (readError != 0) {
        error = "Could not read directory \"" + folder + "\" because " + std::strerror(readError);
        return false;
    }
    std::sort(names.begin(), names.end());

    std::vector<uint32_t> children;
    std::vector<uint32_t> subfolders;
    for (const std::string& name : names) {
        // Nodes already added stay in m_nodes, but this folder's children are not recorded.
        if (!keepGoing()) {
            error.clear();
            return false;
        }
        SqfsSourceNode node;
        node.name = name;
        node.path = joinPath(folder, name);
        if (lstat(node.path.c_str(), &node.info) != 0) {
            error = "Cannot stat \"" + node.path + "\" because " + std::strerror(errno);
            return false;
        }
        // A matching entry is left out with everything below it, since it is never queued.
        if (exclude.active && node.info.st_dev == exclude.device && node.info.st_ino == exclude.inode)
            continue;
        if (S_ISLNK(node.info.st_mode) && !readLinkTarget(node.path, node.symlinkTarget)) {
            error = "Cannot read symbolic link \"" + node.path + "\" because " + std::strerror(errno);
            return false;
        }
        const uint32_t index = static_cast<uint32_t>(m_nodes.size());
        if (S_ISDIR(node.info.st_mode))
            subfolders.push_back(index);
        m_nodes.push_back(std::move(node));
        children.push_back(index);
    }
    // Set after the loop, because pushing children may reallocate m_nodes and move the folder's
    // node.
    m_nodes[directory].children = std::move(children);
    m_nodes[directory].subdirectoryCount = static_cast<uint32_t>(subfolders.size());
    // Last pushed is read first: push in reverse so the first name comes first.
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it)
        pending.push_back(*it);
    return true;
}
