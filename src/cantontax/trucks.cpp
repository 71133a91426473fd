// Truck rules (group "truck") of the 26 cantons: lorries and articulated
// tractor units. The engine adds no federal flat fee to a truck.
#include <algorithm>
#include <cmath>
#include <span>

#include "cantontax/checks.hpp"
#include "cantontax/heavy.hpp"
#include "cantontax/rates.hpp"
#include "cantontax/registry.hpp"
#include "cantontax/tariffs.hpp"

namespace movantra::cantontax {

namespace {

// Adds a weight part and an emission part, then caps the sum for veterans. Zero-emission trucks
// leave before either part is computed, so their weight is not checked.
Result zhTruck(const Inputs& in, int year) {
  Result r = startResult();
  if (IsZeroEmission(in.Drivetrain)) {
    r.noteP("ev_exempt_canton", {{"Canton", "ZH"}});
    return r;
  }
  checkGross(r, in);
  // Up to 4,000 kg the part is 254, then each started 500 kg adds 35. 18,000 kg gives 254 + 28 *
  // 35 = 1,234, and with the lower emission part the total is 1,534.
  double gewicht = 254 + perStartedUnit(in.GrossWeightKg, 4000, 500, 35);
  r.component("gewicht", gewicht);
  double category = 300;
  if (in.EuroClass < 6) {
    category = 900;
    // Class 0 is handled as unknown: it is charged like the worst class, and the downgrade shows
    // that this was assumed. Classes 4 and 5 also pay 900 in years before 2025, but there the
    // doubt concerns the tariff of that year and not the vehicle.
    if (in.EuroClass == 0) {
      r.note("emission_category_assumed_worst");
      r.downgrade();
    } else if ((in.EuroClass == 4 || in.EuroClass == 5) && year < 2025) {
      r.note("tariff_year_unverified");
      r.downgrade();
    }
  }
  r.component("co2_zuschlag", category);
  r.CHF = gewicht + category;
  // The cap changes CHF alone. The components keep their full amounts, so for a capped veteran
  // they add up to more than the tax.
  if (in.IsHistorical && r.CHF > 400) {
    r.noteP("veteran_cap_applied", {{"CHF", 400}});
    r.CHF = 400;
  }
  return r;
}

Result beTruck(const Inputs& in, int year) {
  Result r = startResult();
  checkGross(r, in);
  bool electric = in.Drivetrain == Drivetrain::Elektro;
  // Each later tonne is derived from the first, so halving this one value halves the whole
  // schedule. For 2,000 kg it is 240 + 206.40 = 446.40, and 223.20 for an electric truck.
  double first = 240;
  if (electric) {
    first = 120;
    r.note("ev_halved_base");
  }
  double gewicht = degressiveSlabsRounded(4, in.GrossWeightKg, 1000, first, 0.86);
  r.component("gewicht", gewicht);
  // The window reduction comes on top of the halved base: the 223.20 of the 2,000 kg example falls
  // to 0.4 * 223.20 = 89.28. The component still shows the amount before this reduction.
  if (electric && withinYearsOfReg(in.FirstRegistration, year, 4)) {
    r.noteP("ev_extra_discount_window", {{"Pct", 60}, {"Years", 3}});
    r.CHF = 0.4 * gewicht;
  } else {
    r.CHF = gewicht;
  }
  return r;
}

Result luTruck(const Inputs& in, int /*year*/) {
  Result r = startResult();
  checkGross(r, in);
  // r is moved into amount and must be assigned back before the note below is added to it.
  r = amount(std::move(r), "gewicht", luWeightBand(in.GrossWeightKg));
  // The table ends at 40 t. A heavier truck still gets whatever luWeightBand returns, and the note
  // says that the tariff does not reach that far.
  if (in.GrossWeightKg > 40000) r.note("above_statute_range");
  return r;
}

Result urTruck(const Inputs& in, int /*year*/) {
  Result r = startResult();
  checkGross(r, in);
  // One unit is a started 100 kg: 18,000 kg gives 180 * 10.60 = 1,908. The divisor 100.0 forces a
  // floating-point division, without which a started unit would be lost.
  double a = 10.60 * std::ceil(in.GrossWeightKg / 100.0);
  if (in.IsTractorUnit) {
    // Replaces the figure above instead of adding to it: one franc per started 10 kg, so 1,800 for
    // 18,000 kg.
    a = std::ceil(in.GrossWeightKg / 10.0);
    r.note("tractor_unit_rate");
  }
  if (IsZeroEmission(in.Drivetrain)) {
    r.note("ev_discount_third");
    // a is a double, so the third is taken exactly enough for the final rounding: 1,908 becomes
    // 1,272. It applies to either rate, which is why it stands after the tractor test.
    a = a * 2 / 3;
  }
  // Rounding up and the floor of 50 come after the discount, so a discounted truck pays at least
  // 50 too.
  return amount(std::move(r), "gewicht", std::max(50.0, ceilFranc(a)));
}

Result szTruck(const Inputs& in, int /*year*/) {
  Result r = startResult();
  checkGross(r, in);
  // The full schedule times 0.75, where szTrailer takes a share of the same schedule. If that
  // factor changes, both rules have to change.
  return amount(std::move(r), "gewicht", std::max(30.0, std::round(0.75 * szWeightSchedule(in.GrossWeightKg))));
}

Result owTruck(const Inputs& in, int year) {
  // Tractor units are turned away before anything else, zero-emission ones included, because the
  // tariff goes by the train weight, which this rule does not have.
  if (in.IsTractorUnit) return tractorNotComputable("train_weight");
  Result r = startResult();
  // The flat amount depends on no measure, so it is returned before displacement and payload are
  // looked at.
  if (IsZeroEmission(in.Drivetrain)) {
    r.noteP("ev_flat", {{"CHF", 300}});
    return amount(std::move(r), "grundpauschale", 300);
  }
  missing(r, in.DisplacementCcm < 1, "displacement");
  // 149 covers the first 800 cm³ and each started 100 cm³ above that adds 9. An engine of 10,000
  // cm³ gives 149 + 92 * 9 = 977.
  double total = 149 + perStartedUnit(in.DisplacementCcm, 800, 100, 9);
  r.component("hubraum", total);
  double p = payload(r, in);
  if (p > 1000) {
    // Payload up to 1,000 kg costs nothing extra, up to 3,000 kg the table applies, and above that
    // 215 grows by 35 per started 500 kg. 8,000 kg adds 215 + 10 * 35 = 565, which brings the 977
    // of the example above to 1,542.
    double nutzlast = p <= 3000 ? flatBracket(tariffs::kOWTruckPayload, p) : 215 + perStartedUnit(p, 3000, 500, 35);
    r.component("nutzlast", nutzlast);
    total += nutzlast;
  }
  // The reductions need both a recent registration and the right drive, and they apply to
  // displacement and payload parts together. From 1,542 a gas truck pays 30 %, or 462.60, and a
  // hybrid half, or 771.
  bool window = withinYearsOfReg(in.FirstRegistration, year, 2);
  if (window && in.Drivetrain == Drivetrain::Gas) {
    r.noteP("gas_discount_months", {{"Pct", 70}, {"Months", 24}});
    r.CHF = 0.3 * total;
  } else if (window && in.Drivetrain == Drivetrain::Hybrid) {
    r.noteP("hybrid_discount_months", {{"Pct", 50}, {"Months", 24}});
    r.CHF = 0.5 * total;
  } else {
    r.CHF = total;
  }
  return r;
}

Result nwTruck(const Inputs& in, int /*year*/) {
  if (in.IsTractorUnit) return tractorNotComputable("train_weight");
  Result r = startResult();
  checkGross(r, in);
  double gewicht = nwWeightTable(in.GrossWeightKg);
  r.component("gewicht", gewicht);
  // Zero-emission and gas drives share one reduction and one note, so the gas note can appear on
  // an electric truck. The component keeps the full table amount in each case.
  if (IsZeroEmission(in.Drivetrain) || in.Drivetrain == Drivetrain::Gas) {
    r.noteP("gas_discount", {{"Pct", 75}});
    r.CHF = 0.25 * gewicht;
  } else if (in.Drivetrain == Drivetrain::Hybrid) {
    r.noteP("hybrid_discount", {{"Pct", 50}});
    r.CHF = 0.5 * gewicht;
  } else {
    r.CHF = gewicht;
  }
  return r;
}

// Glarus payload tariff: base plus step per started 500 kg above 1,500 kg.
Result glTruckTax(const Inputs& in, double base, double step, bool electricExempt) {
  Result r = startResult();
  // Hydrogen is exempt in both periods, while battery-electric is exempt only if the caller says
  // so. The older period passes true; the newer one passes false and grants a discount of its own.
  bool exempt = in.Drivetrain == Drivetrain::Wasserstoff || (electricExempt && in.Drivetrain == Drivetrain::Elektro);
  if (exempt) {
    r.noteP("ev_exempt_canton", {{"Canton", "GL"}});
    return r;
  }
  double p = payload(r, in);
  // With the newer values of 500 and 110, a payload of 10,000 kg gives 500 + 17 * 110 = 2,370.
  return amount(std::move(r), "nutzlast", base + perStartedUnit(p, 1500, 500, step));
}

Result glTruckOld(const Inputs& in, int /*year*/) {
  if (in.IsTractorUnit) return tractorNotComputable("fifth_wheel_load");
  return glTruckTax(in, 420, 95, true);
}

Result glTruck(const Inputs& in, int year) {
  // Unlike in the older period, a tractor unit can be computed here. It pays 110 per started 500
  // kg from the first kilogram, without the base of 500 and the 1,500 kg that base covers: 7,300
  // kg costs 15 * 110 = 1,650.
  if (in.IsTractorUnit) {
    Result r = startResult();
    double p = payload(r, in);
    double nutzlast = p <= 0 ? 0 : 110 * std::ceil(p / 500);
    r.note("tractor_unit_rate");
    return amount(std::move(r), "nutzlast", nutzlast);
  }
  Result r = glTruckTax(in, 500, 110, false);
  // Works on the finished result, so just CHF falls while the component keeps the full amount.
  // 2,370 becomes 1,777.50, and 2030 itself still counts.
  if (in.Drivetrain == Drivetrain::Elektro && year <= 2030) {
    r.CHF *= 0.75;
    r.noteP("ev_discount_until_year", {{"Pct", 25}, {"Year", 2030}});
  }
  return r;
}

Result zgTruck(const Inputs& in, int /*year*/) {
  if (in.IsTractorUnit) return tractorNotComputable("train_weight");
  Result r = startResult();
  checkGross(r, in);
  // The full amount of which zgTrailer takes half; the rounding to whole francs is applied to the
  // sum of 200 and the ladder.
  return amount(std::move(r), "gewicht", std::max(40.0, std::round(200 + zgWeightLadder(in.GrossWeightKg))));
}

Result frTruckTax(const Inputs& in, std::span<const Band> bands) {
  Result r = startResult();
  checkGross(r, in);
  // The table starts above 3,500 kg, so a lighter truck is priced with a warning and a downgrade.
  // The lower limit of 1 keeps a weight of zero out of this branch, as that case is left to
  // checkGross.
  if (in.GrossWeightKg >= 1 && in.GrossWeightKg <= 3500) {
    r.note("above_statute_range");
    r.downgrade();
  }
  return amount(std::move(r), "gewicht", flatBracket(bands, in.GrossWeightKg));
}

Result frTruckOld(const Inputs& in, int /*year*/) { return frTruckTax(in, tariffs::kFRTruck2022); }
Result frTruck(const Inputs& in, int /*year*/) { return frTruckTax(in, tariffs::kFRTruck2025); }

Result soTruck(const Inputs& in, int /*year*/) {
  // Evaluated before the tractor test, because an exempt tractor unit has a known tax of nothing
  // and needs no fifth-wheel load.
  bool zero = IsZeroEmission(in.Drivetrain);
  if (in.IsTractorUnit && !zero) return tractorNotComputable("fifth_wheel_load");
  Result r = startResult();
  if (zero) {
    r.noteP("ev_exempt_canton", {{"Canton", "SO"}});
    return r;
  }
  double p = payload(r, in);
  // The first 500 kg are covered by 165. At 6,000 kg 11 steps of 110 have brought the tax to
  // 1,375, and from there each started 500 kg costs just 44.
  return amount(std::move(r), "nutzlast", 165 + started(p, 500, 500, 110, 6000) + started(p, 6000, 500, 44));
}

Result bsTruck(const Inputs& in, int /*year*/) {
  if (in.IsTractorUnit) return tractorNotComputable("train_weight");
  Result r = startResult();
  double p = payload(r, in);
  // A started step counts in full: 10,200 kg lies 7,200 kg above the base, which makes 15 steps
  // and 736 + 1,650 = 2,386.
  return amount(std::move(r), "nutzlast", 736 + perStartedUnit(p, 3000, 500, 110));
}

Result blTruck(const Inputs& in, int /*year*/) {
  Result r = startResult();
  checkGross(r, in);
  double rate = 0.121564;
  // Tractor units use the same formula with a higher rate, so the rate has to be settled before
  // the note reports it.
  if (in.IsTractorUnit) {
    rate = 0.191617;
    r.note("tractor_unit_rate");
  }
  r.noteP("rate_set_annually", {{"Rate", rate}, {"Year", 2026}});
  double gewicht = in.GrossWeightKg * rate;
  r.component("gewicht", gewicht);
  double a = gewicht;
  // The discount applies to the unrounded amount and rounding comes last. 18,000 kg gives
  // 2,188.15, less a quarter 1,641.11, charged as 1,641; the component stays at 2,188.15.
  if (in.EuroClass >= 6) {
    r.noteP("euro_discount", {{"Euro", 6}, {"Pct", 25}});
    a *= 0.75;
  }
  r.CHF = std::round(a);
  return r;
}

Result shTruck(const Inputs& in, int /*year*/) {
  Result r = startResult();
  double p = payload(r, in);
  // Two slabs that meet at 10,000 kg, where 17 steps of 60 have brought 300 to 1,320. A payload of
  // 17,000 kg adds 14 * 72 and gives 2,328, the figure the source text below cites.
  double nutzlast = std::floor(300 + started(p, 1500, 500, 60, 10000) + started(p, 10000, 500, 72));
  return amount(std::move(r), "nutzlast", nutzlast);
}

Result arTruck(const Inputs& in, int /*year*/) {
  Result r = startResult();
  checkGross(r, in);
  double g = in.GrossWeightKg;
  // The ladder that arTrailer halves, here without a weight cap. 3,500 kg gives 132 + 300 * 2.10 =
  // 762, and 18,000 kg adds 145 * 8.95 to make 2,059.75.
  return amount(std::move(r), "gewicht", 132 + started(g, 500, 10, 2.10, 3500) + started(g, 3500, 100, 8.95));
}

Result aiTruck(const Inputs& in, int /*year*/) {
  Result r = startResult();
  checkGross(r, in);
  double g = in.GrossWeightKg;
  double a = 200 + started(g, 1000, 10, 3, 2000) + started(g, 2000, 10, 0.90);
  // The ceiling comes after the rounding up. As 2,000 kg already cost 500 and each started 10 kg
  // above adds 0.90, it takes effect above 52,000 kg.
  return amount(std::move(r), "gewicht", std::min(5000.0, ceilFranc(a)));
}

Result sgTruck(const Inputs& in, int year) {
  Result r = startResult();
  checkGross(r, in);
  // The schedule is rounded before any reduction, so the later factors work on whole francs and
  // the component is a whole amount.
  double base = std::round(sgEinfacheSteuer(in.GrossWeightKg));
  r.component("gewicht", base);
  r.CHF = base;
  if (IsZeroEmission(in.Drivetrain)) {
    bool window = withinYearsOfReg(in.FirstRegistration, year, 4);
    // Before 2026 a zero-emission truck pays nothing inside the window and half after it. From
    // 2026 on it pays three quarters inside the window and the full base after it. With a base of
    // 2,025 the half is 1,012.50, left unrounded, and the three quarters are 1,519.
    if (year < 2026) {
      if (window) {
        r.noteP("ev_exempt_window", {{"Years", 3}});
        r.CHF = 0;
      } else {
        r.note("ev_halved_base");
        r.CHF = 0.5 * base;
      }
    } else if (window) {
      r.CHF = std::round(0.75 * base);
      r.noteP("ev_discount_after_years", {{"Pct", 25}, {"Years", 4}});
    }
  }
  return r;
}

Result grTruck(const Inputs& in, int /*year*/) {
  Result r = startResult();
  checkGross(r, in);
  double g = in.GrossWeightKg;
  double a = 595.80 + started(g, 3500, 100, 12, 6500) + started(g, 6500, 100, 9.30, 16000) + started(g, 16000, 100, 8.50);
  // 16,000 kg costs 1,839.30 and each started 100 kg above that 8.50, so the cap is reached above
  // 53,100 kg. It is applied before the component is stored, so component and CHF agree.
  if (a > 5000) {
    r.noteP("max_amount", {{"CHF", 5000}});
    a = 5000;
  }
  r.component("gewicht", a);
  // Added to each result whatever its Euro class, because the discount is left out of the figure
  // altogether.
  r.note("euro_discount_not_modelled");
  r.CHF = a;
  return r;
}

Result agTruck(const Inputs& in, int /*year*/) {
  Result r = startResult();
  double p = payload(r, in);
  // The ladder below is meant for trucks above 3,500 kg, so lighter ones get a flat amount and a
  // downgrade. 348 is the base of that ladder and 420 is the base plus one step of 72. An unknown
  // weight of zero skips this branch and is taxed on payload.
  if (in.GrossWeightKg >= 1 && in.GrossWeightKg <= 3500) {
    double flat = p > 1500 ? 420 : 348;
    r.note("residual_classification");
    r.downgrade();
    return amount(std::move(r), "grundpauschale", flat);
  }
  // At 5,000 kg payload 7 steps of 72 bring the tax to 852; from there the step rises to 84, so
  // heavier loads cost more per step.
  return amount(std::move(r), "nutzlast", 348 + started(p, 1500, 500, 72, 5000) + started(p, 5000, 500, 84));
}

Result tgTruck(const Inputs& in, int /*year*/) {
  Result r = startResult();
  missing(r, in.DisplacementCcm < 1, "displacement");
  // Weight plays no part here. 12,000 cm³ lies 11,550 above the base, which makes 58 started steps
  // of 200 and 105 + 58 * 27 = 1,671.
  double hubraum = 105 + perStartedUnit(in.DisplacementCcm, 450, 200, 27);
  r.component("hubraum", hubraum);
  // The amount is not reduced for these classes; the downgrade signals that a bonus may be absent
  // from it.
  if (in.EuroClass >= 6) {
    r.note("euro_discount_not_modelled");
    r.downgrade();
  }
  r.CHF = hubraum;
  return r;
}

Result tiTruck(const Inputs& in, int /*year*/) {
  Result r = startResult();
  missing(r, in.PowerKw <= 0, "power");
  // Linear in the power without steps or rounding: 300 kW gives 3,105. A power of zero or less is
  // reported as missing, not silently charged the base.
  return amount(std::move(r), "leistung", 105 + 10 * in.PowerKw);
}

Result vdTruck(const Inputs& in, int /*year*/) {
  Result r = startResult();
  checkGross(r, in);
  double measure = in.GrossWeightKg;
  // A tractor unit is measured by its kerb weight with the same formula. The gross weight has been
  // checked by then as well, so a tractor unit is checked for both.
  if (in.IsTractorUnit) {
    r.note("tractor_unit_rate");
    measure = in.KerbWeightKg;
    missing(r, in.KerbWeightKg < 1, "kerb_weight");
  }
  double gewicht = 450 + perStartedUnit(measure, 4000, 1000, 78);
  r.component("gewicht", gewicht);
  // Drive is tested before Euro class, so an electric truck gets 90 % off and never both
  // reductions. At 18,000 kg the full 450 + 14 * 78 = 1,542 falls to 154.20, or to 1,002.30 for
  // Euro 6.
  if (in.Drivetrain == Drivetrain::Elektro) {
    r.noteP("ev_discount_after_years", {{"Pct", 90}, {"Years", 0}});
    r.CHF = applyPercent(gewicht, -90);
  } else if (in.EuroClass >= 6) {
    r.noteP("euro_discount", {{"Euro", 6}, {"Pct", 35}});
    r.CHF = applyPercent(gewicht, -35);
  } else {
    r.CHF = gewicht;
  }
  return r;
}

Result vsTruck(const Inputs& in, int /*year*/) {
  Result r = startResult();
  checkGross(r, in);
  double g = in.GrossWeightKg;
  // The branches do not join up: 15,000 kg costs 400 + 11 * 57.50 = 1,032.50 and one kilogram more
  // costs 1,500. Each limit belongs to the lower branch, and the order of the tests is what makes
  // the ranges exclusive.
  double a = g <= 4000    ? 400
             : g <= 15000 ? 400 + perStartedUnit(g, 4000, 1000, 57.5)
             : g <= 23000 ? 1500
             : g <= 32000 ? 1750
                          : 2000;
  // The tariff has no line for these drives, so the ordinary amount is kept and the downgrade
  // marks the doubt.
  if (IsZeroEmission(in.Drivetrain)) {
    r.note("no_rule_drivetrain");
    r.downgrade();
  }
  return amount(std::move(r), "gewicht", a);
}

Result neTruck(const Inputs& in, int /*year*/) {
  Result r = startResult();
  // Stands first because the veteran flat overrides weight, drive and Euro class, and needs none
  // of them.
  if (in.IsHistorical) {
    r.noteP("veteran_flat", {{"CHF", 674}});
    return amount(std::move(r), "veteran", 674);
  }
  checkGross(r, in);
  if (IsZeroEmission(in.Drivetrain)) {
    r.noteP("ev_flat", {{"CHF", 822}});
    return amount(std::move(r), "grundpauschale", 822);
  }
  r.component("grundpauschale", 822);
  r.component("gewicht", 0.05 * in.GrossWeightKg);
  double a = 822 + 0.05 * in.GrossWeightKg;
  if (in.Drivetrain == Drivetrain::Gas) {
    // The floor keeps a gas truck from falling below the fixed part. At 18,000 kg 1,722 becomes
    // 1,377.60, well above it, but at 4,000 kg 1,022 would fall to 817.60 and is held at 822. Gas
    // is tested first, so the Euro reduction is not added to it.
    a = std::max(822.0, applyPercent(a, -20));
    r.noteP("gas_discount", {{"Pct", 20}});
  } else if (in.EuroClass >= 6) {
    a = applyPercent(a, -15);
    r.noteP("euro_discount", {{"Euro", 6}, {"Pct", 15}});
  }
  r.CHF = a;
  return r;
}

// The whole calculation sits in the helper. The year has to be passed on, because the rates depend
// on it for electric and hydrogen drives.
Result geTruck(const Inputs& in, int year) { return geWeightTax(in, year); }

Result juTruck(const Inputs& in, int /*year*/) {
  Result r = startResult(1);
  r.note("sub_tonne_proration_unverified");
  missing(r, in.GrossWeightKg < 1, "gross_weight", false);
  // 348 for the first tonne and 86 % of the previous tonne for each further one: 2,000 kg gives
  // 348 + 299.28 = 647.28. The reduction below halves that to 323.64 while the component keeps
  // 647.28.
  double gewicht = degressiveSlabs(in.GrossWeightKg, 1000, 348, 0.86);
  r.component("gewicht", gewicht);
  if (IsZeroEmission(in.Drivetrain) || in.Drivetrain == Drivetrain::Gas) {
    r.noteP("gas_discount", {{"Pct", 50}});
    r.CHF = applyPercent(gewicht, -50);
  } else {
    r.CHF = gewicht;
  }
  return r;
}

void truck(Registry& reg, const char* canton, Rule rule) { registerRule(reg, canton, "truck", std::move(rule)); }

}  // namespace

// Each canton gets one entry per tariff period, and FR and GL have two whose years adjoin. A new
// period needs a closing year on the old entry and an opening year on the new one.
void registerTrucks(Registry& reg) {
  truck(reg, "ZH", {.from = 2014, .basis = "weight_euro",
                    .source = "ZH VAG Anhang Ziff. 1 lit. a (weight) and lit. b (emission category) read through VAV § "
                              "18 Abs. 1 and its reference to the federal SVAV; the canton's tariff sheet prints only "
                              "category 1 (Euro 0-5, 900) and category 3 (Euro 6 and better, 300), Euro 4/5 moved up "
                              "from 600 (verified 2026-07-28)",
                    .fn = zhTruck});
  truck(reg, "BE", {.from = 2013, .basis = "weight",
                    .source = "BE BSFG Art. 8 Abs. 1-2: a lorry is a heavy motor vehicle, so the full degressive rate "
                              "of 0.24 CHF/kg applies with no cap (unlike the trailers of Art. 10); the road traffic "
                              "office lists lorries under the full tax (verified 2026-07-28)",
                    .fn = beTruck});
  truck(reg, "LU", {.from = 2017, .basis = "weight",
                    .source = "LU SRL 776 § 13 Abs. 1 lit. d, the same 27-band table minibuses and vans read, up to a "
                              "top band of 40 t; unchanged across the 2017, 2020 and 2025 versions (verified "
                              "2026-07-28)",
                    .fn = luTruck});
  truck(reg, "UR", {.from = 1998, .basis = "weight",
                    .source = "UR Verordnung Art. 1 Abs. 2 lit. c: CHF 10.60 per 100 kg, the unit changing from the 10 "
                              "kg used elsewhere in the article, as the canton's spreadsheet makes explicit by rounding "
                              "kg/100 up (verified 2026-07-28)",
                    .fn = urTruck});
  truck(reg, "SZ", {.from = 2020, .basis = "weight",
                    .source = "SZ SRSZ 782.300 § 8 Abs. 3 onto § 11 Abs. 1 at 100 % (a lorry is in none of the special "
                              "categories of Abs. 2), then the § 9a tax index 0.75, minimum CHF 30 (verified "
                              "2026-07-28)",
                    .fn = szTruck});
  truck(reg, "OW", {.from = 2020, .basis = "displacement_payload",
                    .source = "OW GDB 771.2 Anhang Ziff. 1.2 (heavy displacement rate) plus the payload surcharge of "
                              "Ziff. 2.1, which every real lorry triggers (verified 2026-07-28)",
                    .fn = owTruck});
  truck(reg, "NW", {.from = 2009, .basis = "weight",
                    .source = "NW NG 651.3 Anhang A1-3 at 100 % (a lorry stands in none of the reduced lists of A1-4); "
                              "the 25 % of A1-4 Ziff. 2 for electric and gas drives is not restricted by vehicle type "
                              "(verified 2026-07-28)",
                    .fn = nwTruck});
  truck(reg, "GL", {.from = 2020, .to = 2026, .basis = "payload",
                    .source = "GL EG SVG Art. 7 Abs. 2, expressly for N2/N3 and expressly on payload rather than total "
                              "weight (verified 2026-07-28)",
                    .fn = glTruckOld});
  truck(reg, "GL", {.from = 2027, .basis = "payload",
                    .source = "GL StrVAG Art. 20 Abs. 2, adopted unchanged by the Landsgemeinde on 2026-05-03, in force "
                              "1 January 2027; still on payload, 500 plus 110 per started 500 kg, with Art. 28's 25 % "
                              "reduction for battery-electric vehicles through 2030 (verified 2026-07-28)",
                    .fn = glTruck});
  truck(reg, "ZG", {.from = 2020, .basis = "weight",
                    .source = "ZG BGS 751.22 § 13 simple taxation at 100 %, minimum CHF 40; verified against the "
                              "canton's calculator at 3,500, 7,500, 16,000 and 20,000 kg (verified 2026-07-28)",
                    .fn = zgTruck});
  truck(reg, "FR", {.from = 2022, .to = 2024, .basis = "weight",
                    .source = "FR LIVAR Annexe 1 ch. 7, version in force 1 January 2022 to 31 December 2024 (verified "
                              "2026-07-28)",
                    .fn = frTruckOld});
  truck(reg, "FR", {.from = 2025, .basis = "weight",
                    .source = "FR LIVAR Annexe 1 ch. 7 (cars, lorries, articulated tractors, articulated vehicles and "
                              "similar), six flat bands from 3,501 kg; LIVAR art. 11 al. 3 excludes everything above "
                              "3,500 kg from the reductions (verified 2026-07-28)",
                    .fn = frTruck});
  // The planned revision is attached as information only. The entry has no closing year, and fn
  // still computes the present tariff for later years.
  truck(reg, "SO", {.from = 2023, .basis = "payload",
                    .reform = Reform{2027, "SO total revision of the motor-vehicle tax law, bill RG 0283/2025 with the "
                                           "government's message of 16 December 2025, planned for 1 January 2027 with "
                                           "the date left to the cantonal government and still subject to referendum "
                                           "(verified 2026-07-28)"},
                    .source = "SO BGS 614.62 § 24 Abs. 1 payload table, whose step drops from 110 to 44 per 500 kg above "
                              "6,000 kg, plus § 19ter (electric exempt) (verified 2026-07-28)",
                    .fn = soTruck});
  truck(reg, "BS", {.from = 1999, .basis = "payload",
                    .source = "BS SG 650.500 Anhang zu § 2 Ziff. 4: lorries 736 for the first 3,000 kg payload and 110 "
                              "for each further 500 kg; the canton's calculator confirms the per-started reading the "
                              "annex leaves unstated (verified 2026-07-28)",
                    .fn = bsTruck});
  truck(reg, "BL", {.from = 2014, .basis = "weight_euro",
                    .source = "BL SGS 341 § 7 Abs. 1 lit. e at the vehicle inspection office's 2026 indexed 0.121564 "
                              "CHF/kg, plus the flat 25 % reduction of SGS 341.11 § 5 for Euro 6 and better (verified "
                              "2026-07-28)",
                    .fn = blTruck});
  truck(reg, "SH", {.from = 2020, .basis = "payload",
                    .source = "SH SHR 645.100 Art. 3 Ziff. 5, on payload, checked line by line against the road traffic "
                              "office's printed ladder for lorries and articulated tractors, including its "
                              "16,501-17,000 row at 2,328 (verified 2026-07-28)",
                    .fn = shTruck});
  truck(reg, "AR", {.from = 2020, .basis = "weight",
                    .source = "AR tariff Ziff. 11 (all other vehicles), unreduced and uncapped, the ladder a camper "
                              "reads; verified against the canton's calculator (verified 2026-07-28)",
                    .fn = arTruck});
  truck(reg, "AI", {.from = 2020, .basis = "weight",
                    .source = "AI tariff Ziff. 3 (other motor vehicles), unreduced, under the CHF 5,000 ceiling of Art. "
                              "4 Abs. 3 EG SVG; verified against the canton's calculator (verified 2026-07-28)",
                    .fn = aiTruck});
  truck(reg, "SG", {.from = 2018, .basis = "weight",
                    .source = "SG StVG Art. 11 Abs. 2 degressive schedule at full rate (a heavy motor vehicle takes no "
                              "Art. 12 reduction); verified against the canton's calculator at 18 t giving 2,025 "
                              "(verified 2026-07-28)",
                    .fn = sgTruck});
  truck(reg, "GR", {.from = 2009, .basis = "weight",
                    .source = "GR VO 870.120 Art. 1 Ziff. 3 (lorries and articulated motor vehicles), under the CHF "
                              "5,000 cap of EGzSVG Art. 10 Abs. 3; the Euro discount of VO 870.110 Art. 15 is noted, "
                              "not applied (verified 2026-07-28)",
                    .fn = grTruck});
  truck(reg, "AG", {.from = 2020, .basis = "payload",
                    .source = "AG VStG § 6 (commercial vehicles above 3,500 kg total weight), on payload; word for word "
                              "the road law of 1969 § 8 Abs. 2 lit. c, so one period spans the reform (verified "
                              "2026-07-28)",
                    .fn = agTruck});
  truck(reg, "TG", {.from = 2011, .basis = "displacement",
                    .source = "TG § 7 Ziff. 3: heavy motor vehicles on displacement, 105 plus 27 per started 200 cm³ "
                              "above 450; the Euro bonus of § 12b Abs. 4 depends on a yearly fleet statistic and is "
                              "noted, not applied (verified 2026-07-28)",
                    .fn = tgTruck});
  truck(reg, "TI", {.from = 2024, .basis = "power",
                    .source = "TI RL 446 Art. 1 cpv. 1 lit. e, fourth line: CHF 105 plus 10 times the power in kW (DIN) "
                              "for other heavy motor vehicles; the canton's calculator restates it for lorries and "
                              "articulated vehicles (verified 2026-07-28)",
                    .fn = tiTruck});
  truck(reg, "VD", {.from = 2024, .basis = "weight_euro",
                    .source = "VD LTVB annexe let. B ch. 1 (450 plus 78 per further tonne) plus RTVB art. 10's 35 % "
                              "reduction for Euro 6 and 90 % for battery-electric, both unchanged across the 2026 RTVB "
                              "revision (verified 2026-07-28)",
                    .fn = vdTruck});
  truck(reg, "VS", {.from = 2018, .basis = "weight",
                    .source = "VS RS 641.5 art. 5 al. 1 lit. a ch. 2, a level-plus-supplement ladder that resets to flat "
                              "bands above 15 t; unchanged from 2018 (verified 2026-07-28)",
                    .fn = vsTruck});
  truck(reg, "NE", {.from = 2014, .basis = "weight",
                    .source = "NE RSN 761.20 Annexe 1 genre 35 (lorry, 822.00 plus total weight × 0.05), RSN 761.201 (15 "
                              "% less for Euro VI), 761.204/205 (electric, gas) and the veteran rate 674 of art. 762, "
                              "below the fixed part (verified 2026-07-28)",
                    .fn = neTruck});
  truck(reg, "GE", {.from = 2020, .basis = "weight",
                    .source = "GE LCP art. 416 al. 1-3 at the billed amounts in force since 2020, with al. 4's halving "
                              "for electric and hydrogen from 1 January 2025; the 3,500 kg step nearly doubles the bill "
                              "(verified 2026-07-28)",
                    .fn = geTruck});
  truck(reg, "JU", {.from = 2005, .basis = "weight", .provisional = true,
                    .source = "JU RSJU 741.611 art. 8 full base tax: lorries appear nowhere in art. 9, so no fraction "
                              "applies and the CHF 1,015 car cap of art. 6 al. 3 does not reach them; art. 10's 50 % "
                              "reduction for electric, gas and hydrogen does (verified 2026-07-28)",
                    .fn = juTruck});
}

}  // namespace movantra::cantontax
