#pragma once

#include "TElfDataBlock.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct Filedata;

// Reader of ELF dynamic sections and of the loader cache, and the dependency
// closure built on them. Static members only; no state between calls.
class DElfUtil
{
public:
    // Appends the DT_NEEDED names of the file, in dynamic-section order.
    // true when the file header and the program headers were processed.
    static bool process_file(const char* file_name, std::vector<std::string>& needed);

    // Adds the entries of a loader cache file to the maps; an entry already
    // present keeps its value. realToName is filled only when wantReal is set.
    static void print_cache(const char* cacheFile,
                            std::map<std::string, std::string>& nameToPath,
                            bool wantReal,
                            std::map<std::string, std::string>& realToName);

    // Breadth-first closure of the needed libraries: full paths, or the name
    // followed by "(未找到)". dirs are extra folders, the most important first.
    static void getElfFileDepsInfo(const char* file, std::vector<std::string>& out,
                                   const std::vector<std::string>& dirs);
    static void getElfFileDepsInfo(const std::vector<std::string>& files,
                                   std::vector<std::string>& out,
                                   const std::vector<std::string>& dirs);

private:
    static bool process_object(Filedata* filedata, std::vector<std::string>& needed);
    static bool get_file_header(Filedata* filedata);
    static bool process_file_header(Filedata* filedata);
    static bool process_section_headers_ex(Filedata* filedata);
    static bool process_program_headers_ex(Filedata* filedata);
    static bool process_dynamic_section_only_needed(Filedata* filedata,
                                                    std::vector<std::string>& needed);

    static bool get_32bit_section_headers(Filedata* filedata, bool probe);
    static bool get_64bit_section_headers(Filedata* filedata, bool probe);
    static bool get_32bit_elf_symbols(Filedata* filedata, unsigned int sectionIndex);
    static bool get_64bit_elf_symbols(Filedata* filedata, unsigned int sectionIndex);
    static bool get_program_headers(Filedata* filedata);
    static bool get_32bit_program_headers(Filedata* filedata);
    static bool get_64bit_program_headers(Filedata* filedata);
    static bool get_32bit_dynamic_section(Filedata* filedata);
    static bool get_64bit_dynamic_section(Filedata* filedata);

    static int find_section(Filedata* filedata, const char* name);
    static std::uint64_t offset_from_vma(Filedata* filedata, std::uint64_t vma, std::uint64_t size);
    static bool is_ia64_vms(Filedata* filedata);
    static bool get_data(Filedata* filedata, std::uint64_t offset, std::uint64_t size,
                         std::uint64_t count, const char* reason,
                         TElfDataBlock& out);
};
