/*
 * Builds loader cache images in two layouts for the tests, with every number in the machine's byte
 * order. Each builder zero-fills a header plus a fixed-size entry table, lets addStrings append
 * the name and path of each pair as NUL-terminated strings, stores the returned offsets in the
 * table, and appends the strings after it. The new layout counts string offsets from the start of
 * the image, while the old one counts them from the start of the string area. oldWithNewInside
 * puts an old header that claims zero entries in front of a complete new layout.
 */
#include "LdCacheImageBuilder.h"

#include <cstdint>
#include <cstring>

namespace {

// Writes value as four bytes in host order by raw copy. The buffer grows if the slot lies past its
// end, although the builders size the buffer before writing.
void putU32(QByteArray& out, int at, std::uint32_t value)
{
    if (out.size() < at + 4)
        out.resize(at + 4);
    std::memcpy(out.data() + at, &value, 4);
}

// Appends name and path strings to strings, returning their offsets.
std::vector<std::pair<std::uint32_t, std::uint32_t>> addStrings(const LdCacheImageBuilder::Entries& entries,
                                                                QByteArray& strings, std::uint32_t base)
{
    // The base is added so that callers choose the origin of each offset. For example, with base
    // 96 and the pair ("a", "/x"), name gets 96 and path gets 98, because the NUL after "a" takes
    // one byte.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> offsets;
    for (const auto& entry : entries) {
        const std::uint32_t name = base + static_cast<std::uint32_t>(strings.size());
        strings.append(entry.first.c_str(), static_cast<int>(entry.first.size() + 1));
        const std::uint32_t path = base + static_cast<std::uint32_t>(strings.size());
        strings.append(entry.second.c_str(), static_cast<int>(entry.second.size() + 1));
        offsets.emplace_back(name, path);
    }
    return offsets;
}

} // namespace

QByteArray LdCacheImageBuilder::newLayout(const Entries& entries)
{
    // The header is 48 bytes, followed by 24 bytes per entry. Two entries give 96 bytes, so the
    // strings start at offset 96.
    QByteArray out(48 + 24 * static_cast<int>(entries.size()), '\0');
    // Only the 20 magic bytes are copied. The zero fill supplies the rest of the header.
    std::memcpy(out.data(), "glibc-ld.so.cache1.1", 20);
    putU32(out, 20, static_cast<std::uint32_t>(entries.size()));
    QByteArray strings;
    // The base is the table's end, so each stored offset points into the final image, which is out
    // followed by strings.
    const auto offsets = addStrings(entries, strings, static_cast<std::uint32_t>(out.size()));
    // Offset 24 holds the byte length of the string area. Offset 20 holds the entry count.
    putU32(out, 24, static_cast<std::uint32_t>(strings.size()));
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const int at = 48 + 24 * static_cast<int>(i);
        // Each entry starts with the same flag word as in the old layout, followed by the name
        // offset and the path offset.
        putU32(out, at, 0x0303);
        putU32(out, at + 4, offsets[i].first);
        putU32(out, at + 8, offsets[i].second);
    }
    return out + strings;
}

QByteArray LdCacheImageBuilder::oldLayout(const Entries& entries)
{
    // The header is 16 bytes with the entry count at offset 12, and each entry is 12 bytes.
    QByteArray out(16 + 12 * static_cast<int>(entries.size()), '\0');
    std::memcpy(out.data(), "ld.so-1.7.0", 11);
    putU32(out, 12, static_cast<std::uint32_t>(entries.size()));
    QByteArray strings;
    // The base is zero, so offsets here are relative to the string area that follows the table,
    // not to the file start.
    const auto offsets = addStrings(entries, strings, 0);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const int at = 16 + 12 * static_cast<int>(i);
        putU32(out, at, 0x0303);
        putU32(out, at + 4, offsets[i].first);
        putU32(out, at + 8, offsets[i].second);
    }
    return out + strings;
}

QByteArray LdCacheImageBuilder::oldWithNewInside(const Entries& entries)
{
    QByteArray out(16, '\0');
    std::memcpy(out.data(), "ld.so-1.7.0", 11);
    // The count is zero, so a reader that walks the old table finds no entries and has to look at
    // the new layout that begins at offset 16.
    putU32(out, 12, 0);
    QByteArray inner = newLayout(entries);
    // String offsets of the inner layout count from its own header.
    return out + inner;
}
