#pragma once
// Production figures from the SPARQL endpoint of the knowledge graph: every
// car model with a total-production value, as WikidataProduction records.
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "tgbuild/raritybuild.hpp"
#include "tgsync/client.hpp"

namespace movantra::tgsync {

// The query: automobile models (Q3231690) with their total produced (P1092),
// labelled in English, else German.
extern const std::string_view kProductionQuery;

// The query-component escape: blanks as "+", every byte but letters,
// digits, "-", "_", "." and "~" as %XX.
std::string queryEscape(std::string_view s);

// The records of a SPARQL JSON answer, in binding order; a binding without
// an entity id or with a count that is not above 0 is dropped.
Result<std::vector<tgbuild::WikidataProduction>> parseProductionAnswer(std::string_view body);

// At most this much of the answer is read.
inline constexpr size_t kProductionAnswerCap = 32u << 20;

// One GET of endpoint?format=json&query=...
Result<std::vector<tgbuild::WikidataProduction>> fetchWikidataProduction(const RunContext& run, Client& client,
                                                                         const std::string& endpoint);

}  // namespace movantra::tgsync
