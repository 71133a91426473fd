// Trimming of white space (the C locale's: blank, tab, line breaks, form
// feed, vertical tab) around a text.
#pragma once

#include <string_view>

namespace movantra {

inline std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  auto a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

}  // namespace movantra
