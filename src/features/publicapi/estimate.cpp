/*
 * Turns the query of a public estimate request into a cost answer. publicEstimate finds a type
 * approval by code or by make and model, reads the numbers, runs the value model and, when a year
 * range is asked for, builds a yearly curve with optional cantonal tax. The answer record is
 * filled step by step and written once at whichever exit is reached, so a part not reached stays
 * unset and its key is left out of the JSON. Unreadable numbers fall back to defaults instead of
 * failing the request. Rounding happens on the way out, so the model works with unrounded figures.
 */
#include "features/publicapi/estimate.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/text.hpp"
#include "features/publicapi/frame.hpp"
#include "features/publicapi/taxapi.hpp"
#include "features/publicapi/vehicle.hpp"
#include "tgdata/rarity.hpp"

namespace movantra::features::publicapi {
namespace {

// Trimming here makes a parameter that holds only blanks count as missing in the empty checks of
// publicEstimate.
std::string estParam(const http::Request& req, std::string_view name) {
  return std::string(trimSpace(publicParam(req, name)));
}

// The scale is the number of steps per unit: roundTo(0.12347, 1e4) rounds 1234.7 to 1235 and gives
// 0.1235. Halves go away from zero.
double roundTo(double x, double scale) { return std::round(x * scale) / scale; }

// The inputs as used, after defaults were filled in, so that a client can see which figures the
// estimate rests on.
struct PubEstimateInputs {
  double NewPrice = 0;
  // The condition as sent, not the code parseCondition makes of it; an unknown word is echoed here
  // while the model gets 0.
  std::string ConditionText;
  int64_t Year = 0;
  double KmPerYear = 0, HoldingYears = 0, FuelPrice = 0, ElecPrice = 0, UserValuation = 0;
};

// A zero value means "not given" and drops its key. When the model needs a valuation, both values
// stay zero and PerKm stays empty.
struct PubEstimateBlock {
  double ValueToday = 0, ValueEnd = 0;
  std::string Verdict;
  bool NeedsValuation = false;
  std::optional<model::CostPerKmParts> PerKm;
  std::string Message;
};

// The optional members follow the steps of publicEstimate: an unknown vehicle leaves them unset,
// and a missing price leaves only Vehicle and Inputs set.
struct PubEstimateResponse {
  bool Found = false;
  PubQuery Query;
  std::optional<PubVehicle> Vehicle;
  std::optional<PubEstimateInputs> Inputs;
  std::optional<PubEstimateBlock> Estimate;
  std::optional<PubCostCurve> CostCurve;
  std::string Message;
  PubProvenance Provenance;
  std::optional<PubSource> Source;
};

void writeJSON(gojson::Writer& j, const PubEstimateInputs& in) {
  j.beginObject().key("neupreis").number(in.NewPrice).key("zustand").string(in.ConditionText);
  j.key("year").integer(in.Year).key("km_per_year").number(in.KmPerYear);
  j.key("holding_years").number(in.HoldingYears).key("fuel_price").number(in.FuelPrice);
  j.key("elec_price").number(in.ElecPrice);
  if (in.UserValuation != 0) j.key("user_valuation").number(in.UserValuation);
  j.endObject();
}

void writeJSON(gojson::Writer& j, const PubEstimateBlock& b) {
  j.beginObject();
  // The values arrive rounded to whole units, so one below 0.5 is 0 and its key is left out too;
  // needs_valuation tells that apart from a missing estimate.
  if (b.ValueToday != 0) j.key("value_today").number(b.ValueToday);
  if (b.ValueEnd != 0) j.key("value_end").number(b.ValueEnd);
  j.key("verdict").string(b.Verdict).key("needs_valuation").boolean(b.NeedsValuation);
  if (b.PerKm) {
    const auto& p = *b.PerKm;
    j.key("cost_per_km").beginObject();
    // Four decimals, because costs per kilometre are small fractions: 0.08346 goes out as 0.0835,
    // where two decimals would leave 0.08.
    j.key("depreciation").number(roundTo(p.Depreciation, 1e4)).key("energy").number(roundTo(p.Energy, 1e4));
    j.key("maintenance").number(roundTo(p.Maintenance, 1e4)).key("capital").number(roundTo(p.Capital, 1e4));
    j.key("vignette").number(roundTo(p.Vignette, 1e4)).key("total").number(roundTo(p.Total, 1e4));
    j.key("energy_known").boolean(p.EnergyKnown).key("energy_estimated").boolean(p.EnergyEstimated);
    j.key("excludes_tax_insurance").boolean(p.ExcludesTaxInsurance).endObject();
  }
  if (!b.Message.empty()) j.key("message").string(b.Message);
  j.endObject();
}

void writeJSON(gojson::Writer& j, const PubEstimateResponse& r) {
  j.beginObject().key("api_version").integer(1).key("found").boolean(r.Found);
  writeJSON(j.key("query"), r.Query);
  if (r.Vehicle) writeJSON(j.key("vehicle"), *r.Vehicle);
  if (r.Inputs) writeJSON(j.key("inputs"), *r.Inputs);
  if (r.Estimate) writeJSON(j.key("estimate"), *r.Estimate);
  if (r.CostCurve) writeJSON(j.key("cost_curve"), *r.CostCurve);
  if (!r.Message.empty()) j.key("message").string(r.Message);
  j.key("source_note").string(kPublicSourceNote);
  writeJSON(j.key("provenance"), r.Provenance);
  if (r.Source) writeJSON(j.key("source"), *r.Source);
  j.endObject();
}

// Any code other than 1 and 2 reads as "reliable", so a new code in the model needs its own branch
// here.
std::string verdictOf(int applicability) {
  return applicability == 1 ? "weak" : applicability == 2 ? "collector_likely" : "reliable";
}

}  // namespace

// The whole trimmed text must be consumed: "1,8" stops at the comma and "1e5" at the e, as the
// fixed format takes no exponent, and both give the default. from_chars also accepts "inf" and
// "nan", which the finiteness check turns away. Negative numbers pass, so callers check the sign
// themselves.
double parseFloatDefault(std::string_view text, double def) {
  auto t = trimSpace(text);
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::fixed);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return def;
  return v;
}

// Only A to Z are folded, whatever the process locale; UTF-8 bytes are compared as they stand.
int parseCondition(std::string_view text) {
  std::string t(trimSpace(text));
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (t == "new" || t == "excellent" || t == "neuwertig") return 1;
  if (t == "gut" || t == "good") return 2;
  if (t == "used" || t == "fair" || t == "gebraucht") return 3;
  if (t == "poor" || t == "reparaturbeduerftig" || t == "reparaturbedürftig") return 4;
  return 0;
}

// Stock and trend carry separate known flags, so either can be missing without hiding the other.
// Without a generation the defaults go back and both flags keep their initial state.
model::RarityInputs rarityInputsFor(const tgdata::DB& db, const tgdata::Approval& approval) {
  model::RarityInputs r;
  auto gen = db.LookupGeneration(approval.TGCode);
  if (!gen) return r;
  // A stock of zero counts as not recorded, not as a car that has died out.
  if (gen->Bestand > 0) {
    r.Bestand = gen->Bestand;
    r.BestandKnown = true;
  }
  if (auto s = tgdata::RarityReader().Lookup(gen->GenKey)) {
    auto [delta, ok] = s->StockDelta();
    if (ok) {
      r.TrendPct = delta;
      r.TrendKnown = true;
    }
    // Copied whether or not a trend could be worked out.
    r.Produced = s->Produced;
  }
  return r;
}

std::optional<PubCostCurve> pubCostCurveFrom(std::vector<model::CostCurvePoint> points, bool needsValuation,
                                             int64_t cheapest, int64_t dearest, PubCostCurveFlags flags) {
  // An empty curve that needs a valuation is still returned, so that the client learns why it has
  // no points.
  if (points.empty() && !needsValuation) return std::nullopt;
  return PubCostCurve{.Points = std::move(points),
                      .NeedsValuation = needsValuation,
                      .CheapestYear = cheapest,
                      .DearestYear = dearest,
                      .Flags = flags};
}

void writeJSON(gojson::Writer& j, const PubCostCurve& c) {
  j.beginObject();
  if (!c.Points.empty()) {
    j.key("points").beginArray();
    for (const auto& p : c.Points) {
      j.beginObject().key("year").integer(p.Year).key("value").number(std::round(p.Value));
      j.key("depreciation").number(roundTo(p.Depreciation, 100)).key("energy").number(roundTo(p.Energy, 100));
      j.key("maintenance").number(roundTo(p.Maintenance, 100)).key("capital").number(roundTo(p.Capital, 100));
      j.key("vignette").number(roundTo(p.Vignette, 100)).key("tax");
      // An explicit null keeps an unknown tax apart from a tax of 0, and gives each point the same
      // keys.
      if (p.Tax) j.number(roundTo(*p.Tax, 100));
      else j.null();
      j.key("total").number(roundTo(p.Total, 100)).key("per_km").number(roundTo(p.PerKm, 1e4)).endObject();
    }
    j.endArray();
  }
  j.key("needs_valuation").boolean(c.NeedsValuation);
  // Year 0 stands for "none found" and is not written.
  if (c.CheapestYear != 0) j.key("cheapest_year").integer(c.CheapestYear);
  if (c.DearestYear != 0) j.key("dearest_year").integer(c.DearestYear);
  j.key("energy_known").boolean(c.Flags.EnergyKnown).key("energy_estimated").boolean(c.Flags.EnergyEstimated);
  j.key("tax_included").boolean(c.Flags.TaxIncluded).key("nominal").boolean(c.Flags.Nominal);
  j.key("excludes_insurance").boolean(c.Flags.ExcludesInsurance);
  if (!c.Message.empty()) j.key("message").string(c.Message);
  j.endObject();
}

// Answers 404 when no approval is found, which includes a request that names no vehicle at all. A
// missing price is a 200 with a message, since the vehicle itself was found.
void publicEstimate(http::Request& req, http::ResponseWriter& w) {
  auto db = tgdata::Reader();
  // Provenance is set first so that the 404 answer carries it too.
  PubEstimateResponse r{.Provenance = provenanceOf(db)};
  std::optional<tgdata::Approval> approval;
  // The code takes precedence: when "tg" is given but unknown, make and model are not tried.
  if (auto tg = estParam(req, "tg"); !tg.empty()) {
    r.Query = {"tg", tg};
    approval = db.Lookup(tg);
  } else if (auto make = estParam(req, "make"), mdl = estParam(req, "model"); !make.empty() && !mdl.empty()) {
    r.Query = {"model", make + " " + mdl};
    // A model spans several approvals; the estimate is made for the one its aggregate names as
    // representative.
    if (auto agg = db.ModelAggregate(make, mdl)) approval = db.Lookup(agg->RepresentativeTG);
  }
  if (!approval) return writePublicJSON(w, 404, r);
  r.Found = true;
  r.Vehicle = pubVehicleFrom(db, *approval);

  // Zero, negative and unreadable input all give the default: km_year=-5 becomes 15000. Price and
  // valuation do not go through here, because for them 0 has to survive as "missing".
  auto positiveOr = [&](std::string_view name, double def) {
    double v = parseFloatDefault(estParam(req, name), 0);
    return v > 0 ? v : def;
  };
  PubEstimateInputs in{.NewPrice = parseFloatDefault(estParam(req, "neupreis"), 0),
                       .ConditionText = estParam(req, "zustand"),
                       .KmPerYear = positiveOr("km_year", 15000),
                       .HoldingYears = positiveOr("holding_years", 5),
                       .FuelPrice = positiveOr("fuel_price", 1.8),
                       .ElecPrice = positiveOr("elec_price", 0.3),
                       .UserValuation = parseFloatDefault(estParam(req, "valuation"), 0)};
  double year = std::trunc(parseFloatDefault(estParam(req, "year"), 0));
  // The range is checked while the year is still a double, because converting one outside
  // int64_t's range is undefined. "2015.9" was cut to 2015; "0.5" became 0 and takes the
  // approval's first year.
  in.Year = year >= 1 && year < 1e6 ? int64_t(year) : approval->FirstYear;
  // Set before the price check, so that the "neupreis_required" answer also shows the inputs.
  r.Inputs = in;
  // Either a new price or a valuation is enough to go on.
  if (in.NewPrice <= 0 && in.UserValuation <= 0) {
    r.Message = "neupreis_required";
    return writePublicJSON(w, 200, r);
  }

  int condition = parseCondition(in.ConditionText);
  std::string drivetrain = drivetrainFromFuelLabel(approval->Fuel);
  double elecCons = parseFloatDefault(estParam(req, "elec_cons"), 0);
  auto rarity = rarityInputsFor(db, *approval);
  // One instant serves both the estimate and the curve, so that the two cannot fall on different
  // dates around midnight.
  auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  auto est = model::EstimateFromSpecs({.NewPrice = in.NewPrice,
                                       .FirstYear = in.Year,
                                       .Condition = condition,
                                       .Drivetrain = drivetrain,
                                       .KmPerYear = in.KmPerYear,
                                       .HoldingYears = in.HoldingYears,
                                       .CO2Gkm = double(approval->CO2WLTP),
                                       .ElecConsumption = elecCons,
                                       .FuelPrice = in.FuelPrice,
                                       .ElecPrice = in.ElecPrice,
                                       .UserValuation = in.UserValuation,
                                       .Rarity = rarity,
                                       .AsOf = now});
  PubEstimateBlock block{.Verdict = verdictOf(est.Applicability), .NeedsValuation = est.NeedsValuation};
  if (est.NeedsValuation) {
    block.Message = "needs_valuation";
  } else {
    block.ValueToday = std::round(est.ValueToday);
    block.ValueEnd = std::round(est.ValueEnd);
    block.PerKm = est.PerKm;
  }
  r.Estimate = block;

  if (auto range = taxCurveRange(req, in.Year); range.Wanted) {
    auto taxIn = taxInputsFromSpec(*approval);
    applyRawTaxInputs(taxIn, req);
    const auto& codes = publicCantonCodes();
    // An unknown canton is treated as none: the curve is built without a tax function instead of
    // the request being refused.
    std::string canton = std::find(codes.begin(), codes.end(), taxIn.Canton) != codes.end() ? taxIn.Canton : "";
    // An empty group counts as a car.
    if (taxIn.Group.empty() || taxIn.Group == "car") {
      model::AnnualTaxFunc taxOf;
      // The function owns a copy of the tax inputs and copies them again on each call, so setting
      // the canton for one year leaves the next untouched.
      if (!canton.empty())
        taxOf = [taxIn](int y, const std::string& c) {
          auto one = taxIn;
          one.Canton = c;
          auto res = cantontax::AnnualTaxCHF(one, y);
          return model::AnnualTax{.CHF = res.CHF, .Confidence = res.Confidence};
        };
      // The same inputs as the estimate above, with the year range in place of the holding period;
      // a change to one call usually belongs in both.
      auto curve = model::BuildCostCurve({.NewPrice = in.NewPrice,
                                          .FirstYear = in.Year,
                                          .Condition = condition,
                                          .Drivetrain = drivetrain,
                                          .CO2Gkm = double(approval->CO2WLTP),
                                          .ElecConsumption = elecCons,
                                          .KmPerYear = in.KmPerYear,
                                          .FuelPrice = in.FuelPrice,
                                          .ElecPrice = in.ElecPrice,
                                          .UserValuation = in.UserValuation,
                                          .Rarity = rarity,
                                          .Canton = canton,
                                          .TaxFor = std::move(taxOf),
                                          .FromYear = range.From,
                                          .ToYear = range.To,
                                          .AsOf = now});
      // Only Points is moved from, so the other members of the curve can still be read in this
      // call.
      r.CostCurve = pubCostCurveFrom(std::move(curve.Points), curve.NeedsValuation, curve.CheapestYear,
                                     curve.DearestYear,
                                     {.EnergyKnown = curve.EnergyKnown,
                                      .EnergyEstimated = curve.EnergyEstimated,
                                      .TaxIncluded = curve.TaxIncluded,
                                      .Nominal = curve.Nominal,
                                      .ExcludesInsurance = curve.ExcludesInsurance});
    } else {
      // Only the curve is withheld; the estimate set above stays in the answer.
      r.CostCurve = PubCostCurve{.Message = "not_a_car"};
    }
  }
  writePublicJSON(w, 200, r);
}

}  // namespace movantra::features::publicapi
