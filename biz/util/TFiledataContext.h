/*
 * Collects what is read from a file's dynamic section, its dynamic strings and its syminfo, along
 * with the class flag that Filedata::classIndex turns into a layout index.
 */
#pragma once

#include "TElfDataBlock.h"

#include <cstdint>
#include <utility>
#include <vector>

// Per-file reading state that Filedata owns; every member starts empty.
struct TFiledataContext
{
    bool is_32bit_elf = false;
    TElfDataBlock dynamic_strings;
    std::uint64_t dynamic_strings_length = 0;
    bool dynamic_symbols_loaded = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> dynamic_section;
    std::uint64_t dynamic_nent = 0;
    std::uint64_t dynamic_addr = 0;
    std::uint64_t dynamic_size = 0;
    TElfDataBlock dynamic_syminfo;
};
