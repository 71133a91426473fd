// Motorhome rules (group "rv") of the 26 cantons. Light means a total weight
// up to 3,500 kg, an unknown weight included; several cantons tax a light
// motorhome, or every motorhome, with their car rule.
#include <algorithm>
#include <cmath>
#include <span>

#include "cantontax/cars.hpp"
#include "cantontax/heavy.hpp"
#include "cantontax/checks.hpp"
#include "cantontax/rates.hpp"
#include "cantontax/registry.hpp"
#include "cantontax/tariffs.hpp"

namespace movantra::cantontax {

namespace {

// The bound is inclusive: 3,500 kg is light and 3,501 kg heavy. frRVTax also uses it as the weight
// limit for its drivetrain discount.
constexpr int kLightKg = 3500;

// A weight of 0 passes as well, so code that runs after light() returned false can count on at
// least 3,501 kg and needs no check for a missing weight.
bool light(const Inputs& in) { return in.GrossWeightKg <= kLightKg; }

// Records the field and downgrades the result, but does not stop the calculation. The caller goes
// on with the value as it stands, so a missing field still yields the base amount of its formula.
void checkField(Result& r, bool missing, const char* field) {
  if (!missing) return;
  r.noteMissing(field);
  r.downgrade();
}

// The inputs are const and shared, so the class is cleared on a copy. BE and the light GL case use
// this to run their car rule without an efficiency class while every other field stays as entered.
Inputs withoutEfficiencyClass(const Inputs& in) {
  Inputs copy = in;
  copy.EfficiencyClass.clear();
  return copy;
}

Result zhRV(const Inputs& in, int year) { return zhCar2014(in, year); }

Result beRV(const Inputs& in, int year) { return beCar(withoutEfficiencyClass(in), year); }

// Starts at confidence 1, below the default of 2. The whole weight is looked up as one band
// amount, and the drivetrain plays no part.
Result luRV(const Inputs& in, int /*year*/) {
  Result r = startResult(1);
  checkGross(r, in, false);
  double amount = luWeightBand(in.GrossWeightKg);
  // Above 40,000 kg the band amount is kept and just a note is added; exactly 40,000 kg gets no
  // note.
  if (in.GrossWeightKg > 40000) r.note("above_statute_range");
  r.component("gewicht", amount);
  r.CHF = amount;
  return r;
}

// One franc per started 10 kg, with a minimum of 50. For example 3,010 kg gives 301; with a
// zero-emission drive two thirds of that is 200.67, which rounds up to 201.
Result urRV(const Inputs& in, int /*year*/) {
  Result r = startResult();
  checkGross(r, in);
  double amount = std::ceil(in.GrossWeightKg / 10.0);
  if (IsZeroEmission(in.Drivetrain)) {
    amount = amount * 2 / 3;
    r.note("ev_discount_third");
  }
  // The minimum comes after the discount, so a zero-emission vehicle cannot fall below 50 francs:
  // 600 kg gives 60, then 40, then 50. A weight of 0 also ends at 50.
  amount = ceilFranc(std::max(amount, 50.0));
  r.component("gewicht", amount);
  r.CHF = amount;
  return r;
}

// The heavy case takes three quarters of the weight schedule and rounds to whole francs before
// storing, so the component and the final amount agree.
Result szRV(const Inputs& in, int year) {
  if (light(in)) return szCar(in, year);
  Result r = startResult();
  double amount = std::round(0.75 * szWeightSchedule(in.GrossWeightKg));
  r.component("gewicht", amount);
  r.CHF = amount;
  return r;
}

// Adds a displacement part and, above 1,000 kg of payload, a payload part, then applies a discount
// by drivetrain to the sum. Zero-emission vehicles leave early with a flat amount, so neither
// displacement nor payload is asked of them.
Result owRV(const Inputs& in, int year) {
  Result r = startResult();
  bool isLight = light(in);
  if (IsZeroEmission(in.Drivetrain)) {
    double flat = isLight ? 125 : 300;
    r.component("grundpauschale", flat);
    r.noteP("ev_flat", {{"CHF", static_cast<int64_t>(flat)}});
    r.CHF = flat;
    return r;
  }
  checkField(r, in.DisplacementCcm < 1, "displacement");
  // Light and heavy differ in both base and step price. At 2,300 ccm there are 15 started steps
  // above 800, giving 200 + 210 = 410 for a light vehicle and 149 + 135 = 284 for a heavy one.
  // With no displacement the base alone remains.
  double hubraum = isLight ? 200 + perStartedUnit(in.DisplacementCcm, 800, 100, 14)
                           : 149 + perStartedUnit(in.DisplacementCcm, 800, 100, 9);
  r.component("hubraum", hubraum);
  double amount = hubraum;
  int p = owPayload(in);
  // The payload part depends on payload alone, not on the light/heavy split. The table ends at
  // 3,000 kg and flatBracket would hold its last amount beyond that, so the formula takes over
  // from the same 215: 3,000 kg costs 215 and 3,200 kg costs 250.
  if (p > 1000) {
    double nutzlast =
        p <= 3000 ? flatBracket(tariffs::kOWRVPayload, p) : 215 + perStartedUnit(p, 3000, 500, 35);
    r.component("nutzlast", nutzlast);
    amount += nutzlast;
  }
  // Counts calendar years: a first registration in 2024 qualifies for 2024 and 2025. An unknown
  // registration gives false, and the full amount is charged.
  bool window = withinYearsOfReg(in.FirstRegistration, year, 2);
  if (window && in.Drivetrain == Drivetrain::Gas) {
    // The factor is what remains to be paid, while the note carries the reduction: 410 becomes 123
    // with a note of 70 percent. The components keep the amounts before the discount.
    r.CHF = 0.3 * amount;
    r.noteP("gas_discount_months", {{"Pct", 70}, {"Months", 24}});
  } else if (window && in.Drivetrain == Drivetrain::Hybrid) {
    r.CHF = 0.5 * amount;
    r.noteP("hybrid_discount_months", {{"Pct", 50}, {"Months", 24}});
  } else {
    r.CHF = amount;
  }
  return r;
}

// The component holds the full table amount and the discount shows in the final figure alone.
// Zero-emission and gas vehicles share one branch, paying a quarter under the same note key: 400
// becomes 100.
Result nwRV(const Inputs& in, int /*year*/) {
  Result r = startResult();
  checkGross(r, in);
  double gewicht = nwWeightTable(in.GrossWeightKg);
  r.component("gewicht", gewicht);
  if (IsZeroEmission(in.Drivetrain) || in.Drivetrain == Drivetrain::Gas) {
    r.CHF = 0.25 * gewicht;
    r.noteP("gas_discount", {{"Pct", 75}});
  } else if (in.Drivetrain == Drivetrain::Hybrid) {
    r.CHF = 0.5 * gewicht;
    r.noteP("hybrid_discount", {{"Pct", 50}});
  } else {
    r.CHF = gewicht;
  }
  return r;
}

// The exemption below covers the heavy case; a light vehicle returns first, and its drivetrain is
// left to the car rule.
Result glRV(const Inputs& in, int year) {
  if (light(in)) return glCar(withoutEfficiencyClass(in), year);
  Result r = startResult();
  if (IsZeroEmission(in.Drivetrain)) {
    // Returns with the components map still empty and CHF as Result initialises it, before the
    // payload is looked at, so an exempt vehicle is not reported for missing data.
    r.noteP("ev_exempt_canton", {{"Canton", "GL"}});
    return r;
  }
  int p = owPayload(in);
  // The statute's heavy motorhome is taxed on payload; a missing payload is
  // reported against the total weight, from which it would be derived.
  if (p <= 0) {
    r.noteMissing("gross_weight");
    r.downgrade();
  }
  // Up to 1,500 kg of payload the charge is the base of 420, which is also what a missing payload
  // yields. At 2,100 kg two started steps of 500 add 190, for 610.
  double nutzlast = 420 + perStartedUnit(p, 1500, 500, 95);
  r.component("nutzlast", nutzlast);
  r.CHF = nutzlast;
  return r;
}

// The fixed 200 is added to the ladder amount and both go into one component. That component keeps
// the unrounded sum; the final amount is rounded to whole francs.
Result zgRV(const Inputs& in, int /*year*/) {
  Result r = startResult(1);
  checkGross(r, in, false);
  double gewicht = 200 + zgWeightLadder(in.GrossWeightKg);
  r.component("gewicht", gewicht);
  r.CHF = std::round(gewicht);
  return r;
}

// Shared by both tariff periods; the caller supplies the two tables. Power decides the amount up
// to 2,800 kg and weight above that, each as a flat band amount, after which the drivetrain
// discount is taken off.
Result frRVTax(std::span<const Band> power, std::span<const Band> weight, const Inputs& in) {
  Result r = startResult();
  double amount = 0;
  // The lower bound of 1 sends an unknown weight to the other branch, where checkGross sees it and
  // the first weight band supplies the amount. Power is therefore checked just when it is used.
  if (in.GrossWeightKg >= 1 && in.GrossWeightKg <= 2800) {
    checkField(r, in.PowerKw <= 0, "power");
    amount = flatBracket(power, in.PowerKw);
    r.component("leistung", amount);
  } else {
    checkGross(r, in);
    amount = flatBracket(weight, in.GrossWeightKg);
    r.component("gewicht", amount);
  }
  double rate = 0;
  // This limit is higher than the 2,800 kg of the power branch, so vehicles from 2,801 to 3,500 kg
  // on the weight table get the discount too. Heavier ones keep a rate of 0.
  if (in.GrossWeightKg <= kLightKg) {
    if (IsZeroEmission(in.Drivetrain))
      rate = 0.30;
    else if (in.Drivetrain == Drivetrain::Hybrid || in.Drivetrain == Drivetrain::Phev ||
             in.Drivetrain == Drivetrain::Gas)
      rate = 0.15;
  }
  // lround keeps the percentage whole even if the floating-point product falls just under it,
  // where a plain cast would drop a unit.
  if (rate > 0)
    r.noteP("discount_drivetrain_efficiency", {{"Pct", static_cast<int64_t>(std::lround(100 * rate))}, {"MaxPct", 60}});
  // A rate of 0 leaves the amount unchanged. A hybrid of 2,500 kg and 110 kW under the 2025 tables
  // goes from 532 to 452.20.
  r.CHF = applyPercent(amount, -100 * rate);
  return r;
}

// The year is ignored here and in frRV because the choice of tables is made by the year ranges
// under which the two functions are registered.
Result frRVOld(const Inputs& in, int /*year*/) { return frRVTax(tariffs::kFRRVPower2022, tariffs::kFRRVWeight2022, in); }
Result frRV(const Inputs& in, int /*year*/) { return frRVTax(tariffs::kFRRVPower2025, tariffs::kFRRVWeight2025, in); }

Result soRV(const Inputs& in, int year) { return soCar(in, year); }

// Historical vehicles pay a flat 180 whatever their engine, so they return before any field is
// checked. All others go through one step formula on b, which is the displacement or, for a
// zero-emission drive, a value derived from power.
Result bsRV(const Inputs& in, int /*year*/) {
  Result r = startResult();
  if (in.IsHistorical) {
    r.component("veteran", 180);
    r.noteP("veteran_flat", {{"CHF", 180}});
    r.CHF = 180;
    return r;
  }
  double b = 0;
  if (IsZeroEmission(in.Drivetrain)) {
    checkField(r, in.PowerKw <= 0, "power");
    // Turns power into a figure on the displacement scale so that the same bands apply: 90 kW
    // counts as about 2,000.
    b = in.PowerKw / 0.045;
    r.noteP("ev_weight_based", {{"Pct", 0}});
  } else {
    b = in.DisplacementCcm;
    checkField(r, !(b > 0), "displacement");
  }
  // Splits b into three ranges, each counted in started steps of 200. The min caps a range at its
  // upper end and the max keeps it from going negative. At 2,300 ccm c is 8, d is 3 and e is 0, so
  // the tax is 46 + 368 + 105 = 519. A missing displacement leaves 46.
  double c = std::ceil(std::max(0.0, std::min(b, 1800.0) - 200) / 200);
  double d = std::ceil(std::max(0.0, std::min(b, 10000.0) - 1800) / 200);
  double e = std::ceil(std::max(0.0, b - 10000) / 200);
  double hubraum = 46 + 46 * c + 35 * d + 23 * e;
  r.component("hubraum", hubraum);
  r.CHF = roundRappen5(hubraum);
  return r;
}

// The historical flat amount comes first and needs no weight. Otherwise the rate applies to the
// whole weight.
Result blRV(const Inputs& in, int /*year*/) {
  Result r = startResult(1);
  if (in.IsHistorical) {
    r.component("veteran", 185);
    r.noteP("veteran_flat", {{"CHF", 185}});
    r.CHF = 185;
    return r;
  }
  checkGross(r, in, false);
  // Since the lower rate covers all kilograms, the tax falls at the limit: 3,500 kg gives 1,010
  // and 3,501 kg gives 426. Both rates are constants used for every tax year, and the note states
  // 2026 as their year.
  double rate = light(in) ? 0.288641 : 0.121564;
  r.noteP("rate_set_annually", {{"Rate", rate}, {"Year", 2026}});
  double gewicht = linear(in.GrossWeightKg, rate);
  r.component("gewicht", gewicht);
  r.CHF = std::round(gewicht);
  return r;
}

Result shRV(const Inputs& in, int year) { return shCar(in, year); }

Result arRV(const Inputs& in, int /*year*/) {
  Result r = startResult();
  checkGross(r, in);
  double w = in.GrossWeightKg;
  // The 2.1 rate runs per started 10 kg from 500 to 3,500 kg and the 8.95 rate per started 100 kg
  // above. At 4,050 kg that is 132 + 630 + 53.70 = 815.70. The sum is not rounded.
  double amount = 132 + 2.1 * std::ceil(std::max(0.0, std::min(w, 3500.0) - 500) / 10) +
                  8.95 * std::ceil(std::max(0.0, w - 3500) / 100);
  r.component("gewicht", amount);
  r.CHF = amount;
  return r;
}

Result aiRV(const Inputs& in, int /*year*/) {
  Result r = startResult();
  checkGross(r, in);
  double w = in.GrossWeightKg;
  // Started steps of 10 kg, at 3 francs between 1,000 and 2,000 kg and 0.9 above. At 3,505 kg this
  // is 200 + 300 + 135.90 = 635.90, raised to 636 below.
  double x = 200 + 3 * std::ceil(std::max(0.0, std::min(w, 2000.0) - 1000) / 10) +
             0.9 * std::ceil(std::max(0.0, w - 2000) / 10);
  // The cap is applied before the component is stored, so component and final amount both stop at
  // 5,000.
  double amount = std::min(5000.0, ceilFranc(x));
  r.component("gewicht", amount);
  r.CHF = amount;
  return r;
}

Result sgRV(const Inputs& in, int year) {
  Result r = startResult();
  checkGross(r, in);
  // The light rate applies to every kilogram, so 3,450 kg gives 897. The component stores this
  // amount before rounding and before any discount.
  double amount = light(in) ? linear(in.GrossWeightKg, 0.26) : sgEinfacheSteuer(in.GrossWeightKg);
  r.component("gewicht", amount);
  r.CHF = std::round(amount);
  // Needs a tax year from 2026 and one of the four calendar years that start with the
  // registration: 2024 qualifies through 2027. The quarter comes off the already rounded amount
  // and is rounded again, so 897 becomes 673.
  if (year >= 2026 && IsZeroEmission(in.Drivetrain) && withinYearsOfReg(in.FirstRegistration, year, 4)) {
    r.CHF = std::round(applyPercent(r.CHF, -25));
    r.noteP("ev_discount_after_years", {{"Pct", 25}, {"Years", 4}});
  }
  return r;
}

Result grRV(const Inputs& in, int year) {
  // The car result is kept whole, with its amount and components; the note and the downgrade mark
  // that the light case rests on a reading of the rules.
  if (light(in)) {
    Result r = grCar(in, year);
    r.note("residual_classification");
    r.downgrade();
    return r;
  }
  Result r = startResult();
  double w = in.GrossWeightKg;
  // Steps start at 2,000 kg, but this branch begins at 3,501 kg, where 16 started steps give
  // 450.50 + 241.60 = 692.10.
  double gewicht = 450.5 + 15.1 * std::ceil(std::max(0.0, std::min(w, 16000.0) - 2000) / 100) +
                   11.3 * std::ceil(std::max(0.0, w - 16000) / 100);
  r.component("gewicht", gewicht);
  // The component keeps the uncapped sum. The cap first bites just above 37,500 kg, where the sum
  // passes from 4,994 to 5,005.30.
  r.CHF = std::min(gewicht, 5000.0);
  return r;
}

Result agRVOld(const Inputs& in, int year) { return agCarOld(in, year); }

Result agRV(const Inputs& in, int year) {
  if (light(in)) return agCarNew(in, year);
  Result r = startResult();
  // The max leaves the plain 300 from 3,501 to 4,500 kg; beyond that each kilogram adds 0.10, so
  // 6,200 kg gives 470. Drivetrain is not considered in this branch.
  double gewicht = 300 + 0.10 * std::max(0, in.GrossWeightKg - 4500);
  r.component("gewicht", gewicht);
  r.CHF = std::round(gewicht);
  return r;
}

Result tgRV(const Inputs& in, int year) {
  Result r = startResult();
  bool zero = IsZeroEmission(in.Drivetrain);
  // A zero-emission vehicle is expected to have no displacement, so it is not reported. Its s is
  // 0, and it pays the base of 96 or 105.
  checkField(r, in.DisplacementCcm < 1 && !zero, "displacement");
  // The divisor is a double on purpose: integer division would drop the started step before ceil
  // sees it. At 2,300 ccm s is 10, giving 336 light or 375 heavy.
  double s = std::ceil(std::max(0, in.DisplacementCcm - 450) / 200.0);
  bool isLight = light(in);
  double hubraum = isLight ? 96 + 24 * s : 105 + 27 * s;
  r.component("hubraum", hubraum);
  // All three conditions must hold, so a heavy zero-emission vehicle pays the full amount. A light
  // one pays 48 in its registration year and the four years after.
  if (isLight && zero && withinYearsOfReg(in.FirstRegistration, year, 5)) {
    r.CHF = 0.5 * hubraum;
    r.noteP("eco_discount_class_years", {{"Pct", 50}, {"Class", "A"}, {"Years", 5}});
  } else {
    r.CHF = hubraum;
  }
  return r;
}

// Tries the historical flat amount, then power for light vehicles, then seats for heavy ones; each
// path returns on its own.
Result tiRV(const Inputs& in, int /*year*/) {
  Result r = startResult();
  if (in.IsHistorical) {
    r.component("veteran", 125);
    r.noteP("veteran_flat", {{"CHF", 125}});
    r.CHF = 125;
    return r;
  }
  if (light(in)) {
    checkField(r, in.PowerKw <= 0, "power");
    // Not rounded: 110 kW gives 732. With power missing at 0 the result is the base of 105,
    // already marked by the check above.
    double leistung = 105 + 5.7 * in.PowerKw;
    r.component("leistung", leistung);
    r.CHF = leistung;
    return r;
  }
  if (in.Seats >= 1) {
    // Four seats give 231. Even with a seat count the result is noted and downgraded, because this
    // formula is taken from the calculator.
    double amount = 105 + 31.5 * in.Seats;
    r.component("sitzplaetze", amount);
    r.CHF = amount;
    r.note("calculator_over_statute");
    r.downgrade();
    return r;
  }
  // The seat formula cannot run without a seat count: no figure.
  r.noteMissing("seats");
  // Set directly rather than through downgrade(), so the confidence is 0 whatever it was before.
  // CHF is never assigned on this path.
  r.Confidence = 0;
  r.Components.emplace();
  return r;
}

Result vdRV(const Inputs& in, int year) {
  if (light(in)) return vdCar(in, year);
  Result r = startResult();
  // Each started tonne above 4,000 kg adds 78; dividing by 1000.0 keeps the fraction that ceil
  // needs. At 5,200 kg two tonnes count, giving 606.
  double gewicht = 450 + 78 * std::ceil(std::max(0, in.GrossWeightKg - 4000) / 1000.0);
  r.component("gewicht", gewicht);
  // The reductions do not combine. Zero emission is tested first, so such a vehicle pays a tenth,
  // 60.60 of 606, even if a Euro class of 6 is entered; otherwise Euro 6 or higher pays 393.90.
  if (IsZeroEmission(in.Drivetrain)) {
    r.CHF = applyPercent(gewicht, -90);
    r.noteP("co2_bonus_malus", {{"Pct", pct(-0.9)}});
  } else if (in.EuroClass >= 6) {
    r.CHF = applyPercent(gewicht, -35);
    r.noteP("eco_class_discount", {{"Pct", 35}, {"Class", "EURO 6"}});
  } else {
    r.CHF = gewicht;
  }
  return r;
}

Result vsRV(const Inputs& in, int year) {
  if (light(in)) return vsCar(in, year);
  Result r = startResult();
  // Two flat amounts for the heavy case, with exactly 10,000 kg still in the lower one.
  double amount = in.GrossWeightKg <= 10000 ? 575 : 920;
  r.component("gewicht", amount);
  r.CHF = amount;
  return r;
}

Result neRV(const Inputs& in, int /*year*/) {
  Result r = startResult();
  checkGross(r, in);
  bool isLight = light(in);
  int base = isLight ? 173 : 455;
  // The per-kilogram part counts from the first kilogram: a light 3,000 kg gives 173 + 330 = 503.
  // The component keeps this sum even where a zero-emission vehicle then pays just the base.
  double gewicht = base + linear(in.GrossWeightKg, isLight ? 0.11 : 0.07);
  r.component("gewicht", gewicht);
  if (IsZeroEmission(in.Drivetrain)) {
    r.CHF = base;
    r.noteP("ev_flat", {{"CHF", base}});
  } else if (in.Drivetrain == Drivetrain::Gas) {
    // The 20 percent comes off the whole sum, base included, so the max is needed to hold the
    // base. With a weight of 0, 173 would drop to 138.40 and is put back to 173. The template
    // argument is explicit because base is an int.
    r.CHF = std::max<double>(base, applyPercent(gewicht, -20));
    r.noteP("gas_discount", {{"Pct", 20}});
  } else {
    r.CHF = gewicht;
  }
  // Runs after the drivetrain rules, so the cap compares the discounted amount: a historical 5,000
  // kg vehicle falls from 805 to 674, but with gas it already pays 644 and gets no note.
  if (in.IsHistorical && r.CHF > 674) {
    r.CHF = 674;
    r.noteP("veteran_cap_applied", {{"CHF", 674}});
  }
  return r;
}

Result geRV(const Inputs& in, int year) { return geWeightTax(in, year); }

Result juRV(const Inputs& in, int /*year*/) {
  Result r = startResult(1);
  r.note("sub_tonne_proration_unverified");
  checkGross(r, in, false);
  // Half of a schedule in which each tonne costs 0.86 times the one before, starting at 348. A
  // part tonne is charged pro rata, the point the first note flags. At 2,500 kg: (348 + 299.28 +
  // 128.69) ÷ 2 = 387.99.
  double gewicht = 0.5 * degressiveSlabs(in.GrossWeightKg, 1000, 348, 0.86);
  r.component("gewicht", gewicht);
  // Gas and zero-emission vehicles receive two notes but a single cut of 50 percent, so 387.99
  // becomes 193.99.
  if (IsZeroEmission(in.Drivetrain) || in.Drivetrain == Drivetrain::Gas) {
    r.noteP("gas_discount", {{"Pct", 50}});
    r.noteP("ev_discount_stacking_unverified", {{"Pct", 50}});
    r.CHF = applyPercent(gewicht, -50);
  } else {
    r.CHF = gewicht;
  }
  return r;
}

// Fixes the group key, so no entry below can land in another vehicle group by a mistyped name.
void rv(Registry& reg, const char* canton, Rule rule) { registerRule(reg, canton, "rv", std::move(rule)); }

}  // namespace

// Adds the rules to the registry being built. Where a canton has two entries, their year ranges
// must not overlap, because the first covering rule wins. Fields are given in the order in which
// Rule declares them, as designated initialisers require.
void registerMotorhomes(Registry& reg) {
  rv(reg, "ZH", {.from = 2014, .basis = "displacement_weight",
                 .source = "ZH VAG § 2 Abs. 1 lit. b + Anhang Ziff. 2 – a camper is a «übriger Motorwagen» on the same "
                           "two tables as a car, at any weight (verified 2026-07-28)",
                 .fn = zhRV});
  rv(reg, "BE", {.from = 2013, .basis = "weight",
                 .source = "BE BSFG Art. 7 and Art. 8 Abs. 1-2, word for word the same formula, so the 3.5 t split "
                           "changes nothing; the road traffic office lists light motor vehicles (campers, "
                           "motorhomes) at the full rate (verified 2026-07-28)",
                 .fn = beRV});
  // The provisional flag belongs to the rule, whereas the confidence is set inside the function; a
  // change in how certain the rule is may concern both.
  rv(reg, "LU", {.from = 2017, .basis = "weight", .provisional = true,
                 .source = "LU SRL 776 § 12 Abs. 1 lit. c/e + § 13 Abs. 1 lit. d; the canton's own type register has "
                           "no Wohnmotorwagen entry, so a camper is ML/MW and weight-based in both classes (verified "
                           "2026-07-28)",
                 .fn = luRV});
  rv(reg, "UR", {.from = 1998, .basis = "weight",
                 .source = "UR Verordnung Art. 1 Abs. 2 lit. f, the residual «für alle übrigen Fahrzeuge je 10 kg "
                           "Gesamtgewicht: 1 Franken» (verified 2026-07-28)",
                 .fn = urRV});
  rv(reg, "SZ", {.from = 2020, .basis = "weight_power",
                 .source = "SZ SRSZ 782.300 § 8 Abs. 1/3 – Fahrzeugart 10 below 3'500 kg takes § 9's power law, "
                           "Fahrzeugart 11 above takes § 11's weight table; both codes appear in the canton's own "
                           "calculator (verified 2026-07-28)",
                 .fn = szRV});
  rv(reg, "OW", {.from = 2020, .basis = "displacement_payload",
                 .source = "OW GDB 771.2 Art. 6 Abs. 1 lit. a/b + Anhang Ziff. 1.1/1.2/2.1; a Wohnmotorwagen is a "
                           "Transportmotorwagen, which is the word the statute uses (verified 2026-07-28)",
                 .fn = owRV});
  rv(reg, "NW", {.from = 2020, .basis = "weight",
                 .source = "NW NG 651.3 Anhang Art. A1-3, «alle Fahrzeuge, die nicht nach Hubraum oder "
                           "Gesamtzuggewicht besteuert werden», at any weight (verified 2026-07-28)",
                 .fn = nwRV});
  // The range ends with 2026, so this entry does not cover 2027. The reform record describes what
  // follows but supplies no function to calculate it.
  rv(reg, "GL", {.from = 2020, .to = 2026, .basis = "displacement",
                 .reform = Reform{2027, "GL StrVAG Art. 18 puts every camper on a flat 0.141 CHF/kg and abolishes the "
                                        "Nutzlast treatment the Regierungsrat itself called «sinnwidrig»"},
                 .source = "GL EG SVG Art. 7 Abs. 1 (light, Hubraum – the Memorial's fleet table confirms Fahrzeugart "
                           "10 is Hubraum-based) and Art. 7 Abs. 2 (heavy, Nutzlast) (verified 2026-07-28)",
                 .fn = glRV});
  rv(reg, "ZG", {.from = 2020, .basis = "weight", .provisional = true,
                 .source = "ZG BGS 751.22 § 10 + § 12/§ 13 at 100 %; the canton's calculator has no Wohnmotorwagen "
                           "option and no Hubraum field for the bucket a camper falls in (verified 2026-07-28)",
                 .fn = zgRV});
  // Both bounds are inclusive: 2024 is the last year of this entry and 2025 the first of the next,
  // with no gap between them.
  rv(reg, "FR", {.from = 2022, .to = 2024, .basis = "power",
                 .source = "FR LIVAR Annexe 1 ch. 4/5/7, version in force 01.01.2022–31.12.2024 (verified 2026-07-28)",
                 .fn = frRVOld});
  rv(reg, "FR", {.from = 2025, .basis = "power",
                 .source = "FR LIVAR Annexe 1 ch. 4 (power, up to 2'800 kg), ch. 5 (flat by weight, 2'801–3'500 kg) "
                           "and ch. 7 (flat by weight, above); the road traffic office's tariff sheet labels the "
                           "camper rows explicitly (verified 2026-07-28)",
                 .fn = frRV});
  rv(reg, "SO", {.from = 2023, .basis = "displacement",
                 .source = "SO BGS 614.62 § 7 Abs. 1, which names «leichte und schwere Wohnmotorwagen», onto § 23's "
                           "displacement table – the same one cars use (verified 2026-07-28)",
                 .fn = soRV});
  rv(reg, "BS", {.from = 2018, .basis = "displacement",
                 .source = "BS SG 650.500 Anhang zu § 2 Ziff. 3 «Gesellschafts- und Wohnmotorwagen»; gross weight is "
                           "irrelevant in BS (verified 2026-07-28)",
                 .fn = bsRV});
  rv(reg, "BL", {.from = 2014, .basis = "weight",
                 .source = "BL SGS 341 § 7 Abs. 1 lit. c (light) and lit. e (heavy), at the MFK's 2026 indexed rates "
                           "0.288641 / 0.121564 (verified 2026-07-28)",
                 .fn = blRV});
  rv(reg, "SH", {.from = 2020, .basis = "displacement",
                 .source = "SH SHR 645.100 Art. 3 Ziff. 1, which excludes only schwere Lastwagen; confirmed by the "
                           "Regierungsrat's own two Wohnmobil worked examples and by the heavy-truck sheet's "
                           "«Wohnmobile … sind Hubraumbesteuert» carve-out (verified 2026-07-28)",
                 .fn = shRV});
  rv(reg, "AR", {.from = 2020, .basis = "weight",
                 .source = "AR tariff Ziff. 11 «alle übrigen Fahrzeuge», at every weight; verified against the "
                           "canton's calculator (verified 2026-07-28)",
                 .fn = arRV});
  rv(reg, "AI", {.from = 2020, .basis = "weight",
                 .source = "AI tariff Ziff. 3 «Übrige Motorfahrzeuge», at every weight; verified against the canton's "
                           "calculator (verified 2026-07-28)",
                 .fn = aiRV});
  rv(reg, "SG", {.from = 2020, .basis = "weight",
                 .source = "SG StVG Art. 11 Abs. 1bis (light, 0.26/kg – unchanged by the 2026 reform, which only added "
                           "«die keine Personenwagen sind») and Art. 11 Abs. 2 (heavy, degressive); verified against "
                           "the canton's calculator (verified 2026-07-28)",
                 .fn = sgRV});
  rv(reg, "GR", {.from = 2020, .basis = "weight", .provisional = true,
                 .source = "GR VO 870.120 Art. 1 Ziff. 2, which names «Wohnmotorwagen über 3500 kg» explicitly; the "
                           "light case is covered by no Ziffer at all and falls to Ziff. 1 by residual reading "
                           "(verified 2026-07-28)",
                 .fn = grRV});
  rv(reg, "AG", {.from = 2020, .to = 2025, .basis = "displacement",
                 .source = "AG Dekret 755.110 § 6 «Für Wohnmotorwagen wird die Verkehrssteuer nach dem PS-Steuertarif "
                           "erhoben» – the old car rule at every weight, no 3.5 t split (verified 2026-07-28)",
                 .fn = agRVOld});
  // Takes over in the year after the old entry ends. The two differ for heavy vehicles in kind, as
  // the old one sends every weight to the car rule.
  rv(reg, "AG", {.from = 2026, .basis = "weight_power",
                 .source = "AG VStG § 7: ≤3'500 kg takes § 4's car formula including its EV/PHEV deductions, above "
                           "takes a flat 300 + 0.10/kg with no deduction; canton's worked example 5'000 kg → 350 "
                           "(verified 2026-07-28)",
                 .fn = agRV});
  rv(reg, "TG", {.from = 2020, .basis = "displacement",
                 .source = "TG § 7 Ziff. 2 (light) and Ziff. 3 (heavy) – TG is one of very few cantons that taxes "
                           "heavy vehicles on displacement too (verified 2026-07-28)",
                 .fn = tgRV});
  rv(reg, "TI", {.from = 2020, .basis = "power", .provisional = true,
                 .source = "TI RL 446 Art. 1 cpv. 1 lit. e 2nd line for a light camper (105 + 5.70/kW); for a heavy "
                           "one the canton's own calculator applies the autobus seat formula, which its statute does "
                           "not obviously authorise (verified 2026-07-28)",
                 .fn = tiRV});
  rv(reg, "VD", {.from = 2024, .basis = "weight_power_co2",
                 .source = "VD LTVB annexe let. A ch. 1 (light, the car schedule, CO2 bonus/malus included) and let. B "
                           "ch. 1 (heavy, 450 + 78 per further tonne, RTVB art. 10 rebates); routed by OETV art. 11 "
                           "al. 2 (verified 2026-07-28)",
                 .fn = vdRV});
  rv(reg, "VS", {.from = 2018, .basis = "displacement",
                 .source = "VS RS 641.5 art. 5 al. 1 lit. a ch. 7, which names «voitures automobiles LOURDES servant "
                           "d'habitation» – the light case is already lit. a ch. 1 via the OETV renvoi in art. 4 al. 2 "
                           "(verified 2026-07-28)",
                 .fn = vsRV});
  rv(reg, "NE", {.from = 2020, .basis = "weight",
                 .source = "NE RSN 761.20 Annexe 1 genres 10 and 11, split at 3'500 kg by OETV art. 10 al. 2 rather "
                           "than by cantonal law (verified 2026-07-28)",
                 .fn = neRV});
  // Starts in 2025 with no earlier entry for this canton here, so this rule covers no year before
  // that.
  rv(reg, "GE", {.from = 2025, .basis = "weight",
                 .source = "GE LCP art. 415A al. 1, in force 01.01.2025: «Les … véhicules d'habitation sont exclus du "
                           "champ d'application de l'article 415. Ils sont taxés selon l'article 416.» (verified "
                           "2026-07-28)",
                 .fn = geRV});
  rv(reg, "JU", {.from = 2020, .basis = "weight", .provisional = true,
                 .source = "JU RSJU 741.611 art. 9 al. 2 lit. a «voitures automobiles servant d'habitation» → half the "
                           "art. 8 base tax, one continuous schedule with no 3.5 t split (verified 2026-07-28)",
                 .fn = juRV});
}

}  // namespace movantra::cantontax
