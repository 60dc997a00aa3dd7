#pragma once

// Extracts an image's tree into an existing, empty folder: regular files,
// folders, symlinks (created as links), hard links and permission bits.
// Every entry is created relative to its parent folder's descriptor, never
// through a link and never over something that exists; owners and times are
// not restored, and the destination folder keeps its own mode. Modes are the
// image's whatever the umask or a default ACL of the destination would make
// of them. A folder gets its mode when the walk leaves it, but the folders on
// the way to the first copy of a hard-linked file get theirs at the end,
// deepest first, so that every link can reach the copy whatever they allow.
//
// Before the first entry is written the whole tree is measured: a file or
// symlink inode reached again becomes a hard link to the first copy (as
// unsquashfs makes it), so it counts once. Extraction is refused, with the
// figures, when the bytes to write exceed the free space of the destination's
// file system or the entries its free inodes.

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

namespace sqfsfmt {

class SqfsImageReader;

struct SqfsExtractResult {
    bool ok = false;
    bool stopped = false;              // the stop flag ended it
    std::string message;               // why it failed
    std::vector<std::string> skipped;  // devices, fifos and sockets, which are not created: the first MiB of their paths
    unsigned long long skippedEntries = 0; // all of them
    unsigned long long files = 0;
    unsigned long long folders = 0;
    unsigned long long symlinks = 0;
    unsigned long long hardLinks = 0;
    // The measurement taken before writing.
    unsigned long long plannedBytes = 0;
    unsigned long long plannedEntries = 0;
};

class SqfsTreeExtractor {
public:
    // When stop is given, a non-zero value (set by a signal handler, say)
    // ends the extraction at the next entry or block.
    static SqfsExtractResult extract(SqfsImageReader& reader, const std::string& destination,
        const volatile sig_atomic_t* stop = nullptr);
    // The same into the folder open as destinationFd (kept open; borrowed).
    static SqfsExtractResult extractInto(SqfsImageReader& reader, int destinationFd,
        const volatile sig_atomic_t* stop = nullptr);

    // Bytes as a short figure for messages, e.g. "15.9 TiB".
    static std::string humanBytes(unsigned long long bytes);
};

} // namespace sqfsfmt
