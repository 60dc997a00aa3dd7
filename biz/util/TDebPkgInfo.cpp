/*
 * Moves one dependency from the waited-for map to the placed map and keeps its pointer.
 */
#include "biz/util/TDebPkgInfo.h"

void TDebPkgInfo::eraseUpriver(const std::string& name)
{
    const auto found = upriver.find(name);
    if (found == upriver.end()) {
        return;
    }
    erasedUpriver[found->first] = found->second;
    upriver.erase(found);
}
