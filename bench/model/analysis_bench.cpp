// Time to analyse one car with ten years of weekly entries, and a fleet of
// twenty such cars.
#include <benchmark/benchmark.h>

#include "model/cost.hpp"

namespace movantra::model {
namespace {

struct CarRows {
  Car car;
  std::vector<Entry> entries;
  std::vector<RecurringCharge> charges;
};

CarRows tenYearsWeekly(int n) {
  CarRows r;
  r.car.ID = "car" + std::to_string(n);
  r.car.Drivetrain = "benzin";
  r.car.FuelConsumptionL100km = 7;
  r.car.FuelPricePerL = 1.9;
  r.car.DrivingStyle = 0.5;
  r.car.NewPrice = 45000;
  r.car.ModelYear = 2016;
  r.car.DepreciationMethod = "degressive";
  Time start = dateOf(2016, 3, 1);
  int64_t km = 1000;
  Entry buy;
  buy.ID = "buy";
  buy.Category = "buy";
  buy.Date = start;
  buy.Amount = 42000;
  buy.Km = km;
  r.entries.push_back(buy);
  for (int w = 1; w <= 520; ++w) {
    km += 300;
    Entry e;
    e.ID = "e" + std::to_string(w);
    e.Date = addDays(start, w * 7);
    e.Km = km;
    if (w % 26 == 0) {
      e.Category = "werkstatt";
      e.Amount = 650;
      e.Positions = {{"Service", 400, "", {"oil"}, "preventive"}, {"Bremsen", 250, "", {}, "wear"}};
      e.ServiceItems = {{"oil"}, {"brake_pads_front", "wear"}};
    } else {
      e.Category = "fuel";
      e.Quantity = 21;
      e.Unit = "L";
      e.Amount = 40;
    }
    r.entries.push_back(std::move(e));
  }
  r.car.CurrentKm = km;
  for (const char* cat : {"insurance", "tax", "vignette"}) {
    RecurringCharge c;
    c.Category = cat;
    c.Amount = 300;
    c.Period = "year";
    r.charges.push_back(c);
  }
  return r;
}

void BM_AnalyzeOneCar(benchmark::State& state) {
  CarRows r = tenYearsWeekly(0);
  Time now = dateOf(2026, 3, 1);
  for (auto _ : state) {
    auto a = AnalyzeCarWithParams(r.car, r.entries, r.charges, AnalysisParams{}, {}, {}, {}, now);
    benchmark::DoNotOptimize(a.CostPerKm);
  }
}
BENCHMARK(BM_AnalyzeOneCar)->Unit(benchmark::kMicrosecond);

void BM_AnalyzeTwentyCars(benchmark::State& state) {
  std::vector<CarRows> fleet;
  for (int i = 0; i < 20; ++i) fleet.push_back(tenYearsWeekly(i));
  Time now = dateOf(2026, 3, 1);
  for (auto _ : state) {
    for (const auto& r : fleet) {
      auto a = AnalyzeCarWithParams(r.car, r.entries, r.charges, AnalysisParams{}, {}, {}, {}, now);
      benchmark::DoNotOptimize(a.CostPerKm);
    }
  }
}
BENCHMARK(BM_AnalyzeTwentyCars)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace movantra::model
