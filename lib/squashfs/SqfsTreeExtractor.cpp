#include "SqfsTreeExtractor.h"

#include "SqfsImageReader.h"

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sqfsfmt {

namespace {

bool writeAll(int fd, uint64_t position, const uint8_t* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = pwrite(fd, data, length, static_cast<off_t>(position));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        position += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return true;
}

class ExtractVisitor : public SqfsTreeVisitor {
public:
    ExtractVisitor(SqfsImageReader& reader, int rootFd, SqfsExtractResult& result)
        : m_reader(reader), m_result(result)
    {
        m_folders.push_back(rootFd);
    }

    ~ExtractVisitor() override
    {
        // The root descriptor belongs to the caller.
        for (size_t i = 1; i < m_folders.size(); ++i)
            ::close(m_folders[i]);
    }

    bool enter(const std::string& path, const SqfsDirectoryEntry& entry, const SqfsInode& inode) override
    {
        const int parent = m_folders.back();
        const char* name = entry.name.c_str();
        const mode_t mode = inode.permissions() & 07777;

        if ((inode.isRegularFile() || inode.isSymlink()) && inode.linkCount > 1) {
            auto first = m_firstPaths.find(inode.ref);
            if (first != m_firstPaths.end()) {
                if (linkat(m_folders.front(), first->second.c_str(), parent, name, 0) != 0)
                    return failed(path, "cannot create the hard link");
                ++m_result.hardLinks;
                return true;
            }
            m_firstPaths.emplace(inode.ref, path);
        }

        if (inode.isDirectory()) {
            if (mkdirat(parent, name, 0700) != 0)
                return failed(path, "cannot create the folder");
            const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                return failed(path, "cannot open the new folder");
            m_folders.push_back(fd);
            ++m_result.folders;
            return true;
        }
        if (inode.isSymlink()) {
            if (symlinkat(inode.symlinkTarget.c_str(), parent, name) != 0)
                return failed(path, "cannot create the symlink");
            ++m_result.symlinks;
            return true;
        }
        if (inode.isRegularFile())
            return writeFile(path, parent, name, inode, mode);
        m_result.skipped.push_back(path);
        return true;
    }

    bool leave(const std::string& path, const SqfsInode& directory) override
    {
        const int fd = m_folders.back();
        m_folders.pop_back();
        // Applied last, so that a read-only folder could still be filled.
        const bool modeSet = fchmod(fd, directory.permissions() & 07777) == 0;
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return modeSet || failed(path, "cannot set the folder's permissions");
    }

private:
    bool writeFile(const std::string& path, int parent, const char* name, const SqfsInode& inode, mode_t mode)
    {
        const int fd = openat(parent, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return failed(path, "cannot create the file");
        ++m_result.files;
        int writeError = 0;
        const bool read = m_reader.readFile(inode, [fd, &writeError](uint64_t position, const uint8_t* data, size_t length) {
            if (data == nullptr || writeAll(fd, position, data, length))
                return true;
            writeError = errno ? errno : EIO;
            return false;
        });
        if (!read) {
            ::close(fd);
            if (writeError == 0) {
                m_error = m_reader.errorMessage() + " (" + path + ")";
                return false;
            }
            errno = writeError;
            return failed(path, "cannot write the file");
        }
        // A file that ends in a sparse stretch gets its length here; the mode
        // comes last so that a read-only file could still be written.
        bool done = ftruncate(fd, static_cast<off_t>(inode.file.fileSize)) == 0 && fchmod(fd, mode) == 0;
        const int saved = errno;
        done = ::close(fd) == 0 && done;
        if (!done && saved)
            errno = saved;
        return done || failed(path, "cannot write the file");
    }

    bool failed(const std::string& path, const char* what)
    {
        if (m_error.empty())
            m_error = std::string(what) + " " + path + ": " + std::strerror(errno);
        return false;
    }

public:
    const std::string& error() const { return m_error; }

private:
    std::string m_error;
    SqfsImageReader& m_reader;
    SqfsExtractResult& m_result;
    std::vector<int> m_folders;
    std::unordered_map<uint64_t, std::string> m_firstPaths;
};

} // namespace

SqfsExtractResult SqfsTreeExtractor::extract(SqfsImageReader& reader, const std::string& destination)
{
    SqfsExtractResult result;
    const int rootFd = open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) {
        result.message = "cannot open " + destination + ": " + std::strerror(errno);
        return result;
    }
    {
        ExtractVisitor visitor(reader, rootFd, result);
        result.ok = reader.walk(visitor);
        if (!result.ok)
            result.message = visitor.error().empty() ? reader.errorMessage() : visitor.error();
    }
    ::close(rootFd);
    return result;
}

} // namespace sqfsfmt
