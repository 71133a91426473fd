// The navigation model: main items, kicker, greeting, initials.
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>

#include "ui/ui.hpp"

namespace movantra::ui {
namespace {

using Menu = std::shared_ptr<const std::vector<MenuEntry>>;

// Replaced whole, so that a page that reads it while another program in the
// same process starts reads one menu or the other.
std::atomic<Menu>& installedMenu() {
  // Starts with an empty menu instead of a null pointer, so pages drawn before InstallMenu simply
  // have no entries.
  static std::atomic<Menu> menu{std::make_shared<const std::vector<MenuEntry>>()};
  return menu;
}

// Decodes one UTF-8 code point at s[i], advancing i; a broken sequence
// yields its first byte as it stands.
char32_t decode(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The top bits of the first byte tell the length: 0xC3 >> 5 is 6, so two bytes. 0 stands for a
  // byte that cannot begin a sequence.
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + size_t(len) > s.size()) {
    ++i;
    return c;
  }
  // Keeps the payload bits of the first byte, then adds six for each further one. C3 A4 gives 3,
  // then 3 * 64 + 0x24 = 0xE4, "ä".
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) {
    unsigned char n = static_cast<unsigned char>(s[i + size_t(k)]);
    if ((n >> 6) != 2) {
      // Only one byte is consumed, so that the next call starts at the byte that broke the
      // sequence and loses no character.
      ++i;
      return c;
    }
    cp = (cp << 6) | (n & 0x3F);
  }
  i += size_t(len);
  return cp;
}

// The reverse of decode: 0xE4 is written as C3 A4.
void encode(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

bool isSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

char32_t upper(char32_t c) {
  // Created once and kept. It does not depend on the locale the process runs in. Where the system
  // lacks it, just the ASCII letters are raised.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  if (utf8) return char32_t(towupper_l(wint_t(c), utf8));
  return (c >= 'a' && c <= 'z') ? c - 32 : c;
}

}  // namespace

void InstallMenu(std::vector<MenuEntry> entries) {
  // Stable, so that entries with the same Position keep the order they were passed in.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const MenuEntry& a, const MenuEntry& b) { return a.Position < b.Position; });
  installedMenu().store(std::make_shared<const std::vector<MenuEntry>>(std::move(entries)));
}

// The caller's pointer keeps this menu alive even if another is installed meanwhile.
std::shared_ptr<const std::vector<MenuEntry>> MenuEntries() { return installedMenu().load(); }

std::vector<NavItem> NavItems(const i18n::Localizer& loc) {
  Menu menu = installedMenu().load();
  std::vector<NavItem> out;
  out.reserve(menu->size());
  for (const auto& e : *menu) out.push_back({e.ID, loc.T(e.LabelKey), e.Href, e.Icon, e.MinCars});
  return out;
}

std::string SectionKicker(const i18n::Localizer& loc, std::string_view id) {
  Menu menu = installedMenu().load();
  // An entry without a kicker of its own uses its label. An unknown id gives an empty text, for
  // which Topbar draws no line.
  for (const auto& e : *menu)
    if (e.ID == id) return loc.T(e.KickerKey.empty() ? e.LabelKey : e.KickerKey);
  return {};
}

std::string Greeting(const i18n::Localizer& loc, std::string_view name, int hour, int minute) {
  int m = hour * 60 + minute;
  // Lunch, 11:30 to 12:59, is tested first because it overlaps the morning, which would otherwise
  // claim 11:45. Afternoon runs to 17:59, and 00:30 counts as morning.
  std::string_view key = (m >= 690 && m < 780) ? "cockpit.greeting.lunch"
                         : m < 720             ? "cockpit.greeting.morning"
                         : m < 1080            ? "cockpit.greeting.afternoon"
                                               : "cockpit.greeting.evening";
  return loc.Tf(key, {{"Name", std::string(name)}});
}

std::string Greeting(const i18n::Localizer& loc, std::string_view name) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return Greeting(loc, name, tm.tm_hour, tm.tm_min);
}

// Takes the first letters of the first and last word, or the first two of a single one: "my blue
// car" gives "MC", "garage" gives "GA", and a blank name "?". It works on code points, so an
// umlaut is not cut in half.
std::string Initials(std::string_view name) {
  std::vector<std::vector<char32_t>> words;
  bool inWord = false;
  for (size_t i = 0; i < name.size();) {
    char32_t c = decode(name, i);
    if (isSpace(c)) {
      inWord = false;
      continue;
    }
    if (!inWord) words.emplace_back();
    inWord = true;
    words.back().push_back(c);
  }
  if (words.empty()) return "?";
  std::vector<char32_t> picked;
  if (words.size() == 1) {
    picked.push_back(words[0][0]);
    if (words[0].size() > 1) picked.push_back(words[0][1]);
  } else {
    picked = {words.front()[0], words.back()[0]};
  }
  std::string out;
  for (char32_t c : picked) encode(out, upper(c));
  return out;
}

std::string ActiveProfileName(const std::vector<model::Profile>& profiles, std::string_view activeID) {
  for (const auto& p : profiles)
    if (p.ID == activeID) return p.Name;
  return {};
}

}  // namespace movantra::ui
