// Requests per second of the public API's handlers on a generated tgdata.db
// of 100'000 codes: one type-approval look-up, the catalogue read afresh
// from a newly opened reader, and the catalogue answered from its cache.
// On a second generated file of 2'000 recent passenger-car models (three
// codes each) with 2'000 generations of the 1990s and their census stock:
// the first tax board of a newly opened reader, "/top?by=tax" from the
// board's cache, and one survivors report read afresh.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "features/publicapi/reference.hpp"
#include "features/publicapi/survivors.hpp"
#include "features/publicapi/taxapi.hpp"
#include "http/routematcher.hpp"
#include "tgdata/rarity.hpp"
#include "tgdata/tgdata.hpp"

namespace {

using namespace movantra;

constexpr int kCodes = 100'000;

class NullWriter : public http::ResponseWriter {
 public:
  http::Headers& header() override { return headers; }
  void writeHeader(int s) override { status_ = s; }
  std::size_t write(std::string_view d) override {
    bytes += d.size();
    return d.size();
  }
  void flush() override {}
  int status() const override { return status_; }
  http::Headers headers;
  size_t bytes = 0;

 private:
  int status_ = 0;
};

struct Fixture {
  std::string dir, path;
  http::Handler handler;

  Fixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "movantra-pubbench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    path = dir + "/tgdata.db";
    sqlite3* raw = nullptr;
    sqlite3_open(path.c_str(), &raw);
    // 100'000 codes of 60 makes with 25 models each, first years 1970..2024.
    const char* sql =
        "CREATE TABLE tg_specs (tg_code TEXT PRIMARY KEY, make TEXT, model TEXT, fahrzeugart TEXT, vehicle_class TEXT,"
        " body TEXT, displacement_ccm INTEGER, power_kw REAL, kerb_weight_kg INTEGER, gross_weight_kg INTEGER,"
        " trailer_load_kg INTEGER, seats INTEGER, fuel TEXT, emission_code TEXT, noise_driveby_db REAL,"
        " noise_stationary_db REAL, co2_wltp INTEGER, first_year INTEGER, vin_prefix TEXT, source_epoch TEXT,"
        " vehicle_group TEXT, efficiency_class TEXT, cons_wltp REAL, cons_nefz REAL, cons2_wltp REAL,"
        " cons2_nefz REAL, elec_kwh100_wltp REAL, elec_kwh100_nefz REAL);"
        "CREATE INDEX idx_specs_vin ON tg_specs(vin_prefix);"
        "CREATE INDEX idx_specs_make_model ON tg_specs(make, model);"
        "CREATE TABLE tg_bestand (tg_code TEXT PRIMARY KEY, bestand INTEGER);"
        "CREATE TABLE tg_eu (eu_gen TEXT, tg_code TEXT);"
        "CREATE INDEX idx_eu_gen ON tg_eu(eu_gen); CREATE INDEX idx_eu_tg ON tg_eu(tg_code);"
        "CREATE TABLE tg_gen (tg_code TEXT PRIMARY KEY, gen_key TEXT);"
        "CREATE TABLE tg_generation (gen_key TEXT PRIMARY KEY, kind TEXT, year_from INTEGER, year_to INTEGER,"
        " bestand_sum INTEGER, n_codes INTEGER);"
        "CREATE TABLE tg_variant_map (tg_code TEXT PRIMARY KEY, var_key TEXT);"
        "CREATE TABLE tg_variant (var_key TEXT PRIMARY KEY, year_from INTEGER, year_to INTEGER,"
        " bestand_sum INTEGER, n_codes INTEGER);"
        "CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT);"
        "INSERT INTO meta VALUES ('schema_version', '3'), ('source', 'bench');"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 100000)"
        " INSERT INTO tg_specs SELECT printf('1A%06d', i), printf('MAKE%02d', i % 60), printf('MODEL%02d', i / 60 % 25),"
        " 'PERSONENWAGEN', 'M1', '163', 1400 + i % 1000, 50 + i % 200, 1300, 1900, 1500, 5, 'B', 'EURO6',"
        " 68, 72, 100 + i % 150, 1970 + i % 55, 'WVWZZZ1KZ', 'ab1995', 'car', 'C', 6.5, 7.1, 0, 0, 0, 0 FROM n;"
        "INSERT INTO tg_bestand SELECT tg_code, rowid % 500 FROM tg_specs;"
        "INSERT INTO tg_gen SELECT tg_code, 'm:' || make || model FROM tg_specs;"
        "INSERT INTO tg_generation SELECT DISTINCT 'm:' || make || model, 'model', 1970, 2024, 1000, 66 FROM tg_specs;";
    char* err = nullptr;
    if (sqlite3_exec(raw, sql, nullptr, nullptr, &err) != SQLITE_OK) throw std::runtime_error(err ? err : "sql");
    sqlite3_close(raw);
    reopen();
    movantra::features::ledger::Registry set({});
    movantra::features::publicapi::AddPublicAPIHandlers(set);
    auto r = std::make_shared<http::Router>();
    for (const char* path : {"/tg/{code}", "/catalog", "/top", "/survivors"}) r->get(path, set.handlerOf("GET", path));
    handler = r->handler();
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
  // A new reader: the caches keyed by the old one miss.
  void reopen() {
    auto db = tgdata::DB::Open(path);
    if (!db) throw std::runtime_error(db.error().message);
    tgdata::Publish(*db);
  }
  size_t serve(const std::string& target) {
    http::Request req;
    req.method = "GET";
    auto q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.rawQuery = target.substr(q + 1);
    req.target = target;
    NullWriter w;
    handler(req, w);
    if (w.status() != 200) throw std::runtime_error("status " + std::to_string(w.status()) + " for " + target);
    return w.bytes;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void execSQL(const std::string& path, const char* sql) {
  sqlite3* raw = nullptr;
  sqlite3_open(path.c_str(), &raw);
  char* err = nullptr;
  if (sqlite3_exec(raw, sql, nullptr, nullptr, &err) != SQLITE_OK) throw std::runtime_error(err ? err : "sql");
  sqlite3_close(raw);
}

// The tax board's and the survivors' files; published in place of the
// catalogue's while a benchmark of theirs runs.
struct BoardFixture {
  std::string dir, tgPath, rarityPath;
  BoardFixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "movantra-taxbench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    tgPath = dir + "/tgdata.db";
    rarityPath = dir + "/rarity.db";
    // 2'000 models of 80 makes, three codes each with first years 2016..2024
    // and measures spread over small to large cars; 2'000 older M1 codes
    // each in its own EU generation of 1990..1999.
    execSQL(tgPath,
            "CREATE TABLE tg_specs (tg_code TEXT PRIMARY KEY, make TEXT, model TEXT, fahrzeugart TEXT,"
            " vehicle_class TEXT, body TEXT, displacement_ccm INTEGER, power_kw REAL, kerb_weight_kg INTEGER,"
            " gross_weight_kg INTEGER, trailer_load_kg INTEGER, seats INTEGER, fuel TEXT, emission_code TEXT,"
            " noise_driveby_db REAL, noise_stationary_db REAL, co2_wltp INTEGER, first_year INTEGER,"
            " vin_prefix TEXT, source_epoch TEXT, vehicle_group TEXT, efficiency_class TEXT, cons_wltp REAL,"
            " cons_nefz REAL, cons2_wltp REAL, cons2_nefz REAL, elec_kwh100_wltp REAL, elec_kwh100_nefz REAL);"
            "CREATE INDEX idx_specs_make_model ON tg_specs(make, model);"
            "CREATE TABLE tg_bestand (tg_code TEXT PRIMARY KEY, bestand INTEGER);"
            "CREATE TABLE tg_eu (eu_gen TEXT, tg_code TEXT);"
            "CREATE TABLE tg_gen (tg_code TEXT PRIMARY KEY, gen_key TEXT);"
            "CREATE TABLE tg_generation (gen_key TEXT PRIMARY KEY, kind TEXT, year_from INTEGER, year_to INTEGER,"
            " bestand_sum INTEGER, n_codes INTEGER);"
            "CREATE TABLE tg_variant_map (tg_code TEXT PRIMARY KEY, var_key TEXT);"
            "CREATE TABLE tg_variant (var_key TEXT PRIMARY KEY, year_from INTEGER, year_to INTEGER,"
            " bestand_sum INTEGER, n_codes INTEGER);"
            "CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT);"
            "INSERT INTO meta VALUES ('schema_version', '3'), ('source', 'bench');"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 6000)"
            " INSERT INTO tg_specs SELECT printf('2T%06d', i), printf('MAKE%02d', i / 3 % 80),"
            " printf('MODEL%03d', i / 3 / 80), 'PERSONENWAGEN', 'M1', '163', 900 + (i * 37) % 3000,"
            " 40 + (i * 13) % 260, 1000 + (i * 7) % 1500, 1300 + (i * 11) % 1800, 1500, 5,"
            " CASE i % 7 WHEN 0 THEN 'D' WHEN 1 THEN 'E' WHEN 2 THEN 'Benzin / Elektrisch' ELSE 'B' END,"
            " 'EURO6', 68, 72, 60 + (i * 17) % 200, 2016 + i % 9, 'WVWZZZ1KZ', 'ab1995', 'car',"
            " substr('ABCDEFG', 1 + i % 7, 1), 6.5, 7.1, 0, 0, 0, 0 FROM n;"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 2000)"
            " INSERT INTO tg_specs SELECT printf('1S%06d', i), printf('OLD%02d', i % 40), printf('GEN%04d', i),"
            " 'PERSONENWAGEN', 'M1', '163', 1600, 80, 1200, 1700, 1500, 5, 'B', 'EURO2', 70, 74, 0,"
            " 1990 + i % 10, 'WVWZZZ1KZ', 'ab1995', 'car', '', 0, 8, 0, 0, 0, 0 FROM n;"
            "INSERT INTO tg_gen SELECT tg_code, 'e:' || tg_code FROM tg_specs WHERE tg_code LIKE '1S%';"
            "INSERT INTO tg_generation SELECT 'e:' || tg_code, 'eu', first_year, first_year + 6, 0, 1"
            " FROM tg_specs WHERE tg_code LIKE '1S%';");
    execSQL(rarityPath,
            "CREATE TABLE gen_registrations (gen_key TEXT PRIMARY KEY, regs_total INTEGER, regs_new INTEGER,"
            " year_from INTEGER, year_to INTEGER);"
            "CREATE TABLE gen_stock (gen_key TEXT, snapshot TEXT, stock INTEGER, PRIMARY KEY (gen_key, snapshot));"
            "CREATE TABLE gen_production_map (gen_key TEXT PRIMARY KEY, q_id TEXT);"
            "CREATE TABLE wikidata_production (q_id TEXT PRIMARY KEY, label TEXT, produced INTEGER);"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 2000)"
            " INSERT INTO gen_stock SELECT printf('e:1S%06d', i), s.d, 3000 - s.k * ((i * 29) % 900)"
            " FROM n, (SELECT '20110101' AS d, 0 AS k UNION ALL SELECT '20170101', 1 UNION ALL SELECT '20240101', 2) s;");
  }
  ~BoardFixture() { std::filesystem::remove_all(dir); }
  void reopen() {
    auto db = tgdata::DB::Open(tgPath);
    if (!db) throw std::runtime_error(db.error().message);
    tgdata::Publish(*db);
    auto rarity = tgdata::RarityDB::Open(rarityPath);
    if (!rarity) throw std::runtime_error(rarity.error().message);
    tgdata::PublishRarity(*rarity);
  }
};

BoardFixture& boardFixture() {
  static BoardFixture f;
  return f;
}

int thisYear() {
  auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  return int(std::chrono::year_month_day(today).year());
}

void BM_TypeApproval(benchmark::State& state) {
  auto& f = fixture();
  int i = 0;
  for (auto _ : state) {
    char code[16];
    std::snprintf(code, sizeof code, "1a%06d", (i++ * 7919) % kCodes);
    benchmark::DoNotOptimize(f.serve(std::string("/tg/") + code));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TypeApproval);

void BM_CatalogFirst(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    f.reopen();
    state.ResumeTiming();
    benchmark::DoNotOptimize(f.serve("/catalog"));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CatalogFirst)->Unit(benchmark::kMillisecond);

void BM_CatalogCached(benchmark::State& state) {
  auto& f = fixture();
  f.serve("/catalog");
  for (auto _ : state) benchmark::DoNotOptimize(f.serve("/catalog"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CatalogCached)->Unit(benchmark::kMicrosecond);

// The first board of a reader: 26 engine runs for each of the 2'000 models.
void BM_TaxBoardFirst(benchmark::State& state) {
  auto& b = boardFixture();
  size_t models = 0;
  for (auto _ : state) {
    state.PauseTiming();
    b.reopen();
    state.ResumeTiming();
    auto board = movantra::features::publicapi::taxBoard(tgdata::Reader(), thisYear());
    models = board.size();
    benchmark::DoNotOptimize(board);
  }
  state.counters["models_on_board"] = double(models);
  state.counters["candidates"] = double(tgdata::Reader().TaxCandidates(2015).size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TaxBoardFirst)->Unit(benchmark::kMillisecond);

void BM_TaxBoardCached(benchmark::State& state) {
  auto& f = fixture();
  auto& b = boardFixture();
  b.reopen();
  f.serve("/top?by=tax");
  size_t bytes = 0;
  for (auto _ : state) bytes = f.serve("/top?by=tax&limit=25");
  state.counters["bytes"] = double(bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TaxBoardCached)->Unit(benchmark::kMicrosecond);

// One survivors report of the 1990s, read afresh (its cache emptied).
void BM_SurvivorsReport(benchmark::State& state) {
  auto& f = fixture();
  auto& b = boardFixture();
  b.reopen();
  size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    movantra::features::publicapi::resetRankingCaches();
    state.ResumeTiming();
    bytes = f.serve("/survivors?from=1990&to=1999");
  }
  state.counters["bytes"] = double(bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SurvivorsReport)->Unit(benchmark::kMillisecond);

}  // namespace
