/*
 * Wraps liblzma for SquashFS blocks: compress restarts the kept encoder for each block and accepts
 * only output smaller than the input, while decompress decodes one whole stream in a single buffer
 * call.
 */
#include "SqfsXzCompressor.h"

SqfsXzCompressor::SqfsXzCompressor(uint32_t dictionarySize)
{
    lzma_lzma_preset(&m_options, 6);
    m_options.dict_size = dictionarySize;
    m_filters[0].id = LZMA_FILTER_LZMA2;
    m_filters[0].options = &m_options;
    m_filters[1].id = LZMA_VLI_UNKNOWN;
    m_filters[1].options = nullptr;
}

SqfsXzCompressor::~SqfsXzCompressor()
{
    lzma_end(&m_stream);
}

SqfsXzCompressor::Result SqfsXzCompressor::compress(const uint8_t* data, size_t size, std::vector<uint8_t>& out)
{
    // Room for exactly size - 1 bytes: anything that does not fit is not smaller.
    out.resize(size > 0 ? size - 1 : 0);
    // A one-byte or empty input leaves no room, so it is stored raw without starting the encoder.
    if (out.empty())
        return Result::NotSmaller;
    if (lzma_stream_encoder(&m_stream, m_filters, LZMA_CHECK_CRC32) != LZMA_OK)
        return Result::Failed;
    m_stream.next_in = data;
    m_stream.avail_in = size;
    m_stream.next_out = out.data();
    m_stream.avail_out = out.size();
    const lzma_ret ret = lzma_code(&m_stream, LZMA_FINISH);
    if (ret == LZMA_STREAM_END) {
        out.resize(out.size() - m_stream.avail_out);
        return Result::Compressed;
    }
    // After a single FINISH call, OK or BUF_ERROR means the output filled before the stream ended,
    // so the xz form is at least as large as the input.
    if (ret == LZMA_OK || ret == LZMA_BUF_ERROR)
        return Result::NotSmaller;
    return Result::Failed;
}

bool SqfsXzCompressor::decompress(const uint8_t* data, size_t size, size_t maxSize, std::vector<uint8_t>& out)
{
    out.resize(maxSize);
    uint64_t memoryLimit = UINT64_MAX;
    size_t inPosition = 0;
    size_t outPosition = 0;
    const lzma_ret ret = lzma_stream_buffer_decode(&memoryLimit, 0, nullptr, data, &inPosition, size,
                                                   out.data(), &outPosition, out.size());
    // Bytes left after the stream count as failure, and out is emptied so no partial output is
    // used.
    if (ret != LZMA_OK || inPosition != size) {
        out.clear();
        return false;
    }
    out.resize(outPosition);
    return true;
}
