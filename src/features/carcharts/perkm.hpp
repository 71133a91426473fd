#pragma once
// The cost-per-km timeline: at each counted entry with an odometer reading,
// what the vehicle has cost per kilometre so far at reference-year prices
// (the cost split as of that date, less the value then), stacked as the
// vehicle share, the charges accrued since the purchase, and energy at the
// car's rate; the last point, at the sale or today, is the car's breakdown.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "model/civil.hpp"
#include "web/html.hpp"

namespace movantra::features::carcharts {

struct CostPerKmPoint {
  std::string Date;  // YYYY-MM-DD
  int64_t Km = 0;
  double VehiclePerKm = 0;
  double NetPerKm = 0;    // vehicle plus fixed share
  double TotalPerKm = 0;  // net plus energy
};

// The points in walk order; empty with fewer than two entries or no start
// odometer. Points before any purchase entry carry no fixed share.
std::vector<CostPerKmPoint> getCostPerKmTimeline(const model::CarAnalysis& car, model::Time now);
std::vector<CostPerKmPoint> getCostPerKmTimeline(const model::CarAnalysis& car);

// At most most points (at least 2) of a timeline: the first, the last and
// evenly spaced ones between, in walk order. A chart of every entry of a
// long journal draws nothing more than this and weighs megabytes.
std::vector<CostPerKmPoint> thinCostPerKmPoints(std::vector<CostPerKmPoint> points, size_t most);
inline constexpr size_t kCostPerKmChartPoints = 500;

// The option as JSON text; "{}" without points; a long timeline is thinned
// to kCostPerKmChartPoints.
std::string buildCostPerKmConfig(const i18n::Localizer& loc, const model::CarAnalysis& car, model::Time now);
std::string buildCostPerKmConfig(const i18n::Localizer& loc, const model::CarAnalysis& car);

// The chart element whenever the vehicle has entries; nothing without.
void CostPerKmChart(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& car);

}  // namespace movantra::features::carcharts
