// Make and model suggestions while the user types.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "db/db.hpp"
#include "tgdata/state.hpp"
#include "tgdata/text.hpp"
#include "tgdata/tgdata.hpp"

namespace movantra::tgdata {

namespace {

// A limit out of range falls back to 8; it is not cut to the nearest bound, so 200 gives 8 and not
// 50.
int searchLimit(int limit) { return limit < 1 || limit > 50 ? 8 : limit; }

// Exactly n code points, all of them ASCII digits.
std::optional<int> digitsOnly(std::string_view s, size_t n) {
  if (s.size() != n) return std::nullopt;  // a non-ASCII code point is more than one byte
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

struct VariantGroup {
  VariantSuggestion rep;
  int64_t repReg = 0;
};

}  // namespace

// Accepts the plain and the typographic apostrophe; the latter takes three bytes in UTF-8, hence
// the different offsets. Exactly two digits must follow.
std::optional<int> apostropheYear(std::string_view token) {
  auto t = trimSpace(token);
  std::string_view rest;
  if (t.starts_with("'"))
    rest = t.substr(1);
  else if (t.starts_with("\u2019"))
    rest = t.substr(3);
  else
    return std::nullopt;
  if (codePoints(rest) != 2) return std::nullopt;
  auto n = digitsOnly(rest, 2);
  if (!n) return std::nullopt;
  // The pivot is 35: '36 is 1936, '35 is 2035 and '04 is 2004.
  return *n > 35 ? 1900 + *n : 2000 + *n;
}

// The range keeps four-digit numbers such as 1500 as model words; 2008 counts as a year.
bool isBareYear(std::string_view token) {
  if (codePoints(token) != 4) return false;
  auto n = digitsOnly(token, 4);
  return n && *n >= 1950 && *n <= 2100;
}

// Splits the typed text into a year and model words: "golf '04 gti" gives the year 2004 and the
// words "golf gti". With several years the last one wins. bareYear keeps the typed digits, as they
// may be a model name instead; an apostrophe year does not set it.
ModelQuery parseModelQuery(std::string_view query) {
  ModelQuery q;
  for (auto token : splitFields(query)) {
    if (auto y = apostropheYear(token)) {
      q.year = *y;
    } else if (isBareYear(token)) {
      q.year = digitsOnly(token, 4).value_or(0);
      q.bareYear = std::string(token);
    } else {
      if (!q.words.empty()) q.words += ' ';
      q.words += token;
    }
  }
  return q;
}

// The key under which codes count as one variant. Displacement is rounded to 100 cm³ and power to
// 5 kW, so 1968 and 1995 cm³ both give 2000, and 110 and 112 kW both give 110. Body and fuel must
// be equal as written.
std::string variantSig(const Approval& approval) {
  int64_t ccm = (approval.DisplacementCcm + 50) / 100 * 100;
  auto kw = static_cast<int64_t>((approval.PowerKw + 2.5) / 5) * 5;
  return fmt::format("{}|{}|{}|{}|{}", toUpper(trimSpace(approval.Model)), approval.Body, approval.Fuel, ccm, kw);
}

// The left join keeps makes without a stock row, counted as 0, so they sort last but are still
// offered. An empty prefix gives nothing, not every make.
std::vector<MakeSuggestion> DB::SearchMakes(std::string_view prefix, int limit) const {
  std::vector<MakeSuggestion> out;
  if (!Available()) return out;
  auto p = toUpper(trimSpace(prefix));
  if (p.empty()) return out;
  auto rows = pool()->query(
      "SELECT s.make, SUM(COALESCE(b.bestand, 0)) AS reg, COUNT(DISTINCT s.model) "
      "FROM tg_specs s LEFT JOIN tg_bestand b ON b.tg_code = s.tg_code "
      "WHERE s.make LIKE ? || '%' AND s.make <> '' AND s.fahrzeugart LIKE 'PERSONENWAGEN%' "
      "GROUP BY s.make ORDER BY reg DESC, s.make LIMIT ?",
      p, searchLimit(limit));
  if (!rows) return out;
  while (true) {
    auto more = rows->next();
    if (!more || !*more) break;
    MakeSuggestion m;
    if (!rows->scan(m.Make)) break;
    m.RegisteredCH = sqlNullInt(*rows, 1);
    m.NModels = static_cast<int>(rows->get<int64_t>(2));
    out.push_back(std::move(m));
  }
  return out;
}

// An empty query lists the variants of the make. The year is applied after grouping, because the
// year range of a variant is known only once its codes have been merged.
std::vector<VariantSuggestion> DB::SearchVariants(std::string_view make, std::string_view query, int limit) const {
  std::vector<VariantSuggestion> out;
  if (!Available()) return out;
  auto m = toUpper(trimSpace(make));
  if (m.empty()) return out;
  auto q = parseModelQuery(query);
  std::string sql = specSelect() + " WHERE s.make = ? AND s.model <> '' AND s.fahrzeugart LIKE 'PERSONENWAGEN%'";
  std::vector<Approval> specs;
  if (q.words.empty()) {
    specs = collectSpecs(sql, m);
  } else {
    sql += " AND s.model LIKE '%' || ? || '%'";
    // The words are matched as one connected piece of the model name, in the order typed.
    specs = collectSpecs(sql, m, &q.words);
  }
  if (specs.empty()) return out;

  // Codes that differ only in details form one variant; its representative
  // is the most registered code.
  std::vector<VariantGroup> groups;
  std::unordered_map<std::string, size_t> index;
  for (auto& s : specs) {
    // The map holds positions in groups, not pointers, since the vector may reallocate while it
    // grows.
    auto [it, fresh] = index.emplace(variantSig(s), groups.size());
    if (fresh) {
      VariantGroup g;
      g.rep = {s.TGCode, s.Make, s.Model, s.Body, s.Fuel, s.DisplacementCcm, s.PowerKw,
               s.FirstYear, s.FirstYear, 0};
      g.repReg = s.Bestand;
      groups.push_back(std::move(g));
    }
    VariantGroup& g = groups[it->second];
    // Replaces the representative's own data but leaves the years and the sum, which belong to the
    // whole group. On a tie the earlier code stays.
    if (!fresh && s.Bestand > g.repReg) {
      g.rep.TGCode = s.TGCode;
      g.rep.Make = s.Make;
      g.rep.Model = s.Model;
      g.rep.Body = s.Body;
      g.rep.Fuel = s.Fuel;
      g.rep.DisplacementCcm = s.DisplacementCcm;
      g.rep.PowerKw = s.PowerKw;
      g.repReg = s.Bestand;
    }
    // Runs for the first code too, which is why a new group starts with a sum of 0.
    g.rep.RegisteredCH += s.Bestand;
    // A first year of 0 is unknown and must not become the lower bound.
    if (s.FirstYear > 0 && (g.rep.YearFrom == 0 || s.FirstYear < g.rep.YearFrom)) g.rep.YearFrom = s.FirstYear;
    if (s.FirstYear > g.rep.YearTo) g.rep.YearTo = s.FirstYear;
  }

  if (q.year != 0) {
    std::erase_if(groups, [&](const VariantGroup& g) {
      const auto& r = g.rep;
      // One year of tolerance on both sides: a variant of 2004 to 2008 is found from 2003 to 2009.
      // A variant without any known year is dropped unless its name matches.
      bool inRange = (r.YearFrom != 0 || r.YearTo != 0) && r.YearFrom - 1 <= q.year && q.year <= r.YearTo + 1;
      // A model named like a year ("2008") is found by that number.
      bool named = !q.bareYear.empty() && r.Model.find(q.bareYear) != std::string::npos;
      return !inRange && !named;
    });
  }
  // The code as last criterion gives a fixed order between variants of equal stock and model.
  std::stable_sort(groups.begin(), groups.end(), [](const VariantGroup& a, const VariantGroup& b) {
    if (a.rep.RegisteredCH != b.rep.RegisteredCH) return a.rep.RegisteredCH > b.rep.RegisteredCH;
    if (a.rep.Model != b.rep.Model) return a.rep.Model < b.rep.Model;
    return a.rep.TGCode < b.rep.TGCode;
  });
  size_t n = std::min(groups.size(), static_cast<size_t>(searchLimit(limit)));
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(std::move(groups[i].rep));
  return out;
}

}  // namespace movantra::tgdata
