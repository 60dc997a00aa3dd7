#pragma once

// Extracts an image's tree into an existing, empty folder: regular files,
// folders, symlinks (created as links), hard links and permission bits.
// Every entry is created relative to its parent folder's descriptor, never
// through a link and never over something that exists; owners and times are
// not restored, and the destination folder keeps its own mode.

#include <string>
#include <vector>

namespace sqfsfmt {

class SqfsImageReader;

struct SqfsExtractResult {
    bool ok = false;
    std::string message;               // why it failed
    std::vector<std::string> skipped;  // devices, fifos and sockets, which are not created
    unsigned long long files = 0;
    unsigned long long folders = 0;
    unsigned long long symlinks = 0;
    unsigned long long hardLinks = 0;
};

class SqfsTreeExtractor {
public:
    static SqfsExtractResult extract(SqfsImageReader& reader, const std::string& destination);
};

} // namespace sqfsfmt
