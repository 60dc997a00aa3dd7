// Feeds each input to the loader-cache reader as an in-memory cache file.
#include "biz/util/DLdCacheReader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::map<std::string, std::string> nameToPath{{"libkeep.so", "/keep"}};
    std::map<std::string, std::string> realToName;
    const bool ok = DLdCacheReader::readCache(DByteView(data, size), nameToPath, false, realToName);
    if (nameToPath.at("libkeep.so") != "/keep" || (!ok && nameToPath.size() != 1))
        std::abort();
    return 0;
}
