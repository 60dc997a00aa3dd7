/*
 * Trims spaces and splits text on one delimiter for the Depends parsing; each piece is trimmed
 * through stringTrim.
 */
#include "biz/util/dantidepends.h"

namespace dantidepends {

std::string& stringTrim(std::string& value)
{
    const std::string::size_type first = value.find_first_not_of(' ');
    if (first == std::string::npos) {
        value.clear();
        return value;
    }
    const std::string::size_type last = value.find_last_not_of(' ');
    // Here last is never npos, since a non-space character exists at first.
    value = value.substr(first, last - first + 1);
    return value;
}

std::vector<std::string> stringSplit(const std::string& value, char delimiter)
{
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    // After a trailing delimiter, start reaches value.size() + 1, which ends the loop. For
    // example, "a,,b," gives "a" and "b", with the zero-length pieces skipped.
    while (start <= value.size()) {
        std::string::size_type end = value.find(delimiter, start);
        if (end == std::string::npos) {
            end = value.size();
        }
        if (end > start) {
            std::string piece = value.substr(start, end - start);
            pieces.push_back(stringTrim(piece));
        }
        start = end + 1;
    }
    return pieces;
}

} // namespace dantidepends
