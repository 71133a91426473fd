#pragma once
// Parsing and checking of the message catalogue files: one flat JSON object
// per language and area, "i18n/<lang>/<area>.json", mapping a key to its text
// or to {"one": ..., "other": ...} for messages with a singular form.
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "embed/embed.hpp"

namespace movantra::i18n {

struct Message {
  std::string other;
  std::string one;
  bool hasOne = false;
};

struct Catalogue {
  std::string lang;
  std::unordered_map<std::string, Message> messages;
};

// The catalogues of the files under prefix ("i18n/"), by language. A file that
// is not a flat object of texts and plural objects (each with "other") fails.
Result<std::map<std::string, Catalogue, std::less<>>> ParseCatalogues(std::span<const embed::File> files,
                                                                       std::string_view prefix = "i18n/");

// Every fault of a set of catalogue files, one line each: a file that does not
// parse, a supported language without catalogue, a key that one language has
// and another lacks, a language whose texts of a key use other placeholders
// than the German ones. Empty when the catalogues agree.
std::vector<std::string> CheckCatalogues(std::span<const embed::File> files, std::string_view prefix = "i18n/");

// Appends the placeholder names of a template ({{.Name}}) to out, then sorts
// out and drops repeats; false when the template is malformed.
bool placeholderNames(std::string_view text, std::vector<std::string>& out);

}  // namespace movantra::i18n
