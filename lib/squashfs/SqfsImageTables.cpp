/*
 * Builds the tail of an image from a source tree and its file layouts. TableBuilder numbers inodes
 * first, then writes every inode and directory listing into two xz metadata streams, children
 * before the folder that lists them, so each listing can carry its children's references. build()
 * then concatenates the inode and directory streams and the fragment, export and id lookup tables
 * at positions counted from tablesStart, and records each start in the superblock. Hard links
 * share the inode of their carrier node: they get no number, are written once, and are left out of
 * the export table.
 */
#include "SqfsImageTables.h"

#include "SqfsDirectoryWriter.h"
#include "SqfsExportTable.h"
#include "SqfsFragmentTable.h"
#include "SqfsIdTable.h"
#include "SqfsInodeTable.h"
#include "SqfsMetadataWriter.h"
#include "SqfsSourceTree.h"
#include "SqfsXzCompressor.h"

#include <sys/sysmacros.h>

using namespace sqfsfmt;

namespace {

class TableBuilder {
public:
    // Both metadata streams and the lookup tables share one compressor; m_compressor is declared
    // before the streams, so it is constructed before they take a reference to it.
    TableBuilder(SqfsSourceTree& tree, const std::vector<SqfsFileLayout>& layouts, const SqfsTimePolicy& times)
        : m_tree(tree)
        , m_layouts(layouts)
        , m_times(times)
        , m_compressor(kDefaultBlockSize)
        , m_inodeStream(m_compressor)
        , m_directoryStream(m_compressor)
        , m_inodes(m_inodeStream)
        , m_directories(m_directoryStream)
    {
    }

    // Numbers the root 1, then pops a folder, numbers consecutively its children that carry their
    // own inode, and pushes its subfolders in reverse so the first is popped next. For root
    // children [a/, f, b/] the numbers are a 2, f 3, b 4, then a's children from 5, then b's.
    // Returns the count of numbers given.
    uint32_t numberInodes()
    {
        uint32_t next = 1;
        m_tree.nodes()[0].inodeNumber = next++;
        // Folder by folder, breadth first within each folder's own subtree.
        std::vector<uint32_t> pending{0};
        while (!pending.empty()) {
            const uint32_t folder = pending.back();
            pending.pop_back();
            const std::vector<uint32_t>& children = m_tree.nodes()[folder].children;
            for (uint32_t child : children) {
                SqfsSourceNode& node = m_tree.nodes()[child];
                // A hard link takes its carrier's number, so it consumes none.
                if (node.hardLinkOf < 0)
                    node.inodeNumber = next++;
            }
            for (auto it = children.rbegin(); it != children.rend(); ++it) {
                if (S_ISDIR(m_tree.nodes()[*it].info.st_mode))
                    pending.push_back(*it);
            }
        }
        return next - 1;
    }

    // Each frame remembers the next child to visit; a folder's own inode is written only after all
    // its children, and every subfolder gets the enclosing folder's number as its parent.
    bool writeFolder(uint32_t folder, uint32_t parentNumber, std::string& error)
    {
        // Iterative post-order walk: deep trees must not exhaust the stack.
        struct Frame {
            uint32_t folder;
            uint32_t parentNumber;
            size_t nextChild;
        };
        std::vector<Frame> stack{{folder, parentNumber, 0}};
        while (!stack.empty()) {
            Frame& frame = stack.back();
            const SqfsSourceNode& dir = m_tree.nodes()[frame.folder];
            if (frame.nextChild < dir.children.size()) {
                const uint32_t child = dir.children[frame.nextChild++];
                SqfsSourceNode& node = m_tree.carrier(child);
                if (S_ISDIR(node.info.st_mode)) {
                    stack.push_back({child, dir.inodeNumber, 0});
                    continue;
                }
                // inodeWritten keeps an inode shared by several hard links from being written
                // twice.
                if (!node.inodeWritten && !writeLeaf(node, error))
                    return false;
                continue;
            }
            if (!writeDirectory(frame.folder, frame.parentNumber, error))
                return false;
            stack.pop_back();
        }
        return true;
    }

    bool finishStreams() { return m_inodeStream.finish() && m_directoryStream.finish(); }
    const std::vector<uint8_t>& inodeBytes() const { return m_inodeStream.bytes(); }
    const std::vector<uint8_t>& directoryBytes() const { return m_directoryStream.bytes(); }
    SqfsIdTable& ids() { return m_ids; }
    SqfsXzCompressor& compressor() { return m_compressor; }

private:
    // Permissions are the low 12 mode bits. With clamping on, times past the epoch become the
    // epoch; any time is then held to 0..0xFFFFFFFF, so -5 becomes 0 and 5000000000 becomes
    // 4294967295.
    bool header(const SqfsSourceNode& node, InodeHeader& out, std::string& error)
    {
        out.permissions = static_cast<uint16_t>(node.info.st_mode & 07777);
        if (!m_ids.indexOf(node.info.st_uid, out.uidIndex) || !m_ids.indexOf(node.info.st_gid, out.gidIndex)) {
            error = "Too many distinct owner and group ids";
            return false;
        }
        int64_t time = node.info.st_mtime;
        if (m_times.clamp && time > static_cast<int64_t>(m_times.epoch))
            time = m_times.epoch;
        if (time < 0)
            time = 0;
        if (time > 0xFFFFFFFFll)
            time = 0xFFFFFFFFll;
        out.modifiedTime = static_cast<uint32_t>(time);
        out.inodeNumber = node.inodeNumber;
        return true;
    }

    bool writeLeaf(SqfsSourceNode& node, std::string& error)
    {
        InodeHeader head;
        if (!header(node, head, error))
            return false;
        const mode_t mode = node.info.st_mode;
        if (S_ISREG(mode)) {
            static const SqfsFileLayout empty;
            // A file with no data slot uses a default layout and size 0.
            SqfsFileLayout layout = node.dataSlot >= 0 ? m_layouts[static_cast<size_t>(node.dataSlot)] : empty;
            // Zero blocks are always stored sparse, but only a source file
            // with holes is recorded as sparse, as mksquashfs records it.
            const bool hasHoles = static_cast<int64_t>(node.info.st_blocks) * 512 < static_cast<int64_t>(node.info.st_size);
            // st_blocks counts 512-byte units: a 10000-byte file with 8 blocks (4096 bytes)
            // allocated has holes, while one with 24 blocks does not.
            if (!hasHoles)
                layout.sparseBytes = 0;
            const uint64_t size = node.dataSlot >= 0 ? layout.fileSize : 0;
            node.inodeRef = m_inodes.addFile(head, layout, size, node.linkCount);
        } else if (S_ISLNK(mode)) {
            node.inodeRef = m_inodes.addSymlink(head, node.symlinkTarget, node.linkCount);
        } else if (S_ISBLK(mode) || S_ISCHR(mode)) {
            const uint32_t device = DeviceInode::encodeDevice(major(node.info.st_rdev), minor(node.info.st_rdev));
            node.inodeRef = m_inodes.addDevice(head, S_ISBLK(mode) ? InodeBlockDev : InodeCharDev, device, node.linkCount);
        } else if (S_ISFIFO(mode) || S_ISSOCK(mode)) {
            node.inodeRef = m_inodes.addIpc(head, S_ISFIFO(mode) ? InodeFifo : InodeSocket, node.linkCount);
        } else {
            error = "Unsupported file type of \"" + node.path + "\"";
            return false;
        }
        node.inodeWritten = true;
        return !m_inodes.failed();
    }

    bool writeDirectory(uint32_t folder, uint32_t parentNumber, std::string& error)
    {
        SqfsSourceNode& dir = m_tree.nodes()[folder];
        std::vector<SqfsDirectoryItem> items;
        items.reserve(dir.children.size());
        for (uint32_t child : dir.children) {
            const SqfsSourceNode& node = m_tree.carrier(child);
            SqfsDirectoryItem item;
            // The entry's name is the child's own, while its reference, number and type come from
            // the carrier, so a hard link is listed under its own name with the shared inode.
            item.name = m_tree.nodes()[child].name;
            item.inodeRef = node.inodeRef;
            item.inodeNumber = node.inodeNumber;
            item.basicType = basicTypeOf(node.info.st_mode);
            items.push_back(std::move(item));
        }
        // The listing is written before the inode so the inode can record where the listing starts
        // and how long it is.
        SqfsDirectoryListing listing;
        if (!m_directories.write(items, listing)) {
            error = "Compressor failed on the directory table";
            return false;
        }
        InodeHeader head;
        if (!header(dir, head, error))
            return false;
        // The link count is 2 plus one per subfolder, each subfolder's ".." pointing back here.
        dir.inodeRef = m_inodes.addDirectory(head, listing, 2 + dir.subdirectoryCount, parentNumber);
        dir.inodeWritten = true;
        return !m_inodes.failed();
    }

    static uint16_t basicTypeOf(mode_t mode)
    {
        if (S_ISDIR(mode))
            return InodeDir;
        if (S_ISREG(mode))
            return InodeFile;
        if (S_ISLNK(mode))
            return InodeSymlink;
        if (S_ISBLK(mode))
            return InodeBlockDev;
        if (S_ISCHR(mode))
            return InodeCharDev;
        if (S_ISFIFO(mode))
            return InodeFifo;
        // Unknown types never reach this fallback from a listing, since writeLeaf() has already
        // failed on them.
        return InodeSocket;
    }

    SqfsSourceTree& m_tree;
    const std::vector<SqfsFileLayout>& m_layouts;
    SqfsTimePolicy m_times;
    SqfsXzCompressor m_compressor;
    SqfsMetadataWriter m_inodeStream;
    SqfsMetadataWriter m_directoryStream;
    SqfsInodeTable m_inodes;
    SqfsDirectoryWriter m_directories;
    SqfsIdTable m_ids;
};

} // namespace

uint16_t SqfsImageTables::superblockFlags()
{
    return FlagNoXattrs | FlagDuplicates | FlagExportable;
}

bool SqfsImageTables::build(SqfsSourceTree& tree, const std::vector<SqfsFileLayout>& layouts,
                            const SqfsFragmentTable& fragments, const SqfsTimePolicy& times, uint64_t tablesStart,
                            std::vector<uint8_t>& out, Superblock& superblock, std::string& error)
{
    TableBuilder builder(tree, layouts, times);
    // Numbering must come before writeFolder(), because listings need their children's numbers and
    // every subfolder its parent's.
    const uint32_t inodeCount = builder.numberInodes();
    // The root's parent is one past the last inode, as readers expect.
    if (!builder.writeFolder(0, inodeCount + 1, error))
        return false;
    if (!builder.finishStreams()) {
        error = "Compressor failed on the inode or directory table";
        return false;
    }

    superblock = Superblock();
    superblock.inodeCount = inodeCount;
    superblock.modificationTime = times.creationTime;
    superblock.blockSize = kDefaultBlockSize;
    superblock.fragmentEntryCount = fragments.count();
    superblock.compressionId = CompressorXz;
    superblock.blockLog = kDefaultBlockLog;
    superblock.flags = superblockFlags();
    superblock.rootInodeRef = tree.nodes()[0].inodeRef;

    // The tables go in a fixed order, each start counted from tablesStart plus the bytes already
    // placed: with tablesStart 4096, 300 inode bytes and 200 directory bytes, the directory table
    // starts at 4396 and the fragment table is written at 4596.
    out.clear();
    superblock.inodeTableStart = tablesStart;
    out.insert(out.end(), builder.inodeBytes().begin(), builder.inodeBytes().end());
    superblock.directoryTableStart = tablesStart + out.size();
    out.insert(out.end(), builder.directoryBytes().begin(), builder.directoryBytes().end());

    SqfsExportTable exports(inodeCount);
    // Hard links are skipped since their number and reference are the carrier's.
    for (const SqfsSourceNode& node : tree.nodes()) {
        if (node.hardLinkOf < 0)
            exports.set(node.inodeNumber, node.inodeRef);
    }
    const std::vector<uint8_t> tables[3] = {fragments.entries(), exports.entries(), builder.ids().entries()};
    uint64_t* starts[3] = {&superblock.fragmentTableStart, &superblock.exportTableStart, &superblock.idTableStart};
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> bytes;
        // writeLookupTable is given the position its bytes will occupy and sets the matching
        // superblock start.
        if (!SqfsMetadataWriter::writeLookupTable(builder.compressor(), tables[i], tablesStart + out.size(), bytes, *starts[i])) {
            error = "Compressor failed on a lookup table";
            return false;
        }
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    superblock.idCount = builder.ids().count();
    superblock.bytesUsed = tablesStart + out.size();
    return true;
}
