#pragma once

// Where an ELF file ends: the end of its section header table, which the
// linker and strip place last. An installer's image starts right there.

#include <cstdint>
#include <string>

class DElfFileEnd {
public:
    // Reads the ELF header at the start of the open file fd and stores the end
    // of the section header table in end. False, with a reason, when fd holds
    // no little-endian ELF file or the table lies outside the file.
    static bool find(int fd, uint64_t& end, std::string& error);
};
