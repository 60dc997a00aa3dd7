/*
 * Reads an xz-compressed SquashFS 4.0 image from a file or from memory. openSource() checks the
 * superblock, sets the bounds of separate metadata readers for the inode table, the directory
 * table and the lookup tables, and loads the id table. readInode() and listDirectory() decode
 * single inodes and listings; lookup() and walk() build on them to follow a path or visit the
 * whole tree. readFile() hands a file's data to a sink, with holes passed as null data. Data
 * blocks are decoded inline or on a shared SqfsBlockRing, and fragment blocks are cached in
 * SqfsFragmentStore. Failures record a message through fail() and return false.
 */
#include "SqfsImageReader.h"

#include "SqfsBlockRing.h"
#include "SqfsFragmentStore.h"
#include "SqfsFragmentTable.h"
#include "SqfsIdTable.h"
#include "SqfsImageSource.h"
#include "SqfsLookupTableReader.h"
#include "SqfsMetadataReader.h"
#include "SqfsXzBlockDecoder.h"

#include <algorithm>
#include <unordered_set>

namespace sqfsfmt {

namespace {
constexpr uint32_t kDataSizeMask = SqfsBlockDecoder::kSizeMask;
// Basic and extended file inodes: bytes before the block list.
constexpr size_t kFileInodeFixed = 16 + 16;
constexpr size_t kExtFileInodeFixed = 16 + 40;
// Largest inode the reader decodes: the block list of a 1 TiB file in the
// usual 128 KiB blocks. A longer list, which a small image can claim through
// well-compressed sparse words, is taken as corrupt rather than decoded.
constexpr size_t kMaxInodeBytes = 32u << 20;

// Basic and extended directory inodes name their listing alike; the stored
// size counts 3 bytes more than the listing holds.
template <typename Directory>
bool takeListing(const Directory& dir, SqfsInode& out)
{
    out.linkCount = dir.linkCount;
    out.listingBlock = dir.blockIndex;
    out.listingOffset = dir.blockOffset;
    // A stored size under 3 would wrap the unsigned subtraction below, so such a directory is
    // refused.
    if (dir.fileSize < 3)
        return false;
    out.listingSize = dir.fileSize - 3u;
    return true;
}

bool validName(const std::string& name)
{
    // Accepts only a single path component: no empty name, no "." or "..", and no '/' or NUL
    // anywhere in it.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
        && name.find('\0') == std::string::npos;
}
} // namespace

bool SqfsTreeVisitor::leave(const std::string&, const SqfsInode&)
{
    // By default the walk continues after each directory's contents.
    return true;
}

// The three metadata readers share one source and one decoder but get separate bounds, which
// openSource() sets.
SqfsImageReader::SqfsImageReader()
    : m_source(new SqfsImageSource), m_decoder(new SqfsXzBlockDecoder),
      m_inodes(new SqfsMetadataReader(*m_source, *m_decoder)),
      m_directories(new SqfsMetadataReader(*m_source, *m_decoder)),
      m_tables(new SqfsMetadataReader(*m_source, *m_decoder)),
      m_blocks(new SqfsBlockDecoder(*m_source, kDefaultBlockSize)), m_ids(new SqfsIdTable),
      m_fragmentStore(new SqfsFragmentStore(kDefaultBlockSize))
{
}

SqfsImageReader::~SqfsImageReader() = default;

bool SqfsImageReader::fail(const std::string& message)
{
    m_error = message;
    return false;
}

void SqfsImageReader::close()
{
    m_source->close();
    m_inodes->setBounds(0, 0);
    m_directories->setBounds(0, 0);
    m_tables->setBounds(0, 0);
    // The decoding threads end with the image; a later read starts them anew.
    m_ring.reset();
    // Replacing the id table and superblock means a failed open keeps nothing of the previous
    // image.
    m_superblock = Superblock();
    m_ids.reset(new SqfsIdTable);
    m_fragmentStore->reset(kDefaultBlockSize);
    m_open = false;
}

bool SqfsImageReader::open(const std::string& path, uint64_t offset)
{
    // Closing first leaves the reader closed, with m_open false, when this open fails.
    close();
    std::string error;
    if (!m_source->openFile(path, offset, error))
        return fail(error);
    return openSource();
}

bool SqfsImageReader::openMemory(const uint8_t* data, size_t size)
{
    close();
    m_source->openMemory(data, size);
    return openSource();
}

bool SqfsImageReader::openSource()
{
    uint8_t bytes[kSuperblockSize];
    if (m_source->available() < kSuperblockSize || !m_source->read(0, kSuperblockSize, bytes))
        return fail("the image is too short to hold a superblock");
    SqfsByteView view(bytes, sizeof bytes);
    Superblock& sb = m_superblock;
    // The superblock decode and the magic are checked before any other field is trusted for
    // bounds.
    if (!sb.decode(view) || sb.magic != kMagic)
        return fail("no SquashFS superblock (\"hsqs\") at the image start");
    if (!sb.isValid())
        return fail("not a SquashFS 4.0 image, or an invalid block size");
    if (sb.compressionId != CompressorXz)
        return fail("the image is not xz-compressed");
    // bytesUsed becomes the end for every table check below and for the source's image size.
    if (sb.bytesUsed < kSuperblockSize || sb.bytesUsed > m_source->available())
        return fail("the image is truncated: it needs " + std::to_string(sb.bytesUsed) + " bytes, the file holds "
            + std::to_string(m_source->available()));
    const uint64_t end = sb.bytesUsed;
    // With no fragment entries, the fragment table start is never read, so it is not checked.
    const bool fragmentsOk = sb.fragmentEntryCount == 0
        ? true
        : (sb.fragmentTableStart != kInvalidTable && sb.fragmentTableStart < end);
    // The inode table must start after the superblock and before the directory table, which may
    // reach bytesUsed at most. These bounds feed the setBounds() calls below.
    if (sb.inodeTableStart < kSuperblockSize || sb.inodeTableStart >= end || sb.directoryTableStart < sb.inodeTableStart
        || sb.directoryTableStart > end || sb.idTableStart >= end || !fragmentsOk)
        return fail("a table of the image lies outside it");
    m_source->setImageSize(end);
    m_inodes->setBounds(sb.inodeTableStart, sb.directoryTableStart);
    m_directories->setBounds(sb.directoryTableStart, end);
    m_tables->setBounds(0, end);
    m_blockBuffer.reserve(sb.blockSize);
    m_blocks->setBlockSize(sb.blockSize);
    // The store's block bound follows the image's block size; for example, 128 KiB blocks allow
    // 192 kept blocks.
    m_fragmentStore->reset(sb.blockSize);
    if (!loadIdTable())
        return false;
    // m_open is set only after the id table loads, so a half-read image refuses every later read.
    m_open = true;
    return true;
}

bool SqfsImageReader::loadIdTable()
{
    SqfsLookupTableReader table(*m_source, *m_tables, m_superblock.idTableStart, m_superblock.idCount, 4);
    if (!m_ids->read(table))
        return fail("the id table is corrupt or lies outside the image");
    return true;
}

bool SqfsImageReader::lookupId(uint16_t index, uint32_t& id)
{
    // fail() records the message and returns false, so the whole expression is false only for an
    // index outside the table.
    return m_ids->idAt(index, id) || fail("an inode names an owner outside the id table");
}

bool SqfsImageReader::readRoot(SqfsInode& out)
{
    return readInode(m_superblock.rootInodeRef, out);
}

bool SqfsImageReader::readInode(uint64_t ref, SqfsInode& out)
{
    if (!m_open)
        return fail("no image is open");
    const uint64_t block = refBlock(ref);
    const uint32_t offset = refOffset(ref);
    // The offset addresses a byte inside one decoded metadata block, so it must be less than that
    // block's size.
    if (offset >= kMetadataSize)
        return fail("inode reference " + hexText(ref) + " is invalid");

    // An inode's length shows only while it is decoded, so decode what the
    // table offers and offer more while the inode runs on.
    std::vector<uint8_t> bytes;
    // wanted doubles from 256 bytes (256, 512, 1024, and so on). readAvailable() may return fewer
    // bytes when the table ends.
    for (size_t wanted = 256;; wanted *= 2) {
        bytes.clear();
        if (!m_inodes->readAvailable(block, offset, wanted, bytes))
            return fail("the inode table is corrupt near " + hexText(ref));
        SqfsByteView view(bytes.data(), bytes.size());
        // out is reset on each pass so that fields from a failed partial decode do not carry into
        // the next.
        out = SqfsInode();
        out.ref = ref;
        bool decoded = out.header.decode(view);
        if (decoded) {
            switch (out.header.inodeType) {
            case InodeDir: {
                DirInode dir;
                decoded = dir.decode(view) && takeListing(dir, out);
                break;
            }
            case InodeExtDir: {
                ExtDirInode dir;
                decoded = dir.decode(view) && takeListing(dir, out);
                break;
            }
            case InodeFile:
            case InodeExtFile:
                decoded = out.file.decode(view, out.header.inodeType == InodeExtFile, m_superblock.blockSize);
                out.linkCount = out.file.linkCount;
                break;
            case InodeSymlink:
            case InodeExtSymlink: {
                SymlinkInode link;
                decoded = link.decode(view, out.header.inodeType == InodeExtSymlink);
                out.linkCount = link.linkCount;
                out.symlinkTarget = link.target;
                break;
            }
            case InodeBlockDev:
            case InodeCharDev:
            case InodeExtBlockDev:
            case InodeExtCharDev: {
                DeviceInode device;
                // The extended device layout is chosen by comparing the type with InodeExtDir, as
                // is the IPC layout below.
                decoded = device.decode(view, out.header.inodeType >= InodeExtDir);
                out.linkCount = device.linkCount;
                out.device = device.device;
                break;
            }
            case InodeFifo:
            case InodeSocket:
            case InodeExtFifo:
            case InodeExtSocket: {
                IpcInode ipc;
                decoded = ipc.decode(view, out.header.inodeType >= InodeExtDir);
                out.linkCount = ipc.linkCount;
                break;
            }
            default:
                return fail("inode " + hexText(ref) + " has the unknown type " + std::to_string(out.header.inodeType));
            }
        }
        if (decoded)
            break;
        // A short read means the table has nothing more to offer, and past the cap the inode is
        // taken as corrupt, so either ends the loop.
        if (bytes.size() < wanted || wanted >= kMaxInodeBytes)
            return fail("inode " + hexText(ref) + " is truncated or corrupt");
        // A file's length follows from its size: ask for exactly that much
        // once, rather than for ever more of the table.
        const bool extendedFile = out.header.inodeType == InodeExtFile;
        // For example, a basic file inode with a list of 512 blocks needs 32 + 2048 = 2080 bytes.
        // wanted becomes 1040, and the loop's doubling asks for exactly 2080.
        if (out.header.inodeType == InodeFile || extendedFile) {
            const uint64_t fixed = extendedFile ? kExtFileInodeFixed : kFileInodeFixed;
            const uint64_t count = FileInode::blockCount(out.file.fileSize, m_superblock.blockSize,
                out.file.fragmentIndex != kInvalidFragment);
            // If the bytes already held that length and still failed to decode, more would not
            // help. The count is checked against the cap before it is multiplied.
            if (bytes.size() < fixed || count > (kMaxInodeBytes - fixed) / 4 || fixed + count * 4 <= bytes.size())
                return fail("inode " + hexText(ref) + " is truncated or corrupt");
            wanted = static_cast<size_t>(fixed + count * 4) / 2; // doubled by the loop
        }
    }
    out.kind = basicType(out.header.inodeType);
    // A fragment index must lie inside the table, and the tail must start inside one block.
    if (out.isRegularFile() && out.file.fragmentIndex != kInvalidFragment
        && (out.file.fragmentIndex >= m_superblock.fragmentEntryCount || out.file.blockOffset >= m_superblock.blockSize))
        return fail("inode " + hexText(ref) + " names a fragment outside the fragment table");
    if (out.isSymlink() && (out.symlinkTarget.empty() || out.symlinkTarget.find('\0') != std::string::npos))
        return fail("symlink inode " + hexText(ref) + " has an invalid target");
    // uid and gid are resolved last, so out holds real ids only when the whole inode is accepted.
    return lookupId(out.header.uidIndex, out.uid) && lookupId(out.header.gidIndex, out.gid);
}

bool SqfsImageReader::listDirectory(const SqfsInode& directory, std::vector<SqfsDirectoryEntry>& out)
{
    out.clear();
    if (!m_open)
        return fail("no image is open");
    if (!directory.isDirectory())
        return fail("inode " + hexText(directory.ref) + " is not a directory");
    // A listing size of 0, from a stored size of exactly 3, is an empty directory.
    if (directory.listingSize == 0)
        return true;
    std::vector<uint8_t> bytes;
    uint64_t block = directory.listingBlock;
    uint32_t offset = directory.listingOffset;
    if (!m_directories->read(block, offset, directory.listingSize, bytes))
        return fail("the listing of directory inode " + hexText(directory.ref) + " lies outside the directory table");
    SqfsByteView view(bytes.data(), bytes.size());
    while (view.remaining() > 0) {
        DirHeader header;
        // A header's count is one less than the number of entries that follow it, hence the <=
        // loop below. Counts at or above kDirEntriesPerHeader are refused.
        if (!header.decode(view) || header.count >= kDirEntriesPerHeader)
            return fail("the listing of directory inode " + hexText(directory.ref) + " is corrupt");
        for (uint32_t i = 0; i <= header.count; ++i) {
            DirEntry entry;
            // Listings name only the basic types, from InodeDir to InodeSocket.
            if (!entry.decode(view) || entry.type < InodeDir || entry.type > InodeSocket)
                return fail("the listing of directory inode " + hexText(directory.ref) + " is corrupt");
            if (!validName(entry.name))
                return fail("directory inode " + hexText(directory.ref) + " holds an invalid entry name");
            SqfsDirectoryEntry item;
            item.name = std::move(entry.name);
            // makeRef joins the header's metadata block start with the entry's offset into the
            // reference that readInode() takes.
            item.inodeRef = makeRef(header.start, entry.offset);
            item.inodeNumber = header.inodeNumber + static_cast<uint32_t>(static_cast<int32_t>(entry.inodeOffset));
            item.kind = entry.type;
            out.push_back(std::move(item));
        }
    }
    return true;
}

bool SqfsImageReader::lookup(const std::string& path, SqfsInode& out)
{
    if (!readRoot(out))
        return false;
    size_t start = 0;
    // Running while start <= size and skipping empty names ignores leading, doubled and trailing
    // slashes. An empty path or "/" yields the root, and "a//b/" visits a and then b.
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string name = path.substr(start, slash - start);
        start = slash + 1;
        if (name.empty())
            continue;
        std::vector<SqfsDirectoryEntry> entries;
        // listDirectory() refuses a non-directory, so a path that runs through a file fails there.
        if (!listDirectory(out, entries))
            return false;
        auto found = std::find_if(entries.begin(), entries.end(),
            [&name](const SqfsDirectoryEntry& entry) { return entry.name == name; });
        if (found == entries.end())
            return fail("no entry " + path + " in the image");
        const uint64_t ref = found->inodeRef;
        if (!readInode(ref, out))
            return false;
    }
    return true;
}

void SqfsImageReader::setDecodeThreads(unsigned threads)
{
    // Changing the thread count drops the ring, so the next decodeRing() builds one with the new
    // count.
    threads = std::max(1u, std::min(threads, kMaxDecodeThreads));
    if (threads != m_threads)
        m_ring.reset();
    m_threads = threads;
}

unsigned SqfsImageReader::decodeThreads() const
{
    return m_threads;
}

std::shared_ptr<SqfsBlockRing> SqfsImageReader::decodeRing()
{
    // The ring is built on first use with the current thread count and block size.
    if (!m_ring)
        m_ring = std::make_shared<SqfsBlockRing>(*m_blocks, m_threads, m_superblock.blockSize);
    return m_ring;
}

SqfsBlockList SqfsImageReader::blockList(const SqfsInode& file) const
{
    return SqfsBlockList(file, *m_blocks, m_superblock.blockSize, m_source->imageSize());
}

bool SqfsImageReader::readBlocks(const SqfsInode& file, const DataSink& sink, const BlockSource& source)
{
    SqfsBlockList blocks = blockList(file);
    SqfsBlockList::Block block;
    // Runs of sparse blocks merge into one hole. For example, two sparse 128 KiB blocks from 0
    // become a single sink(0, nullptr, 262144).
    uint64_t holeStart = 0;
    uint64_t hole = 0;
    std::string error;
    while (blocks.next(block)) {
        if (block.sparse()) {
            if (hole == 0)
                holeStart = block.start;
            hole += block.length;
            continue;
        }
        // A pending hole is flushed before the next data, so the sink sees positions in increasing
        // order.
        if (hole != 0 && !sink(holeStart, nullptr, static_cast<size_t>(hole)))
            return fail("the file's data could not be stored");
        hole = 0;
        if (!source(block.position, block.sizeWord, block.length, m_blockBuffer, error))
            return fail(error);
        if (!sink(block.start, m_blockBuffer.data(), block.length))
            return fail("the file's data could not be stored");
    }
    // next() returning false ends the loop both at the end of the list and on an error; error()
    // tells the two apart.
    if (!blocks.error().empty())
        return fail(blocks.error());
    // A file that ends in sparse blocks still reports its final hole.
    if (hole != 0 && !sink(holeStart, nullptr, static_cast<size_t>(hole)))
        return fail("the file's data could not be stored");
    return true;
}

bool SqfsImageReader::readFragmentTail(const SqfsInode& file, const std::vector<uint8_t>& fragment,
    const DataSink& sink)
{
    const uint64_t start = SqfsBlockList::fragmentStart(file, m_superblock.blockSize);
    const uint64_t tail = file.file.fileSize - start;
    SqfsByteView view(fragment.data(), fragment.size());
    // skip() followed by take() keeps the tail inside the decoded fragment, so a blockOffset plus
    // tail past its end fails.
    const uint8_t* bytes = view.skip(file.file.blockOffset) ? view.take(static_cast<size_t>(tail)) : nullptr;
    if (!bytes)
        return fail("inode " + hexText(file.ref) + " reaches past the end of its fragment");
    if (!sink(start, bytes, static_cast<size_t>(tail)))
        return fail("the file's data could not be stored");
    return true;
}

bool SqfsImageReader::readFragment(uint32_t index, FragmentEntry& out)
{
    SqfsLookupTableReader table(*m_source, *m_tables, m_superblock.fragmentTableStart,
        m_superblock.fragmentEntryCount, kFragmentEntrySize);
    if (!SqfsFragmentTable::readEntry(table, index, out))
        return fail("the fragment table is corrupt");
    // A fragment block is never empty, nor larger than a data block.
    if ((out.size & kDataSizeMask) == 0 || !m_blocks->validWord(out.size))
        return fail("the fragment table gives fragment block " + std::to_string(index) + " an invalid size");
    return true;
}

bool SqfsImageReader::fragmentBlock(uint32_t index, uint64_t& position, uint32_t& sizeWord)
{
    if (!m_open)
        return fail("no image is open");
    // The index is checked against the superblock before the lookup table is read.
    if (index >= m_superblock.fragmentEntryCount)
        return fail("fragment block " + std::to_string(index) + " lies outside the fragment table");
    FragmentEntry entry;
    if (!readFragment(index, entry))
        return false;
    position = entry.start;
    sizeWord = entry.size;
    return true;
}

bool SqfsImageReader::loadFragmentBlock(uint32_t index, const std::vector<uint8_t>*& out)
{
    // A block kept in the store is used without reading the table or decoding again.
    out = m_fragmentStore->find(index);
    if (out)
        return true;
    FragmentEntry entry;
    if (!readFragment(index, entry))
        return false;
    SqfsBlockDecoder::Block block;
    block.position = entry.start;
    block.sizeWord = entry.size;
    // The member buffer is lent to the decoder and taken back whether or not decoding succeeds, so
    // its capacity is reused across loads.
    block.data.swap(m_fragmentBuffer);
    const bool decoded = m_blocks->decode(*m_decoder, block, m_scratch);
    m_fragmentBuffer.swap(block.data);
    if (!decoded)
        return fail(block.error);
    // keep() takes the bytes by swap when the store has room. Otherwise out points at
    // m_fragmentBuffer, which the next fragment load overwrites.
    out = m_fragmentStore->keep(index, m_fragmentBuffer);
    if (!out)
        out = &m_fragmentBuffer;
    return true;
}

bool SqfsImageReader::readFile(const SqfsInode& file, const DataSink& sink)
{
    if (!m_open)
        return fail("no image is open");
    if (!file.isRegularFile())
        return fail("inode " + hexText(file.ref) + " is not a regular file");
    // The pool serves a file of more than one block, unless a holder has
    // blocks of its own in it. Whatever happens, it is left empty.
    std::shared_ptr<SqfsBlockRing> ring;
    // Only a file of several blocks, read with more than one thread, uses the ring.
    if (m_threads > 1 && file.file.blockSizes.size() > 1) {
        ring = decodeRing();
        // A ring that still holds blocks of another holder is left alone, and this file decodes
        // inline.
        if (!ring->empty())
            ring.reset();
    }
    // The destructor clears the ring on every return path, including failures midway, so no issued
    // blocks remain in it.
    struct Drain {
        SqfsBlockRing* ring;
        ~Drain()
        {
            if (ring)
                ring->clear();
        }
    } drain{ring.get()};
    // Blocks are issued to the ring ahead of the one being stored, up to
    // the first block that readBlocks() will refuse.
    SqfsBlockList ahead = blockList(file);
    // ahead walks its own copy of the block list, issuing non-sparse blocks in the same order
    // readBlocks() consumes them, until the ring is full.
    auto issueAhead = [&]() {
        SqfsBlockList::Block block;
        while (!ring->full() && ahead.next(block)) {
            if (!block.sparse())
                ring->issue(block.position, block.sizeWord, block.length);
        }
    };
    const bool read = readBlocks(file, sink,
        [&](uint64_t position, uint32_t word, size_t length, std::vector<uint8_t>& data, std::string& error) {
            // With a ring, the arguments are not used: the block was already issued from ahead,
            // and take() hands back decoded bytes.
            if (ring) {
                issueAhead();
                return ring->take(data, error);
            }
            SqfsBlockDecoder::Block block;
            block.position = position;
            block.sizeWord = word;
            // The expected length lets the decoder check the decoded size against the block list.
            block.expected = length;
            block.data.swap(data);
            const bool decoded = m_blocks->decode(*m_decoder, block, m_scratch);
            data.swap(block.data);
            error.swap(block.error);
            return decoded;
        });
    if (!read)
        return false;
    // The fragment tail follows the full blocks and is read only after all of them were stored.
    if (!SqfsBlockList::hasFragment(file, m_superblock.blockSize))
        return true;
    const std::vector<uint8_t>* fragment = nullptr;
    return loadFragmentBlock(file.file.fragmentIndex, fragment) && readFragmentTail(file, *fragment, sink);
}

bool SqfsImageReader::storedBytes(const SqfsInode& file, uint64_t& bytes)
{
    // The result counts the bytes of non-sparse blocks plus the fragment tail, that is, every byte
    // not stored as a hole.
    bytes = 0;
    if (!file.isRegularFile())
        return fail("inode " + hexText(file.ref) + " is not a regular file");
    SqfsBlockList blocks = blockList(file);
    SqfsBlockList::Block block;
    while (blocks.next(block)) {
        if (!block.sparse())
            bytes += block.length;
    }
    if (!blocks.error().empty())
        return fail(blocks.error());
    if (SqfsBlockList::hasFragment(file, m_superblock.blockSize))
        bytes += file.file.fileSize - SqfsBlockList::fragmentStart(file, m_superblock.blockSize);
    return true;
}

bool SqfsImageReader::readFile(const SqfsInode& file, std::vector<uint8_t>& contents, uint64_t maxSize)
{
    contents.clear();
    // The size is checked before any data is read, so an oversized file costs no decoding.
    if (file.isRegularFile() && file.file.fileSize > maxSize)
        return fail("inode " + hexText(file.ref) + " is larger than " + std::to_string(maxSize) + " bytes");
    return readFile(file, [&contents](uint64_t position, const uint8_t* data, size_t length) {
        // Resizing to the chunk's position places the end where the chunk starts. Data is then
        // appended, or a hole appends zeros of its length.
        contents.resize(static_cast<size_t>(position));
        if (data)
            contents.insert(contents.end(), data, data + length);
        else
            contents.resize(contents.size() + length, 0);
        return true;
    });
}

bool SqfsImageReader::walk(SqfsTreeVisitor& visitor)
{
    SqfsInode root;
    if (!readRoot(root))
        return false;
    if (!root.isDirectory())
        return fail("the root inode is not a directory");
    // visited holds the references of directories already entered, which the walk uses to refuse a
    // directory reached twice.
    std::unordered_set<uint64_t> visited;
    std::string path;
    return walkDirectory(visitor, path, root, 0, visited);
}

// path is the directory's path, grown by each entry's name while it is
// visited and cut back after, so that a deep tree holds one path, not one
// per level.
bool SqfsImageReader::walkDirectory(SqfsTreeVisitor& visitor, std::string& path, const SqfsInode& directory,
    int depth, std::unordered_set<uint64_t>& visitedDirectories)
{
    if (depth >= kMaxDepth)
        return fail("directories are nested deeper than " + std::to_string(kMaxDepth) + " levels");
    // A directory reached a second time, through a loop or a second link, is refused, so the
    // recursion always ends.
    if (!visitedDirectories.insert(directory.ref).second)
        return fail("directory inode " + hexText(directory.ref) + " is reached twice");

    std::vector<SqfsDirectoryEntry> entries;
    if (!listDirectory(directory, entries))
        return false;
    const size_t length = path.size();
    for (const SqfsDirectoryEntry& entry : entries) {
        SqfsInode inode;
        if (!readInode(entry.inodeRef, inode))
            return false;
        // The entry's type and the inode's kind must agree, or the entry is refused.
        if (inode.kind != entry.kind)
            return fail("the entry " + entry.name + " disagrees with its inode's type");
        // The root's children get no leading slash: for example, "etc" and then "etc/passwd".
        if (length != 0)
            path += '/';
        path += entry.name;
        if (!visitor.enter(path, entry, inode))
            return fail("stopped at " + path);
        // A subdirectory is walked between enter() and leave(), with path holding its name.
        if (inode.isDirectory() && !walkDirectory(visitor, path, inode, depth + 1, visitedDirectories))
            return false;
        if (inode.isDirectory() && !visitor.leave(path, inode))
            return fail("stopped at " + path);
        // path is cut back to the parent's length before the next entry.
        path.resize(length);
    }
    return true;
}

} // namespace sqfsfmt
