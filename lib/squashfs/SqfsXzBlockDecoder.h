#pragma once

// Decodes the xz streams that hold SquashFS metadata and data blocks. One
// lzma_stream is kept across blocks so the decoder's memory is reused.

#include <cstddef>
#include <cstdint>

#include <lzma.h>

namespace sqfsfmt {

class SqfsXzBlockDecoder {
public:
    SqfsXzBlockDecoder();
    ~SqfsXzBlockDecoder();
    SqfsXzBlockDecoder(const SqfsXzBlockDecoder&) = delete;
    SqfsXzBlockDecoder& operator=(const SqfsXzBlockDecoder&) = delete;

    // Decodes one complete xz stream from in into out. False when the input is
    // not a valid stream, its check fails, or its content exceeds capacity.
    bool decode(const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity, size_t& produced);

private:
    lzma_stream m_stream = LZMA_STREAM_INIT;
};

} // namespace sqfsfmt
