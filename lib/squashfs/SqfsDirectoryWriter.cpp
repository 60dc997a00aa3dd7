#include "SqfsDirectoryWriter.h"

#include "SqfsMetadataWriter.h"

using namespace sqfsfmt;

namespace {

constexpr uint32_t kHeaderSize = 12;
constexpr uint32_t kEntryFixedSize = 8;

bool fitsUnder(const DirHeader& header, uint64_t headerPosition, uint32_t entriesInHeader,
               const SqfsDirectoryItem& item, uint64_t entryPosition)
{
    if (entriesInHeader >= kDirEntriesPerHeader)
        return false;
    if (refBlock(item.inodeRef) != header.start)
        return false;
    const int64_t delta = static_cast<int64_t>(item.inodeNumber) - static_cast<int64_t>(header.inodeNumber);
    if (delta < -32768 || delta > 32767)
        return false;
    return entryPosition / kMetadataSize == headerPosition / kMetadataSize;
}

} // namespace

bool SqfsDirectoryWriter::write(const std::vector<SqfsDirectoryItem>& items, SqfsDirectoryListing& listing)
{
    listing = SqfsDirectoryListing();
    const uint64_t listingRef = m_table.reference();
    const uint64_t listingStart = m_table.payloadPosition();
    listing.blockIndex = static_cast<uint32_t>(refBlock(listingRef));
    listing.blockOffset = refOffset(listingRef);

    size_t at = 0;
    uint64_t lastIndexedBlock = listingStart / kMetadataSize;
    std::vector<uint8_t> bytes;
    while (at < items.size()) {
        // Gather the entries of one header, then write header and entries.
        const uint64_t headerPosition = m_table.payloadPosition();
        DirHeader header;
        header.start = static_cast<uint32_t>(refBlock(items[at].inodeRef));
        header.inodeNumber = items[at].inodeNumber;
        uint64_t position = headerPosition + kHeaderSize;
        size_t end = at;
        while (end < items.size() && fitsUnder(header, headerPosition, static_cast<uint32_t>(end - at), items[end], position)) {
            position += kEntryFixedSize + items[end].name.size();
            ++end;
        }
        if (end == at) {
            // A header alone at the very end of a block: its first entry
            // starts in the next block, which is fine for one entry.
            position += kEntryFixedSize + items[end].name.size();
            ++end;
        }
        header.count = static_cast<uint32_t>(end - at - 1);
        bytes.clear();
        header.encode(bytes);
        for (size_t i = at; i < end; ++i) {
            DirEntry entry;
            entry.offset = refOffset(items[i].inodeRef);
            entry.inodeOffset = static_cast<int16_t>(static_cast<int64_t>(items[i].inodeNumber) - header.inodeNumber);
            entry.type = items[i].basicType;
            entry.name = items[i].name;
            entry.encode(bytes);
        }
        if (!m_table.append(bytes))
            return false;
        const uint64_t headerBlock = headerPosition / kMetadataSize;
        if (headerBlock != lastIndexedBlock) {
            DirIndexEntry indexEntry;
            indexEntry.index = static_cast<uint32_t>(headerPosition - listingStart);
            indexEntry.start = m_table.blockStartOf(headerPosition);
            indexEntry.name = items[at].name;
            listing.index.push_back(std::move(indexEntry));
            lastIndexedBlock = headerBlock;
        }
        at = end;
    }
    listing.fileSize = static_cast<uint32_t>(m_table.payloadPosition() - listingStart + 3);
    return true;
}
