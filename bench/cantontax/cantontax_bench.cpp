// Computes the annual tax of one sample vehicle per group (car, motorcycle,
// motorhome, trailer, truck) in each of the 26 cantons, 130 results per round,
// and prints the results per second.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "cantontax/cantontax.hpp"

namespace movantra {
namespace {

using cantontax::Drivetrain;
using cantontax::Inputs;

constexpr std::array<const char*, 26> kCantons = {"AG", "AI", "AR", "BE", "BL", "BS", "FR", "GE", "GL",
                                                  "GR", "JU", "LU", "NE", "NW", "OW", "SG", "SH", "SO",
                                                  "SZ", "TG", "TI", "UR", "VD", "VS", "ZG", "ZH"};

std::vector<Inputs> samples() {
  const std::array<Inputs, 5> groups = {
      Inputs{.Group = "car", .DisplacementCcm = 1984, .PowerKw = 110, .GrossWeightKg = 2100, .KerbWeightKg = 1550,
             .CO2Gkm = 145, .CO2Known = true, .EuroClass = 6, .EfficiencyClass = "C", .Drivetrain = Drivetrain::Benzin,
             .FirstRegistration = {2021, 5, 1}},
      Inputs{.Group = "moto", .DisplacementCcm = 690, .PowerKw = 55, .GrossWeightKg = 380, .Drivetrain = Drivetrain::Benzin,
             .FirstRegistration = {2019, 4, 1}},
      Inputs{.Group = "rv", .DisplacementCcm = 2300, .PowerKw = 120, .GrossWeightKg = 4200, .KerbWeightKg = 3100,
             .EuroClass = 6, .Seats = 4, .Drivetrain = Drivetrain::Diesel, .FirstRegistration = {2022, 3, 1}},
      Inputs{.Group = "trailer", .GrossWeightKg = 1800, .KerbWeightKg = 1300, .IsCaravan = true},
      Inputs{.Group = "truck", .DisplacementCcm = 12000, .PowerKw = 330, .GrossWeightKg = 18000,
             .KerbWeightKg = 9000, .EuroClass = 6, .Drivetrain = Drivetrain::Diesel,
             .FirstRegistration = {2020, 1, 1}},
  };
  std::vector<Inputs> all;
  for (const char* canton : kCantons)
    for (Inputs in : groups) {
      in.Canton = canton;
      all.push_back(in);
    }
  return all;
}

void BM_AllCantonsAllGroups(benchmark::State& state) {
  const std::vector<Inputs> inputs = samples();
  double sum = 0;
  for (auto _ : state) {
    for (const Inputs& in : inputs) {
      cantontax::Result r = cantontax::AnnualTaxCHF(in, 2026);
      sum += r.CHF;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(inputs.size()));
  state.counters["results_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(inputs.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AllCantonsAllGroups)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace movantra

BENCHMARK_MAIN();
