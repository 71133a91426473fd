/*
 * Estimates a car's value on a given date and provides the arithmetic for recurring charges and
 * damage. EstimateSellPrice tries the latest valuation, a manual price and the collector rule in
 * turn, and only then the depreciation curve with its adjustments. DegressiveResidualAt gives the
 * bare curve. Both take their rates from effectiveRates, so a change there moves both results.
 */
#include "model/value.hpp"

#include <algorithm>
#include <cmath>

namespace movantra::model {

// Any period not named here counts as once a year.
double RecurringCharge::PeriodsPerYear() const {
  if (Period == "week") return 52;
  if (Period == "month") return 12;
  if (Period == "quarter") return 4;
  return 1;
}

// Length of the overlap between the charge's term and the window. A missing date leaves that side
// to the window, and no overlap gives 0.
double RecurringCharge::ActiveYears(Time from, Time to) const {
  Time start = from;
  if (StartDate && *StartDate > from) start = *StartDate;
  Time end = to;
  if (EndDate && *EndDate < to) end = *EndDate;
  if (end <= start) return 0;
  return hoursBetween(start, end) / kHoursPerYear;
}

// Both end points belong to the term.
bool RecurringCharge::IsActiveOn(Time t) const {
  if (StartDate && t < *StartDate) return false;
  if (EndDate && t > *EndDate) return false;
  return true;
}

double ValueImpairment::EffectiveHaircut(Time t) const {
  double base = 0;
  if (Severity == "minor") base = 0.03;
  else if (Severity == "moderate") base = 0.10;
  else if (Severity == "major") base = 0.25;
  // A positive ImpactPct replaces the figure from the severity. It is a fraction on the same
  // scale, so 0.10 means ten percent.
  if (ImpactPct && *ImpactPct > 0) base = *ImpactPct;
  if (base <= 0) return 0;
  // Unrepaired damage weighs half as much again, up to 0.9: an unrepaired "major" gives 0.375.
  double effect = Repaired ? base : base * 1.5;
  effect = std::min(effect, 0.9);
  double age = yearsBetween(OccurredOn, t);
  double fade;
  // Fades in a straight line from 1 to 0.2 over six years, then stays there. At three years the
  // factor is 0.6, so a repaired "major" takes off 0.15.
  if (age == 0) fade = 1;
  else if (age >= 6) fade = 0.2;
  else fade = 1 - (age / 6) * 0.8;
  return fade * effect;
}

// The strict comparison keeps the first of several valuations with the same date. The result is a
// copy and does not depend on the input vector.
std::optional<Valuation> LatestValuation(const std::vector<Valuation>& valuations) {
  const Valuation* best = nullptr;
  for (const auto& v : valuations)
    if (!best || v.Date > best->Date) best = &v;
  if (!best) return std::nullopt;
  return *best;
}

std::optional<BatteryReading> LatestBatteryReading(const std::vector<BatteryReading>& readings) {
  const BatteryReading* best = nullptr;
  for (const auto& r : readings)
    if (!best || r.Date > best->Date) best = &r;
  if (!best) return std::nullopt;
  return *best;
}

// Age runs from 1 January of the model year, not from the first registration. The callers here
// check usableModelYear first.
double CarAgeYears(const Car& car, Time t) {
  return yearsBetween(dateOf(static_cast<int>(car.ModelYear), 1, 1), t);
}

// d is spread evenly over the first year and r compounds after it; both branches meet at 1 - d.
// With d 0.2, r 0.1 and age 3 the result is 0.81 * 0.8 = 0.648.
double ResidualFraction(double d, double r, double a) {
  if (a <= 0) return 1;
  if (a <= 1) return 1 - a * d;
  return std::pow(1 - r, a - 1) * (1 - d);
}

namespace {

// A factor of 1 or less leaves the rates alone. The cap of 0.9 keeps a raised rate from wiping out
// the whole value.
std::pair<double, double> effectiveRates(const Car& car, const DepreciationParams& p) {
  double d = p.Year1Drop, r = p.AnnualRate;
  if (car.HasTractionBattery() && p.EVFactor > 1) {
    d = std::min(0.9, d * p.EVFactor);
    r = std::min(0.9, r * p.EVFactor);
  }
  return {d, r};
}

// Model years far outside the calendar would overflow the date arithmetic;
// they have no meaningful age either.
bool usableModelYear(const Car& car) { return car.ModelYear > 0 && car.ModelYear <= 9999; }

}  // namespace

double DegressiveResidualAt(const Car& car, Time t, const DepreciationParams& p) {
  if (!car.NewPrice || *car.NewPrice <= 0 || !usableModelYear(car)) return 0;
  auto [d, r] = effectiveRates(car, p);
  return *car.NewPrice * ResidualFraction(d, r, CarAgeYears(car, t));
}

// The first three sources return at once, without adjustments or the cap at the buy price. Callers
// must test HasValue, since Value alone does not show that no source applied.
SellPriceEstimate EstimateSellPrice(const Car& car, Time ref, const std::vector<Valuation>& valuations,
                                    const std::vector<BatteryReading>& readings,
                                    const std::vector<ValueImpairment>& impairments, double buyPrice,
                                    const DepreciationParams& p) {
  SellPriceEstimate e;
  // Only the latest valuation is considered; if its value is not positive, older ones are not
  // tried.
  if (auto v = LatestValuation(valuations); v && v->Value > 0) {
    e.Value = v->Value;
    e.Source = "valuation";
    e.HasValue = true;
    return e;
  }
  if (car.EstimatedSellPrice && *car.EstimatedSellPrice > 0) {
    e.Value = *car.EstimatedSellPrice;
    e.Source = "manual";
    e.IsManual = true;
    e.HasValue = true;
    return e;
  }
  double newPrice = car.NewPrice.value_or(0);
  // Collector vehicles never reach the curve, even when neither price is known.
  if (car.IsCollectorVehicle) {
    double v = std::max(buyPrice, newPrice);
    if (v > 0) {
      e.Value = v;
      e.Source = "collector";
      e.HasValue = true;
    }
    return e;
  }
  if (car.DepreciationMethod != "degressive" || newPrice <= 0 || !usableModelYear(car)) return e;

  double age = CarAgeYears(car, ref);
  auto [d, r] = effectiveRates(car, p);
  double value = newPrice * ResidualFraction(d, r, age);
  e.Source = "degressive";

  double expected = 15000.0 * age;
  // At age 0 nothing is expected and the percentage would divide by zero, so the step is skipped.
  if (car.CurrentKm && expected > 0) {
    double gap = (static_cast<double>(*car.CurrentKm) - expected) / expected * 100;
    // At age 4, 60,000 km are expected; 90,000 is a gap of 50 percent and takes off a quarter. The
    // clamp limits the effect to half the value either way.
    double adj = std::clamp(-0.5 * gap / 100, -0.5, 0.5);
    value *= 1 + adj;
    e.MileageApplied = true;
    e.MileageGapPct = gap;
    e.MileageAdjPct = adj;
  }
  if (car.HasTractionBattery()) {
    if (auto latest = LatestBatteryReading(readings)) {
      // Expects a loss of two points a year: 90 at age 5. A reading of 80 is 10 below that and
      // lowers the value by 3.5 percent.
      double expectedSoh = 100 - 0.02 * age * 100;
      double gap = latest->SohPct - expectedSoh;
      double adj = 0.35 * gap / 100;
      value *= 1 + adj;
      e.SohApplied = true;
      e.SohGapPct = gap;
      e.SohAdjPct = adj;
    }
  }
  if (!impairments.empty()) {
    // Haircuts multiply rather than add, and together they leave at least 30 percent of the value
    // before them.
    double before = value;
    for (const auto& imp : impairments) {
      double h = imp.EffectiveHaircut(ref);
      if (h > 0) value *= 1 - h;
    }
    if (value < 0.3 * before) value = 0.3 * before;
    if (before > 0 && value < before) {
      e.ImpairmentApplied = true;
      e.ImpairmentPct = value / before - 1;
    }
  }
  // Applied after the adjustments, so a good battery or low mileage cannot lift the estimate above
  // the buy price. A buyPrice of 0 sets no cap.
  if (buyPrice > 0 && value > buyPrice) {
    value = buyPrice;
    e.CappedAtBuyPrice = true;
  }
  if (value < 0) value = 0;
  e.Value = value;
  e.HasValue = true;
  return e;
}

std::vector<std::string> ImpairmentKinds() {
  return {"accident", "structural", "mechanical", "hail", "water", "cosmetic", "other"};
}
std::vector<std::string> ImpairmentSeverities() { return {"minor", "moderate", "major", "total"}; }
std::vector<std::string> ValuationSources() {
  return {"appraisal", "auction", "price_guide", "insurance", "self_estimate"};
}
std::vector<std::string> BatterySources() { return {"dashboard", "obd", "certificate"}; }

}  // namespace movantra::model
