// Rows per second of BuildTAS on a generated TAS_Automobil.csv of 100'000
// records (UTF-8 with a byte-order mark, the code, version and definitive
// columns and every whitelisted field, a few quoted cells): one full build
// of tas.db per iteration.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "tgbuild/refdbs.hpp"

namespace {

using namespace movantra;

constexpr int kTASRecords = 100'000;

struct TASSource {
  std::string dir, csv, out;

  TASSource() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "movantra-tas-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    csv = dir + "/TAS_Automobil.csv";
    out = dir + "/tas.db";
    std::mt19937 rng(7);
    std::ofstream f(csv, std::ios::binary);
    f << "\xEF\xBB\xBF" "chTypeApprovalNumber;versionNo;definitive";
    for (auto name : tgbuild::tasSheetFields()) f << ';' << name;
    f << ";chRemarks\r\n";
    const char* makes[] = {"VW", "BMW", "MERCEDES-BENZ", "TOYOTA", "\"CITRO\xC3\x8bN; SA\"", "SKODA"};
    for (int i = 0; i < kTASRecords; ++i) {
      f << fmt::format("{} {}{:05};{}.0;2024-{:02}-{:02}T10:00:00", 1 + i % 9, static_cast<char>('A' + i % 26), i,
                       1 + rng() % 5, 1 + rng() % 12, 1 + rng() % 28);
      for (size_t c = 0; c < tgbuild::tasSheetFields().size(); ++c) {
        if (rng() % 5 == 0) {
          f << ';';  // about a fifth of the cells are empty
        } else if (c == 0) {
          f << ';' << makes[rng() % 6];
        } else {
          f << ';' << (rng() % 3000) << (c % 4 == 0 ? " <A&B>" : "");
        }
      }
      f << ";remark\r\n";
    }
    if (!f) throw std::runtime_error("write TAS source");
  }
  ~TASSource() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

void BM_BuildTAS(benchmark::State& state) {
  static TASSource s;
  int64_t rows = 0;
  for (auto _ : state) {
    auto n = tgbuild::BuildTAS(s.csv, s.out, std::chrono::system_clock::now());
    if (!n) {
      state.SkipWithError(n.error().message.c_str());
      return;
    }
    rows += *n;
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  state.counters["rows"] = static_cast<double>(kTASRecords);
}
BENCHMARK(BM_BuildTAS)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
