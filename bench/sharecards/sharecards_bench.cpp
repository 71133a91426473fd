// Cards per second, drawing plus PNG encoding: the key-figure card with a
// 2000 px photo and the annual-cost card.
#include <benchmark/benchmark.h>

#include "features/sharecards/sharecards.hpp"
#include "fixture.hpp"

using namespace movantra;
using namespace movantra::features::sharecards;

namespace {

void card(benchmark::State& state, const char* id, bool withPhoto) {
  const i18n::Localizer loc("de");
  auto car = movantra::testing::sharecards::fixtureCar();
  std::vector<uint32_t> px(size_t(2000) * 1333);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint32_t(i * 2654435761u) & 0xffffff;
  auto photo = imgcard::Photo::FromPixels(px, 2000, 1333);
  for (auto _ : state) {
    auto png = renderShareCardPNG(loc, id, false, withPhoto ? &photo : nullptr, car, "");
    if (!png) state.SkipWithError(png.error().message.c_str());
    benchmark::DoNotOptimize(png);
  }
  state.counters["cards/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_KennzahlWithPhoto(benchmark::State& s) { card(s, "kennzahl", true); }
void BM_Jahresbilanz(benchmark::State& s) { card(s, "jahresbilanz", false); }
BENCHMARK(BM_KennzahlWithPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Jahresbilanz)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
