/*
 * Answers two label questions as JSON: which efficiency class a vehicle gets, and how that class
 * moves across the label years. Both handlers try a tg code first, which looks up the type and
 * uses its own figures; without one they work from request parameters. For the class,
 * rawEnergyInputs checks those parameters and energylabel::Classify grades them. For the drift,
 * one row holds a class per year, and driftSpan and driftReanchors compare the ranks along it.
 * Where a reason is given, it is a short code in Message.
 */
#include "features/publicapi/energy.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "core/text.hpp"
#include "features/publicapi/reference.hpp"
#include "tgdata/labelinputs.hpp"
#include "tgdata/tgdata.hpp"

namespace movantra::features::publicapi {
namespace {

using std::chrono::sys_days;

std::string trimmedParam(const http::Request& req, std::string_view name) {
  return std::string(trimSpace(publicParam(req, name)));
}

// A decimal of the raw inputs: trimmed, its first comma read as a point;
// 0 when it does not read as a finite number.
double labelDecimal(std::string_view text) {
  std::string s(trimSpace(text));
  // "7,5" becomes 7.5, but "1,234.5" becomes "1.234.5", which is not read to its end and so gives
  // 0.
  if (auto comma = s.find(','); comma != std::string::npos) s[comma] = '.';
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops quietly at trailing text and also accepts "inf" and "nan", hence the checks
  // on the end pointer and on finiteness.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return 0;
  return v;
}

// A whole decimal number after trimming; none otherwise.
std::optional<int64_t> labelWhole(std::string_view text) { return publicInt(trimSpace(text)); }

void intList(gojson::Writer& j, std::string_view k, const std::vector<int>& v) {
  j.key(k);
  if (v.empty()) {
    j.null();
    return;
  }
  j.beginArray();
  for (int x : v) j.integer(x);
  j.endArray();
}

void textList(gojson::Writer& j, std::string_view k, const std::vector<std::string>& v) {
  j.key(k);
  if (v.empty()) {
    j.null();
    return;
  }
  j.beginArray();
  for (const auto& x : v) j.string(x);
  j.endArray();
}

// Must be kept positive, ascending and without repeats by hand, because driftConsumptions returns
// these values without running its own checks or sort on them.
constexpr std::array<double, 7> kDriftDefaults{4.5, 5, 6, 6.5, 7.5, 9, 10};

// Builds a single row for one type over all covered years, 25 entries from 2003 to 2027. An
// unavailable database gives the same "not_found" as an unknown code.
void driftByType(http::ResponseWriter& w, PubDriftResponse r, const std::string& code) {
  auto db = tgdata::Reader();
  auto spec = db.Available() ? db.Lookup(code) : std::nullopt;
  if (!spec) {
    r.Cycle.clear();
    r.Message = "not_found";
    return writePublicJSON(w, 404, r);
  }
  r.Vehicle = pubVehicleFrom(db, *spec);
  r.Fuel = r.Vehicle->Fuel;
  // The cycle asked for plays no part for a known type; the field is filled again below from the
  // cycles the classification used.
  r.Cycle.clear();
  PubDriftRow row{.Typed = true};
  bool any = false;
  for (int y = kLabelCoveredFrom; y <= kLabelCoveredTo; ++y) {
    r.Years.push_back(y);
    auto date = sys_days(std::chrono::year(y) / std::chrono::January / 1);
    auto [res, ok] = tgdata::classifySpecOn(&*spec, date);
    if (ok && !res.Class.empty()) {
      any = true;
      auto [in, complete] = tgdata::energyInputsFromSpec(*spec, y);
      row.Classes.push_back(res.Class);
      row.Cycles.push_back(res.Cycle);
      // A year can have a class and still lack complete inputs; it then keeps the class but shows
      // figure 0 and an empty unit.
      row.Figures.push_back(complete ? in.Consumption : 0);
      auto [unit, known] = energylabel::UnitFor(in.Fuel, y);
      row.Units.push_back(complete && known ? unit : "");
      row.Hedged.push_back(!energylabel::GroundTruthed(y));
    } else {
      // The lists are read by position against Years, so a year without a class still adds a blank
      // to each of them.
      row.Classes.emplace_back();
      row.Cycles.emplace_back();
      row.Figures.push_back(0);
      row.Units.emplace_back();
      row.Hedged.push_back(false);
    }
  }
  // The row's headline consumption is the first figure above 0, that is, the one of the earliest
  // year with complete inputs.
  for (double f : row.Figures)
    if (f > 0) {
      row.Consumption = f;
      break;
    }
  row.GradesLost = driftSpan(row.Classes);
  // No break here: the cycle of the latest classified year wins.
  for (const auto& c : row.Cycles)
    if (!c.empty()) r.Cycle = c;
  r.Recalibrations = driftReanchors(r.Years, row.Classes);
  r.Rows.push_back(std::move(row));
  if (!any) r.Message = classifyFailureReason(*spec);
  writePublicJSON(w, 200, r);
}

}  // namespace

void writeJSON(gojson::Writer& j, const PubEnergyResponse& r) {
  j.beginObject();
  j.key("api_version").integer(r.APIVersion);
  j.key("found").boolean(r.Found);
  writeJSON(j.key("query"), r.Query);
  if (r.Vehicle) writeJSON(j.key("vehicle"), *r.Vehicle);
  if (r.Energy) writeJSON(j.key("energy"), *r.Energy);
  j.key("covered_from").integer(r.CoveredFrom);
  j.key("covered_to").integer(r.CoveredTo);
  if (!r.Message.empty()) j.key("message").string(r.Message);
  j.key("source_note").string(r.SourceNote);
  writeJSON(j.key("provenance"), r.Provenance);
  if (r.Source) writeJSON(j.key("source"), *r.Source);
  j.endObject();
}

void writeJSON(gojson::Writer& j, const PubDriftRow& r) {
  j.beginObject();
  j.key("consumption").number(r.Consumption);
  textList(j, "classes", r.Classes);
  // Rows made from plain consumptions fill none of these lists, so the keys are dropped instead of
  // being written empty.
  if (r.Typed) {
    textList(j, "cycles", r.Cycles);
    j.key("figures").beginArray();
    for (double f : r.Figures) j.number(f);
    j.endArray();
    textList(j, "units", r.Units);
    j.key("hedged").beginArray();
    for (bool h : r.Hedged) j.boolean(h);
    j.endArray();
  }
  j.key("grades_lost").integer(r.GradesLost);
  j.endObject();
}

void writeJSON(gojson::Writer& j, const PubDriftResponse& r) {
  j.beginObject();
  j.key("api_version").integer(r.APIVersion);
  j.key("cycle").string(r.Cycle);
  j.key("fuel").string(r.Fuel);
  if (r.Vehicle) writeJSON(j.key("vehicle"), *r.Vehicle);
  intList(j, "years", r.Years);
  j.key("rows");
  if (r.Rows.empty()) {
    j.null();
  } else {
    j.beginArray();
    for (const auto& row : r.Rows) writeJSON(j, row);
    j.endArray();
  }
  intList(j, "recalibrations", r.Recalibrations);
  if (!r.Message.empty()) j.key("message").string(r.Message);
  j.key("source_note").string(r.SourceNote);
  j.endObject();
}

std::optional<sys_days> publicRegDate(const http::Request& req, int64_t firstYear) {
  // With 0 as the fallback year, the zero date is taken to mean that first_reg gave nothing, and
  // the next source is tried.
  if (auto d = tgdata::registrationDate(publicParam(req, "first_reg"), 0); d != sys_days{}) return d;
  // A year outside the range is ignored, not refused: year=1850 falls through to the type's first
  // year.
  if (auto y = labelWhole(publicParam(req, "year")); y && *y >= 1901 && *y <= 2199)
    return sys_days(std::chrono::year(int(*y)) / std::chrono::January / 1);
  if (firstYear <= 0) return std::nullopt;
  return tgdata::registrationDate("", firstYear);
}

std::optional<std::string> parsePublicFuel(std::string_view text) {
  std::string s(trimSpace(text));
  // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
  // above 127 can be as plain char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  for (std::string_view f : {"petrol", "diesel", "cng", "lpg", "e85", "electric", "hydrogen"})
    if (s == f) return s;
  return std::nullopt;
}

// The checks run in a fixed order and the first one to fail sets the reason. The inputs are then
// only partly filled, so callers must test failure before using them.
RawEnergyInputs rawEnergyInputs(const http::Request& req) {
  RawEnergyInputs out;
  auto year = labelWhole(publicParam(req, "year"));
  // The upper bound keeps the value within int before the cast below.
  if (!year || *year <= 0 || *year > 1'000'000) {
    out.failure = "year_required";
    return out;
  }
  out.year = int(*year);
  if (!energylabel::Covers(out.year)) {
    out.failure = "year_uncovered";
    return out;
  }
  auto fuel = parsePublicFuel(publicParam(req, "fuel"));
  if (!fuel) {
    out.failure = "fuel_unknown";
    return out;
  }
  auto& in = out.inputs;
  in.Fuel = *fuel;
  double elec = labelDecimal(publicParam(req, "elec"));
  in.Consumption = labelDecimal(publicParam(req, "cons"));
  // For an electric car the figure may come in either parameter: without a usable cons, elec=16.5
  // becomes the main consumption.
  if (in.Fuel == "electric" && in.Consumption == 0) in.Consumption = elec;
  if (!(in.Consumption > 0)) {
    out.failure = "cons_required";
    return out;
  }
  std::string cycle(trimSpace(publicParam(req, "cycle")));
  in.Cycle = http::equalsIgnoreCase(cycle, "nefz") ? "nefz" : "wltp";
  if (auto kerb = labelWhole(publicParam(req, "kerb"))) in.KerbWeightKg = *kerb;
  // The kerb weight is demanded only for years whose scale depends on it; in other years it may
  // stay unset.
  if (energylabel::WeightRelative(out.year) && in.KerbWeightKg <= 0) {
    out.failure = "kerb_required";
    return out;
  }
  // A positive elec beside another fuel describes a vehicle with two energy sources and takes
  // precedence over fuel2. A fuel2 without a positive cons2 is dropped without a failure.
  if (elec > 0 && in.Fuel != "electric") {
    in.Fuel2 = "electric";
    in.Consumption2 = elec;
  } else if (auto fuel2 = parsePublicFuel(publicParam(req, "fuel2"))) {
    if (double cons2 = labelDecimal(publicParam(req, "cons2")); cons2 > 0) {
      in.Fuel2 = *fuel2;
      in.Consumption2 = cons2;
    }
  }
  return out;
}

void publicEnergyLabel(http::Request& req, http::ResponseWriter& w) {
  auto db = tgdata::Reader();
  PubEnergyResponse r{.Provenance = provenanceOf(db)};
  if (std::string code = trimmedParam(req, "tg"); !code.empty()) {
    r.Query = {"tg", code};
    auto spec = db.Available() ? db.Lookup(code) : std::nullopt;
    if (!spec) return writePublicJSON(w, 404, r);
    // With a tg code, found means that the type exists, even if no energy block results; on the
    // raw path below it means that a class was reached.
    r.Found = true;
    r.Vehicle = pubVehicleFrom(db, *spec);
    r.Energy = energyBlockFor(&*spec, publicRegDate(req, spec->FirstYear));
    return writePublicJSON(w, 200, r);
  }

  r.Query = {"raw", publicParam(req, "fuel")};
  auto raw = rawEnergyInputs(req);
  // Missing or unusable raw inputs are answered with 200 and a reason code, not with an error
  // status.
  if (!raw.failure.empty()) {
    r.Message = raw.failure;
    return writePublicJSON(w, 200, r);
  }
  const auto& in = raw.inputs;
  PubEnergy e{.ConsPrimary = in.Consumption, .ConsSecondary = in.Consumption2, .Cycle = in.Cycle};
  if (auto [unit, ok] = energylabel::UnitFor(in.Fuel, raw.year); ok) e.Unit = unit;
  if (in.Fuel2 == "electric") e.ElecKWh100km = in.Consumption2;
  if (auto [res, ok] = energylabel::Classify(in, raw.year); ok && !res.Class.empty()) {
    e.ClassLabelYear = res.Class;
    e.LabelYear = res.Year;
    e.BWZ = res.Score;
    e.Rule = res.Rule;
    // The scales of these years were never checked against issued labels.
    e.Hedged = !energylabel::GroundTruthed(raw.year);
    r.Found = true;
  } else {
    // The energy block is still sent with the consumption, cycle and unit, only without a class.
    r.Message = "not_classifiable";
  }
  r.Energy = e;
  writePublicJSON(w, 200, r);
}

std::vector<int> driftYears() {
  std::vector<int> years;
  for (int y = 2020; y <= kLabelCoveredTo; ++y)
    if (energylabel::Covers(y) && !energylabel::WeightRelative(y)) years.push_back(y);
  return years;
}

std::variant<std::vector<double>, std::string> driftConsumptions(std::string_view text) {
  std::vector<double> defaults(kDriftDefaults.begin(), kDriftDefaults.end());
  text = trimSpace(text);
  if (text.empty()) return defaults;
  std::vector<double> values;
  size_t start = 0;
  // The comma only separates here, so "6,5" means the two values 6 and 5. After the last part,
  // start lies past the end and stops the loop; empty parts are skipped, so ",," yields the
  // defaults.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    auto part = trimSpace(text.substr(start, comma - start));
    start = comma + 1;
    if (part.empty()) continue;
    double v = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    // Written as !(v > 0) so that NaN is refused too; infinity fails the upper limit.
    if (ec != std::errc() || end != part.data() + part.size() || !(v > 0) || v > 100) return std::string("bad_consumption");
    // Rounding comes before the search for repeats, so 6.001 and 6.004 make one row. The limit of
    // 24 below thus counts distinct values.
    v = energylabel::round2(v);
    if (std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
  }
  if (values.size() > 24) return std::string("too_many_rows");
  if (values.empty()) return defaults;
  std::sort(values.begin(), values.end());
  return values;
}

int64_t driftSpan(const std::vector<std::string>& classes) {
  int first = 0, last = 0;
  for (const auto& c : classes) {
    int rank = energylabel::ClassRank(c);
    // Rank 0 marks an unknown class and is skipped: A, blank, C gives 3 - 1 = 2. The result is
    // negative when the class improved.
    if (rank == 0) continue;
    if (first == 0) first = rank;
    last = rank;
  }
  return last - first;
}

std::vector<int> driftReanchors(const std::vector<int>& years, const std::vector<std::string>& classes) {
  std::vector<int> out;
  size_t n = std::min(years.size(), classes.size());
  for (size_t i = 1; i < n; ++i) {
    int before = energylabel::ClassRank(classes[i - 1]), now = energylabel::ClassRank(classes[i]);
    // Only neighbouring years are compared: B then D is a step of 2 and is reported, while B,
    // blank, D reports nothing because the blank has no rank.
    if (before > 0 && now > 0 && now - before > 1) out.push_back(years[i]);
  }
  return out;
}

void publicEnergyLabelDrift(http::Request& req, http::ResponseWriter& w) {
  PubDriftResponse r;
  std::string cycle = trimmedParam(req, "cycle");
  r.Cycle = http::equalsIgnoreCase(cycle, "nefz") ? "nefz" : "wltp";
  if (std::string code = trimmedParam(req, "tg"); !code.empty()) return driftByType(w, std::move(r), code);

  r.Years = driftYears();
  if (r.Years.empty()) {
    r.Message = "no_absolute_scale_years";
    return writePublicJSON(w, 200, r);
  }
  auto cons = driftConsumptions(publicParam(req, "cons"));
  if (auto* reason = std::get_if<std::string>(&cons)) {
    // The years were set before the list was read, so they are cleared to keep them out of the
    // error answer.
    r.Years.clear();
    r.Message = *reason;
    return writePublicJSON(w, 400, r);
  }
  // One flag per year merges the findings of all rows, so a year that several rows report appears
  // once and the list stays in year order.
  std::vector<bool> recalibrated(r.Years.size(), false);
  for (double c : std::get<std::vector<double>>(cons)) {
    PubDriftRow row{.Consumption = c};
    for (int y : r.Years) {
      // The fuel is fixed and matches the default Fuel of the response; changing one means
      // changing the other.
      energylabel::LabelInputs in{.Fuel = "petrol", .Consumption = c, .Cycle = r.Cycle};
      auto [res, ok] = energylabel::Classify(in, y);
      // A year that cannot be classified adds an empty class, which keeps the row in step with
      // Years for driftReanchors.
      row.Classes.push_back(ok ? res.Class : "");
    }
    row.GradesLost = driftSpan(row.Classes);
    for (int y : driftReanchors(r.Years, row.Classes))
      for (size_t i = 0; i < r.Years.size(); ++i)
        if (r.Years[i] == y) recalibrated[i] = true;
    r.Rows.push_back(std::move(row));
  }
  for (size_t i = 0; i < r.Years.size(); ++i)
    if (recalibrated[i]) r.Recalibrations.push_back(r.Years[i]);
  writePublicJSON(w, 200, r);
}

}  // namespace movantra::features::publicapi
