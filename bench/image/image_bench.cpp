// Photos per second through the upload's image work: one decode of a
// 12-megapixel photo (4000 × 3000), then the full, medium and thumb sizes
// each scaled from it and encoded as JPEG. The sources are made with
// libvips before timing: a JPEG and a HEIC of the same picture.
#include <benchmark/benchmark.h>

#include <string>

#include "image/fixtures.hpp"
#include "image/image.hpp"

namespace {

using namespace movantra;
namespace fx = movantra::testing::images;

const std::string& source(bool heic) {
  static const std::string jpeg = fx::save(fx::twoTone(4000, 3000, false, true), ".jpg[Q=92]");
  static const std::string heif = fx::save(fx::twoTone(4000, 3000, false, true), ".heic[Q=80]");
  return heic ? heif : jpeg;
}

void photoVariants(benchmark::State& state, bool heic) {
  const std::string& bytes = source(heic);
  struct Variant {
    int side, quality;
  };
  constexpr Variant kVariants[] = {{2000, 88}, {1200, 85}, {400, 82}};
  size_t stored = 0;
  for (auto _ : state) {
    auto img = image::decodeImageBytes(bytes);
    if (!img) {
      state.SkipWithError(img.error().message.c_str());
      return;
    }
    stored = 0;
    for (const auto& v : kVariants) {
      auto jpeg = image::encodeJPEG(image::resizeImageMax(*img, v.side), v.quality);
      if (!jpeg) {
        state.SkipWithError(jpeg.error().message.c_str());
        return;
      }
      stored += jpeg->size();
    }
  }
  state.SetItemsProcessed(state.iterations());  // photos
  state.counters["photos_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["source_kib"] = double(bytes.size()) / 1024;
  state.counters["stored_kib"] = double(stored) / 1024;
}

void BM_PhotoVariantsJPEG(benchmark::State& state) { photoVariants(state, false); }
void BM_PhotoVariantsHEIC(benchmark::State& state) { photoVariants(state, true); }

BENCHMARK(BM_PhotoVariantsJPEG)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PhotoVariantsHEIC)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
