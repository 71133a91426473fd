/*
 * Computes motor tax per canton through cantontax::AnnualTaxCHF and serves it as JSON, for one
 * vehicle or as a list of the rules in force. For one vehicle the inputs start from a looked-up
 * approval or from a plain car, request parameters are laid over them, and the result passes
 * through response structs that writeJSON prints. A zero measure in the inputs stands for "not
 * given", and the writers leave it out. The same calculation, run over many candidate models and
 * averaged over the cantons, yields the tax board, held in a process-wide cache that requests and
 * a warm-up thread share under a mutex.
 */
#include "features/publicapi/taxapi.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"
#include "i18n/labels.hpp"
#include "log/log.hpp"
#include "tgdata/codes.hpp"
#include "tgdata/labelinputs.hpp"

namespace movantra::features::publicapi {
namespace {

// Trimming makes a parameter of blanks alone count as empty, which the callers read as not given.
std::string taxParam(const http::Request& req, std::string_view name) {
  return std::string(trimSpace(publicParam(req, name)));
}

// Touches ASCII letters alone, so the bytes of UTF-8 umlauts pass through unchanged and the locale
// plays no part.
std::string taxLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The whole text must be one number: "75.5" reads, "75kW" does not, because the parse has to end
// at the last character. from_chars also accepts "inf" and "nan", hence the finite check.
std::optional<double> taxDecimal(std::string_view s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// YYYY-MM-DD of a real day.
std::optional<model::CivilDate> taxDate(std::string_view s) {
  // The length test comes first, so the fixed positions below lie inside the text.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto y = publicInt(s.substr(0, 4)), m = publicInt(s.substr(5, 2)), d = publicInt(s.substr(8, 2));
  // Values below 1 are refused before the casts to unsigned. Year 0 must not pass either, since
  // pubTaxInputsFrom reads it as "no date".
  if (!y || !m || !d || *y < 1 || *m < 1 || *d < 1) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(int(*y)), std::chrono::month(unsigned(*m)),
                                  std::chrono::day(unsigned(*d))};
  // Checks the day against its month and leap year: 2024-02-29 passes, 2023-02-29 does not.
  if (!ymd.ok()) return std::nullopt;
  return model::CivilDate{int(*y), int(*m), int(*d)};
}

// The year is taken in UTC, so just after midnight on 1 January in Swiss time it is still the old
// one.
int taxCurrentYear() {
  auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  return int(std::chrono::year_month_day(today).year());
}

std::string confidenceWord(int c) { return c == 2 ? "high" : c == 1 ? "low" : "none"; }

// True when a note says that an input was lacking. Callers pair it with an amount of 0, to tell a
// real zero tax from one that could not be worked out.
bool missingInputNote(const cantontax::Result& r) {
  for (const auto& n : r.Notes)
    if (n.Code == "input_unknown" || n.Code == "input_unknown_not_computable" ||
        n.Code == "input_unknown_underestimated")
      return true;
  return false;
}

// Each parameter is a variant; the visit hands its value on in the type it holds, so numbers reach
// the localizer as numbers and not as text.
std::string taxNoteText(const i18n::Localizer& loc, const cantontax::Note& note) {
  i18n::Data data;
  for (const auto& [name, value] : note.Params)
    std::visit([&, &name = name](const auto& v) { data.emplace(name, i18n::Value(v)); }, value);
  return i18n::CantonTaxNote(loc, note.Code, data);
}

// The order matters: publicCantonList takes the first group, "car", for the fields at canton
// level.
const std::vector<std::string>& taxGroups() {
  static const std::vector<std::string> g{"car", "moto", "rv", "trailer", "truck"};
  return g;
}

// A zero drops the key altogether, so clients must read a missing field as "none".
void taxNonZero(gojson::Writer& j, std::string_view k, int64_t v) {
  if (v != 0) j.key(k).integer(v);
}
void taxText(gojson::Writer& j, std::string_view k, const std::string& v) {
  if (!v.empty()) j.key(k).string(v);
}
// Writes the value only. The caller must have written the key just before, and null keeps that key
// valid when there is no amount.
void taxOptional(gojson::Writer& j, const std::optional<double>& v) {
  if (v) j.number(*v);
  else j.null();
}

// The basis fields of a canton-list entry.
struct CantonRule {
  std::string Basis, BasisLabel, Source;
  int64_t RuleFrom = 0, RuleTo = 0;
  bool Covered = false;
};
// Adds its fields to an object the caller has opened and will close. "covered" is written in every
// case, the others only when set.
void writeRule(gojson::Writer& j, const CantonRule& r) {
  taxText(j, "basis", r.Basis);
  taxText(j, "basis_label", r.BasisLabel);
  taxNonZero(j, "rule_from", r.RuleFrom);
  taxNonZero(j, "rule_to", r.RuleTo);
  taxText(j, "source", r.Source);
  j.key("covered").boolean(r.Covered);
}

// Boards by reader and year; each entry keeps its reader alive.
struct TaxBoardCache {
  using Key = std::pair<const void*, int>;
  struct Entry {
    // The key holds just an address. Owning the reader here keeps that address from being reused
    // by a later reader, which would then be served the old rows.
    std::shared_ptr<const void> db;
    std::vector<TaxBoardEntry> rows;
  };
  // Guards boards; held for lookups and stores, not while a board is computed.
  std::mutex mu;
  std::map<Key, Entry> boards;
};
TaxBoardCache& taxBoardCache() {
  static TaxBoardCache c;
  return c;
}

// The warm-up task; made after the cache, so it is joined before the cache goes.
struct TaxBoardWarmUp {
  // Guards task, so that starting and joining cannot overlap.
  std::mutex mu;
  std::jthread task;
};
TaxBoardWarmUp& warmUp() {
  static TaxBoardWarmUp w;
  return w;
}

}  // namespace

const std::vector<std::string>& publicCantonCodes() {
  static const std::vector<std::string> codes{"AG", "AI", "AR", "BE", "BL", "BS", "FR", "GE", "GL",
                                              "GR", "JU", "LU", "NE", "NW", "OW", "SG", "SH", "SO",
                                              "SZ", "TG", "TI", "UR", "VD", "VS", "ZG", "ZH"};
  return codes;
}

bool isTrue(std::string_view s) {
  auto t = taxLower(trimSpace(s));
  return t == "1" || t == "on" || t == "yes" || t == "true";
}

int publicTaxYear(const http::Request& req) {
  auto y = publicInt(taxParam(req, "year"));
  if (y && *y >= 1901 && *y <= 2199) return int(*y);
  return taxCurrentYear();
}

TaxCurveRange taxCurveRange(const http::Request& req, int64_t taxYear) {
  int64_t from = publicInt(taxParam(req, "from")).value_or(0);
  int64_t to = publicInt(taxParam(req, "to")).value_or(0);
  // An explicit 0 counts as missing too, so from=0&to=0 asks for no curve.
  if (from == 0 && to == 0) return {};
  TaxCurveRange r{.From = from != 0 ? from : taxYear, .Wanted = true};
  r.To = to != 0 ? to : r.From + 10;
  // Swapped before the cap, which would otherwise see a negative span. With tax year 2026, to=2020
  // alone gives 2026..2020 and so 2020..2026; from=2100&to=2000 becomes 2000..2100 and is then cut
  // to 2000..2040, 41 points.
  if (r.To < r.From) std::swap(r.From, r.To);
  if (r.To - r.From > 40) r.To = r.From + 40;
  return r;
}

// The order of the tests decides for records with two fuels. Petrol with electric is a hybrid and
// not "benzin", and petrol with cng is "gas", because both pairs are tested before the plain
// fuels.
std::string drivetrainOfSpec(const tgdata::Approval* approval) {
  if (!approval) return "";
  auto [primary, second] = tgdata::fuelsOf(approval->Fuel);
  if (primary == "electric") return "elektro";
  if (primary == "hydrogen") return "wasserstoff";
  // A measured electric consumption in either test cycle marks the plug-in; without one the same
  // fuels give "hybrid".
  if (second == "electric")
    return approval->ElecKWh100WLTP > 0 || approval->ElecKWh100NEFZ > 0 ? "phev" : "hybrid";
  if (primary == "cng" || primary == "lpg" || second == "cng" || second == "lpg") return "gas";
  if (primary == "diesel") return "diesel";
  if (primary == "petrol") return "benzin";
  return "";
}

std::string drivetrainFromFuelLabel(std::string_view fuel) {
  std::string t = taxLower(trimSpace(fuel));
  // A single letter is looked up as a code. One that is not listed falls through to the word
  // search, where it matches nothing and gives "".
  if (t.size() == 1) {
    switch (t[0]) {
      case 'b': case 'k': return "benzin";
      case 'c': case 'f': case 'r': return "hybrid";
      case 'd': return "diesel";
      case 'e': return "elektro";
      case 'g': case 'y': case 'z': return "gas";
      case 'x': return "wasserstoff";
      default: break;
    }
  }
  auto has = [&](std::string_view w) { return t.find(w) != std::string::npos; };
  // "Flüssiggas" arrives with its capital; only ASCII letters were lowered.
  if (has("wasserstoff")) return "wasserstoff";
  if (has("erdgas") || has("cng") || has("flüssiggas") || has("lpg")) return "gas";
  // Pairs must be tested before single words: "Benzin / Elektrisch" would otherwise end as
  // "elektro". The text does not tell plug-ins apart, so "phev" is never answered here, unlike in
  // drivetrainOfSpec.
  if (has("elektr") && (has("benzin") || has("diesel") || has("range ext"))) return "hybrid";
  if (has("elektr")) return "elektro";
  if (has("diesel")) return "diesel";
  if (has("benzin") || has("ethanol")) return "benzin";
  return "";
}

// Leaves Canton and EuroClass unset; a request can add them through applyRawTaxInputs.
cantontax::Inputs taxInputsFromSpec(const tgdata::Approval& approval) {
  cantontax::Inputs in;
  in.Group = tgdata::GroupOfApproval(&approval);
  in.Drivetrain = cantontax::ParseDrivetrain(drivetrainOfSpec(&approval));
  in.DisplacementCcm = int(approval.DisplacementCcm);
  in.PowerKw = approval.PowerKw;
  in.GrossWeightKg = int(approval.GrossWeightKg);
  in.KerbWeightKg = int(approval.KerbWeightKg);
  in.CO2Gkm = int(approval.CO2WLTP);
  // A stored 0 counts as unknown, not as a car without emissions.
  in.CO2Known = approval.CO2WLTP > 0;
  in.EfficiencyClass = approval.EfficiencyClass;
  // The approval gives only a year, so 2019 stands for 2019-01-01, both as the registration date
  // and as the day whose label rules apply. When no class can be computed for that day, the
  // approval's own class stays.
  if (approval.FirstYear > 0) {
    in.FirstRegistration = {int(approval.FirstYear), 1, 1};
    std::chrono::sys_days date{std::chrono::year(int(approval.FirstYear)) / std::chrono::January / 1};
    if (auto [label, ok] = tgdata::classifySpecOn(&approval, date); ok) in.EfficiencyClass = label.Class;
  }
  return in;
}

// Must run after the inputs have been filled from an approval, which would otherwise overwrite the
// caller's values. A parameter that is missing or does not read leaves its field as it was.
void applyRawTaxInputs(cantontax::Inputs& in, const http::Request& req) {
  // The upper bound is checked here so that the casts to int below keep the value.
  auto positive = [&](std::string_view name) -> std::optional<int64_t> {
    auto v = publicInt(taxParam(req, name));
    if (v && *v > 0 && *v <= INT32_MAX) return v;
    return std::nullopt;
  };
  if (auto c = taxParam(req, "canton"); !c.empty()) in.Canton = publicUpper(c);
  // An unlisted group is ignored, so the group of the approval or the default stands.
  if (auto g = taxLower(taxParam(req, "group"));
      std::find(taxGroups().begin(), taxGroups().end(), g) != taxGroups().end())
    in.Group = g;
  if (auto v = positive("ccm")) in.DisplacementCcm = int(*v);
  if (auto v = positive("weight_kg")) in.GrossWeightKg = int(*v);
  if (auto v = positive("kerb_kg")) in.KerbWeightKg = int(*v);
  if (auto v = positive("euro")) in.EuroClass = int(*v);
  if (auto v = taxDecimal(taxParam(req, "power_kw")); v && *v > 0) in.PowerKw = *v;
  // Unlike the measures above, 0 is accepted: it lets a caller withdraw the approval's CO2 figure.
  if (auto v = publicInt(taxParam(req, "co2")); v && *v >= 0 && *v <= INT32_MAX) {
    in.CO2Gkm = int(*v);
    in.CO2Known = *v > 0;
  }
  if (auto c = taxParam(req, "class"); !c.empty()) in.EfficiencyClass = publicUpper(c);
  if (auto d = taxParam(req, "drivetrain"); !d.empty()) in.Drivetrain = cantontax::ParseDrivetrain(d);
  if (auto d = taxDate(taxParam(req, "first_reg"))) in.FirstRegistration = *d;
  if (isTrue(taxParam(req, "historical"))) in.IsHistorical = true;
}

PubTaxInputs pubTaxInputsFrom(const cantontax::Inputs& in) {
  PubTaxInputs p{.Canton = in.Canton,
                 .Group = in.Group,
                 .DisplacementCcm = in.DisplacementCcm,
                 .PowerKw = in.PowerKw,
                 .GrossWeightKg = in.GrossWeightKg,
                 .KerbWeightKg = in.KerbWeightKg,
                 .CO2Gkm = in.CO2Gkm,
                 .CO2Known = in.CO2Known,
                 .EuroClass = in.EuroClass,
                 .EfficiencyClass = in.EfficiencyClass,
                 .IsHistorical = in.IsHistorical};
  const auto& d = in.FirstRegistration;
  // Year 0 means no date and leaves FirstReg empty, which drops it from the answer.
  if (d.year != 0) p.FirstReg = fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
  return p;
}

// Both ends are included and only the tax year moves: the vehicle and its registration date stay
// fixed. A first year after the last gives an empty curve.
std::vector<PubTaxPoint> taxCurve(int64_t first, int64_t last, const cantontax::Inputs& in) {
  std::vector<PubTaxPoint> out;
  for (int64_t y = first; y <= last; ++y) {
    auto r = cantontax::AnnualTaxCHF(in, int(y));
    out.push_back({.Year = y, .CHF = r.Confidence != 0 ? std::optional<double>(r.CHF) : std::nullopt});
  }
  return out;
}

PubTax taxFor(const i18n::Localizer& loc, int year, const TaxCurveRange& curve, const cantontax::Inputs& in) {
  auto r = cantontax::AnnualTaxCHF(in, year);
  PubTax t{.Canton = in.Canton, .Confidence = confidenceWord(r.Confidence)};
  // Three outcomes. No confidence means no rule and no amount; a 0 with a missing-input note is
  // withheld as "input_missing"; the rest is an amount. So a plain 0 is reported as 0, and 120
  // with a note of underestimation stays 120, with the note beside it.
  if (r.Confidence == 0) t.Reason = "no_rule";
  else if (r.CHF == 0 && missingInputNote(r)) t.Reason = "input_missing";
  else t.CHF = r.CHF;
  t.Basis = r.Basis;
  // Without a basis there is no label to look up; the key would end in a bare dot.
  if (!r.Basis.empty()) t.BasisLabel = loc.T("cantontax.basis." + r.Basis);
  t.RuleFrom = r.RuleFrom;
  t.RuleTo = r.RuleTo;
  t.Source = r.Source;
  t.Provisional = r.Provisional;
  t.ReformPending = r.ReformPending;
  t.ReformYear = r.ReformYear;
  // Walks the list of component keys rather than the result's own map, so the parts come in the
  // order of that list. Parts of 0 are skipped.
  if (r.Components)
    for (const auto& key : cantontax::ComponentKeys()) {
      auto it = r.Components->find(key);
      if (it == r.Components->end() || it->second == 0) continue;
      t.Components.push_back({key, loc.T("cantontax.component." + key), it->second});
    }
  for (const auto& n : r.Notes) t.Notes.push_back({n.Code, taxNoteText(loc, n)});
  if (curve.Wanted) t.Curve = taxCurve(curve.From, curve.To, in);
  return t;
}

// "chf" is present even without an amount, as null, with "reason" saying why; empty lists are left
// out instead of written as [].
void writeJSON(gojson::Writer& j, const PubTax& t) {
  j.beginObject().key("canton").string(t.Canton).key("chf");
  taxOptional(j, t.CHF);
  j.key("confidence").string(t.Confidence);
  taxText(j, "reason", t.Reason);
  taxText(j, "basis", t.Basis);
  taxText(j, "basis_label", t.BasisLabel);
  taxNonZero(j, "rule_from", t.RuleFrom);
  taxNonZero(j, "rule_to", t.RuleTo);
  taxText(j, "source", t.Source);
  if (t.Provisional) j.key("provisional").boolean(true);
  if (t.ReformPending) j.key("reform_pending").boolean(true);
  taxNonZero(j, "reform_year", t.ReformYear);
  if (!t.Components.empty()) {
    j.key("components").beginArray();
    for (const auto& c : t.Components)
      j.beginObject().key("key").string(c.Key).key("label").string(c.Label).key("chf").number(c.CHF).endObject();
    j.endArray();
  }
  if (!t.Notes.empty()) {
    j.key("notes").beginArray();
    for (const auto& n : t.Notes) j.beginObject().key("code").string(n.Code).key("text").string(n.Text).endObject();
    j.endArray();
  }
  if (!t.Curve.empty()) {
    j.key("curve").beginArray();
    for (const auto& p : t.Curve) {
      j.beginObject().key("year").integer(p.Year).key("chf");
      taxOptional(j, p.CHF);
      j.endObject();
    }
    j.endArray();
  }
  j.endObject();
}

// "group" and "co2_known" are written in every case; a missing measure means that the calculation
// had none.
void writeJSON(gojson::Writer& j, const PubTaxInputs& in) {
  j.beginObject();
  taxText(j, "canton", in.Canton);
  j.key("group").string(in.Group);
  taxNonZero(j, "displacement_ccm", in.DisplacementCcm);
  if (in.PowerKw != 0) j.key("power_kw").number(in.PowerKw);
  taxNonZero(j, "gross_weight_kg", in.GrossWeightKg);
  taxNonZero(j, "kerb_weight_kg", in.KerbWeightKg);
  taxNonZero(j, "co2_gkm", in.CO2Gkm);
  j.key("co2_known").boolean(in.CO2Known);
  taxNonZero(j, "euro_class", in.EuroClass);
  taxText(j, "efficiency_class", in.EfficiencyClass);
  taxText(j, "first_reg", in.FirstReg);
  if (in.IsHistorical) j.key("is_historical").boolean(true);
  j.endObject();
}

void writeJSON(gojson::Writer& j, const PubTaxResponse& r) {
  j.beginObject().key("api_version").integer(1).key("found").boolean(r.Found);
  writeJSON(j.key("query"), r.Query);
  if (r.Vehicle) writeJSON(j.key("vehicle"), *r.Vehicle);
  j.key("year").integer(r.Year);
  if (r.Inputs) writeJSON(j.key("inputs"), *r.Inputs);
  if (r.Tax) writeJSON(j.key("tax"), *r.Tax);
  if (!r.Cantons.empty()) {
    j.key("cantons").beginArray();
    for (const auto& t : r.Cantons) writeJSON(j, t);
    j.endArray();
  }
  taxText(j, "disclaimer", r.Disclaimer);
  taxText(j, "message", r.Message);
  j.key("source_note").string(r.SourceNote);
  writeJSON(j.key("provenance"), r.Provenance);
  if (r.Source) writeJSON(j.key("source"), *r.Source);
  j.endObject();
}

void publicCantonTax(http::Request& req, http::ResponseWriter& w) {
  auto loc = publicLocaleCtx(req);
  auto db = tgdata::Reader();
  // Found stays false until the end, so each early return below answers "not found" without
  // setting it.
  PubTaxResponse r{.Year = publicTaxYear(req), .Provenance = provenanceOf(db)};
  cantontax::Inputs in;
  // Default for raw queries only. With a type approval the whole struct is replaced, and its group
  // may then be empty.
  in.Group = "car";
  if (auto tg = taxParam(req, "tg"); !tg.empty()) {
    r.Query = {"tg", tg};
    auto spec = db.Lookup(tg);
    if (!spec) return writePublicJSON(w, 404, r);
    r.Vehicle = pubVehicleFrom(db, *spec);
    in = taxInputsFromSpec(*spec);
  } else {
    r.Query = {"raw", taxParam(req, "canton")};
  }
  applyRawTaxInputs(in, req);
  // Tested after the parameters, so an approval without a tax group can still be calculated when
  // the request names one.
  if (in.Group.empty()) {
    r.Message = "no_tax_group";
    r.Inputs = pubTaxInputsFrom(in);
    return writePublicJSON(w, 200, r);
  }
  auto curve = taxCurveRange(req, r.Year);
  // "all" wins over a given canton and makes the canton optional.
  if (isTrue(taxParam(req, "all"))) {
    for (const auto& canton : publicCantonCodes()) {
      // Works on a copy, because the inputs are echoed below with the canton the request gave, not
      // the last one of the loop.
      auto one = in;
      one.Canton = canton;
      r.Cantons.push_back(taxFor(loc, int(r.Year), curve, one));
    }
  } else if (in.Canton.empty()) {
    r.Message = "canton_required";
    return writePublicJSON(w, 200, r);
  } else {
    r.Tax = taxFor(loc, int(r.Year), curve, in);
  }
  r.Found = true;
  r.Inputs = pubTaxInputsFrom(in);
  r.Disclaimer = "estimate_canton_governs";
  writePublicJSON(w, 200, r);
}

// Runs the calculation with nothing but canton and group, to learn which rule applies. The amounts
// are not used.
void publicCantonList(http::Request& req, http::ResponseWriter& w) {
  auto loc = publicLocaleCtx(req);
  int year = publicTaxYear(req);
  gojson::Writer j;
  j.beginObject().key("api_version").integer(1).key("year").integer(year).key("cantons").beginArray();
  // A copy, so sorting leaves the shared static list alone.
  auto codes = publicCantonCodes();
  std::sort(codes.begin(), codes.end());
  for (const auto& canton : codes) {
    std::vector<CantonRule> rules;
    for (const auto& group : taxGroups()) {
      cantontax::Inputs in;
      in.Canton = canton;
      in.Group = group;
      auto res = cantontax::AnnualTaxCHF(in, year);
      CantonRule rule{.Basis = res.Basis,
                      .Source = res.Source,
                      .RuleFrom = res.RuleFrom,
                      .RuleTo = res.RuleTo,
                      .Covered = res.Confidence != 0 || !res.Basis.empty()};
      if (!res.Basis.empty()) rule.BasisLabel = loc.T("cantontax.basis." + res.Basis);
      rules.push_back(std::move(rule));
    }
    j.beginObject().key("canton").string(canton);
    // The canton's own fields repeat the rule of the first group, "car".
    writeRule(j, rules.front());
    j.key("groups").beginArray();
    // rules was filled in the order of taxGroups(), so one index serves both.
    for (size_t i = 0; i < rules.size(); ++i) {
      j.beginObject().key("group").string(taxGroups()[i]);
      writeRule(j, rules[i]);
      j.endObject();
    }
    j.endArray().endObject();
  }
  j.endArray().endObject();
  writePublicJSONBody(w, 200, j.take());
}

// Costs one calculation per candidate and canton, which is why callers go through the cache in
// taxBoard.
std::vector<TaxBoardEntry> computeTaxBoard(const tgdata::DB& db, int year) {
  std::vector<TaxBoardEntry> board;
  for (const auto& c : db.TaxCandidates(2015)) {
    cantontax::Inputs in;
    in.Group = "car";
    in.DisplacementCcm = int(c.DisplacementCcm);
    in.PowerKw = c.PowerKw;
    in.KerbWeightKg = int(c.KerbWeightKg);
    in.GrossWeightKg = int(c.GrossWeightKg);
    in.CO2Gkm = int(c.CO2Gkm);
    in.CO2Known = c.CO2Gkm > 0;
    in.EfficiencyClass = c.EfficiencyClass;
    in.Drivetrain = cantontax::ParseDrivetrain(drivetrainFromFuelLabel(c.Fuel));
    TaxBoardEntry e{.Make = c.Make, .Model = c.Model, .SampleTG = c.SampleTG, .FirstYear = c.FirstYear, .Fuel = c.Fuel};
    double sum = 0;
    for (const auto& canton : publicCantonCodes()) {
      in.Canton = canton;
      auto r = cantontax::AnnualTaxCHF(in, year);
      // Cantons without a usable amount are left out of the count, not averaged in as 0, which
      // would pull the mean down. The test matches the one in taxFor.
      if (r.Confidence == 0 || (r.CHF == 0 && missingInputNote(r))) continue;
      sum += r.CHF;
      ++e.Cantons;
      // MinCHF starts at -1 for "none yet", so a real 0 can become the minimum. Amounts 300, 0,
      // 500 give minima 300, 0, 0 and a maximum of 500.
      if (e.MinCHF < 0 || r.CHF < e.MinCHF) e.MinCHF = r.CHF;
      if (r.CHF > e.MaxCHF) e.MaxCHF = r.CHF;
    }
    // Dropping thinly covered models keeps means comparable and also rules out a division by zero.
    if (e.Cantons < 20) continue;
    // Divided by the cantons counted, not by 26: a sum of 6600 over 22 cantons is a mean of 300.
    e.MeanCHF = sum / e.Cantons;
    board.push_back(std::move(e));
  }
  // Equal means are ordered by make and model, so the ranking does not hang on the candidates'
  // order; entries equal in both keep it.
  std::stable_sort(board.begin(), board.end(), [](const TaxBoardEntry& a, const TaxBoardEntry& b) {
    if (a.MeanCHF != b.MeanCHF) return a.MeanCHF < b.MeanCHF;
    return a.Make + a.Model < b.Make + b.Model;
  });
  return board;
}

// Returns a copy, since another thread may clear the cache as soon as the lock is released.
std::vector<TaxBoardEntry> taxBoard(const tgdata::DB& db, int year) {
  if (!db.Available()) return {};
  auto& cache = taxBoardCache();
  auto id = db.identity();
  TaxBoardCache::Key key{id.get(), year};
  {
    // The lock ends with this block. Two threads that miss together both compute the board, and
    // the later one stores its rows over the other's.
    std::lock_guard lock(cache.mu);
    if (auto it = cache.boards.find(key); it != cache.boards.end()) return it->second.rows;
  }
  auto rows = computeTaxBoard(db, year);
  std::lock_guard lock(cache.mu);
  // Checked before the store: with 9 boards held, a tenth key empties the table and stays as its
  // only entry.
  if (cache.boards.size() > 8) cache.boards.clear();
  // An empty board is not stored, so the next call tries again.
  if (!rows.empty()) cache.boards[key] = {id, rows};
  return rows;
}

std::vector<TaxBoardRow> taxBoardRows(const tgdata::DB& db, int year) {
  std::vector<TaxBoardRow> out;
  // The strings are moved out of the copy that taxBoard returned; the cached rows keep theirs.
  for (auto& e : taxBoard(db, year))
    out.push_back({.Make = std::move(e.Make), .Model = std::move(e.Model), .SampleTG = std::move(e.SampleTG),
                   .FirstYear = e.FirstYear, .MeanTax = e.MeanCHF});
  return out;
}

void StartTaxBoardWarmUp() {
  auto db = tgdata::Reader();
  if (!db.Available()) return;
  // The cache is made before the task, so it outlives the task at exit.
  (void)taxBoardCache();
  // One task for the life of the process, joined when it ends.
  auto& w = warmUp();
  std::lock_guard lock(w.mu);
  // A finished thread stays joinable until it is joined, so later calls do nothing, even after the
  // board is ready. Only after joinTaxBoardWarmUp can a new task start.
  if (w.task.joinable()) return;
  // The reader is captured by value, because this function returns while the task still runs.
  w.task = std::jthread([db] {
    auto start = std::chrono::steady_clock::now();
    int year = taxCurrentYear();
    auto rows = taxBoard(db, year);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    log::Info("tax board ready", {{"year", year}, {"models", int64_t(rows.size())}, {"ms", int64_t(ms.count())}});
  });
}

// Does nothing when no task was started. The lock is held during the wait, so a start on another
// thread blocks until then; the task itself does not take this lock.
void joinTaxBoardWarmUp() {
  auto& w = warmUp();
  std::lock_guard lock(w.mu);
  if (w.task.joinable()) w.task.join();
}

// A warm-up still running can store its board after this clear, so join it first when the cache
// must stay empty.
void resetTaxBoardCache() {
  auto& cache = taxBoardCache();
  std::lock_guard lock(cache.mu);
  cache.boards.clear();
}

}  // namespace movantra::features::publicapi
