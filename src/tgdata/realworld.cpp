/*
 * Compares a car's real fuel consumption with its official figure, reading the tables rw_type and
 * rw_class of a SQLite file. Open builds one State that copies of the reader share;
 * PublishRealWorld stores it in a process-wide slot, from which RealWorldReader hands it out.
 * RealWorldFor turns an approval into fuel and mode pairs, fetches the groups near its
 * displacement and power, filters them by name and official figure, then sorts and grades the
 * best. RealWorldRecordsAt sets groups against the ratio of their class, so it reads rw_class
 * before rw_type. A failed query shows as not found, not as an error.
 */
#include "tgdata/realworld.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#include "db/db.hpp"
#include "tgdata/reference.hpp"
#include "tgdata/text.hpp"
#include "tgdata/tgdata.hpp"

namespace movantra::tgdata {

// Filled by Open before a reader holds it and shared through a pointer to const, so the queries
// can choose their columns from hasOfficialSpread without asking the schema again.
struct RealWorldDB::State {
  std::shared_ptr<db::Pool> pool;
  bool hasOfficialSpread = false;
  RealWorldMeta meta;
};

namespace {

// A static inside a function is built on first use, whichever caller comes first. Until something
// is published it holds a null pointer, which makes the reader absent.
std::atomic<std::shared_ptr<const RealWorldDB::State>>& rwSlot() {
  static std::atomic<std::shared_ptr<const RealWorldDB::State>> s;
  return s;
}

// Keys without an entry in the table below are ignored, and keys absent from the file leave their
// field empty. An error ends the reading with what was gathered so far, so Open does not fail over
// it.
RealWorldMeta readRWMeta(db::Pool& pool) {
  RealWorldMeta m;
  auto rows = pool.query("SELECT k,v FROM meta");
  if (!rows) return m;
  const std::pair<std::string_view, std::string RealWorldMeta::*> fields[] = {
      {"schema_version", &RealWorldMeta::SchemaVersion},
      {"generated_at", &RealWorldMeta::GeneratedAt},
      {"source", &RealWorldMeta::Source},
      {"source_sha256", &RealWorldMeta::SourceSHA256},
      {"reporting_years", &RealWorldMeta::ReportingYears},
      {"licence", &RealWorldMeta::Licence},
      {"attribution", &RealWorldMeta::Attribution},
      {"citation", &RealWorldMeta::Citation},
      {"groups", &RealWorldMeta::Groups},
  };
  while (true) {
    auto more = rows->next();
    if (!more || !*more) break;
    std::string k, v;
    if (!rows->scan(k, v)) break;
    for (const auto& [key, field] : fields)
      if (k == key) m.*field = v;
  }
  return m;
}

using Drivetrain = std::vector<std::pair<std::string_view, std::string_view>>;

// The (fuel, mode) pairs a group must have to be considered. A known word decides alone; an empty
// or unknown one falls through to the approval's fuel. An empty result makes RealWorldFor answer
// not found.
Drivetrain drivetrainPairs(std::string_view drivetrain, std::string_view fuel) {
  std::string word = toLower(trimSpace(drivetrain));
  if (word == "benzin") return {{"PETROL", "M"}};
  if (word == "diesel") return {{"DIESEL", "M"}};
  if (word == "hybrid") return {{"PETROL", "H"}, {"DIESEL", "H"}};
  if (word == "phev") return {{"PETROL/ELECTRIC", "P"}, {"DIESEL/ELECTRIC", "P"}};
  if (word == "elektro" || word == "gas" || word == "wasserstoff") return {};
  std::string f = toUpper(trimSpace(fuel));
  if (f == "B" || f == "BENZIN") return {{"PETROL", "M"}};
  if (f == "D" || f == "DIESEL") return {{"DIESEL", "M"}};
  // This fuel covers hybrids and plug-ins alike, so both modes stay in, and the later filters and
  // the sort choose between them.
  if (f == "C" || f == "BENZIN / ELEKTRISCH") return {{"PETROL", "H"}, {"PETROL/ELECTRIC", "P"}};
  if (f == "F" || f == "DIESEL / ELEKTRISCH") return {{"DIESEL", "H"}, {"DIESEL/ELECTRIC", "P"}};
  return {};
}

// Empty pieces are kept: "A;;B" gives three entries. An empty string gives no entry at all, not
// one empty entry.
std::vector<std::string> splitMakes(const std::string& s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  size_t start = 0;
  while (true) {
    size_t semi = s.find(';', start);
    out.push_back(s.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return out;
}

// Whether the shorter list begins the longer one, on whichever side it is. Whole tokens count:
// GOLF fits GOLF VARIANT but not GOLFPLUS. An empty list would fit everything, so the caller must
// rule it out.
bool rwPrefix(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const auto& shorter = a.size() <= b.size() ? a : b;
  const auto& longer = a.size() <= b.size() ? b : a;
  return std::equal(shorter.begin(), shorter.end(), longer.begin());
}

// A row of rw_type on its way through RealWorldFor. The group's own ccm and kw are kept here
// because the returned RealWorld has no place for them; exact says that both equal the car's.
struct Cand {
  RealWorld rw;
  int64_t ccm = 0, kw = 0;
  bool exact = false;
};

// High needs all five conditions at once. Without the quartile columns the spread is 0 and passes.
// OfficialSpread and OfficialGap must be set before the call.
RWConfidence grade(const Cand& c) {
  if (!c.exact || c.rw.OfficialSpread > 0.1 || c.rw.Mode == "P" || c.rw.N < 100 || c.rw.OfficialGap > 0.1)
    return RWConfidence::Low;
  return RWConfidence::High;
}

}  // namespace

std::string_view String(RWConfidence c) {
  switch (c) {
    case RWConfidence::Low:
      return "low";
    case RWConfidence::High:
      return "high";
    default:
      return "none";
  }
}

// A factor of 1.18 gives 18. A factor of 0 means unknown and gives 0 instead of −100.
double RealWorld::ExcessPct() const { return Factor > 0 ? (Factor - 1) * 100 : 0; }

double ExcessPct(const std::optional<RealWorld>& r) { return r ? r->ExcessPct() : 0; }

double round1(double x) { return std::round(x * 10) / 10; }

// Cuts at whatever is not an ASCII letter or digit: "ID.3" becomes ID and 3. The bytes of an
// accented letter cut too, but group, make and model are cut by the same rule, so they stay
// comparable.
std::vector<std::string> rwTokens(std::string_view name) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : toUpper(name)) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      cur += c;
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      // A moved-from string has an unspecified value; clearing makes it empty for the next token.
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

bool rwNameMatch(std::string_view group, std::string_view make, std::string_view model) {
  auto g = rwTokens(group);
  auto m = rwTokens(model);
  auto k = rwTokens(make);
  if (g.empty() || m.empty()) return false;
  if (!k.empty() && g.size() >= k.size() && std::equal(k.begin(), k.end(), g.begin())) {
    // A group named by the make alone leaves no model tokens, and an empty list would match every
    // model of that make.
    if (g.size() == k.size()) return false;
    g.erase(g.begin(), g.begin() + std::ptrdiff_t(k.size()));
  }
  return rwPrefix(g, m);
}

Result<RealWorldDB> RealWorldDB::Open(const std::string& path) {
  auto pool = MOVANTRA_TRY(openReference(path));
  // An empty path or a missing file is no error: the caller gets the absent reader.
  if (!pool) return RealWorldDB();
  auto st = std::make_shared<State>();
  st->pool = pool;
  st->hasOfficialSpread = hasColumn(*st->pool, "rw_type", "off_p25");
  st->meta = readRWMeta(*st->pool);
  return RealWorldDB(std::move(st));
}

bool RealWorldDB::Available() const { return s_ && s_->pool; }

// The pool belongs to the shared State, so closing through one reader closes it for its copies and
// for the published one.
Result<void> RealWorldDB::Close() {
  if (!Available()) return ok();
  return s_->pool->close();
}

RealWorldMeta RealWorldDB::Meta() const { return s_ ? s_->meta : RealWorldMeta{}; }

std::optional<RealWorld> RealWorldDB::RealWorldFor(std::string_view drivetrain, const Approval& approval) const {
  if (!Available()) return std::nullopt;
  // The negated comparisons also turn away NaN, which a plain <= 0 would let through.
  if (approval.DisplacementCcm <= 0 || !(approval.PowerKw > 0) || trimSpace(approval.Model).empty() || !(approval.ConsWLTP > 0))
    return std::nullopt;
  auto pairs = drivetrainPairs(drivetrain, approval.Fuel);
  if (pairs.empty()) return std::nullopt;
  double ccm = double(approval.DisplacementCcm);
  // Rounded outwards, so the window is never narrower than 2 %: 1968 cm³ searches 1928 to 2008.
  // Power works alike, 110 kW searching 108 to 112.
  auto ccmLo = int64_t(std::floor(ccm * 0.98)), ccmHi = int64_t(std::ceil(ccm * 1.02));
  auto kwLo = int64_t(std::floor(approval.PowerKw - 2)), kwHi = int64_t(std::ceil(approval.PowerKw + 2));
  std::string sql = "SELECT name,ccm,kw,fuel,mode,n,fc_off,";
  sql += s_->hasOfficialSpread ? "coalesce(off_p25,0),coalesce(off_p75,0)" : "0,0";
  sql += ",fc_real,fc_p25,fc_p75,ratio,coalesce(ec_real,0),coalesce(eds,0),coalesce(makes,'') FROM rw_type "
         "WHERE ccm BETWEEN ? AND ? AND kw BETWEEN ? AND ? AND n >= ?";
  auto rows = s_->pool->query(sql, ccmLo, ccmHi, kwLo, kwHi, 30);
  if (!rows) return std::nullopt;
  const int64_t kwRounded = int64_t(std::round(approval.PowerKw));
  std::vector<Cand> cands;
  while (true) {
    auto more = rows->next();
    if (!more || !*more) break;
    Cand c;
    RealWorld& r = c.rw;
    std::optional<double> fcOff, fcReal, fcP25, fcP75, ratio;
    double offP25 = 0, offP75 = 0;
    std::string makes;
    if (!rows->scan(r.Name, c.ccm, c.kw, r.Fuel, r.Mode, r.N, fcOff, offP25, offP75, fcReal, fcP25, fcP75, ratio,
                    r.ElecKWh100, r.ElectricSharePct, makes))
      continue;
    // The official figure is a divisor below and the ratio becomes Factor, so a row without a
    // positive value in either is of no use.
    if (!fcOff || !fcReal || !ratio || !(*fcOff > 0) || !(*ratio > 0)) continue;
    bool wanted = std::any_of(pairs.begin(), pairs.end(),
                              [&](const auto& p) { return p.first == r.Fuel && p.second == r.Mode; });
    if (!wanted || !rwNameMatch(r.Name, approval.Make, approval.Model)) continue;
    r.OfficialL100 = *fcOff;
    r.RealL100 = *fcReal;
    r.P25L100 = fcP25.value_or(0);
    r.P75L100 = fcP75.value_or(0);
    r.Factor = *ratio;
    r.Makes = splitMakes(makes);
    r.OfficialSpread = offP75 > offP25 ? (offP75 - offP25) / *fcOff : 0;
    r.OfficialGap = std::abs(approval.ConsWLTP - *fcOff) / *fcOff;
    // A group whose official figure lies more than a quarter away from the car's is dropped. With
    // 6.0 for the group and 5.0 for the car the gap is 0.17: kept, but graded low.
    if (r.OfficialGap > 0.25) continue;
    c.exact = c.ccm == approval.DisplacementCcm && c.kw == kwRounded;
    cands.push_back(std::move(c));
  }
  if (cands.empty()) return std::nullopt;
  // An exact engine match beats a closer official figure; then the smaller gap wins, then the
  // larger population.
  std::stable_sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) {
    if (a.exact != b.exact) return a.exact;
    if (std::abs(a.rw.OfficialGap - b.rw.OfficialGap) > 1e-9) return a.rw.OfficialGap < b.rw.OfficialGap;
    return a.rw.N > b.rw.N;
  });
  Cand& best = cands.front();
  best.rw.Confidence = grade(best);
  // best refers into the vector, so without the move the strings and makes would be copied.
  return std::move(best.rw);
}

// The figure for a whole class says little about one car, hence the fixed low confidence. A
// missing official figure or ratio becomes 0; a missing real figure means not found.
std::optional<RealWorld> RealWorldDB::RealWorldClass(std::string_view fuel, std::string_view mode) const {
  if (!Available()) return std::nullopt;
  std::string f = toUpper(fuel), m = toUpper(mode);
  auto row = s_->pool->queryRow("SELECT n,fc_off,fc_real,ratio FROM rw_class WHERE fuel=? AND mode=?", f, m);
  if (!row) return std::nullopt;
  int64_t n = 0;
  std::optional<double> fcOff, fcReal, ratio;
  if (!row->scan(n, fcOff, fcReal, ratio)) return std::nullopt;
  if (!fcReal || !(*fcReal > 0)) return std::nullopt;
  RealWorld r;
  r.Fuel = f;
  r.Mode = m;
  r.N = n;
  r.OfficialL100 = fcOff.value_or(0);
  r.RealL100 = *fcReal;
  r.Factor = ratio.value_or(0);
  r.Confidence = RWConfidence::Low;
  return r;
}

std::optional<RealWorldRecords> RealWorldDB::RealWorldRecordsAt(int minN, int limit) const {
  if (!Available()) return std::nullopt;
  if (limit < 1 || limit > 50) limit = 10;
  if (minN < 1000) minN = 1000;
  // Loaded first, since a group can be ranked only against the ratio of its own fuel and mode.
  std::map<std::pair<std::string, std::string>, double> classRatio;
  {
    auto rows = s_->pool->query("SELECT fuel,mode,ratio FROM rw_class WHERE ratio > 0");
    if (!rows) return std::nullopt;
    while (true) {
      auto more = rows->next();
      if (!more || !*more) break;
      std::string fuel, mode;
      double ratio = 0;
      if (!rows->scan(fuel, mode, ratio)) continue;
      classRatio[{fuel, mode}] = ratio;
    }
  }
  if (classRatio.empty()) return std::nullopt;
  std::string sql = "SELECT name,ccm,kw,fuel,mode,n,fc_off,fc_real,ratio,coalesce(eds,0),";
  sql += s_->hasOfficialSpread ? "coalesce((off_p75-off_p25)/nullif(fc_off,0),0)" : "0";
  sql += ",coalesce(makes,'') FROM rw_type WHERE n >= ? AND ratio > 0 AND fc_off > 0 AND fc_real > 0";
  auto rows = s_->pool->query(sql, minN);
  if (!rows) return std::nullopt;
  std::vector<RealWorldRecord> kept;
  std::map<std::pair<std::string, std::string>, size_t> byNameMode;
  while (true) {
    auto more = rows->next();
    if (!more || !*more) break;
    RealWorldRecord r;
    double spread = 0;
    std::string makes;
    if (!rows->scan(r.Name, r.CCM, r.KW, r.Fuel, r.Mode, r.N, r.OfficialL100, r.RealL100, r.Ratio,
                    r.ElectricSharePct, spread, makes))
      continue;
    r.Makes = splitMakes(makes);
    if (spread > 0.1) continue;
    auto cr = classRatio.find({r.Fuel, r.Mode});
    if (cr == classRatio.end() || !(cr->second > 0)) continue;
    r.ClassRatio = cr->second;
    // Rounded before any comparison, so groups equal to one decimal count as ties and population
    // orders them. A ratio of 1.10 in a class of 1.20 gives −10.0.
    r.VsClassPct = round1((r.Ratio - r.ClassRatio) * 100);
    // One record per name and mode, the one that does best against its class. Fuel is not in the
    // key, so petrol and diesel groups of one name compete. The map holds positions because kept
    // may reallocate as it grows.
    auto [it, fresh] = byNameMode.try_emplace({r.Name, r.Mode}, kept.size());
    if (fresh) {
      kept.push_back(std::move(r));
    } else if (r.VsClassPct < kept[it->second].VsClassPct) {
      kept[it->second] = std::move(r);
    }
  }
  RealWorldRecords out;
  std::vector<RealWorldRecord> main, plugins;
  for (auto& r : kept) (r.Mode == "P" ? plugins : main).push_back(std::move(r));
  auto order = [](const RealWorldRecord& a, const RealWorldRecord& b) {
    if (a.VsClassPct != b.VsClassPct) return a.VsClassPct < b.VsClassPct;
    return a.N > b.N;
  };
  std::stable_sort(main.begin(), main.end(), order);
  std::stable_sort(plugins.begin(), plugins.end(), order);
  out.Considered = int(main.size());
  size_t half = size_t(limit);
  // Keeps Best and Worst from sharing a group: with 7 groups and a limit of 10 both get 3, and the
  // middle one is in neither.
  if (main.size() < 2 * half) half = main.size() / 2;
  out.Best.assign(main.begin(), main.begin() + std::ptrdiff_t(half));
  // Read from the back, so the worst group comes first.
  out.Worst.assign(main.rbegin(), main.rbegin() + std::ptrdiff_t(half));
  out.PlugIns.assign(plugins.begin(), plugins.begin() + std::ptrdiff_t(std::min(plugins.size(), size_t(limit))));
  out.MinN = minN;
  out.Method = {"class_relative", "plugins_separate", "blends_excluded", "min_population", "one_per_name"};
  return out;
}

void PublishRealWorld(RealWorldDB reader) { rwSlot().store(reader.s_); }

// The copy keeps its State alive even if another one is published meanwhile.
RealWorldDB RealWorldReader() { return RealWorldDB(rwSlot().load()); }

}  // namespace movantra::tgdata
