#pragma once
// Text helpers of the type-approval data: case mapping per code point with
// the simple Unicode mappings (one code point to one, so "ß" stays "ß" in
// upper case), white-space trimming and code-point counts. Bytes that are
// not valid UTF-8 pass through unchanged.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace movantra::tgdata {

std::string toUpper(std::string_view s);
std::string toLower(std::string_view s);
// Without the Unicode white space at both ends.
std::string_view trimSpace(std::string_view s);
// The text split at runs of Unicode white space, without empty pieces.
std::vector<std::string_view> splitFields(std::string_view s);
// The number of code points (an invalid byte counts as one).
size_t codePoints(std::string_view s);

}  // namespace movantra::tgdata
