#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Read-only window on untrusted bytes. Every decode of file contents goes
// through here, so an offset or length that runs past the end yields a
// failure instead of a read outside the buffer.
class DByteView
{
public:
    DByteView() = default;
    DByteView(const unsigned char* data, std::size_t size, bool bigEndian = false);

    std::size_t size() const { return sizeOfData; }
    bool isBigEndian() const { return bBigEndian; }

    // True when [offset, offset + length) lies inside the view, without overflow.
    bool contains(std::uint64_t offset, std::uint64_t length) const;

    // Unsigned integer of 1 to 8 bytes in the view's byte order.
    bool readUnsigned(std::uint64_t offset, int width, std::uint64_t& value) const;
    // As readUnsigned, 0 when out of range; for fields already checked with contains().
    std::uint64_t unsignedAt(std::uint64_t offset, int width) const;

    // NUL-terminated string at offset; false when the offset is outside the
    // view or no NUL follows before its end.
    bool readString(std::uint64_t offset, std::string& value) const;
    // As readString, without a copy; the view lives as long as the bytes do.
    bool readStringView(std::uint64_t offset, std::string_view& value) const;

    bool equalsAt(std::uint64_t offset, const char* text, std::size_t length) const;

    // Bytes [offset, offset + length), or false when they do not fit.
    bool subView(std::uint64_t offset, std::uint64_t length, DByteView& part) const;

private:
    const unsigned char* bytes = nullptr;
    std::size_t sizeOfData = 0;
    bool bBigEndian = false;
};
