// Small text helpers for header values: ASCII case folding of names (the
// optional white space around tokens is core/text.hpp's trimBlank).
#pragma once

#include <string>
#include <string_view>

namespace movantra::http {

inline std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

}  // namespace movantra::http
