#pragma once
// Links of the main sections that carry the view options, and a car's cost
// per kilometre split into the coloured segments of a cost bar.
#include <string>
#include <string_view>
#include <vector>

#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "views/viewopts.hpp"

namespace movantra::views {

// The link to path with the view options and, when not empty, the chart.
// The sort fields and the chart are percent-encoded.
std::string sectionURL(std::string_view path, const ViewOpts& v, std::string_view chart);
// The same link with one toggle flipped; a key outside the table changes nothing.
std::string toggleURL(std::string_view path, const ViewOpts& v, std::string_view chart, std::string_view key);

// Which cost segments count.
struct BreakdownOpts {
  bool Depreciation = false;
  bool Upkeep = false;
  bool Invest = false;
  bool Fixed = false;
  bool Energy = false;
  bool Capital = false;
  bool Appreciation = false;
};
// Everything but capital and appreciation.
BreakdownOpts defaultBreakdownOpts();
BreakdownOpts breakdownOptsFrom(const ViewOpts& v);

// One segment of a cost bar.
struct CmpSeg {
  std::string Key;  // "depreciation", "upkeep", "invest", "fixed", "energy" or "capital"
  double Val = 0;   // CHF per km; may be 0 or negative
  double Pct = 0;   // share of the positive segments, 0 unless Val > 0
};

struct CostBar {
  std::vector<CmpSeg> Segs;  // the switched-on segments, in segment order
  double Total = 0;          // CHF per km, less the appreciation offset
  double PerMonth = 0;       // CHF per month at the car's yearly distance
  double Appreciation = 0;   // CHF per km by which a value above purchase plus investments lowers Total
};

CostBar costBreakdown(const BreakdownOpts& o, const model::CarAnalysis& a);
// The total per km under the view's toggles, which the comparison ranks by.
double ComparisonTotalPerKm(const ViewOpts& v, const model::CarAnalysis& a);

// "width:46.15%".
std::string cssWidth(double percent);
// "Wertverlust 0.600 · Unterhalt 0.250 · ..."; empty without segments.
std::string costBarTitle(const i18n::Localizer& loc, const CostBar& bar);
// Which costs the comparison counts, e.g. "Full cost · inflation-adjusted, 2026 prices".
std::string comparisonScope(const i18n::Localizer& loc, const ViewOpts& v);
// The inline style naming a comparison card for view transitions.
std::string cardTransition(const model::Car& car);

}  // namespace movantra::views
