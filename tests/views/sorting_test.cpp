#include <gtest/gtest.h>

#include "model/civil.hpp"
#include "views/breakdown.hpp"
#include "views/sorting.hpp"

namespace movantra::views {
namespace {

using model::CarAnalysis;

CarAnalysis car(std::string id) {
  CarAnalysis a;
  a.Car.ID = std::move(id);
  return a;
}

CarAnalysis bought(std::string id, int year) {
  auto a = car(std::move(id));
  model::Entry e;
  e.Date = model::dateOf(year, 6, 1);
  a.BuyEntry = e;
  return a;
}

// A driven car whose toggled total per km is vehicle (with no depreciation)
// plus fixed plus energy: the three per-km rates nest.
CarAnalysis perKm(std::string id, double vehicle, double fixed, double energy, int64_t km = 1000) {
  auto a = car(std::move(id));
  a.KmDriven = km;
  a.AdjVehicleCostPerKm = vehicle;
  a.AdjCostPerKm = vehicle + fixed;
  a.AdjTotalPerKm = vehicle + fixed + energy;
  // The indexed sums the cost bar splits: the vehicle share as upkeep.
  a.AdjOperatingTotal = vehicle * double(km);
  a.AdjFixedTotal = fixed * double(km);
  a.AdjEnergyTotal = energy * double(km);
  return a;
}

std::vector<std::string> ids(const std::vector<CarAnalysis>& cars) {
  std::vector<std::string> out;
  for (const auto& a : cars) out.push_back(a.Car.ID);
  return out;
}

std::vector<std::string> ids(const CarOrder& order) {
  std::vector<std::string> out;
  for (const auto& r : order) out.push_back(r->Car.ID);
  return out;
}

using Ids = std::vector<std::string>;

TEST(Sorting, ListOrderPutsZerosLastKeepingTheirOrder) {
  std::vector<CarAnalysis> cars = {car("none1"), bought("old", 2010), car("none2"), bought("new", 2022),
                                   bought("mid", 2015)};
  EXPECT_EQ(ids(SortCarsAll(cars, "buy_date", true)), (Ids{"new", "mid", "old", "none1", "none2"}));
  EXPECT_EQ(ids(SortCarsAll(cars, "buy_date", false)), (Ids{"old", "mid", "new", "none1", "none2"}));
  EXPECT_EQ(ids(cars), (Ids{"none1", "old", "none2", "new", "mid"}));  // the input keeps its order

  auto a = car("zero"), b = car("five"), c = car("tie1"), d = car("tie2");
  b.KmDriven = 5;
  c.KmDriven = 7;
  d.KmDriven = 7;
  EXPECT_EQ(ids(SortCarsAll({a, d, b, c}, "km_driven", false)), (Ids{"five", "tie2", "tie1", "zero"}));
  EXPECT_EQ(ids(SortCarsAll({a, c, b, d}, "km_driven", true)), (Ids{"tie1", "tie2", "five", "zero"}));
}

// Sorting in place gives the order SortCarsAll gives, in the same storage,
// for orders made of several cycles and of none.
TEST(Sorting, InPlaceKeepsTheStorage) {
  const std::vector<CarAnalysis> input = {car("none1"), bought("old", 2010), car("none2"), bought("new", 2022),
                                          bought("mid", 2015), bought("first", 2001)};
  for (bool desc : {false, true}) {
    auto cars = input;
    const auto* storage = cars.data();
    ViewOpts v;
    v.ListSortField = "buy_date";
    v.ListSortDesc = desc;
    sortListInPlace(cars, v);
    EXPECT_EQ(ids(cars), ids(SortCarsAll(input, "buy_date", desc)));
    EXPECT_EQ(cars.data(), storage);
  }
  std::vector<CarAnalysis> sorted = {bought("a", 2001), bought("b", 2002)};
  ViewOpts v;
  v.ListSortField = "buy_date";
  v.ListSortDesc = false;
  sortListInPlace(sorted, v);
  EXPECT_EQ(ids(sorted), (Ids{"a", "b"}));
}

TEST(Sorting, MetricsByName) {
  auto a = car("a");
  a.BuyPrice = 1;
  a.WorkshopRepairTotal = 2;
  a.WorkshopTotal = 3;
  a.AdjCostPerKm = 4;
  a.AdjTotalPerKmEconomic = 5;
  a.BuyEntry = model::Entry{};
  a.BuyEntry->Date = model::dateOf(1970, 1, 2);
  EXPECT_EQ(sortMetric(a, "buy_price"), 1);
  EXPECT_EQ(sortMetric(a, "repair_total"), 2);
  EXPECT_EQ(sortMetric(a, "service_total"), 3);
  EXPECT_EQ(sortMetric(a, "adj_total_per_km_economic"), 5);
  EXPECT_EQ(sortMetric(a, "buy_date"), 86400);
  // Any other name, "all_in" and the empty one included, is the inflation-indexed cost per km.
  for (auto name : {"", "all_in", "Buy_Price", "nonsense"}) EXPECT_EQ(sortMetric(a, name), 4) << name;

  auto b = car("b");
  b.AdjCostPerKm = 2;
  b.BuyPrice = 9;
  EXPECT_EQ(ids(SortCarsAll({a, b}, "unknown", false)), (Ids{"b", "a"}));
  EXPECT_EQ(ids(SortCars({a, b}, "buy_price", true)), (Ids{"b", "a"}));
  EXPECT_EQ(ids(SortCars({a, b}, "buy_price", false)), (Ids{"a", "b"}));
}

TEST(Sorting, ComparisonRanksByToggledCostPerKm) {
  auto cheap = perKm("cheap", 0.3, 0.1, 0.1);   // 0.5 with every default toggle, 0.3 without fixed and energy
  auto dear = perKm("dear", 0.2, 0.4, 0.4);     // 1.0, or 0.2
  auto mid = perKm("mid", 0.4, 0.2, 0.1);       // 0.7, or 0.4
  auto parked = perKm("parked", 0.1, 0, 0, 0);  // never driven
  auto gone = perKm("gone", 0.1, 0, 0);
  gone.Car.DisposedAt = model::dateOf(2024, 1, 1);
  mid.CostPerDay = 1;
  cheap.CostPerDay = 3;
  dear.CostPerDay = 2;
  std::vector<CarAnalysis> cars = {dear, parked, cheap, gone, mid};

  ViewOpts v;
  auto ranked = rankByComparison(cars, v);
  EXPECT_EQ(ids(ranked), (Ids{"cheap", "mid", "dear"}));
  EXPECT_EQ(ranked[0].Rank, 1);
  EXPECT_EQ(ranked[2].Rank, 3);

  v.SortDesc = true;
  auto shown = sortComparison(ranked, v);
  EXPECT_EQ(ids(shown), (Ids{"dear", "mid", "cheap"}));
  EXPECT_EQ(shown[0].Rank, 3);  // the dearest first, with the highest rank

  // Another metric orders the display; the ranks still follow the cost per km.
  v.SortField = "cost_per_day";
  v.SortDesc = false;
  shown = sortComparison(ranked, v);
  EXPECT_EQ(ids(shown), (Ids{"mid", "dear", "cheap"}));
  EXPECT_EQ(shown[0].Rank, 2);

  // The toggles change the ranking: without fixed and energy costs "dear" is the cheapest.
  ViewOpts lean;
  lean.Toggles["seg_fixed"] = false;
  lean.Toggles["seg_energy"] = false;
  auto orders = sortForView(cars, lean);
  EXPECT_EQ(ids(orders.Comparison), (Ids{"dear", "cheap", "mid"}));
  EXPECT_EQ(orders.Comparison[0].Rank, 1);
  EXPECT_DOUBLE_EQ(ComparisonTotalPerKm(lean, dear), 0.2);
  // The list order holds every vehicle, disposed and undriven ones included (buy_date: none has one).
  EXPECT_EQ(ids(orders.List), (Ids{"dear", "parked", "cheap", "gone", "mid"}));
  for (const auto& a : orders.List) EXPECT_EQ(a.Rank, 0);

  // Equal totals keep their read order in ranking and display.
  auto t1 = perKm("t1", 0.5, 0, 0), t2 = perKm("t2", 0.5, 0, 0);
  auto tied = rankByComparison({t2, t1}, ViewOpts{});
  EXPECT_EQ(ids(tied), (Ids{"t2", "t1"}));
  ViewOpts desc;
  desc.SortDesc = true;
  EXPECT_EQ(ids(sortComparison(tied, desc)), (Ids{"t2", "t1"}));

  const std::vector<CarAnalysis> noCars;
  auto empty = sortForView(noCars, ViewOpts{});
  EXPECT_TRUE(empty.List.empty());
  EXPECT_TRUE(empty.Comparison.empty());
}

// The page's orders refer to the caller's records instead of copying them:
// each order equals what the copying functions give, ranks included, and
// the records keep their own Rank.
TEST(Sorting, ViewOrdersReferToTheRecordsInTheOrderOfTheCopies) {
  auto a = perKm("a", 0.3, 0.1, 0.1), b = perKm("b", 0.2, 0.4, 0.4), c = perKm("c", 0.4, 0.2, 0.1);
  auto idle = perKm("idle", 0.1, 0, 0, 0), tie = perKm("tie", 0.3, 0.1, 0.1);
  a.CostPerDay = 3, b.CostPerDay = 0, c.CostPerDay = 3, tie.CostPerDay = 1;
  a.BuyPrice = 100, c.BuyPrice = 300, idle.BuyPrice = 200;
  const std::vector<CarAnalysis> cars = {b, idle, a, c, tie};
  struct Case {
    std::string listField, sortField;
    bool listDesc, sortDesc, energy;
  };
  const Case cases[] = {
      {"", "", false, false, true},
      {"buy_price", "cost_per_day", true, false, true},
      {"cost_per_day", "all_in", false, true, false},
      {"buy_price", "buy_price", false, true, true},
  };
  for (const auto& k : cases) {
    ViewOpts v;
    v.ListSortField = k.listField;
    v.ListSortDesc = k.listDesc;
    v.SortField = k.sortField;
    v.SortDesc = k.sortDesc;
    v.Toggles["seg_energy"] = k.energy;
    auto orders = sortForView(cars, v);
    auto list = SortCarsAll(cars, v.ListSortField, v.ListSortDesc);
    auto shown = sortComparison(rankByComparison(cars, v), v);
    std::string what = k.listField + "/" + k.sortField;
    EXPECT_EQ(ids(orders.List), ids(list)) << what;
    EXPECT_EQ(ids(orders.Comparison), ids(shown)) << what;
    for (const auto& r : orders.List) EXPECT_EQ(r.Rank, 0) << what;
    for (size_t i = 0; i < shown.size() && i < orders.Comparison.size(); ++i)
      EXPECT_EQ(orders.Comparison[i].Rank, shown[i].Rank) << what << " at " << i;
    for (const auto& r : orders.Comparison) {
      EXPECT_GE(r.Analysis, cars.data()) << "a record of the caller's list";
      EXPECT_LT(r.Analysis, cars.data() + cars.size());
      EXPECT_EQ(r->Rank, 0) << "the record itself is not ranked";
    }
  }
}

}  // namespace
}  // namespace movantra::views
