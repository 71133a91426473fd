// Requests per second of the public API's handlers on a generated tgdata.db
// of 100'000 codes: one type-approval look-up, the catalogue read afresh
// from a newly opened reader, and the catalogue answered from its cache.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "features/publicapi/reference.hpp"
#include "http/router.hpp"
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
    features::tco::HandlerSet set;
    features::tco::AddPublicAPIHandlers(set);
    auto r = std::make_shared<http::Router>();
    r->get("/tg/{code}", set.at("publicTG"));
    r->get("/catalog", set.at("publicCatalog"));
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

}  // namespace
