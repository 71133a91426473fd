// Whole-file questions: the catalogue, the record boards, the tax board, the
// curated model list and the aggregate of one model.
#include <array>
#include <map>
#include <set>
#include <utility>

#include "db/db.hpp"
#include "tgdata/state.hpp"
#include "tgdata/tgdata.hpp"

namespace movantra::tgdata {

namespace {

// One record board: the column it ranks by, the direction, and an optional filter. TopBy pastes
// col and where straight into the SQL text, where a column name cannot be bound as a parameter, so
// both must stay fixed literals.
struct TopDimension {
  std::string_view col;
  bool asc = false;        // best is lowest
  std::string_view where;  // extra filter, may be empty
};

// Column names come only from this table, never from the caller.
const std::map<std::string_view, TopDimension, std::less<>>& recordBoardDimensions() {
  // "noise" and "noise_stationary" rank the same column. The two lowest-first boards carry a
  // filter because small values of the wrong kind of car would lead them: consumption keeps fuel B
  // or D with both electric columns at exactly 0, and a NULL there fails the test too.
  static const std::map<std::string_view, TopDimension, std::less<>> m{
      {"noise", {"noise_stationary_db", false, ""}},
      {"noise_stationary", {"noise_stationary_db", false, ""}},
      {"noise_driveby", {"noise_driveby_db", false, ""}},
      {"power", {"power_kw", false, ""}},
      {"co2", {"co2_wltp", false, ""}},
      {"displacement", {"displacement_ccm", false, ""}},
      {"consumption", {"cons_wltp", true, "fuel IN ('B','D') AND elec_kwh100_wltp = 0 AND elec_kwh100_nefz = 0"}},
      {"electricity", {"elec_kwh100_wltp", true, "fuel = 'E' AND elec_kwh100_wltp >= 5"}},
  };
  return m;
}

// Each name must be a key of recordBoardDimensions; TopBy answers an unknown one with an empty
// list, so a typo would go unnoticed.
constexpr std::array<std::string_view, 3> curatedDimensions{"noise", "power", "co2"};
// First years handed to TopBy: 0 means no year limit, the others open a ten-year window, so 2010
// covers 2010 to 2019.
constexpr std::array<int64_t, 5> curatedWindows{0, 2020, 2010, 2000, 1990};

// Widens a year range by one known first year (0 is unknown).
void widenYears(int64_t year, int64_t& from, int64_t& to) {
  // Starting from 0/0, the years 2015, 0 and 2011 give 2011 to 2015; the 0 moves neither end.
  if (year > 0 && (from == 0 || year < from)) from = year;
  if (year > to) to = year;
}

}  // namespace

// Folds the rows of a make and model into one entry while reading. No database or a failed query
// gives an empty list; a row that fails midway ends the loop and the entries so far are returned.
std::vector<CatalogEntry> DB::Catalog() const {
  std::vector<CatalogEntry> out;
  if (!Available()) return out;
  auto rows = pool()->query(
      "SELECT make, model, tg_code, COALESCE(first_year, 0) AS fy FROM tg_specs "
      "WHERE make <> '' AND model <> '' ORDER BY make, model, fy DESC, tg_code");
  if (!rows) return out;
  while (true) {
    auto more = rows->next();
    if (!more || !*more) break;
    std::string make, model, code;
    int64_t year = 0;
    if (!rows->scan(make, model, code, year)) break;
    // Comparing with the last entry alone is enough because the query sorts by make and model.
    // Changing that order would split a model into several entries.
    if (!out.empty() && out.back().Make == make && out.back().Model == model) {
      auto& e = out.back();
      ++e.NCodes;
      widenYears(year, e.YearFrom, e.YearTo);
      continue;
    }
    // Rows of one model arrive newest first, then by code, so the code kept here is the lowest one
    // of the newest year.
    out.push_back({std::move(make), std::move(model), year, year, 1, std::move(code)});
  }
  return out;
}

// Ranks single approvals in SQL, then thins them to one entry per make and model here. An unknown
// dimension yields an empty list, the same as a board without rows.
std::vector<TopEntry> DB::TopBy(std::string_view dimension, std::string_view group, int64_t fromYear,
                                int limit) const {
  std::vector<TopEntry> out;
  if (!Available()) return out;
  auto it = recordBoardDimensions().find(dimension);
  if (it == recordBoardDimensions().end()) return out;
  const TopDimension& dim = it->second;
  // An empty group means cars. Cars are picked by the fahrzeugart text and need no group column;
  // any other group is compared with vehicle_group and so depends on hasGroup.
  std::string g = group.empty() ? std::string("car") : std::string(group);
  if (g != "car" && !s_->hasGroup) return out;

  std::string sql = "SELECT make, model, tg_code, COALESCE(first_year, 0), ";
  sql += dim.col;
  sql += " AS v FROM tg_specs WHERE ";
  sql += dim.col;
  // Drops NULL and 0, which would otherwise head the boards sorted lowest first.
  sql += " > 0 AND ";
  sql += g == "car" ? "fahrzeugart LIKE 'PERSONENWAGEN%'" : "vehicle_group = ?";
  sql += " AND make <> '' AND model <> ''";
  if (!dim.where.empty()) {
    sql += " AND (";
    sql += dim.where;
    sql += ")";
  }
  // The values must be added in the order of the question marks: group first, then the years.
  // Group "moto" from 2010 binds "moto", 2010, 2019.
  std::vector<db::Value> args;
  if (g != "car") args.emplace_back(g);
  if (fromYear > 0) {
    sql += " AND first_year BETWEEN ? AND ?";
    args.emplace_back(fromYear);
    args.emplace_back(fromYear + 9);
  }
  sql += dim.asc ? " ORDER BY v ASC" : " ORDER BY v DESC";
  // A limit out of range falls back to 25 and is not clamped: 0 and 500 both become 25.
  if (limit < 1 || limit > 100) limit = 25;

  auto rows = pool()->queryValues(sql, args);
  if (!rows) return out;
  std::set<std::pair<std::string, std::string>> seen;
  // The limit counts distinct models, not rows, so it is applied here and not in the SQL. Rows
  // come best first, so the first one seen for a model holds its best value and later ones are
  // skipped.
  while (static_cast<int>(out.size()) < limit) {
    auto more = rows->next();
    if (!more || !*more) break;
    TopEntry e;
    if (!rows->scan(e.Make, e.Model, e.SampleTG, e.FirstYear, e.Value)) break;
    if (!seen.emplace(e.Make, e.Model).second) continue;
    out.push_back(std::move(e));
  }
  return out;
}

// One candidate per make and model. Each MAX is taken on its own, so codes with 100 kW and 1500 kg
// and with 90 kW and 1700 kg give 100 kW and 1700 kg; SampleTG is just the lowest code.
std::vector<TaxCandidate> DB::TaxCandidates(int64_t fromYear) const {
  std::vector<TaxCandidate> out;
  if (!Available()) return out;
  auto rows = pool()->query(
      "SELECT make, model, MIN(tg_code), MAX(first_year), MAX(displacement_ccm), MAX(power_kw), "
      "MAX(kerb_weight_kg), MAX(gross_weight_kg), MAX(co2_wltp), MAX(efficiency_class), MAX(fuel) "
      "FROM tg_specs WHERE fahrzeugart LIKE 'PERSONENWAGEN%' AND make <> '' AND model <> '' "
      "AND first_year >= ? AND gross_weight_kg > 0 AND power_kw > 0 AND displacement_ccm > 0 "
      "AND co2_wltp > 0 AND efficiency_class <> '' GROUP BY make, model ORDER BY make, model",
      fromYear);
  if (!rows) return out;
  while (true) {
    auto more = rows->next();
    if (!more || !*more) break;
    TaxCandidate c;
    std::string fuel;
    if (!rows->scan(c.Make, c.Model, c.SampleTG, c.FirstYear, c.DisplacementCcm, c.PowerKw, c.KerbWeightKg,
                    c.GrossWeightKg, c.CO2Gkm, c.EfficiencyClass, fuel))
      break;
    c.Fuel = decodeFuel(fuel);
    out.push_back(std::move(c));
  }
  return out;
}

// Does not check Available() itself, so the caller must have done so. The left join keeps codes
// without a registration row and counts them as 0.
std::optional<DB::Figures> DB::modelMeta(const std::string& make, const std::string& model) const {
  auto row = pool()->queryRow(
      "SELECT SUM(COALESCE(b.bestand, 0)), MIN(NULLIF(s.first_year, 0)), MAX(s.first_year), COUNT(*) "
      "FROM tg_specs s LEFT JOIN tg_bestand b ON b.tg_code = s.tg_code WHERE s.make = ? AND s.model = ?",
      make, model);
  if (!row) return std::nullopt;
  Figures f{sqlNullInt(*row, 0), sqlNullInt(*row, 1), sqlNullInt(*row, 2), static_cast<int>(sqlNullInt(*row, 3))};
  // An aggregate without GROUP BY returns a row even when nothing matches, so a zero count is what
  // tells an unknown model.
  if (f.codes <= 0) return std::nullopt;
  return f;
}

// Lists the most registered cars first, then adds models from the record boards. Only the first
// part is bounded by n, so the result can be longer; the second part runs even if the first query
// fails.
std::vector<ModelRank> DB::CuratedModels(int n) const {
  std::vector<ModelRank> out;
  if (!Available() || n <= 0) return out;
  std::set<std::pair<std::string, std::string>> taken;
  if (auto rows = pool()->query(
          "SELECT s.make, s.model, SUM(COALESCE(b.bestand, 0)) AS reg, MIN(NULLIF(s.first_year, 0)), "
          "MAX(s.first_year), COUNT(*) FROM tg_specs s LEFT JOIN tg_bestand b ON b.tg_code = s.tg_code "
          "WHERE s.make <> '' AND s.model <> '' AND s.fahrzeugart LIKE 'PERSONENWAGEN%' "
          "GROUP BY s.make, s.model HAVING reg > 0 ORDER BY reg DESC LIMIT ?",
          n)) {
    while (true) {
      auto more = rows->next();
      if (!more || !*more) break;
      ModelRank r;
      // Only the two names are scanned; the aggregates go through sqlNullInt, as the lowest year
      // is NULL when no code of the model has a known one.
      if (!rows->scan(r.Make, r.Model)) break;
      r.RegisteredCH = sqlNullInt(*rows, 2);
      r.YearFrom = sqlNullInt(*rows, 3);
      r.YearTo = sqlNullInt(*rows, 4);
      r.NCodes = static_cast<int>(sqlNullInt(*rows, 5));
      r.Source = "registrations";
      taken.emplace(r.Make, r.Model);
      out.push_back(std::move(r));
    }
  }
  // Top-up: notable models of the record boards that few people register.
  for (auto dim : curatedDimensions) {
    for (auto window : curatedWindows) {
      for (auto& e : TopBy(dim, "car", window, 15)) {
        // The pair is marked before the lookup, so a model that appears on several boards is
        // queried and listed once.
        if (!taken.emplace(e.Make, e.Model).second) continue;
        auto f = modelMeta(e.Make, e.Model);
        if (!f) continue;
        out.push_back({e.Make, e.Model, f->reg, f->yearFrom, f->yearTo, f->codes, "records"});
      }
    }
  }
  return out;
}

// Unlike the list queries, a failed read drops the whole answer, because totals over part of the
// rows would look complete.
std::optional<ModelAgg> DB::ModelAggregate(std::string_view make, std::string_view model) const {
  if (!Available()) return std::nullopt;
  auto rows = pool()->query(
      "SELECT s.tg_code, s.first_year, s.power_kw, s.fuel, COALESCE(b.bestand, 0) AS reg "
      "FROM tg_specs s LEFT JOIN tg_bestand b ON b.tg_code = s.tg_code WHERE s.make = ? AND s.model = ? "
      "ORDER BY reg DESC, s.first_year DESC, s.tg_code",
      make, model);
  if (!rows) return std::nullopt;
  ModelAgg agg;
  agg.Make = std::string(make);
  agg.Model = std::string(model);
  while (true) {
    auto more = rows->next();
    if (!more) return std::nullopt;
    if (!*more) break;
    // The first year tolerates NULL; any other column that does not read
    // drops the whole answer.
    ModelVariant v;
    if (!rows->scan(v.TGCode) || rows->isNull(2) || rows->isNull(3) || rows->isNull(4)) return std::nullopt;
    v.FirstYear = sqlNullInt(*rows, 1);
    v.PowerKw = rows->get<double>(2);
    v.Fuel = decodeFuel(rows->get<std::string>(3));
    v.RegisteredCH = rows->get<int64_t>(4);
    // The query sorts by registrations, then newest year, then code, so the first row stands for
    // the model.
    if (agg.NCodes == 0) agg.RepresentativeTG = v.TGCode;
    ++agg.NCodes;
    agg.RegisteredCH += v.RegisteredCH;
    widenYears(v.FirstYear, agg.YearFrom, agg.YearTo);
    // The totals above cover every code, while the list keeps the first twelve: 30 codes give
    // NCodes 30 and 12 variants. This must stay the last use of v, which is moved from.
    if (agg.Variants.size() < 12) agg.Variants.push_back(std::move(v));
  }
  if (agg.NCodes == 0) return std::nullopt;
  return agg;
}

}  // namespace movantra::tgdata
