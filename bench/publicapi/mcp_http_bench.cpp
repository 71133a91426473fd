// tools/call of tg_lookup per second over HTTP on loopback, from 1, 8 and
// 32 concurrent callers on keep-alive connections, against a generated
// tgdata.db of 20'000 codes; prints its figures and exits. The budget is
// opened wide so that it never refuses: what is measured is the transport,
// the in-process route and the answer's round trip through JSON.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "features/publicapi/publicmcp.hpp"
#include "log/log.hpp"
#include "testclient.hpp"
#include "tgdata/tgdata.hpp"

using namespace movantra;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCodes = 20'000;

bool writeDB(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  std::string sql =
      "BEGIN;\n"
      "CREATE TABLE tg_specs (tg_code TEXT PRIMARY KEY, make TEXT, model TEXT, fahrzeugart TEXT, vehicle_class TEXT, "
      "body TEXT, displacement_ccm INTEGER, power_kw REAL, kerb_weight_kg INTEGER, gross_weight_kg INTEGER, "
      "trailer_load_kg INTEGER, seats INTEGER, fuel TEXT, emission_code TEXT, noise_driveby_db REAL, "
      "noise_stationary_db REAL, co2_wltp INTEGER, first_year INTEGER, vin_prefix TEXT, source_epoch TEXT, "
      "vehicle_group TEXT, efficiency_class TEXT, cons_wltp REAL, cons_nefz REAL, cons2_wltp REAL, cons2_nefz REAL, "
      "elec_kwh100_wltp REAL, elec_kwh100_nefz REAL);\n"
      "CREATE TABLE tg_bestand (tg_code TEXT PRIMARY KEY, bestand INTEGER);\n"
      "CREATE TABLE tg_eu (eu_gen TEXT, tg_code TEXT);\n"
      "CREATE TABLE tg_gen (tg_code TEXT PRIMARY KEY, gen_key TEXT);\n"
      "CREATE TABLE tg_generation (gen_key TEXT PRIMARY KEY, kind TEXT, year_from INTEGER, year_to INTEGER, "
      "bestand_sum INTEGER, n_codes INTEGER);\n"
      "CREATE TABLE tg_variant_map (tg_code TEXT PRIMARY KEY, var_key TEXT);\n"
      "CREATE TABLE tg_variant (var_key TEXT PRIMARY KEY, year_from INTEGER, year_to INTEGER, bestand_sum INTEGER, "
      "n_codes INTEGER);\n"
      "CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT);\n"
      "INSERT INTO meta VALUES ('schema_version', '3'), ('source', 'bench');\n";
  for (int i = 0; i < kCodes; ++i)
    sql += fmt::format(
        "INSERT INTO tg_specs VALUES ('1A{:04}', 'VW', 'GOLF {}', 'PERSONENWAGEN', 'M1', '163', 1984, 110, 1400, "
        "1900, 1500, 5, 'B', 'EURO6', 70, 68, 150, {}, 'WVWZZZ1KZ', 'ab1995', 'car', 'C', 6.5, 7.1, 0, 0, 0, 0);\n",
        i, i % 50, 2000 + i % 25);
  sql += "COMMIT;";
  bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

}  // namespace

int main() {
  log::setDefault(log::makeHandler(log::Format::Text, log::Level::Warn));
  auto dir = std::filesystem::temp_directory_path() / fmt::format("movantra-mcp-bench-{}", ::getpid());
  std::filesystem::create_directories(dir);
  auto path = (dir / "tgdata.db").string();
  if (!writeDB(path)) {
    std::fprintf(stderr, "bench_mcp_http: could not write %s\n", path.c_str());
    return 1;
  }
  auto db = tgdata::DB::Open(path);
  if (!db) {
    std::fprintf(stderr, "bench_mcp_http: %s\n", db.error().message.c_str());
    return 1;
  }
  tgdata::Publish(*db);

  movantra::features::publicapi::McpBudget wide(1e12, 1e12, [] { return std::chrono::system_clock::now(); });
  testing::TestServer server(movantra::features::publicapi::PublicMCPHandler({.version = "bench", .budget = &wide}));
  int port = server.port();
  const std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"},
                                                                 {"Accept", "application/json, text/event-stream"}};
  std::printf("tools/call tg_lookup over HTTP on loopback, %d codes, 2 s per row\n", kCodes);
  bool ok = true;
  for (int callers : {1, 8, 32}) {
    std::atomic<long> calls{0};
    std::atomic<bool> failed{false};
    auto until = Clock::now() + 2s;
    std::vector<std::thread> threads;
    for (int t = 0; t < callers; ++t)
      threads.emplace_back([&, t] {
        testing::Conn c(port);
        for (long n = 0; Clock::now() < until; ++n) {
          std::string body = fmt::format(
              R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"tg_lookup","arguments":{{"code":"1A{:04}"}}}}}})",
              n, (t * 7919 + n * 31) % kCodes);
          auto r = c.request("POST", "/mcp", headers, body);
          if (r.status != 200 || r.body.find("\"isError\":false") == std::string::npos) {
            failed = true;
            return;
          }
          ++calls;
        }
      });
    for (auto& th : threads) th.join();
    if (failed) ok = false;
    std::printf("  %2d concurrent callers  %9.0f calls/s%s\n", callers, double(calls) / 2.0,
                failed ? "  (a call failed)" : "");
  }
  server.stop();
  std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
