/*
 * Works out a language from the Accept-Language header or from the locale cookie, and writes the
 * cookie's Set-Cookie value. The header is split at commas, each range is checked and reduced to
 * its first subtag, and the ranges are then tried from the highest weight down. The cookie domain
 * is shared by the whole process and has no lock, so it must be in place before requests are
 * served.
 */
#include "i18n/locale.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/text.hpp"
#include "http/cookie.hpp"

namespace movantra::i18n {

namespace {

std::string cookieDomain;

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A BCP 47 language range: "*" or subtags of 1 to 8 letters and digits
// joined by hyphens, the first letters only.
bool validRange(std::string_view r) {
  if (r == "*") return true;
  if (r.empty()) return false;
  bool first = true;
  while (true) {
    // An underscore separates subtags too, so "de_CH" passes like "de-CH". A trailing separator
    // leaves an empty subtag, which is refused.
    auto dash = r.find_first_of("-_");
    auto sub = r.substr(0, dash);
    if (sub.empty() || sub.size() > 8) return false;
    for (char c : sub)
      if (!(isAlpha(c) || (!first && isDigit(c)))) return false;
    first = false;
    if (dash == std::string_view::npos) return true;
    r.remove_prefix(dash + 1);
  }
}

bool parseWeight(std::string_view s, double& q) {
  s = trimBlank(s);
  if (s.size() < 2 || (s[0] != 'q' && s[0] != 'Q')) return false;
  s = trimBlank(s.substr(1));
  if (s.empty() || s[0] != '=') return false;
  s = trimBlank(s.substr(1));
  if (s.empty()) return false;
  // The number must use up the whole text, so "q=0.8;x=1" fails. The range test also refuses
  // "nan", which compares false with everything.
  auto r = std::from_chars(s.data(), s.data() + s.size(), q);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && q >= 0 && q <= 1;
}

}  // namespace

void SetCookieDomain(std::string domain) { cookieDomain = std::move(domain); }
const std::string& CookieDomain() { return cookieDomain; }

Locale ParseAcceptLanguage(std::string_view header) {
  struct Range {
    std::string lang;
    double q;
  };
  std::vector<Range> ranges;
  size_t pos = 0;
  // The position size() + 1 marks the end, as size() itself is still reached after a trailing
  // comma.
  while (pos <= header.size()) {
    auto comma = header.find(',', pos);
    auto item = trimBlank(header.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    pos = comma == std::string_view::npos ? header.size() + 1 : comma + 1;
    if (item.empty()) continue;
    double q = 1;
    auto semi = item.find(';');
    auto tag = trimBlank(item.substr(0, semi));
    // One malformed range discards the whole header, even when earlier ranges were usable.
    if (semi != std::string_view::npos && !parseWeight(item.substr(semi + 1), q)) return std::string(kDefaultLocale);
    if (!validRange(tag)) return std::string(kDefaultLocale);
    if (q == 0) continue;
    std::string lang(tag.substr(0, tag.find_first_of("-_")));
    std::transform(lang.begin(), lang.end(), lang.begin(), [](char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    ranges.push_back({std::move(lang), q});
  }
  // Stable, so equal weights keep the header's order: "en;q=0.8, fr-CH, it" is tried as fr, it, en
  // and gives "fr".
  std::stable_sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.q > b.q; });
  for (const auto& r : ranges)
    if (IsSupported(r.lang)) return r.lang;
  return std::string(kDefaultLocale);
}

std::optional<Locale> LocaleFromCookie(const http::Request& req) {
  auto value = http::cookie(req, kLocaleCookie);  // only the first cookie of that name counts
  if (value && IsSupported(*value)) return *value;
  return std::nullopt;
}

std::string localeCookieHeader(std::string_view lang, std::chrono::system_clock::time_point now) {
  // Whole seconds keep %S free of a fraction; 365 days are the 31536000 seconds of Max-Age.
  auto expires = std::chrono::floor<std::chrono::seconds>(now + std::chrono::hours(24 * 365));
  std::string out = fmt::format("{}={}; Path=/", kLocaleCookie, lang);
  if (!cookieDomain.empty()) out += fmt::format("; Domain={}", cookieDomain);
  out += fmt::format("; Expires={:%a, %d %b %Y %H:%M:%S} GMT; Max-Age=31536000; SameSite=Lax", expires);
  return out;
}

}  // namespace movantra::i18n
