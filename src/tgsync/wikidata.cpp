/*
 * Asks a SPARQL endpoint for production totals and turns the JSON answer into WikidataProduction
 * records. fetchWikidataProduction escapes the fixed query into the URL, gathers the body up to a
 * cap and hands it to parseProductionAnswer, which drops bindings without a usable id or count.
 * Transport errors, other statuses than 200 and members of the wrong JSON type come back as
 * errors, while missing or null members count as empty.
 */
#include "tgsync/wikidata.hpp"

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace movantra::tgsync {

const std::string_view kProductionQuery =
    "SELECT ?item ?itemLabel ?count WHERE {\n"
    "\t  ?item wdt:P31 wd:Q3231690 . ?item wdt:P1092 ?count .\n"
    "\t  SERVICE wikibase:label { bd:serviceParam wikibase:language \"en,de\". }\n"
    "\t}";

namespace {

// The integer before the first "." (an optional sign, then digits); 0 for
// anything else.
int64_t productionCount(std::string_view text) {
  // The fraction is cut and a leading plus removed, as from_chars takes no plus: "+5200.0" becomes
  // "5200" and gives 5200.
  if (auto dot = text.find('.'); dot != std::string_view::npos) text = text.substr(0, dot);
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text[0] == '+') return 0;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first non-digit without an error, so the end check is what turns
  // "12abc" into 0. A number too large for int64_t is reported through ec.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return v;
}

// The "value" of a variable of a binding, "" when absent.
Result<std::string> bindingValue(const nlohmann::json& binding, const char* name) {
  auto it = binding.find(name);
  if (it == binding.end() || it->is_null()) return std::string();
  if (!it->is_object()) return fail("json: cannot decode binding {} from {}", name, it->type_name());
  auto v = it->find("value");
  if (v == it->end() || v->is_null()) return std::string();
  if (!v->is_string()) return fail("json: cannot decode value of {} from {}", name, v->type_name());
  return v->get<std::string>();
}

}  // namespace

std::string queryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (unsigned char c : s) {
    // The byte must be unsigned: "ü" in UTF-8 is C3 BC and gives "%C3%BC", where a negative char
    // would format with a minus sign.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

Result<std::vector<tgbuild::WikidataProduction>> parseProductionAnswer(std::string_view body) {
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded()) return fail("decode wikidata answer: invalid or incomplete JSON");
  if (!doc.is_object()) return fail("json: cannot decode wikidata answer from {}", doc.type_name());
  std::vector<tgbuild::WikidataProduction> out;
  auto results = doc.find("results");
  if (results == doc.end() || results->is_null()) return out;
  if (!results->is_object()) return fail("json: cannot decode results from {}", results->type_name());
  auto bindings = results->find("bindings");
  if (bindings == results->end() || bindings->is_null()) return out;
  if (!bindings->is_array()) return fail("json: cannot decode bindings from {}", bindings->type_name());
  for (const auto& b : *bindings) {
    // A null binding is skipped, but any other non-object fails the whole answer.
    if (b.is_null()) continue;
    if (!b.is_object()) return fail("json: cannot decode binding from {}", b.type_name());
    auto item = bindingValue(b, "item");
    auto count = bindingValue(b, "count");
    auto label = bindingValue(b, "itemLabel");
    for (const auto* r : {&item, &count, &label})
      if (!*r) return std::unexpected(r->error());
    std::string_view id = *item;
    // Entity ids arrive as addresses, so ".../entity/Q42" is cut to "Q42". A value without a slash
    // is kept whole, and one ending in a slash becomes empty and is dropped below.
    if (auto slash = id.rfind('/'); slash != std::string_view::npos) id = id.substr(slash + 1);
    int64_t produced = productionCount(*count);
    if (id.empty() || produced <= 0) continue;
    out.push_back({std::string(id), *label, produced});
  }
  return out;
}

Result<std::vector<tgbuild::WikidataProduction>> fetchWikidataProduction(const RunContext& run, Client& client,
                                                                         const std::string& endpoint) {
  const std::string url = endpoint + "?format=json&query=" + queryEscape(kProductionQuery);
  std::string body;
  auto r = client.get(run, url, {"Accept: application/sparql-results+json"},
                      [&](long status, std::string_view chunk) {
                        if (status != 200) return true;  // an error page is not read
                        // body never grows past the cap, so this subtraction cannot wrap.
                        // Returning false signals that the cap is reached; a document cut short
                        // there fails to parse, so no partial list results.
                        size_t room = kProductionAnswerCap - body.size();
                        body.append(chunk.substr(0, room));
                        return chunk.size() <= room && body.size() < kProductionAnswerCap;
                      });
  if (!r) return std::unexpected(r.error());
  if (r->status != 200) return fail("wikidata: {}", r->statusText);
  return parseProductionAnswer(body);
}

}  // namespace movantra::tgsync
