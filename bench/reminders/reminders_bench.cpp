// Time to build the reminder list of twenty cars with ten years of weekly
// entries each and the default service intervals, in microseconds per call.
#include <benchmark/benchmark.h>

#include "http/http.hpp"
#include "i18n/i18n.hpp"
#include "reminders/reminders.hpp"

namespace movantra::reminders {
namespace {

using model::addDays;
using model::dateOf;

model::CarAnalysis tenYearsWeekly(int n) {
  model::CarAnalysis a;
  a.Car.ID = "car" + std::to_string(n);
  a.Car.Make = "Make";
  a.Car.Model = "Model";
  a.Car.ModelYear = 2016;
  a.Car.Drivetrain = "benzin";
  a.Car.VehicleGroup = "car";
  a.Car.DrivingStyle = 0.5;
  a.Car.MFKLastDate = dateOf(2024, 5, 10);
  Time start = dateOf(2016, 3, 1);
  int64_t km = 1000;
  for (int w = 1; w <= 520; ++w) {
    km += 300;
    model::Entry e;
    e.ID = "e" + std::to_string(w);
    e.Date = addDays(start, w * 7);
    e.Km = km;
    if (w % 26 == 0) {
      e.Category = "werkstatt";
      e.Description = "Radwechsel";
      e.ServiceItems = {{.Item = "seasonal_swap", .Mounted = (w / 26) % 2 ? "Winter" : "Sommer"}};
    } else if (w % 10 == 0) {
      e.Category = "werkstatt";
      e.Description = "Service mit Ölwechsel und Pollenfilter";
    } else {
      e.Category = "fuel";
      e.Description = "Tankstelle";
    }
    a.Entries.push_back(std::move(e));
  }
  a.KmEnd = km;
  a.KmDriven = km - 1000;
  a.DaysHeld = 520 * 7;
  a.Charges = {{.Category = "insurance", .Period = "year", .StartDate = start},
               {.Category = "tax", .Period = "quarter", .StartDate = start}};
  return a;
}

void BM_BuildReminders20Cars(benchmark::State& state) {
  std::vector<model::CarAnalysis> cars;
  for (int i = 0; i < 20; ++i) cars.push_back(tenYearsWeekly(i));
  http::Request req;
  i18n::WithLocalizer(req, i18n::NewLocalizer("de"));
  Time now = dateOf(2026, 3, 15);
  size_t n = 0;
  for (auto _ : state) {
    auto list = BuildReminders(req, cars, {}, now, {});
    n = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["reminders"] = static_cast<double>(n);
}
BENCHMARK(BM_BuildReminders20Cars)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace movantra::reminders
