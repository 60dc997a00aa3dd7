#pragma once

// xz compression of data and metadata blocks: LZMA2 at preset 6 with the
// dictionary equal to the block size, CRC32 check, no filter. One object per
// thread; it keeps its liblzma state between blocks to save allocations.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <lzma.h>

class SqfsXzCompressor {
public:
    enum class Result { Compressed, NotSmaller, Failed };

    explicit SqfsXzCompressor(uint32_t dictionarySize);
    ~SqfsXzCompressor();
    SqfsXzCompressor(const SqfsXzCompressor&) = delete;
    SqfsXzCompressor& operator=(const SqfsXzCompressor&) = delete;

    // out holds the compressed bytes on Compressed; on NotSmaller the caller
    // stores the input raw.
    Result compress(const uint8_t* data, size_t size, std::vector<uint8_t>& out);
    // Decodes one xz stream of at most maxSize bytes of output.
    bool decompress(const uint8_t* data, size_t size, size_t maxSize, std::vector<uint8_t>& out);

private:
    lzma_options_lzma m_options{};
    lzma_filter m_filters[2]{};
    lzma_stream m_stream = LZMA_STREAM_INIT;
};
