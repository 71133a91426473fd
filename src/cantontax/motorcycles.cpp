// Motorcycle rules (group "moto") of the 26 cantons.
#include <algorithm>
#include <cmath>
#include <span>

#include "cantontax/heavy.hpp"
#include "cantontax/checks.hpp"
#include "cantontax/rates.hpp"
#include "cantontax/registry.hpp"
#include "cantontax/tariffs.hpp"

namespace movantra::cantontax {

namespace {

// Each started 100 ccm above 300 adds 9, and the emission surcharge is a fixed 35. 650 ccm gives
// 34 + 4 × 9 = 70, plus 35, so 105. Zero-emission bikes leave before the displacement check, which
// would otherwise report a missing input they do not need.
Result zhMoto(const Inputs& in, int /*year*/) {
  Result r = startResult();
  if (IsZeroEmission(in.Drivetrain)) {
    r.noteP("ev_exempt_canton", {{"Canton", "ZH"}});
    return r;
  }
  checkDisplacement(r, in);
  double hubraum = 34;
  if (in.DisplacementCcm > 300) hubraum += 9 * std::ceil((in.DisplacementCcm - 300) / 100.0);
  r.component("hubraum", hubraum);
  r.component("co2_zuschlag", 35);
  // The surcharge does not depend on any input, so every bike that gets this far loses confidence.
  r.note("emission_category_assumed_worst");
  r.downgrade();
  double total = hubraum + 35;
  // The cap acts on the sum only; both components keep their uncapped values. It takes effect
  // above 3,900 ccm, where the 37th step brings the sum to 402.
  if (in.IsHistorical && total > 400) {
    r.noteP("veteran_cap_applied", {{"CHF", 400}});
    total = 400;
  }
  r.CHF = total;
  return r;
}

// Charges by the kilogram with two stacked electric reductions. At 300 kg a petrol bike pays 72;
// an electric one has a base of 36 and, inside the registration window, pays 0.4 × 36 = 14.40. The
// component holds the base after the halving but before the window discount. Only Elektro
// qualifies, so hydrogen pays the full rate.
Result beMoto(const Inputs& in, int year) {
  Result r = startResult();
  checkGross(r, in);
  double rate = 0.24;
  bool electric = in.Drivetrain == Drivetrain::Elektro;
  if (electric) {
    r.note("ev_halved_base");
    rate = 0.12;
  }
  // The same rate is still applied above 1,000 kg; only the note and the lower confidence show
  // that the amount is an extrapolation.
  if (in.GrossWeightKg > 1000) {
    r.note("above_statute_range");
    r.downgrade();
  }
  double gewicht = rate * in.GrossWeightKg;
  r.component("gewicht", gewicht);
  if (electric && withinYearsOfReg(in.FirstRegistration, year, 4)) {
    r.noteP("ev_extra_discount_window", {{"Pct", 60}, {"Years", 3}});
    r.CHF = 0.4 * gewicht;
  } else {
    r.CHF = gewicht;
  }
  return r;
}

// The whole number from roundHalfDown drives the price, so displacement acts in jumps. 650 ccm
// gives 3.31, rounded to 3, and 61 + 24 × 2 = 109. Values of 0 and 1 both cost the minimum of 61.
Result luMotoOld(const Inputs& in, int /*year*/) {
  Result r = startResult();
  checkDisplacement(r, in);
  double steuerPS = roundHalfDown(in.DisplacementCcm / 1000.0 * 5.093);
  r.component("steuer_ps", steuerPS);
  double hubraum = steuerPS > 1 ? 61 + 24 * (steuerPS - 1) : 61;
  return amount(std::move(r), "hubraum", hubraum);
}

// Power is rounded to whole kW before the 13 kW threshold is tested, so 13.4 kW still pays the
// minimum of 61. 35 kW gives 61 + 1.9 × 22 = 102.80. Inside the registration window a
// zero-emission bike pays a fifth of that, 20.56, while the component keeps the full figure.
Result luMoto(const Inputs& in, int year) {
  Result r = startResult();
  checkPower(r, in);
  double k = std::round(in.PowerKw);
  double leistung = k > 13 ? 61 + 1.9 * (k - 13) : 61;
  r.component("leistung", leistung);
  if (IsZeroEmission(in.Drivetrain) && withinYearsOfReg(in.FirstRegistration, year, 5)) {
    r.noteP("ev_fleet_share_discount", {{"Pct", 80}, {"Years", 5}});
    r.downgrade();
    r.CHF = leistung * (1 - 0.8);
  } else {
    r.CHF = leistung;
  }
  return r;
}

// Weight is first rounded up to the next 10 kg, then each 10 kg above 250 adds 7. 300 kg gives 40
// + 5 × 7 = 75, or 50 after the one-third discount.
Result urMoto(const Inputs& in, int /*year*/) {
  Result r = startResult();
  checkGross(r, in);
  double w = std::ceil(in.GrossWeightKg / 10.0) * 10;
  double c = 40;
  if (w > 250) c += 7 * std::ceil((w - 250) / 10);
  if (IsZeroEmission(in.Drivetrain)) {
    r.note("ev_discount_third");
    c = (c + c) / 3;
  }
  // The minimum comes after the discount, so a zero-emission bike cannot fall below 50 either. It
  // also lifts a 260 kg bike, whose formula gives 47.
  c = std::max(c, 50.0);
  // Rounds up to whole francs. The tiny subtraction keeps a floating-point trace just above a
  // whole number from costing an extra franc.
  return amount(std::move(r), "gewicht", std::ceil(c - 1e-9));
}

// The index of 0.75 applies to base and power part together, and rounding comes last: 35 kW gives
// (83 + 2 × 24) × 0.75 = 98.25, so 98. Up to 11 kW, or with unknown power, the result is 62.
// Drivetrain plays no part.
Result szMoto(const Inputs& in, int /*year*/) {
  Result r = startResult();
  checkPower(r, in);
  double k = std::ceil(in.PowerKw);
  double c = k > 11 ? 2 * (k - 11) : 0;
  return amount(std::move(r), "leistung", std::round((83 + c) * 0.75));
}

// The zero-emission flat amount returns before the displacement check, so no missing input is
// noted for it. The half-price window is for Hybrid alone; Phev pays the full band.
Result owMoto(const Inputs& in, int year) {
  Result r = startResult();
  if (IsZeroEmission(in.Drivetrain)) {
    r.noteP("ev_flat", {{"CHF", 50}});
    return amount(std::move(r), "grundpauschale", 50);
  }
  checkDisplacement(r, in);
  double hubraum = flatBracket(tariffs::kOWMoto, in.DisplacementCcm);
  r.component("hubraum", hubraum);
  if (in.Drivetrain == Drivetrain::Hybrid && withinYearsOfReg(in.FirstRegistration, year, 2)) {
    r.noteP("hybrid_discount_months", {{"Pct", 50}, {"Months", 24}});
    r.CHF = 0.5 * hubraum;
  } else {
    r.CHF = hubraum;
  }
  return r;
}

// A zero-emission bike runs through the displacement table as well and then pays a quarter of the
// band. Its displacement of 0 is expected, so it is neither noted nor held against the confidence.
// Gas shares that quarter, Hybrid pays half and Phev the full band.
Result nwMoto(const Inputs& in, int /*year*/) {
  Result r = startResult();
  bool zero = IsZeroEmission(in.Drivetrain);
  missing(r, in.DisplacementCcm < 1 && !zero, "displacement");
  double hubraum = flatBracket(tariffs::kNWMoto, in.DisplacementCcm);
  r.component("hubraum", hubraum);
  // Zero-emission bikes also carry the gas_discount note, since both cases share one branch and
  // one percentage.
  if (zero || in.Drivetrain == Drivetrain::Gas) {
    r.noteP("gas_discount", {{"Pct", 75}});
    r.CHF = 0.25 * hubraum;
  } else if (in.Drivetrain == Drivetrain::Hybrid) {
    r.noteP("hybrid_discount", {{"Pct", 50}});
    r.CHF = 0.5 * hubraum;
  } else {
    r.CHF = hubraum;
  }
  return r;
}

Result glMoto(const Inputs& in, int /*year*/) {
  Result r = startResult();
  if (IsZeroEmission(in.Drivetrain)) {
    r.noteP("ev_exempt_canton", {{"Canton", "GL"}});
    return r;
  }
  checkDisplacement(r, in);
  return amount(std::move(r), "hubraum", flatBracket(tariffs::kGLMoto, in.DisplacementCcm));
}

// Two tariffs in one: half of the weight tariff for zero-emission bikes, displacement for the
// others. The 200 is added here because zgWeightLadder leaves it out. The weight component is
// already halved, and both components stay unrounded while CHF is in whole francs.
Result zgMoto(const Inputs& in, int /*year*/) {
  Result r = startResult();
  if (IsZeroEmission(in.Drivetrain)) {
    checkGross(r, in);
    double g = 0.5 * (200 + zgWeightLadder(in.GrossWeightKg));
    r.noteP("ev_weight_based", {{"Pct", 50}});
    r.component("gewicht", g);
    r.CHF = std::max(40.0, std::round(g));
    return r;
  }
  checkDisplacement(r, in);
  double h = 30 + 0.115 * in.DisplacementCcm;
  r.component("hubraum", h);
  // 650 ccm gives 104.75, rounded to 105. The floor of 40 matters only for small engines: 50 ccm
  // computes to 35.75 and pays 40.
  r.CHF = std::max(40.0, std::round(h));
  return r;
}

// Shared by both tariff periods, which differ only in the band table passed in. A band of 100
// costs 70 for zero-emission bikes, 85 for Hybrid, Phev or Gas, and 100 otherwise; the component
// keeps the undiscounted band.
Result frMotoTax(std::span<const Band> tariff, const Inputs& in) {
  Result r = startResult();
  checkPower(r, in);
  double leistung = flatBracket(tariff, in.PowerKw);
  r.component("leistung", leistung);
  double b = 0;
  if (IsZeroEmission(in.Drivetrain))
    b = 0.30;
  else if (in.Drivetrain == Drivetrain::Hybrid || in.Drivetrain == Drivetrain::Phev || in.Drivetrain == Drivetrain::Gas)
    b = 0.15;
  // lround guards the percentage against a product just below a whole number, which a plain cast
  // would cut to the one beneath.
  if (b > 0)
    r.noteP("discount_drivetrain_efficiency", {{"Pct", static_cast<int64_t>(std::lround(100 * b))}, {"MaxPct", 60}});
  r.CHF = (1 - b) * leistung;
  return r;
}

Result frMotoOld(const Inputs& in, int /*year*/) { return frMotoTax(tariffs::kFRMoto2022, in); }
Result frMoto(const Inputs& in, int /*year*/) { return frMotoTax(tariffs::kFRMoto2025, in); }

// The table serves up to 699 ccm; above that each started 100 ccm adds 5 to 110. The count starts
// at 699, so 700 ccm is already one step, 115, and 800 ccm is two, 120. The division keeps its
// fraction because d is a double.
Result soMoto(const Inputs& in, int /*year*/) {
  Result r = startResult();
  if (IsZeroEmission(in.Drivetrain)) {
    r.noteP("ev_exempt_canton", {{"Canton", "SO"}});
    return r;
  }
  checkDisplacement(r, in);
  double d = in.DisplacementCcm;
  double chf = d <= 699 ? flatBracket(tariffs::kSOMoto, d) : 110 + 5 * std::ceil((d - 699) / 100);
  return amount(std::move(r), "hubraum", chf);
}

// Veteran status is tested first, so a historical bike pays 50 whatever its engine and needs no
// displacement. Otherwise each started 200 ccm above 200 adds 12: 650 ccm gives 58 + 3 × 12 = 94.
Result bsMoto(const Inputs& in, int /*year*/) {
  Result r = startResult();
  if (in.IsHistorical) {
    r.noteP("veteran_flat", {{"CHF", 50}});
    return amount(std::move(r), "veteran", 50);
  }
  checkDisplacement(r, in);
  double chf = 58;
  if (in.DisplacementCcm > 200) chf += 12 * std::ceil((in.DisplacementCcm - 200) / 200.0);
  return amount(std::move(r), "hubraum", chf);
}

// The per-kilogram rate is the one for 2026, yet it serves every year this rule covers. That is
// why the result starts at confidence 1 and the note names rate and year; a new annual rate has to
// be changed in the note and in the formula.
Result blMoto(const Inputs& in, int /*year*/) {
  Result r = startResult(1);
  r.noteP("rate_set_annually", {{"Rate", 0.333043}, {"Year", 2026}});
  if (in.IsHistorical) {
    r.noteP("veteran_flat", {{"CHF", 52}});
    return amount(std::move(r), "veteran", 52);
  }
  checkGross(r, in);
  double gewicht = 0.333043 * in.GrossWeightKg;
  r.component("gewicht", gewicht);
  // 300 kg gives 99.91, charged as 100; the component keeps the unrounded value.
  r.CHF = std::round(gewicht);
  return r;
}

// Each started 100 ccm above 250 adds 12, so 250 ccm pays 36, 251 ccm pays 48 and 650 ccm pays 84.
// The electric flat amount equals the lowest displacement amount.
Result shMoto(const Inputs& in, int /*year*/) {
  Result r = startResult();
  if (IsZeroEmission(in.Drivetrain)) {
    r.noteP("ev_flat", {{"CHF", 36}});
    return amount(std::move(r), "grundpauschale", 36);
  }
  checkDisplacement(r, in);
  double chf = 36;
  if (in.DisplacementCcm > 250) chf += 12 * std::ceil((in.DisplacementCcm - 250) / 100.0);
  return amount(std::move(r), "hubraum", chf);
}

// Each started 10 kg above 300 adds 9.45, without final rounding: 355 kg gives 105 + 6 × 9.45 =
// 161.70. No drivetrain discount is applied.
Result arMoto(const Inputs& in, int /*year*/) {
  Result r = startResult();
  checkGross(r, in);
  double chf = 105;
  if (in.GrossWeightKg > 300) chf += 9.45 * std::ceil((in.GrossWeightKg - 300) / 10.0);
  return amount(std::move(r), "gewicht", chf);
}

// Each started 10 kg above 250 adds 8, so 355 kg gives 60 + 11 × 8 = 148. The base of 60 already
// lies above the minimum of 25 that the rule's source text mentions, so no floor is coded.
Result aiMoto(const Inputs& in, int /*year*/) {
  Result r = startResult();
  checkGross(r, in);
  double chf = 60;
  if (in.GrossWeightKg > 250) chf += 8 * std::ceil((in.GrossWeightKg - 250) / 10.0);
  return amount(std::move(r), "gewicht", chf);
}

// Zero-emission bikes pay nothing inside the registration window and half afterwards. The
// component holds the full weight tax in both cases, so it does not add up to CHF.
Result sgMotoOld(const Inputs& in, int year) {
  Result r = startResult();
  checkGross(r, in);
  double gewicht = degressiveSlabsRounded(0, in.GrossWeightKg, 1000, 270, 0.88);
  r.component("gewicht", gewicht);
  if (IsZeroEmission(in.Drivetrain)) {
    if (withinYearsOfReg(in.FirstRegistration, year, 4)) {
      r.noteP("ev_exempt_window", {{"Years", 3}});
      r.CHF = 0;
    } else {
      r.note("ev_halved_base");
      r.CHF = 0.5 * gewicht;
    }
    return r;
  }
  r.CHF = gewicht;
  return r;
}

// Weight and power are summed before rounding: 300 kg and 50 kW give 54.60 + 63.50 = 118.10, so
// 118. Either input may be missing; its part is then 0 and the other still counts.
Result sgMoto(const Inputs& in, int year) {
  Result r = startResult();
  checkGross(r, in);
  checkPower(r, in);
  double gewicht = in.GrossWeightKg * 182.0 / 1000;
  double leistung = 1.27 * in.PowerKw;
  r.component("gewicht", gewicht);
  r.component("leistung", leistung);
  double total = std::round(gewicht + leistung);
  if (IsZeroEmission(in.Drivetrain) && withinYearsOfReg(in.FirstRegistration, year, 4)) {
    // The discount works on the already rounded total and is rounded again, so the order matters:
    // 117.60 becomes 118, then 88.50, then 89, whereas rounding once would give 88.
    total = std::round(0.75 * total);
    r.noteP("ev_discount_after_years", {{"Pct", 25}, {"Years", 4}});
  }
  r.CHF = total;
  return r;
}

// Zero-emission bikes are reported as not computable, not as exempt; confidence 0 is what tells
// the two apart, so it must be set before returning.
Result grMoto(const Inputs& in, int /*year*/) {
  Result r = startResult();
  if (IsZeroEmission(in.Drivetrain)) {
    r.note("no_rule_drivetrain");
    r.Confidence = 0;
    return r;
  }
  checkDisplacement(r, in);
  // Steps count from zero here, without a base amount: 650 ccm is four started units, 226.80. A
  // missing displacement therefore yields 0. The cap of 3,000 below limits CHF but not the
  // component.
  double hubraum = 56.7 * std::ceil(in.DisplacementCcm / 196.35);
  r.component("hubraum", hubraum);
  r.CHF = std::min(hubraum, 3000.0);
  return r;
}

// Prices the unrounded s in steps. Below 1 it costs 36 and below 1.5 it costs 54.
Result agMotoOld(const Inputs& in, int /*year*/) {
  Result r = startResult(1);
  r.note("tariff_brackets_medium_confidence");
  checkDisplacement(r, in);
  double s = 5.093 * in.DisplacementCcm / 1000;
  r.component("steuer_ps", s);
  // The offset of 1.49 places the next steps at half units: 1.5 gives 66 and 2.5 gives 78. 650 ccm
  // yields s = 3.31, two steps and 78.
  double chf = s < 1 ? 36 : s < 1.5 ? 54 : 54 + 12 * std::ceil(s - 1.49);
  return amount(std::move(r), "hubraum", chf);
}

// Each part has a base of 25 and a free allowance of 330 kg or 12 kW. 480 kg and 45 kW give 55 +
// 41.50 = 96.50, rounded to 97, which matches the worked example in the rule's source text.
// Without max() a light or weak bike would fall below the bases.
Result agMoto(const Inputs& in, int /*year*/) {
  Result r = startResult();
  checkGross(r, in);
  checkPower(r, in);
  double w = in.GrossWeightKg;
  if (in.Drivetrain == Drivetrain::Elektro) {
    r.noteP("ev_weight_power_discount", {{"WeightPct", 20}, {"PowerPct", 0}});
    // The reduction applies to the weight before the 330 kg allowance is taken off, so it saves
    // more than 20 % of the weight charge above the base. For 480 kg the weight part drops from 55
    // to 35.80.
    w = 0.8 * in.GrossWeightKg;
  } else if (in.Drivetrain == Drivetrain::Wasserstoff) {
    // Hydrogen pays the full weight and power parts; the note and lower confidence mark the open
    // question.
    r.note("hydrogen_discount_unverified");
    r.downgrade();
  }
  double gewicht = 25 + 0.2 * std::max(0.0, w - 330);
  double leistung = 25 + 0.5 * std::max(0.0, in.PowerKw - 12);
  r.component("gewicht", gewicht);
  r.component("leistung", leistung);
  r.CHF = std::round(gewicht + leistung);
  return r;
}

// Two steps only: up to and including 200 ccm costs 48, anything larger 60.
Result tgMoto(const Inputs& in, int /*year*/) {
  Result r = startResult();
  if (IsZeroEmission(in.Drivetrain)) {
    r.noteP("ev_flat", {{"CHF", 30}});
    return amount(std::move(r), "grundpauschale", 30);
  }
  checkDisplacement(r, in);
  return amount(std::move(r), "hubraum", in.DisplacementCcm > 200 ? 60 : 48);
}

// A linear formula without rounding or threshold: 35 kW gives 52 + 63 = 115. Electric bikes pay
// the same, and the veteran amount needs no power figure.
Result tiMoto(const Inputs& in, int /*year*/) {
  Result r = startResult();
  if (in.IsHistorical) {
    r.noteP("veteran_flat", {{"CHF", 90}});
    return amount(std::move(r), "veteran", 90);
  }
  checkPower(r, in);
  return amount(std::move(r), "leistung", 52 + 1.8 * in.PowerKw);
}

// Both lower limits are inclusive: 50 ccm pays 65 and 100 ccm pays 87. From there each started 100
// ccm adds 22, so 101 ccm pays 109 and 650 ccm pays 87 + 6 × 22 = 219.
Result vdMoto(const Inputs& in, int /*year*/) {
  Result r = startResult();
  if (IsZeroEmission(in.Drivetrain)) {
    r.noteP("ev_flat", {{"CHF", 13}});
    return amount(std::move(r), "grundpauschale", 13);
  }
  checkDisplacement(r, in);
  double d = in.DisplacementCcm;
  double chf = d <= 50 ? 65 : d <= 100 ? 87 : 87 + 22 * std::ceil((d - 100) / 100);
  return amount(std::move(r), "hubraum", chf);
}

Result vsMoto(const Inputs& in, int /*year*/) {
  Result r = startResult();
  if (IsZeroEmission(in.Drivetrain)) {
    r.noteP("ev_flat", {{"CHF", 35}});
    return amount(std::move(r), "grundpauschale", 35);
  }
  checkDisplacement(r, in);
  return amount(std::move(r), "hubraum", flatBracket(tariffs::kVSMoto, in.DisplacementCcm));
}

// Gas gets 20 % off, but never below the base of 139. At 650 ccm the discounted 137.20 is lifted
// to 139, and only above 695 ccm does the full reduction come through. The note states 20 % in
// both cases.
Result neMoto(const Inputs& in, int /*year*/) {
  Result r = startResult();
  if (IsZeroEmission(in.Drivetrain)) {
    r.noteP("ev_flat", {{"CHF", 139.0}});
    return amount(std::move(r), "grundpauschale", 139);
  }
  checkDisplacement(r, in);
  double hubraum = 139 + 0.05 * in.DisplacementCcm;
  r.component("hubraum", hubraum);
  if (in.Drivetrain == Drivetrain::Gas) {
    r.CHF = std::max(139.0, 0.8 * hubraum);
    r.noteP("gas_discount", {{"Pct", 20}});
  } else {
    r.CHF = hubraum;
  }
  return r;
}

// Falls back from power to displacement: 600 ccm counts as 33 kW, with a note and lower
// confidence. With neither known, the missing input is noted and the base of 27.50 remains.
Result geMoto(const Inputs& in, int year) {
  Result r = startResult();
  double power = in.PowerKw;
  if (power <= 0) {
    if (in.DisplacementCcm < 1) {
      r.noteMissing("power");
      r.downgrade();
    } else {
      r.noteP("ge_power_from_displacement", {{"Rate", 0.055}});
      power = 0.055 * in.DisplacementCcm;
      r.downgrade();
    }
  }
  // Two step widths at the same price of 4.40: single started kW between 2 and 20, then started
  // blocks of 5 kW. 50 kW gives 18 + 6 steps and 27.50 + 24 × 4.40 = 133.10.
  double b = std::ceil(std::max(0.0, std::min(power, 20.0) - 2));
  double c = std::ceil(std::max(0.0, power - 20) / 5);
  double leistung = 27.5 + 4.4 * b + 4.4 * c;
  r.component("leistung", leistung);
  if (year >= 2025 && IsZeroEmission(in.Drivetrain)) {
    r.noteP("ev_discount_after_years", {{"Pct", 50}, {"Years", 0}});
    r.CHF = 0.5 * leistung;
  } else {
    r.CHF = leistung;
  }
  return r;
}

// Starts at confidence 1 because the treatment of weights below one tonne is open, and motorcycles
// fall in that range. Zero-emission and gas bikes share the half rate and the gas_discount note;
// the component keeps the full weight tax.
Result juMoto(const Inputs& in, int /*year*/) {
  Result r = startResult(1);
  r.note("sub_tonne_proration_unverified");
  checkGross(r, in);
  double gewicht = degressiveSlabsRounded(0, in.GrossWeightKg, 1000, 348, 0.86);
  r.component("gewicht", gewicht);
  if (IsZeroEmission(in.Drivetrain) || in.Drivetrain == Drivetrain::Gas) {
    r.noteP("gas_discount", {{"Pct", 50}});
    r.CHF = 0.5 * gewicht;
  } else {
    r.CHF = gewicht;
  }
  return r;
}

// Fixes the group key to "moto", the same word annualTax looks up and applyPSVA tests to keep the
// federal fee off motorcycles.
void moto(Registry& reg, const char* canton, Rule rule) { registerRule(reg, canton, "moto", std::move(rule)); }

}  // namespace

// Ties each rule function to its canton and years. When a tariff changes, the old row gets an end
// year and the new one starts the year after, as for LU in 2024 and 2025. A gap would make
// annualTax answer no_rule_year, and an overlap would let the earlier match win.
void registerMotorcycles(Registry& reg) {
  moto(reg, "ZH", {.from = 2014, .basis = "displacement_euro",
                   .source = "ZH VAG Anhang Ziff. 3 with VAV § 17 and § 18; cross-checked band by band against the "
                             "canton's printed table (verified 2026-07-28)",
                   .fn = zhMoto});
  moto(reg, "BE", {.from = 2013, .basis = "weight",
                   .source = "BE BSFG Art. 9 Abs. 1 (there is no degressive clause) with Art. 11 and 12a for electric "
                             "vehicles, identical in the 2013 and the current versions (verified 2026-07-28)",
                   .fn = beMoto});
  moto(reg, "LU", {.from = 2017, .to = 2024, .basis = "displacement",
                   .source = "LU SRL 776 § 12 Abs. 1 lit. a + § 13 Abs. 1 lit. b, historical versions in force "
                             "01.03.2017–31.12.2024 (verified 2026-07-28)",
                   .fn = luMotoOld});
  moto(reg, "LU", {.from = 2025, .basis = "power",
                   .source = "LU SRL 776 § 12 Abs. 1 lit. b + § 13 Abs. 1 lit. b, current (verified 2026-07-28)",
                   .fn = luMoto});
  moto(reg, "UR", {.from = 1998, .basis = "weight",
                   .source = "UR Verordnung über die Motorfahrzeugsteuern Art. 1 Abs. 2 lit. e + Abs. 4/5/6, confirmed "
                             "by the canton's own tariff spreadsheet (verified 2026-07-28)",
                   .fn = urMoto});
  moto(reg, "SZ", {.from = 2020, .basis = "power",
                   .source = "SZ SRSZ 782.300 § 10 + § 9a (Steuerindex 0.75) + § 7 Abs. 4; matches the canton's "
                             "steuerrechner2.js exactly (verified 2026-07-28)",
                   .fn = szMoto});
  moto(reg, "OW", {.from = 2020, .basis = "displacement",
                   .source = "OW GDB 771.2 Anhang Ziff. 1.3 (ICE) and Ziff. 6.5 (electric flat 50) (verified 2026-07-28)",
                   .fn = owMoto});
  moto(reg, "NW", {.from = 2020, .basis = "displacement",
                   .source = "NW NG 651.3 Anhang Art. A1-1 Ziff. 2 + A1-4 Ziff. 1/2 (verified 2026-07-28)",
                   .fn = nwMoto});
  // No row follows the end year, so a query for 2027 gets no_rule_year, not the old displacement
  // tariff. The reform entry makes results up to 2026 carry ReformPending and the year 2027.
  moto(reg, "GL", {.from = 2020, .to = 2026, .basis = "displacement",
                   .reform = Reform{2027, "GL StrVAG Art. 21, adopted by the Landsgemeinde 2026-05-03, moves "
                                          "motorcycles from displacement to power"},
                   .source = "GL VO VII D/11/2 Anhang Art. A1-1 Ziff. 14 + VStRV Art. 3 Abs. 2 (electric exempt); "
                             "unchanged since 01.01.1993 (verified 2026-07-28)",
                   .fn = glMoto});
  moto(reg, "ZG", {.from = 2020, .basis = "displacement",
                   .source = "ZG BGS 751.22 § 11 + § 14 Abs. 4 (min 40) + § 7 Abs. 2 (whole francs); verified against "
                             "the canton's calculator (verified 2026-07-28)",
                   .fn = zgMoto});
  moto(reg, "FR", {.from = 2022, .to = 2024, .basis = "power",
                   .source = "FR LIVAR 635.4.1 Annexe 1 ch. 6, version in force 01.01.2022–31.12.2024 (verified "
                             "2026-07-28)",
                   .fn = frMotoOld});
  moto(reg, "FR", {.from = 2025, .basis = "power",
                   .source = "FR LIVAR 635.4.1 Annexe 1 ch. 6 as re-indexed with effect 01.01.2025 + Art. 11 al. 2 "
                             "reductions (verified 2026-07-28)",
                   .fn = frMoto});
  moto(reg, "SO", {.from = 2023, .basis = "displacement",
                   .source = "SO BGS 614.62 § 27 (base column; the printed 15 % column lapsed 01.01.2023) + § 19ter "
                             "(electric exempt) (verified 2026-07-28)",
                   .fn = soMoto});
  moto(reg, "BS", {.from = 2018, .basis = "displacement",
                   .source = "BS SG 650.500 Anhang zu § 2 Ziff. 2 (Fassung GRB 11.01.2017, in force 01.01.2018) + "
                             "Ziff. 13 lit. b (veteran 50) (verified 2026-07-28)",
                   .fn = bsMoto});
  moto(reg, "BL", {.from = 2014, .basis = "weight",
                   .source = "BL MFK information sheet 2026, item 1.2 (motorcycles 0.333043 CHF/kg), and the canton's "
                             "page on the 2026 flat taxes (veteran 52); SGS 341 § 7 unamended since 01.01.2014 "
                             "(verified 2026-07-28)",
                   .fn = blMoto});
  moto(reg, "SH", {.from = 2020, .basis = "displacement",
                   .source = "SH SHR 645.100 Art. 3 Abs. 1 Ziff. 2 + the STVA sheet «Verkehrssteuern Motorräder "
                             "(Hubraumsteuer)», which also prints the electric flat 36 (verified 2026-07-28)",
                   .fn = shMoto});
  moto(reg, "AR", {.from = 2020, .basis = "weight",
                   .source = "AR tariff Ziff. 2, verified end-to-end against the canton's official calculator "
                             "(verified 2026-07-28)",
                   .fn = arMoto});
  moto(reg, "AI", {.from = 2020, .basis = "weight",
                   .source = "AI tariff Ziff. 1 + Art. 4 Abs. 3 EG SVG (min 25), verified against the canton's "
                             "official calculator (verified 2026-07-28)",
                   .fn = aiMoto});
  moto(reg, "SG", {.from = 2020, .to = 2025, .basis = "weight",
                   .source = "SG StVG Art. 11 Abs. 2 (2018 version) – a motorcycle is not a leichter Motorwagen, so it "
                             "took the degressive schedule, not the 0.26/kg car rate + Art. 12ter for electric "
                             "(verified 2026-07-28)",
                   .fn = sgMotoOld});
  moto(reg, "SG", {.from = 2026, .basis = "weight_power",
                   .source = "SG StVG Art. 11 Abs. 1 «Für Personenwagen und Motorräder» + SVAV Art. 2; verified "
                             "against the canton's own tax-calculator API, category 18 (verified 2026-07-28)",
                   .fn = sgMoto});
  moto(reg, "GR", {.from = 2020, .basis = "displacement",
                   .source = "GR VO 870.120 Art. 1 Ziff. 6 «Motorräder und Kleinmotorräder je angebrochene 196.35 "
                             "ccm: Fr. 56.70» (verified 2026-07-28)",
                   .fn = grMoto});
  // The provisional flag makes annualTax cap the confidence at 1, whatever the rule function
  // returns; the 2026 row below does not carry it.
  moto(reg, "AG", {.from = 2020, .to = 2025, .basis = "displacement", .provisional = true,
                   .source = "AG Strassengesetz 1969 § 8 Abs. 2 lit. b + Dekret 755.110 § 3; the bracket wording and "
                             "the rounding rule contradict each other and the STVA's actual practice could not be "
                             "established (verified 2026-07-28)",
                   .fn = agMotoOld});
  moto(reg, "AG", {.from = 2026, .basis = "weight_power",
                   .source = "AG VStG § 5, with the canton's own worked example (480 kg / 45 kW → 97) (verified "
                             "2026-07-28)",
                   .fn = agMoto});
  moto(reg, "TG", {.from = 2020, .basis = "displacement",
                   .source = "TG § 7 Ziff. 1 (two flat steps) + § 9 Ziff. 2 (electric flat 30); confirmed in the "
                             "canton's own calculator JS (verified 2026-07-28)",
                   .fn = tgMoto});
  moto(reg, "TI", {.from = 2020, .basis = "power",
                   .source = "TI RL 446 Art. 1 cpv. 1 lit. c «fr. 52.-- + (1,80 x potenza (kw DIN))» + lit. f "
                             "(veteran 90); confirmed by the canton's calculator (verified 2026-07-28)",
                   .fn = tiMoto});
  moto(reg, "VD", {.from = 2024, .basis = "displacement",
                   .source = "VD LTVB annexe let. D + art. 6 al. 3 lit. b (electric forfait 13); LTVB art. 7 limits the "
                             "CO2 bonus/malus to cars, so none applies (verified 2026-07-28)",
                   .fn = vdMoto});
  moto(reg, "VS", {.from = 2018, .basis = "displacement",
                   .source = "VS RS 641.5 art. 5 al. 1 lit. b ch. 2 (three flat bands) + lit. f ch. 1 (electric flat "
                             "35); unchanged across the 2018, 2020 and 2025 versions (verified 2026-07-28)",
                   .fn = vsMoto});
  moto(reg, "NE", {.from = 2020, .basis = "displacement",
                   .source = "NE RSN 761.20 Annexe 1 genre 60 «139.00 + Cylindrée * 0.05»; byte-identical across six "
                             "archived versions since 2014 (verified 2026-07-28)",
                   .fn = neMoto});
  moto(reg, "GE", {.from = 2020, .basis = "power",
                   .source = "GE LCP art. 418 + RACV billed amounts (dès 2020) + RDLCP art. 31 (0.055 kW/cm³ when power "
                             "is unknown); art. 418 al. 4 EV bonus from 01.01.2025 (verified 2026-07-28)",
                   .fn = geMoto});
  moto(reg, "JU", {.from = 2020, .basis = "weight", .provisional = true,
                   .source = "JU RSJU 741.611 art. 8 (full base tax, degressive from 348/t) + art. 10 (−50 % "
                             "electric/gas/hydrogen); whether art. 8 al. 2 prorates within the first tonne is "
                             "undecided by the text and changes a motorcycle ~3x (verified 2026-07-28)",
                   .fn = juMoto});
}

}  // namespace movantra::cantontax
