#pragma once

// SquashFS 4.0 on-disk structures, shared by the image writer and the readers.
// Every structure is little-endian with fixed-width fields; each has an
// encode() that appends its exact bytes and a decode() that reads them through
// the bounds-checked SqfsByteView. Nothing here allocates threads or uses Qt.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sqfsfmt {

constexpr uint32_t kMagic = 0x73717368; // "hsqs" on disk
constexpr uint16_t kVersionMajor = 4;
constexpr uint16_t kVersionMinor = 0;
constexpr uint32_t kSuperblockSize = 96;
constexpr uint32_t kDefaultBlockSize = 131072;
constexpr uint16_t kDefaultBlockLog = 17;
constexpr uint32_t kMetadataSize = 8192;          // uncompressed size of one metadata block
constexpr uint16_t kMetadataUncompressed = 0x8000; // bit in a metadata block header
constexpr uint32_t kDataUncompressed = 0x01000000; // bit in a data block size word
constexpr uint32_t kInvalidFragment = 0xFFFFFFFFu;
constexpr uint32_t kNoXattr = 0xFFFFFFFFu;
constexpr uint64_t kInvalidTable = 0xFFFFFFFFFFFFFFFFull;
constexpr uint32_t kDirEntriesPerHeader = 256;
constexpr uint32_t kPadding = 4096;

enum Compressor : uint16_t {
    CompressorGzip = 1,
    CompressorLzma = 2,
    CompressorLzo = 3,
    CompressorXz = 4,
    CompressorLz4 = 5,
    CompressorZstd = 6,
};

enum SuperFlags : uint16_t {
    FlagUncompressedInodes = 0x0001,
    FlagUncompressedData = 0x0002,
    FlagCheck = 0x0004,
    FlagUncompressedFragments = 0x0008,
    FlagNoFragments = 0x0010,
    FlagAlwaysFragments = 0x0020,
    FlagDuplicates = 0x0040,
    FlagExportable = 0x0080,
    FlagUncompressedXattrs = 0x0100,
    FlagNoXattrs = 0x0200,
    FlagCompressorOptions = 0x0400,
    FlagUncompressedIds = 0x0800,
};

enum InodeType : uint16_t {
    InodeDir = 1,
    InodeFile = 2,
    InodeSymlink = 3,
    InodeBlockDev = 4,
    InodeCharDev = 5,
    InodeFifo = 6,
    InodeSocket = 7,
    InodeExtDir = 8,
    InodeExtFile = 9,
    InodeExtSymlink = 10,
    InodeExtBlockDev = 11,
    InodeExtCharDev = 12,
    InodeExtFifo = 13,
    InodeExtSocket = 14,
};

// The basic type (1..7) that a directory entry records for an inode type.
uint16_t basicType(uint16_t inodeType);

// A reference to an inode or a metadata position: block start (relative to the
// table) in the upper 48 bits, offset inside the uncompressed block in the low 16.
inline uint64_t makeRef(uint64_t blockStart, uint16_t offset) { return (blockStart << 16) | offset; }
inline uint64_t refBlock(uint64_t ref) { return ref >> 16; }
inline uint16_t refOffset(uint64_t ref) { return static_cast<uint16_t>(ref & 0xFFFF); }

// Little-endian appenders.
void putLe16(std::vector<uint8_t>& out, uint16_t v);
void putLe32(std::vector<uint8_t>& out, uint32_t v);
void putLe64(std::vector<uint8_t>& out, uint64_t v);
void storeLe16(uint8_t* p, uint16_t v);
void storeLe32(uint8_t* p, uint32_t v);
void storeLe64(uint8_t* p, uint64_t v);
// "0x" and the value in lower-case hex digits, for messages about positions.
std::string hexText(uint64_t value);

// The one accessor through which untrusted bytes are read. Every get checks
// the remaining length first; after any failed read ok() is false and every
// further read fails too, so a decoder may check once at its end.
class SqfsByteView {
public:
    SqfsByteView() = default;
    SqfsByteView(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool ok() const { return m_ok; }
    size_t position() const { return m_pos; }
    size_t size() const { return m_size; }
    size_t remaining() const { return m_ok ? m_size - m_pos : 0; }
    const uint8_t* data() const { return m_data; }

    bool seek(size_t pos);
    bool skip(size_t count);
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    uint64_t u64();
    // Copies count bytes; returns false (and leaves out empty) past the end.
    bool bytes(size_t count, std::string& out);
    bool bytes(size_t count, std::vector<uint8_t>& out);
    // A pointer to count bytes at the current position, or nullptr past the end.
    const uint8_t* take(size_t count);

private:
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_pos = 0;
    bool m_ok = true;
};

struct Superblock {
    uint32_t magic = kMagic;
    uint32_t inodeCount = 0;
    uint32_t modificationTime = 0;
    uint32_t blockSize = kDefaultBlockSize;
    uint32_t fragmentEntryCount = 0;
    uint16_t compressionId = CompressorXz;
    uint16_t blockLog = kDefaultBlockLog;
    uint16_t flags = 0;
    uint16_t idCount = 0;
    uint16_t versionMajor = kVersionMajor;
    uint16_t versionMinor = kVersionMinor;
    uint64_t rootInodeRef = 0;
    uint64_t bytesUsed = 0;
    uint64_t idTableStart = 0;
    uint64_t xattrIdTableStart = kInvalidTable;
    uint64_t inodeTableStart = 0;
    uint64_t directoryTableStart = 0;
    uint64_t fragmentTableStart = kInvalidTable;
    uint64_t exportTableStart = kInvalidTable;

    void encode(std::vector<uint8_t>& out) const;
    bool decode(SqfsByteView& in);
    // Magic, version 4.0, a power-of-two block size from 4 KiB to 1 MiB that
    // matches blockLog. The caller checks table positions against its file.
    bool isValid() const;
};

// The 16 bytes every inode starts with.
struct InodeHeader {
    uint16_t inodeType = 0;
    uint16_t permissions = 0; // mode bits without the file type
    uint16_t uidIndex = 0;
    uint16_t gidIndex = 0;
    uint32_t modifiedTime = 0;
    uint32_t inodeNumber = 0;

    void encode(std::vector<uint8_t>& out) const;
    bool decode(SqfsByteView& in);
};

struct DirInode { // type 1
    uint32_t blockIndex = 0;  // start of the listing's metadata block, relative to the directory table
    uint32_t linkCount = 0;
    uint16_t fileSize = 0;    // listing size + 3
    uint16_t blockOffset = 0;
    uint32_t parentInode = 0;

    void encode(std::vector<uint8_t>& out) const;
    bool decode(SqfsByteView& in);
};

struct DirIndexEntry {
    uint32_t index = 0; // byte offset of the header inside the listing
    uint32_t start = 0; // metadata block start of that header, relative to the directory table
    std::string name;   // first name under that header

    void encode(std::vector<uint8_t>& out) const;
    bool decode(SqfsByteView& in);
};

struct ExtDirInode { // type 8
    uint32_t linkCount = 0;
    uint32_t fileSize = 0;
    uint32_t blockIndex = 0;
    uint32_t parentInode = 0;
    uint16_t indexCount = 0;
    uint16_t blockOffset = 0;
    uint32_t xattrIndex = kNoXattr;
    std::vector<DirIndexEntry> index;

    void encode(std::vector<uint8_t>& out) const;
    bool decode(SqfsByteView& in);
};

// Regular files, basic (type 2) and extended (type 9) alike; encode() writes
// the basic form when `extended` is false.
struct FileInode {
    bool extended = false;
    uint64_t blocksStart = 0;
    uint64_t fileSize = 0;
    uint64_t sparse = 0;          // extended only
    uint32_t linkCount = 1;       // extended only
    uint32_t fragmentIndex = kInvalidFragment;
    uint32_t blockOffset = 0;     // offset of the tail inside its fragment block
    uint32_t xattrIndex = kNoXattr; // extended only
    std::vector<uint32_t> blockSizes;

    // Number of full or partial data blocks for fileSize and blockSize.
    static uint64_t blockCount(uint64_t fileSize, uint32_t blockSize, bool hasFragment);
    void encode(std::vector<uint8_t>& out) const;
    bool decode(SqfsByteView& in, bool isExtended, uint32_t blockSize);
};

// Symlinks, basic (3) and extended (10).
struct SymlinkInode {
    bool extended = false;
    uint32_t linkCount = 1;
    std::string target;
    uint32_t xattrIndex = kNoXattr;

    void encode(std::vector<uint8_t>& out) const;
    bool decode(SqfsByteView& in, bool isExtended);
};

// Block and character devices, basic (4, 5) and extended (11, 12).
struct DeviceInode {
    bool extended = false;
    uint32_t linkCount = 1;
    uint32_t device = 0; // encoded as the kernel's new_encode_dev()
    uint32_t xattrIndex = kNoXattr;

    static uint32_t encodeDevice(uint32_t major, uint32_t minor);
    static uint32_t deviceMajor(uint32_t device);
    static uint32_t deviceMinor(uint32_t device);
    void encode(std::vector<uint8_t>& out) const;
    bool decode(SqfsByteView& in, bool isExtended);
};

// Fifos and sockets, basic (6, 7) and extended (13, 14).
struct IpcInode {
    bool extended = false;
    uint32_t linkCount = 1;
    uint32_t xattrIndex = kNoXattr;

    void encode(std::vector<uint8_t>& out) const;
    bool decode(SqfsByteView& in, bool isExtended);
};

struct DirHeader {
    uint32_t count = 0;       // entries that follow, minus one
    uint32_t start = 0;       // metadata block of their inodes, relative to the inode table
    uint32_t inodeNumber = 0; // base for the entries' inode number deltas

    void encode(std::vector<uint8_t>& out) const;
    bool decode(SqfsByteView& in);
};

struct DirEntry {
    uint16_t offset = 0;      // inode offset inside the header's metadata block
    int16_t inodeOffset = 0;  // inode number minus the header's
    uint16_t type = 0;        // basic inode type
    std::string name;         // stored as size - 1

    void encode(std::vector<uint8_t>& out) const;
    bool decode(SqfsByteView& in);
};

struct FragmentEntry {
    uint64_t start = 0;
    uint32_t size = 0; // on-disk size, kDataUncompressed set when stored raw
    uint32_t unused = 0;

    void encode(std::vector<uint8_t>& out) const;
    bool decode(SqfsByteView& in);
};
constexpr uint32_t kFragmentEntrySize = 16;

// Metadata block header: the stored size, with kMetadataUncompressed when raw.
inline uint16_t metadataHeader(uint16_t storedSize, bool compressed)
{
    return compressed ? storedSize : static_cast<uint16_t>(storedSize | kMetadataUncompressed);
}

} // namespace sqfsfmt
