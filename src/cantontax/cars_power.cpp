// Car rules of FR, LU, SZ, AG, SG and VD.
#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include <fmt/format.h>

#include "cantontax/cars.hpp"
#include "cantontax/checks.hpp"
#include "cantontax/rates.hpp"
#include "cantontax/registry.hpp"

namespace movantra::cantontax {

namespace {

// Each pair is an upper limit in kW and the amount for the whole band, not a rate per kW, so 110
// kW lands in the band up to 125 and costs 506. The table after it has the same limits and differs
// only in the amounts, which lets frTax serve both.
constexpr auto kFRPower2022 = std::to_array<Band>({{25, 246},
                                                   {50, 311},
                                                   {75, 376},
                                                   {100, 441},
                                                   {125, 506},
                                                   {150, 571},
                                                   {175, 656},
                                                   {200, 741},
                                                   {225, 826},
                                                   {250, 911},
                                                   {300, 1081},
                                                   {350, 1251},
                                                   {kOpen, 1421}});
// The 2022 tariff re-indexed by 5.2 % from 2025.
constexpr auto kFRPower2025 = std::to_array<Band>({{25, 259},
                                                   {50, 327},
                                                   {75, 396},
                                                   {100, 464},
                                                   {125, 532},
                                                   {150, 601},
                                                   {175, 690},
                                                   {200, 780},
                                                   {225, 869},
                                                   {250, 958},
                                                   {300, 1137},
                                                   {350, 1316},
                                                   {kOpen, 1495}});

// Lucerne amounts by taxable horsepower 2 to 33 (index 0 is 2 hp).
constexpr auto kLUSteuerPS = std::to_array<double>({210, 226, 244, 282, 299, 315, 360, 377, 397, 425, 453,
                                                    482, 511, 539, 618, 658, 700, 740, 779, 820, 860, 902,
                                                    952, 1003, 1053, 1104, 1154, 1206, 1255, 1306, 1358, 1408});
// These tiers turn kW into taxable horsepower, which luCarOld then prices through kLUSteuerPS. The
// next table looks alike but yields francs directly, so the two can't be swapped.
constexpr auto kLUOldPower = std::to_array<Tier>({{75, 0.075}, {150, 0.065}, {kOpen, 0.055}});
constexpr auto kLUPower = std::to_array<Tier>({{75, 0.81}, {150, 1.215}, {kOpen, 1.62}});

// Francs per kW, with the higher rate starting above 100 kW.
constexpr auto kVDPower = std::to_array<Tier>({{100, 1.6}, {kOpen, 4.0}});
// Francs per kg. The limit of 2500 is compared with the counted weight, which vdCar has already
// cut by a quarter for a zero-emission car.
constexpr auto kVDWeight = std::to_array<Tier>({{2500, 0.15}, {kOpen, 0.30}});

// Prices the power band first and then takes off one combined share for drivetrain and efficiency
// class. Missing power is noted and downgrades the result, but the calculation goes on. Example
// with the 2022 table: 110 kW costs 506, a hybrid of class A gets 0.15 + 0.30 = 45 % off and pays
// 278.30.
Result frTax(const Inputs& in, std::span<const Band> tariff) {
  Result r = startResult();
  if (missingPower(in)) {
    r.noteMissing("power");
    r.downgrade();
  }
  double amount = flatBracket(tariff, in.PowerKw);
  r.component("leistung", amount);
  double share = 0;
  if (IsZeroEmission(in.Drivetrain)) {
    share = 0.30;
  } else if (in.Drivetrain == Drivetrain::Hybrid || in.Drivetrain == Drivetrain::Phev ||
             in.Drivetrain == Drivetrain::Gas) {
    share = 0.15;
  }
  if (in.EfficiencyClass == "A") share += 0.30;
  // The cap equals the largest sum the branches above can reach, 0.30 + 0.30. It starts to cut as
  // soon as one of those shares is raised.
  share = std::min(share, 0.60);
  // This has to follow the additions, because above 3500 kg both the drivetrain share and the
  // class A share are lost. Exactly 3500 kg keeps them.
  if (in.GrossWeightKg > 3500) share = 0;
  if (share > 0) {
    // The share is rounded before the cast, since a cast alone would turn a product just under 45
    // into 44.
    r.noteP("discount_drivetrain_efficiency",
            {{"Pct", static_cast<int64_t>(std::lround(share * 100))}, {"MaxPct", 60}});
  }
  r.CHF = amount * (1 - share);
  return r;
}

// A EuroClass of 0 or below gives false, so a car without a usable class isn't surcharged on this
// ground.
bool euroBelow4(const Inputs& in) { return in.EuroClass >= 1 && in.EuroClass <= 3; }

}  // namespace

Result frCarOld(const Inputs& in, int /*year*/) { return frTax(in, kFRPower2022); }
Result frCar(const Inputs& in, int /*year*/) { return frTax(in, kFRPower2025); }

// Gives taxable horsepower, still unrounded. Petrol, diesel and unknown drivetrains go by
// displacement alone: 1998 ccm gives 1.998 * 5.093 = 10.18. Other drivetrains with a known power
// also get a figure from kW, and the smaller one counts.
double luOldSteuerPS(const Inputs& in) {
  bool alternative = in.Drivetrain != Drivetrain::Benzin && in.Drivetrain != Drivetrain::Diesel &&
                     in.Drivetrain != Drivetrain::Unknown;
  double fromDisplacement = in.DisplacementCcm / 1000.0 * 5.093;
  // Written as a negated comparison so that a NaN power also falls back to displacement.
  if (!alternative || !(in.PowerKw > 0)) return fromDisplacement;
  double fromPower = marginalTiers(kLUOldPower, in.PowerKw);
  // An alternative drive is taxed on the smaller of the two figures.
  if (in.DisplacementCcm < 1 || fromDisplacement > fromPower) return fromPower;
  return fromDisplacement;
}

// Rounds the taxable horsepower, looks up its amount and adds the Euro surcharge. Example: 1998
// ccm gives 10.18, rounded to 10 hp, which is index 8 and costs 397. With Euro 3 the surcharge is
// 119.10, and 516.10 is rounded to 516.
Result luCarOld(const Inputs& in, int /*year*/) {
  Result r = startResult();
  bool alternative = in.Drivetrain != Drivetrain::Benzin && in.Drivetrain != Drivetrain::Diesel &&
                     in.Drivetrain != Drivetrain::Unknown;
  // Displacement counts as missing only if luOldSteuerPS can't use power in its place, so an
  // electric car with a known power passes without a note.
  if (in.DisplacementCcm < 1 && !(alternative && in.PowerKw > 0)) {
    r.noteMissing("displacement");
    r.downgrade();
  }
  double hp = roundHalfDown(luOldSteuerPS(in));
  double amount;
  // The table ends at 33 hp with 1408, and this branch continues from that same amount with 46 for
  // each further unit: 34 hp costs 1454. If the last table entry changes, the 1408 here must
  // change with it.
  if (hp > 33) {
    amount = 1408 + perStartedUnit(hp, 33, 1, 46);
  } else {
    // Below 2 hp the index would turn negative, so it is held at 0. A car without displacement or
    // power has 0 hp and therefore pays the lowest amount, 210.
    int index = std::max(0, static_cast<int>(hp) - 2);
    amount = kLUSteuerPS[static_cast<size_t>(index)];
  }
  r.component("steuer_ps", hp);
  r.component("hubraum", amount);
  // Historical status is tested first, which spares such a car the surcharge whatever its Euro
  // class.
  if (in.IsHistorical) {
    r.note("veteran_no_surcharge");
  } else if (euroBelow4(in)) {
    // The component holds just the extra amount, so it must be recorded before amount itself is
    // multiplied.
    r.component("steuerzuschlag", 1.3 * amount - amount);
    r.noteP("malus_euro_only", {{"Pct", 30}, {"Euro", 3}});
    r.downgrade();
    amount *= 1.3;
  }
  r.CHF = std::round(amount);
  return r;
}

// The limit depends on the registration year, not on the tax year, so a car keeps its limit over
// time.
double luEcoCO2Limit(int registrationYear) { return registrationYear >= 2025 ? 46.8 : 59; }

// Adds a weight part and a power part, then multiplies the sum by the eco discount, the
// zero-emission discount and the surcharge, in that order. The factors compound: a sum of 400
// falls to 80 with the eco discount and to 64 if the car is also zero-emission. The two discounts
// appear only as notes, so the components needn't add up to CHF, which stays unrounded.
Result luCar(const Inputs& in, int year) {
  Result r = startResult();
  if (missingGross(in)) {
    r.noteMissing("gross_weight");
    r.downgrade();
  }
  if (missingPower(in)) {
    r.noteMissing("power");
    r.downgrade();
  }
  double weight = 0.139 * in.GrossWeightKg;
  double power = marginalTiers(kLUPower, in.PowerKw);
  r.component("gewicht", weight);
  r.component("leistung", power);
  double total = weight + power;
  // The window of 5 counts the registration year itself, so a car registered in 2021 can qualify
  // up to tax year 2025.
  if ((in.EfficiencyClass == "A" || in.EfficiencyClass == "B") &&
      withinYearsOfReg(in.FirstRegistration, year, 5)) {
    double limit = luEcoCO2Limit(regYear(in));
    if (!in.CO2Known) {
      r.note("eco_discount_skipped_class_co2_unknown");
      r.downgrade();
    } else if (in.CO2Gkm < limit) {
      r.noteP("eco_discount_class_co2", {{"Class", "A/B"}, {"Pct", 80}, {"Years", 5}, {"Gkm", limit}});
      total *= 1 - 0.8;
    }
  }
  if (IsZeroEmission(in.Drivetrain)) {
    r.noteP("ev_weight_power_discount", {{"WeightPct", 20}, {"PowerPct", 20}});
    // Weight and power get the same 20 %, which is why one factor on the sum is enough. If the two
    // rates ever differ, they have to be applied before the parts are added.
    total *= 0.8;
  }
  if (in.IsHistorical) {
    // An unknown CO2 value can't trigger the surcharge, but a Euro class of 1 to 3 still does. The
    // CO2 limit is exclusive: 187 g/km is free and 188 pays.
    r.note("veteran_no_surcharge");
  } else if (euroBelow4(in) || (in.CO2Known && in.CO2Gkm > 187)) {
    r.component("steuerzuschlag", 1.15 * total - total);
    r.noteP("malus_euro_or_co2", {{"Pct", 15}, {"Euro", 3}, {"Gkm", 187}});
    total *= 1.15;
  }
  r.CHF = total;
  return r;
}

// Applies one power formula to kW and weight, with a minimum of 160. Example: 110 kW and 1800 kg
// give about 336.7, rounded to 337. A weight of zero would make the divisor zero, so missing input
// leaves early with the minimum instead of reaching the formula.
Result szCar(const Inputs& in, int /*year*/) {
  Result r = startResult();
  if (missingPower(in) || missingGross(in)) {
    r.noteP("input_unknown_not_computable", {{"Field", "weight_power"}});
    r.CHF = 160;
    r.downgrade();
    return r;
  }
  double amount = std::pow(in.PowerKw, 0.9) / std::pow(static_cast<double>(in.GrossWeightKg), 0.05) * 7.125;
  amount = std::round(std::max(amount, 160.0));
  r.component("formel", amount);
  r.CHF = amount;
  return r;
}

// The first 5 taxable horsepower are covered by the base of 180, and each one above costs 24,
// fractions included. Unlike in luCarOld nothing is rounded: 1998 ccm gives 10.18 hp and about
// 304.22. Zero-emission cars count one horsepower per 10 kW, so only the input really used is
// checked for being missing.
Result agCarOld(const Inputs& in, int /*year*/) {
  Result r = startResult();
  double hp;
  if (IsZeroEmission(in.Drivetrain)) {
    hp = in.PowerKw / 10;
    if (missingPower(in)) {
      r.noteP("input_unknown", {{"Field", "power"}});
      r.downgrade();
    }
  } else {
    hp = in.DisplacementCcm / 1000.0 * 5.093;
    if (in.DisplacementCcm < 1) {
      r.noteP("input_unknown", {{"Field", "displacement"}});
      r.downgrade();
    }
  }
  r.component("steuer_ps", hp);
  r.CHF = hp > 5 ? 180 + (hp - 5) * 24 : 180;
  return r;
}

// The drivetrain discounts reduce weight and power themselves, before the allowances of 1400 kg
// and 60 kW come off. Example: an electric car of 2000 kg and 150 kW counts as 1600 kg and 105 kW,
// pays 90 + 17 and 90 + 45, and so 242 in all. Discounting the francs instead would give a
// different result.
Result agCarNew(const Inputs& in, int /*year*/) {
  Result r = startResult();
  double weight = in.GrossWeightKg;
  double power = in.PowerKw;
  if (IsZeroEmission(in.Drivetrain)) {
    r.noteP("ev_weight_power_discount", {{"WeightPct", 20}, {"PowerPct", 30}});
    weight *= 0.8;
    power *= 0.7;
  } else if (in.Drivetrain == Drivetrain::Phev) {
    r.noteP("phev_weight_power_discount", {{"WeightPct", 10}, {"PowerPct", 15}});
    weight *= 0.9;
    power *= 0.85;
  }
  if (missingGross(in)) {
    r.noteMissing("gross_weight");
    r.downgrade();
  }
  if (missingPower(in)) {
    r.noteMissing("power");
    r.downgrade();
  }
  double weightPart = 90 + 0.085 * std::max(0.0, weight - 1400);
  double powerPart = 90 + std::max(0.0, power - 60);
  r.component("gewicht", weightPart);
  r.component("leistung", powerPart);
  // Each part starts at 90, so their sum already reaches the minimum of 180.
  r.CHF = std::round(std::max(weightPart + powerPart, 180.0));
  return r;
}

// Charges by weight alone and then exempts or halves. A zero-emission car is free inside the
// window and pays half afterwards, whatever its class. Other cars need class A and get nothing
// after the window. The window of 4 is the registration year plus three more.
Result sgCarOld(const Inputs& in, int year) {
  Result r = startResult();
  if (missingGross(in)) {
    r.noteP("input_unknown", {{"Field", "gross_weight"}});
    r.downgrade();
  }
  double amount = 0.26 * in.GrossWeightKg;
  r.component("gewicht", amount);
  bool window = withinYearsOfReg(in.FirstRegistration, year, 4);
  if (IsZeroEmission(in.Drivetrain)) {
    if (window) {
      r.noteP("ev_exempt_window", {{"Years", 3}});
      // The weight component recorded above keeps the full amount, even where CHF ends at 0.
      amount = 0;
    } else {
      r.noteP("ev_discount_after_years", {{"Pct", 50}, {"Years", 4}});
      amount *= 0.5;
    }
  } else if (in.EfficiencyClass == "A" && window) {
    r.noteP("eco_class_exempt_years", {{"Class", "A"}, {"Years", 4}});
    amount = 0;
  }
  r.CHF = amount;
  return r;
}

// Adds weight and power, rounds, applies at most one bonus or malus and rounds again. Example:
// 1800 kg and 110 kW give 327.60 + 139.70 = 467.30, rounded to 467. Class B inside the window
// takes 25 % off, leaving 350.25, so 350.
Result sgCarNew(const Inputs& in, int year) {
  Result r = startResult();
  if (missingGross(in)) {
    r.noteMissing("gross_weight");
    r.downgrade();
  }
  if (missingPower(in)) {
    r.noteMissing("power");
    r.downgrade();
  }
  double weight = in.GrossWeightKg * 182.0 / 1000;
  double power = 1.27 * in.PowerKw;
  r.component("gewicht", weight);
  r.component("leistung", power);
  double total = std::round(weight + power);
  bool window = withinYearsOfReg(in.FirstRegistration, year, 4);
  int ry = regYear(in);
  // A year of 0 stands for an unknown registration and must not count as old.
  bool old = ry > 0 && ry < 2002;
  const std::string& cls = in.EfficiencyClass;
  if (cls == "A" && window) {
    r.noteP("eco_bonus_class_years", {{"Pct", 50}, {"Class", "A"}, {"Years", 4}});
    total *= 0.5;
  } else if (cls == "B" && window) {
    r.noteP("eco_bonus_class_years", {{"Pct", 25}, {"Class", "B"}, {"Years", 4}});
    total *= 0.75;
  } else if (cls == "F") {
    r.noteP("eco_malus_pct_class", {{"Pct", 12.5}, {"Class", "F"}});
    total *= 1.125;
  } else if (cls == "G" || old) {
    r.noteP("eco_malus_pct_class_or_before", {{"Pct", 25}, {"Class", "G"}, {"Date", "1.10.2002"}});
    total *= 1.25;
  }
  r.CHF = std::round(total);
  return r;
}

// Returns a signed share of the base, so -0.90 means 90 % off. Cars registered from 2021 are read
// on a higher CO2 scale, while older cars and those with no known year use the lower one. At 210
// g/km in 2026, a car from 2019 pays 50 % more and one from 2022 pays 15 % more.
double vdCO2Percent(int year, const Inputs& in) {
  double low = year <= 2025 ? 0.10 : 0.15;
  double middle = year <= 2025 ? 0.15 : 0.25;
  double high = year <= 2025 ? 0.25 : 0.50;
  // An unknown value is charged the middle malus, 15 % up to 2025 and 25 % from 2026.
  if (!in.CO2Known) return middle;
  int co2 = in.CO2Gkm;
  int ry = regYear(in);
  if (ry == 0 || ry < 2021) {
    if (co2 < 95) return -0.90;
    if (co2 <= 100) return -0.75;
    if (co2 <= 119) return -0.60;
    if (co2 <= 149) return 0;
    if (co2 <= 179) return low;
    if (co2 <= 199) return middle;
    return high;
  }
  if (co2 < 118) return -0.90;
  if (co2 <= 124) return -0.75;
  if (co2 <= 148) return -0.60;
  if (co2 <= 186) return 0;
  if (co2 <= 222) return low;
  if (co2 <= 247) return middle;
  return high;
}

// Negative shares print with the real minus sign U+2212, so the value is negated first to avoid a
// second sign: -0.9 becomes "−90 %" and 0.15 becomes "+15 %".
std::string pct(double p) {
  if (p < 0) return fmt::format("\u2212{:g} %", -100 * p);
  return fmt::format("+{:g} %", 100 * p);
}

// The CO2 share applies to weight and power together. With a base of 600 and a share of -0.60, the
// component is -360 and CHF is 240. Zero-emission cars don't go through vdCO2Percent: they are
// exempt at first and then get a fixed 90 % off, on top of the reduced weight.
Result vdCar(const Inputs& in, int year) {
  Result r = startResult();
  if (missingGross(in) || missingPower(in)) {
    r.noteMissing("weight_power");
    r.downgrade();
  }
  bool zero = IsZeroEmission(in.Drivetrain);
  double power = marginalTiers(kVDPower, in.PowerKw);
  double countedWeight = zero ? 0.75 * in.GrossWeightKg : in.GrossWeightKg;
  double weight = marginalTiers(kVDWeight, countedWeight);
  r.component("gewicht", weight);
  r.component("leistung", power);
  double base = weight + power;
  if (!zero) {
    double p = vdCO2Percent(year, in);
    // An unknown value is noted but doesn't downgrade, because the tariff has its own malus for
    // that case.
    if (!in.CO2Known) {
      r.noteP("co2_unknown_surcharge", {{"Pct", pct(p)}});
    } else if (p != 0) {
      r.noteP("co2_bonus_malus", {{"Pct", pct(p)}});
    }
    if (p != 0) r.component("co2_bonus_malus", p * base);
    r.CHF = (1 + p) * base;
    return r;
  }
  // Both conditions are needed: registration in 2024 or later, and a tax year that is the
  // registration year or the next one.
  if (regYear(in) >= 2024 && withinYearsOfReg(in.FirstRegistration, year, 2)) {
    r.noteP("ev_exempt_window", {{"Years", 2}});
    r.CHF = 0;
    return r;
  }
  r.noteP("ev_weight_power_discount", {{"WeightPct", 25}, {"PowerPct", 0}});
  r.noteP("co2_bonus_malus", {{"Pct", pct(-0.9)}});
  r.component("co2_bonus_malus", -0.9 * base);
  r.CHF = (1 - 0.9) * base;
  return r;
}

// Where a canton changed its system, the old rule's .to is the year before the new rule's .from,
// so no tax year matches two rules. VD has a single entry although its rates changed in 2026,
// because vdCO2Percent switches on the tax year itself.
void registerPowerCars(Registry& reg) {
  registerRule(reg, "FR", "car",
               {.from = 2022,
                .to = 2024,
                .basis = "power",
                .source = "Fribourg car tax: cantonal law LIVAR 635.4.1, annex 1, as in force from 1 January "
                          "2022 to 31 December 2024, base index 101.7 points (verified 2026-07-28)",
                .fn = frCarOld});
  registerRule(reg, "FR", "car",
               {.from = 2025,
                .basis = "power",
                .source = "Fribourg car tax: cantonal law LIVAR 635.4.1, annex 1, re-indexed on 19 November "
                          "2024 with effect from 1 January 2025 by +5.2 %, base index 106.1 points, and the "
                          "cantonal vehicle office's tariffs for light vehicles (verified 2026-07-28)",
                .fn = frCar});
  registerRule(reg, "LU", "car",
               {.from = 2017,
                .to = 2024,
                .basis = "displacement",
                .source = "Lucerne car tax until 2024: cantonal laws SRL 776 § 13 and SRL 777 § 7 and § 4f, "
                          "versions in force from 1 March 2017 to 31 December 2024 (verified 2026-07-28); "
                          "matches a real 2024 tax bill to the franc",
                .fn = luCarOld});
  registerRule(reg, "LU", "car",
               {.from = 2025,
                .basis = "weight_power",
                .source = "Lucerne car tax: cantonal road traffic office's pages on the traffic tax (verified "
                          "2026-07-27); weight and power model since 2025",
                .fn = luCar});
  registerRule(reg, "SZ", "car",
               {.from = 2020,
                .basis = "weight_power",
                .source = "Schwyz car tax: cantonal tax page and a car marketplace's tax page (verified "
                          "2026-07-27); the exact exponents are only medium-sure; a reform in favour of "
                          "electric cars was rejected in 2023",
                .fn = szCar});
  registerRule(reg, "AG", "car",
               {.from = 2020,
                .to = 2025,
                .basis = "displacement",
                .source = "Aargau car tax until 2025: cantonal traffic tax law, old system of taxable "
                          "horsepower (verified 2026-07-27)",
                .fn = agCarOld});
  registerRule(reg, "AG", "car",
               {.from = 2026,
                .basis = "weight_power",
                .source = "Aargau car tax: cantonal page on the new traffic tax of 2026 (verified 2026-07-27); "
                          "weight and power from 2026",
                .fn = agCarNew});
  registerRule(reg, "SG", "car",
               {.from = 2020,
                .to = 2025,
                .basis = "weight",
                .source = "St. Gallen car tax until 2025: cantonal page, old system of CHF 0.26 per kg of "
                          "weight (verified 2026-07-27)",
                .fn = sgCarOld});
  registerRule(reg, "SG", "car",
               {.from = 2026,
                .basis = "weight_power",
                .source = "St. Gallen car tax: cantonal page on the new motor-vehicle levy from 2026 (verified "
                          "2026-07-27); weight and power with a bonus or malus by efficiency class A to G",
                .fn = sgCarNew});
  registerRule(reg, "VD", "car",
               {.from = 2024,
                .basis = "weight_power_co2",
                .source = "Vaud car tax: cantonal tax calculator, a car marketplace's tax page and cantonal "
                          "regulation BLV 741.11.1 (RTVB) with its amendment history (verified 2026-07-29); "
                          "base since 2024; the maluses of RTVB art. 9 went from 10/15/25 % to 15/25/50 % "
                          "and the malus for an unknown CO2 value from 15 % to 25 % by the amendments of 19 "
                          "November 2025 and 23 December 2025, in force 1 January 2026, 50 % being the "
                          "ceiling of LTVB art. 7 para. 2; the intermediate CO2 bands are only medium-sure",
                .fn = vdCar});
}

}  // namespace movantra::cantontax
