// Trimming of white space around a text. trimSpace takes the C locale's white
// space (blank, tab, line feed, carriage return, form feed, vertical tab); the
// variants take fewer, where a format defines its own (HTTP's optional white
// space is blank and tab only).
#pragma once

#include <string_view>

namespace movantra {

// The C locale's white space, as isspace tests it.
inline constexpr std::string_view kSpaceChars = " \t\n\r\f\v";
// Blank and tab, as isblank tests them (HTTP's optional white space).
inline constexpr std::string_view kBlankChars = " \t";
// Blank, tab and the two line breaks, without form feed and vertical tab.
inline constexpr std::string_view kLineSpaceChars = " \t\n\r";

// s without the characters of set at either end.
inline std::string_view trimChars(std::string_view s, std::string_view set) {
  auto a = s.find_first_not_of(set);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(set) - a + 1);
}

inline std::string_view trimSpace(std::string_view s) { return trimChars(s, kSpaceChars); }
inline std::string_view trimBlank(std::string_view s) { return trimChars(s, kBlankChars); }
inline std::string_view trimLineSpace(std::string_view s) { return trimChars(s, kLineSpaceChars); }

}  // namespace movantra
