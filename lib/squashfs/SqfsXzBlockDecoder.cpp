#include "SqfsXzBlockDecoder.h"

namespace sqfsfmt {

namespace {
// Blocks are at most 1 MiB and their dictionaries no larger, so a stream that
// asks for more than this is not a SquashFS block.
constexpr uint64_t kMemoryLimit = 64ull << 20;
}

SqfsXzBlockDecoder::SqfsXzBlockDecoder() = default;

SqfsXzBlockDecoder::~SqfsXzBlockDecoder()
{
    lzma_end(&m_stream);
}

bool SqfsXzBlockDecoder::decode(const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity, size_t& produced)
{
    produced = 0;
    if (lzma_stream_decoder(&m_stream, kMemoryLimit, 0) != LZMA_OK)
        return false;
    m_stream.next_in = in;
    m_stream.avail_in = inSize;
    m_stream.next_out = out;
    m_stream.avail_out = capacity;
    lzma_ret ret = LZMA_OK;
    while (ret == LZMA_OK) {
        const size_t before = m_stream.avail_in + m_stream.avail_out;
        ret = lzma_code(&m_stream, LZMA_FINISH);
        if (ret == LZMA_OK && m_stream.avail_in + m_stream.avail_out == before)
            break;
    }
    produced = capacity - m_stream.avail_out;
    return ret == LZMA_STREAM_END;
}

} // namespace sqfsfmt
