#include "DLdCacheReader.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Old layout: magic, 4-byte entry count at 12, 12-byte entries from 16;
// strings are addressed from the end of the entry table.
constexpr char kOldMagic[] = "ld.so-1.7.0";
constexpr std::size_t kOldMagicSize = 11;
constexpr std::uint64_t kOldCountOffset = 12;
constexpr std::uint64_t kOldHeaderSize = 16;
constexpr std::uint64_t kOldEntrySize = 12;

// New layout: magic and version, 4-byte entry count at 20, 24-byte entries
// from 48; strings are addressed from the start of the new header.
constexpr char kNewMagic[] = "glibc-ld.so.cache";
constexpr std::size_t kNewMagicSize = 17;
constexpr char kNewVersion[] = "1.1";
constexpr std::size_t kNewVersionSize = 3;
constexpr std::uint64_t kNewCountOffset = 20;
constexpr std::uint64_t kNewHeaderSize = 48;
constexpr std::uint64_t kNewEntrySize = 24;

// Both layouts put the name and path offsets at 4 and 8 inside an entry.
constexpr std::uint64_t kEntryNameOffset = 4;
constexpr std::uint64_t kEntryPathOffset = 8;

bool hasNewMagic(const DByteView& cache, std::uint64_t at)
{
    return cache.equalsAt(at, kNewMagic, kNewMagicSize)
        && cache.equalsAt(at + kNewMagicSize, kNewVersion, kNewVersionSize);
}

bool refuse()
{
    std::fprintf(stderr, "File is not a cache file.\n");
    return false;
}

} // namespace

bool DLdCacheReader::readCache(const DByteView& cache,
                               std::map<std::string, std::string>& nameToPath, bool wantReal,
                               std::map<std::string, std::string>& realToName)
{
    if (cache.size() < kOldHeaderSize)
        return refuse();

    std::uint64_t tableOffset = 0;
    std::uint64_t entrySize = 0;
    std::uint64_t count = 0;
    std::uint64_t stringBase = 0;
    if (!cache.equalsAt(0, kOldMagic, kOldMagicSize)) {
        if (!hasNewMagic(cache, 0))
            return refuse();
    } else {
        const std::uint64_t oldCount = cache.unsignedAt(kOldCountOffset, 4);
        if ((cache.size() - kOldHeaderSize) / kOldEntrySize < oldCount)
            return refuse();
        const std::uint64_t aligned = (kOldEntrySize * oldCount + 23) & ~std::uint64_t(7);
        if (cache.size() > aligned + kNewHeaderSize && hasNewMagic(cache, aligned)) {
            stringBase = aligned;
        } else {
            tableOffset = kOldHeaderSize;
            entrySize = kOldEntrySize;
            count = oldCount;
            stringBase = kOldHeaderSize + kOldEntrySize * oldCount;
        }
    }
    if (entrySize == 0) {
        std::uint64_t newCount = 0;
        if (!cache.readUnsigned(stringBase + kNewCountOffset, 4, newCount)
            || !cache.contains(stringBase + kNewHeaderSize, newCount * kNewEntrySize))
            return refuse();
        tableOffset = stringBase + kNewHeaderSize;
        entrySize = kNewEntrySize;
        count = newCount;
    }

    // Every entry is decoded before the first is added, so a refused file
    // leaves the caller's maps untouched.
    std::vector<std::pair<std::string_view, std::string_view>> entries;
    entries.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t entry = tableOffset + i * entrySize;
        std::string_view name;
        std::string_view path;
        if (!cache.readStringView(stringBase + cache.unsignedAt(entry + kEntryNameOffset, 4), name)
            || !cache.readStringView(stringBase + cache.unsignedAt(entry + kEntryPathOffset, 4), path))
            return refuse();
        entries.emplace_back(name, path);
    }

    for (const auto& entry : entries) {
        std::string name(entry.first);
        const auto at = nameToPath.lower_bound(name);
        if (at == nameToPath.end() || at->first != name)
            nameToPath.emplace_hint(at, name, std::string(entry.second));
        if (!wantReal)
            continue;
        const std::string path(entry.second);
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved))
            realToName.emplace(resolved, std::move(name));
    }
    return true;
}
