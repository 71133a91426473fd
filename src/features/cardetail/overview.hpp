#pragma once
// The car page's overview tab: the cost profile with its segments, the
// summary rows and the grid of chart tiles (the value tile among them), the
// sold-car retrospective above it, and the slots through which the
// achievement strip and the cost narrative come in.
//
//   cardetail::carOverviewPanel(h, loc, analysis, {});   // no strip, no narrative
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "web/html.hpp"
#include "web/widgets.hpp"

namespace movantra::features::cardetail {

// The vehicle's cost narrative as the overview shows it.
struct InsightView {
  std::string Narrative;
  bool Updating = false;  // a regeneration is under way
  bool AIOn = false;      // the language model writes the narrative
  web::Provider Provider;
};

// What the overview takes from other parts of the application; each may be
// empty.
struct OverviewSlots {
  // The vehicle's achievement strip (badges earned, progress to the next).
  std::function<void(web::Html&, const i18n::Localizer&, const model::CarAnalysis&)> achievementStrip;
  // The vehicle's cost narrative in the reader's language; none hides the box.
  std::function<std::optional<InsightView>(const i18n::Localizer&, const model::CarAnalysis&)> insight;
};

void carOverviewPanel(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a,
                      const std::optional<InsightView>& insight, const OverviewSlots& slots = {});

// The head of a chart tile: a title and a sub-line.
void chartTileHead(web::Html& h, const i18n::Localizer& loc, std::string_view titleKey, std::string_view subKey);

// The value tile: equity, value curve and the valuation log, with the add
// and delete controls for owner and editor.
void valueTile(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a);

// ---- sold-car retrospective

struct SoldRetro {
  double TotalCost = 0;
  double PerKm = 0;
  double PerMonth = 0;
  double Years = 0;
  int64_t Km = 0;
  double Invested = 0;  // upgrades, which count with the purchase price
  double DeprCHF = 0;   // purchase plus upgrades less the sale price; negative for a gain
  double DeprPctYr = 0;  // of purchase plus upgrades
  double DeprPctTot = 0;
  bool HasAccuracy = false;
  double Predicted = 0;
  double Actual = 0;
  double AccuracyPct = 0;
};
SoldRetro buildSoldRetro(const model::CarAnalysis& a);
void soldRetrospectiveCard(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a);

}  // namespace movantra::features::cardetail
