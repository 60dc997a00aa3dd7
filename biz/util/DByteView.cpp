/*
 * Bounds-checked reads over a borrowed buffer: each accessor checks contains() first or limits its
 * search to the bytes left, and a miss returns false instead of reading. Integers are decoded in
 * the view's byte order through DZemboUtil, and sub-views keep that order.
 */
#include "DByteView.h"

#include "DZemboUtil.h"

#include <cstring>

// A null data pointer forces size 0, so every later bounds check fails instead of offsetting from
// null.
DByteView::DByteView(const unsigned char* data, std::size_t size, bool bigEndian)
    : bytes(data), sizeOfData(data ? size : 0), bBigEndian(bigEndian)
{
}

bool DByteView::contains(std::uint64_t offset, std::uint64_t length) const
{
    // Compares length with the room left rather than computing offset + length, which could wrap;
    // e.g. size 10, offset 8, length 4 fails since 4 > 2, while offset 10, length 0 passes.
    return offset <= sizeOfData && length <= sizeOfData - offset;
}

bool DByteView::readUnsigned(std::uint64_t offset, int width, std::uint64_t& value) const
{
    // Widths outside 1..8 are rejected before any byte is touched.
    if (width < 1 || width > 8 || !contains(offset, static_cast<std::uint64_t>(width)))
        return false;
    const unsigned char* p = bytes + offset;
    value = bBigEndian ? DZemboUtil::byte_get_big_endian(p, width)
                       : DZemboUtil::byte_get_little_endian(p, width);
    return true;
}

std::uint64_t DByteView::unsignedAt(std::uint64_t offset, int width) const
{
    std::uint64_t value = 0;
    // A failed read and a stored zero both give 0, hence the contains() precondition.
    return readUnsigned(offset, width, value) ? value : 0;
}

bool DByteView::readString(std::uint64_t offset, std::string& value) const
{
    std::string_view view;
    if (!readStringView(offset, view))
        return false;
    value.assign(view.data(), view.size());
    return true;
}

bool DByteView::readStringView(std::uint64_t offset, std::string_view& value) const
{
    // An offset equal to the size is rejected too, since no NUL can follow there.
    if (offset >= sizeOfData)
        return false;
    const unsigned char* start = bytes + offset;
    // The search stops at the view's end; the result excludes the NUL, so a NUL right at offset
    // gives an empty string.
    const void* end = std::memchr(start, 0, sizeOfData - offset);
    if (!end)
        return false;
    value = std::string_view(reinterpret_cast<const char*>(start),
                             static_cast<std::size_t>(static_cast<const unsigned char*>(end) - start));
    return true;
}

bool DByteView::equalsAt(std::uint64_t offset, const char* text, std::size_t length) const
{
    return contains(offset, length) && std::memcmp(bytes + offset, text, length) == 0;
}

bool DByteView::subView(std::uint64_t offset, std::uint64_t length, DByteView& part) const
{
    if (!contains(offset, length))
        return false;
    // The part keeps this view's byte order.
    part = DByteView(bytes + offset, static_cast<std::size_t>(length), bBigEndian);
    return true;
}
