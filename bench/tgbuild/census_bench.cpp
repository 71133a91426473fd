// Census rows per second of RarityBuilder::AddStock on a generated census
// file of 2'000'000 lines (about 40'000 type-approval codes over 20'000
// generations, a tenth of the rows other vehicle kinds, a few in other
// statuses or unmapped, motorcycle lines in Latin-1), with the cold archive
// attached as in a full series run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "tgbuild/cold.hpp"
#include "tgbuild/raritybuild.hpp"
#include "tgbuild/tgwriter.hpp"

namespace {

using namespace movantra;

constexpr int kCensusLines = 2'000'000;
constexpr int kCensusCodes = 40'000;

struct CensusSource {
  std::string dir, tg, best;

  CensusSource() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "movantra-census-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    tg = dir + "/tgdata.db";
    best = dir + "/BEST-20240101.txt";
    auto db = tgbuild::openSpecDB(tg);
    if (!db) throw std::runtime_error(db.error().message);
    for (int i = 0; i < kCensusCodes; ++i) {
      auto code = fmt::format("1B{:05}", i);
      if (!db->add({.TGCode = code, .Make = fmt::format("MAKE{}", i % 50), .Model = fmt::format("M{} X", i / 2),
                    .VehicleClass = "M1", .FirstYear = 1990 + i % 30}))
        throw std::runtime_error("add code");
    }
    if (auto n = db->finalize("bench", std::chrono::system_clock::now()); !n) throw std::runtime_error(n.error().message);
    db->close();

    std::mt19937 rng(21);
    std::ofstream f(best, std::ios::binary);
    f << "Fahrzeugart\tFahrzeugart_Code\tMarke\tTypengenehmigungs-Nr\tErstinverkehrsetzung_Jahr\t"
         "Inverkehrsetzung_Status_Code\tInverkehrsetzung_Kanton\tTreibstoff_Code\tEmissionscode\t"
         "Karosserieform_Code\tGebrauchtcode\tHubraum\tGesamtgewicht\n";
    const char* cantons[] = {"ZH", "BE", "VD", "GR", "TI", "AG"};
    std::string line;
    for (int i = 0; i < kCensusLines; ++i) {
      int code = static_cast<int>(rng() % (kCensusCodes + 500));  // a few unmapped
      bool car = rng() % 10 != 0;
      line = fmt::format("{}\t{}\t{}\t1B.{:05}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n",
                         car ? "Personenwagen" : (i % 10 == 0 ? "Motorr\xE4" "der" : "Lieferwagen"),
                         car ? "001" : "002", "MAKE", code, 1990 + rng() % 35, rng() % 50 ? "I" : "A",
                         cantons[rng() % 6], "B", "6", "30", rng() % 20 ? "" : "A", 1000 + rng() % 3000,
                         1200 + rng() % 1500);
      f << line;
    }
    if (!f) throw std::runtime_error("write census source");
  }
  ~CensusSource() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

void BM_CensusAddStock(benchmark::State& state) {
  static CensusSource s;
  int64_t rows = 0, mapped = 0, cells = 0;
  for (auto _ : state) {
    auto cold = tgbuild::ColdCensus::Open(s.dir + "/cold.db");
    auto b = tgbuild::RarityBuilder::New(s.tg, s.dir + "/rarity.db", {"A"});
    if (!cold || !b) {
      state.SkipWithError("open");
      return;
    }
    b->WithColdArchive(&*cold);
    auto r = b->AddStock("20240101", "BEST-20240101.txt", s.best);
    if (r.error) {
      state.SkipWithError(r.error->message.c_str());
      return;
    }
    rows += r.stats.FleetTotal;
    mapped = r.stats.Mapped;
    cells = cold->Cells();
    (void)b->Finish(std::chrono::system_clock::now());
    (void)cold->Finish({"20240101"});
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  state.counters["rows"] = static_cast<double>(kCensusLines);
  state.counters["cars_mapped"] = static_cast<double>(mapped);
  state.counters["cold_cells"] = static_cast<double>(cells);
}
BENCHMARK(BM_CensusAddStock)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
