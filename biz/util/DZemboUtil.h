#pragma once

#include "TProcTreeItem.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// True when sub occurs in str, ASCII letters compared without regard to case.
bool findStringIC(const std::string& str, const std::string& sub);

// ELF type tests, byte helpers and the process helpers of the runtime analysis.
class DZemboUtil
{
public:
    // true for a readable ELF file; type is its e_type then, -1 otherwise.
    static bool getElfFileType(const std::string& path, int& type);
    static bool isDynElfFile(const std::string& path);
    static bool isExecElfFile(const std::string& path);
    static bool isDynOrExecElfFile(const std::string& path);

    // Value of n bytes (1 to 8) at p; any other n gives 0.
    static std::uint64_t byte_get_little_endian(const unsigned char* p, int n);
    static std::uint64_t byte_get_big_endian(const unsigned char* p, int n);

    static void getProcessesInfo(std::vector<std::shared_ptr<TProcTreeItem>>& all,
                                 std::map<int, std::shared_ptr<TProcTreeItem>>& byPid);
    static void updateProcessesInfoByKeyword(const std::string& keyword,
                                             std::vector<std::shared_ptr<TProcTreeItem>>& roots);
    static void updateProcessesInfoByKeywordInner(const std::string& keyword,
                                                  const std::shared_ptr<TProcTreeItem>& item,
                                                  int& counter);
    static void shrinkProcessInfoTreeByExeAbsPath(std::vector<std::shared_ptr<TProcTreeItem>>& children);
    static void shrinkProcessInfoTreeByExeAbsPathInner(const std::shared_ptr<TProcTreeItem>& item,
                                                       int& counter);

    static std::string getAbsolutePathForPid(int pid);

    // Inserts the paths of the ELF shared objects that the process has mapped.
    static void getOneProcPmapDynDeps(int pid, std::set<std::string>& paths);
    // The path part of one line of a maps file: from its first '/' to its end.
    static std::string mapping_name(const std::string& line);

    // Output of the file command for path; a fixed text when /usr/bin/file is
    // missing; empty on every other failure.
    static std::string getFileInfo(const char* path);
};
