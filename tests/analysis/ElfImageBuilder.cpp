/*
 * Builds a minimal ELF image in memory from a Spec: class, byte order, file type, needed library
 * names, raw needed offsets, and optionally a dynamic segment and section headers. Writer puts
 * integers at byte offsets with the chosen width and byte order, growing the array as needed.
 * build first lays the parts out one after another (header, program headers, .dynstr, .dynamic,
 * .shstrtab, section headers) and then fills each part. write saves the result to a file.
 */
#include "ElfImageBuilder.h"

#include <QFile>

namespace {

class Writer
{
public:
    Writer(bool is64, bool bigEndian) : is64(is64), bigEndian(bigEndian) {}

    // Writes width bytes of value at offset at: 0x0102 with width 2 becomes 01 02 in big-endian
    // and 02 01 in little-endian.
    void put(QByteArray& out, std::uint64_t at, std::uint64_t value, int width) const
    {
        if (out.size() < static_cast<int>(at + width))
            out.resize(static_cast<int>(at + width));
        for (int i = 0; i < width; ++i) {
            const int shift = bigEndian ? 8 * (width - 1 - i) : 8 * i;
            out[static_cast<int>(at + i)] = static_cast<char>((value >> shift) & 0xff);
        }
    }
    // A word that is 4 bytes in 32-bit files and 8 in 64-bit ones.
    void word(QByteArray& out, std::uint64_t at, std::uint64_t value) const
    {
        put(out, at, value, is64 ? 8 : 4);
    }

    bool is64;
    bool bigEndian;
};

// Virtual addresses are kBase plus the file offset, so each address maps straight back to a file
// position.
constexpr std::uint64_t kBase = 0x10000;

} // namespace

QByteArray ElfImageBuilder::build(const Spec& spec)
{
    const Writer w(spec.is64, spec.bigEndian);
    // Sizes of the ELF header, program header, section header and dynamic entry for 64-bit and
    // 32-bit files, as the ELF format defines them.
    const std::uint64_t ehSize = spec.is64 ? 64 : 52;
    const std::uint64_t phSize = spec.is64 ? 56 : 32;
    const std::uint64_t shSize = spec.is64 ? 64 : 40;
    const std::uint64_t dynEntry = spec.is64 ? 16 : 8;
    const int phCount = spec.withDynamic ? 2 : 1;

    // The string table starts with one zero byte, so the first name lands at offset 1; each name's
    // offset is recorded for its DT_NEEDED entry.
    QByteArray dynstr(1, '\0');
    std::vector<std::uint64_t> neededOffsets;
    for (const std::string& name : spec.needed) {
        neededOffsets.push_back(static_cast<std::uint64_t>(dynstr.size()));
        dynstr.append(name.c_str(), static_cast<int>(name.size()));
        dynstr.append('\0');
    }
    // Raw offsets are added after the real names without any check, so a DT_NEEDED value may point
    // anywhere, including past the table.
    for (std::uint64_t raw : spec.rawNeededOffsets)
        neededOffsets.push_back(raw);
    // The names start at offsets 1 (.dynstr), 9 (.dynamic) and 18 (.shstrtab); those offsets are
    // the section names used below.
    const QByteArray shstrtab("\0.dynstr\0.dynamic\0.shstrtab\0", 28);

    // Example, 64-bit with a dynamic segment and one name "liba.so": dynstr is at 64+2*56=176 and
    // is 9 bytes long; dynOff=(185+7)&~7=192; the 4 entries take 64 bytes, so shstrOff=256;
    // shOff=(284+7)&~7=288; total=288+4*64=544.
    const std::uint64_t dynstrOff = ehSize + phSize * phCount;
    const std::uint64_t dynOff = (dynstrOff + dynstr.size() + 7) & ~std::uint64_t(7);
    // Three entries more than the names: DT_STRTAB, DT_STRSZ and the closing DT_NULL.
    const std::uint64_t dynCount = spec.withDynamic ? neededOffsets.size() + 3 : 0;
    const std::uint64_t dynSize = dynCount * dynEntry;
    const std::uint64_t shstrOff = dynOff + dynSize;
    const std::uint64_t shOff = (shstrOff + shstrtab.size() + 7) & ~std::uint64_t(7);
    const int shCount = spec.withSections ? 4 : 0;
    const std::uint64_t total = shOff + shSize * shCount;

    // The array starts zero-filled, so fields never set (entry point, flags, section 0) stay zero.
    QByteArray out(static_cast<int>(total), '\0');
    out[0] = 0x7f;
    out[1] = 'E';
    out[2] = 'L';
    out[3] = 'F';
    // Ident bytes: class (2 for 64-bit), data encoding (2 for big-endian) and version 1.
    out[4] = spec.is64 ? 2 : 1;
    out[5] = spec.bigEndian ? 2 : 1;
    out[6] = 1;
    w.put(out, 16, static_cast<std::uint64_t>(spec.type), 2);
    // e_machine is 62 (x86-64) for 64-bit files and 3 (i386) for 32-bit ones; e_version is 1.
    w.put(out, 18, spec.is64 ? 62 : 3, 2);
    w.put(out, 20, 1, 4);
    // e_phoff comes right after the e_entry field, which stays zero; e_shoff is 0 when there are
    // no sections.
    const std::uint64_t afterEntry = spec.is64 ? 32 : 28;
    w.word(out, afterEntry, ehSize);
    w.word(out, afterEntry + (spec.is64 ? 8 : 4), spec.withSections ? shOff : 0);
    const std::uint64_t sizes = spec.is64 ? 52 : 40;
    w.put(out, sizes, ehSize, 2);
    w.put(out, sizes + 2, phSize, 2);
    w.put(out, sizes + 4, static_cast<std::uint64_t>(phCount), 2);
    w.put(out, sizes + 6, shSize, 2);
    w.put(out, sizes + 8, static_cast<std::uint64_t>(shCount), 2);
    // e_shstrndx 3 names .shstrtab as the section-name table.
    w.put(out, sizes + 10, spec.withSections ? 3 : 0, 2);

    // Field order differs by class: flags follow the type in 64-bit headers but come after the
    // sizes in 32-bit ones. Flags 6 mean read and write, file and memory sizes are equal, and the
    // physical address repeats the virtual one.
    const auto putSegment = [&](std::uint64_t at, std::uint32_t type, std::uint64_t offset,
                                std::uint64_t size, std::uint64_t align) {
        w.put(out, at, type, 4);
        if (spec.is64) {
            w.put(out, at + 4, 6, 4);
            w.put(out, at + 8, offset, 8);
            w.put(out, at + 16, kBase + offset, 8);
            w.put(out, at + 24, kBase + offset, 8);
            w.put(out, at + 32, size, 8);
            w.put(out, at + 40, size, 8);
            w.put(out, at + 48, align, 8);
        } else {
            w.put(out, at + 4, offset, 4);
            w.put(out, at + 8, kBase + offset, 4);
            w.put(out, at + 12, kBase + offset, 4);
            w.put(out, at + 16, size, 4);
            w.put(out, at + 20, size, 4);
            w.put(out, at + 24, 6, 4);
            w.put(out, at + 28, align, 4);
        }
    };
    // One PT_LOAD segment maps the whole file from offset 0; PT_DYNAMIC points at the dynamic
    // table.
    putSegment(ehSize, 1, 0, total, 0x1000);
    if (spec.withDynamic)
        putSegment(ehSize + phSize, 2, dynOff, dynSize, 8);

    // The string table is written even when there is no dynamic segment.
    out.replace(static_cast<int>(dynstrOff), dynstr.size(), dynstr);
    if (spec.withDynamic) {
        std::uint64_t at = dynOff;
        // Each entry is a tag word then a value word; dynEntry / 2 is the word size.
        const auto putDyn = [&](std::uint64_t tag, std::uint64_t value) {
            w.word(out, at, tag);
            w.word(out, at + dynEntry / 2, value);
            at += dynEntry;
        };
        // Entries in order: one DT_NEEDED per offset, then DT_STRTAB with the table's address,
        // DT_STRSZ and DT_NULL.
        for (std::uint64_t offset : neededOffsets)
            putDyn(1, offset);
        putDyn(5, kBase + dynstrOff);
        putDyn(10, static_cast<std::uint64_t>(dynstr.size()));
        putDyn(0, 0);
    }
    out.replace(static_cast<int>(shstrOff), shstrtab.size(), shstrtab);

    if (spec.withSections) {
        // Section 0 stays zero as the null section; sh_addr is kBase + offset except for offset 0,
        // and alignment is 1.
        const auto putSection = [&](int index, std::uint32_t name, std::uint32_t type,
                                    std::uint64_t offset, std::uint64_t size, std::uint32_t link,
                                    std::uint64_t entsize) {
            const std::uint64_t at = shOff + shSize * static_cast<std::uint64_t>(index);
            w.put(out, at, name, 4);
            w.put(out, at + 4, type, 4);
            if (spec.is64) {
                w.put(out, at + 16, offset ? kBase + offset : 0, 8);
                w.put(out, at + 24, offset, 8);
                w.put(out, at + 32, size, 8);
                w.put(out, at + 40, link, 4);
                w.put(out, at + 48, 1, 8);
                w.put(out, at + 56, entsize, 8);
            } else {
                w.put(out, at + 12, offset ? kBase + offset : 0, 4);
                w.put(out, at + 16, offset, 4);
                w.put(out, at + 20, size, 4);
                w.put(out, at + 24, link, 4);
                w.put(out, at + 32, 1, 4);
                w.put(out, at + 36, entsize, 4);
            }
        };
        putSection(1, 1, 3, dynstrOff, static_cast<std::uint64_t>(dynstr.size()), 0, 0);
        if (spec.withDynamic)
            putSection(2, 9, 6, dynOff, dynSize, 1, dynEntry);
        putSection(3, 18, 3, shstrOff, static_cast<std::uint64_t>(shstrtab.size()), 0, 0);
    }
    return out;
}

// Truncates any existing file; returns false when opening fails or fewer bytes are written than
// built.
bool ElfImageBuilder::write(const QString& path, const Spec& spec)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = build(spec);
    return file.write(bytes) == bytes.size();
}
