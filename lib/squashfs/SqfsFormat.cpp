/*
 * Encodes and decodes the SquashFS structures field by field in little-endian order, using the
 * append helpers when writing and SqfsByteView when reading. The view keeps a position and a
 * sticky ok flag: a failed take clears it, every later take fails, and the integer readers then
 * return 0. Because of this, decoders read all fields and check ok once at the end. Decoders that
 * size something from the input, such as names, symlink targets and block lists, check that count
 * against what remains before they allocate.
 */
#include "SqfsFormat.h"

namespace sqfsfmt {

uint16_t basicType(uint16_t inodeType)
{
    // Extended types 8 to 14 sit seven above their basic ones, so InodeExtFile (9) becomes 2.
    // Types below 8 pass through unchanged.
    return inodeType >= InodeExtDir ? static_cast<uint16_t>(inodeType - 7) : inodeType;
}

void putLe16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void putLe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putLe64(std::vector<uint8_t>& out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void storeLe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void storeLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void storeLe64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string hexText(uint64_t value)
{
    // Digits are produced lowest nibble first and inserted at the front, so 255 gives "0xff". The
    // do-while loop makes 0 give "0x0" rather than an empty string.
    static const char digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value);
    return "0x" + text;
}

bool SqfsByteView::seek(size_t pos)
{
    // A position equal to the size is allowed, since it is the end. A rejected seek also clears
    // ok, and the assignment returns that false.
    if (!m_ok || pos > m_size)
        return m_ok = false;
    m_pos = pos;
    return true;
}

bool SqfsByteView::skip(size_t count)
{
    // A view with no data yields a null pointer from take even for zero bytes, so a zero count is
    // accepted on its own.
    return take(count) != nullptr || count == 0;
}

const uint8_t* SqfsByteView::take(size_t count)
{
    // Comparing against m_size - m_pos avoids overflow of m_pos + count. seek and take both keep
    // m_pos at most m_size, so the subtraction cannot wrap.
    if (!m_ok || count > m_size - m_pos) {
        m_ok = false;
        return nullptr;
    }
    const uint8_t* p = m_data + m_pos;
    m_pos += count;
    return p;
}

uint8_t SqfsByteView::u8()
{
    const uint8_t* p = take(1);
    return p ? p[0] : 0;
}

uint16_t SqfsByteView::u16()
{
    const uint8_t* p = take(2);
    return p ? static_cast<uint16_t>(p[0] | (p[1] << 8)) : 0;
}

uint32_t SqfsByteView::u32()
{
    const uint8_t* p = take(4);
    if (!p)
        return 0;
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8)
        | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t SqfsByteView::u64()
{
    // The low word is read first. If it fails, the high read fails too and the result is 0.
    const uint64_t low = u32();
    const uint64_t high = u32();
    return low | (high << 32);
}

bool SqfsByteView::bytes(size_t count, std::string& out)
{
    out.clear();
    const uint8_t* p = take(count);
    // As in skip, a zero count on an empty view fails take without being an error.
    if (!p)
        return count == 0 && m_ok;
    out.assign(reinterpret_cast<const char*>(p), count);
    return true;
}

bool SqfsByteView::bytes(size_t count, std::vector<uint8_t>& out)
{
    out.clear();
    const uint8_t* p = take(count);
    if (!p)
        return count == 0 && m_ok;
    out.assign(p, p + count);
    return true;
}

void Superblock::encode(std::vector<uint8_t>& out) const
{
    // Field order is the on-disk layout: five 32-bit, six 16-bit and eight 64-bit fields, which is
    // 20 + 12 + 64 = 96 bytes, matching kSuperblockSize.
    putLe32(out, magic);
    putLe32(out, inodeCount);
    putLe32(out, modificationTime);
    putLe32(out, blockSize);
    putLe32(out, fragmentEntryCount);
    putLe16(out, compressionId);
    putLe16(out, blockLog);
    putLe16(out, flags);
    putLe16(out, idCount);
    putLe16(out, versionMajor);
    putLe16(out, versionMinor);
    putLe64(out, rootInodeRef);
    putLe64(out, bytesUsed);
    putLe64(out, idTableStart);
    putLe64(out, xattrIdTableStart);
    putLe64(out, inodeTableStart);
    putLe64(out, directoryTableStart);
    putLe64(out, fragmentTableStart);
    putLe64(out, exportTableStart);
}

bool Superblock::decode(SqfsByteView& in)
{
    magic = in.u32();
    inodeCount = in.u32();
    modificationTime = in.u32();
    blockSize = in.u32();
    fragmentEntryCount = in.u32();
    compressionId = in.u16();
    blockLog = in.u16();
    flags = in.u16();
    idCount = in.u16();
    versionMajor = in.u16();
    versionMinor = in.u16();
    rootInodeRef = in.u64();
    bytesUsed = in.u64();
    idTableStart = in.u64();
    xattrIdTableStart = in.u64();
    inodeTableStart = in.u64();
    directoryTableStart = in.u64();
    fragmentTableStart = in.u64();
    exportTableStart = in.u64();
    return in.ok();
}

bool Superblock::isValid() const
{
    if (magic != kMagic || versionMajor != kVersionMajor || versionMinor != kVersionMinor)
        return false;
    // blockLog 12 to 20 spans 4096 to 1048576 bytes. For example, log 17 requires blockSize
    // 131072.
    if (blockLog < 12 || blockLog > 20)
        return false;
    return blockSize == (1u << blockLog);
}

void InodeHeader::encode(std::vector<uint8_t>& out) const
{
    // Sixteen bytes: four 16-bit fields and then two 32-bit ones.
    putLe16(out, inodeType);
    putLe16(out, permissions);
    putLe16(out, uidIndex);
    putLe16(out, gidIndex);
    putLe32(out, modifiedTime);
    putLe32(out, inodeNumber);
}

bool InodeHeader::decode(SqfsByteView& in)
{
    inodeType = in.u16();
    permissions = in.u16();
    uidIndex = in.u16();
    gidIndex = in.u16();
    modifiedTime = in.u32();
    inodeNumber = in.u32();
    return in.ok();
}

void DirInode::encode(std::vector<uint8_t>& out) const
{
    putLe32(out, blockIndex);
    putLe32(out, linkCount);
    putLe16(out, fileSize);
    putLe16(out, blockOffset);
    putLe32(out, parentInode);
}

bool DirInode::decode(SqfsByteView& in)
{
    blockIndex = in.u32();
    linkCount = in.u32();
    fileSize = in.u16();
    blockOffset = in.u16();
    parentInode = in.u32();
    return in.ok();
}

void DirIndexEntry::encode(std::vector<uint8_t>& out) const
{
    putLe32(out, index);
    putLe32(out, start);
    // The name length is stored minus one, so a 1-byte name writes 0. The name must therefore be
    // non-empty.
    putLe32(out, static_cast<uint32_t>(name.size() - 1));
    out.insert(out.end(), name.begin(), name.end());
}

bool DirIndexEntry::decode(SqfsByteView& in)
{
    index = in.u32();
    start = in.u32();
    const uint32_t nameSize = in.u32();
    // Names are at most 256 bytes; a larger size is corruption, not a name.
    if (!in.ok() || nameSize > 255)
        return false;
    // The stored 255 at most becomes 256 bytes.
    return in.bytes(nameSize + 1u, name);
}

void ExtDirInode::encode(std::vector<uint8_t>& out) const
{
    putLe32(out, linkCount);
    putLe32(out, fileSize);
    putLe32(out, blockIndex);
    putLe32(out, parentInode);
    // The count written comes from the vector, not from indexCount.
    putLe16(out, static_cast<uint16_t>(index.size()));
    putLe16(out, blockOffset);
    putLe32(out, xattrIndex);
    for (const DirIndexEntry& entry : index)
        entry.encode(out);
}

bool ExtDirInode::decode(SqfsByteView& in)
{
    linkCount = in.u32();
    fileSize = in.u32();
    blockIndex = in.u32();
    parentInode = in.u32();
    indexCount = in.u16();
    blockOffset = in.u16();
    xattrIndex = in.u32();
    // The index is cleared before any entry is read, so a failed decode leaves at most the entries
    // read before the failure.
    index.clear();
    if (!in.ok())
        return false;
    for (uint32_t i = 0; i < indexCount; ++i) {
        DirIndexEntry entry;
        if (!entry.decode(in))
            return false;
        index.push_back(std::move(entry));
    }
    return true;
}

uint64_t FileInode::blockCount(uint64_t size, uint32_t blockSize, bool hasFragment)
{
    if (blockSize == 0)
        return 0;
    // With a fragment the tail lives there, so only whole blocks count. Without one, a partial
    // block counts too. For example, 300000 bytes at 131072 gives 2 or 3 blocks. A zero block size
    // returns 0 rather than dividing by it.
    return hasFragment ? size / blockSize : (size + blockSize - 1) / blockSize;
}

void FileInode::encode(std::vector<uint8_t>& out) const
{
    if (extended) {
        putLe64(out, blocksStart);
        putLe64(out, fileSize);
        putLe64(out, sparse);
        putLe32(out, linkCount);
        putLe32(out, fragmentIndex);
        putLe32(out, blockOffset);
        putLe32(out, xattrIndex);
    } else {
        // The basic form keeps 32-bit start and size and puts the size after the fragment fields,
        // 16 bytes against the extended form's 40.
        putLe32(out, static_cast<uint32_t>(blocksStart));
        putLe32(out, fragmentIndex);
        putLe32(out, blockOffset);
        putLe32(out, static_cast<uint32_t>(fileSize));
    }
    for (uint32_t size : blockSizes)
        putLe32(out, size);
}

bool FileInode::decode(SqfsByteView& in, bool isExtended, uint32_t blockSize)
{
    extended = isExtended;
    if (extended) {
        blocksStart = in.u64();
        fileSize = in.u64();
        sparse = in.u64();
        linkCount = in.u32();
        fragmentIndex = in.u32();
        blockOffset = in.u32();
        xattrIndex = in.u32();
    } else {
        blocksStart = in.u32();
        fragmentIndex = in.u32();
        blockOffset = in.u32();
        fileSize = in.u32();
        // The fields the basic form lacks are given their defaults, so callers can treat both
        // forms alike after decoding.
        sparse = 0;
        linkCount = 1;
        xattrIndex = kNoXattr;
    }
    blockSizes.clear();
    if (!in.ok())
        return false;
    const uint64_t count = blockCount(fileSize, blockSize, fragmentIndex != kInvalidFragment);
    // Each size takes four bytes of the remaining metadata: a count that cannot
    // fit is corruption and must not drive an allocation.
    if (count > in.remaining() / 4)
        return false;
    blockSizes.reserve(static_cast<size_t>(count));
    // The check above guarantees every one of these reads has bytes behind it.
    for (uint64_t i = 0; i < count; ++i)
        blockSizes.push_back(in.u32());
    return in.ok();
}

void SymlinkInode::encode(std::vector<uint8_t>& out) const
{
    putLe32(out, linkCount);
    // The target is stored with a 32-bit length prefix and no terminator.
    putLe32(out, static_cast<uint32_t>(target.size()));
    out.insert(out.end(), target.begin(), target.end());
    if (extended)
        putLe32(out, xattrIndex);
}

bool SymlinkInode::decode(SqfsByteView& in, bool isExtended)
{
    extended = isExtended;
    linkCount = in.u32();
    const uint32_t size = in.u32();
    // The size is compared against the remaining bytes before it is used to copy.
    if (!in.ok() || size > in.remaining())
        return false;
    if (!in.bytes(size, target))
        return false;
    xattrIndex = extended ? in.u32() : kNoXattr;
    return in.ok();
}

uint32_t DeviceInode::encodeDevice(uint32_t major, uint32_t minor)
{
    // The minor number's low 8 bits go to bits 0 to 7, the major to bits 8 to 19, and the minor's
    // upper bits from bit 20 up. Major 8 with minor 0x123 encodes to 0x100823, and majors beyond
    // 12 bits are cut off.
    return (minor & 0xFFu) | ((major & 0xFFFu) << 8) | ((minor & ~0xFFu) << 12);
}

uint32_t DeviceInode::deviceMajor(uint32_t dev)
{
    return (dev & 0xFFF00u) >> 8;
}

uint32_t DeviceInode::deviceMinor(uint32_t dev)
{
    // This reverses encodeDevice: 0x100823 yields the low byte 0x23 plus (0x100823 >> 12) &
    // 0xFFF00 = 0x100, giving minor 0x123.
    return (dev & 0xFFu) | ((dev >> 12) & 0xFFF00u);
}

void DeviceInode::encode(std::vector<uint8_t>& out) const
{
    putLe32(out, linkCount);
    putLe32(out, device);
    if (extended)
        putLe32(out, xattrIndex);
}

bool DeviceInode::decode(SqfsByteView& in, bool isExtended)
{
    extended = isExtended;
    linkCount = in.u32();
    device = in.u32();
    xattrIndex = extended ? in.u32() : kNoXattr;
    return in.ok();
}

void IpcInode::encode(std::vector<uint8_t>& out) const
{
    putLe32(out, linkCount);
    if (extended)
        putLe32(out, xattrIndex);
}

bool IpcInode::decode(SqfsByteView& in, bool isExtended)
{
    extended = isExtended;
    linkCount = in.u32();
    xattrIndex = extended ? in.u32() : kNoXattr;
    return in.ok();
}

void DirHeader::encode(std::vector<uint8_t>& out) const
{
    // Twelve bytes, matching the writer's header size.
    putLe32(out, count);
    putLe32(out, start);
    putLe32(out, inodeNumber);
}

bool DirHeader::decode(SqfsByteView& in)
{
    count = in.u32();
    start = in.u32();
    inodeNumber = in.u32();
    return in.ok();
}

void DirEntry::encode(std::vector<uint8_t>& out) const
{
    putLe16(out, offset);
    // The signed delta is stored in two's complement, so -1 becomes 0xFFFF, and decode casts it
    // back.
    putLe16(out, static_cast<uint16_t>(inodeOffset));
    putLe16(out, type);
    putLe16(out, static_cast<uint16_t>(name.size() - 1));
    out.insert(out.end(), name.begin(), name.end());
}

bool DirEntry::decode(SqfsByteView& in)
{
    offset = in.u16();
    inodeOffset = static_cast<int16_t>(in.u16());
    type = in.u16();
    const uint16_t nameSize = in.u16();
    // A stored 255 means a 256-byte name, the largest allowed.
    if (!in.ok() || nameSize > 255)
        return false;
    return in.bytes(nameSize + 1u, name);
}

void FragmentEntry::encode(std::vector<uint8_t>& out) const
{
    // Sixteen bytes per entry, matching kFragmentEntrySize.
    putLe64(out, start);
    putLe32(out, size);
    putLe32(out, unused);
}

bool FragmentEntry::decode(SqfsByteView& in)
{
    start = in.u64();
    size = in.u32();
    unused = in.u32();
    return in.ok();
}

} // namespace sqfsfmt
