// Car rules of NE, GE, BS, JU and TI.
#include <algorithm>
#include <array>

#include "cantontax/cars.hpp"
#include "cantontax/checks.hpp"
#include "cantontax/rates.hpp"
#include "cantontax/registry.hpp"

namespace movantra::cantontax {

namespace {

// Geneva CO2 surcharge, marginal, CHF per g/km.
constexpr auto kGECO2 = std::to_array<Tier>({{120, 0.25},
                                      {135, 0.75},
                                      {155, 1.25},
                                      {175, 2.25},
                                      {200, 3.50},
                                      {250, 4.50},
                                      {300, 8.00},
                                      {kOpen, 12.00}});
// Geneva kerb-weight surcharge of zero-emission cars, flat by band.
constexpr auto kGEKerb = std::to_array<Band>({{1400, 0},
                                        {1650, 50},
                                        {1750, 100},
                                        {1900, 200},
                                        {2100, 400},
                                        {2300, 600},
                                        {2400, 800},
                                        {2500, 1100},
                                        {2600, 1200},
                                        {kOpen, 1400}});

// Rates per kg, kW and g/km; each one applies only to the part of the value inside its tier. For
// 1500 kg the weight part is 1200 × 0.075 + 300 × 0.28 = 174.
constexpr auto kJUWeight = std::to_array<Tier>({{1200, 0.075}, {1800, 0.28}, {kOpen, 0.29}});
constexpr auto kJUPower = std::to_array<Tier>({{52, 0.10}, {75, 0.20}, {111, 0.28}, {162, 0.32}, {kOpen, 0.34}});
constexpr auto kJUCO2 = std::to_array<Tier>({{118, 0.45}, {149, 1.35}, {193, 1.80}, {kOpen, 2.25}});

// Ticino's factor per kW. known is false where the factor is only assumed; tiCar then adds a note
// and lowers the confidence.
struct Kv {
  double factor;
  bool known;
};

Kv tiKv(Drivetrain d) {
  switch (d) {
    case Drivetrain::Benzin: return {2.4, true};
    case Drivetrain::Diesel: return {2.5, true};
    case Drivetrain::Elektro: return {0.2, true};
    case Drivetrain::Wasserstoff: return {0.7, true};
    case Drivetrain::Hybrid: return {1.4, false};
    case Drivetrain::Phev: return {1.4, false};
    case Drivetrain::Gas: return {1.9, false};
    case Drivetrain::Unknown: break;
  }
  // Reached for Unknown and for a value without a case of its own: the petrol factor, marked as
  // assumed.
  return {2.4, false};
}

}  // namespace

// Zero-emission cars and cars without a CO2 figure pay a flat 250. Others pay 250 + 4 × CO2 − 15 ×
// age − k, but at least 250. A petrol car of 150 g/km registered in 2022 and taxed for 2026 counts
// 127 g/km: 250 + 508 − 60 − 253 = 445.
Result neCar(const Inputs& in, int year) {
  Result r = startResult();
  if (IsZeroEmission(in.Drivetrain)) {
    r.noteP("ev_flat", {{"CHF", 250}});
    r.CHF = 250;
    return r;
  }
  if (!in.CO2Known) {
    r.noteP("co2_unknown_base_only", {{"CHF", 250}});
    r.downgrade();
    r.CHF = 250;
    return r;
  }
  // A year of 0 means the registration is unknown; the CO2 value is then used as given, without
  // the note, and the age stays 0.
  int ry = regYear(in);
  double co2 = in.CO2Gkm;
  if (ry >= 2021) {
    co2 = in.CO2Gkm - 23;  // WLTP values, counted on the older cycle's scale
  } else if (ry > 0) {
    r.noteP("co2_nefz_approx_before", {{"Year", 2021}});
  }
  // A registration in or after the tax year counts as age 0, so the age term cannot turn into a
  // surcharge.
  int age = ry > 0 && ry < year ? year - ry : 0;
  double k = year <= 2025 ? 266 : 253;
  double amount = 250 + 4 * co2 - 15 * age - k;
  if (in.Drivetrain == Drivetrain::Gas) {
    r.noteP("gas_discount", {{"Pct", 20}});
    amount *= 0.8;
  }
  // The CO2 term alone, before the age reduction, the constant, the gas discount and the minimum;
  // it does not add up to CHF.
  r.component("co2", 4 * co2);
  // The minimum comes after the gas discount, so a gas car at 300 drops to 240 and is lifted back
  // to 250.
  r.CHF = std::max(amount, 250.0);
  return r;
}

// The order of the checks decides: a historical car pays 120 whatever its drive, and a
// zero-emission car pays by weight even if a CO2 figure is present. A combustion car at 130 g/km
// pays 120 + 120 × 0.25 + 10 × 0.75 = 157.50.
Result geCar(const Inputs& in, int /*year*/) {
  Result r = startResult();
  if (in.IsHistorical) {
    r.component("veteran", 120);
    r.noteP("veteran_flat", {{"CHF", 120}});
    r.CHF = 120;
    return r;
  }
  if (IsZeroEmission(in.Drivetrain)) {
    if (missingKerb(in)) {
      r.noteMissing("kerb_weight");
      r.downgrade();
    }
    // The whole weight picks one flat amount: 2000 kg adds 400, for 520 in total. An unknown
    // weight lands in the first band and adds nothing, hence the lowered confidence above.
    double surcharge = flatBracket(kGEKerb, in.KerbWeightKg);
    r.component("leergewicht_zuschlag", surcharge);
    r.noteP("ev_base_plus_weight_surcharge", {{"Year", 2025}});
    r.CHF = 120 + surcharge;
    return r;
  }
  if (in.CO2Known) {
    double surcharge = marginalTiers(kGECO2, in.CO2Gkm);
    r.component("co2_zuschlag", surcharge);
    r.noteP("ge_progressive_co2", {{"Year", 2026}, {"BaseYear", 2024}});
    r.CHF = 120 + surcharge;
    return r;
  }
  // The flat 500 replaces both the base and the surcharge, so no component is set.
  r.noteP("co2_unknown_forfait", {{"CHF", 500}});
  r.downgrade();
  r.CHF = 500;
  return r;
}

Result bsCar(const Inputs& in, int year) {
  Result r = startResult();
  if (in.IsHistorical) {
    r.component("veteran", 180);
    r.noteP("veteran_flat", {{"CHF", 180}});
    r.CHF = 180;
    return r;
  }
  if (missingKerb(in)) {
    r.noteMissing("kerb_weight");
    r.downgrade();
  }
  // Only full 10 kg steps count, at 1.25 each: 1567 kg is cut to 1560 and gives 195.
  double weight = truncToUnit(in.KerbWeightKg, 10) * 1.25 / 10;
  r.component("gewicht", weight);
  if (IsZeroEmission(in.Drivetrain)) {
    // At a weight part of 195 this gives 97.50 up to 2026 and 195 from 2027. The component keeps
    // the full weight part in both cases.
    if (year <= 2026) {
      r.noteP("ev_discount_until_year", {{"Pct", 50}, {"Year", 2026}});
      r.CHF = roundRappen5(0.5 * weight);
    } else {
      r.noteP("ev_weight_discount_ended", {{"Pct", 50}, {"Year", 2027}});
      r.CHF = roundRappen5(weight);
    }
    return r;
  }
  if (in.CO2Known) {
    double co2 = 1.6 * in.CO2Gkm;
    r.component("co2", co2);
    r.CHF = roundRappen5(weight + co2);
    return r;
  }
  // Without a CO2 figure the canton's fallback is a multiple of the weight
  // part; it is a statutory amount, not an estimate, so confidence stays.
  r.noteP("co2_unknown_weight_share", {{"Pct", 250}});
  // A weight part of 195 gives 487.50 here, while the components show only the 195.
  r.CHF = roundRappen5(2.5 * weight);
  return r;
}

// Sums marginal weight, power and CO2 parts, then applies the electric discount and last the cap.
// A petrol car of 1500 kg, 100 kW and 130 g/km pays 174 + 16.80 + 69.30 = 260.10.
Result juCar(const Inputs& in, int year) {
  Result r = startResult();
  if (missingKerb(in)) {
    r.noteMissing("kerb_weight");
    r.downgrade();
  }
  if (missingPower(in)) {
    r.noteMissing("power");
    r.downgrade();
  }
  double weight = marginalTiers(kJUWeight, in.KerbWeightKg);
  double power = marginalTiers(kJUPower, in.PowerKw);
  r.component("gewicht", weight);
  r.component("leistung", power);
  bool zero = IsZeroEmission(in.Drivetrain);
  double co2 = 0;
  if (!zero) {
    if (in.CO2Known) {
      co2 = marginalTiers(kJUCO2, in.CO2Gkm);
    } else {
      // The CO2 part stays 0, so the total is too low. Several missing inputs still leave
      // confidence at 1, since downgrade stops there.
      r.note("co2_unknown_component_skipped");
      r.downgrade();
    }
  }
  r.component("co2", co2);
  double total = co2 + power + weight;
  if (zero) {
    // From 2028 neither branch applies, and a zero-emission car pays its weight and power parts in
    // full.
    if (year <= 2026) {
      r.noteP("ev_co2_zero_discount_until", {{"Pct", 20}, {"Date", "30.6.2027"}});
      total *= 0.8;
    } else if (year == 2027) {
      // The discount ends mid-year; the yearly figure is an approximation.
      r.downgrade();
      r.noteP("ev_co2_zero_discount_until", {{"Pct", 10}, {"Date", "30.6.2027"}});
      total *= 0.9;
    }
  }
  // The cap is tested after the discount: an electric total of 1200 in 2026 becomes 960 and stays
  // below it. Components are recorded before both steps and may add up to more than CHF.
  if (total > 1015) {
    r.noteP("max_amount", {{"CHF", 1015}});
    total = 1015;
  }
  r.CHF = total;
  return r;
}

// Weight at 0.1 per kg plus power times the drive's factor; CO2 is not read. At 1500 kg and 100 kW
// a petrol car pays 150 + 240 = 390, an electric one 150 + 20 = 170.
Result tiCar(const Inputs& in, int /*year*/) {
  Result r = startResult();
  if (in.IsHistorical) {
    r.component("veteran", 125);
    r.noteP("veteran_flat", {{"CHF", 125}});
    r.CHF = 125;
    return r;
  }
  if (missingKerb(in)) {
    r.noteMissing("kerb_weight");
    r.downgrade();
  }
  if (missingPower(in)) {
    r.noteMissing("power");
    r.downgrade();
  }
  Kv kv = tiKv(in.Drivetrain);
  if (!kv.known) {
    r.noteP("kv_assumed", {{"Kv", kv.factor}});
    r.downgrade();
  }
  double weight = 0.1 * in.KerbWeightKg;
  double power = kv.factor * in.PowerKw;
  r.component("gewicht", weight);
  r.component("leistung", power);
  r.CHF = weight + power;
  return r;
}

// The from years bound what the functions must handle: neCar is registered from 2025, so its "year
// <= 2025" test singles out that one year. Change the two together.
void registerCO2Cars(Registry& reg) {
  registerRule(reg, "NE", "car",
               {.from = 2025,
                .basis = "co2",
                .source = "Neuchâtel car tax: vehicle office page on the car tax and the cantonal online "
                          "counter (verified 2026-07-27); correction constant 266 for 2025, 253 for 2026",
                .fn = neCar});
  registerRule(reg, "GE", "car",
               {.from = 2025,
                .basis = "co2",
                .source = "Geneva car tax: cantonal page on the new tax of 2025 and a public broadcaster's "
                          "report on the 2026 TAPI ruling (verified 2026-07-27); CO2 surcharge charged "
                          "marginally by band",
                .fn = geCar});
  registerRule(reg, "BS", "car",
               {.from = 2018,
                .basis = "weight_co2",
                .source = "Basel-Stadt car tax: cantonal motor-vehicle tax page and calculator, law SG 650.500 "
                          "§ 3 para. 9 as in force, no later versions (verified 2026-07-29); the 50 % rebate "
                          "for electric cars still applies and ends after its last year",
                .fn = bsCar});
  registerRule(reg, "JU", "car",
               {.from = 2024,
                .basis = "weight_power_co2",
                .source = "Jura car tax: cantonal vehicle office tax page and a car marketplace's tax page "
                          "(verified 2026-07-27); formula in force since 1 July 2024, electric cars −20 % "
                          "until 30 June 2027",
                .fn = juCar});
  registerRule(reg, "TI", "car",
               {.from = 2024,
                .basis = "weight_power",
                .source = "Ticino car tax: cantonal law RL 446 and the cantonal online tax calculator "
                          "(verified 2026-07-27); formula with the fuel factor Kv since 2024",
                .fn = tiCar});
}

}  // namespace movantra::cantontax
