// Fixture options of the comparison and analyses charts: the stacked cost
// per km bars, the per-car costs of a year, the monthly kilometres, the
// collection donut and the invested-against-value scatter.
#include "car_fixtures.hpp"
#include "chart_testing.hpp"
#include "features/insight/analyses.hpp"
#include "i18n/i18n.hpp"

namespace movantra::testing {
namespace {

using namespace features::insight;

// A fixed time, so that the fixture text does not change with the day it is built.
const model::Time kNowAnalyses = local(2026, 3, 14, 12);

// Two cars with different spans and mileages. The totals, per-km costs and sale estimates are set
// by hand, so the charts do not depend on the analysis that would work them out.
std::vector<model::CarAnalysis> fleetAnalyses() {
  auto a = carOf("a", {entry(day(2021, 1, 31), "buy", 32000, 5000), entry(day(2023, 8, 9), "fuel", 90, 38000),
                       entry(day(2024, 7, 2), "werkstatt", 650, 52000)});
  a.Car.Nickname = "Golf";
  a.KmDriven = 47000;
  a.AdjVehicleCostPerKm = 0.31;
  a.AdjCostPerKm = 0.42;
  a.AdjTotalPerKm = 0.55;
  a.SellEstimate = {.Value = 19500, .HasValue = true};
  a.TotalCost = 34000;
  auto b = carOf("b", {entry(day(2022, 4, 1), "buy", 21000, 100), entry(day(2024, 2, 9), "fuel", 70, 9000),
                       entry(day(2024, 11, 9), "fuel", 60, 15000)});
  b.Car.Nickname = "Zoe";
  b.KmDriven = 14900;
  // The vehicle cost of 0.2346 lies above AdjCostPerKm here, the reverse of the first car with
  // 0.31 against 0.42.
  b.AdjVehicleCostPerKm = 0.2346;
  b.AdjCostPerKm = 0.2;
  b.AdjTotalPerKm = 0.26;
  b.SellEstimate = {.Value = 23000, .HasValue = true};
  b.TotalCost = 21500;
  return {a, b};
}

// Ranks the cars from 1 in the order given. The result points into the vector passed in, which
// must outlive it and must not be resized.
views::CarOrder order(const std::vector<model::CarAnalysis>& cars) {
  views::CarOrder out;
  for (const auto& a : cars) out.push_back({&a, int64_t(out.size()) + 1});
  return out;
}

const ChartFixtureRegistration kBar("analyses/comparison-bar-de", [] {
  // Held in a local because order() keeps pointers; a temporary would be gone before the chart is
  // built.
  auto cars = fleetAnalyses();
  return buildComparisonBarConfig(i18n::Localizer("de"), order(cars), views::ViewOpts{});
});
// 2024 has entries for both cars, so neither bar is empty.
const ChartFixtureRegistration kYear("analyses/year-car-cost-fr", [] {
  return buildYearCarCostConfig(i18n::Localizer("fr"), fleetAnalyses(), 2024, kNowAnalyses);
});
const ChartFixtureRegistration kKm("analyses/monthly-km-it", [] {
  auto cars = fleetAnalyses();
  return buildMonthlyKmConfig(i18n::Localizer("it"), order(cars));
});
const ChartFixtureRegistration kDonut("analyses/collection-donut", [] {
  auto cars = fleetAnalyses();
  return buildCollectionConfig(buildCollection(order(cars)).first);
});
const ChartFixtureRegistration kScatter("analyses/scatter-en", [] {
  auto cars = fleetAnalyses();
  return buildScatterConfig(i18n::Localizer("en"), buildScatterCars(order(cars)));
});

}  // namespace
}  // namespace movantra::testing
