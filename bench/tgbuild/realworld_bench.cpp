// Rows per second of BuildRealWorld on a generated consumption file of
// 2'000'000 vehicles (about 6'000 groups: 2'000 names over a few engines,
// fuels and modes, plug-ins with electric figures, a family per vehicle),
// and the peak resident memory of the process after the build.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "tgbuild/realworld.hpp"

namespace {

using namespace movantra;

constexpr int kRWVehicles = 2'000'000;

struct RWSource {
  std::string dir, csv, out;

  RWSource() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "movantra-rw-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    csv = dir + "/obfcm.csv";
    out = dir + "/realworld.db";
    std::mt19937 rng(11);
    std::ofstream f(csv, std::ios::binary);
    f << "\xEF\xBB\xBF" "Country,EEA_Mh,EEA_Cn,EEA_Ec,EEA_Ep,EEA_Ft,EEA_Fm,EEA_Fc,RW_FC,RW_EC,RW_eds,EEA_VFN,Year\n";
    const char* makes[] = {"VOLKSWAGEN", "VOLKSWAGEN AG", "TOYOTA", "BMW AG", "SKODA", "\"RENAULT, SAS\""};
    const char* fuels[] = {"PETROL", "DIESEL", "PETROL/ELECTRIC", "petrol"};
    std::string line;
    for (int i = 0; i < kRWVehicles; ++i) {
      int model = static_cast<int>(rng() % 2000), engine = static_cast<int>(rng() % 3);
      int fuel = (model + engine) % 4;
      bool plugin = fuel == 2 && model % 2 == 0;
      double official = plugin ? 1 + (rng() % 100) / 100.0 : 4 + (rng() % 400) / 100.0;
      double real = official * (1.05 + (rng() % 60) / 100.0);
      line = fmt::format("DE,{},MODEL {:04},{},{},{},{},{:.2f},{:.2f},", makes[(model + i % 7 / 6) % 6], model,
                         1000 + 499 * engine, 60 + 20 * engine, fuels[fuel], plugin ? "P" : (fuel == 2 ? "H" : "M"),
                         official, real);
      if (plugin) line += fmt::format("{:.1f},{:.1f}", 12 + (rng() % 80) / 10.0, (rng() % 1000) / 10.0);
      else line += ",";
      line += fmt::format(",IP-{:04}-{}-{},2022\n", model, engine, i % 3);
      f << line;
    }
    if (!f) throw std::runtime_error("write consumption source");
  }
  ~RWSource() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

void BM_BuildRealWorld(benchmark::State& state) {
  static RWSource s;
  int64_t rows = 0, groups = 0;
  for (auto _ : state) {
    auto b = tgbuild::BuildRealWorld(s.csv, s.out, std::chrono::system_clock::now());
    if (b.error) {
      state.SkipWithError(b.error->message.c_str());
      return;
    }
    rows += b.stats.RowsRead;
    groups = b.stats.Types;
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  state.counters["rows"] = static_cast<double>(kRWVehicles);
  state.counters["groups"] = static_cast<double>(groups);
  state.counters["peak_rss_mib"] = static_cast<double>(ru.ru_maxrss) / 1024.0;  // Linux reports KiB
}
BENCHMARK(BM_BuildRealWorld)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
