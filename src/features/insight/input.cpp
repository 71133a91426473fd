/*
 * Condenses one analysed car into a flat record of figures and verdict words, then renders that
 * record as a sentence or as JSON. buildInsightInput calls the helpers and fills the record;
 * heuristicNarrative and insightInputJSON only read it, so both speak from the same numbers. Data
 * that is absent leaves its field at zero, empty or unset instead of raising an error. The current
 * time comes in as an argument, which keeps ages and impairments of one run on the same instant.
 */
#include "features/insight/input.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "cantontax/cantontax.hpp"
#include "core/gojson.hpp"
#include "energylabel/energylabel.hpp"
#include "features/tax/tax.hpp"
#include "model/civil.hpp"

namespace movantra::features::insight {

namespace {

// Any value outside the three tested ones, the empty string included, ends up as "ice".
std::string drivetrainWord(std::string_view d) {
  if (d == "phev") return "phev";
  if (d == "hybrid") return "hybrid";
  if (d == "elektro") return "ev";
  return "ice";
}

// A "hybrid" is left out on purpose of the test: only these two get battery and charging details
// in buildInsightInput.
bool tractionBattery(std::string_view d) { return d == "elektro" || d == "phev"; }

// Trims and upper-cases, so " b " and "B" get the same rank later. The casts to unsigned char are
// needed because the cctype functions are undefined for negative char values.
std::string normaliseClass(std::string_view c) {
  size_t b = 0, e = c.size();
  while (b < e && std::isspace(static_cast<unsigned char>(c[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(c[e - 1]))) --e;
  std::string out(c.substr(b, e - b));
  for (auto& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

// Adds up the damage positions of each entry. Two damage positions of 300 and 200 add 500 to
// DamageCHF and set the flag.
void damage(const model::CarAnalysis& a, InsightInput& in) {
  for (const auto& e : a.Entries) {
    double total = 0;
    for (const auto& p : e.Positions)
      if (p.Reason == "damage") {
        total += p.Amount;
        in.HasDamage = true;
      }
    // Service items are consulted only when the entry's positions gave no damage amount. They
    // raise the flag but add no money, so HasDamage can be true while DamageCHF is 0.
    if (total == 0)
      for (const auto& s : e.ServiceItems)
        if (s.Reason == "damage") in.HasDamage = true;
    in.DamageCHF += total;
  }
}

}  // namespace

// Both limits belong to the middle: 8000 and 18000 km are "average", 7999 is "low" and 18001 is
// "high".
std::string mileageLevel(int64_t kmPerYear) {
  if (kmPerYear < 8000) return "low";
  if (kmPerYear > 18000) return "high";
  return "average";
}

// Thresholds are in francs per km and again belong to the middle word, so the caller must not pass
// another currency.
std::string costLevel(double totalPerKm) {
  if (totalPerKm < 0.35) return "low";
  if (totalPerKm > 0.75) return "high";
  return "moderate";
}

// Splits the holding costs into five blocks and returns those above zero, largest first. Bought
// for 30000 with a residual of 18000, the car has 12000 of depreciation. A sale price takes
// precedence over the estimate; with neither, the residual is 0 and the full purchase price
// counts. The floor at 0 keeps a gain from turning into a negative cost.
std::vector<CostDriver> rankDrivers(const model::CarAnalysis& a) {
  double residual = 0;
  if (a.IsSold)
    residual = a.SellPrice;
  else if (a.SellEstimate.HasValue && a.SellEstimate.Value > 0)
    residual = a.SellEstimate.Value;
  std::vector<CostDriver> all = {{"depreciation", std::max(0.0, a.BuyPrice - residual)},
                                 {"fixed", a.FixedCostsTotal},
                                 {"energy", a.FuelCost},
                                 {"workshop", a.WorkshopTotal},
                                 {"capital", a.ImputedCapitalCost}};
  // Shares refer to this sum: blocks of 12000, 6000 and 2000 make 20000, giving 0.6, 0.3 and 0.1.
  double sum = 0;
  for (const auto& d : all) sum += d.CHF;
  std::vector<CostDriver> kept;
  for (auto d : all) {
    // Written as a negation so that NaN is dropped together with zero and negative amounts.
    if (!(d.CHF > 0)) continue;
    d.PerYear = a.YearsHeld > 0 ? d.CHF / a.YearsHeld : 0;
    d.Share = sum > 0 ? d.CHF / sum : 0;
    kept.push_back(d);
  }
  // Callers rely on the first element being the largest. The stable sort lets equal amounts keep
  // the order of the list above.
  std::stable_sort(kept.begin(), kept.end(), [](const CostDriver& x, const CostDriver& y) { return x.CHF > y.CHF; });
  return kept;
}

// Judges each measured energy stream against the car's rated value when there is one, otherwise
// against fixed limits. At most one of VsRated and Level gets a word; streams without a
// measurement are skipped.
std::vector<ConsumptionInfo> consumptionInfos(const model::CarAnalysis& a) {
  std::vector<ConsumptionInfo> out;
  for (const auto& s : a.EnergyStreams) {
    if (!(s.MeasuredConsumption > 0)) continue;
    ConsumptionInfo c{.Category = s.Category, .Unit = s.Unit + "/100km", .Measured = s.MeasuredConsumption};
    if (s.Category == "fuel")
      c.Rated = a.Car.FuelConsumptionL100km;
    else if (s.Category == "electricity")
      c.Rated = a.Car.ConsumptionKwh100km;
    // A ten percent band counts as equal: 6.9 measured against 6.0 rated is 1.15 and "above",
    // while 5.7 gives 0.95 and "on-par".
    if (c.Rated > 0) {
      double ratio = c.Measured / c.Rated;
      c.VsRated = ratio > 1.1 ? "above" : ratio < 0.9 ? "below" : "on-par";
    } else if (s.Category == "fuel") {
      // Litres per 100 km, with 6 and 9 both still "average".
      c.Level = c.Measured < 6 ? "economical" : c.Measured <= 9 ? "average" : "thirsty";
    } else if (s.Category == "electricity") {
      // Electricity has its own scale, 16 to 24 kWh inclusive being "average", and its top word is
      // "high", not "thirsty".
      c.Level = c.Measured < 16 ? "economical" : c.Measured <= 24 ? "average" : "high";
    }
    out.push_back(std::move(c));
  }
  return out;
}

// Joins the charge mix to the source prices by label and rates the average price weighted by
// energy. With 300 kWh at 0.25 and 100 kWh at 0.45 the average is 120 / 400 = 0.30, hence
// "moderate".
ChargingResult chargingInfos(const std::vector<model::ChargeMixEntry>& mix,
                             const std::vector<model::ChargeSource>& sources) {
  // If two sources share a label, the later one sets the price.
  std::map<std::string, double, std::less<>> price;
  for (const auto& s : sources) price[s.Label] = s.ChfPerKwh;
  ChargingResult r;
  double chf = 0, kwh = 0;
  for (const auto& m : mix) {
    auto it = price.find(m.Label);
    double p = it == price.end() ? 0 : it->second;
    r.infos.push_back({.Label = m.Label, .SharePct = m.Pct, .ChfPerKwh = p});
    // An entry with no matching source is listed with price 0 but kept out of the average, which
    // it would otherwise pull down.
    if (it != price.end()) {
      chf += p * m.Kwh;
      kwh += m.Kwh;
    }
  }
  // Without any priced energy the level stays empty, and the division by zero is avoided.
  if (kwh > 0) {
    double avg = chf / kwh;
    r.level = avg < 0.20 ? "cheap" : avg > 0.40 ? "expensive" : "moderate";
  }
  return r;
}

// Picks the impairment with the largest haircut at the given time for kind and date. The
// percentage is taken from the sell estimate, not from that single record.
std::optional<ImpairmentInfo> impairmentDetail(model::Time now, const model::CarAnalysis& a) {
  if (!a.SellEstimate.ImpairmentApplied || a.ValueImpairments.empty()) return std::nullopt;
  const model::ValueImpairment* best = nullptr;
  double bestCut = 0;
  for (const auto& imp : a.ValueImpairments) {
    double cut = imp.EffectiveHaircut(now);
    // The first record is always accepted, so best is set after the loop because the list is not
    // empty. On a tie the earlier record stays.
    if (!best || cut > bestCut) {
      best = &imp;
      bestCut = cut;
    }
  }
  // Covers the case where no recorded impairment cuts the value at this time any more.
  if (!(bestCut > 0)) return std::nullopt;
  auto d = model::civilOf(best->OccurredOn);
  return ImpairmentInfo{.Kind = best->Kind,
                        .OccurredOn = fmt::format("{:02}.{:02}.{:04}", d.day, d.month, d.year),
                        .HaircutPct = a.SellEstimate.ImpairmentPct};
}

// Compares the annual tax under the registered efficiency class with the tax under today's class.
// The result is empty when a class has rank 0, the ranks agree, a tax result has confidence 0, or
// the difference is below one franc.
std::optional<EfficiencyDriftInfo> efficiencyDriftDetail(std::string_view classToday, int year, const model::Car& car,
                                                         const AnnualTaxFn& tax) {
  std::string atReg = normaliseClass(car.EfficiencyClass);
  std::string today = normaliseClass(classToday);
  int rankReg = energylabel::ClassRank(atReg);
  int rankToday = energylabel::ClassRank(today);
  if (rankReg == 0 || rankToday == 0 || rankReg == rankToday) return std::nullopt;
  // Both taxes go through this one function and year, so the class alone makes the difference.
  auto annual = [&](const model::Car& c) {
    return tax ? tax(c, year) : cantontax::AnnualTaxCHF(features::tax::taxInputsFromCar(c), year);
  };
  auto taxReg = annual(car);
  // Works on a copy, since the caller's car must keep its registered class.
  model::Car changed = car;
  changed.EfficiencyClass = today;
  auto taxToday = annual(changed);
  if (taxReg.Confidence == 0 || taxToday.Confidence == 0) return std::nullopt;
  if (std::abs(taxToday.CHF - taxReg.CHF) < 1) return std::nullopt;
  // Grades is today's rank minus the registered rank, and a positive TaxDeltaCHF means today's
  // class costs more.
  return EfficiencyDriftInfo{.ClassAtReg = atReg,
                             .ClassToday = today,
                             .Grades = rankToday - rankReg,
                             .TaxDeltaCHF = taxToday.CHF - taxReg.CHF};
}

// 8766 is the hours in a year of 365.25 days. Model year 2020 seen on 1 July 2023 gives 30648 /
// 8766, about 3.5. A model year still ahead yields 0, not a negative age.
double vehicleAge(int64_t modelYear, model::Time now) {
  if (modelYear <= 0) return 0;
  model::Time start = std::chrono::sys_days{std::chrono::year{int(modelYear)} / 1 / 1};
  double hours = std::chrono::duration<double, std::ratio<3600>>(now - start).count();
  return std::max(0.0, hours / 8766);
}

// Fills the record from the analysis. classToday is only compared with the registered class, and
// sources only serve to price the charge mix.
InsightInput buildInsightInput(const std::vector<model::ChargeSource>& sources, int64_t fleetSize,
                               std::string_view locale, std::string_view currency, const model::CarAnalysis& a,
                               std::string_view classToday, model::Time now) {
  const auto& car = a.Car;
  InsightInput in;
  in.Drivers = rankDrivers(a);
  in.AgeYears = vehicleAge(car.ModelYear, now);
  in.YearsHeld = a.YearsHeld;
  // Without years or distance the mileage word stays empty, so a car lacking data is not called
  // "low". 45000 km in 3 years give 15000 and "average".
  if (a.YearsHeld > 0 && a.KmDriven > 0) {
    in.KmPerYear = static_cast<int64_t>(std::round(double(a.KmDriven) / a.YearsHeld));
    in.MileageLevel = mileageLevel(in.KmPerYear);
  }
  in.Drivetrain = drivetrainWord(car.Drivetrain);
  // An empty list leaves the field unset, which the JSON shows as null.
  if (auto c = consumptionInfos(a); !c.empty()) in.Consumption = std::move(c);
  in.TotalPerKm = a.AdjTotalPerKmEconomic;
  // 30.44 is the average number of days in a month, so 12 a day becomes 365.28 a month.
  in.TotalPerMonth = 30.44 * a.CostPerDay;
  if ((currency.empty() || currency == "CHF") && in.TotalPerKm > 0) in.CostLevel = costLevel(in.TotalPerKm);
  if (a.BuyPrice > 0 && a.SellEstimate.HasValue) in.ResidualShare = a.SellEstimate.Value / a.BuyPrice;
  if (tractionBattery(car.Drivetrain)) {
    // A gap of exactly 0 counts as "above".
    if (a.SellEstimate.SohApplied) in.BatterySoH = a.SellEstimate.SohGapPct >= 0 ? "above" : "below";
    auto ch = chargingInfos(a.ChargeMix, sources);
    in.Charging = std::move(ch.infos);
    in.ChargePriceLevel = std::move(ch.level);
  }
  damage(a, in);
  in.Impairment = impairmentDetail(now, a);
  in.EfficiencyDrift = efficiencyDriftDetail(classToday, model::yearOf(now), car);
  in.IsSold = a.IsSold;
  in.FleetRank = a.Rank;
  in.FleetSize = fleetSize;
  in.Locale = std::string(locale);
  return in;
}

// Names the first driver with its rounded share, 0.6 becoming 60, so it depends on the order
// rankDrivers produces.
std::string heuristicNarrative(const i18n::Localizer& loc, const InsightInput& in) {
  if (in.Drivers.empty()) return "";
  const auto& d = in.Drivers.front();
  std::string text = loc.Tf("cardetail.insight.fallback",
                            {{"Driver", loc.T("cardetail.insight.driver." + d.Key)},
                             {"Pct", static_cast<int64_t>(std::round(d.Share * 100))}});
  if (in.Impairment) {
    // Only these kinds are looked up as translation keys; any other kind is printed as stored.
    static const std::vector<std::string_view> known = {"accident",   "hail",     "water", "structural",
                                                        "mechanical", "cosmetic", "other"};
    const auto& kind = in.Impairment->Kind;
    std::string kindText = std::find(known.begin(), known.end(), kind) != known.end()
                               ? loc.T("impairment.kind." + kind)
                               : kind;
    text += " " + loc.Tf("cardetail.insight.fallback_impairment",
                         {{"Kind", kindText},
                          {"Date", in.Impairment->OccurredOn},
                          {"Pct", static_cast<int64_t>(std::round(std::abs(in.Impairment->HaircutPct) * 100))}});
  }
  return text;
}

// Writes the keys by hand, so a new field of the record must be added here too, at its place in
// the order.
std::string insightInputJSON(const InsightInput& in) {
  gojson::Writer w;
  w.beginObject();
  w.key("Drivers").beginArray();
  for (const auto& d : in.Drivers)
    w.beginObject().key("Key").string(d.Key).key("CHF").number(d.CHF).key("PerYear").number(d.PerYear)
        .key("Share").number(d.Share).endObject();
  w.endArray();
  w.key("AgeYears").number(in.AgeYears).key("YearsHeld").number(in.YearsHeld);
  w.key("KmPerYear").integer(in.KmPerYear).key("MileageLevel").string(in.MileageLevel);
  w.key("Drivetrain").string(in.Drivetrain).key("Consumption");
  if (!in.Consumption) {
    w.null();
  } else {
    w.beginArray();
    for (const auto& c : *in.Consumption)
      w.beginObject().key("Category").string(c.Category).key("Unit").string(c.Unit).key("Measured")
          .number(c.Measured).key("Rated").number(c.Rated).key("VsRated").string(c.VsRated).key("Level")
          .string(c.Level).endObject();
    w.endArray();
  }
  w.key("TotalPerKm").number(in.TotalPerKm).key("TotalPerMonth").number(in.TotalPerMonth);
  w.key("CostLevel").string(in.CostLevel).key("ResidualShare").number(in.ResidualShare);
  w.key("BatterySoH").string(in.BatterySoH).key("Charging");
  // For a car with a traction battery the list is always set, so an empty charge mix is written as
  // [] and null means that charging does not apply.
  if (!in.Charging) {
    w.null();
  } else {
    w.beginArray();
    for (const auto& c : *in.Charging)
      w.beginObject().key("Label").string(c.Label).key("SharePct").number(c.SharePct).key("ChfPerKwh")
          .number(c.ChfPerKwh).endObject();
    w.endArray();
  }
  w.key("ChargePriceLevel").string(in.ChargePriceLevel);
  w.key("HasDamage").boolean(in.HasDamage).key("DamageCHF").number(in.DamageCHF).key("Impairment");
  if (!in.Impairment)
    w.null();
  else
    w.beginObject().key("Kind").string(in.Impairment->Kind).key("OccurredOn").string(in.Impairment->OccurredOn)
        .key("HaircutPct").number(in.Impairment->HaircutPct).endObject();
  w.key("EfficiencyDrift");
  if (!in.EfficiencyDrift)
    w.null();
  else
    w.beginObject().key("ClassAtReg").string(in.EfficiencyDrift->ClassAtReg).key("ClassToday")
        .string(in.EfficiencyDrift->ClassToday).key("Grades").integer(in.EfficiencyDrift->Grades)
        .key("TaxDeltaCHF").number(in.EfficiencyDrift->TaxDeltaCHF).endObject();
  w.key("IsSold").boolean(in.IsSold).key("FleetRank").integer(in.FleetRank).key("FleetSize").integer(in.FleetSize);
  w.key("Locale").string(in.Locale);
  w.endObject();
  return w.take();
}

}  // namespace movantra::features::insight
