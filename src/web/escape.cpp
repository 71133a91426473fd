/*
 * Rewrites text into the spelling one output context needs: HTML, a URL, a JavaScript literal or a
 * JSON literal. Each escaper passes once over the bytes it writes out and keeps no state between
 * calls. Contexts nest and the innermost is escaped first: a value inside an expression goes
 * through jsString, then the attribute holding that expression through appendEscapedHTML. Running
 * escapeHTML twice changes the text again, since the & of a reference is itself escaped.
 */
#include "web/escape.hpp"

#include <cstdio>

namespace movantra::web {
namespace {

// Matches the UTF-8 bytes E2 80 A8 or E2 80 A9 at i. A sequence cut off at the end of s counts as
// ordinary bytes.
bool startsU2028or9(std::string_view s, std::size_t i) {
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 &&
         static_cast<unsigned char>(s[i + 1]) == 0x80 &&
         (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9);
}

// c is unsigned because a negative char would make c >> 4 a negative index.
void appendHex2(std::string& out, std::string_view prefix, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += prefix;
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// Folds only a, and only its ASCII letters, so b must be given in lower case.
bool lowerEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

void appendEscapedHTML(std::string& out, std::string_view s) {
  // Runs of bytes that stand as they are go out whole.
  size_t plain = 0;
  // plain marks the first byte not yet copied. For a<b the < at index 1 flushes a, adds its
  // reference and sets plain to 2; b goes out after the loop.
  for (size_t i = 0; i < s.size(); ++i) {
    std::string_view with;
    switch (s[i]) {
      case '&': with = "&amp;"; break;
      case '<': with = "&lt;"; break;
      case '>': with = "&gt;"; break;
      case '"': with = "&#34;"; break;
      case '\'': with = "&#39;"; break;
      case '\0': with = "\xEF\xBF\xBD"; break;
      default: continue;
    }
    out.append(s.data() + plain, i - plain);
    out += with;
    plain = i + 1;
  }
  out.append(s.data() + plain, s.size() - plain);
}

std::string escapeHTML(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  appendEscapedHTML(out, s);
  return out;
}

std::string sanitizeURL(std::string_view url) {
  // A scheme is the run of letters, digits, + - . before the first ':' when
  // no '/', '?' or '#' comes first.
  auto colon = url.find(':');
  // In /log?t=10:30 the / comes before the colon, so there is no scheme to check. An empty scheme,
  // as in :x, matches none of the four and is blocked.
  if (colon != std::string_view::npos) {
    auto stop = url.find_first_of("/?#");
    if (stop == std::string_view::npos || colon < stop) {
      std::string_view scheme = url.substr(0, colon);
      // Browsers drop tabs and newlines and trim spaces before reading the
      // scheme, so any such byte in it counts as unsafe too.
      if (!(lowerEquals(scheme, "http") || lowerEquals(scheme, "https") || lowerEquals(scheme, "mailto") ||
            lowerEquals(scheme, "tel")))
        return std::string(kBlockedURL);
    }
  }
  std::string out;
  out.reserve(url.size());
  for (char ch : url) {
    auto c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    switch (c) {
      case '-': case '.': case '_': case '~':
      case '!': case '#': case '$': case '&': case '*': case '+': case ',': case '/':
      case ':': case ';': case '=': case '?': case '@': case '[': case ']': case '%':
        // Keeping % stops %20 from becoming %2520; a lone % stays as well.
        keep = true;
        break;
      default: break;
    }
    if (keep) {
      out += ch;
    } else {
      appendHex2(out, "%", c);
    }
  }
  return out;
}

std::string jsStringBody(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // Tested before the switch, which sees single bytes and would copy these three unchanged.
    if (startsU2028or9(s, i)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    switch (c) {
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // A doubled backslash right before the closing quote would end the
      // literal early for the library's statement splitter; \x5C cannot.
      case '\\': case '"': case '<': case '>': case '&': case '$': case '@': case '`':
        // \x takes exactly two digits, so a digit that follows stays text: $5 becomes \x245 and
        // reads back as $5.
        appendHex2(out, "\\x", c);
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          appendHex2(out, "\\x", c);
        } else {
          out += char(c);
        }
    }
  }
  return out;
}

std::string jsString(std::string_view s) {
  std::string out = "'";
  out += jsStringBody(s);
  out += '\'';
  return out;
}

std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (startsU2028or9(s, i)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        if (c < 0x20) {
          appendHex2(out, "\\u00", c);
        } else {
          out += char(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace movantra::web
