/*
 * Ranks cars by real-world consumption and by how many of a generation are still registered, and
 * writes both rankings as JSON. Each handler reads its parameters with defaults, fetches the
 * ranking through a cache and writes the answer key by key, leaving out empty values. The
 * real-world cache holds a single entry, the survivors table many, each under its own mutex. Both
 * handlers answer 200 even when there is nothing to show; "found" and a short message word tell
 * the client why.
 */
#include "features/publicapi/survivors.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "core/gojson.hpp"
#include "core/text.hpp"
#include "features/publicapi/frame.hpp"
#include "tgdata/codes.hpp"
#include "tgdata/ecoc.hpp"
#include "tgdata/tgdata.hpp"

namespace movantra::features::publicapi {
namespace {

constexpr std::string_view kRealWorldNote = "Europäische Kommission, JRC / EEA – OBFCM (CC BY 4.0)";
constexpr std::string_view kRealWorldCitation =
    "European Commission, Joint Research Centre (2025): Real-world fuel and energy consumption of passenger "
    "cars in the EU – an analysis of on-board fuel consumption monitoring (OBFCM) data.";

// The one real-world entry: the key it was read for and its lists. The key
// names the reader by its recorded provenance; the reader is set once at
// start-up, so the provenance tells two files apart in practice.
struct RealWorldSlot {
  std::mutex mu;
  // Tells an unused slot from a stored one; the key alone could not, as its default value is a
  // valid tuple.
  bool filled = false;
  std::tuple<std::string, std::string, std::string, int, int> key;
  tgdata::RealWorldRecords records;
};
RealWorldSlot& realWorldSlot() {
  static RealWorldSlot s;
  return s;
}

// Reports by type-approval reader, span and limit; each entry keeps its
// reader alive so the address in the key is never reused while stored.
struct SurvivorsTable {
  using Key = std::tuple<const void*, int, int, int>;
  struct Entry {
    std::shared_ptr<const void> db;
    tgdata::SurvivorReport report;
  };
  std::mutex mu;
  std::map<Key, Entry> reports;
};
SurvivorsTable& survivorsTable() {
  static SurvivorsTable t;
  return t;
}

// An empty text leaves the key out, so a missing key means that the value is not known.
void rankText(gojson::Writer& j, std::string_view k, const std::string& v) {
  if (!v.empty()) j.key(k).string(v);
}
void rankStrings(gojson::Writer& j, std::string_view k, const std::vector<std::string>& v) {
  if (v.empty()) return;
  j.key(k).beginArray();
  for (const auto& s : v) j.string(s);
  j.endArray();
}

// A record prepared for output: rec is a copy whose Make is replaced by the resolved one, and the
// other two fields stay empty except for mode "H".
struct PubRealWorldRecord {
  tgdata::RealWorldRecord rec;
  std::string Hybrid;
  double ElecMotorKW = 0;
};

std::vector<PubRealWorldRecord> pubRealWorldRows(const std::vector<tgdata::RealWorldRecord>& list,
                                                 const tgdata::MakeIndexes& idx) {
  std::vector<PubRealWorldRecord> out;
  auto ecoc = tgdata::ECOCReader();
  for (const auto& r : list) {
    PubRealWorldRecord row{.rec = r};
    // Resolved before the hybrid look-up below, which needs the make. The change goes to the row's
    // own copy, not to the list passed in.
    row.rec.Make = tgdata::ResolveMake(idx.recent.get(), idx.all.get(), r.Name, r.Makes);
    // Rows of other modes keep an empty hybrid text and 0 kW, and writeRows then leaves both keys
    // out.
    if (r.Mode == "H") {
      auto v = ecoc.HybridForModel(r.Name, row.rec.Make);
      row.Hybrid = std::string(tgdata::String(v.kind));
      row.ElecMotorKW = tgdata::round1(v.elecKW);
    }
    out.push_back(std::move(row));
  }
  return out;
}

void writeRows(gojson::Writer& j, std::string_view k, const std::vector<PubRealWorldRecord>& rows) {
  if (rows.empty()) return;
  j.key(k).beginArray();
  for (const auto& row : rows) {
    const auto& r = row.rec;
    j.beginObject().key("name").string(r.Name).key("ccm").integer(r.CCM).key("kw").integer(r.KW);
    j.key("fuel").string(r.Fuel).key("mode").string(r.Mode).key("vehicles").integer(r.N);
    j.key("official_l100km").number(r.OfficialL100).key("real_l100km").number(r.RealL100);
    // The ratio is turned into a percentage above the official value: 1.183 less 1, times 100,
    // gives 18.3.
    j.key("excess_pct").number(tgdata::round1((r.Ratio - 1) * 100)).key("vs_class_pct").number(r.VsClassPct);
    if (r.ElectricSharePct != 0) j.key("electric_share_pct").number(r.ElectricSharePct);
    rankStrings(j, "makes", r.Makes);
    rankText(j, "make", r.Make);
    rankText(j, "hybrid", row.Hybrid);
    if (row.ElecMotorKW != 0) j.key("elec_motor_kw").number(row.ElecMotorKW);
    j.endObject();
  }
  j.endArray();
}

struct RealWorldExcess {
  std::string Fuel, Mode;
  double ExcessPct = 0;
};
// Gathers one class norm for each pair of fuel and mode found in the three lists. The first record
// of a pair supplies the figure: a ClassRatio of 1.2 gives 20. Later records of the pair are
// skipped, which relies on them carrying the same class ratio.
std::vector<RealWorldExcess> pubRealWorldNorms(const tgdata::RealWorldRecords& recs) {
  std::vector<RealWorldExcess> out;
  for (const auto* list : {&recs.Best, &recs.Worst, &recs.PlugIns})
    for (const auto& r : *list) {
      bool seen = std::any_of(out.begin(), out.end(),
                              [&](const RealWorldExcess& c) { return c.Fuel == r.Fuel && c.Mode == r.Mode; });
      if (!seen) out.push_back({r.Fuel, r.Mode, tgdata::round1((r.ClassRatio - 1) * 100)});
    }
  // Sorted by fuel, then mode, so the order does not depend on which car leads a ranking.
  std::sort(out.begin(), out.end(), [](const RealWorldExcess& a, const RealWorldExcess& b) {
    return std::tie(a.Fuel, a.Mode) < std::tie(b.Fuel, b.Mode);
  });
  return out;
}

void writeSurvivor(gojson::Writer& j, const tgdata::Survivor& s, const std::optional<tgdata::CensusSeries>& series) {
  j.beginObject().key("make").string(s.Make).key("model").string(s.Model).key("year_from").integer(s.YearFrom);
  if (s.YearTo != 0) j.key("year_to").integer(s.YearTo);
  j.key("stock_first").integer(s.StockFirst).key("stock_last").integer(s.StockLast);
  j.key("survival_pct").number(tgdata::round1(s.SurvivalPct));
  if (series) {
    // A generation that the series does not hold is written without "stock".
    if (auto it = series->Stock.find(s.GenKey); it != series->Stock.end()) {
      j.key("stock").beginArray();
      for (const auto& v : it->second) {
        // A gap is written as null, not skipped, so the later counts keep their positions in the
        // list.
        if (v) j.integer(*v);
        else j.null();
      }
      j.endArray();
    }
  }
  j.endObject();
}

}  // namespace

// Surrounding space is allowed, anything else around the digits is not: " 12 " gives 12, while
// "12a", an empty text and an overflow give def. Negative numbers pass, so each caller has to
// check its own range.
int64_t atoiDefault(std::string_view text, int64_t def) {
  auto t = trimSpace(text);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return def;
  return v;
}

// Gives none both when the data set is not available and when reading it fails; the handler
// reports the two alike.
std::optional<tgdata::RealWorldRecords> cachedRealWorldRecords(int minN, int limit) {
  auto rw = tgdata::RealWorldReader();
  if (!rw.Available()) return std::nullopt;
  auto meta = rw.Meta();
  // The bounds belong to the key, so a request with another min_n or limit replaces the one stored
  // entry.
  auto key = std::make_tuple(meta.Source, meta.SourceSHA256, meta.GeneratedAt, minN, limit);
  auto& slot = realWorldSlot();
  // Held during the read too, unlike in cachedSurvivors: requests that arrive together wait, and
  // find the entry if they ask for the same key.
  std::lock_guard lock(slot.mu);
  if (slot.filled && slot.key == key) return slot.records;
  auto recs = rw.RealWorldRecordsAt(minN, limit);
  // A failed read is not kept: the next request reads again.
  if (!recs) return std::nullopt;
  slot.filled = true;
  slot.key = key;
  slot.records = *recs;
  return recs;
}

// The report is computed without the lock, so a slow one does not hold up hits on others. Two
// requests may compute the same report at once; the later store wins.
std::optional<tgdata::SurvivorReport> cachedSurvivors(int from, int to, int limit) {
  auto tg = tgdata::Reader();
  auto rarity = tgdata::RarityReader();
  auto id = tg.identity();
  SurvivorsTable::Key key{id.get(), from, to, limit};
  auto& t = survivorsTable();
  {
    std::lock_guard lock(t.mu);
    if (auto it = t.reports.find(key); it != t.reports.end()) return it->second.report;
  }
  auto report = tgdata::Survivors(tg, rarity, from, to, 0, limit);
  // No report means nothing is stored, so the next request tries again.
  if (!report) return std::nullopt;
  std::lock_guard lock(t.mu);
  // Checked before the store, so up to 65 reports are held; the next new one clears the table and
  // stands alone in it.
  if (t.reports.size() > 64) t.reports.clear();
  // The identity is stored with the report because the key holds only its bare address.
  t.reports[key] = {id, *report};
  return report;
}

// Empties both caches. The first lock is released at the end of its block before the second is
// taken, so the two are never held together.
void resetRankingCaches() {
  {
    auto& s = realWorldSlot();
    std::lock_guard lock(s.mu);
    // This alone makes the slot miss; the old key may stay, as it is not compared while filled is
    // false.
    s.filled = false;
    s.records = {};
  }
  auto& t = survivorsTable();
  std::lock_guard lock(t.mu);
  t.reports.clear();
}

size_t survivorsCacheSize() {
  auto& t = survivorsTable();
  std::lock_guard lock(t.mu);
  return t.reports.size();
}

void publicRealWorld(http::Request& req, http::ResponseWriter& w) {
  int64_t limit = atoiDefault(publicParam(req, "limit"), 10);
  int64_t minN = atoiDefault(publicParam(req, "min_n"), 0);
  // The reader replaces what lies outside its bounds; these only keep the
  // numbers inside an int on the way there.
  auto clampInt = [](int64_t v) { return int(std::clamp<int64_t>(v, -1, 1'000'000'000)); };
  // 5000000000 arrives as 1000000000 and -7 as -1, so wild input also shares fewer cache keys.
  auto recs = cachedRealWorldRecords(clampInt(minN), clampInt(limit));
  gojson::Writer j;
  j.beginObject().key("api_version").integer(1).key("found").boolean(bool(recs));
  // Declared outside the branch because the provenance is written in both cases. Without records
  // it stays empty, and the provenance then holds just its note.
  tgdata::RealWorldMeta meta;
  if (recs) {
    meta = tgdata::RealWorldReader().Meta();
    rankText(j, "reporting_years", meta.ReportingYears);
    if (recs->MinN != 0) j.key("min_population").integer(recs->MinN);
    if (recs->Considered != 0) j.key("considered").integer(recs->Considered);
    auto norms = pubRealWorldNorms(*recs);
    if (!norms.empty()) {
      j.key("class_norms").beginArray();
      for (const auto& c : norms)
        j.beginObject().key("fuel").string(c.Fuel).key("mode").string(c.Mode).key("excess_pct").number(c.ExcessPct).endObject();
      j.endArray();
    }
    // Built once and shared by the three lists, which all resolve their makes against it.
    auto idx = tgdata::ModelMakeIndex(tgdata::Reader());
    writeRows(j, "best", pubRealWorldRows(recs->Best, idx));
    writeRows(j, "worst", pubRealWorldRows(recs->Worst, idx));
    writeRows(j, "plug_ins", pubRealWorldRows(recs->PlugIns, idx));
    rankStrings(j, "method", recs->Method);
  } else {
    j.key("message").string("no_dataset");
  }
  j.key("caveats").beginArray().string("not_swiss").string("not_per_car").string("not_current").endArray();
  j.key("source_note").string(kRealWorldNote).key("citation").string(kRealWorldCitation);
  j.key("licence").string("CC BY 4.0");
  j.key("provenance").beginObject();
  rankText(j, "schema_version", meta.SchemaVersion);
  rankText(j, "generated_at", meta.GeneratedAt);
  rankText(j, "source", meta.Source);
  rankText(j, "source_sha256", meta.SourceSHA256);
  j.key("note").string(kRealWorldNote).endObject();
  j.endObject();
  writePublicJSONBody(w, 200, j.take());
}

// Checks the span of years before anything is read, then writes the report. A refused span is no
// HTTP error: the client gets a 200 with found false and a message.
void publicSurvivors(http::Request& req, http::ResponseWriter& w) {
  int64_t from = atoiDefault(publicParam(req, "from"), 1990);
  int64_t to = atoiDefault(publicParam(req, "to"), 1999);
  int64_t limit = atoiDefault(publicParam(req, "limit"), 8);
  gojson::Writer j;
  j.beginObject().key("api_version").integer(1);
  // Writes the common tail, closes the object and sends it. Every path must call it exactly once
  // and as its last step, since the writer is emptied by it.
  auto finish = [&](std::string_view message) {
    if (!message.empty()) j.key("message").string(message);
    j.key("source_note").string(kPublicSourceNote);
    writeJSON(j.key("provenance"), provenanceOf(tgdata::Reader()));
    j.endObject();
    writePublicJSONBody(w, 200, j.take());
  };
  std::optional<tgdata::SurvivorReport> report;
  std::string_view message;
  // Once from lies within 1900 to 2100 and to is not below it, the difference cannot overflow. The
  // next test then limits to: 1990 to 2020 passes, 1990 to 2021 is too wide. So both years fit an
  // int when they are cast.
  if (from < 1900 || from > 2100 || to < from) message = "bad_cohort";
  else if (to - from > 30) message = "cohort_too_wide";
  else {
    // A limit out of range falls back to 8 and is not cut to the nearest bound: 40 gives 8, not
    // 25.
    if (limit < 1 || limit > 25) limit = 8;
    report = cachedSurvivors(int(from), int(to), int(limit));
    if (!report) message = "no_census";
  }
  j.key("found").boolean(bool(report));
  if (!report) return finish(message);

  auto [first, last] = tgdata::CensusYears(*report);
  rankText(j, "census_from", first);
  rankText(j, "census_to", last);
  if (report->CohortFrom != 0) j.key("cohort_from").integer(report->CohortFrom);
  if (report->CohortTo != 0) j.key("cohort_to").integer(report->CohortTo);
  if (report->Considered != 0) j.key("considered").integer(report->Considered);
  // The keys of both lists are collected first, so the stock series are fetched in one call.
  std::vector<std::string> keys;
  for (const auto* list : {&report->Best, &report->Worst})
    for (const auto& s : *list) keys.push_back(s.GenKey);
  auto series = tgdata::RarityReader().StockSeriesFor(keys);
  // With fewer than three census dates the series is dropped as a whole, so neither "stock" nor
  // "census_dates" appears.
  if (series && series->Dates.size() < 3) series.reset();
  for (auto [name, list] : {std::pair{"best", &report->Best}, std::pair{"worst", &report->Worst}}) {
    // An empty list leaves its key out, where the boards of the reference routes write null.
    if (list->empty()) continue;
    j.key(name).beginArray();
    for (const auto& s : *list) writeSurvivor(j, s, series);
    j.endArray();
  }
  if (series) rankStrings(j, "census_dates", series->Dates);
  rankStrings(j, "method",
              {"passenger_only", "eu_generations_only", "not_on_sale", "min_stock", "observation_not_experiment"});
  // The empty message adds no "message" key, so its absence marks a found report.
  finish("");
}

}  // namespace movantra::features::publicapi
