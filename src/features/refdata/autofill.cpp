/*
 * Fills gaps in a car request from type approvals and certificates, does the same for the tax
 * inputs of stored cars, and prepares default consumptions and real-world offers. enrichCarRequest
 * runs its steps on one shared request; since the steps here leave filled fields alone, an earlier
 * source beats a later one. BackfillTaxSpecs picks the candidate rows and hands each id to
 * refreshTaxSpecFills, which finds CO2 through the same resolveCO2Gkm as the request chain. A
 * lookup without a hit gives an empty result rather than an error, and database failures are
 * logged.
 */
#include "features/refdata/autofill.hpp"

#include <charconv>
#include <map>

#include "db/db.hpp"
#include "energylabel/energylabel.hpp"
#include "features/ledger/car_request.hpp"
#include "features/refdata/lookup.hpp"
#include "log/log.hpp"
#include "tgdata/ecoc.hpp"
#include "tgdata/labelinputs.hpp"
#include "tgdata/realworld.hpp"
#include "tgdata/text.hpp"
#include "tgdata/tgdata.hpp"

namespace movantra::features::refdata {

namespace {

void append(std::vector<std::string>& out, std::vector<std::string> more) {
  for (auto& s : more) out.push_back(std::move(s));
}

// Which energy figures a drivetrain may take from a certificate.
struct EnergyUse {
  bool fuel = true, electric = true;
};
// Drivetrains not named here, such as "phev" or the empty text, keep the defaults and may take
// both kinds of figure. A plain hybrid takes fuel only.
EnergyUse energyUse(std::string_view d) {
  if (d == "benzin" || d == "diesel" || d == "hybrid" || d == "gas") return {true, false};
  if (d == "elektro") return {false, true};
  if (d == "wasserstoff") return {false, false};
  return {};
}

// Changes ASCII letters only; the bytes of multibyte UTF-8 characters pass through untouched.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The keys must match the pairs built in defaultFuelConsumptionL100km, or the last fallback finds
// nothing.
const std::map<std::pair<std::string, std::string>, double>& fallbackConsumptionByClass() {
  static const std::map<std::pair<std::string, std::string>, double> table = {
      {{"PETROL", "M"}, 7.1}, {{"PETROL", "H"}, 6.2}, {{"DIESEL", "M"}, 6.2}, {{"PETROL/ELECTRIC", "P"}, 5.7}};
  return table;
}

}  // namespace

std::string fuelToDrivetrain(std::string_view fuel) {
  std::string f = lower(tgdata::trimSpace(fuel));
  if (f.empty()) return "";
  struct Rule {
    std::vector<std::string_view> words;
    std::string_view drivetrain;
  };
  // The order of the rules decides, not the position of a word in the text. "Gasolio" contains
  // both "gasol" and "gas"; it becomes "diesel" because that rule stands before the gas rule.
  static const Rule rules[] = {
      {{"benz", "essence", "benzina"}, "benzin"},     {{"diesel", "gasol"}, "diesel"},
      {{"elektr", "\xc3\xa9lectr", "electr"}, "elektro"}, {{"wasserstoff", "hydrog", "idrog"}, "wasserstoff"},
      {{"hybrid", "ibrid"}, "hybrid"},                {{"gas", "lpg", "cng"}, "gas"},
  };
  for (const auto& r : rules)
    for (auto w : r.words)
      if (f.find(w) != std::string::npos) return std::string(r.drivetrain);
  return "";
}

int parseEuroClass(std::string_view text) {
  std::string t = tgdata::toUpper(tgdata::trimSpace(text));
  std::vector<std::string> words;
  std::string cur;
  for (char c : t) {
    if (c == ' ' || c == '\t') {
      if (!cur.empty()) words.push_back(std::move(cur));
      // The string was just moved from, so its content is unspecified until it is cleared.
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  // The number must be a word of its own: "EURO 5" gives 5, but "EURO5" is a single word and gives
  // 0. Words after the second are ignored.
  if (words.size() < 2 || words[0] != "EURO") return 0;
  static const std::pair<std::string_view, int> classes[] = {{"1", 1}, {"I", 1},   {"2", 2},  {"II", 2},
                                                             {"3", 3}, {"III", 3}, {"4", 4},  {"IV", 4},
                                                             {"5", 5}, {"V", 5},   {"6", 6},  {"VI", 6}};
  for (auto [w, n] : classes)
    if (words[1] == w) return n;
  return 0;
}

// After the comma becomes a point, the number must use up the whole trimmed text. "5,4" gives 5.4,
// while "5,4 l" and "1.234,5" give none. from_chars also accepts "inf" and "nan"; the range checks
// of the callers here turn those away, so a new caller needs one as well.
std::optional<double> ecocFloat(std::string_view text) {
  std::string t(tgdata::trimSpace(text));
  if (t.empty()) return std::nullopt;
  for (auto& c : t)
    if (c == ',') c = '.';
  double v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

std::vector<std::string> mergeTypeApproval(ledger::CreateCarRequest& r, const tgdata::Approval& s) {
  std::vector<std::string> out;
  // Writes and reports together, so a name appears in the result only when its field really
  // changed. A value of 0 or less counts as not stated.
  auto fill = [&](int64_t& field, int64_t value, const char* name) {
    if (field == 0 && value > 0) {
      field = value;
      out.push_back(name);
    }
  };
  fill(r.DisplacementCcm, s.DisplacementCcm, "displacement_ccm");
  fill(r.KerbWeightKg, s.KerbWeightKg, "kerb_weight_kg");
  fill(r.GrossWeightKg, s.GrossWeightKg, "gross_weight_kg");
  fill(r.TrailerLoadKg, s.TrailerLoadKg, "trailer_load_kg");
  fill(r.Seats, s.Seats, "seats");
  if (r.PowerKw == 0 && s.PowerKw > 0) {
    r.PowerKw = s.PowerKw;
    out.push_back("power_kw");
  }
  // This choice steers the later steps: energyUse and the consumption step read the drivetrain to
  // decide which figures fit the car. A fuel text that matches no rule leaves it empty.
  if (r.Drivetrain.empty() && !s.Fuel.empty()) {
    if (auto d = fuelToDrivetrain(s.Fuel); !d.empty()) {
      r.Drivetrain = d;
      out.push_back("drivetrain");
    }
  }
  return out;
}

std::vector<std::string> enrichCarFromTG(ledger::CreateCarRequest& r) {
  auto tg = tgdata::Reader();
  if (!tg.Available() || r.TypeApproval.empty()) return {};
  auto approval = tg.Lookup(r.TypeApproval);
  if (!approval) return {};
  return mergeTypeApproval(r, *approval);
}

// Consumption and electric range are taken only from a record matched by VIN, as they can differ
// between cars of one approval. The emission class is taken without such a match.
std::vector<std::string> mergeECOCEnergy(ledger::CreateCarRequest& r, const tgdata::ECOCRecord& rec) {
  std::vector<std::string> out;
  auto use = energyUse(r.Drivetrain);
  if (use.fuel && rec.VINMatched && r.FuelConsumptionL100km == 0) {
    // The lower bound is exclusive and the upper one inclusive: 1 is refused, 30 is accepted. An
    // implausible figure leaves the field empty for the next source.
    if (auto v = ecocFloat(rec.ConsWLTP); v && *v > 1 && *v <= 30) {
      r.FuelConsumptionL100km = *v;
      out.push_back("fuel_consumption_l100km");
    }
  }
  if (use.electric && rec.VINMatched && r.ConsumptionKwh100km == 0) {
    // The certificate figure is divided by 10 to get kWh per 100 km, and the limits apply to the
    // result. "180" gives 18 and is stored; "30" gives 3 and is refused.
    if (auto v = ecocFloat(rec.ElecCons); v && *v / 10 > 3 && *v / 10 <= 60) {
      r.ConsumptionKwh100km = *v / 10;
      out.push_back("consumption_kwh100km");
    }
  }
  if (r.EmissionClass == 0) {
    if (int c = parseEuroClass(rec.EuroClass); c > 0) {
      r.EmissionClass = c;
      out.push_back("emission_class");
    }
  }
  if (use.electric && rec.VINMatched && r.ElectricRangeKm == 0) {
    if (auto v = ecocFloat(rec.ElecRangeKm); v && *v > 5 && *v <= 1000) {
      r.ElectricRangeKm = *v;
      out.push_back("electric_range_km");
    }
  }
  return out;
}

std::vector<std::string> enrichCarEnergyFromECOC(ledger::CreateCarRequest& r) {
  auto tg = tgdata::Reader();
  if (r.TypeApproval.empty() || !tg.Available()) return {};
  auto approval = tg.Lookup(r.TypeApproval);
  if (!approval) return {};
  auto rec = lookupECOC(tg, &*approval, r.VIN);
  if (!rec) return {};
  return mergeECOCEnergy(r, *rec);
}

std::optional<double> consumptionFromApproval(const tgdata::Approval& s) {
  if (!(s.ConsWLTP > 1 && s.ConsWLTP <= 30)) return std::nullopt;
  auto primary = tgdata::fuelsOf(s.Fuel).first;
  if (primary.empty()) return std::nullopt;
  auto [unit, ok] = energylabel::UnitFor(primary, 2027);
  // The target field holds litres, so a fuel whose unit is anything else must not be copied into
  // it.
  if (!ok || unit != "l/100km") return std::nullopt;
  return s.ConsWLTP;
}

std::vector<std::string> enrichCarConsumptionFromTG(ledger::CreateCarRequest& r) {
  // A consumption from the certificate step is already in the field here and wins over the
  // approval's figure.
  if (r.FuelConsumptionL100km != 0 || r.TypeApproval.empty() || r.Drivetrain == "elektro" ||
      r.Drivetrain == "wasserstoff")
    return {};
  auto approval = tgdata::Reader().Lookup(r.TypeApproval);
  if (!approval) return {};
  auto v = consumptionFromApproval(*approval);
  if (!v) return {};
  r.FuelConsumptionL100km = *v;
  return {"fuel_consumption_l100km"};
}

std::optional<int64_t> resolveCO2Gkm(const std::string& code, const std::optional<std::string>& vin) {
  auto tg = tgdata::Reader();
  if (code.empty() || !tg.Available()) return std::nullopt;
  auto approval = tg.Lookup(code);
  if (!approval) return std::nullopt;
  // The certificate goes first, and here its record needs no VIN match. A missing, unreadable or
  // out-of-range figure falls through to the approval. Decimals are cut off, not rounded: "142,7"
  // gives 142.
  if (auto rec = lookupECOC(tg, &*approval, vin)) {
    if (auto v = ecocFloat(rec->CO2WLTP); v && *v > 0 && *v <= 800) return int64_t(*v);
  }
  if (approval->CO2WLTP > 0 && approval->CO2WLTP <= 800) return approval->CO2WLTP;
  return std::nullopt;
}

std::vector<std::string> enrichCarCO2(ledger::CreateCarRequest& r) {
  if (r.CO2Gkm != 0) return {};
  auto v = resolveCO2Gkm(r.TypeApproval, r.VIN);
  if (!v) return {};
  r.CO2Gkm = *v;
  return {"co2_gkm"};
}

// The type approval must run first, since it may supply the drivetrain that the energy steps
// depend on. The extra step comes before the certificate, so what it fills is not replaced by
// certificate or approval figures.
std::vector<std::string> enrichCarRequest(ledger::CreateCarRequest& r, const ExtraFill& extra) {
  std::vector<std::string> out = enrichCarFromTG(r);
  if (extra) append(out, extra());
  append(out, enrichCarEnergyFromECOC(r));
  append(out, enrichCarConsumptionFromTG(r));
  append(out, enrichCarCO2(r));
  append(out, enrichCarEfficiencyClass(r));
  return out;
}

std::pair<std::string, double> defaultFuelConsumptionL100km(std::string_view d) {
  std::pair<std::string, std::string> cls;
  if (d == "elektro" || d == "wasserstoff") return {"", 0};
  if (d == "diesel")
    cls = {"DIESEL", "M"};
  else if (d == "hybrid")
    cls = {"PETROL", "H"};
  else if (d == "phev")
    cls = {"PETROL/ELECTRIC", "P"};
  else
    cls = {"PETROL", "M"};
  // A measured class figure above 0 is preferred. Without one, "hybrid" looks up PETROL and H in
  // the built-in table and gets 6.2.
  if (auto rw = tgdata::RealWorldReader().RealWorldClass(cls.first, cls.second); rw && rw->RealL100 > 0)
    return {"obfcm-class", tgdata::round1(rw->RealL100)};
  const auto& table = fallbackConsumptionByClass();
  if (auto it = table.find(cls); it != table.end()) return {"obfcm-class-baked", it->second};
  return {"", 0};
}

bool refreshTaxSpecFills(db::Conn& db, std::string_view carID) {
  std::optional<std::string> tg, vin, firstReg, cls;
  std::optional<int64_t> co2;
  {
    // The row's cursor is closed before the updates below.
    Result<void> read;
    if (auto row = db.queryRow(
            "SELECT type_approval, vin, first_registration, efficiency_class, co2_gkm FROM cars WHERE id = ?",
            std::string(carID)))
      read = row->scan(tg, vin, firstReg, cls, co2);
    else
      read = std::unexpected(row.error());
    if (!read) {
      // A car that no longer exists is a normal outcome and is not logged.
      if (read.error().is(db::kNoRows)) return false;
      log::Error("§106: tax-spec fill lookup failed", {{"carID", carID}, {"error", read.error()}});
      return false;
    }
  }
  std::string code = tg.value_or("");
  bool noClass = cls.value_or("").empty();
  bool noCO2 = co2.value_or(0) == 0;
  // Without a type approval there is nothing to look up, and with both values present there is
  // nothing to fill.
  if (code.empty() || (!noClass && !noCO2)) return false;
  std::string date = firstReg.value_or("");
  // Keeps the date part only: "2019-05-17T00:00:00Z" becomes "2019-05-17".
  if (date.size() > 10) date = date.substr(0, 10);
  // An empty VIN column is treated like NULL, so the lookup sees one form of "no VIN".
  std::optional<std::string> v = vin && !vin->empty() ? vin : std::nullopt;
  bool wrote = false;
  // The two columns are resolved and written separately. If the class cannot be found or its
  // update fails, CO2 still gets its turn, and the result is true as soon as one write succeeded.
  if (noClass) {
    if (auto c = resolveEfficiencyClass(code, date)) {
      auto u = db.exec("UPDATE cars SET efficiency_class = ? WHERE id = ?", *c, std::string(carID));
      if (!u)
        log::Error("§106: efficiency-class fill failed", {{"carID", carID}, {"error", u.error()}});
      else
        wrote = true;
    }
  }
  if (!noCO2) return wrote;
  if (auto g = resolveCO2Gkm(code, v)) {
    auto u = db.exec("UPDATE cars SET co2_gkm = ? WHERE id = ?", *g, std::string(carID));
    if (u) return true;
    log::Error("§106: CO\xe2\x82\x82 fill failed", {{"carID", carID}, {"error", u.error()}});
  }
  return wrote;
}

void BackfillTaxSpecs(db::Conn& db, const RefreshTax& refreshEstimatedTax) {
  std::vector<std::string> ids;
  {
  // The conditions mirror the checks in refreshTaxSpecFills, with NULL, empty text and 0 all
  // counting as missing. A change to one side needs the same change to the other.
  auto rows = db.query(
      "SELECT id FROM cars WHERE COALESCE(type_approval, '') <> '' AND "
      "(COALESCE(efficiency_class, '') = '' OR COALESCE(co2_gkm, 0) = 0)");
  if (!rows) {
    log::Error("§106: tax-spec backfill query failed", {{"error", rows.error()}});
    return;
  }
  while (true) {
    auto more = rows->next();
    if (!more) {
      log::Error("§106: tax-spec backfill scan failed", {{"error", more.error()}});
      // The ids read so far are still processed after a failed step.
      break;
    }
    if (!*more) break;
    std::string id;
    if (rows->scan(id)) ids.push_back(std::move(id));
  }
  }  // the statement is released before the writes
  int changed = 0;
  for (const auto& id : ids) {
    // A car for which nothing could be written keeps its estimate. It still meets the query, so a
    // later pass tries it again.
    if (!refreshTaxSpecFills(db, id)) continue;
    // Runs after the columns are written, so that the estimate can use the new values. An empty
    // callback is allowed and skips only this step.
    if (refreshEstimatedTax) refreshEstimatedTax(db, id, false, 0);
    ++changed;
  }
  if (changed > 0)
    log::Info("§106: backfilled reference tax inputs", {{"cars", changed}, {"candidates", int64_t(ids.size())}});
}

std::optional<tgdata::RealWorld> realWorldForTG(std::string_view code, std::string_view drivetrain) {
  auto c = tgdata::trimSpace(code);
  auto rw = tgdata::RealWorldReader();
  if (c.empty() || !rw.Available()) return std::nullopt;
  auto approval = tgdata::Reader().Lookup(c);
  if (!approval) return std::nullopt;
  return rw.RealWorldFor(drivetrain, *approval);
}

std::pair<int, double> carFormHybridKind(std::string_view code, std::string_view mode) {
  // Other modes return before any lookup; (0, 0) also stands for an unknown code or a model
  // without hybrid data.
  if (mode != "H") return {0, 0};
  auto approval = tgdata::Reader().Lookup(tgdata::trimSpace(code));
  if (!approval) return {0, 0};
  auto v = tgdata::ECOCReader().HybridForModel(approval->Model, approval->Make);
  if (!v.found) return {0, 0};
  return {int(v.kind), v.elecKW};
}

std::optional<RealWorldOffer> carFormRealWorldFor(std::string_view code, std::string_view drivetrain,
                                                  double officialL100) {
  auto m = realWorldForTG(code, drivetrain);
  if (!m) return std::nullopt;
  // A figure from the caller takes precedence over the group's own official one, and it is also
  // the one shown in the offer.
  double official = officialL100 > 0 ? officialL100 : m->OfficialL100;
  // Both sides pass through round1 first, so a difference that vanishes in rounding produces no
  // offer.
  if (tgdata::round1(m->RealL100) == tgdata::round1(official)) return std::nullopt;
  RealWorldOffer o;
  o.RW = RealWorld{.RealL100 = m->RealL100,
                   .N = m->N,
                   .Mode = m->Mode,
                   .ElectricSharePct = m->ElectricSharePct,
                   .Confidence = int(m->Confidence)};
  o.OfficialL100 = official;
  // Uses the mode of the group that was found, not the drivetrain the caller asked for.
  auto [kind, kw] = carFormHybridKind(code, m->Mode);
  o.Hybrid = kind;
  o.ElecKW = kw;
  return o;
}

}  // namespace movantra::features::refdata
