// Car rules of OW, NW, GL, ZG, SH, SO, TG, VS and GR.
#include <algorithm>
#include <array>
#include <cmath>

#include "cantontax/cars.hpp"
#include "cantontax/checks.hpp"
#include "cantontax/rates.hpp"
#include "cantontax/registry.hpp"

namespace movantra::cantontax {

namespace {

// ZG and GR start at confidence 1 and note a missing input without lowering.
void checkDisplacementPlain(Result& r, const Inputs& in) {
  if (in.DisplacementCcm >= 1) return;
  // Uses the plain code "input_unknown"; noteMissing would write "input_unknown_underestimated"
  // instead.
  r.noteP("input_unknown", {{"Field", "displacement"}});
}

// Each row holds the upper limit, the step size and the amount per started step. The start of
// counting is not in the table: nwCar passes it, 1000 kg for weight and 800 cm³ for displacement.
constexpr auto kNWWeight = std::to_array<StepTier>({{2500, 100, 12}, {16000, 100, 10}, {kOpen, 100, 8}});
constexpr auto kNWDisplacement = std::to_array<StepTier>({{2500, 100, 15}, {4000, 100, 18}, {kOpen, 100, 21}});
// The first 1000 kg are free: 2000 kg gives 1000 × 0.20 = 200.
constexpr auto kZGWeight = std::to_array<Tier>({{1000, 0}, {2500, 0.20}, {15000, 0.10}, {kOpen, 0.08}});

}  // namespace

// Electric cars leave early with a flat 125, so neither the rebates nor the class G surcharge
// reach them. For others 1968 cm³ has 12 started steps above 800, giving 200 + 12 × 14 = 368.
Result owCar(const Inputs& in, int year) {
  Result r = startResult();
  if (IsZeroEmission(in.Drivetrain)) {
    r.component("grundpauschale", 125);
    r.noteP("ev_flat", {{"CHF", 125}});
    r.CHF = 125;
    return r;
  }
  checkDisplacement(r, in);
  double hubraum = 200 + perStartedUnit(in.DisplacementCcm, 800, 100, 14);
  r.component("hubraum", hubraum);
  bool window = withinYearsOfReg(in.FirstRegistration, year, 2);
  const std::string& cls = in.EfficiencyClass;
  // At most one rebate applies, and the drive is tested before the class: a gas car of class A
  // gets 70 % off, not 50 %. Phev is not matched as Hybrid and gets a rebate only through its
  // class.
  if (window && in.Drivetrain == Drivetrain::Gas) {
    r.CHF = 0.3 * hubraum;
    r.noteP("gas_discount_months", {{"Pct", 70}, {"Months", 24}});
  } else if (window && in.Drivetrain == Drivetrain::Hybrid) {
    r.CHF = 0.5 * hubraum;
    r.noteP("hybrid_discount_months", {{"Pct", 50}, {"Months", 24}});
  } else if (window && cls == "A") {
    r.CHF = 0.5 * hubraum;
    r.noteP("eco_discount_class_months", {{"Pct", 50}, {"Class", "A"}, {"Months", 24}});
  } else if (window && cls == "B") {
    r.CHF = 0.75 * hubraum;
    r.noteP("eco_discount_class_months", {{"Pct", 25}, {"Class", "B"}, {"Months", 24}});
  } else {
    r.CHF = hubraum;
  }
  // An empty class adds no surcharge, but the car might owe the 60 of class G, so confidence
  // drops.
  if (cls.empty()) {
    r.note("eco_malus_unclassified_possible");
    r.downgrade();
  } else if (cls == "G") {
    // Added after any rebate and not reduced by it: a gas car of class G inside the window pays
    // 0.3 × 368 + 60 = 170.40.
    r.CHF += 60;
    r.noteP("eco_malus_chf_class", {{"CHF", 60}, {"Class", "G"}});
  }
  return r;
}

// Electric cars are taxed on total weight and pay a quarter of it: 2400 kg gives 200 + 14 × 12 =
// 368, so 92. Others are taxed on displacement: 1968 cm³ gives 160 + 12 × 15 = 340, halved for
// hybrids and quartered for gas.
Result nwCar(const Inputs& in, int year) {
  Result r = startResult();
  if (IsZeroEmission(in.Drivetrain)) {
    if (in.GrossWeightKg < 1) {
      r.noteMissing("gross_weight");
      r.downgrade();
    }
    double gewicht = 200 + marginalStartedTiers(kNWWeight, in.GrossWeightKg, 1000);
    r.component("gewicht", gewicht);
    r.CHF = 0.25 * gewicht;
    r.noteP("ev_weight_based", {{"Pct", 75}});
    return r;
  }
  checkDisplacement(r, in);
  double hubraum = 160 + marginalStartedTiers(kNWDisplacement, in.DisplacementCcm, 800);
  r.component("hubraum", hubraum);
  if (in.Drivetrain == Drivetrain::Hybrid) {
    r.CHF = 0.5 * hubraum;
    r.noteP("hybrid_discount", {{"Pct", 50}});
  } else if (in.Drivetrain == Drivetrain::Gas) {
    r.CHF = 0.25 * hubraum;
    r.noteP("gas_discount", {{"Pct", 75}});
  } else {
    r.CHF = hubraum;
  }
  // Runs last because it replaces any amount set above. A hybrid or gas car that qualifies keeps
  // its discount note beside this one.
  if (in.EfficiencyClass == "A" && withinYearsOfReg(in.FirstRegistration, year, 3)) {
    r.CHF = 0;
    r.noteP("eco_class_exempt_window", {{"Class", "A"}, {"Years", 2}});
  }
  return r;
}

Result glCar(const Inputs& in, int year) {
  Result r = startResult();
  if (IsZeroEmission(in.Drivetrain)) {
    r.note("ev_exempt");
    r.CHF = 0;
    return r;
  }
  checkDisplacement(r, in);
  // The first term is clamped at 2700 cm³ so that displacement above it is charged only by the
  // second, at the higher rate. For 7100 cm³: 220 + 18 × 17 + 44 × 19 = 1362.
  double hubraum = 220 + perStartedUnit(std::min(in.DisplacementCcm, 2700), 900, 100, 17) +
                   perStartedUnit(in.DisplacementCcm, 2700, 100, 19);
  r.component("hubraum", hubraum);
  bool window = withinYearsOfReg(in.FirstRegistration, year, 3);
  const std::string& cls = in.EfficiencyClass;
  // The surcharges for F and G ignore the registration window; only the A and B rebates need it.
  // With a base of 407 (1968 cm³), F pays 488.40, G 529.10 and B inside the window 101.75.
  if (cls == "F") {
    r.CHF = 1.2 * hubraum;
    r.noteP("eco_malus_pct_class", {{"Pct", 20}, {"Class", "F"}});
  } else if (cls == "G") {
    r.CHF = 1.3 * hubraum;
    r.noteP("eco_malus_pct_class", {{"Pct", 30}, {"Class", "G"}});
  } else if (cls == "A" && window) {
    r.CHF = 0;
    r.noteP("eco_class_discount_window", {{"Class", "A"}, {"Pct", 100}, {"Years", 2}});
  } else if (cls == "B" && window) {
    r.CHF = 0.25 * hubraum;
    r.noteP("eco_class_discount", {{"Class", "B"}, {"Pct", 75}});
  } else {
    r.CHF = hubraum;
  }
  return r;
}

// Amounts are rounded to whole francs, for electric cars after halving; the components stay
// unrounded. Electric at 2000 kg: (200 + 200) / 2 = 200. Combustion at 1968 cm³: 100 + 226.32,
// rounded to 326.
Result zgCar(const Inputs& in, int /*year*/) {
  Result r = startResult(1);
  if (IsZeroEmission(in.Drivetrain)) {
    if (in.GrossWeightKg < 1) r.noteP("input_unknown", {{"Field", "gross_weight"}});
    double gewicht = 200 + marginalTiers(kZGWeight, in.GrossWeightKg);
    r.component("gewicht", gewicht);
    r.noteP("ev_weight_based", {{"Pct", 50}});
    r.CHF = std::round(0.5 * gewicht);
    return r;
  }
  checkDisplacementPlain(r, in);
  double hubraum = 100 + linear(in.DisplacementCcm, 0.115);
  r.component("hubraum", hubraum);
  r.CHF = std::round(hubraum);
  return r;
}

Result shCar(const Inputs& in, int /*year*/) {
  Result r = startResult();
  if (IsZeroEmission(in.Drivetrain)) {
    // Written as a negation so that a NaN power counts as missing too, along with zero and
    // negative values.
    if (!(in.PowerKw > 0)) {
      r.noteMissing("power");
      r.downgrade();
    }
    // Each started 5 kW above 30 costs 3: 100 kW gives 120 + 14 × 3 = 162.
    double leistung = 120 + perStartedUnit(in.PowerKw, 30, 5, 3);
    r.component("leistung", leistung);
    r.CHF = leistung;
    return r;
  }
  checkDisplacement(r, in);
  double hubraum = 120 + perStartedUnit(in.DisplacementCcm, 800, 100, 12);
  r.component("hubraum", hubraum);
  r.CHF = hubraum;
  return r;
}

Result soCar(const Inputs& in, int /*year*/) {
  Result r = startResult();
  if (IsZeroEmission(in.Drivetrain)) {
    r.note("ev_exempt");
    r.CHF = 0;
    return r;
  }
  checkDisplacement(r, in);
  // As in glCar, the clamp keeps the two rates from overlapping at 1500 cm³. For 1968 cm³: 172.5 +
  // 9 × 11.5 + 5 × 15 = 351.
  double hubraum = 172.5 + perStartedUnit(std::min(in.DisplacementCcm, 1500), 600, 100, 11.5) +
                   perStartedUnit(in.DisplacementCcm, 1500, 100, 15);
  r.component("hubraum", hubraum);
  r.CHF = hubraum;
  return r;
}

// The flat 96 of electric cars runs through the same class rules as the displacement amount, so an
// electric car of class A inside the window pays 48. At 1968 cm³ the amount is 96 + 8 × 24 = 288:
// 144 for class A, 216 for B, 432 for F or G.
Result tgCar(const Inputs& in, int year) {
  Result r = startResult();
  double amount;
  if (IsZeroEmission(in.Drivetrain)) {
    amount = 96;
    r.noteP("ev_flat", {{"CHF", 96}});
  } else {
    checkDisplacement(r, in);
    amount = 96 + perStartedUnit(in.DisplacementCcm, 450, 200, 24);
  }
  // Recorded before the class factor, and under this name for electric cars as well.
  r.component("hubraum", amount);
  bool window = withinYearsOfReg(in.FirstRegistration, year, 5);
  // An unknown registration year is 0 and fails this test, so such a car gets neither the
  // surcharge nor the warning about a missing class.
  bool since2011 = regYear(in) >= 2011;
  const std::string& cls = in.EfficiencyClass;
  if (cls == "A" && window) {
    amount *= 0.5;
    r.noteP("eco_discount_class_years", {{"Pct", 50}, {"Class", "A"}, {"Years", 5}});
  } else if (cls == "B" && window) {
    amount *= 0.75;
    r.noteP("eco_discount_class_years", {{"Pct", 25}, {"Class", "B"}, {"Years", 5}});
  } else if ((cls == "F" || cls == "G") && since2011) {
    amount *= 1.5;
    r.noteP("eco_malus_pct_class", {{"Pct", 50}, {"Class", "F/G"}});
  } else if (cls.empty() && since2011) {
    r.note("eco_malus_unclassified_possible");
    r.downgrade();
  }
  r.CHF = amount;
  return r;
}

double vsDisplacementFee(double x) {
  // Three separate bases: the amount jumps at 1,301 and 2,901 cm³.
  if (x <= 1000) return 145;
  // At 1300 cm³ this reaches 145 + 3 × 11.5 = 179.50, and the next cm³ costs 200.
  if (x <= 1300) return 145 + perStartedUnit(x, 1000, 100, 11.5);
  if (x <= 1400) return 200;
  // Steps count from 1400, not from the jump at 1301, which leaves 1301 to 1400 flat at 200. For
  // 1968 cm³: 200 + 6 × 11.5 = 269. The band above 2900 works the same way, with steps from 3000.
  if (x <= 2900) return 200 + perStartedUnit(x, 1400, 100, 11.5);
  if (x <= 3000) return 400;
  return 400 + perStartedUnit(x, 3000, 100, 11.5);
}

Result vsCar(const Inputs& in, int year) {
  Result r = startResult();
  if (IsZeroEmission(in.Drivetrain)) {
    if (!(in.PowerKw > 0)) {
      r.noteMissing("power");
      r.downgrade();
    }
    double leistung;
    // Since 2025 each started 30 kW above 10 costs 15, without a ceiling: 100 kW gives 90 + 3 × 15
    // = 135. Before that the step cost 23 and any power above 70 kW paid 160; 70 kW gave 90 + 2 ×
    // 23 = 136.
    if (year >= 2025) {
      leistung = 90 + perStartedUnit(in.PowerKw, 10, 30, 15);
    } else {
      leistung = in.PowerKw > 70 ? 160 : 90 + perStartedUnit(in.PowerKw, 10, 30, 23);
    }
    r.component("leistung", leistung);
    r.CHF = leistung;
    return r;
  }
  checkDisplacement(r, in);
  double hubraum = vsDisplacementFee(in.DisplacementCcm);
  r.component("hubraum", hubraum);
  r.CHF = hubraum;
  return r;
}

// The limits tighten with the tax year, and from 2021 on cars registered since 2021 get higher
// ones. For tax year 2025 a 2019 car has 70 and 85 g/km, a 2022 car 90 and 100.
CO2Gates grCO2Gates(int year, int registrationYear) {
  bool before2021 = registrationYear < 2021;  // an unknown year (0) counts as before
  if (year < 2021) return {95, 110};
  if (year <= 2022) return before2021 ? CO2Gates{90, 105} : CO2Gates{110, 125};
  if (year <= 2024) return before2021 ? CO2Gates{80, 95} : CO2Gates{100, 110};
  return before2021 ? CO2Gates{70, 85} : CO2Gates{90, 100};
}

Result grCar(const Inputs& in, int year) {
  Result r = startResult(1);
  r.note("tariff_brackets_medium_confidence");
  if (IsZeroEmission(in.Drivetrain)) {
    if (in.GrossWeightKg < 1) r.noteP("input_unknown", {{"Field", "gross_weight"}});
    // Each started 100 kg above 2000 costs 15.1: 2400 kg gives 450.5 + 4 × 15.1 = 510.90, of which
    // a fifth, 102.18, is due.
    double gewicht = 450.5 + perStartedUnit(in.GrossWeightKg, 2000, 100, 15.1);
    r.component("gewicht", gewicht);
    r.CHF = 0.2 * gewicht;
    r.noteP("ev_weight_based", {{"Pct", 80}});
    return r;
  }
  checkDisplacementPlain(r, in);
  double hubraum;
  // An unknown displacement of 0 lands in this lowest bracket, so the result is then a minimum,
  // not an estimate.
  if (in.DisplacementCcm <= 685) {
    hubraum = 311.7;
  } else if (in.DisplacementCcm <= 1078) {
    hubraum = 331.8;
  } else {
    // Counts started steps of 196.35 cm³ above 1078: 1968 cm³ gives 890 / 196.35 = 4.53, so 5
    // steps and 331.8 + 5 × 47.7 = 570.30.
    hubraum = 331.8 + 47.7 * std::ceil((in.DisplacementCcm - 1078) / 196.35);
  }
  r.component("hubraum", hubraum);
  r.CHF = hubraum;
  bool rebate = false;
  if (in.CO2Known) {
    CO2Gates gates = grCO2Gates(year, regYear(in));
    // The stricter limit must be tested first, since a car below it also meets the partial one.
    // From 570.30 the two rebates leave 114.06 and 228.12. Without a CO2 figure the full amount
    // stands.
    if (in.CO2Gkm <= gates.full) {
      r.CHF = 0.2 * hubraum;
      r.noteP("co2_threshold_discount", {{"Gkm", gates.full}, {"Pct", 80}});
      rebate = true;
    } else if (in.CO2Gkm <= gates.partial) {
      r.CHF = 0.4 * hubraum;
      r.noteP("co2_threshold_discount", {{"Gkm", gates.partial}, {"Pct", 60}});
      rebate = true;
    }
  }
  // Only a diesel that got a rebate is flagged, because the open question touches the rebate and
  // not the base amount.
  if (rebate && in.Drivetrain == Drivetrain::Diesel) {
    r.note("diesel_particulate_unverified");
    r.downgrade();
  }
  return r;
}

void registerDisplacementCars(Registry& reg) {
  // Fixes the group and the basis for all entries here, so each call gives only what differs. The
  // basis stays "displacement" even though several of these rules tax electric cars on weight or
  // power.
  auto car = [&](const char* canton, int from, RuleFn fn, std::optional<Reform> reform, const char* source) {
    registerRule(reg, canton, "car",
                 {.from = from,
                  .basis = "displacement",
                  .reform = std::move(reform),
                  .source = source,
                  .fn = fn});
  };
  car("OW", 2020, owCar, std::nullopt,
      "Obwalden car tax: a car marketplace's tax calculator for the canton and the road traffic office's "
      "tariff (verified 2026-07-27)");
  car("NW", 2020, nwCar, std::nullopt,
      "Nidwalden car tax: a car marketplace's tax calculator for the canton, the road traffic office's tariff "
      "and cantonal law 651.3 (verified 2026-07-27)");
  car("GL", 2020, glCar,
      Reform{2027,
             "GL Gesetz über die Strassenverkehrsabgaben, ADOPTED unchanged by the Landsgemeinde on 2026-05-03 "
             "(Traktandum 7, «Die Vorlage wird unverändert angenommen»); planned in force 2027-01-01, exact "
             "date still to be set by the Regierungsrat. Replaces the tariff for EVERY vehicle group and "
             "abolishes the A–G bonus/malus outright (verified 2026-07-28)"},
      "Glarus car tax: cantonal tables of the motor-vehicle tax and the eco rebates (verified 2026-07-27); "
      "worked example 7,100 cm³ gives CHF 1,362; reform from 2027");
  // Year 0 marks a reform that is announced without a date.
  car("ZG", 2020, zgCar,
      Reform{0,
             "Zug: the cantonal road tax site announces a reform on weight and power, date not yet confirmed "
             "(verified 2026-07-27)"},
      "Zug car tax: a car marketplace's tax calculator and the cantonal road tax site (verified 2026-07-27); "
      "medium confidence; a reform on weight and power is pending");
  car("SH", 2020, shCar, std::nullopt,
      "Schaffhausen car tax: a car marketplace's tax calculator and cantonal law SGS 341 (verified "
      "2026-07-27); a reform was rejected in February 2025; worked example 1,968 cm³ gives CHF 264");
  car("SO", 2020, soCar,
      Reform{2027, "Solothurn: the cantonal site announces a model on weight and power from 2027 (verified "
                   "2026-07-27)"},
      "Solothurn car tax: cantonal motor-vehicle office and a car marketplace's tax calculator (verified "
      "2026-07-27); worked example 1,968 cm³ gives CHF 351; reform on weight and power from 2027");
  car("TG", 2023, tgCar, std::nullopt,
      "Thurgau car tax: road traffic office's tax calculator and bonus/malus page and a car marketplace's tax "
      "calculator (verified 2026-07-27); worked example 1,968 cm³ gives CHF 288");
  // Starting in 2018, this entry needs both electric tariffs in vsCar; its branch before 2025
  // serves 2018 to 2024.
  car("VS", 2018, vsCar, std::nullopt,
      "Valais car tax: statute RS 641.5 art. 5 para. 1 let. a no. 1 (combustion engines) and let. f no. 3 "
      "(electric), in force since 1 January 2018; checked against four reference vehicles of a motoring club "
      "(February 2026) (verified 2026-07-28); a car marketplace's calculator was set aside because it adds "
      "the 145 base to the 200 level and is off by CHF 179.50");
  car("GR", 2020, grCar,
      Reform{2027, "Graubünden: the cantonal site announces a model on weight and power from 2027 (verified "
                   "2026-07-27)"},
      "Graubünden car tax: cantonal tax tables and a car marketplace's tax calculator (verified 2026-07-27); "
      "medium confidence, exact brackets from the official tariff document; reform on weight and power from "
      "2027");
}

}  // namespace movantra::cantontax
