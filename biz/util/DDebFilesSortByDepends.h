#pragma once

#include "biz/util/TDebPkgInfo.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// Orders a set of .deb packages so that every package comes after the packages
// of the set that it depends on (Kahn's algorithm over the Depends values).
class DDebFilesSortByDepends
{
public:
    // Why a run's output gave a package record or not.
    enum class AddResult {
        Added,
        EmptyInput,       // file name, path or output empty
        NoPackageName,    // no line, no colon in line 1, or an empty name
        IsLibc6,          // the C library is never packed
        DuplicatePackage, // an earlier file of the list has this package
    };

    DDebFilesSortByDepends() = default;
    virtual ~DDebFilesSortByDepends();
    DDebFilesSortByDepends(const DDebFilesSortByDepends&) = delete;
    DDebFilesSortByDepends& operator=(const DDebFilesSortByDepends&) = delete;

    void clear();

    // Registers one package from the output of "debinfo.sh" for that file.
    // packageName, when given, receives the package name read (also for a
    // duplicate or libc6).
    AddResult addDebFileInfo(const std::string& fileName, const std::string& filePath, const std::string& output,
                             std::string* packageName = nullptr);

    // Fills the result with every registered package in install order. Packages
    // in a dependency cycle never go ahead of what they need outside the cycle.
    void toposort();

    const std::vector<TDebPkgInfo*>& getResultDebInfos() const;
    // The record registered under a package name, or null.
    const TDebPkgInfo* findPackage(const std::string& name) const;

private:
    void linkPackages();

    std::map<std::string, std::unique_ptr<TDebPkgInfo>> pkgs;
    std::vector<TDebPkgInfo*> resultDebInfos;
};
