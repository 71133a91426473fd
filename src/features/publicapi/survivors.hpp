#pragma once
// The rankings of the public JSON API: "/realworld" (the type groups whose
// measured consumption lies furthest below and above their class, and the
// plug-in hybrids) and "/survivors" (the generations of a span of model
// years that kept the largest and the smallest share of their cars between
// the first and the last census). Both answers come from small caches that
// keep only successful reads.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.hpp"
#include "tgdata/rarity.hpp"
#include "tgdata/realworld.hpp"

namespace movantra::features::publicapi {

// The trimmed text as a whole number, else the default.
int64_t atoiDefault(std::string_view text, int64_t def);

// The record lists of the published real-world reader; none when it is
// absent or its read failed. One entry, kept only after a successful read.
std::optional<tgdata::RealWorldRecords> cachedRealWorldRecords(int minN, int limit);
// The report of the published readers for model years from..to; none
// without one. Successful reports only, the table emptied past 64.
std::optional<tgdata::SurvivorReport> cachedSurvivors(int from, int to, int limit);
// Empties both caches; the number of stored survivors reports (tests).
void resetRankingCaches();
size_t survivorsCacheSize();

void publicRealWorld(http::Request& req, http::ResponseWriter& w);
void publicSurvivors(http::Request& req, http::ResponseWriter& w);

}  // namespace movantra::features::publicapi
