#pragma once
// The value and usage charts of one vehicle, and the value of the whole
// collection: the residual-value curve with its projection, valuations and
// damage lines; kilometres per year and per calendar month; money put into
// upgrades against the value; the quarterly total of all owned vehicles.
// carValueAt is the one source of a vehicle's value at a date for all of
// them. Samples fall every three calendar months, a day past the month's end
// carried into the next month (31 January + 3 months = 1 May).
#include <string>
#include <vector>

#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "model/civil.hpp"
#include "web/html.hpp"

namespace movantra::features::carcharts {

// A purchase entry, a purchase price above 0, and a sale or a sale estimate.
bool hasValueCurve(const model::CarAnalysis& car);
// The latest valuation on or before t, else the modelled residual value
// (capped at the purchase price), else the sale estimate, else 0.
double carValueAt(model::Time t, const model::CarAnalysis& car);
// "{}" without a value curve.
std::string buildDepreciationConfig(const i18n::Localizer& loc, const model::CarAnalysis& car, model::Time now);
std::string buildDepreciationConfig(const i18n::Localizer& loc, const model::CarAnalysis& car);
void DepreciationCurveChart(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& car);

struct KmInYear {
  int Year = 0;
  int64_t Km = 0;
};
struct MonthKm {
  int Month = 0;  // 1..12
  int64_t Km = 0;
};
// Kilometres of each calendar year (UTC bounds) of the holding; empty
// without driven kilometres or a window.
std::vector<KmInYear> carKmPerYear(const model::CarAnalysis& car, model::Time now);
std::vector<KmInYear> carKmPerYear(const model::CarAnalysis& car);
// Twelve months summed over the years, or empty when nothing was driven.
std::vector<MonthKm> carSeasonalKm(const model::CarAnalysis& car, model::Time now);
std::vector<MonthKm> carSeasonalKm(const model::CarAnalysis& car);
std::string buildKmYearConfig(const i18n::Localizer& loc, const std::vector<KmInYear>& years);
std::string buildSeasonalUsageConfig(const i18n::Localizer& loc, const std::vector<MonthKm>& months);

struct CumPoint {
  std::string Date;  // YYYY-MM-DD
  double Value = 0;  // cumulative, whole Rappen
};
// The running sum of the upgrade entries by date; empty without upgrades.
std::vector<CumPoint> carUpgradeCumulative(const model::CarAnalysis& car);
// "{}" for an empty list.
std::string buildUpgradeRoiConfig(const i18n::Localizer& loc, const std::vector<CumPoint>& points,
                                  const model::CarAnalysis& car, model::Time now);
std::string buildUpgradeRoiConfig(const i18n::Localizer& loc, const std::vector<CumPoint>& points,
                                  const model::CarAnalysis& car);

struct CollectionPoint {
  std::string Date;
  double Value = 0;
};
struct CollectionSeries {
  std::vector<CollectionPoint> Points;
  bool HasYearAgo = false;  // the total a year ago is above 0
  double Current = 0;
  double YearAgo = 0;
};
// The total value of the owned vehicles with a sale estimate, quarterly over
// up to six years; nothing with fewer than two such vehicles.
CollectionSeries buildCollectionSeries(const std::vector<model::CarAnalysis>& cars, model::Time now);
// The same over vehicles held elsewhere, in the order given.
CollectionSeries buildCollectionSeries(const std::vector<const model::CarAnalysis*>& cars, model::Time now);
std::string buildCollectionTrendConfig(const i18n::Localizer& loc, const CollectionSeries& series);
// The panel with the current worth, its change against a year ago and the
// chart; nothing with fewer than two points.
void CollectionValueTrend(web::Html& h, const i18n::Localizer& loc, const std::vector<model::CarAnalysis>& cars,
                          model::Time now);
void CollectionValueTrend(web::Html& h, const i18n::Localizer& loc, const std::vector<model::CarAnalysis>& cars);
void CollectionValueTrend(web::Html& h, const i18n::Localizer& loc, const std::vector<const model::CarAnalysis*>& cars,
                          model::Time now);

}  // namespace movantra::features::carcharts
