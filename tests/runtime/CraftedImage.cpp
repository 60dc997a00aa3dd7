/*
 * Assembles an uncompressed SquashFS image byte by byte from separate streams: raw data, inode
 * table, directory table and fragment table. addData, addFile, addFragment, addListing and
 * addFolder append to their own stream and return a position, reference or index that later calls
 * use, so a listing must exist before its folder and a file's inode reference before the entry
 * that names it. finish lays the streams out after the superblock in a fixed order, splits the
 * metadata streams into raw 8192-byte blocks, writes the id and fragment tables, then fills in the
 * superblock and pads the result.
 */
#include "CraftedImage.h"

#include "lib/squashfs/SqfsFormat.h"

using namespace sqfsfmt;

CraftedImage::CraftedImage(uint32_t blockSize) : m_blockSize(blockSize)
{
}

// Turns a position in an unsplit metadata stream into a block/offset reference. With kMetadataSize
// 8192, position 8200 lies in the second block: block start 1 * 8194 = 8194, offset 8.
uint64_t CraftedImage::refAt(uint64_t streamPosition)
{
    // Raw metadata blocks hold 8192 bytes behind a 2-byte header.
    return makeRef(streamPosition / kMetadataSize * (kMetadataSize + 2), uint16_t(streamPosition % kMetadataSize));
}

QByteArray CraftedImage::rawBlocks(const std::vector<uint8_t>& stream)
{
    QByteArray out;
    // A stream of 20000 bytes becomes blocks of 8192, 8192 and 3616 bytes, each preceded by a
    // 2-byte header carrying its size and marking it raw.
    for (size_t at = 0; at < stream.size(); at += kMetadataSize) {
        const size_t size = std::min<size_t>(kMetadataSize, stream.size() - at);
        std::vector<uint8_t> header;
        putLe16(header, metadataHeader(uint16_t(size), false));
        out.append(reinterpret_cast<const char*>(header.data()), 2);
        out.append(reinterpret_cast<const char*>(stream.data() + at), int(size));
    }
    return out;
}

uint64_t CraftedImage::addData(const QByteArray& bytes)
{
    // Positions count from the start of the image, and the data area begins right after the
    // superblock.
    const uint64_t position = kSuperblockSize + m_data.size();
    m_data.insert(m_data.end(), bytes.begin(), bytes.end());
    return position;
}

uint64_t CraftedImage::addFile(uint32_t inodeNumber, uint64_t blocksStart, uint64_t fileSize,
    const std::vector<uint32_t>& words, uint32_t linkCount, uint16_t mode, uint32_t fragment, uint32_t offset)
{
    // The reference must be taken before encoding, because it points at where this inode starts.
    const uint64_t ref = refAt(m_inodes.size());
    InodeHeader header;
    header.inodeType = InodeExtFile;
    header.permissions = mode;
    header.inodeNumber = inodeNumber;
    header.encode(m_inodes);
    FileInode file;
    file.extended = true;
    file.blocksStart = blocksStart;
    file.fileSize = fileSize;
    file.linkCount = linkCount;
    file.blockSizes = words;
    file.fragmentIndex = fragment;
    file.blockOffset = offset;
    file.encode(m_inodes);
    return ref;
}

uint32_t CraftedImage::addFragment(uint64_t start, uint32_t sizeWord)
{
    FragmentEntry entry;
    entry.start = start;
    entry.size = sizeWord;
    entry.encode(m_fragments);
    // Zero-based index of the entry just appended; after the first call it is 0.
    return uint32_t(m_fragments.size() / kFragmentEntrySize - 1);
}

CraftedImage::Listing CraftedImage::addListing(const std::vector<Entry>& entries)
{
    Listing listing;
    const uint64_t ref = refAt(m_listings.size());
    listing.block = uint32_t(refBlock(ref));
    listing.offset = refOffset(ref);
    // Each entry gets its own directory header with stored count 0, which SquashFS reads as one
    // entry per header.
    const size_t start = m_listings.size();
    for (const Entry& entry : entries) {
        DirHeader header;
        header.count = 0;
        header.start = uint32_t(refBlock(entry.inodeRef));
        header.inodeNumber = entry.inodeNumber;
        header.encode(m_listings);
        DirEntry item;
        item.offset = refOffset(entry.inodeRef);
        item.inodeOffset = 0;
        item.type = entry.type;
        item.name = entry.name;
        item.encode(m_listings);
    }
    listing.size = uint32_t(m_listings.size() - start);
    return listing;
}

uint64_t CraftedImage::addFolder(uint32_t inodeNumber, const Listing& listing, uint32_t parentNumber, uint16_t mode)
{
    const uint64_t ref = refAt(m_inodes.size());
    InodeHeader header;
    header.inodeType = InodeExtDir;
    header.permissions = mode;
    header.inodeNumber = inodeNumber;
    header.encode(m_inodes);
    ExtDirInode dir;
    dir.linkCount = 2;
    // Directory sizes in SquashFS include 3 bytes beyond the listing, which Listing::size leaves
    // out.
    dir.fileSize = listing.size + 3;
    dir.blockIndex = listing.block;
    dir.blockOffset = listing.offset;
    dir.parentInode = parentNumber;
    dir.encode(m_inodes);
    return ref;
}

QByteArray CraftedImage::finish(uint64_t rootRef, uint32_t inodeCount)
{
    QByteArray body(reinterpret_cast<const char*>(m_data.data()), int(m_data.size()));
    Superblock sb;
    sb.inodeCount = inodeCount;
    sb.blockSize = m_blockSize;
    sb.blockLog = 0;
    // blockLog is the smallest power of two not below the block size: 4096 gives 12.
    while ((1u << sb.blockLog) < m_blockSize)
        ++sb.blockLog;
    // Every table is marked uncompressed; the no-fragments flag is cleared below if a fragment
    // table is written.
    sb.flags = FlagUncompressedInodes | FlagUncompressedData | FlagUncompressedFragments | FlagNoFragments
        | FlagNoXattrs | FlagUncompressedIds;
    sb.idCount = 1;
    sb.rootInodeRef = rootRef;
    sb.inodeTableStart = kSuperblockSize + uint64_t(body.size());
    body += rawBlocks(m_inodes);
    sb.directoryTableStart = kSuperblockSize + uint64_t(body.size());
    body += rawBlocks(m_listings);
    // The id table: one metadata block holding uid 0, then its pointer.
    const uint64_t idBlock = kSuperblockSize + uint64_t(body.size());
    std::vector<uint8_t> ids;
    putLe32(ids, 0);
    body += rawBlocks(ids);
    sb.idTableStart = kSuperblockSize + uint64_t(body.size());
    std::vector<uint8_t> pointer;
    putLe64(pointer, idBlock);
    body.append(reinterpret_cast<const char*>(pointer.data()), int(pointer.size()));
    if (!m_fragments.empty()) {
        // The fragment table the same way: its blocks, then their positions.
        std::vector<uint8_t> pointers;
        for (size_t at = 0; at < m_fragments.size(); at += kMetadataSize)
            putLe64(pointers, kSuperblockSize + uint64_t(body.size()) + at / kMetadataSize * (kMetadataSize + 2));
        body += rawBlocks(m_fragments);
        sb.fragmentTableStart = kSuperblockSize + uint64_t(body.size());
        body.append(reinterpret_cast<const char*>(pointers.data()), int(pointers.size()));
        sb.fragmentEntryCount = uint32_t(m_fragments.size() / kFragmentEntrySize);
        sb.flags &= uint16_t(~FlagNoFragments);
    }
    sb.bytesUsed = kSuperblockSize + uint64_t(body.size());
    std::vector<uint8_t> head;
    sb.encode(head);
    QByteArray image(reinterpret_cast<const char*>(head.data()), int(head.size()));
    image += body;
    // Pads to a multiple of 4096: an image of 5000 bytes gets 3192 zero bytes, one of 8192 gets
    // none.
    image.append(QByteArray(int((4096 - image.size() % 4096) % 4096), '\0'));
    return image;
}
