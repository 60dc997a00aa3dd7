/*
 * Encodes each inode as its header followed by the body of its type, appends it to one metadata
 * writer, and returns the reference of where the inode begins. The add methods choose the basic or
 * extended form from the values given, set header.inodeType to match, and leave failure to be read
 * from failed().
 */
#include "SqfsInodeTable.h"

#include "SqfsDirectoryWriter.h"
#include "SqfsMetadataWriter.h"

using namespace sqfsfmt;

namespace {

template <typename Inode>
std::vector<uint8_t> encodeInode(const InodeHeader& header, const Inode& inode)
{
    std::vector<uint8_t> bytes;
    header.encode(bytes);
    inode.encode(bytes);
    return bytes;
}

} // namespace

uint64_t SqfsInodeTable::append(const std::vector<uint8_t>& bytes)
{
    // The reference is taken before appending, so it names the inode's first byte.
    const uint64_t ref = m_table.reference();
    m_table.append(bytes);
    return ref;
}

bool SqfsInodeTable::failed() const
{
    return m_table.failed();
}

uint64_t SqfsInodeTable::addDirectory(InodeHeader header, const SqfsDirectoryListing& listing,
                                      uint32_t linkCount, uint32_t parentInode)
{
    std::vector<uint8_t> bytes;
    // The basic form holds a 16-bit size and no index, so a listing of 70000 bytes, or one with
    // index entries, takes the extended form.
    if (listing.index.empty() && listing.fileSize <= 0xFFFF) {
        header.inodeType = InodeDir;
        header.encode(bytes);
        DirInode inode;
        inode.blockIndex = listing.blockIndex;
        inode.linkCount = linkCount;
        inode.fileSize = static_cast<uint16_t>(listing.fileSize);
        inode.blockOffset = listing.blockOffset;
        inode.parentInode = parentInode;
        inode.encode(bytes);
    } else {
        header.inodeType = InodeExtDir;
        header.encode(bytes);
        ExtDirInode inode;
        inode.linkCount = linkCount;
        inode.fileSize = listing.fileSize;
        inode.blockIndex = listing.blockIndex;
        inode.parentInode = parentInode;
        inode.blockOffset = listing.blockOffset;
        inode.index = listing.index;
        inode.encode(bytes);
    }
    return append(bytes);
}

uint64_t SqfsInodeTable::addFile(InodeHeader header, const SqfsFileLayout& layout, uint64_t fileSize, uint32_t linkCount)
{
    FileInode inode;
    // The extended form is needed for a link count above 1, sparse bytes, or a size or block start
    // past 32 bits; a 5 GiB file is always extended.
    inode.extended = linkCount > 1 || layout.sparseBytes > 0 || fileSize > 0xFFFFFFFFull
        || layout.blocksStart > 0xFFFFFFFFull;
    inode.blocksStart = layout.blocksStart;
    inode.fileSize = fileSize;
    inode.sparse = layout.sparseBytes;
    inode.linkCount = linkCount;
    inode.fragmentIndex = layout.fragmentIndex;
    // With no fragment, the offset into a fragment block is recorded as 0.
    inode.blockOffset = layout.fragmentIndex == kInvalidFragment ? 0 : layout.fragmentOffset;
    inode.blockSizes = layout.blockSizes;
    header.inodeType = inode.extended ? InodeExtFile : InodeFile;
    return append(encodeInode(header, inode));
}

uint64_t SqfsInodeTable::addSymlink(InodeHeader header, const std::string& target, uint32_t linkCount)
{
    header.inodeType = InodeSymlink;
    SymlinkInode inode;
    inode.linkCount = linkCount;
    inode.target = target;
    return append(encodeInode(header, inode));
}

uint64_t SqfsInodeTable::addDevice(InodeHeader header, uint16_t basicType, uint32_t device, uint32_t linkCount)
{
    header.inodeType = basicType;
    DeviceInode inode;
    inode.linkCount = linkCount;
    inode.device = device;
    return append(encodeInode(header, inode));
}

uint64_t SqfsInodeTable::addIpc(InodeHeader header, uint16_t basicType, uint32_t linkCount)
{
    header.inodeType = basicType;
    IpcInode inode;
    inode.linkCount = linkCount;
    return append(encodeInode(header, inode));
}
