// Rows per second of BuildFriendly on a generated TG-Automobil.txt of
// 200'000 rows (Latin-1, the real column set), with emission and energy
// companions for every code: one full build per iteration.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "tgbuild/builders.hpp"

namespace {

using namespace movantra;

constexpr int kRows = 200'000;

struct Sources {
  std::string dir, automobile, emissions, consumption, out;

  Sources() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "movantra-tgbuild-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    automobile = dir + "/TG-Automobil.txt";
    emissions = dir + "/emissionen.txt";
    consumption = dir + "/verbrauch.txt";
    out = dir + "/tgdata.db";
    std::mt19937 rng(42);
    const char* makes[] = {"VW", "BMW", "MERCEDES-BENZ", "ALFA ROMEO", "CITRO\xCBN", "SKODA", "FIAT", "TOYOTA"};
    const char* models[] = {"GOLF VARIANT 2.0 TDI", "320D XDRIVE", "310 D 4x4", "GIULIA 2.0", "C4 AUTOMATIQUE",
                            "OCTAVIA COMBI", "UNO 45 MAN", "YARIS HYBRID"};
    std::ofstream a(automobile, std::ios::binary), e(emissions, std::ios::binary), v(consumption, std::ios::binary);
    a << "Typengenehmigungsnummer\t04 Marke\t04 Typ\t01 Fahrzeugart\t03 Fahrzeugklasse\t07 Karosserieform\t"
         "27 Hubraum\t28 Leistung kW\t52 Leergewicht von\t53 Garantiegewicht von\t57 gebremst mech\t"
         "37 Anzahl Pl\xE4tze Total von\t26 Bauart Treibstoff\tTypengenehmigung erteilt\t06 Vorziffer\t"
         "09 EU-Gesamtgenehmigung\t10 Bemerkungen\r\n";
    e << "TG-Code\tEmissionscode\tFahrger\xE4usch\tStandger\xE4usch\r\n";
    v << "TG-Code\tEnergieeffizienzkategorie\tET_Verbrauch\tET_Verbrauch_WLTP\tZT_Verbrauch\tZT_Verbrauch_WLTP\t"
         "EL_Verbrauch\tEL_Verbrauch_WLTP\tET_CO2\tET_CO2_WLTP\r\n";
    for (int i = 0; i < kRows; ++i) {
      int m = static_cast<int>(rng() % 8);
      std::string code = fmt::format("{}{}{:05}", 1 + i % 9, static_cast<char>('A' + i % 26), i);
      int year = 1995 + static_cast<int>(rng() % 30);
      a << fmt::format("{}\t{}\t{} {}\tPersonenwagen\tM1\tLimousine\t{}\t{},5\t{}\t{}\t{}\t5\tB\t{}-0{}-15\t"
                       "WVWZZZ{:03}.X\te1*2007/46*{:04}*{:02}\tbemerkung\r\n",
                       code, makes[m], models[m], i % 40, 900 + rng() % 3000, 40 + rng() % 300, 900 + rng() % 1500,
                       1400 + rng() % 1500, rng() % 3500, year, 1 + rng() % 9, rng() % 1000, rng() % 3000,
                       rng() % 20);
      e << fmt::format("{}\tEURO{}\t{},{}\t{}\r\n", code, 3 + rng() % 4, 65 + rng() % 10, rng() % 10,
                       70 + rng() % 15);
      v << fmt::format("{}\t{}\t{},{}\t{},{}\t\t\t\t{}\t{}\t{}\r\n", code, static_cast<char>('A' + rng() % 7),
                       4 + rng() % 6, rng() % 10, 5 + rng() % 6, rng() % 10, rng() % 200, 100 + rng() % 150,
                       100 + rng() % 150);
    }
    if (!a || !e || !v) throw std::runtime_error("write sources");
  }
  ~Sources() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

void BM_BuildFriendly(benchmark::State& state) {
  static Sources s;
  int64_t rows = 0;
  for (auto _ : state) {
    auto n = tgbuild::BuildFriendly(s.automobile, "", "", s.emissions, s.consumption, s.out,
                                    std::chrono::system_clock::now());
    if (!n) {
      state.SkipWithError(n.error().message.c_str());
      return;
    }
    rows += *n;
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  state.counters["rows"] = static_cast<double>(kRows);
}
BENCHMARK(BM_BuildFriendly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
