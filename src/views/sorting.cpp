/*
 * Orders vehicle analyses by sorting positions instead of records: a metric yields one key per
 * vehicle, ordered() arranges the indices by those keys, and the result is turned into copies,
 * references or moves. One comparison is plain, the other puts zero keys last. The comparison
 * order takes two stages, first ranking the comparable vehicles by cost, then sorting that ranking
 * by the display field, so that ties fall back to rank.
 */
#include "views/sorting.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <utility>

#include "views/breakdown.hpp"

namespace movantra::views {

namespace {

using model::CarAnalysis;
using Metric = double (*)(const CarAnalysis&);

// A vehicle without a buy entry gets 0, the key that zeroLast puts at the end of the list in
// either direction.
double buyDate(const CarAnalysis& a) {
  if (!a.BuyEntry) return 0;
  using namespace std::chrono;
  return double(floor<seconds>(a.BuyEntry->Date).time_since_epoch().count());
}

struct NamedMetric {
  std::string_view name;
  Metric value;
};

// The lambdas capture nothing and so convert to plain function pointers. The names arrive in the
// sort_field and list_sort_field parameters, so a renamed metric sends requests with the old name
// to the fallback in resolve.
constexpr NamedMetric kMetrics[] = {
    {"buy_date", buyDate},
    {"buy_price", [](const CarAnalysis& a) { return a.BuyPrice; }},
    {"km_driven", [](const CarAnalysis& a) { return double(a.KmDriven); }},
    {"total_cost", [](const CarAnalysis& a) { return a.TotalCost; }},
    {"years_held", [](const CarAnalysis& a) { return a.YearsHeld; }},
    {"cost_per_km", [](const CarAnalysis& a) { return a.CostPerKm; }},
    {"cost_per_day", [](const CarAnalysis& a) { return a.CostPerDay; }},
    {"repair_total", [](const CarAnalysis& a) { return a.WorkshopRepairTotal; }},
    {"service_total", [](const CarAnalysis& a) { return a.WorkshopTotal; }},
    {"total_per_km", [](const CarAnalysis& a) { return a.TotalPerKm; }},
    {"vehicle_cost_per_km", [](const CarAnalysis& a) { return a.VehicleCostPerKm; }},
    {"fuel_cost_per_km", [](const CarAnalysis& a) { return a.FuelCostPerKm; }},
    {"adj_cost_per_km", [](const CarAnalysis& a) { return a.AdjCostPerKm; }},
    {"adj_total_per_km", [](const CarAnalysis& a) { return a.AdjTotalPerKm; }},
    {"adj_vehicle_cost_per_km", [](const CarAnalysis& a) { return a.AdjVehicleCostPerKm; }},
    {"adj_cost_per_km_economic", [](const CarAnalysis& a) { return a.AdjCostPerKmEconomic; }},
    {"adj_total_per_km_economic", [](const CarAnalysis& a) { return a.AdjTotalPerKmEconomic; }},
};

Metric resolve(std::string_view name) {
  for (const auto& m : kMetrics)
    if (m.name == name) return m.value;
  return [](const CarAnalysis& a) { return a.AdjCostPerKm; };
}

// The positions idx, stably ordered by their keys (one per record of cars,
// indexed by position). The keys are compared as given; a NaN, which no
// analysis should hold, counts as 0 so that the order stays well defined.
template <class Less>
std::vector<size_t> ordered(std::vector<double> keys, std::vector<size_t> idx, Less less) {
  // Under zeroLast a NaN key therefore lands among the zeros at the end.
  for (double& k : keys)
    if (std::isnan(k)) k = 0;
  // idx may hold a subset of the positions, but each must be a valid index into keys.
  std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return less(keys[a], keys[b]); });
  return idx;
}

std::vector<size_t> every(size_t n) {
  std::vector<size_t> idx(n);
  std::iota(idx.begin(), idx.end(), size_t{0});
  return idx;
}

std::vector<CarAnalysis> copiesAt(const std::vector<CarAnalysis>& cars, const std::vector<size_t>& idx) {
  std::vector<CarAnalysis> out;
  out.reserve(idx.size());
  for (size_t i : idx) out.push_back(cars[i]);
  return out;
}

std::vector<double> keysOf(const std::vector<CarAnalysis>& cars, Metric m) {
  std::vector<double> keys;
  keys.reserve(cars.size());
  for (const auto& a : cars) keys.push_back(m(a));
  return keys;
}

// Computes a total for each vehicle, including those the ranking leaves out, so that the keys stay
// indexed by position in cars.
std::vector<double> comparisonKeys(const std::vector<CarAnalysis>& cars, const ViewOpts& v) {
  auto opts = breakdownOptsFrom(v);
  std::vector<double> keys;
  keys.reserve(cars.size());
  for (const auto& a : cars) keys.push_back(costBreakdown(opts, a).Total);
  return keys;
}

auto byDirection(bool desc) {
  return [desc](double x, double y) { return desc ? x > y : x < y; };
}

auto zeroLast(bool desc) {
  return [desc](double x, double y) {
    // Zero is tested before the direction: it is never less than anything, and any other key is
    // less than it. Two zeros count as equal and keep their order. Keys 0, 5, 3 become 5, 3, 0
    // descending and 3, 5, 0 ascending.
    if (x == 0) return false;
    if (y == 0) return true;
    return desc ? x > y : x < y;
  };
}

// The positions of the comparable vehicles, cheapest first under the toggles.
std::vector<size_t> rankedPositions(const std::vector<CarAnalysis>& cars, const std::vector<double>& keys) {
  std::vector<size_t> kept;
  for (size_t i = 0; i < cars.size(); ++i)
    if (cars[i].KmDriven > 0 && !cars[i].Car.DisposedAt) kept.push_back(i);
  return ordered(keys, std::move(kept), byDirection(false));
}

// These fields sort by the breakdown total under the view's toggles. "all_in" is absent from
// kMetrics, so without this check resolve would use AdjCostPerKm for it, and "adj_total_per_km"
// would read a stored field that does not depend on v.
bool byComparisonCost(const ViewOpts& v) {
  return v.SortField == "all_in" || v.SortField == "adj_total_per_km" || v.SortField.empty();
}

}  // namespace

double sortMetric(const CarAnalysis& a, std::string_view metric) { return resolve(metric)(a); }

std::vector<CarAnalysis> SortCars(const std::vector<CarAnalysis>& cars, std::string_view metric, bool desc) {
  return copiesAt(cars, ordered(keysOf(cars, resolve(metric)), every(cars.size()), byDirection(desc)));
}

std::vector<CarAnalysis> SortCarsAll(const std::vector<CarAnalysis>& cars, std::string_view metric, bool desc) {
  return copiesAt(cars, ordered(keysOf(cars, resolve(metric)), every(cars.size()), zeroLast(desc)));
}

std::vector<CarAnalysis> rankByComparison(const std::vector<CarAnalysis>& cars, const ViewOpts& v) {
  auto ranked = copiesAt(cars, rankedPositions(cars, comparisonKeys(cars, v)));
  // Equal costs still get consecutive ranks; the stable sort gives the earlier vehicle the smaller
  // number.
  for (size_t i = 0; i < ranked.size(); ++i) ranked[i].Rank = int64_t(i + 1);
  return ranked;
}

std::vector<CarAnalysis> sortComparison(const std::vector<CarAnalysis>& ranked, const ViewOpts& v) {
  // The costs are computed again from ranked, since the keys must follow the order of the list
  // being sorted.
  if (byComparisonCost(v))
    return copiesAt(ranked, ordered(comparisonKeys(ranked, v), every(ranked.size()), byDirection(v.SortDesc)));
  return SortCars(ranked, v.SortField, v.SortDesc);
}

void sortListInPlace(std::vector<CarAnalysis>& cars, const ViewOpts& v) {
  // The whole permutation is fixed before the first move, because a moved-from record can no
  // longer be relied on for its metric.
  auto idx = ordered(keysOf(cars, resolve(v.ListSortField)), every(cars.size()), zeroLast(v.ListSortDesc));
  // Follows the permutation's cycles within the vector: position j takes
  // the element at idx[j]. The storage stays the same, so a vector lent by
  // the analysis cache can be taken back.
  std::vector<bool> placed(cars.size(), false);
  // With idx {2, 0, 1}, start 0 sets record 0 aside, position 0 takes record 2, position 2 takes
  // record 1, and position 1 takes the held one. Starts 1 and 2 are then skipped as placed.
  for (size_t start = 0; start < cars.size(); ++start) {
    if (placed[start]) continue;
    CarAnalysis held = std::move(cars[start]);
    size_t j = start;
    while (true) {
      placed[j] = true;
      size_t from = idx[j];
      if (from == start) {
        cars[j] = std::move(held);
        break;
      }
      cars[j] = std::move(cars[from]);
      j = from;
    }
  }
}

ViewOrders sortForView(const std::vector<CarAnalysis>& cars, const ViewOpts& v) {
  ViewOrders out;
  // The references point into the storage of cars, so growing or reordering that vector while they
  // are in use would make them refer to other or freed records.
  for (size_t i : ordered(keysOf(cars, resolve(v.ListSortField)), every(cars.size()), zeroLast(v.ListSortDesc)))
    out.List.push_back({&cars[i], 0});

  // The display order sorts the ranked vehicles stably from their rank
  // order, as sortComparison does on the ranked copies.
  auto costs = comparisonKeys(cars, v);
  auto ranked = rankedPositions(cars, costs);
  // The inverse of ranked: indexed by position in cars, with 0 for vehicles outside the
  // comparison.
  std::vector<int64_t> rank(cars.size(), 0);
  for (size_t r = 0; r < ranked.size(); ++r) rank[ranked[r]] = int64_t(r + 1);
  auto display = byComparisonCost(v) ? costs : keysOf(cars, resolve(v.SortField));
  std::vector<double> inRankOrder;
  inRankOrder.reserve(ranked.size());
  for (size_t i : ranked) inRankOrder.push_back(display[i]);
  // Here r is a place in the ranking, not a position in cars. Laying out the keys in rank order
  // lets the stable sort settle ties by rank. With ranked {4, 1}, r = 1 means cars[1], which keeps
  // rank 2.
  for (size_t r : ordered(std::move(inRankOrder), every(ranked.size()), byDirection(v.SortDesc)))
    out.Comparison.push_back({&cars[ranked[r]], rank[ranked[r]]});
  return out;
}

}  // namespace movantra::views
