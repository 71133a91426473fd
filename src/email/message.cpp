#include "email/message.hpp"

namespace movantra::email {

bool headerSafeAddress(std::string_view addr) {
  if (addr.empty() || addr.size() > 254) return false;
  auto at = addr.find('@');
  if (at == 0 || at == std::string_view::npos || at + 1 == addr.size() || addr.find('@', at + 1) != std::string_view::npos)
    return false;
  for (unsigned char c : addr) {
    if (c <= 0x20 || c == 0x7f) return false;  // blanks and control characters, CR and LF among them
    if (std::string_view("<>()[],;:\"\\").find(char(c)) != std::string_view::npos) return false;
  }
  auto domain = addr.substr(at + 1);
  return domain.front() != '.' && domain.back() != '.' && domain.find("..") == std::string_view::npos;
}

std::string_view cutUTF8(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t n = max;
  // Step back over continuation bytes (10xxxxxx) to the start of the
  // character that the cut would split.
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace movantra::email
