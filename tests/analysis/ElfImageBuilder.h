#pragma once

#include <QByteArray>

#include <cstdint>
#include <string>
#include <vector>

// Builds small ELF images for the tests: a header, a PT_LOAD and a PT_DYNAMIC
// segment, a dynamic string table and, optionally, section headers.
class ElfImageBuilder
{
public:
    struct Spec
    {
        bool is64 = true;
        bool bigEndian = false;
        int type = 3;
        std::vector<std::string> needed;
        // Extra DT_NEEDED values used as raw string-table offsets.
        std::vector<std::uint64_t> rawNeededOffsets;
        bool withSections = true;
        bool withDynamic = true;
    };

    static QByteArray build(const Spec& spec);
    static bool write(const QString& path, const Spec& spec);
};
