// Input checks and small result helpers the rule files of every vehicle
// group share.
#pragma once

#include <algorithm>

#include "cantontax/cantontax.hpp"
#include "cantontax/heavy.hpp"
#include "cantontax/rates.hpp"

namespace movantra::cantontax {

inline bool missingKerb(const Inputs& in) { return in.KerbWeightKg < 1; }
inline bool missingPower(const Inputs& in) { return in.PowerKw <= 0; }
inline bool missingGross(const Inputs& in) { return in.GrossWeightKg < 1; }

// Notes a missing input; unless told otherwise the result's confidence drops.
inline void missing(Result& r, bool isMissing, const char* field, bool lower = true) {
  if (!isMissing) return;
  r.noteMissing(field);
  if (lower) r.downgrade();
}
inline void checkGross(Result& r, const Inputs& in, bool lower = true) {
  missing(r, missingGross(in), "gross_weight", lower);
}
inline void checkPower(Result& r, const Inputs& in) { missing(r, missingPower(in), "power"); }
// A missing displacement: the formula then runs on 0 and yields the lowest amount.
inline void checkDisplacement(Result& r, const Inputs& in) { missing(r, in.DisplacementCcm < 1, "displacement"); }

// The payload figure of the payload schedules, noted when unknown.
inline double payload(Result& r, const Inputs& in) {
  int p = owPayload(in);
  missing(r, p <= 0, "payload");
  return p;
}

// A flat amount as the whole result, under the given component.
inline Result amount(Result r, const char* component, double chf) {
  r.component(component, chf);
  r.CHF = chf;
  return r;
}

// Steps of n kg started above a, with the value capped at cap for this term.
inline double started(double x, double a, double n, double perStep, double cap = kOpen) {
  return perStartedUnit(std::min(x, cap), a, n, perStep);
}

}  // namespace movantra::cantontax
