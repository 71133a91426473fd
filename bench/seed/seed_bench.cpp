// The forced demo seed on a real database file: the whole run, and the part
// of it that holds the writer's transaction (the inserts; the pictures are
// encoded before it begins). Reported as the counters seed_ms and writer_ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "db/db.hpp"
#include "db/open.hpp"
#include "log/log.hpp"
#include "seed/seed.hpp"

namespace {

using namespace movantra;

void BM_ForcedSeed(benchmark::State& state) {
  log::setDefault(log::makeHandler(log::Format::Text, log::Level::Warn));
  std::string tmpl = (std::filesystem::temp_directory_path() / "movantra-seed-bench-XXXXXX").string();
  std::string dir = mkdtemp(tmpl.data());
  auto writer = db::Open(dir + "/movantra.db").value();
  double seedMs = 0, writerMs = 0;
  for (auto _ : state) {
    seed::SeedTimings t;
    auto r = seed::Seed(*writer, true, seed::SeedOptions{.timings = &t});
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
    seedMs += std::chrono::duration<double, std::milli>(t.total).count();
    writerMs += std::chrono::duration<double, std::milli>(t.writerHeld).count();
  }
  auto n = double(state.iterations());
  if (n > 0) {
    state.counters["seed_ms"] = seedMs / n;
    state.counters["writer_ms"] = writerMs / n;
  }
  (void)writer->close();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ForcedSeed)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
