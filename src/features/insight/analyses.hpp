#pragma once
// The analyses section "/auswertungen" with its four tabs: costs per year
// and per km, usage (ownership timeline, monthly kilometres), the value of
// the collection, and the league of the vehicles that have left the garage.
// Chart builders return option JSON text, "{}" when there is nothing to draw.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "features/cardetail/overview.hpp"
#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "model/civil.hpp"
#include "views/sorting.hpp"
#include "views/viewopts.hpp"
#include "web/html.hpp"

namespace movantra::features::insight {

// ---- costs tab

// The years of the year selector, newest first.
std::vector<int> analysesYears(const std::vector<model::CarAnalysis>& vehicles, model::Time now);
// Each vehicle's own costs of the year, largest first; "{}" without costs.
std::string buildYearCarCostConfig(const i18n::Localizer& loc, const std::vector<model::CarAnalysis>& vehicles,
                                   int year, model::Time now);
// The stacked cost-per-km bars of the comparison vehicles under the toggles.
std::string buildComparisonBarConfig(const i18n::Localizer& loc, const views::CarOrder& cars,
                                     const views::ViewOpts& opts);
// The chart element; nothing below two vehicles.
void ComparisonBarChart(web::Html& h, const i18n::Localizer& loc, const views::CarOrder& cars,
                        const views::ViewOpts& opts);

// ---- usage tab

// 1 January (local) of the first purchase year to 1 January after the last
// year held, in epoch milliseconds; none without a vehicle with a purchase.
std::optional<std::pair<int64_t, int64_t>> ownershipFleetWindow(const views::CarOrder& cars, model::Time now);
int ownershipRowCount(const views::CarOrder& cars);
int ownershipChartHeight(int rows);
// The "gantt" payload of the page script.
std::string buildOwnershipGanttConfig(const i18n::Localizer& loc, const views::CarOrder& cars, int64_t windowStart,
                                      int64_t windowEnd);
// Kilometres per calendar month (UTC), stacked per vehicle.
std::string buildMonthlyKmConfig(const i18n::Localizer& loc, const views::CarOrder& cars);
void ComparisonTimelineChart(web::Html& h, const i18n::Localizer& loc, const views::CarOrder& cars,
                             const views::ViewOpts& opts, model::Time now);
void ComparisonMonthlyKmChart(web::Html& h, const i18n::Localizer& loc, const views::CarOrder& cars);

// ---- value tab

struct CollectionCar {
  std::string Name;
  double Value = 0;
};
struct ScatterCar {
  std::string Name;
  double Invested = 0;
  double Value = 0;
  double Net = 0;
};
// The owned vehicles with a valued sale estimate, highest value first, and their total.
std::pair<std::vector<CollectionCar>, double> buildCollection(const views::CarOrder& cars);
std::string buildCollectionConfig(const std::vector<CollectionCar>& members);
std::vector<ScatterCar> buildScatterCars(const views::CarOrder& cars);
std::string buildScatterConfig(const i18n::Localizer& loc, const std::vector<ScatterCar>& members);
void CollectionValue(web::Html& h, const i18n::Localizer& loc, const views::CarOrder& cars);
void analysesValue(web::Html& h, const i18n::Localizer& loc, const views::CarOrder& cars, model::Time now);

// ---- history tab

struct PastCar {
  const model::Car* Car = nullptr;
  cardetail::SoldRetro Retro;
  int64_t Rank = 0;
};
// Sold or disposed vehicles with driven kilometres, cheapest per km first (stable).
std::vector<PastCar> buildPastCars(const std::vector<model::CarAnalysis>& cars);
void PastCarsLeague(web::Html& h, const i18n::Localizer& loc, const std::vector<PastCar>& league);
// Fed every vehicle, so that disposed ones take their place too.
void analysesHistory(web::Html& h, const i18n::Localizer& loc, const std::vector<model::CarAnalysis>& vehicles);

// ---- section

// vehicles: every vehicle of the profile in list order; cars: the comparison order.
void AnalysesSection(web::Html& h, const i18n::Localizer& loc, const std::vector<model::CarAnalysis>& vehicles,
                     const views::CarOrder& cars, std::string_view chart, int year, const views::ViewOpts& opts,
                     model::Time now);

}  // namespace movantra::features::insight
