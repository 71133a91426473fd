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

bool UsableSender(std::string_view from) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!from.empty() && blank(from.front())) from.remove_prefix(1);
  while (!from.empty() && blank(from.back())) from.remove_suffix(1);
  for (unsigned char c : from)
    if (c < 0x20 || c == 0x7f) return false;  // no line breaks or control characters anywhere
  if (!from.ends_with('>')) return headerSafeAddress(from);
  auto open = from.rfind('<');
  if (open == std::string_view::npos) return false;
  std::string_view name = from.substr(0, open);
  while (!name.empty() && blank(name.back())) name.remove_suffix(1);
  // A display name is one word group or one quoted string: no second
  // address, list or group in it.
  const bool quoted = name.size() >= 2 && name.front() == '"' && name.find('"', 1) == name.size() - 1;
  if (!quoted && name.find_first_of("<>,;:@\"") != std::string_view::npos) return false;
  return headerSafeAddress(from.substr(open + 1, from.size() - open - 2));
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
