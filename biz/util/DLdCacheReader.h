#pragma once

#include "DByteView.h"

#include <map>
#include <string>

// Decodes a loader cache held in memory (old "ld.so-1.7.0" layout, new
// "glibc-ld.so.cache" 1.1 layout, or a new one behind an old one).
class DLdCacheReader
{
public:
    // Adds the cache's entries to the maps, never replacing a key already
    // present. A refused file adds nothing and prints "File is not a cache
    // file." on the error stream; false then.
    static bool readCache(const DByteView& cache,
                          std::map<std::string, std::string>& nameToPath,
                          bool wantReal,
                          std::map<std::string, std::string>& realToName);
};
