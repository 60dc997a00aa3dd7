#include "SqfsImageReader.h"

#include "SqfsImageSource.h"
#include "SqfsMetadataReader.h"
#include "SqfsXzBlockDecoder.h"

#include <algorithm>
#include <thread>
#include <unordered_set>

namespace sqfsfmt {

namespace {
constexpr uint32_t kDataSizeMask = 0x00FFFFFFu;
constexpr size_t kFragmentCacheSize = 16;
// Largest inode the reader decodes: the block list of a 128 TiB file.
constexpr size_t kMaxInodeBytes = 1u << 30;

std::string hex(uint64_t value)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value);
    return "0x" + text;
}

// Basic and extended directory inodes name their listing alike; the stored
// size counts 3 bytes more than the listing holds.
template <typename Directory>
bool takeListing(const Directory& dir, SqfsInode& out)
{
    out.linkCount = dir.linkCount;
    out.listingBlock = dir.blockIndex;
    out.listingOffset = dir.blockOffset;
    if (dir.fileSize < 3)
        return false;
    out.listingSize = dir.fileSize - 3u;
    return true;
}

bool validName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
        && name.find('\0') == std::string::npos;
}
} // namespace

bool SqfsTreeVisitor::leave(const std::string&, const SqfsInode&)
{
    return true;
}

SqfsImageReader::SqfsImageReader()
    : m_source(new SqfsImageSource), m_decoder(new SqfsXzBlockDecoder),
      m_inodes(new SqfsMetadataReader(*m_source, *m_decoder)),
      m_directories(new SqfsMetadataReader(*m_source, *m_decoder)),
      m_tables(new SqfsMetadataReader(*m_source, *m_decoder))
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
    m_superblock = Superblock();
    m_ids.clear();
    m_fragments.clear();
    m_open = false;
}

bool SqfsImageReader::open(const std::string& path, uint64_t offset)
{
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
    if (!sb.decode(view) || sb.magic != kMagic)
        return fail("no SquashFS superblock (\"hsqs\") at the image start");
    if (!sb.isValid())
        return fail("not a SquashFS 4.0 image, or an invalid block size");
    if (sb.compressionId != CompressorXz)
        return fail("the image is not xz-compressed");
    if (sb.bytesUsed < kSuperblockSize || sb.bytesUsed > m_source->available())
        return fail("the image is truncated: it needs " + std::to_string(sb.bytesUsed) + " bytes, the file holds "
            + std::to_string(m_source->available()));
    const uint64_t end = sb.bytesUsed;
    const bool fragmentsOk = sb.fragmentEntryCount == 0
        ? true
        : (sb.fragmentTableStart != kInvalidTable && sb.fragmentTableStart < end);
    if (sb.inodeTableStart < kSuperblockSize || sb.inodeTableStart >= end || sb.directoryTableStart < sb.inodeTableStart
        || sb.directoryTableStart > end || sb.idTableStart >= end || !fragmentsOk)
        return fail("a table of the image lies outside it");
    m_source->setImageSize(end);
    m_inodes->setBounds(sb.inodeTableStart, sb.directoryTableStart);
    m_directories->setBounds(sb.directoryTableStart, end);
    m_tables->setBounds(0, end);
    m_blockBuffer.reserve(sb.blockSize);
    if (!loadIdTable())
        return false;
    m_open = true;
    return true;
}

bool SqfsImageReader::loadIdTable()
{
    const uint64_t total = uint64_t(m_superblock.idCount) * 4;
    const uint64_t blocks = (total + kMetadataSize - 1) / kMetadataSize;
    std::vector<uint8_t> lookup(static_cast<size_t>(blocks * 8));
    if (!m_source->read(m_superblock.idTableStart, lookup.size(), lookup.data()))
        return fail("the id table lies outside the image");
    SqfsByteView lookupView(lookup.data(), lookup.size());
    std::vector<uint8_t> bytes;
    for (uint64_t i = 0; i < blocks; ++i) {
        uint64_t block = lookupView.u64();
        uint32_t offset = 0;
        const size_t length = static_cast<size_t>(std::min<uint64_t>(kMetadataSize, total - i * kMetadataSize));
        if (!m_tables->read(block, offset, length, bytes))
            return fail("the id table is corrupt");
    }
    SqfsByteView idView(bytes.data(), bytes.size());
    m_ids.clear();
    for (uint32_t i = 0; i < m_superblock.idCount; ++i)
        m_ids.push_back(idView.u32());
    return true;
}

bool SqfsImageReader::lookupId(uint16_t index, uint32_t& id)
{
    if (index >= m_ids.size())
        return fail("an inode names an owner outside the id table");
    id = m_ids[index];
    return true;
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
    if (offset >= kMetadataSize)
        return fail("inode reference " + hex(ref) + " is invalid");

    // An inode's length shows only while it is decoded, so decode what the
    // table offers and offer more while the inode runs on.
    std::vector<uint8_t> bytes;
    for (size_t wanted = 256;; wanted *= 2) {
        bytes.clear();
        if (!m_inodes->readAvailable(block, offset, wanted, bytes))
            return fail("the inode table is corrupt near " + hex(ref));
        SqfsByteView view(bytes.data(), bytes.size());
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
                return fail("inode " + hex(ref) + " has the unknown type " + std::to_string(out.header.inodeType));
            }
        }
        if (decoded)
            break;
        if (bytes.size() < wanted || wanted >= kMaxInodeBytes)
            return fail("inode " + hex(ref) + " is truncated or corrupt");
    }
    out.kind = basicType(out.header.inodeType);
    if (out.isRegularFile() && out.file.fragmentIndex != kInvalidFragment
        && (out.file.fragmentIndex >= m_superblock.fragmentEntryCount || out.file.blockOffset >= m_superblock.blockSize))
        return fail("inode " + hex(ref) + " names a fragment outside the fragment table");
    if (out.isSymlink() && (out.symlinkTarget.empty() || out.symlinkTarget.find('\0') != std::string::npos))
        return fail("symlink inode " + hex(ref) + " has an invalid target");
    return lookupId(out.header.uidIndex, out.uid) && lookupId(out.header.gidIndex, out.gid);
}

bool SqfsImageReader::listDirectory(const SqfsInode& directory, std::vector<SqfsDirectoryEntry>& out)
{
    out.clear();
    if (!m_open)
        return fail("no image is open");
    if (!directory.isDirectory())
        return fail("inode " + hex(directory.ref) + " is not a directory");
    if (directory.listingSize == 0)
        return true;
    std::vector<uint8_t> bytes;
    uint64_t block = directory.listingBlock;
    uint32_t offset = directory.listingOffset;
    if (!m_directories->read(block, offset, directory.listingSize, bytes))
        return fail("the listing of directory inode " + hex(directory.ref) + " lies outside the directory table");
    SqfsByteView view(bytes.data(), bytes.size());
    while (view.remaining() > 0) {
        DirHeader header;
        if (!header.decode(view) || header.count >= kDirEntriesPerHeader)
            return fail("the listing of directory inode " + hex(directory.ref) + " is corrupt");
        for (uint32_t i = 0; i <= header.count; ++i) {
            DirEntry entry;
            if (!entry.decode(view) || entry.type < InodeDir || entry.type > InodeSocket)
                return fail("the listing of directory inode " + hex(directory.ref) + " is corrupt");
            if (!validName(entry.name))
                return fail("directory inode " + hex(directory.ref) + " holds an invalid entry name");
            SqfsDirectoryEntry item;
            item.name = std::move(entry.name);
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
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string name = path.substr(start, slash - start);
        start = slash + 1;
        if (name.empty())
            continue;
        std::vector<SqfsDirectoryEntry> entries;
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

bool SqfsImageReader::readDataBlock(uint64_t position, uint32_t sizeWord, size_t expected, std::vector<uint8_t>& out)
{
    std::string error;
    return decodeDataBlock(*m_decoder, position, sizeWord, expected, m_blockBuffer, out, error) || fail(error);
}

bool SqfsImageReader::decodeDataBlock(SqfsXzBlockDecoder& decoder, uint64_t position, uint32_t sizeWord,
    size_t expected, std::vector<uint8_t>& scratch, std::vector<uint8_t>& out, std::string& error) const
{
    const uint32_t stored = sizeWord & kDataSizeMask;
    const bool raw = (sizeWord & kDataUncompressed) != 0;
    if ((sizeWord & ~(kDataSizeMask | kDataUncompressed)) != 0 || stored == 0 || stored > m_superblock.blockSize) {
        error = "a data block at " + hex(position) + " has an invalid size";
        return false;
    }
    if (raw) {
        out.resize(stored);
        if (expected != 0 && stored != expected) {
            error = "a data block at " + hex(position) + " has the wrong length";
            return false;
        }
        if (!m_source->read(position, stored, out.data())) {
            error = "a data block at " + hex(position) + " lies outside the image";
            return false;
        }
        return true;
    }
    scratch.resize(stored);
    if (!m_source->read(position, stored, scratch.data())) {
        error = "a data block at " + hex(position) + " lies outside the image";
        return false;
    }
    out.resize(m_superblock.blockSize);
    size_t produced = 0;
    if (!decoder.decode(scratch.data(), stored, out.data(), out.size(), produced)
        || (expected != 0 && produced != expected) || produced == 0) {
        error = "a data block at " + hex(position) + " is corrupt";
        return false;
    }
    out.resize(produced);
    return true;
}

void SqfsImageReader::setDecodeThreads(unsigned threads)
{
    m_decodeThreads = std::max(1u, std::min(threads, kMaxDecodeThreads));
}

void SqfsImageReader::startBatch(Batch& batch, size_t decoderBase)
{
    while (m_workerDecoders.size() < decoderBase + m_decodeThreads)
        m_workerDecoders.emplace_back(new SqfsXzBlockDecoder);
    const size_t workers = std::min<size_t>(m_decodeThreads, batch.count);
    auto work = [this, &batch, workers, decoderBase](size_t worker) {
        std::vector<uint8_t> scratch;
        for (size_t i = worker; i < batch.count; i += workers) {
            BatchBlock& block = batch.blocks[i];
            block.ok = block.sizeWord == 0
                || decodeDataBlock(*m_workerDecoders[decoderBase + worker], block.position, block.sizeWord,
                    block.expected, scratch, block.data, block.error);
        }
    };
    // A thread that cannot be started leaves its share to the calling thread.
    size_t started = 0;
    try {
        for (; started < workers; ++started)
            batch.threads.emplace_back(work, started);
    } catch (...) {
    }
    for (size_t worker = started; worker < workers; ++worker)
        work(worker);
}

void SqfsImageReader::finishBatch(Batch& batch)
{
    for (std::thread& thread : batch.threads)
        thread.join();
    batch.threads.clear();
}

bool SqfsImageReader::prepareBatch(Batch& batch, const SqfsInode& file, size_t first, size_t size, uint64_t& position)
{
    const uint64_t blockSize = m_superblock.blockSize;
    const uint64_t fileSize = file.file.fileSize;
    if (batch.blocks.size() < size)
        batch.blocks.resize(size);
    batch.first = first;
    batch.count = std::min(size, file.file.blockSizes.size() - first);
    for (size_t j = 0; j < batch.count; ++j) {
        const uint64_t start = (first + j) * blockSize;
        if (start >= fileSize)
            return fail("inode " + hex(file.ref) + " lists more blocks than its size needs");
        BatchBlock& block = batch.blocks[j];
        block.position = position;
        block.sizeWord = file.file.blockSizes[first + j];
        block.expected = static_cast<size_t>(std::min(blockSize, fileSize - start));
        const uint32_t stored = block.sizeWord & kDataSizeMask;
        if (stored == 0)
            block.sizeWord = 0; // sparse
        else if (stored > m_superblock.blockSize || position > m_source->imageSize())
            return fail("a data block at " + hex(position) + " has an invalid size");
        position += stored;
    }
    return true;
}

bool SqfsImageReader::deliverBatch(const Batch& batch, const DataSink& sink)
{
    for (size_t j = 0; j < batch.count; ++j) {
        const BatchBlock& block = batch.blocks[j];
        if (!block.ok)
            return fail(block.error);
        const uint8_t* data = block.sizeWord == 0 ? nullptr : block.data.data();
        if (!sink((batch.first + j) * m_superblock.blockSize, data, block.expected))
            return fail("the file's data could not be stored");
    }
    return true;
}

bool SqfsImageReader::readFragment(uint32_t index, FragmentEntry& out)
{
    const uint64_t lookupIndex = uint64_t(index) * kFragmentEntrySize / kMetadataSize;
    uint8_t pointer[8];
    if (!m_source->read(m_superblock.fragmentTableStart + lookupIndex * 8, 8, pointer))
        return fail("the fragment table lies outside the image");
    SqfsByteView pointerView(pointer, sizeof pointer);
    uint64_t block = pointerView.u64();
    uint32_t offset = static_cast<uint32_t>(uint64_t(index) * kFragmentEntrySize % kMetadataSize);
    std::vector<uint8_t> bytes;
    if (!m_tables->read(block, offset, kFragmentEntrySize, bytes))
        return fail("the fragment table is corrupt");
    SqfsByteView view(bytes.data(), bytes.size());
    out.decode(view);
    return true;
}

bool SqfsImageReader::loadFragmentBlock(uint32_t index, const std::vector<uint8_t>*& out)
{
    auto cached = std::find_if(m_fragments.begin(), m_fragments.end(),
        [index](const CachedFragment& fragment) { return fragment.index == index; });
    if (cached == m_fragments.end()) {
        if (m_fragments.size() < kFragmentCacheSize)
            m_fragments.emplace_back();
        cached = m_fragments.end() - 1; // the least recently used one makes room
        cached->index = kInvalidFragment;
        FragmentEntry entry;
        if (!readFragment(index, entry) || !readDataBlock(entry.start, entry.size, 0, cached->data))
            return false;
        cached->index = index;
    }
    std::rotate(m_fragments.begin(), cached, cached + 1);
    out = &m_fragments.front().data;
    return true;
}

bool SqfsImageReader::readBlocksInTurns(const SqfsInode& file, const DataSink& sink, uint64_t& position)
{
    // Two batches take turns: while the sink stores one, the threads decode
    // the next. Every batch started is finished before this returns.
    const size_t count = file.file.blockSizes.size();
    const size_t batchSize = size_t(m_decodeThreads) * 4;
    Batch* current = &m_batches[0];
    Batch* next = &m_batches[1];
    if (!prepareBatch(*current, file, 0, batchSize, position))
        return false;
    startBatch(*current, 0);
    for (;;) {
        finishBatch(*current);
        const size_t nextFirst = current->first + current->count;
        const bool more = nextFirst < count;
        if (more) {
            if (!prepareBatch(*next, file, nextFirst, batchSize, position))
                return false;
            startBatch(*next, next == &m_batches[0] ? 0 : m_decodeThreads);
        }
        if (!deliverBatch(*current, sink)) {
            finishBatch(*next);
            return false;
        }
        if (!more)
            return true;
        std::swap(current, next);
    }
}

bool SqfsImageReader::readFile(const SqfsInode& file, const DataSink& sink)
{
    if (!m_open)
        return fail("no image is open");
    if (!file.isRegularFile())
        return fail("inode " + hex(file.ref) + " is not a regular file");
    const uint64_t blockSize = m_superblock.blockSize;
    const uint64_t size = file.file.fileSize;
    uint64_t position = file.file.blocksStart;
    const size_t count = file.file.blockSizes.size();
    if (m_decodeThreads <= 1 || count <= 1) {
        Batch& batch = m_batches[0];
        for (size_t first = 0; first < count; ++first) {
            if (!prepareBatch(batch, file, first, 1, position))
                return false;
            BatchBlock& block = batch.blocks[0];
            block.ok = block.sizeWord == 0
                || decodeDataBlock(*m_decoder, block.position, block.sizeWord, block.expected, m_blockBuffer,
                    block.data, block.error);
            if (!deliverBatch(batch, sink))
                return false;
        }
    } else {
        // A sink that throws must not leave a batch's threads running.
        try {
            if (!readBlocksInTurns(file, sink, position))
                return false;
        } catch (...) {
            finishBatch(m_batches[0]);
            finishBatch(m_batches[1]);
            throw;
        }
    }
    const uint64_t covered = uint64_t(file.file.blockSizes.size()) * blockSize;
    if (file.file.fragmentIndex != kInvalidFragment && covered < size) {
        const uint64_t tail = size - covered;
        const std::vector<uint8_t>* fragment = nullptr;
        if (!loadFragmentBlock(file.file.fragmentIndex, fragment))
            return false;
        SqfsByteView view(fragment->data(), fragment->size());
        const uint8_t* bytes = view.skip(file.file.blockOffset) ? view.take(static_cast<size_t>(tail)) : nullptr;
        if (!bytes)
            return fail("inode " + hex(file.ref) + " reaches past the end of its fragment");
        if (!sink(covered, bytes, static_cast<size_t>(tail)))
            return fail("the file's data could not be stored");
    }
    return true;
}

bool SqfsImageReader::readFile(const SqfsInode& file, std::vector<uint8_t>& contents, uint64_t maxSize)
{
    contents.clear();
    if (file.isRegularFile() && file.file.fileSize > maxSize)
        return fail("inode " + hex(file.ref) + " is larger than " + std::to_string(maxSize) + " bytes");
    return readFile(file, [&contents](uint64_t position, const uint8_t* data, size_t length) {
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
    std::unordered_set<uint64_t> visited;
    return walkDirectory(visitor, std::string(), root, 0, visited);
}

bool SqfsImageReader::walkDirectory(SqfsTreeVisitor& visitor, const std::string& path, const SqfsInode& directory,
    int depth, std::unordered_set<uint64_t>& visitedDirectories)
{
    if (depth >= kMaxDepth)
        return fail("directories are nested deeper than " + std::to_string(kMaxDepth) + " levels");
    if (!visitedDirectories.insert(directory.ref).second)
        return fail("directory inode " + hex(directory.ref) + " is reached twice");

    std::vector<SqfsDirectoryEntry> entries;
    if (!listDirectory(directory, entries))
        return false;
    for (const SqfsDirectoryEntry& entry : entries) {
        SqfsInode inode;
        if (!readInode(entry.inodeRef, inode))
            return false;
        if (inode.kind != entry.kind)
            return fail("the entry " + entry.name + " disagrees with its inode's type");
        const std::string childPath = path.empty() ? entry.name : path + "/" + entry.name;
        if (!visitor.enter(childPath, entry, inode))
            return fail("stopped at " + childPath);
        if (inode.isDirectory() && !walkDirectory(visitor, childPath, inode, depth + 1, visitedDirectories))
            return false;
        if (inode.isDirectory() && !visitor.leave(childPath, inode))
            return fail("stopped at " + childPath);
    }
    return true;
}

} // namespace sqfsfmt
