/*
 * Turns the Cookie header lines of a request into name and value pairs, and builds the text of a
 * Set-Cookie line. Reading and writing share two character checks, isToken for names and
 * cookieOctet for value bytes, but treat a bad value byte differently: reading drops the whole
 * cookie, writing drops only the byte. cookie() searches the full list from cookies(), and
 * setCookie() sends what cookieString() builds.
 */
#include "http/cookie.hpp"
#include "core/text.hpp"
#include "http/tokens.hpp"

#include <cstring>

namespace movantra::http {

namespace {

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 32 || c >= 127 || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
  return true;
}

// Space and comma pass here although they need quoting; cookieString adds the quotes.
bool cookieOctet(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\'; }

}  // namespace

std::vector<std::pair<std::string, std::string>> cookies(const Request& req) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& line : req.headers.values("Cookie")) {
    std::string_view rest = line;
    while (!rest.empty()) {
      auto semi = rest.find(';');
      std::string_view part = trimBlank(rest.substr(0, semi));
      // The npos case needs its own branch: npos + 1 wraps to 0, so the last part would be read
      // again forever.
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      auto eq = part.find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view name = trimBlank(part.substr(0, eq));
      std::string_view value = trimBlank(part.substr(eq + 1));
      if (!isToken(name)) continue;
      // The length check keeps a lone quote from counting as both ends; it then fails cookieOctet
      // and the cookie is skipped.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      bool valid = true;
      for (unsigned char c : value)
        if (!cookieOctet(c)) valid = false;
      if (valid) out.emplace_back(std::string(name), std::string(value));
    }
  }
  return out;
}

std::optional<std::string> cookie(const Request& req, std::string_view name) {
  for (auto& [k, v] : cookies(req))
    if (k == name) return v;
  return std::nullopt;
}

std::string cookieString(const Cookie& c) {
  if (!isToken(c.name)) return {};
  std::string value;
  for (unsigned char ch : c.value)
    if (cookieOctet(ch)) value += char(ch);
  // cookies() strips these quotes when it reads the value back, so the space or comma survives the
  // round trip.
  if (value.find_first_of(" ,") != std::string::npos) value = "\"" + value + "\"";
  std::string out = c.name + "=" + value;
  if (!c.path.empty()) out += "; Path=" + c.path;
  if (!c.domain.empty()) {
    std::string_view d = c.domain;
    if (d.front() == '.') d.remove_prefix(1);
    out += "; Domain=" + std::string(d);
  }
  if (c.maxAge > 0) out += "; Max-Age=" + std::to_string(c.maxAge);
  if (c.maxAge < 0) out += "; Max-Age=0";
  if (c.httpOnly) out += "; HttpOnly";
  if (c.secure) out += "; Secure";
  switch (c.sameSite) {
    case SameSite::Lax: out += "; SameSite=Lax"; break;
    case SameSite::Strict: out += "; SameSite=Strict"; break;
    case SameSite::None: out += "; SameSite=None"; break;
    case SameSite::Default: break;
  }
  return out;
}

void setCookie(ResponseWriter& w, const Cookie& c) {
  std::string v = cookieString(c);
  if (!v.empty()) w.header().add("Set-Cookie", std::move(v));
}

}  // namespace movantra::http
