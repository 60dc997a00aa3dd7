#pragma once

#include "ElfLayout.h"
#include "TFiledataContext.h"

#include <cstdint>
#include <vector>

// The state of one file while DElfUtil::process_file reads it.
struct Filedata
{
    const char* file_name = nullptr;
    int fd = -1;
    std::uint64_t file_size = 0;
    // The first bytes of the file, read once when it is opened; reads that
    // fall inside them are served from here instead of the file.
    unsigned char head[64] = {};
    std::uint64_t head_size = 0;
    bool bigEndian = false;
    elflayout::FileHeader file_header;
    std::vector<elflayout::SectionHeader> section_headers;
    bool section_headers_loaded = false;
    std::vector<elflayout::ProgramHeader> program_headers;
    bool program_headers_loaded = false;
    TElfDataBlock string_table;
    std::uint64_t string_table_length = 0;
    TFiledataContext context;

    int classIndex() const { return context.is_32bit_elf ? 0 : 1; }
};
