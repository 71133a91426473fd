/*
 * Turns the embedded JSON files into one message table per language and compares the tables with
 * each other. ParseCatalogues stops at the first bad file, while CheckCatalogues builds on its
 * result and gathers every difference it finds. Both the check and the template filling rely on
 * placeholderNames for what counts as a well-formed placeholder.
 */
#include "i18n/catalogue.hpp"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "i18n/i18n.hpp"

namespace movantra::i18n {

namespace {

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// Names are added to what out already holds, so two calls on one vector give the union of two
// texts. After a false return, out may hold the names found so far, unsorted.
bool placeholderNames(std::string_view text, std::vector<std::string>& out) {
  size_t pos = 0;
  while (true) {
    size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) break;
    size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) return false;
    auto inner = trimBlank(text.substr(open + 2, close - open - 2));
    // A dot and at least one character are needed, which rejects "{{}}" and "{{.}}"; blanks inside
    // the braces are fine, as in "{{ .Name }}".
    if (inner.size() < 2 || inner[0] != '.') return false;
    auto name = inner.substr(1);
    if (!std::all_of(name.begin(), name.end(), isNameChar)) return false;
    out.emplace_back(name);
    pos = close + 2;
  }
  // Sorted and unique, lists compare equal whatever the word order: "{{.B}} {{.A}} {{.B}}" gives
  // A, B.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return true;
}

Result<std::map<std::string, Catalogue, std::less<>>> ParseCatalogues(std::span<const embed::File> files,
                                                                       std::string_view prefix) {
  std::map<std::string, Catalogue, std::less<>> out;
  for (const auto& f : files) {
    if (!f.name.starts_with(prefix) || !f.name.ends_with(".json")) continue;
    auto rest = f.name.substr(prefix.size());
    auto slash = rest.find('/');
    // The language is the first folder after the prefix: "i18n/de/common.json" gives "de". A file
    // directly under the prefix has none and is skipped.
    if (slash == std::string_view::npos || slash == 0) continue;
    std::string lang(rest.substr(0, slash));
    // With exceptions switched off, a syntax error comes back as a discarded value.
    auto doc = nlohmann::json::parse(f.data, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return fail("catalogue {}: not a JSON object", f.name);
    // The first file of a language creates its catalogue; later ones add to it.
    auto& cat = out[lang];
    cat.lang = lang;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      Message m;
      if (it->is_string()) {
        m.other = it->get<std::string>();
      } else if (it->is_object()) {
        auto other = it->find("other");
        if (other == it->end() || !other->is_string())
          return fail("catalogue {}: key {} has no \"other\" text", f.name, it.key());
        m.other = other->get<std::string>();
        auto one = it->find("one");
        if (one != it->end()) {
          if (!one->is_string()) return fail("catalogue {}: key {}: \"one\" is not a text", f.name, it.key());
          m.one = one->get<std::string>();
          m.hasOne = true;
        }
      } else {
        return fail("catalogue {}: key {} is neither a text nor a plural object", f.name, it.key());
      }
      // emplace refuses a key that is already there, so two area files of a language cannot both
      // define it.
      if (!cat.messages.emplace(it.key(), std::move(m)).second)
        return fail("catalogue {}: key {} is defined twice", f.name, it.key());
    }
  }
  return out;
}

std::vector<std::string> CheckCatalogues(std::span<const embed::File> files, std::string_view prefix) {
  std::vector<std::string> problems;
  auto parsed = ParseCatalogues(files, prefix);
  if (!parsed) {
    problems.push_back(parsed.error().message);
    return problems;
  }
  const auto& cats = *parsed;
  for (auto lang : kSupportedLocales)
    if (!cats.contains(lang)) problems.push_back(fmt::format("no catalogue for language {}", lang));

  // The union over all languages, so a key that the default language lacks is noticed too.
  std::set<std::string> allKeys;
  for (const auto& [lang, cat] : cats)
    for (const auto& [key, m] : cat.messages) allKeys.insert(key);

  auto names = [](const Message& m, std::vector<std::string>& out) {
    bool ok = placeholderNames(m.other, out);
    // The call stands before "&& ok" so that it runs even when the other text was malformed. A
    // singular "1 file" beside "{{.Count}} files" yields just Count, so the singular may leave the
    // number out.
    if (m.hasOne) ok = placeholderNames(m.one, out) && ok;
    return ok;
  };
  const Catalogue* base = nullptr;
  if (auto it = cats.find(kDefaultLocale); it != cats.end()) base = &it->second;

  for (const auto& key : allKeys) {
    for (const auto& [lang, cat] : cats) {
      auto it = cat.messages.find(key);
      if (it == cat.messages.end()) {
        problems.push_back(fmt::format("key {} missing in {}", key, lang));
        continue;
      }
      std::vector<std::string> got;
      if (!names(it->second, got)) {
        problems.push_back(fmt::format("key {} in {}: malformed placeholder", key, lang));
        continue;
      }
      if (!base || &cat == base) continue;
      auto bit = base->messages.find(key);
      // A key missing or malformed in the base is reported when the loop reaches the base itself,
      // so it is not blamed on this language.
      if (bit == base->messages.end()) continue;
      std::vector<std::string> want;
      if (names(bit->second, want) && got != want)
        problems.push_back(fmt::format("key {} in {} uses other placeholders than in {}", key, lang, kDefaultLocale));
    }
  }
  return problems;
}

}  // namespace movantra::i18n
