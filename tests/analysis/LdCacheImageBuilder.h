#pragma once

#include <QByteArray>

#include <string>
#include <utility>
#include <vector>

// Builds small loader caches in the machine's byte order for the tests.
class LdCacheImageBuilder
{
public:
    using Entries = std::vector<std::pair<std::string, std::string>>;

    // "glibc-ld.so.cache" "1.1" header, 24-byte entries, strings after them.
    static QByteArray newLayout(const Entries& entries);
    // "ld.so-1.7.0" header, 12-byte entries, strings after the table.
    static QByteArray oldLayout(const Entries& entries);
    // An old header claiming no entries, followed at offset 16 by a new layout.
    static QByteArray oldWithNewInside(const Entries& entries);
};
