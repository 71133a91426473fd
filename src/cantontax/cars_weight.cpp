// Car rules of BE, UR, AR, AI, BL and ZH.
#include <algorithm>
#include <array>
#include <cmath>

#include "cantontax/cars.hpp"
#include "cantontax/checks.hpp"
#include "cantontax/rates.hpp"
#include "cantontax/registry.hpp"

namespace movantra::cantontax {

namespace {

// The registration year and the three years after it.
bool ecoWindow(const Inputs& in, int year) { return withinYearsOfReg(in.FirstRegistration, year, 4); }

// The limits are compared with the weight after urCar has rounded it up to a full 10 kg.
constexpr auto kURBands = std::to_array<Tier>({{1500, 1.80}, {2000, 2.00}, {kOpen, 2.20}});

// There is no open last band: the table stops at 11000 ccm, and zhDisplacementFee handles anything
// larger.
constexpr auto kZHDisplacement = std::to_array<Band>({{1200, 69},
                                                {1400, 88},
                                                {1600, 108},
                                                {1800, 128},
                                                {2000, 148},
                                                {2500, 208},
                                                {3000, 358},
                                                {3500, 508},
                                                {4000, 658},
                                                {4500, 808},
                                                {5000, 958},
                                                {5500, 1108},
                                                {6000, 1258},
                                                {7000, 1558},
                                                {8000, 1858},
                                                {9000, 2158},
                                                {10000, 2458},
                                                {11000, 2758}});
// This table stops at 3500 kg, with zhWeightFee taking over above that.
constexpr auto kZHWeight = std::to_array<Band>({{1200, 50},
                                          {1400, 70},
                                          {1600, 100},
                                          {1800, 130},
                                          {2000, 160},
                                          {2200, 190},
                                          {2400, 310},
                                          {2600, 430},
                                          {2800, 550},
                                          {3000, 670},
                                          {3200, 790},
                                          {3500, 930}});

// Francs per kg. A new value must go together with the year in blCar's note and the source text of
// the BL rule.
constexpr double kBLRate2026 = 0.288641;

// CO2 bonus or malus of Basel-Landschaft in CHF.
double blCO2Adjust(Result& r, int year, const Inputs& in) {
  // The window limits the bonuses but not the maluses: a car registered from 2021 with 190 g/km
  // pays 150 extra in any tax year, while one with 120 g/km loses its 300 bonus when the window
  // closes.
  bool window = ecoWindow(in, year);
  if (IsZeroEmission(in.Drivetrain)) {
    if (!window) return 0;
    r.noteP("ev_co2_zero_bonus", {{"CHF", 300}, {"Years", 4}});
    return -300;
  }
  if (!in.CO2Known) {
    r.note("co2_unknown_bonus_malus_skipped");
    r.downgrade();
    return 0;
  }
  int ry = regYear(in);
  // Cars registered before 2021, or with no known year, get neither bonus nor malus from their CO2
  // value.
  if (ry == 0 || ry < 2021) return 0;
  int co2 = in.CO2Gkm;
  // The tests run from the highest limit down, so each one needs only its lower bound. From 140 to
  // 169 g/km nothing applies.
  if (co2 >= 200) return 300;
  if (co2 >= 185) return 150;
  if (co2 >= 170) return 75;
  if (window) {
    if (co2 <= 124) return -300;
    if (co2 <= 139) return -150;
  }
  return 0;
}

// Zurich's eco discount for efficiency classes A and B with low CO2.
double zhApplyEco(Result& r, int year, double amount, const Inputs& in) {
  // Class A takes off 80 % and class B 50 %, provided the window is open and CO2 is known and at
  // most 130 g/km. The return value is the amount after the discount, not the discount itself.
  double share = in.EfficiencyClass == "A" ? 0.8 : in.EfficiencyClass == "B" ? 0.5 : 0;
  bool window = ecoWindow(in, year);
  if (share > 0) {
    if (!window) return amount;
    if (in.CO2Known && in.CO2Gkm <= 130) {
      r.component("oeko_rabatt", -amount * share);
      r.noteP("eco_discount_class_co2",
              {{"Pct", 100 * share}, {"Class", in.EfficiencyClass}, {"Gkm", in.CO2Gkm}});
      return (1 - share) * amount;
    }
  }
  // A car of class A or B above 130 g/km also gets here and leaves without a note, since nothing
  // about it is unknown.
  if (!window || (!in.EfficiencyClass.empty() && in.CO2Known)) return amount;
  r.note("eco_discount_skipped_class_co2_unknown");
  r.downgrade();
  return amount;
}

}  // namespace

// Above the table each started 1000 ccm adds 300 to the last band's 2758, so 12500 ccm costs 2758
// + 2 * 300 = 3358. The 2758 repeats the table's last amount, and the two must change together.
double zhDisplacementFee(int displacementCcm) {
  if (displacementCcm > 11000) return 2758 + perStartedUnit(displacementCcm, 11000, 1000, 300);
  return flatBracket(kZHDisplacement, displacementCcm);
}

// Works like the displacement fee, with 260 for each started 500 kg: 4100 kg costs 930 + 2 * 260 =
// 1450. The 930 must match the last entry of kZHWeight.
double zhWeightFee(int grossWeightKg) {
  if (grossWeightKg > 3500) return 930 + perStartedUnit(grossWeightKg, 3500, 500, 260);
  return flatBracket(kZHWeight, grossWeightKg);
}

// Electric cars are settled first on a base amount of 120 instead of 240, and their efficiency
// class plays no part. For the others, a tax of 400 falls to 240 with class A or to 320 with class
// B, both only inside the window. The discount component is recorded as a negative amount.
Result beCar(const Inputs& in, int year) {
  Result r = startResult();
  if (missingGross(in)) {
    r.noteMissing("gross_weight");
    r.downgrade();
  }
  bool window = ecoWindow(in, year);
  if (in.Drivetrain == Drivetrain::Elektro) {
    double base = degressiveSlabsRounded(4, in.GrossWeightKg, 1000, 120, 0.86);
    r.component("gewicht", base);
    if (window) {
      r.noteP("ev_extra_discount_window", {{"Pct", 60}, {"Years", 3}});
      // Leaves 40 % of a tax that already rests on the halved base amount.
      base *= 0.4;
    }
    r.note("ev_halved_base");
    r.downgrade();
    r.CHF = base;
    return r;
  }
  double base = degressiveSlabsRounded(4, in.GrossWeightKg, 1000, 240, 0.86);
  r.component("gewicht", base);
  if (in.EfficiencyClass == "A" && window) {
    r.component("oeko_rabatt", 0.6 * base - base);
    r.noteP("eco_discount_class", {{"Pct", 40}, {"Class", "A"}});
    r.CHF = 0.6 * base;
    return r;
  }
  if (in.EfficiencyClass == "B") {
    if (window) {
      r.component("oeko_rabatt", 0.8 * base - base);
      r.noteP("eco_discount_class", {{"Pct", 20}, {"Class", "B"}});
      r.CHF = 0.8 * base;
    } else {
      r.CHF = base;
    }
    return r;
  }
  // A missing class matters only while the window is open, since afterwards no class would bring a
  // discount.
  if (window && in.EfficiencyClass.empty()) {
    r.note("eco_discount_skipped_class_unknown");
    r.downgrade();
  }
  r.CHF = base;
  return r;
}

Result urCar(const Inputs& in, int /*year*/) {
  Result r = startResult();
  if (missingGross(in)) {
    r.noteMissing("gross_weight");
    r.downgrade();
  }
  // Rounding up comes before the band is chosen, so 2001 kg counts as 2010 and passes the limit of
  // 2000.
  double w = std::ceil(in.GrossWeightKg / 10.0) * 10;
  double amount = wholeValueByBand(w, 10, kURBands);
  if (IsZeroEmission(in.Drivetrain)) {
    r.note("ev_discount_third");
    amount = amount * 2 / 3;
  }
  // The minimum follows the electric discount, so such a car pays at least 50 too. Rounding is
  // upwards: 265.33 becomes 266.
  amount = ceilFranc(std::max(amount, 50.0));
  r.component("gewicht", amount);
  r.CHF = amount;
  return r;
}

Result arCar(const Inputs& in, int /*year*/) {
  Result r = startResult();
  if (missingGross(in)) {
    r.noteMissing("gross_weight");
    r.downgrade();
  }
  // The min stops the first rate at 1500 kg, where the second takes over. For 1990 kg that is 142
  // + 100 * 2.85 + 49 * 3.35 = 591.15.
  double amount = 142 + perStartedUnit(std::min(in.GrossWeightKg, 1500), 500, 10, 2.85) +
                  perStartedUnit(in.GrossWeightKg, 1500, 10, 3.35);
  r.component("gewicht", amount);
  r.CHF = amount;
  return r;
}

Result aiCar(const Inputs& in, int /*year*/) {
  Result r = startResult();
  if (missingGross(in)) {
    r.noteMissing("gross_weight");
    r.downgrade();
  }
  // A started 10 kg counts in full: 1990 kg has 99 units above 1000 and costs 497, while 1991 kg
  // has 100 and costs 500.
  double amount = 200 + perStartedUnit(in.GrossWeightKg, 1000, 10, 3);
  r.component("gewicht", amount);
  r.CHF = amount;
  return r;
}

// A historical car pays a flat 185 and skips weight and CO2 altogether. Otherwise the CO2 amount
// is added to the weight tax, and the sum is held at 60 or more: 1200 kg give 346.37, and a bonus
// of 300 would leave 46.37, so 60 is charged.
Result blCar(const Inputs& in, int year) {
  // The per-kg rate is set anew every year, so the figure is never better than 1.
  Result r = startResult(1);
  // The note is written for every car, so a result for a later tax year still shows that the 2026
  // rate was used.
  r.noteP("rate_set_annually", {{"Rate", kBLRate2026}, {"Year", 2026}});
  if (in.IsHistorical) {
    r.component("veteran", 185);
    r.noteP("veteran_flat", {{"CHF", 185}});
    r.CHF = 185;
    return r;
  }
  if (missingGross(in)) r.noteMissing("gross_weight");
  double weight = linear(in.GrossWeightKg, kBLRate2026);
  r.component("gewicht", weight);
  double adjust = blCO2Adjust(r, year, in);
  if (adjust != 0 && in.OnPlateGroup) {
    r.note("wechselschild_half_eco_adjust");
    // Halving applies to bonus and malus alike and comes before the minimum, so a bonus of 300
    // becomes 150 while the weight tax stays whole.
    adjust *= 0.5;
  }
  if (adjust != 0) r.component("co2_bonus_malus", adjust);
  r.CHF = std::round(std::max(weight + adjust, 60.0));
  return r;
}

// Adds a displacement fee and a weight fee, then applies the eco discount. Example: 1998 ccm and
// 1950 kg cost 148 + 160 = 308, and class A with low CO2 leaves 61.60. Zero-emission cars are
// exempt before any input is checked, so a missing displacement doesn't downgrade them.
Result zhCar2014(const Inputs& in, int year) {
  Result r = startResult();
  if (IsZeroEmission(in.Drivetrain)) {
    r.noteP("ev_exempt_canton", {{"Canton", "ZH"}});
    r.CHF = 0;
    return r;
  }
  bool noDisplacement = in.DisplacementCcm < 1;
  bool noGross = missingGross(in);
  // A missing figure adds 0 francs and isn't looked up, so the total then covers just the other
  // part.
  double displacementFee = noDisplacement ? 0 : zhDisplacementFee(in.DisplacementCcm);
  double weightFee = noGross ? 0 : zhWeightFee(in.GrossWeightKg);
  r.component("hubraum", displacementFee);
  r.component("gewicht", weightFee);
  if (noDisplacement) {
    r.noteMissing("displacement");
    r.downgrade();
  }
  if (noGross) {
    r.noteMissing("gross_weight");
    r.downgrade();
  }
  double amount = zhApplyEco(r, year, displacementFee + weightFee, in);
  // The cap is compared with the amount after the eco discount, and its note appears only when it
  // really lowers the tax.
  if (in.IsHistorical && amount > 400) {
    r.noteP("veteran_cap_applied", {{"CHF", 400}});
    amount = 400;
  }
  r.CHF = amount;
  return r;
}

// Zurich isn't among these rules. It has its own function below, so both must be called to
// register every car rule defined here.
void registerWeightCars(Registry& reg) {
  registerRule(reg, "BE", "car",
               {.from = 2020,
                .basis = "weight",
                .source = "Bern car tax: cantonal road traffic office's vehicle tax page (verified "
                          "2026-07-27); weight model, the CO2 reform of 2022 was rejected; applied back to "
                          "2020 assuming the tariff stayed the same",
                .fn = beCar});
  registerRule(reg, "UR", "car",
               {.from = 1998,
                .basis = "weight",
                .source = "Uri car tax: cantonal ordinance on motor-vehicle taxes art. 1, first version "
                          "unamended and in force since 1998, and the canton's tariff spreadsheet, whose "
                          "round-up steps confirm paras. 5 and 6 (verified 2026-07-28)",
                .fn = urCar});
  registerRule(reg, "AR", "car",
               {.from = 2020,
                .basis = "weight",
                .source = "Appenzell Ausserrhoden car tax: cantonal road traffic office's page and a car "
                          "marketplace's tax page (verified 2026-07-27); worked example 1,990 kg gives CHF "
                          "591.15",
                .fn = arCar});
  registerRule(reg, "AI", "car",
               {.from = 2020,
                .basis = "weight",
                .source = "Appenzell Innerrhoden car tax: cantonal motor-vehicle tax page and a car "
                          "marketplace's tax page (verified 2026-07-27); worked example 1,990 kg gives CHF 497",
                .fn = aiCar});
  registerRule(reg, "BL", "car",
               {.from = 2026,
                .basis = "weight_co2",
                .source = "Basel-Landschaft car tax: cantonal vehicle inspection's information sheet 2026, "
                          "item 1.2 (rates of the 2026 motor-vehicle tax), and the cantonal page on the 2026 "
                          "flat tax (verified 2026-07-28); the rate per kg is set every year, 0.288641 is the "
                          "2026 value",
                .fn = blCar});
}

void registerZurichCar(Registry& reg) {
  registerRule(reg, "ZH", "car",
               {.from = 2014,
                .basis = "displacement_weight",
                .source = "Zurich car tax: cantonal pages on the traffic levy for cars and minibuses and on "
                          "electric vehicles (verified 2026-07-27)",
                .fn = zhCar2014});
}

}  // namespace movantra::cantontax
