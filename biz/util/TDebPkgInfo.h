#pragma once

#include "biz/util/TDebDependLine.h"

#include <map>
#include <memory>
#include <string>

// One package of the list being ordered. The three maps refer to records owned
// by the same sorter.
struct TDebPkgInfo {
    std::string pkgName;
    std::string pkgFileName;
    std::string pkgFilePath;
    bool queued = false;
    std::unique_ptr<TDebDependLine> dependLine;
    std::map<std::string, TDebPkgInfo*> upriver;       // packages of the list still waited for
    std::map<std::string, TDebPkgInfo*> downriver;     // packages of the list that wait for this one
    std::map<std::string, TDebPkgInfo*> erasedUpriver; // dependencies already placed

    // Moves name from upriver to erasedUpriver; nothing when it is not waited for.
    void eraseUpriver(const std::string& name);
};
