#pragma once

#include "biz/util/TDebDependItem.h"

#include <memory>
#include <string>
#include <vector>

// One package's Depends value and what it names.
struct TDebDependLine {
    std::string pkgName;
    std::string depends;
    // One item per comma-separated entry, as written.
    std::vector<std::shared_ptr<TDebDependItem>> itemsOfDepends;
    // One item per alternative package name, without version or architecture.
    std::vector<std::shared_ptr<TDebDependItem>> itemsOnlyName;

    // Fills the two vectors from depends (replacing what they held).
    void decodeDepends();
};
