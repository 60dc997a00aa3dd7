#pragma once

#include <string>

struct TDebDependLine;

// One entry of a Depends value, or one package name of it.
struct TDebDependItem {
    std::string dependName;
    TDebDependLine* ownerLine = nullptr; // not owned
};
