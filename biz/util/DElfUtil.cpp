/*
 * Reads ELF files only far enough to collect the library names in their DT_NEEDED entries, then
 * resolves those names to paths through the loader cache and the given directories and walks the
 * whole dependency closure. process_file opens the file and caches its first bytes. process_object
 * then runs header, section, program-header and dynamic passes in that order over one Filedata,
 * whose context carries the dynamic offsets, string tables and loaded flags from one pass to the
 * next. Every file read goes through get_data, which bounds-checks with dataFits and serves ranges
 * from the cached head when it can. The 32-bit and 64-bit methods share bodies in the anonymous
 * namespace, which select field layouts by classIndex.
 */
#include "DElfUtil.h"

#include "DByteView.h"
#include "DLdCacheReader.h"
#include "DZemboUtil.h"
#include "Filedata.h"
#include "lib/fdio/fdio.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <new>
#include <unordered_set>

using namespace elflayout;

namespace {

// Printed together with __LINE__ in the message for a missing input file.
const char kSourceName[] = "DElfUtil.cpp";
const char kMissingMarker[] = "(未找到)";

// Binds a block to the file's byte order from EI_DATA, so multi-byte fields decode the same way
// whatever host is running.
DByteView viewOf(const Filedata* filedata, const TElfDataBlock& bytes)
{
    return DByteView(bytes.data(), bytes.size(), filedata->bigEndian);
}

// Reads one header field at a record's base plus the field's offset and width, so one loop serves
// both the 32-bit and the 64-bit layout tables.
std::uint64_t field(const DByteView& view, std::uint64_t base, const FieldSpec& spec)
{
    return view.unsignedAt(base + spec.offset, spec.width);
}

// Resolves sh_name through the section-header string table; the placeholder names returned on
// failure never equal ".dynamic" or ".dynstr", so lookups by name simply miss.
std::string sectionName(const Filedata* filedata, const SectionHeader& section)
{
    if (filedata->string_table.empty())
        return "<no-strings>";
    // An offset at or past the table length is rejected; get_data stores a zero byte after the
    // table, so a name that starts inside it ends inside the buffer.
    if (section.sh_name >= filedata->string_table_length)
        return "<corrupt>";
    std::string name;
    DByteView(filedata->string_table.data(), filedata->string_table.size())
        .readString(section.sh_name, name);
    return name;
}

// The checks that come before every read: a non-empty request whose size
// does not overflow and that lies inside the file. Messages only with a reason.
bool dataFits(const Filedata* filedata, std::uint64_t offset, std::uint64_t size, std::uint64_t count,
              const char* reason, std::uint64_t& amount)
{
    // A zero size or count fails silently, even when a reason is given, so an empty request never
    // reaches the allocation.
    if (size == 0 || count == 0)
        return false;
    // The first test catches a product that would wrap; the second rejects exactly UINT64_MAX,
    // because get_data allocates amount + 1. Example: size 8 and count 2^61 exceed UINT64_MAX / 8
    // = 2^61 - 1.
    if (count > UINT64_MAX / size || size * count == UINT64_MAX) {
        if (reason)
            std::fprintf(stderr, "Size overflow prevents reading %" PRIu64 " elements of size %" PRIu64 " for %s\n",
                         count, size, reason);
        return false;
    }
    amount = size * count;
    // Offset is tested first so the subtraction cannot wrap. Example: file_size 1000, offset 900,
    // amount 200 gives 200 > 100, so the read is refused.
    if (offset > filedata->file_size || amount > filedata->file_size - offset) {
        if (reason)
            std::fprintf(stderr, "Reading %" PRIu64 " bytes extends past end of file for %s\n", amount, reason);
        return false;
    }
    return true;
}

// Common body of the 32-bit and 64-bit section-header loaders.
bool loadSectionHeaders(Filedata* filedata, bool probe,
                        bool (*getData)(Filedata*, std::uint64_t, std::uint64_t, std::uint64_t,
                                        const char*, TElfDataBlock&))
{
    const FileHeader& header = filedata->file_header;
    const int cls = filedata->classIndex();
    // In probe mode only the first header is read; get_file_header uses it before e_shnum and
    // e_shstrndx have been corrected for extended numbering.
    const std::uint64_t count = probe ? 1 : header.e_shnum;
    const std::uint64_t size = kShdrSize[cls];
    // A zero entry size or count means no table, and returns false without a message.
    if (header.e_shentsize == 0 || count == 0)
        return false;
    // An entry smaller than the layout cannot hold every field. A larger one is only reported, and
    // records are still read at the built-in stride `size`, not at e_shentsize.
    if (header.e_shentsize < size) {
        if (!probe)
            std::fprintf(stderr, "The e_shentsize field in the ELF header is less than the size of an ELF section header\n");
        return false;
    }
    if (header.e_shentsize > size && !probe)
        std::printf("The e_shentsize field in the ELF header is larger than the size of an ELF section header\n");

    TElfDataBlock raw;
    // A null reason in probe mode keeps dataFits and get_data silent on failure.
    if (!getData(filedata, header.e_shoff, size, count, probe ? nullptr : "section headers", raw))
        return false;
    const DByteView view = viewOf(filedata, raw);
    std::vector<SectionHeader> sections;
    // A huge e_shnum can make resize throw; this is reported and returns false rather than
    // escaping.
    try {
        sections.resize(count);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Out of memory reading %u section headers\n", static_cast<unsigned>(count));
        return false;
    }
    const ShdrLayout& layout = kShdr[cls];
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t base = i * size;
        SectionHeader& s = sections[i];
        s.sh_name = static_cast<std::uint32_t>(field(view, base, layout.name));
        s.sh_type = static_cast<std::uint32_t>(field(view, base, layout.type));
        s.sh_flags = field(view, base, layout.flags);
        s.sh_addr = field(view, base, layout.addr);
        s.sh_offset = field(view, base, layout.offset);
        s.sh_size = field(view, base, layout.size);
        s.sh_link = static_cast<std::uint32_t>(field(view, base, layout.link));
        s.sh_info = static_cast<std::uint32_t>(field(view, base, layout.info));
        s.sh_addralign = field(view, base, layout.addralign);
        s.sh_entsize = field(view, base, layout.entsize);
        if (probe)
            continue;
        // Out-of-range sh_link and sh_info values are only reported; the values are kept as read.
        if (s.sh_link > header.e_shnum)
            std::printf("Section %u has an out of range sh_link value of %u\n",
                        static_cast<unsigned>(i), s.sh_link);
        if ((s.sh_flags & SHF_INFO_LINK) && s.sh_info > header.e_shnum)
            std::printf("Section %u has an out of range sh_info value of %u\n",
                        static_cast<unsigned>(i), s.sh_info);
    }
    // The new table replaces the old one only after all entries are parsed, so a failed load
    // leaves the previous headers and flag in place.
    filedata->section_headers.swap(sections);
    filedata->section_headers_loaded = true;
    return true;
}

// Loads the program-header table at e_phoff with the same entry-size checks as the section loader,
// but it always reports problems.
bool loadProgramHeaders(Filedata* filedata,
                        bool (*getData)(Filedata*, std::uint64_t, std::uint64_t, std::uint64_t,
                                        const char*, TElfDataBlock&))
{
    const FileHeader& header = filedata->file_header;
    const int cls = filedata->classIndex();
    const std::uint64_t count = header.e_phnum;
    const std::uint64_t size = kPhdrSize[cls];
    if (header.e_phentsize == 0 || count == 0)
        return false;
    if (header.e_phentsize < size) {
        std::fprintf(stderr, "The e_phentsize field in the ELF header is less than the size of an ELF program header\n");
        return false;
    }
    if (header.e_phentsize > size)
        std::printf("The e_phentsize field in the ELF header is larger than the size of an ELF program header\n");
    // Rejects a table whose total size would reach the file's size, before any allocation or read
    // is attempted.
    if (count * size >= filedata->file_size) {
        std::fprintf(stderr, "Too many program headers - %#x - the file is not that big\n",
                     static_cast<unsigned>(count));
        return false;
    }

    TElfDataBlock raw;
    if (!getData(filedata, header.e_phoff, size, count, "program headers", raw))
        return false;
    const DByteView view = viewOf(filedata, raw);
    std::vector<ProgramHeader> segments;
    try {
        segments.resize(count);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Out of memory reading %u program headers\n", static_cast<unsigned>(count));
        return false;
    }
    const PhdrLayout& layout = kPhdr[cls];
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t base = i * size;
        ProgramHeader& p = segments[i];
        p.p_type = static_cast<std::uint32_t>(field(view, base, layout.type));
        p.p_flags = static_cast<std::uint32_t>(field(view, base, layout.flags));
        p.p_offset = field(view, base, layout.offset);
        p.p_vaddr = field(view, base, layout.vaddr);
        p.p_paddr = field(view, base, layout.paddr);
        p.p_filesz = field(view, base, layout.filesz);
        p.p_memsz = field(view, base, layout.memsz);
        p.p_align = field(view, base, layout.align);
    }
    // Swapped in whole and flagged, so get_program_headers can return the cached table on later
    // calls.
    filedata->program_headers.swap(segments);
    filedata->program_headers_loaded = true;
    return true;
}

// Validates a symbol table and any extended-index sections linked to it without copying them;
// sectionIndex must be a valid index into section_headers.
bool loadSymbols(Filedata* filedata, unsigned int sectionIndex)
{
    const SectionHeader& section = filedata->section_headers[sectionIndex];
    const std::string name = sectionName(filedata, section);
    if (section.sh_size == 0)
        return false;
    if (section.sh_entsize == 0 || section.sh_entsize > section.sh_size) {
        std::fprintf(stderr, "Section %s has an invalid sh_entsize of 0x%" PRIx64 "\n", name.c_str(),
                     section.sh_entsize);
        return false;
    }
    if (section.sh_size > filedata->file_size) {
        std::fprintf(stderr, "Section %s has an invalid sh_size of 0x%" PRIx64 "\n", name.c_str(),
                     section.sh_size);
        return false;
    }
    // Entry count by the declared sh_entsize. Example: sh_size 100 and sh_entsize 24 give 4
    // entries; any trailing partial entry is dropped.
    const std::uint64_t number = section.sh_size / section.sh_entsize;
    // The built-in symbol size times that count may exceed sh_size by at most one byte.
    if (number * kSymSize[filedata->classIndex()] > section.sh_size + 1) {
        std::fprintf(stderr, "Size (0x%" PRIx64 ") of section %s is not a multiple of its sh_entsize (0x%" PRIx64 ")\n",
                     section.sh_size, name.c_str(), section.sh_entsize);
        return false;
    }
    // The symbols themselves are never used, only whether the table is
    // there: its bounds are checked as for a read, but it is not copied.
    std::uint64_t amount = 0;
    if (!dataFits(filedata, section.sh_offset, section.sh_size, 1, "symbols", amount))
        return false;

    bool indexSeen = false;
    // Scans every section, from last to first, for SHT_SYMTAB_SHNDX sections whose sh_link names
    // this table. A second match is reported but is still checked.
    for (std::size_t i = filedata->section_headers.size(); i-- > 0;) {
        const SectionHeader& index = filedata->section_headers[i];
        if (index.sh_type != SHT_SYMTAB_SHNDX || index.sh_link != sectionIndex)
            continue;
        if (indexSeen)
            std::fprintf(stderr, "Multiple symbol table index sections associated with the same symbol section\n");
        indexSeen = true;
        if (!dataFits(filedata, index.sh_offset, index.sh_size, 1, "symbol table section indices", amount))
            return false;
        // Each index section needs 4 bytes per symbol. Example: 10 symbols with an index sh_size
        // of 36 give 9 < 10, so the check fails.
        if (index.sh_size / 4 < number) {
            std::fprintf(stderr, "Index section %s has an sh_size of 0x%" PRIx64 " - expected 0x%" PRIx64 "\n",
                         sectionName(filedata, index).c_str(), index.sh_size, section.sh_size);
            return false;
        }
    }
    return true;
}

// Reads the dynamic entries at the file offset in dynamic_addr and stores them as (tag, value)
// pairs; a zero dynamic_size makes dataFits refuse the read.
bool loadDynamicSection(Filedata* filedata,
                        bool (*getData)(Filedata*, std::uint64_t, std::uint64_t, std::uint64_t,
                                        const char*, TElfDataBlock&))
{
    TFiledataContext& context = filedata->context;
    TElfDataBlock raw;
    if (!getData(filedata, context.dynamic_addr, context.dynamic_size, 1, "dynamic section", raw))
        return false;
    const int cls = filedata->classIndex();
    const std::uint64_t entrySize = kDynSize[cls];
    const int width = kDynFieldWidth[cls];
    const DByteView view = viewOf(filedata, raw);
    // Only whole entries count; a trailing partial entry is ignored.
    const std::uint64_t available = context.dynamic_size / entrySize;
    std::uint64_t count = 0;
    // Counts up to and including the first DT_NULL tag. Example: 10 entries available with DT_NULL
    // at index 3 gives count 4.
    while (count < available) {
        ++count;
        if (view.unsignedAt((count - 1) * entrySize, width) == DT_NULL)
            break;
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;
    try {
        entries.reserve(count);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Out of memory allocating space for %lu dynamic entries\n",
                     static_cast<unsigned long>(count));
        return false;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t base = i * entrySize;
        // Each entry holds a tag followed by a value, each `width` bytes wide; the pair stores
        // them as first and second.
        entries.emplace_back(view.unsignedAt(base, width), view.unsignedAt(base + width, width));
    }
    context.dynamic_section.swap(entries);
    // dynamic_nent always equals the size of the stored vector.
    context.dynamic_nent = count;
    return true;
}

} // namespace

// Appends the DT_NEEDED names of one file to `needed`. A true result does not mean names were
// found, so callers check whether the list grew.
bool DElfUtil::process_file(const char* file_name, std::vector<std::string>& needed)
{
    struct stat info;
    // Using stat first lets a missing file be told apart from other errors before anything is
    // opened.
    if (::stat(file_name, &info) < 0) {
        if (errno == ENOENT)
            std::fprintf(stderr, "[%s %d]'%s': No such file\n", kSourceName, __LINE__, file_name);
        else
            std::fprintf(stderr, "Could not locate '%s'.  System error message: %s\n", file_name,
                         std::strerror(errno));
        return false;
    }
    // Directories, devices and other non-regular files are refused before open.
    if (!S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "'%s' is not an ordinary file\n", file_name);
        return false;
    }

    // The nothrow allocation gives a null check instead of an exception, and unique_ptr frees the
    // structure on every return.
    std::unique_ptr<Filedata> filedata(new (std::nothrow) Filedata);
    if (!filedata) {
        std::fprintf(stderr, "Out of memory allocating file data structure\n");
        return false;
    }
    filedata->file_name = file_name;
    filedata->fd = ::open(file_name, O_RDONLY | O_CLOEXEC);
    if (filedata->fd < 0) {
        std::fprintf(stderr, "Input file '%s' is not readable.\n", file_name);
        return false;
    }
    bool result = false;
    // Caches the first sizeof(head) bytes; get_data copies any range lying wholly inside this
    // buffer instead of reading it again. Fewer than 8 bytes means the file is refused.
    filedata->head_size = fdioPreadFull(filedata->fd, filedata->head, sizeof(filedata->head), 0);
    if (filedata->head_size < 8) {
        std::fprintf(stderr, "%s: Failed to read file's magic number\n", file_name);
    } else {
        // file_size, taken from stat, is the bound that every later read is checked against.
        filedata->file_size = static_cast<std::uint64_t>(info.st_size);
        // Allocations outside get_data's own handlers may throw; catching here keeps the close
        // below on every path once the file is open.
        try {
            result = process_object(filedata.get(), needed);
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "Out of memory allocating file data's context structure\n");
            result = false;
        }
    }
    ::close(filedata->fd);
    return result;
}

// The order matters. The header fixups need the probed first section header. The section pass
// fills the string tables and dynamic_symbols_loaded. The program pass finds .dynamic through the
// loaded sections. A failed section pass is ignored, and the dynamic pass's result does not change
// the return value.
bool DElfUtil::process_object(Filedata* filedata, std::vector<std::string>& needed)
{
    if (!get_file_header(filedata))
        return false;
    if (!process_file_header(filedata))
        return false;
    process_section_headers_ex(filedata);
    if (!process_program_headers_ex(filedata))
        return false;
    process_dynamic_section_only_needed(filedata, needed);
    return true;
}

// Reads e_ident first to learn the class and byte order, then reads the rest of the header at the
// size for that class. Null reasons leave only this function's own message.
bool DElfUtil::get_file_header(Filedata* filedata)
{
    TElfDataBlock raw;
    if (!get_data(filedata, 0, kIdentSize, 1, nullptr, raw)) {
        std::fprintf(stderr, "%s: Failed to read file header\n", filedata->file_name);
        return false;
    }
    FileHeader& header = filedata->file_header;
    std::memcpy(header.e_ident, raw.data(), kIdentSize);
    // Any class byte other than ELFCLASS64 is treated as 32-bit.
    filedata->context.is_32bit_elf = header.e_ident[EI_CLASS] != ELFCLASS64;
    filedata->bigEndian = header.e_ident[EI_DATA] == ELFDATA2MSB;
    const int cls = filedata->classIndex();
    const std::uint64_t headerSize = cls ? kEhdrSize64 : kEhdrSize32;
    TElfDataBlock rest;
    if (!get_data(filedata, kIdentSize, headerSize - kIdentSize, 1, nullptr, rest)) {
        std::fprintf(stderr, "%s: Failed to read file header\n", filedata->file_name);
        return false;
    }
    // get_data leaves a trailing zero after the ident bytes; trimming it puts the remaining header
    // bytes right after the ident, so layout offsets count from 0.
    raw.resize(kIdentSize);
    raw.insert(raw.end(), rest.begin(), rest.begin() + (headerSize - kIdentSize));
    const DByteView view = viewOf(filedata, raw);
    const EhdrLayout& layout = kEhdr[cls];
    header.e_type = static_cast<std::uint16_t>(field(view, 0, layout.type));
    header.e_machine = static_cast<std::uint16_t>(field(view, 0, layout.machine));
    header.e_version = field(view, 0, layout.version);
    header.e_entry = field(view, 0, layout.entry);
    header.e_phoff = field(view, 0, layout.phoff);
    header.e_shoff = field(view, 0, layout.shoff);
    header.e_flags = field(view, 0, layout.flags);
    header.e_ehsize = static_cast<std::uint32_t>(field(view, 0, layout.ehsize));
    header.e_phentsize = static_cast<std::uint32_t>(field(view, 0, layout.phentsize));
    header.e_phnum = static_cast<std::uint32_t>(field(view, 0, layout.phnum));
    header.e_shentsize = static_cast<std::uint32_t>(field(view, 0, layout.shentsize));
    header.e_shnum = static_cast<std::uint32_t>(field(view, 0, layout.shnum));
    header.e_shstrndx = static_cast<std::uint32_t>(field(view, 0, layout.shstrndx));

    // Probes only the first section header, which process_file_header needs for extended
    // numbering; a failed probe is ignored.
    if (header.e_shoff != 0) {
        if (cls)
            get_64bit_section_headers(filedata, true);
        else
            get_32bit_section_headers(filedata, true);
    }
    return true;
}

// Checks the magic bytes, applies extended numbering from the probed header, and then drops that
// probe so the full section load starts fresh.
bool DElfUtil::process_file_header(Filedata* filedata)
{
    FileHeader& header = filedata->file_header;
    if (std::memcmp(header.e_ident, kMagic, 4) != 0) {
        std::fprintf(stderr, "Not an ELF file - it has the wrong magic bytes at the start\n");
        return false;
    }
    // The three fixups follow the ELF extended-numbering rules: PN_XNUM takes the count from
    // sh_info, a zero e_shnum takes it from sh_size, and SHN_XINDEX takes the string-table index
    // from sh_link.
    if (filedata->section_headers_loaded && !filedata->section_headers.empty()) {
        const SectionHeader& first = filedata->section_headers[0];
        if (header.e_phnum == PN_XNUM && first.sh_info != 0)
            header.e_phnum = first.sh_info;
        if (header.e_shnum == 0)
            header.e_shnum = static_cast<std::uint32_t>(first.sh_size);
        if (header.e_shstrndx == SHN_XINDEX)
            header.e_shstrndx = first.sh_link;
    }
    // An out-of-range index becomes 0, which the section pass treats as having no string table.
    if (header.e_shstrndx >= header.e_shnum)
        header.e_shstrndx = 0;
    filedata->section_headers.clear();
    filedata->section_headers_loaded = false;
    return true;
}

// Loads all section headers and the section-name table, then picks out .dynstr and the first
// dynamic symbol table and corrects known entry sizes. Its only false result comes from a failed
// header load.
bool DElfUtil::process_section_headers_ex(Filedata* filedata)
{
    const FileHeader& header = filedata->file_header;
    if (header.e_shnum == 0) {
        if (header.e_shoff != 0)
            std::printf("possibly corrupt ELF file header - it has a non-zero section header offset, but no section headers\n");
        return true;
    }
    const bool loaded = filedata->context.is_32bit_elf ? get_32bit_section_headers(filedata, false)
                                                       : get_64bit_section_headers(filedata, false);
    if (!loaded)
        return false;

    const std::vector<SectionHeader>& sections = filedata->section_headers;
    // Index 0 and empty sections are skipped. If the read fails, get_data leaves string_table
    // empty, so every name becomes "<no-strings>".
    if (header.e_shstrndx != 0 && header.e_shstrndx < sections.size()
        && sections[header.e_shstrndx].sh_size != 0) {
        const SectionHeader& strings = sections[header.e_shstrndx];
        if (get_data(filedata, strings.sh_offset, 1, strings.sh_size, "string table",
                     filedata->string_table))
            filedata->string_table_length = strings.sh_size;
    }

    const int cls = filedata->classIndex();
    TFiledataContext& context = filedata->context;
    bool dynstrSeen = false;
    bool dynsymSeen = false;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        SectionHeader& section = filedata->section_headers[i];
        std::uint64_t expected = 0;
        switch (section.sh_type) {
        // Only the first SHT_STRTAB named .dynstr is loaded, as the dynamic string table; this has
        // priority over the DT_STRTAB fallback in the dynamic pass.
        case SHT_STRTAB:
            if (sectionName(filedata, section) != ".dynstr")
                break;
            if (dynstrSeen) {
                std::fprintf(stderr, "File contains multiple dynamic string tables\n");
                break;
            }
            dynstrSeen = true;
            if (get_data(filedata, section.sh_offset, 1, section.sh_size, "dynamic strings",
                         context.dynamic_strings))
                context.dynamic_strings_length = section.sh_size;
            else
                context.dynamic_strings_length = 0;
            break;
        case SHT_DYNSYM:
            // A second dynamic symbol table keeps expected at 0, so it is neither corrected nor
            // validated.
            if (dynsymSeen) {
                std::fprintf(stderr, "File contains multiple dynamic symbol tables\n");
                break;
            }
            dynsymSeen = true;
            expected = kSymtabEntsize[cls];
            break;
        case SHT_SYMTAB:
            expected = kSymtabEntsize[cls];
            break;
        case SHT_GROUP:
            expected = kGroupEntsize[cls];
            break;
        case SHT_REL:
            expected = kRelEntsize[cls];
            break;
        case SHT_RELA:
            expected = kRelaEntsize[cls];
            break;
        default:
            break;
        }
        // A wrong sh_entsize is replaced with the expected value, so loadSymbols computes its
        // entry count from the corrected size.
        if (expected != 0 && section.sh_entsize != expected) {
            std::fprintf(stderr, "Section %d has invalid sh_entsize of %016" PRIx64 "\n",
                         static_cast<int>(i), section.sh_entsize);
            std::fprintf(stderr, "(Using the expected size of %u for the rest of this dump)\n",
                         static_cast<unsigned>(expected));
            section.sh_entsize = expected;
        }
        // dynamic_symbols_loaded only records that the table passed the bounds checks; when it is
        // false, the dynamic pass checks DT_SYMTAB instead.
        if (section.sh_type == SHT_DYNSYM && expected != 0) {
            const unsigned index = static_cast<unsigned>(i);
            context.dynamic_symbols_loaded = cls ? get_64bit_elf_symbols(filedata, index)
                                                 : get_32bit_elf_symbols(filedata, index);
        }
    }
    return true;
}

// Sets dynamic_addr and dynamic_size from the PT_DYNAMIC segment, narrowed to the .dynamic section
// when section headers are loaded.
bool DElfUtil::process_program_headers_ex(Filedata* filedata)
{
    TFiledataContext& context = filedata->context;
    const FileHeader& header = filedata->file_header;
    // Reset first, so a file without PT_DYNAMIC reaches the dynamic pass with size 0.
    context.dynamic_addr = 0;
    context.dynamic_size = 0;
    if (header.e_phnum == 0) {
        if (header.e_phoff != 0) {
            std::printf("possibly corrupt ELF header - it has a non-zero program header offset, but no program headers\n");
            return false;
        }
        return true;
    }
    // A failed load still returns true; dynamic_size stays 0 and the dynamic pass reports that
    // there is no dynamic section.
    if (!get_program_headers(filedata))
        return true;

    bool dynamicSeen = false;
    // Every PT_DYNAMIC segment is processed, so the last one sets the final bounds.
    for (const ProgramHeader& segment : filedata->program_headers) {
        if (segment.p_type != PT_DYNAMIC)
            continue;
        if (dynamicSeen)
            std::fprintf(stderr, "more than one dynamic segment\n");
        dynamicSeen = true;
        context.dynamic_addr = segment.p_offset;
        context.dynamic_size = segment.p_filesz;

        if (filedata->section_headers_loaded) {
            const int index = find_section(filedata, ".dynamic");
            if (index < 0 || filedata->section_headers[index].sh_size == 0) {
                if (!is_ia64_vms(filedata))
                    std::fprintf(stderr, "no .dynamic section in the dynamic segment\n");
                continue;
            }
            const SectionHeader& dynamic = filedata->section_headers[index];
            // A NOBITS .dynamic has no file bytes, so its size is set to 0 and the dynamic read is
            // skipped.
            if (dynamic.sh_type == SHT_NOBITS) {
                context.dynamic_size = 0;
                continue;
            }
            context.dynamic_addr = dynamic.sh_offset;
            context.dynamic_size = dynamic.sh_size;
            // These containment checks only print; the section's bounds are used either way.
            if (context.dynamic_addr < segment.p_offset
                || context.dynamic_addr - segment.p_offset > segment.p_filesz)
                std::printf("the .dynamic section is not contained within the dynamic segment\n");
            else if (context.dynamic_addr > segment.p_offset)
                std::printf("the .dynamic section is not the first section in the dynamic segment.\n");
        }
        // Bounds past the end of the file clear both values. Example: file_size 4096, addr 4000,
        // size 200 gives 200 > 96, so both are zeroed.
        if (context.dynamic_addr > filedata->file_size
            || context.dynamic_size > filedata->file_size - context.dynamic_addr) {
            std::fprintf(stderr, "the dynamic segment offset + size exceeds the size of the file\n");
            context.dynamic_addr = 0;
            context.dynamic_size = 0;
        }
    }
    return true;
}

// Loads the dynamic entries, makes sure a dynamic string table is available, and appends each
// DT_NEEDED string to `needed`.
bool DElfUtil::process_dynamic_section_only_needed(Filedata* filedata,
                                                   std::vector<std::string>& needed)
{
    TFiledataContext& context = filedata->context;
    // Every exit flushes stdout, so the printf notices come out in order with the stderr messages.
    const auto finish = [](bool value) {
        std::fflush(stdout);
        return value;
    };
    if (context.dynamic_size == 0) {
        std::printf("\nThere is no dynamic section in this file.\n");
        return finish(false);
    }
    const bool loaded = context.is_32bit_elf ? get_32bit_dynamic_section(filedata)
                                             : get_64bit_dynamic_section(filedata);
    if (!loaded)
        return finish(false);

    // Without a validated dynamic symbol table, each DT_SYMTAB address must map inside the file;
    // otherwise no names are collected.
    if (!context.dynamic_symbols_loaded) {
        for (const auto& entry : context.dynamic_section) {
            if (entry.first != DT_SYMTAB)
                continue;
            // offset_from_vma returns the address itself when no segment maps it, so the test then
            // compares the raw address with the file size.
            const std::uint64_t offset = offset_from_vma(filedata, entry.second, 0);
            if (offset > filedata->file_size) {
                std::fprintf(stderr, "Invalid DT_SYMTAB entry: %" PRIx64, offset);
                return finish(false);
            }
        }
    }

    // Falls back to DT_STRTAB when no .dynstr section was loaded. The length runs to the end of
    // the file, and each later entry replaces the earlier one. Example: file_size 10000 and offset
    // 8000 give a 2000-byte read.
    if (context.dynamic_strings.empty()) {
        bool stringsFound = false;
        for (const auto& entry : context.dynamic_section) {
            if (entry.first != DT_STRTAB)
                continue;
            const std::uint64_t offset = offset_from_vma(filedata, entry.second, 0);
            if (offset >= filedata->file_size) {
                std::fprintf(stderr, "Unable to determine the length of the dynamic string table\n");
                continue;
            }
            const std::uint64_t length = filedata->file_size - offset;
            if (stringsFound)
                std::fprintf(stderr, "Multiple dynamic string tables found\n");
            stringsFound = true;
            context.dynamic_strings.clear();
            if (get_data(filedata, offset, 1, length, "dynamic string table", context.dynamic_strings))
                context.dynamic_strings_length = length;
            else
                context.dynamic_strings_length = 0;
        }
    }

    std::uint64_t syminfoSize = 0;
    std::uint64_t syminfoOffset = 0;
    for (const auto& entry : context.dynamic_section) {
        // offset_from_vma sees the DT_SYMINSZ size only if that entry comes before DT_SYMINFO;
        // otherwise it is passed 0.
        if (entry.first == DT_SYMINENT && entry.second != 4)
            std::fprintf(stderr, "Bad value (%d) for SYMINENT entry\n", static_cast<int>(entry.second));
        else if (entry.first == DT_SYMINSZ)
            syminfoSize = entry.second;
        else if (entry.first == DT_SYMINFO)
            syminfoOffset = offset_from_vma(filedata, entry.second, syminfoSize);
    }
    if (syminfoOffset != 0 && syminfoSize != 0) {
        // A failed read of this block ends the pass with false, and no names are appended.
        if (!get_data(filedata, syminfoOffset, 1, syminfoSize, "symbol information", context.dynamic_syminfo))
            return finish(false);
    }

    std::vector<std::string> names;
    const DByteView strings(context.dynamic_strings.data(), context.dynamic_strings.size());
    // A DT_NEEDED value is an offset into the dynamic string table; offsets at or past its length
    // and empty strings are skipped.
    for (const auto& entry : context.dynamic_section) {
        if (entry.first != DT_NEEDED || context.dynamic_strings_length == 0
            || entry.second >= context.dynamic_strings_length)
            continue;
        std::string name;
        if (strings.readString(entry.second, name) && !name.empty())
            names.push_back(std::move(name));
    }
    // Names are appended in dynamic-section order, after anything already in `needed`; duplicates
    // are kept.
    needed.insert(needed.end(), names.begin(), names.end());
    return finish(true);
}

// Both widths use one body, which picks the layout from classIndex, so the 32-bit and 64-bit calls
// behave the same.
bool DElfUtil::get_32bit_section_headers(Filedata* filedata, bool probe)
{
    return loadSectionHeaders(filedata, probe, &DElfUtil::get_data);
}

bool DElfUtil::get_64bit_section_headers(Filedata* filedata, bool probe)
{
    return loadSectionHeaders(filedata, probe, &DElfUtil::get_data);
}

// Both widths use the same validation; the symbol size depends on classIndex inside loadSymbols.
bool DElfUtil::get_32bit_elf_symbols(Filedata* filedata, unsigned int sectionIndex)
{
    return loadSymbols(filedata, sectionIndex);
}

bool DElfUtil::get_64bit_elf_symbols(Filedata* filedata, unsigned int sectionIndex)
{
    return loadSymbols(filedata, sectionIndex);
}

// Returns a table that is already loaded. A failure is not cached, so each call from
// offset_from_vma tries the load again.
bool DElfUtil::get_program_headers(Filedata* filedata)
{
    if (filedata->program_headers_loaded)
        return true;
    return filedata->context.is_32bit_elf ? get_32bit_program_headers(filedata)
                                          : get_64bit_program_headers(filedata);
}

// Both widths share loadProgramHeaders, which picks its layout from classIndex.
bool DElfUtil::get_32bit_program_headers(Filedata* filedata)
{
    return loadProgramHeaders(filedata, &DElfUtil::get_data);
}

bool DElfUtil::get_64bit_program_headers(Filedata* filedata)
{
    return loadProgramHeaders(filedata, &DElfUtil::get_data);
}

// Both widths share loadDynamicSection, which picks the entry size and field width from
// classIndex.
bool DElfUtil::get_32bit_dynamic_section(Filedata* filedata)
{
    return loadDynamicSection(filedata, &DElfUtil::get_data);
}

bool DElfUtil::get_64bit_dynamic_section(Filedata* filedata)
{
    return loadDynamicSection(filedata, &DElfUtil::get_data);
}

// Linear search returning the first section whose name matches, or -1. Without a string table no
// name can match.
int DElfUtil::find_section(Filedata* filedata, const char* name)
{
    for (std::size_t i = 0; i < filedata->section_headers.size(); ++i) {
        if (sectionName(filedata, filedata->section_headers[i]) == name)
            return static_cast<int>(i);
    }
    return -1;
}

// Maps an address to a file offset through the first PT_LOAD segment covering [vma, vma + size].
// The start is rounded down by p_align, and a p_align of 0 gives mask 0, so any vma passes the
// lower bound. Example: p_vaddr 0x1010, p_align 0x1000, p_offset 0x10, p_filesz 0x2000, vma 0x1800
// gives 0x800.
std::uint64_t DElfUtil::offset_from_vma(Filedata* filedata, std::uint64_t vma, std::uint64_t size)
{
    if (!get_program_headers(filedata)) {
        std::printf("Cannot interpret virtual addresses without program headers.\n");
        return vma;
    }
    for (const ProgramHeader& segment : filedata->program_headers) {
        if (segment.p_type != PT_LOAD)
            continue;
        // Unsigned wrap-around is intended here: corrupt headers give an
        // offset that the bounded read then refuses.
        if ((segment.p_vaddr & (0 - segment.p_align)) <= vma
            && vma + size <= segment.p_vaddr + segment.p_filesz)
            return vma - segment.p_vaddr + segment.p_offset;
    }
    // An unmapped address is returned unchanged, and callers then bounds-check it as if it were an
    // offset.
    std::printf("Virtual address 0x%" PRIx64 " not located in any PT_LOAD segment.\n", vma);
    return vma;
}

// Only used to silence the missing-.dynamic message for IA-64 OpenVMS files.
bool DElfUtil::is_ia64_vms(Filedata* filedata)
{
    return filedata->file_header.e_machine == EM_IA_64
        && filedata->file_header.e_ident[EI_OSABI] == ELFOSABI_OPENVMS;
}

// Reads size × count bytes at offset into out and appends one zero byte. out is empty after any
// failure.
bool DElfUtil::get_data(Filedata* filedata, std::uint64_t offset, std::uint64_t size,
                        std::uint64_t count, const char* reason, TElfDataBlock& out)
{
    out.clear();
    std::uint64_t amount = 0;
    if (!dataFits(filedata, offset, size, count, reason, amount))
        return false;
    try {
        // The extra zero byte lets strings read from the block end inside it; views built from
        // out.size() therefore span amount + 1 bytes.
        out.resize(static_cast<std::size_t>(amount) + 1);
        out[static_cast<std::size_t>(amount)] = 0;
    } catch (const std::bad_alloc&) {
        if (reason)
            std::fprintf(stderr, "Out of memory allocating %" PRIu64 " bytes for %s\n", amount, reason);
        return false;
    }
    std::uint64_t done = 0;
    // The head buffer is used only when it holds the whole range; a range that only partly
    // overlaps it is read from the file in full.
    if (offset < filedata->head_size && amount <= filedata->head_size - offset) {
        std::memcpy(out.data(), filedata->head + offset, static_cast<std::size_t>(amount));
        done = amount;
    }
    if (done < amount)
        done += fdioPreadFull(filedata->fd, out.data() + done, static_cast<std::size_t>(amount - done),
                              static_cast<off_t>(offset + done));
    // A short read clears out, so callers never see a partly filled block.
    if (done != amount) {
        if (reason)
            std::fprintf(stderr, "Unable to read in %" PRIu64 " bytes of %s\n", amount, reason);
        out.clear();
        return false;
    }
    return true;
}

// Reads the whole loader cache file into memory and passes it to DLdCacheReader::readCache, which
// fills the two maps. A failed fstat or an empty file returns silently.
void DElfUtil::print_cache(const char* cacheFile, std::map<std::string, std::string>& nameToPath,
                           bool wantReal, std::map<std::string, std::string>& realToName)
{
    const int fd = ::open(cacheFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "Can't open cache file %s\n", cacheFile);
        return;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || info.st_size <= 0) {
        ::close(fd);
        return;
    }
    // Read into memory rather than mapped: unmapping costs far more than
    // copying a file of this size on virtualised machines, and the cache is
    // read once per analysis.
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    TElfDataBlock bytes;
    bool readable = true;
    try {
        bytes.resize(size);
    } catch (const std::bad_alloc&) {
        readable = false;
    }
    const std::size_t done = readable ? fdioPreadFull(fd, bytes.data(), size, 0) : 0;
    ::close(fd);
    if (!readable || done != size) {
        std::fprintf(stderr, "Reading of cache file failed.\n");
        return;
    }
    DLdCacheReader::readCache(DByteView(bytes.data(), size), nameToPath, wantReal, realToName);
}

namespace {

// Resolves each queued name to a path, breadth first: first through the loader cache, then through
// dynamic ELF files found in dirs. Each resolved file's needs join the queue when they are new.
void walkClosure(std::deque<std::string>& queue, std::unordered_set<std::string>& queued,
                 std::vector<std::string>& out, const std::vector<std::string>& dirs)
{
    std::map<std::string, std::string> nameToPath;
    std::map<std::string, std::string> realToName;
    // The cache is parsed again on every call; only nameToPath is used for lookups here.
    DElfUtil::print_cache("/etc/ld.so.cache", nameToPath, false, realToName);

    std::map<std::string, std::string> folderMap;
    // Directories are scanned in reverse, so for a duplicate file name the entry from the earliest
    // directory in dirs is written last and wins.
    for (auto dir = dirs.rbegin(); dir != dirs.rend(); ++dir) {
        DIR* listing = ::opendir(dir->c_str());
        if (!listing)
            continue;
        while (const struct dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string full = *dir + "/" + name;
            if (DZemboUtil::isDynElfFile(full))
                folderMap[name] = full;
        }
        ::closedir(listing);
    }

    while (!queue.empty()) {
        const std::string name = queue.front();
        queue.pop_front();
        auto found = nameToPath.find(name);
        // A loader-cache match takes priority over the directory map. An unresolved name is
        // emitted with kMissingMarker appended and is not expanded.
        if (found == nameToPath.end()) {
            found = folderMap.find(name);
            if (found == folderMap.end()) {
                out.push_back(name + kMissingMarker);
                continue;
            }
        }
        const std::string path = found->second;
        out.push_back(path);
        std::vector<std::string> needs;
        DElfUtil::process_file(path.c_str(), needs);
        for (const std::string& need : needs) {
            // `queued` holds names, not paths, and already contains the seeds, so each name is
            // expanded at most once and cycles end.
            if (queued.insert(need).second)
                queue.push_back(need);
        }
    }
}

} // namespace

// Any entries already in `out` become seeds along with the file's direct needs. `out` is then
// cleared and refilled with resolved paths, and with marked names for those that could not be
// found.
void DElfUtil::getElfFileDepsInfo(const char* file, std::vector<std::string>& out,
                                  const std::vector<std::string>& dirs)
{
    process_file(file, out);
    if (out.empty())
        return;
    std::deque<std::string> queue(out.begin(), out.end());
    std::unordered_set<std::string> queued(out.begin(), out.end());
    out.clear();
    walkClosure(queue, queued, out, dirs);
}

// Seeds the walk with the deduplicated direct needs of every file, in file order. An empty file
// list leaves `out` untouched; otherwise `out` is cleared even when no needs were found.
void DElfUtil::getElfFileDepsInfo(const std::vector<std::string>& files, std::vector<std::string>& out,
                                  const std::vector<std::string>& dirs)
{
    if (files.empty())
        return;
    std::deque<std::string> queue;
    std::unordered_set<std::string> queued;
    for (const std::string& file : files) {
        std::vector<std::string> needs;
        process_file(file.c_str(), needs);
        for (const std::string& need : needs) {
            if (queued.insert(need).second)
                queue.push_back(need);
        }
    }
    out.clear();
    if (queue.empty())
        return;
    walkClosure(queue, queued, out, dirs);
}
