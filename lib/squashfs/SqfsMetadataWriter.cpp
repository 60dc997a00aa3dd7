/*
 * Packs appended payload into blocks of kMetadataSize bytes. Each full block is compressed as it
 * fills, and the partial last one is compressed by finish. Each block's start in the output is
 * recorded so that payload positions can become references. append, reference and blockStartOf may
 * be interleaved; finish comes last, after which bytes() holds the whole table. After a failed
 * compression the writer stays failed and appends do nothing.
 */
#include "SqfsMetadataWriter.h"

#include "SqfsFormat.h"
#include "SqfsXzCompressor.h"

using namespace sqfsfmt;

SqfsMetadataWriter::SqfsMetadataWriter(SqfsXzCompressor& compressor)
    : m_compressor(compressor)
{
    m_pending.reserve(kMetadataSize);
}

bool SqfsMetadataWriter::append(const uint8_t* data, size_t size)
{
    // Blocks always break at multiples of kMetadataSize in the payload. Payload position p
    // therefore lies in block p / kMetadataSize, which blockStartOf relies on.
    while (size > 0 && !m_failed) {
        const size_t room = kMetadataSize - m_pending.size();
        const size_t take = size < room ? size : room;
        m_pending.insert(m_pending.end(), data, data + take);
        data += take;
        size -= take;
        m_payloadPosition += take;
        if (m_pending.size() == kMetadataSize)
            flushBlock();
    }
    return !m_failed;
}

uint64_t SqfsMetadataWriter::reference() const
{
    // The pending size stays below a full block after append, so it fits the 16-bit offset.
    return makeRef(m_output.size(), static_cast<uint16_t>(m_pending.size()));
}

uint32_t SqfsMetadataWriter::blockStartOf(uint64_t payloadPosition) const
{
    const uint64_t block = payloadPosition / kMetadataSize;
    if (block < m_blockStarts.size())
        return m_blockStarts[block];
    // A position in the still-pending block maps to where that block will start once flushed,
    // which is the current output size.
    return static_cast<uint32_t>(m_output.size());
}

bool SqfsMetadataWriter::finish()
{
    if (!m_pending.empty())
        flushBlock();
    return !m_failed;
}

bool SqfsMetadataWriter::flushBlock()
{
    // The start is recorded before the header is written, so entry i is block i's header position.
    m_blockStarts.push_back(static_cast<uint32_t>(m_output.size()));
    const SqfsXzCompressor::Result result = m_compressor.compress(m_pending.data(), m_pending.size(), m_scratch);
    if (result == SqfsXzCompressor::Result::Failed) {
        m_failed = true;
        return false;
    }
    const bool compressed = result == SqfsXzCompressor::Result::Compressed;
    // Any result other than Compressed stores the pending bytes as they are, and the header's flag
    // tells a reader which form follows.
    const std::vector<uint8_t>& body = compressed ? m_scratch : m_pending;
    putLe16(m_output, metadataHeader(static_cast<uint16_t>(body.size()), compressed));
    m_output.insert(m_output.end(), body.begin(), body.end());
    m_pending.clear();
    return true;
}

bool SqfsMetadataWriter::writeLookupTable(SqfsXzCompressor& compressor, const std::vector<uint8_t>& entries,
                                          uint64_t tablePosition, std::vector<uint8_t>& out, uint64_t& indexPosition)
{
    SqfsMetadataWriter writer(compressor);
    std::vector<uint64_t> blockPositions;
    // Each chunk is finished on its own, so each chunk becomes its own block. For example, 20000
    // bytes give blocks of 8192, 8192 and 3616 payload bytes and a 24-byte index. Empty entries
    // give no blocks, and indexPosition becomes tablePosition.
    for (size_t at = 0; at < entries.size(); at += kMetadataSize) {
        blockPositions.push_back(tablePosition + writer.bytes().size());
        const size_t size = entries.size() - at < kMetadataSize ? entries.size() - at : kMetadataSize;
        writer.append(entries.data() + at, size);
        if (!writer.finish())
            return false;
    }
    out = writer.bytes();
    // The index follows the blocks directly, and its positions are absolute in the image.
    indexPosition = tablePosition + out.size();
    for (uint64_t position : blockPositions)
        putLe64(out, position);
    return true;
}
