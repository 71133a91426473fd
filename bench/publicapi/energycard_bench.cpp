// Label cards per second: drawing plus PNG encoding of a card with eyebrow,
// a title cut to its width, the drift line and both markers.
#include <benchmark/benchmark.h>

#include "features/publicapi/energy.hpp"

namespace {

using namespace movantra::features::publicapi;

void BM_EnergyCard(benchmark::State& state) {
  EnergyCard card{.title = "VOLKSWAGEN GOLF 1.5 TSI EVO HIGHLINE DSG MIT EINEM SEHR LANGEN MODELLNAMEN",
                  .eyebrow = "Energieetikette",
                  .now = "heute",
                  .labelYear = 2015,
                  .drift = "Zwei Klassen verloren seit der Erstzulassung",
                  .classLabelYear = "B",
                  .classCurrent = "D"};
  for (auto _ : state) {
    auto png = renderEnergyCard(card);
    if (!png) state.SkipWithError(png.error().message.c_str());
    benchmark::DoNotOptimize(png);
  }
  state.counters["cards/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EnergyCard)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
