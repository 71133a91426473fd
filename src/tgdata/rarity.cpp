/*
 * Reads how many vehicles of a model generation were registered, produced and still on the road at
 * each census, and ranks generations by how many survived. RarityDB answers for single keys or
 * lists of keys from its own database, while Survivors joins its census counts with generation
 * names from the main one. The joining happens in memory over gen_key, since the two sit in
 * separate pools. Census dates are read in sorted order, and the first and last of them frame each
 * comparison. A published reader is shared through an atomic slot.
 */
#include "tgdata/rarity.hpp"

#include <algorithm>
#include <atomic>
#include <set>

#include <fmt/format.h>

#include "db/db.hpp"
#include "tgdata/reference.hpp"
#include "tgdata/text.hpp"
#include "tgdata/tgdata.hpp"

namespace movantra::tgdata {

struct RarityDB::State {
  std::shared_ptr<db::Pool> pool;
};

namespace {

// Bound parameters per statement stay well within SQLite's limit.
constexpr size_t kKeyBatch = 400;

std::atomic<std::shared_ptr<const RarityDB::State>>& raritySlot() {
  static std::atomic<std::shared_ptr<const RarityDB::State>> s;
  return s;
}

std::string inList(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
  return out;
}

// Runs sql + "(?,…)" + tail once per batch of keys; fn sees every row. The
// first failure ends the walk with its error.
template <class F>
Result<void> forKeyBatches(db::Pool& pool, std::string_view sql, std::string_view tail,
                           const std::vector<std::string>& keys, F fn) {
  // The sql text has to end in an open "IN (", because the list and its closing bracket are added
  // here. 900 keys run as batches of 400, 400 and 100; an empty list runs no statement. A tail
  // that groups by the key stays correct, as the rows of one key are all selected in the same
  // batch.
  for (size_t at = 0; at < keys.size(); at += kKeyBatch) {
    size_t n = std::min(kKeyBatch, keys.size() - at);
    std::vector<db::Value> args;
    args.reserve(n);
    for (size_t i = at; i < at + n; ++i) args.emplace_back(keys[i]);
    auto rows = MOVANTRA_TRY(pool.queryValues(std::string(sql) + inList(n) + ")" + std::string(tail), args));
    while (true) {
      auto more = MOVANTRA_TRY(rows.next());
      if (!more) break;
      if (auto r = fn(rows); !r) return r;
    }
  }
  return ok();
}

// The order matters to the callers: Survivors takes the front as the first census and the back as
// the last, and StockSeriesFor uses the position as the slot in each series.
Result<std::vector<std::string>> censusDates(db::Pool& pool) {
  std::vector<std::string> out;
  auto rows = MOVANTRA_TRY(pool.query("SELECT DISTINCT snapshot FROM gen_stock ORDER BY snapshot"));
  while (true) {
    auto more = MOVANTRA_TRY(rows.next());
    if (!more) break;
    std::string d;
    MOVANTRA_TRY(rows.scan(d));
    out.push_back(std::move(d));
  }
  return out;
}

struct GenName {
  std::string make, model;
  int64_t yearFrom = 0, yearTo = 0;
};

// Works in two steps: the generations of kind "eu" that begin within the years, then a make and
// model for each from its M1 records. A generation without such a record, or without both names,
// is missing from the result, and Survivors then passes over it.
Result<std::map<std::string, GenName>> cohortNames(db::Pool& tg, int from, int to) {
  std::map<std::string, GenName> years;
  auto rows = MOVANTRA_TRY(
      tg.query("SELECT gen_key, year_from, year_to FROM tg_generation WHERE kind = 'eu' AND year_from BETWEEN ? AND ?",
               from, to));
  std::vector<std::string> keys;
  while (true) {
    auto more = MOVANTRA_TRY(rows.next());
    if (!more) break;
    std::string key;
    GenName g;
    MOVANTRA_TRY(rows.scan(key, g.yearFrom, g.yearTo));
    keys.push_back(key);
    years.emplace(std::move(key), std::move(g));
  }
  rows.close();
  std::map<std::string, GenName> named;
  // MIN reduces the spellings of a key to one, so the name does not depend on the order of the
  // rows.
  auto r = forKeyBatches(tg,
                         "SELECT m.gen_key, MIN(s.make), MIN(s.model) FROM tg_gen m "
                         "JOIN tg_specs s ON s.tg_code = m.tg_code WHERE s.vehicle_class = 'M1' AND m.gen_key IN (",
                         " GROUP BY m.gen_key", keys, [&](const db::Rows& row) -> Result<void> {
                           std::string key, make, model;
                           if (auto s = row.scan(key, make, model); !s) return s;
                           make = std::string(trimSpace(make));
                           model = std::string(trimSpace(model));
                           // One of the two names is enough; only a key with neither is dropped.
                           if (make.empty() && model.empty()) return ok();
                           auto it = years.find(key);
                           if (it == years.end()) return ok();
                           GenName g = it->second;
                           g.make = std::move(make);
                           g.model = std::move(model);
                           named[key] = std::move(g);
                           return ok();
                         });
  if (!r) return std::unexpected(r.error());
  return named;
}

struct StockDeltaRow {
  std::string key;
  int64_t first = 0, last = 0, regsNew = 0;
};

// Pairs the counts of the first and the last census. The inner join drops a generation that has no
// row in the last one, while the left join keeps one without registrations and reads its new
// registrations as 0. The arguments follow the placeholders in the text, so last is bound before
// first.
Result<std::vector<StockDeltaRow>> stockDeltas(db::Pool& pool, const std::string& first, const std::string& last,
                                               int64_t minStock) {
  std::vector<StockDeltaRow> out;
  auto rows = MOVANTRA_TRY(
      pool.query("SELECT a.gen_key, a.stock, b.stock, COALESCE(g.regs_new, 0) FROM gen_stock a "
                 "JOIN gen_stock b ON b.gen_key = a.gen_key AND b.snapshot = ? "
                 "LEFT JOIN gen_registrations g ON g.gen_key = a.gen_key WHERE a.snapshot = ? AND a.stock >= ?",
                 last, first, minStock));
  while (true) {
    auto more = MOVANTRA_TRY(rows.next());
    if (!more) break;
    StockDeltaRow d;
    MOVANTRA_TRY(rows.scan(d.key, d.first, d.last, d.regsNew));
    // Survivors divides by this count, so it has to be above zero whatever minStock was passed.
    if (d.first <= 0) continue;
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace

// The change in percent from the first to the last point: 200 to 180 gives -10. It relies on Stock
// being in date order, as Lookup fills it. The flag separates "no figure", for fewer than two
// points or a first count of 0, from a true change of 0.
std::pair<double, bool> RaritySignals::StockDelta() const {
  if (Stock.size() < 2 || Stock.front().Count == 0) return {0, false};
  double first = double(Stock.front().Count);
  return {(double(Stock.back().Count) - first) / first * 100, true};
}

bool RaritySignals::Preserved() const {
  if (Produced <= 0) return false;
  auto [pct, ok] = StockDelta();
  // A loss of exactly ten percent still counts: 1000 to 900 gives -10 and passes, 1000 to 899 does
  // not.
  return ok && pct >= -10;
}

int RaritySignals::Badge() const {
  // A known production figure goes before the registrations. A total of 0 gives no badge, because
  // Lookup also leaves 0 when there is no registration row; 25 still gives 1 and 26 gives 0.
  if (Produced > 0) return 2;
  if (RegsTotal >= 1 && RegsTotal <= 25) return 1;
  return 0;
}

std::string Survivor::String() const {
  return fmt::format("{} {} ({}) {}\u2192{} = {:.1f}%", Make, Model, YearFrom, StockFirst, StockLast, SurvivalPct);
}

std::pair<std::string, std::string> CensusYears(const SurvivorReport& r) {
  // Takes the first four characters, so the snapshot texts have to begin with the year.
  return {r.SnapshotFirst.substr(0, 4), r.SnapshotLast.substr(0, 4)};
}

Result<RarityDB> RarityDB::Open(const std::string& path) {
  auto pool = MOVANTRA_TRY(openReference(path));
  if (!pool) return RarityDB();
  auto st = std::make_shared<State>();
  st->pool = pool;
  return RarityDB(std::move(st));
}

bool RarityDB::Available() const { return s_ && s_->pool; }

// The pointer is borrowed: it is valid only while some reader still holds the State, and it is
// null for the absent reader.
db::Pool* RarityDB::pool() const { return s_ ? s_->pool.get() : nullptr; }

Result<void> RarityDB::Close() {
  if (!Available()) return ok();
  return s_->pool->close();
}

// Asks three sources one after the other, and any one of them is enough for a result. A source
// without a row leaves its fields at their defaults, so a 0 in the result can mean "unknown" as
// well as none.
std::optional<RaritySignals> RarityDB::Lookup(std::string_view genKey) const {
  if (!Available() || genKey.empty()) return std::nullopt;
  auto& pool = *s_->pool;
  RaritySignals s;
  bool found = false;
  if (auto row = pool.queryRow("SELECT regs_total,regs_new,year_from,year_to FROM gen_registrations WHERE gen_key=?",
                               genKey)) {
    // The columns may be NULL, which a plain integer could not tell from a value; NULL is turned
    // into 0 below.
    std::optional<int64_t> total, fresh, from, to;
    if (row->scan(total, fresh, from, to)) {
      s.RegsTotal = total.value_or(0);
      s.RegsNew = fresh.value_or(0);
      s.RegYearFrom = from.value_or(0);
      s.RegYearTo = to.value_or(0);
      found = true;
    }
  }
  if (auto rows = pool.query("SELECT snapshot,stock FROM gen_stock WHERE gen_key=? ORDER BY snapshot", genKey)) {
    while (true) {
      auto more = rows->next();
      if (!more || !*more) break;
      StockPoint p;
      if (!rows->scan(p.Date, p.Count)) continue;
      s.Stock.push_back(std::move(p));
    }
  }
  if (!s.Stock.empty()) found = true;
  if (auto row = pool.queryRow(
          "SELECT w.produced, w.q_id, w.label FROM gen_production_map m JOIN wikidata_production w ON w.q_id=m.q_id "
          "WHERE m.gen_key=?",
          genKey)) {
    std::optional<int64_t> produced;
    std::optional<std::string> label;
    if (row->scan(produced, s.ProducedSource, label)) {
      s.Produced = produced.value_or(0);
      s.ProducedName = label.value_or("");
      found = true;
    }
  }
  if (!found) return std::nullopt;
  return s;
}

// Gives each key a series as long as Dates, with one slot per census. A slot without a row stays
// empty, which is different from a count of 0: rows for the first and third of three dates give 5,
// empty, 7. A key without any row still gets its series, all empty. A failed read gives no result
// at all instead of a partial one.
std::optional<CensusSeries> RarityDB::StockSeriesFor(const std::vector<std::string>& genKeys) const {
  if (!Available() || genKeys.empty()) return std::nullopt;
  auto dates = censusDates(*s_->pool);
  if (!dates || dates->empty()) return std::nullopt;
  CensusSeries out;
  out.Dates = std::move(*dates);
  std::map<std::string, size_t, std::less<>> slotOf;
  for (size_t i = 0; i < out.Dates.size(); ++i) slotOf.emplace(out.Dates[i], i);
  std::vector<std::string> keys;
  for (const auto& k : genKeys) {
    // Empty and repeated keys are passed over, so each key is bound once and keeps a single
    // series.
    if (k.empty() || out.Stock.contains(k)) continue;
    out.Stock.emplace(k, std::vector<std::optional<int64_t>>(out.Dates.size()));
    keys.push_back(k);
  }
  if (keys.empty()) return std::nullopt;
  auto r = forKeyBatches(*s_->pool, "SELECT gen_key, snapshot, stock FROM gen_stock WHERE gen_key IN (", "", keys,
                         [&](const db::Rows& row) -> Result<void> {
                           std::string key, snapshot;
                           int64_t stock = 0;
                           if (auto s = row.scan(key, snapshot, stock); !s) return s;
                           auto series = out.Stock.find(key);
                           auto slot = slotOf.find(snapshot);
                           // Both lookups have to succeed before writing, so a row with a key or
                           // date outside the prepared series is ignored.
                           if (series != out.Stock.end() && slot != slotOf.end()) series->second[slot->second] = stock;
                           return ok();
                         });
  if (!r) return std::nullopt;
  return out;
}

int RarityDB::StockSnapshotCount() const {
  if (!Available()) return 0;
  return int(s_->pool->queryValue<int64_t>("SELECT COUNT(DISTINCT snapshot) FROM gen_stock").value_or(0));
}

std::optional<SurvivorReport> Survivors(const DB& tg, const RarityDB& rarity, int from, int to, int64_t minStock,
                                        int limit) {
  if (!tg.Available() || !rarity.Available()) return std::nullopt;
  // A limit or a minimum stock of zero or less means the default, 8 entries and 500 vehicles.
  if (limit <= 0) limit = 8;
  if (minStock <= 0) minStock = 500;
  if (from <= 0 || to < from) return std::nullopt;
  auto dates = censusDates(*rarity.pool());
  // Survival compares two censuses, so a single date gives no report.
  if (!dates || dates->size() < 2) return std::nullopt;
  const std::string first = dates->front(), last = dates->back();
  auto names = cohortNames(*tg.pool(), from, to);
  if (!names || names->empty()) return std::nullopt;
  auto deltas = stockDeltas(*rarity.pool(), first, last, minStock);
  if (!deltas) return std::nullopt;
  std::vector<Survivor> all;
  for (const auto& d : *deltas) {
    auto n = names->find(d.key);
    if (n == names->end()) continue;
    // Generations still gaining vehicles are left out, as new ones would hide the losses. With a
    // first stock of 1000, 100 new registrations are kept and 101 are dropped.
    if (double(d.regsNew) > 0.1 * double(d.first)) continue;
    all.push_back({d.key, n->second.make, n->second.model, n->second.yearFrom, n->second.yearTo, d.first, d.last,
                   double(d.last) / double(d.first) * 100});
  }
  if (all.empty()) return std::nullopt;
  // The key decides between equal percentages, so the order, and with it the cut at limit, is the
  // same on every run.
  std::stable_sort(all.begin(), all.end(), [](const Survivor& a, const Survivor& b) {
    if (a.SurvivalPct != b.SurvivalPct) return a.SurvivalPct > b.SurvivalPct;
    return a.GenKey < b.GenKey;
  });
  SurvivorReport rep;
  rep.SnapshotFirst = first;
  rep.SnapshotLast = last;
  rep.CohortFrom = from;
  rep.CohortTo = to;
  // Counts every generation that was ranked, before the lists are cut to the limit.
  rep.Considered = int(all.size());
  size_t n = std::min(all.size(), size_t(limit));
  rep.Best.assign(all.begin(), all.begin() + std::ptrdiff_t(n));
  // Read from the back, so the lowest survival comes first. With few generations the lists
  // overlap: five ranked under a limit of 8 appear in both, in opposite order.
  rep.Worst.assign(all.rbegin(), all.rbegin() + std::ptrdiff_t(n));
  return rep;
}

// Only the shared State is stored, so readers taken before keep the one they have.
void PublishRarity(RarityDB reader) { raritySlot().store(reader.s_); }

RarityDB RarityReader() { return RarityDB(raritySlot().load()); }

}  // namespace movantra::tgdata
