#pragma once
// The real-world consumption offer of the car form's energy tab: the median
// consumption vehicles of the same type reported from their on-board
// counters, set beside the official figure, with a button that copies it into
// the form. The box has the fixed id "car-form-realworld": the dialog renders
// it empty, and the model-apply step of the reference data renders it again
// with the row its lookup found (or without one, which clears an old offer).
#include <cstdint>
#include <optional>
#include <string>

#include "i18n/i18n.hpp"
#include "web/html.hpp"

namespace movantra::features::refdata {

// One row of the real-world consumption reference data, as the reference-data
// lookup hands it over; the box reads only these fields.
struct RealWorld {
  double RealL100 = 0;          // median real consumption, l/100 km
  int64_t N = 0;                // vehicles behind the median
  std::string Mode;             // one letter; "P" is a plug-in hybrid
  double ElectricSharePct = 0;  // share of kilometres driven electrically
  int Confidence = 0;           // match confidence: 0 none, 1 low, 2 high
};

inline constexpr int kRealWorldConfidenceHigh = 2;

struct RealWorldOffer {
  std::optional<RealWorld> RW;  // none: no offer
  double OfficialL100 = 0;      // the official figure the offer is measured against
  int Hybrid = 0;               // 0 none, 1 mild, 2 strong, 3 plug-in, 4 unspecified
  double ElecKW = 0;            // electric motor power, for hybrids

  bool MildHybrid() const { return Hybrid == 1; }
  bool StrongHybrid() const { return Hybrid == 2; }
  std::string ElecKWText() const;
  double ExcessPct() const;
  bool Hedged() const { return !RW || RW->Confidence < kRealWorldConfidenceHigh; }
  bool PlugIn() const { return RW && RW->Mode == "P"; }
};

// x with one decimal and a point (7.4); exact halves go to the even digit.
std::string realWorldNum(double x);
// x with no decimals and "+" before positive values (+24, 0, -5).
std::string realWorldDelta(double x);

void CarFormRealWorldOffer(web::Html& h, const i18n::Localizer& loc, const RealWorldOffer& offer);

}  // namespace movantra::features::refdata
