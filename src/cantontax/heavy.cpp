/*
 * Turns a vehicle's weight into a base amount by flat bands, started steps or marginal tiers, for
 * rules of several groups to share. Most functions return a bare number; geWeightTax and
 * tractorNotComputable build a whole Result with notes.
 */
#include "cantontax/heavy.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "cantontax/rates.hpp"
#include "cantontax/registry.hpp"
#include "cantontax/tariffs.hpp"

namespace movantra::cantontax {

int owPayload(const Inputs& in) {
  if (in.PayloadKg >= 1) return in.PayloadKg;
  if (in.GrossWeightKg >= 1 && in.KerbWeightKg >= 1) return in.GrossWeightKg - in.KerbWeightKg;
  return 0;
}

// Each min() closes a tier at its upper limit. 20,000 kg gives 160 + 12 × 40 + 8 × 45 + 20 × 50 +
// 4 × 30 = 2,120.
double szWeightSchedule(double w) {
  return 160 + perStartedUnit(std::min(w, 4000.0), 1000, 250, 40) + perStartedUnit(std::min(w, 8000.0), 4000, 500, 45) +
         perStartedUnit(std::min(w, 18000.0), 8000, 500, 50) + perStartedUnit(w, 18000, 500, 30);
}

double nwWeightTable(double w) { return 200 + marginalStartedTiers(tariffs::kNWWeight, w, 1000); }

Result geWeightTax(const Inputs& in, int year) {
  Result r = startResult();
  if (in.GrossWeightKg < 1) {
    r.noteMissing("gross_weight");
    r.downgrade();
  }
  double w = in.GrossWeightKg;
  // Above 4,000 kg each started 500 kg adds 65, so 4,200 kg costs 716. The cap of 1,837 takes
  // effect above 13,000 kg, where the formula has reached 1,821.
  double gewicht = w <= 4000 ? flatBracket(tariffs::kGEWeight, w) : 651 + 65 * std::ceil((w - 4000) / 500);
  gewicht = std::min(gewicht, 1837.0);
  r.component("gewicht", gewicht);
  if (IsZeroEmission(in.Drivetrain) && year >= 2025) {
    r.noteP("ev_discount_after_years", {{"Pct", 50}, {"Years", 0}});
    r.CHF = 0.5 * gewicht;
  } else {
    r.CHF = gewicht;
  }
  return r;
}

double sgEinfacheSteuer(double w) { return degressiveSlabs(w, 1000, 270, 0.88); }

double luWeightBand(double w) { return flatBracket(tariffs::kLUWeight, w); }

double zgWeightLadder(double w) { return marginalTiers(tariffs::kZGWeight, w); }

Result tractorNotComputable(const std::string& field) {
  Result r = startResult(0);
  r.noteP("tractor_unit_measure_not_held", {{"Field", field}});
  return r;
}

}  // namespace movantra::cantontax
