#include "SqfsTreeExtractor.h"

#include "SqfsImageReader.h"
#include "SqfsReadAhead.h"
#include "lib/fdio/fdio.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace sqfsfmt {

namespace {

// Bytes copied between two looks at the stop flag.
constexpr uint64_t kCopyChunk = 8u << 20;
// Bytes of skipped entries' paths kept for the report; the rest are counted.
constexpr size_t kSkippedPathBytes = 1u << 20;
// No folder record.
constexpr size_t kNoFolder = SIZE_MAX;

bool stopRequested(const volatile sig_atomic_t* stop)
{
    return stop && *stop != 0;
}

// The process's umask, read without umask(), which would change it for a
// moment for every thread; -1 when the system does not tell.
int currentUmask()
{
    FILE* status = std::fopen("/proc/self/status", "re");
    if (!status)
        return -1;
    int mask = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        unsigned value = 0;
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
            mask = static_cast<int>(value & 0777);
            break;
        }
    }
    std::fclose(status);
    return mask;
}

// A default ACL, not the umask, decides the mode a new file gets in the folder.
bool hasDefaultAcl(int folderFd)
{
    return fgetxattr(folderFd, "system.posix_acl_default", nullptr, 0) > 0;
}

bool outOfDescriptors(int error)
{
    return error == EMFILE || error == ENFILE;
}

// Only regular files and symlinks are created as hard links: a folder
// reached twice is an error of the walk, and devices are not created.
bool linkable(const SqfsInode& inode)
{
    return inode.isRegularFile() || inode.isSymlink();
}

// Adds up what extraction will write, before anything is written.
class PlanVisitor : public SqfsTreeVisitor {
public:
    PlanVisitor(SqfsImageReader& reader, SqfsReadAhead& readAhead, uint64_t unit, uint64_t freeBytes,
        uint64_t freeInodes, const volatile sig_atomic_t* stop)
        : m_reader(reader), m_readAhead(readAhead), m_unit(unit ? unit : 1), m_freeBytes(freeBytes),
          m_freeInodes(freeInodes), m_stop(stop)
    {
    }

    bool enter(const std::string&, const SqfsDirectoryEntry& entry, const SqfsInode& inode) override
    {
        if (stopRequested(m_stop)) {
            m_stopped = true;
            return false;
        }
        ++m_entries;
        // A name takes room in its folder even when it is a hard link.
        add(entry.name.size() + 16);
        if (linkable(inode) && !m_seen.insert(inode.ref).second) {
            m_linked.insert(inode.ref);
            return withinLimits();
        }
        if (inode.isRegularFile()) {
            uint64_t stored = 0;
            if (!m_reader.storedBytes(inode, stored)) {
                m_error = m_reader.errorMessage();
                return false;
            }
            add(roundUp(stored));
            // Files are written in this order, so their blocks are decoded in it.
            m_readAhead.addFile(inode);
        } else if (inode.isDirectory()) {
            add(m_unit);
        } else if (inode.isSymlink() && inode.symlinkTarget.size() >= 60) {
            add(roundUp(inode.symlinkTarget.size()));
        }
        return withinLimits();
    }

    uint64_t bytes() const { return m_bytes; }
    uint64_t entries() const { return m_entries; }
    const std::string& error() const { return m_error; }
    bool stopped() const { return m_stopped; }
    bool tooBig() const { return m_bytes > m_freeBytes; }
    bool tooMany() const { return m_entries > m_freeInodes; }
    // The files and symlinks reached more than once.
    std::unordered_set<uint64_t> takeLinked() { return std::move(m_linked); }

private:
    uint64_t roundUp(uint64_t bytes) const { return bytes / m_unit * m_unit + (bytes % m_unit ? m_unit : 0); }
    void add(uint64_t bytes) { m_bytes = bytes > UINT64_MAX - m_bytes ? UINT64_MAX : m_bytes + bytes; }
    // Stops the walk as soon as the answer is known to be no.
    bool withinLimits() const { return !tooBig() && !tooMany(); }

    SqfsImageReader& m_reader;
    SqfsReadAhead& m_readAhead;
    uint64_t m_unit;
    uint64_t m_freeBytes;
    uint64_t m_freeInodes;
    const volatile sig_atomic_t* m_stop;
    uint64_t m_bytes = 0;
    uint64_t m_entries = 0;
    std::string m_error;
    bool m_stopped = false;
    std::unordered_set<uint64_t> m_seen;
    std::unordered_set<uint64_t> m_linked;
};

class ExtractVisitor : public SqfsTreeVisitor {
public:
    ExtractVisitor(SqfsReadAhead& readAhead, int rootFd, std::unordered_set<uint64_t> linked, SqfsExtractResult& result,
        const volatile sig_atomic_t* stop)
        : m_readAhead(readAhead), m_result(result), m_stop(stop), m_linked(std::move(linked)), m_umask(currentUmask())
    {
        m_folders.push_back(rootFd);
        m_holding.push_back(false);
        m_records.push_back({kNoFolder, std::string()});
        m_openRecords.push_back(0);
        // New folders inherit the root's default ACL, so one look does for all.
        m_defaultAcl = hasDefaultAcl(rootFd);
        m_narrowedFolders = m_defaultAcl || m_umask < 0 || (m_umask & 0700) != 0;
    }

    ~ExtractVisitor() override
    {
        // The root descriptor belongs to the caller.
        for (size_t i = 1; i < m_folders.size(); ++i)
            ::close(m_folders[i]);
        for (const auto& kept : m_kept)
            ::close(kept.second);
        if (m_linkFolderFd >= 0)
            ::close(m_linkFolderFd);
    }

    bool enter(const std::string& path, const SqfsDirectoryEntry& entry, const SqfsInode& inode) override
    {
        if (stopped())
            return false;
        const int parent = m_folders.back();
        const char* name = entry.name.c_str();
        const mode_t mode = inode.permissions() & 07777;

        if (linkable(inode) && m_linked.count(inode.ref) != 0) {
            auto first = m_firstCopies.find(inode.ref);
            if (first != m_firstCopies.end()) {
                const int folder = openRecord(first->second.folder);
                if (folder < 0 || linkat(folder, first->second.name.c_str(), parent, name, 0) != 0)
                    return failed(path, "cannot create the hard link");
                ++m_result.hardLinks;
                return true;
            }
            m_firstCopies.emplace(inode.ref, FirstCopy{m_openRecords.back(), entry.name});
            m_holding.back() = true;
        }

        if (inode.isDirectory()) {
            if (mkdirat(parent, name, 0700) != 0)
                return failed(path, "cannot create the folder");
            // A default ACL or the umask may have narrowed it so that it
            // cannot be opened or filled.
            const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
            int fd = openAt(parent, name, flags, 0);
            if (fd < 0 && errno == EACCES && m_narrowedFolders && fchmodat(parent, name, 0700, AT_SYMLINK_NOFOLLOW) == 0)
                fd = openAt(parent, name, flags, 0);
            if (fd < 0)
                return failed(path, "cannot open the new folder");
            m_folders.push_back(fd);
            m_holding.push_back(false);
            m_records.push_back({m_openRecords.back(), entry.name});
            m_openRecords.push_back(m_records.size() - 1);
            if (m_narrowedFolders && fchmod(fd, 0700) != 0)
                return failed(path, "cannot set the folder's permissions");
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
        ++m_result.skippedEntries;
        if (m_skippedBytes + path.size() <= kSkippedPathBytes) {
            m_skippedBytes += path.size();
            m_result.skipped.push_back(path);
        }
        return true;
    }

    bool leave(const std::string& path, const SqfsInode& directory) override
    {
        const int fd = m_folders.back();
        const bool holding = m_holding.back();
        const size_t record = m_openRecords.back();
        m_folders.pop_back();
        m_holding.pop_back();
        m_openRecords.pop_back();
        const mode_t mode = directory.permissions() & 07777;
        if (holding) {
            // A hard link still to come may reach its first copy through
            // this folder and those above it, so they stay open to their
            // owner until the end.
            m_holding.back() = true;
            m_heldModes.push_back({record, mode});
            ::close(fd);
            return true;
        }
        // Applied last, so that a read-only folder could still be filled.
        const bool modeSet = fchmod(fd, mode) == 0;
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return modeSet || failed(path, "cannot set the folder's permissions");
    }

    // Sets the modes held back, now that every link is made, in the order
    // the folders were left: a folder's after those of the folders in it.
    // Each is reached by name from the one above, whose mode is still held.
    bool setHeldModes()
    {
        std::vector<int> above;        // open folders on the way to the next one, from the top
        std::vector<size_t> aboveRecords;
        std::vector<size_t> chain;
        bool ok = true;
        for (const HeldMode& held : m_heldModes) {
            chainTo(held.record, chain);
            size_t common = 0;
            while (common < aboveRecords.size() && common + 1 < chain.size() && aboveRecords[common] == chain[common])
                ++common;
            while (aboveRecords.size() > common) {
                ::close(above.back());
                above.pop_back();
                aboveRecords.pop_back();
            }
            int fd = -1;
            for (size_t at = common;; ++at) {
                fd = openAt(above.empty() ? m_folders.front() : above.back(), m_records[chain[at]].name.c_str(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
                if (fd < 0 || at + 1 == chain.size())
                    break;
                above.push_back(fd);
                aboveRecords.push_back(chain[at]);
            }
            const bool modeSet = fd >= 0 && fchmod(fd, held.mode) == 0;
            const int saved = errno;
            if (fd >= 0)
                ::close(fd);
            errno = saved;
            if (!modeSet) {
                ok = failed(pathOf(held.record), "cannot set the folder's permissions");
                break;
            }
        }
        for (int fd : above)
            ::close(fd);
        return ok;
    }

    const std::string& error() const { return m_error; }

private:
    bool stopped()
    {
        if (!stopRequested(m_stop))
            return false;
        m_result.stopped = true;
        if (m_error.empty())
            m_error = "interrupted by a signal";
        return true;
    }

    bool writeFile(const std::string& path, int parent, const char* name, const SqfsInode& inode, mode_t mode)
    {
        SqfsReadAhead::Sharing sharing;
        if (!m_readAhead.next(inode, sharing)) {
            m_error = m_readAhead.errorMessage() + " (" + path + ")";
            return false;
        }
        // A file kept for copies is read back by them. Once descriptors ran
        // short none is kept, and a copy without its source is decoded.
        const bool keep = sharing.keep && m_mayKeep;
        // A mode that the umask leaves whole, in a folder without a default
        // ACL, is given at creation (the descriptor stays writable whatever
        // it says); any other is set afterwards.
        const int access = keep ? O_RDWR : O_WRONLY;
        const bool modeAtCreation
            = !m_defaultAcl && m_umask >= 0 && (mode & 07000) == 0 && (mode & mode_t(m_umask)) == 0;
        const int fd = openAt(parent, name, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
            modeAtCreation ? mode : 0600);
        if (fd < 0)
            return failed(path, "cannot create the file");
        ++m_result.files;
        const auto source = sharing.copy ? m_kept.find(sharing.key) : m_kept.end();
        const bool copy = sharing.copy && source != m_kept.end();
        const bool stored = copy ? copyFile(path, fd, inode, source->second) : storeFile(path, fd, inode);
        bool done = stored && (modeAtCreation || fchmod(fd, mode) == 0);
        const int saved = errno;
        if (copy && sharing.last) {
            ::close(source->second);
            m_kept.erase(source);
        }
        if (done && keep) {
            m_kept[sharing.key] = fd;
            return true;
        }
        done = ::close(fd) == 0 && done;
        if (!done && saved)
            errno = saved;
        return done || failed(path, "cannot write the file");
    }

    // openat(), once more after closing the files kept for copies and the
    // folder kept for hard links when the process runs out of descriptors.
    int openAt(int parent, const char* name, int flags, mode_t mode)
    {
        const int fd = openat(parent, name, flags, mode);
        const bool linkFolderFree = m_linkFolderFd >= 0 && m_linkFolderFd != parent;
        if (fd >= 0 || !outOfDescriptors(errno) || (m_kept.empty() && !linkFolderFree))
            return fd;
        if (!m_kept.empty()) {
            for (const auto& kept : m_kept)
                ::close(kept.second);
            m_kept.clear();
            m_mayKeep = false;
        }
        // The next link into that folder reaches it again from the top.
        if (linkFolderFree) {
            ::close(m_linkFolderFd);
            m_linkFolderFd = -1;
            m_linkFolderRecord = kNoFolder;
        }
        return openat(parent, name, flags, mode);
    }

    bool storeFile(const std::string& path, int fd, const SqfsInode& inode)
    {
        int writeError = 0;
        uint64_t written = 0;
        const bool read = m_readAhead.readFile(inode, [this, fd, &writeError, &written](uint64_t position, const uint8_t* data, size_t length) {
            if (stopped())
                return false;
            // Sparse stretches stay holes; the length is set at the end.
            if (data == nullptr)
                return true;
            if (fdioPwriteFull(fd, data, length, static_cast<off_t>(position)) == length) {
                written = position + length;
                return true;
            }
            writeError = errno ? errno : EIO;
            return false;
        });
        if (!read) {
            if (!m_error.empty())
                return false;
            if (writeError == 0) {
                m_error = m_readAhead.errorMessage() + " (" + path + ")";
                return false;
            }
            errno = writeError;
            return failed(path, "cannot write the file");
        }
        // A file that ends in a sparse stretch gets its length here.
        return written == inode.file.fileSize || ftruncate(fd, static_cast<off_t>(inode.file.fileSize)) == 0
            || failed(path, "cannot write the file");
    }

    // Copies an earlier file with the same blocks, which is kept open, in
    // the kernel where it can.
    bool copyFile(const std::string& path, int fd, const SqfsInode& inode, int source)
    {
        const uint64_t size = inode.file.fileSize;
        uint64_t done = 0;
        bool inKernel = true;
        while (done < size) {
            if (stopped())
                return false;
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(size - done, kCopyChunk));
            ssize_t moved = -1;
            if (inKernel) {
                loff_t in = static_cast<loff_t>(done);
                loff_t out = static_cast<loff_t>(done);
                moved = copy_file_range(source, &in, fd, &out, chunk, 0);
                if (moved < 0 && errno != EINTR && errno != ENOSPC && errno != EIO && errno != EDQUOT) {
                    inKernel = false;
                    continue;
                }
            } else {
                if (m_copyBuffer.size() < kCopyChunk)
                    m_copyBuffer.resize(kCopyChunk);
                const size_t length = std::min(chunk, m_copyBuffer.size());
                const off_t at = static_cast<off_t>(done);
                if (fdioPreadFull(source, m_copyBuffer.data(), length, at) != length
                    || fdioPwriteFull(fd, m_copyBuffer.data(), length, at) != length) {
                    if (errno == 0)
                        errno = EIO;
                    return failed(path, "cannot write the file");
                }
                moved = static_cast<ssize_t>(length);
            }
            if (moved < 0 && errno == EINTR)
                continue;
            if (moved <= 0) {
                if (moved == 0)
                    errno = EIO;
                return failed(path, "cannot write the file");
            }
            done += static_cast<uint64_t>(moved);
        }
        m_readAhead.copied();
        return true;
    }

    // The folders from below the top down to record.
    void chainTo(size_t record, std::vector<size_t>& chain) const
    {
        chain.clear();
        for (size_t at = record; at != 0; at = m_records[at].parent)
            chain.push_back(at);
        std::reverse(chain.begin(), chain.end());
    }

    std::string pathOf(size_t record) const
    {
        std::vector<size_t> chain;
        chainTo(record, chain);
        std::string path;
        for (size_t at : chain)
            path += (path.empty() ? "" : "/") + m_records[at].name;
        return path;
    }

    // A descriptor of the folder of record, for the hard links into it:
    // the open folder when it is that one, else reached by name from the
    // top (the folders on the way keep their modes until the end) and kept
    // for the next link; -1 when it cannot be reached.
    int openRecord(size_t record)
    {
        if (record == m_openRecords.back())
            return m_folders.back();
        if (record == m_linkFolderRecord && m_linkFolderFd >= 0)
            return m_linkFolderFd;
        if (m_linkFolderFd >= 0)
            ::close(m_linkFolderFd);
        m_linkFolderFd = -1;
        m_linkFolderRecord = kNoFolder;
        std::vector<size_t> chain;
        chainTo(record, chain);
        int fd = m_folders.front();
        for (size_t at : chain) {
            const int next = openAt(fd, m_records[at].name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
            const int saved = errno;
            if (fd != m_folders.front())
                ::close(fd);
            errno = saved;
            if (next < 0)
                return -1;
            fd = next;
        }
        if (fd == m_folders.front())
            return fd;
        m_linkFolderFd = fd;
        m_linkFolderRecord = record;
        return fd;
    }

    bool failed(const std::string& path, const char* what)
    {
        if (m_error.empty())
            m_error = std::string(what) + " " + path + ": " + std::strerror(errno);
        return false;
    }

    // A folder whose mode is set at the end.
    struct HeldMode {
        size_t record;
        mode_t mode;
    };
    // A folder made: the one it is in, and its name there. The top is the
    // first, in itself. Hard links and held modes find folders by these,
    // so the extraction keeps a name per folder rather than whole paths.
    struct FolderRecord {
        size_t parent;
        std::string name;
    };
    // Where the first copy of a file or symlink linked to elsewhere is.
    struct FirstCopy {
        size_t folder;
        std::string name;
    };

    std::string m_error;
    SqfsReadAhead& m_readAhead;
    SqfsExtractResult& m_result;
    const volatile sig_atomic_t* m_stop;
    std::vector<int> m_folders;
    // Beside each open folder: whether it leads to the first copy of a file
    // or symlink that is linked to elsewhere.
    std::vector<bool> m_holding;
    std::unordered_set<uint64_t> m_linked;
    std::vector<HeldMode> m_heldModes;
    std::vector<FolderRecord> m_records;
    std::vector<size_t> m_openRecords; // beside each open folder, its record
    std::unordered_map<uint64_t, FirstCopy> m_firstCopies;
    size_t m_linkFolderRecord = kNoFolder; // the folder last reached for a hard link
    int m_linkFolderFd = -1;
    size_t m_skippedBytes = 0;
    std::unordered_map<uint64_t, int> m_kept; // files kept open for copies, by their blocks' key
    std::vector<uint8_t> m_copyBuffer;
    int m_umask;
    bool m_defaultAcl = false;
    bool m_narrowedFolders = false; // new folders may lack the owner's access
    bool m_mayKeep = true;
};

std::string withCommas(unsigned long long value)
{
    std::string digits = std::to_string(value);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<size_t>(at), ",");
    return digits;
}

} // namespace

std::string SqfsTreeExtractor::humanBytes(unsigned long long bytes)
{
    static const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 6) {
        value /= 1024;
        ++unit;
    }
    char text[64];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%llu bytes", bytes);
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

SqfsExtractResult SqfsTreeExtractor::extract(SqfsImageReader& reader, const std::string& destination,
    const volatile sig_atomic_t* stop)
{
    const int rootFd = open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) {
        SqfsExtractResult result;
        result.message = "cannot open " + destination + ": " + std::strerror(errno);
        return result;
    }
    SqfsExtractResult result = extractInto(reader, rootFd, stop);
    ::close(rootFd);
    return result;
}

SqfsExtractResult SqfsTreeExtractor::extractInto(SqfsImageReader& reader, int destinationFd,
    const volatile sig_atomic_t* stop)
{
    SqfsExtractResult result;
    struct statvfs fs {};
    if (fstatvfs(destinationFd, &fs) != 0) {
        result.message = std::string("cannot examine the destination's file system: ") + std::strerror(errno);
        return result;
    }
    const uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    const uint64_t freeBytes = uint64_t(fs.f_bavail) * unit;
    // File systems that do not count inodes report none at all.
    const uint64_t freeInodes = fs.f_files == 0 ? UINT64_MAX : uint64_t(fs.f_favail);

    SqfsReadAhead readAhead(reader);
    std::unordered_set<uint64_t> linked;
    {
        PlanVisitor plan(reader, readAhead, unit, freeBytes, freeInodes, stop);
        const bool walked = reader.walk(plan);
        result.plannedBytes = plan.bytes();
        result.plannedEntries = plan.entries();
        if (plan.stopped()) {
            result.stopped = true;
            result.message = "interrupted by a signal";
            return result;
        }
        if (plan.tooBig()) {
            result.message = "not enough free space: unpacking needs at least " + humanBytes(plan.bytes()) + " ("
                + withCommas(plan.bytes()) + " bytes), the destination has " + humanBytes(freeBytes) + " ("
                + withCommas(freeBytes) + " bytes) free";
            return result;
        }
        if (plan.tooMany()) {
            result.message = "too many entries: unpacking makes at least " + withCommas(plan.entries())
                + ", the destination's file system has room for " + withCommas(freeInodes) + " more";
            return result;
        }
        if (!walked) {
            result.message = plan.error().empty() ? reader.errorMessage() : plan.error();
            return result;
        }
        linked = plan.takeLinked();
    }

    ExtractVisitor visitor(readAhead, destinationFd, std::move(linked), result, stop);
    result.ok = reader.walk(visitor) && visitor.setHeldModes();
    if (!result.ok)
        result.message = visitor.error().empty() ? reader.errorMessage() : visitor.error();
    return result;
}

} // namespace sqfsfmt
