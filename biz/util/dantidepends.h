#pragma once

#include <string>
#include <vector>

// String helpers of the dependency ordering. Only the space character counts
// as blank: the script's output is LF-separated and its values never hold tabs.
namespace dantidepends {

// Removes leading and trailing spaces in place and returns value.
std::string& stringTrim(std::string& value);

// The pieces of value between occurrences of delimiter, each trimmed. Pieces of
// length zero are dropped; a piece that only trimming made empty is kept.
std::vector<std::string> stringSplit(const std::string& value, char delimiter);

} // namespace dantidepends
