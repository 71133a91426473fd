// Lookup and SearchVariants calls per second on a generated tgdata.db of
// 100'000 codes: both run on every keystroke of the car form.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tgdata/tgdata.hpp"

namespace {

using namespace movantra;

constexpr int kCodes = 100'000;
constexpr int kMakes = 60;

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

struct Fixture {
  std::string dir;
  tgdata::DB db;
  std::vector<std::string> codes;  // every code, in typed form

  Fixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "movantra-tgbench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    std::string path = dir + "/tgdata.db";
    sqlite3* raw = nullptr;
    check(sqlite3_open(path.c_str(), &raw), raw);
    check(sqlite3_exec(raw,
                       "CREATE TABLE tg_specs (tg_code TEXT PRIMARY KEY, make TEXT, model TEXT, fahrzeugart TEXT, "
                       "vehicle_class TEXT, vehicle_group TEXT, body TEXT, displacement_ccm INTEGER, power_kw REAL, "
                       "kerb_weight_kg INTEGER, gross_weight_kg INTEGER, trailer_load_kg INTEGER, seats INTEGER, "
                       "fuel TEXT, emission_code TEXT, noise_driveby_db REAL, noise_stationary_db REAL, "
                       "co2_wltp INTEGER, first_year INTEGER, vin_prefix TEXT, source_epoch TEXT, "
                       "efficiency_class TEXT, cons_wltp REAL, cons_nefz REAL, cons2_wltp REAL, cons2_nefz REAL, "
                       "elec_kwh100_wltp REAL, elec_kwh100_nefz REAL);"
                       "CREATE INDEX idx_vin ON tg_specs(vin_prefix);"
                       "CREATE INDEX idx_make_model ON tg_specs(make, model);"
                       "CREATE INDEX idx_group ON tg_specs(vehicle_group);"
                       "CREATE TABLE tg_bestand (tg_code TEXT PRIMARY KEY, bestand INTEGER);"
                       "CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT);"
                       "BEGIN;",
                       nullptr, nullptr, nullptr),
          raw);
    sqlite3_stmt* insertCode = nullptr;
    sqlite3_stmt* reg = nullptr;
    check(sqlite3_prepare_v2(raw,
                             "INSERT INTO tg_specs VALUES (?, ?, ?, ?, 'M1', ?, ?, ?, ?, 1400, 1900, 1500, 5, ?, "
                             "'EURO6', 70, 80, 140, ?, 'WVWZZZ1KZ', 'ab1995', 'C', 6.5, 7, 0, 0, 0, 0)",
                             -1, &insertCode, nullptr),
          raw);
    check(sqlite3_prepare_v2(raw, "INSERT INTO tg_bestand VALUES (?, ?)", -1, &reg, nullptr), raw);
    std::mt19937 rng(7);
    // Makes by a long-tailed share: the largest holds about a fifth of the codes.
    std::vector<double> weights;
    for (int m = 0; m < kMakes; ++m) weights.push_back(1.0 / (m + 1));
    std::discrete_distribution<int> makeOf(weights.begin(), weights.end());
    const char* fuels = "BBBDDDCEFL";
    const char* bodies[] = {"163", "161", "147", "176", "115"};
    for (int i = 0; i < kCodes; ++i) {
      int m = makeOf(rng);
      std::string code = fmt::format("{}{}{:03}", 1 + i % 9, char('A' + (i / 9) % 26), i / 234);
      code += char('A' + rng() % 26);
      bool car = rng() % 5 != 0;
      std::string make = fmt::format("MAKE{:02}", m);
      std::string model = fmt::format("M{} {}", rng() % 40, rng() % 3 ? "" : "GTI");
      int bind = 1;
      auto text = [&](const std::string& s) { sqlite3_bind_text(insertCode, bind++, s.c_str(), -1, SQLITE_TRANSIENT); };
      text(code);
      text(make);
      text(model);
      text(car ? "PERSONENWAGEN" : "LIEFERWAGEN");
      text("car");
      text(bodies[rng() % 5]);
      sqlite3_bind_int64(insertCode, bind++, 1000 + 100 * (rng() % 30) + rng() % 60);
      sqlite3_bind_double(insertCode, bind++, 50 + (rng() % 200));
      text(std::string(1, fuels[rng() % 10]));
      if (rng() % 50 == 0)
        sqlite3_bind_null(insertCode, bind++);
      else
        sqlite3_bind_int64(insertCode, bind++, 1960 + rng() % 66);
      check(sqlite3_step(insertCode), raw);
      sqlite3_reset(insertCode);
      if (rng() % 4 != 0) {
        sqlite3_bind_text(reg, 1, code.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(reg, 2, rng() % 5000);
        check(sqlite3_step(reg), raw);
        sqlite3_reset(reg);
      }
      // As a user types it: lower case with a hyphen.
      std::string typed;
      for (size_t k = 0; k < code.size(); ++k) {
        if (k == 2) typed += '-';
        typed += char(std::tolower(static_cast<unsigned char>(code[k])));
      }
      codes.push_back(typed);
    }
    sqlite3_finalize(insertCode);
    sqlite3_finalize(reg);
    check(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), raw);
    sqlite3_close(raw);
    db = tgdata::DB::Open(path).value();
  }
  ~Fixture() {
    (void)db.Close();
    std::filesystem::remove_all(dir);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void rate(benchmark::State& state) {
  state.counters["calls/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Found codes, typed in lower case with a hyphen.
void BM_Lookup(benchmark::State& state) {
  auto& f = fixture();
  size_t i = state.thread_index() * 7919;
  for (auto _ : state) {
    auto s = f.db.Lookup(f.codes[i++ % f.codes.size()]);
    benchmark::DoNotOptimize(s);
  }
  rate(state);
}
BENCHMARK(BM_Lookup)->ThreadRange(1, 4)->UseRealTime();

// Codes not stored: the exact read fails and the retry without the last
// letter runs too.
void BM_LookupMiss(benchmark::State& state) {
  auto& f = fixture();
  size_t i = 0;
  for (auto _ : state) {
    auto s = f.db.Lookup(f.codes[i++ % f.codes.size()] + "q");
    benchmark::DoNotOptimize(s);
  }
  rate(state);
}
BENCHMARK(BM_LookupMiss);

// The largest make (about a fifth of the file), a mid-sized and a small one,
// with the model field empty, a model word, and a model word with a year.
void BM_SearchVariants(benchmark::State& state) {
  auto& f = fixture();
  static const char* makes[] = {"make00", "make05", "make40"};
  static const char* queries[] = {"", "m1", "m1 gti '05"};
  const char* make = makes[state.range(0)];
  const char* query = queries[state.range(1)];
  size_t n = 0;
  for (auto _ : state) {
    auto v = f.db.SearchVariants(make, query, 8);
    n = v.size();
    benchmark::DoNotOptimize(v);
  }
  state.SetLabel(fmt::format("{} \"{}\" -> {}", make, query, n));
  rate(state);
}
BENCHMARK(BM_SearchVariants)->ArgsProduct({{0, 1, 2}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

}  // namespace
