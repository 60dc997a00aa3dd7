/*
 * Holds the ELF constants and table-driven record layouts. Each two-element array is indexed by
 * Filedata::classIndex(): 0 for 32-bit files and 1 for 64-bit files. A FieldSpec gives the byte
 * offset and width of one field inside its record. A reader passes those two numbers to a byte
 * view in the file's byte order and stores the value in the widened records at the end.
 */
#pragma once

#include <cstddef>
#include <cstdint>

// ELF on-disk layout (System V gABI): sizes, field offsets and the constants
// the reader uses. Fields are decoded through DByteView in the file's byte order.
namespace elflayout {

// The two literals are joined so that the hex escape ends after 7f. The array holds the four magic
// bytes plus a NUL, and only the first 4 bytes are compared.
constexpr char kMagic[] = "\x7f" "ELF";
constexpr std::size_t kIdentSize = 16;
// These are byte positions inside e_ident.
constexpr std::size_t EI_CLASS = 4;
constexpr std::size_t EI_DATA = 5;
constexpr std::size_t EI_OSABI = 7;
constexpr unsigned ELFCLASS32 = 1;
constexpr unsigned ELFCLASS64 = 2;
constexpr unsigned ELFDATA2LSB = 1;
constexpr unsigned ELFDATA2MSB = 2;

// These are e_type values; kEhdrTypeOffset is where e_type sits in both classes.
constexpr int ET_EXEC = 2;
constexpr int ET_DYN = 3;
constexpr unsigned EM_IA_64 = 50;
constexpr unsigned ELFOSABI_OPENVMS = 13;

constexpr std::uint32_t PT_LOAD = 1;
constexpr std::uint32_t PT_DYNAMIC = 2;

constexpr std::uint32_t SHT_SYMTAB = 2;
constexpr std::uint32_t SHT_STRTAB = 3;
constexpr std::uint32_t SHT_RELA = 4;
constexpr std::uint32_t SHT_NOBITS = 8;
constexpr std::uint32_t SHT_REL = 9;
constexpr std::uint32_t SHT_DYNSYM = 11;
constexpr std::uint32_t SHT_GROUP = 17;
constexpr std::uint32_t SHT_SYMTAB_SHNDX = 18;
constexpr std::uint64_t SHF_INFO_LINK = 0x40;

constexpr std::uint64_t DT_NULL = 0;
constexpr std::uint64_t DT_NEEDED = 1;
constexpr std::uint64_t DT_STRTAB = 5;
constexpr std::uint64_t DT_SYMTAB = 6;
constexpr std::uint64_t DT_SYMINSZ = 0x6ffffdfe;
constexpr std::uint64_t DT_SYMINENT = 0x6ffffdff;
constexpr std::uint64_t DT_SYMINFO = 0x6ffffeff;

// These are escape values. When the header's program header count or string-table section index
// equals 0xffff, the real number is kept in the first section header.
constexpr std::uint32_t PN_XNUM = 0xffff;
constexpr std::uint32_t SHN_XINDEX = 0xffff;

// File header: 52 bytes (32-bit) or 64 bytes (64-bit), identification first.
constexpr std::size_t kEhdrSize32 = 52;
constexpr std::size_t kEhdrSize64 = 64;
constexpr std::size_t kEhdrTypeOffset = 16;

struct FieldSpec
{
    std::size_t offset;
    int width;
};

// Offsets and widths per class: index 0 is 32-bit, 1 is 64-bit.
struct EhdrLayout
{
    FieldSpec type, machine, version, entry, phoff, shoff, flags, ehsize, phentsize, phnum,
        shentsize, shnum, shstrndx;
};
// e_entry is 4 bytes at offset 24 in a 32-bit header and 8 bytes at offset 24 in a 64-bit one.
// Every later 64-bit field is shifted accordingly, while type, machine and version sit at the same
// place in both classes.
constexpr EhdrLayout kEhdr[2] = {
    {{16, 2}, {18, 2}, {20, 4}, {24, 4}, {28, 4}, {32, 4}, {36, 4}, {40, 2}, {42, 2}, {44, 2},
     {46, 2}, {48, 2}, {50, 2}},
    {{16, 2}, {18, 2}, {20, 4}, {24, 8}, {32, 8}, {40, 8}, {48, 4}, {52, 2}, {54, 2}, {56, 2},
     {58, 2}, {60, 2}, {62, 2}},
};

constexpr std::size_t kShdrSize[2] = {40, 64};
struct ShdrLayout
{
    FieldSpec name, type, flags, addr, offset, size, link, info, addralign, entsize;
};
constexpr ShdrLayout kShdr[2] = {
    {{0, 4}, {4, 4}, {8, 4}, {12, 4}, {16, 4}, {20, 4}, {24, 4}, {28, 4}, {32, 4}, {36, 4}},
    {{0, 4}, {4, 4}, {8, 8}, {16, 8}, {24, 8}, {32, 8}, {40, 4}, {44, 4}, {48, 8}, {56, 8}},
};

constexpr std::size_t kPhdrSize[2] = {32, 56};
struct PhdrLayout
{
    FieldSpec type, flags, offset, vaddr, paddr, filesz, memsz, align;
};
// p_flags sits at offset 24, after p_memsz, in a 32-bit header but at offset 4 in a 64-bit one.
// The table therefore names each field instead of relying on its position.
constexpr PhdrLayout kPhdr[2] = {
    {{0, 4}, {24, 4}, {4, 4}, {8, 4}, {12, 4}, {16, 4}, {20, 4}, {28, 4}},
    {{0, 4}, {4, 4}, {8, 8}, {16, 8}, {24, 8}, {32, 8}, {40, 8}, {48, 8}},
};

constexpr std::size_t kDynSize[2] = {8, 16};
// A dynamic entry is a tag and a value of this width each: 2 x 4 = 8 bytes or 2 x 8 = 16 bytes,
// matching kDynSize.
constexpr int kDynFieldWidth[2] = {4, 8};
constexpr std::size_t kSymSize[2] = {16, 24};

// Expected sh_entsize of checked section kinds, 32-bit / 64-bit.
constexpr std::size_t kSymtabEntsize[2] = {16, 24};
// Group sections hold 4-byte words in both classes.
constexpr std::size_t kGroupEntsize[2] = {4, 4};
constexpr std::size_t kRelEntsize[2] = {8, 16};
// Rela entries add an addend to the rel fields: 8 + 4 = 12 bytes and 16 + 8 = 24 bytes.
constexpr std::size_t kRelaEntsize[2] = {12, 24};

// Decoded records, every field widened.
struct SectionHeader
{
    std::uint32_t sh_name = 0;
    std::uint32_t sh_type = 0;
    std::uint64_t sh_flags = 0;
    std::uint64_t sh_addr = 0;
    std::uint64_t sh_offset = 0;
    std::uint64_t sh_size = 0;
    std::uint32_t sh_link = 0;
    std::uint32_t sh_info = 0;
    std::uint64_t sh_addralign = 0;
    std::uint64_t sh_entsize = 0;
};

struct ProgramHeader
{
    std::uint32_t p_type = 0;
    std::uint32_t p_flags = 0;
    std::uint64_t p_offset = 0;
    std::uint64_t p_vaddr = 0;
    std::uint64_t p_paddr = 0;
    std::uint64_t p_filesz = 0;
    std::uint64_t p_memsz = 0;
    std::uint64_t p_align = 0;
};

struct FileHeader
{
    // The identification bytes are kept as read; the other fields hold decoded numbers.
    unsigned char e_ident[kIdentSize] = {};
    std::uint16_t e_type = 0;
    std::uint16_t e_machine = 0;
    std::uint64_t e_version = 0;
    std::uint64_t e_entry = 0;
    std::uint64_t e_phoff = 0;
    std::uint64_t e_shoff = 0;
    std::uint64_t e_flags = 0;
    std::uint32_t e_ehsize = 0;
    std::uint32_t e_phentsize = 0;
    std::uint32_t e_phnum = 0;
    std::uint32_t e_shentsize = 0;
    std::uint32_t e_shnum = 0;
    std::uint32_t e_shstrndx = 0;
};

} // namespace elflayout
