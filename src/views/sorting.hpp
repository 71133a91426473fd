#pragma once
// The two orders of the profile's vehicles on every section page: the list
// order by a sort metric, and the comparison order of the comparable
// vehicles, ranked by their cost per kilometre under the view's toggles.
// The caller's list keeps its order. The pages use sortForView, whose orders
// refer to the caller's records; the other functions return sorted copies.
#include <string_view>
#include <utility>
#include <vector>

#include "model/analysis.hpp"
#include "views/viewopts.hpp"

namespace movantra::views {

// The number a sort metric takes from an analysis. Metric names: "buy_date",
// "buy_price", "km_driven", "total_cost", "years_held", "cost_per_km",
// "cost_per_day", "repair_total", "service_total", "total_per_km",
// "vehicle_cost_per_km", "fuel_cost_per_km", "adj_cost_per_km",
// "adj_total_per_km", "adj_vehicle_cost_per_km", "adj_cost_per_km_economic",
// "adj_total_per_km_economic"; any other name selects "adj_cost_per_km".
double sortMetric(const model::CarAnalysis& a, std::string_view metric);

// Sorted by the metric; vehicles with equal values may come in any order.
std::vector<model::CarAnalysis> SortCars(const std::vector<model::CarAnalysis>& cars, std::string_view metric,
                                         bool desc);
// Sorted by the metric, stable, with the vehicles whose value is exactly 0
// last in either direction.
std::vector<model::CarAnalysis> SortCarsAll(const std::vector<model::CarAnalysis>& cars, std::string_view metric,
                                            bool desc);
// The vehicles that have been driven and are not disposed, cheapest per
// kilometre first, with Rank 1, 2, ...
std::vector<model::CarAnalysis> rankByComparison(const std::vector<model::CarAnalysis>& cars, const ViewOpts& v);
// Ranked vehicles in the comparison's display order; ranks stay as they are.
std::vector<model::CarAnalysis> sortComparison(const std::vector<model::CarAnalysis>& ranked, const ViewOpts& v);

// One vehicle of an order: the caller's record and the vehicle's place in
// the comparison ranking (from 1; 0 in the list order). The record itself is
// never written: its Rank stays as it was read.
struct CarRef {
  const model::CarAnalysis* Analysis = nullptr;
  int64_t Rank = 0;
  const model::CarAnalysis& operator*() const { return *Analysis; }
  const model::CarAnalysis* operator->() const { return Analysis; }
};
using CarOrder = std::vector<CarRef>;

// The two orders of a page over cars, which must outlive them: List as
// SortCarsAll by the list sort field, Comparison as
// sortComparison(rankByComparison(cars)), each with the same ranks and order
// as those copies would have.
struct ViewOrders {
  CarOrder List;
  CarOrder Comparison;
};
ViewOrders sortForView(const std::vector<model::CarAnalysis>& cars, const ViewOpts& v);
// Moves the records into the list order of sortForView (SortCarsAll by the
// list sort field), without copying one.
void sortListInPlace(std::vector<model::CarAnalysis>& cars, const ViewOpts& v);
ViewOrders sortForView(std::vector<model::CarAnalysis>&& cars, const ViewOpts& v) = delete;

}  // namespace movantra::views
