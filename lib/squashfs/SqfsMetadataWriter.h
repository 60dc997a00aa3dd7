#pragma once

// A stream of metadata blocks (inode or directory table, or the entries of a
// lookup table): 8 KiB of payload per block, each block xz-compressed when
// that makes it smaller, behind its two-byte header. Positions inside the
// stream are references: block start in the compressed stream and offset in
// the block's payload.

#include <cstddef>
#include <cstdint>
#include <vector>

class SqfsXzCompressor;

class SqfsMetadataWriter {
public:
    explicit SqfsMetadataWriter(SqfsXzCompressor& compressor);

    bool append(const uint8_t* data, size_t size);
    bool append(const std::vector<uint8_t>& data) { return append(data.data(), data.size()); }
    // Reference of the next byte to be appended.
    uint64_t reference() const;
    uint64_t payloadPosition() const { return m_payloadPosition; }
    // Compressed start of the block that holds payload position, which must
    // not lie beyond the current one.
    uint32_t blockStartOf(uint64_t payloadPosition) const;
    bool finish();
    bool failed() const { return m_failed; }
    const std::vector<uint8_t>& bytes() const { return m_output; }

    // A lookup table: the entries as metadata blocks at tablePosition, then
    // the list of their positions. indexPosition receives where that list
    // starts (what the superblock records).
    static bool writeLookupTable(SqfsXzCompressor& compressor, const std::vector<uint8_t>& entries,
                                 uint64_t tablePosition, std::vector<uint8_t>& out, uint64_t& indexPosition);

private:
    bool flushBlock();

    SqfsXzCompressor& m_compressor;
    std::vector<uint8_t> m_pending;
    std::vector<uint8_t> m_output;
    std::vector<uint32_t> m_blockStarts;
    std::vector<uint8_t> m_scratch;
    uint64_t m_payloadPosition = 0;
    bool m_failed = false;
};
