/*
 * Splits a name-sorted item list into runs, writes each run as one header followed by its entries
 * into the directory table, and reports where the listing starts, its size and its index. A run
 * ends at 256 entries, at a change of inode metadata block, at an inode number more than a signed
 * 16-bit step from the run's first, or once it would reach more than one metadata block past the
 * last indexed header. A header that would cross that span with its first entry starts a new
 * indexed span.
 */
#include "SqfsDirectoryWriter.h"

#include "SqfsMetadataWriter.h"

using namespace sqfsfmt;

namespace {

// 12 bytes for a DirHeader's three 32-bit words, and 8 for a DirEntry's four 16-bit fields ahead
// of its name.
constexpr uint32_t kHeaderSize = 12;
constexpr uint32_t kEntryFixedSize = 8;

// An entry stays under the current header while the header's group, counted
// from the last indexed header, stays within one metadata block's worth.
bool fitsUnder(const DirHeader& header, uint64_t anchorPosition, uint32_t entriesInHeader,
               const SqfsDirectoryItem& item, uint64_t entryEnd)
{
    if (entriesInHeader >= kDirEntriesPerHeader)
        return false;
    if (refBlock(item.inodeRef) != header.start)
        return false;
    // Widened to signed 64 bits so that the difference of two unsigned inode numbers can go
    // negative before the range test.
    const int64_t delta = static_cast<int64_t>(item.inodeNumber) - static_cast<int64_t>(header.inodeNumber);
    if (delta < -32768 || delta > 32767)
        return false;
    return entryEnd - anchorPosition <= kMetadataSize;
}

} // namespace

bool SqfsDirectoryWriter::write(const std::vector<SqfsDirectoryItem>& items, SqfsDirectoryListing& listing)
{
    listing = SqfsDirectoryListing();
    // The listing starts wherever the table's next write lands, and its reference gives the block
    // and offset that the directory inode records.
    const uint64_t listingRef = m_table.reference();
    const uint64_t listingStart = m_table.payloadPosition();
    listing.blockIndex = static_cast<uint32_t>(refBlock(listingRef));
    listing.blockOffset = refOffset(listingRef);

    size_t at = 0;
    uint64_t anchor = listingStart;
    std::vector<uint8_t> bytes;
    while (at < items.size()) {
        // Gather the entries of one header, then write header and entries.
        const uint64_t headerPosition = m_table.payloadPosition();
        DirHeader header;
        header.start = static_cast<uint32_t>(refBlock(items[at].inodeRef));
        header.inodeNumber = items[at].inodeNumber;
        // A header is indexed when it and its first entry would end more than 8192 bytes past the
        // anchor. Otherwise the first item already passes fitsUnder's size test, so every run
        // holds at least one entry and count never wraps.
        const bool indexed = headerPosition + kHeaderSize + kEntryFixedSize + items[at].name.size() - anchor > kMetadataSize;
        if (indexed)
            anchor = headerPosition;
        uint64_t position = headerPosition + kHeaderSize;
        size_t end = at;
        while (end < items.size()
               && fitsUnder(header, anchor, static_cast<uint32_t>(end - at), items[end],
                            position + kEntryFixedSize + items[end].name.size())) {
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
        if (indexed) {
            DirIndexEntry indexEntry;
            // The offset of the header within this listing. For example, a header 8200 bytes past
            // listingStart records 8200.
            indexEntry.index = static_cast<uint32_t>(headerPosition - listingStart);
            indexEntry.start = m_table.blockStartOf(headerPosition);
            indexEntry.name = items[at].name;
            listing.index.push_back(std::move(indexEntry));
        }
        at = end;
    }
    listing.fileSize = static_cast<uint32_t>(m_table.payloadPosition() - listingStart + 3);
    return true;
}
