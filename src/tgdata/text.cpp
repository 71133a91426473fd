/*
 * Walks UTF-8 text one code point at a time to change case, trim, split and count. The forward
 * loops advance by the length runeAt reports, which is at least one byte even for broken input, so
 * they always end. trimSpace and splitFields return views into the caller's text, which must
 * outlive them.
 */
#include "tgdata/text.hpp"

#include <glib.h>

#include "core/glib_lazy.hpp"

namespace movantra::tgdata {

namespace {

// One code point at p: its value and its length in bytes; an invalid or
// truncated sequence is one byte with no value.
struct Rune {
  bool valid;
  gunichar c;
  size_t len;
};

Rune runeAt(const char* p, const char* end) {
  auto b = static_cast<unsigned char>(*p);
  if (b < 0x80) return {true, b, 1};
  gunichar c = g_utf8_get_char_validated(p, static_cast<gssize>(end - p));
  // GLib returns -1 for an invalid sequence and -2 for one cut off by the end; both advance by a
  // single byte.
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return {false, 0, 1};
  return {true, c, static_cast<size_t>(g_utf8_next_char(p) - p)};
}

template <class F>
std::string mapRunes(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    Rune r = runeAt(p, end);
    if (!r.valid) {
      out.push_back(*p);
    } else {
      // g_unichar_to_utf8 writes at most six bytes and no terminator, hence the explicit length. A
      // mapped code point may take more or fewer bytes than its source.
      char buf[8];
      int n = g_unichar_to_utf8(f(r.c), buf);
      out.append(buf, static_cast<size_t>(n));
    }
    p += r.len;
  }
  return out;
}

// U+0085 (next line) is tested separately because g_unichar_isspace does not count it.
bool isSpace(const Rune& r) { return r.valid && (r.c == 0x85 || g_unichar_isspace(r.c)); }

}  // namespace

std::string toUpper(std::string_view s) { return mapRunes(s, g_unichar_toupper); }
std::string toLower(std::string_view s) { return mapRunes(s, g_unichar_tolower); }

std::string_view trimSpace(std::string_view s) {
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    Rune r = runeAt(p, end);
    if (!isSpace(r)) break;
    p += r.len;
  }
  // From the end: step back to the start of the last code point.
  while (end > p) {
    // For "a" and a no-break space (C2 A0), q starts on A0, steps back to C2 and decodes two bytes
    // that end exactly at end. No code point is longer than four bytes, which bounds the walk.
    const char* q = end - 1;
    while (q > p && (static_cast<unsigned char>(*q) & 0xC0) == 0x80 && end - q < 4) --q;
    Rune r = runeAt(q, end);
    if (!r.valid || q + r.len != end) {
      // A lone byte at the end: not white space.
      break;
    }
    if (!isSpace(r)) break;
    end = q;
  }
  return {p, static_cast<size_t>(end - p)};
}

std::vector<std::string_view> splitFields(std::string_view s) {
  std::vector<std::string_view> out;
  const char* p = s.data();
  const char* end = p + s.size();
  // Null while between pieces, otherwise the first byte of the current piece.
  const char* start = nullptr;
  while (p < end) {
    Rune r = runeAt(p, end);
    if (isSpace(r)) {
      if (start) out.emplace_back(start, static_cast<size_t>(p - start));
      start = nullptr;
    } else if (!start) {
      start = p;
    }
    p += r.len;
  }
  // The last piece has no white space after it to close it.
  if (start) out.emplace_back(start, static_cast<size_t>(end - start));
  return out;
}

size_t codePoints(std::string_view s) {
  size_t n = 0;
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    p += runeAt(p, end).len;
    ++n;
  }
  return n;
}

}  // namespace movantra::tgdata
