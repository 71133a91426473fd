// Builds a fleet of 20 vehicles with ten years of weekly fuel entries,
// quarterly services, yearly tyres and three recurring charges each (about
// 11,400 rows) in a temporary database through the real schema, assembles
// the application on it and times GET of every page ("/", "/uebersicht",
// "/fahrzeuge", "/vergleich", each "/auswertungen" tab, "/dokumente",
// "/termine", "/papiere", "/auszeichnungen", "/settings", "/data-privacy")
// and of every tab of "/fahrzeug/{id}" (its overview with every tile: a
// valuation, an upgrade and a repair per car) over loopback HTTP on one
// kept-alive connection; a second run times "/uebersicht" over one such
// vehicle. The overview and the car page are also timed as browsers ask
// for them, with "Accept-Encoding: gzip, deflate, br, zstd" (root_encoded,
// fahrzeug_encoded). Prints per page the median, the 90th and the 99th percentile of
// the time inside the handler (server_ms: wall clock; cpu_ms: the serving
// thread's CPU time, which a busy machine inflates less) and the median of
// the whole round trip seen by the client (client_ms).
//
// BM_StartUp, run first, starts the program itself: "-version" (wall time
// and peak resident memory), the time from spawn to the first 200 on
// "/ready" on an already migrated database, and the resident memory one
// second after a start on an empty database. The kernel carries the
// spawning process's peak over into a spawned child's, so version_maxrss_mb
// is exact only above spawner_rss_mb, the benchmark's own resident memory
// at that point.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/setup.hpp"
#include "bench/support/fleet.hpp"
#include "bench/support/program.hpp"
#include "config/config.hpp"
#include "core/context.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "http/server.hpp"
#include "log/log.hpp"

extern char** environ;

namespace movantra {
namespace {

using namespace std::chrono_literals;
using namespace benchprogram;
using namespace benchfleet;
using Steady = std::chrono::steady_clock;


struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "movantra-pages-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

size_t collect(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

double threadCPUms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Page {
  const char* name;
  std::string path;
  // Sent as Accept-Encoding (the body stays as sent); empty: none.
  std::string encoding = {};
};

// What browsers send.
constexpr const char* kBrowserEncoding = "gzip, deflate, br, zstd";

void BM_SectionPages(benchmark::State& state) {
  log::setDefault(log::makeHandler(log::Format::Text, log::Level::Warn));
  TempDir dir;
  config::Config cfg;
  cfg.DBPath = (dir.path / "movantra.db").string();
  cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
  cfg.OpenBrowser = false;
  const int cars = int(state.range(0));
  buildFleet(cfg.DBPath, cars);

  Context ctx = Context::WithCancel();
  auto app = app::setupApp(ctx, "bench", cfg);
  if (!app) {
    state.SkipWithError(app.error().message.c_str());
    return;
  }
  {
    // The handler's own time, taken on the serving thread; requests come
    // one at a time on one connection.
    double serverMs = 0, cpuMs = 0;
    http::Handler timed = [&, inner = app->handler](http::Request& req, http::ResponseWriter& w) {
      auto start = Steady::now();
      double cpu = threadCPUms();
      inner(req, w);
      cpuMs = threadCPUms() - cpu;
      serverMs = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    };
    http::Server server(timed);
    int port = *server.listen("127.0.0.1", 0);
    std::thread serving([&] { (void)server.serve(); });

    std::vector<Page> pages = {{"uebersicht", "/uebersicht"}};
    if (cars == kCars) {
      pages.insert(pages.end(), {{"root", "/"}, {"fahrzeuge", "/fahrzeuge"}, {"fahrzeug", "/fahrzeug/car07"}});
      // The overview and the car page as browsers ask for them, compressed.
      pages.insert(pages.end(), {{"root_encoded", "/", kBrowserEncoding},
                                 {"fahrzeug_encoded", "/fahrzeug/car07", kBrowserEncoding}});
      // Every tab of the car page.
      for (const char* tab : {"journal", "energie", "fahrten", "wartung", "serviceheft", "batterie", "fixkosten",
                              "dokumente", "werksdatenblatt"})
        pages.push_back({tab, fmt::format("/fahrzeug/car07?tab={}", tab)});
      pages.insert(pages.end(), {{"dokumente", "/dokumente"},
                                 {"termine", "/termine"},
                                 {"papiere", "/papiere"},
                                 {"auszeichnungen", "/auszeichnungen"},
                                 {"settings", "/settings"},
                                 {"data_privacy", "/data-privacy"}});
    }
    // The comparison and each analyses tab, whose live region renders the same on every change.
    if (cars == kCars)
      pages.insert(pages.end(), {{"vergleich", "/vergleich"},
                                 {"auswertungen_kosten", "/auswertungen?chart=kosten"},
                                 {"auswertungen_kosten_jahr", "/auswertungen?chart=kosten&year=2024"},
                                 {"auswertungen_nutzung", "/auswertungen?chart=nutzung"},
                                 {"auswertungen_wert", "/auswertungen?chart=wert"},
                                 {"auswertungen_historie", "/auswertungen?chart=historie"}});
    // MOVANTRA_BENCH_PAGES=name,name keeps only those pages (for profiling one).
    if (const char* only = std::getenv("MOVANTRA_BENCH_PAGES")) {
      std::string keep = fmt::format(",{},", only);
      std::erase_if(pages, [&](const Page& p) { return keep.find(fmt::format(",{},", p.name)) == std::string::npos; });
    }
    CURL* c = curl_easy_init();
    std::string body;
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_slist* encoded = curl_slist_append(nullptr, fmt::format("Accept-Encoding: {}", kBrowserEncoding).c_str());
    auto get = [&](const std::string& path, const std::string& encoding = {}) {
      body.clear();
      std::string url = fmt::format("http://127.0.0.1:{}{}", port, path);
      curl_easy_setopt(c, CURLOPT_URL, url.c_str());
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, encoding.empty() ? nullptr : encoded);
      long status = 0;
      auto start = Steady::now();
      if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
      double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
      return std::pair{status, ms};
    };

    // MOVANTRA_BENCH_RUNS=n times each page n times (30 unless told).
    const int kRuns = std::getenv("MOVANTRA_BENCH_RUNS") ? std::max(1, std::atoi(std::getenv("MOVANTRA_BENCH_RUNS"))) : 30;
    std::vector<std::vector<double>> server_(pages.size()), cpu_(pages.size()), client_(pages.size());
    bool failed = false;
    for (auto _ : state) {
      // warm the caches and the connection; MOVANTRA_BENCH_DUMP=dir writes each
      // page's body there (dir/<name>.html), to compare two builds' pages.
      for (auto& p : pages) {
        (void)get(p.path, p.encoding);
        if (const char* dump = std::getenv("MOVANTRA_BENCH_DUMP"))
          std::ofstream(std::filesystem::path(dump) / fmt::format("{}.html", p.name)) << body;
      }
      for (int r = 0; r < kRuns && !failed; ++r)
        for (size_t i = 0; i < pages.size(); ++i) {
          auto [status, ms] = get(pages[i].path, pages[i].encoding);
          if (status != 200) {
            state.SkipWithError(fmt::format("GET {} answered {}", pages[i].path, status).c_str());
            failed = true;
            break;
          }
          client_[i].push_back(ms);
          server_[i].push_back(serverMs);
          cpu_[i].push_back(cpuMs);
        }
    }
    curl_easy_cleanup(c);
    curl_slist_free_all(encoded);
    auto pct = [](std::vector<double> s, double p) {
      std::sort(s.begin(), s.end());
      return s[std::min(s.size() - 1, static_cast<size_t>(p * double(s.size())))];
    };
    for (size_t i = 0; i < pages.size() && !failed; ++i) {
      const char* n = pages[i].name;
      state.counters[fmt::format("{}_server_p50_ms", n)] = pct(server_[i], 0.5);
      state.counters[fmt::format("{}_server_p90_ms", n)] = pct(server_[i], 0.9);
      state.counters[fmt::format("{}_server_p99_ms", n)] = pct(server_[i], 0.99);
      state.counters[fmt::format("{}_cpu_p50_ms", n)] = pct(cpu_[i], 0.5);
      state.counters[fmt::format("{}_client_p50_ms", n)] = pct(client_[i], 0.5);
    }
    state.counters["cars"] = cars;
    state.counters["entries"] = cars * (kWeeks + 1 + 2 + 40 + 10);
    server.shutdown(2s);
    serving.join();
  }
  ctx.cancel();
  (void)app->close();
}
// One car with 290,000 fills (MOVANTRA_BENCH_FILLS to change it): the cost
// estimate, "/uebersicht" and the car page, each cold (right after a write,
// so that nothing kept serves it) and warm, with the size of what it sent.
void BM_BigJournal(benchmark::State& state) {
  log::setDefault(log::makeHandler(log::Format::Text, log::Level::Warn));
  TempDir dir;
  config::Config cfg;
  cfg.DBPath = (dir.path / "movantra.db").string();
  cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
  cfg.OpenBrowser = false;
  const int fills = std::getenv("MOVANTRA_BENCH_FILLS") ? std::max(1, std::atoi(std::getenv("MOVANTRA_BENCH_FILLS")))
                                                        : 290000;
  buildBigJournal(cfg.DBPath, fills);
  Context ctx = Context::WithCancel();
  auto app = app::setupApp(ctx, "bench", cfg);
  if (!app) return state.SkipWithError(app.error().message.c_str());
  auto other = db::Open(cfg.DBPath);
  if (!other) return state.SkipWithError(other.error().message.c_str());
  {
    http::Server server(app->handler);
    int port = *server.listen("127.0.0.1", 0);
    std::thread serving([&] { (void)server.serve(); });
    CURL* c = curl_easy_init();
    std::string body;
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 120000L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    const std::string estimate =
        R"({"wiz_make":"VW","wiz_model":"Passat","wiz_year":2020,"wiz_new_price":45000,"wiz_fuel_type":"benzin",)"
        R"("wiz_fuel_l100km":7,"wiz_fuel_price":1.95,"wiz_km_year":15000,"wiz_fin_type":"cash",)"
        R"("wiz_purchase_price":35000,"wiz_years_planned":5,"wiz_residual_value":15000,"wiz_tax_year":400,)"
        R"("wiz_insurance_year":2400,"wiz_parking_month":120,"wiz_current_km":80000,"wiz_override":false,)"
        R"("wiz_total_yearly":14000})";
    struct Req {
      const char* name;
      std::string path;
      bool query;
    };
    const Req reqs[] = {{"estimate", "/api/tco-wizard/estimate", true},
                        {"uebersicht", "/uebersicht", false},
                        {"fahrzeug", "/fahrzeug/big", false}};
    auto send = [&](const Req& r) {
      body.clear();
      std::string url = fmt::format("http://127.0.0.1:{}{}", port, r.path);
      curl_easy_setopt(c, CURLOPT_URL, url.c_str());
      if (r.query) {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "QUERY");
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, estimate.c_str());
      } else {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
      }
      long status = 0;
      auto start = Steady::now();
      if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
      return std::pair{status, std::chrono::duration<double, std::milli>(Steady::now() - start).count()};
    };
    auto write = [&] {
      must((*other)->exec("UPDATE cars SET name = name WHERE id = 'big'"), "write");
    };
    const int runs = std::getenv("MOVANTRA_BENCH_RUNS") ? std::max(1, std::atoi(std::getenv("MOVANTRA_BENCH_RUNS"))) : 3;
    std::vector<std::vector<double>> cold(std::size(reqs)), warm(std::size(reqs));
    std::vector<size_t> bytes(std::size(reqs));
    for (auto _ : state) {
      for (int run = 0; run < runs; ++run)
        for (size_t i = 0; i < std::size(reqs); ++i) {
          write();
          auto [status, ms] = send(reqs[i]);
          if (status != 200) return state.SkipWithError(fmt::format("{} answered {}", reqs[i].path, status).c_str());
          cold[i].push_back(ms);
          bytes[i] = body.size();
          warm[i].push_back(send(reqs[i]).second);
        }
    }
    curl_easy_cleanup(c);
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    for (size_t i = 0; i < std::size(reqs); ++i) {
      state.counters[fmt::format("{}_cold_p50_ms", reqs[i].name)] = median(cold[i]);
      state.counters[fmt::format("{}_warm_p50_ms", reqs[i].name)] = median(warm[i]);
      state.counters[fmt::format("{}_kb", reqs[i].name)] = double(bytes[i]) / 1024.0;
    }
    state.counters["fills"] = fills;
    server.shutdown(2s);
    serving.join();
  }
  (void)(*other)->close();
  ctx.cancel();
  (void)app->close();
}

void BM_StartUp(benchmark::State& state) {
  TempDir dir;
  const std::string dbPath = (dir.path / "movantra.db").string();
  const std::string log = (dir.path / "out.log").string();
  constexpr int kRuns = 11;
  std::vector<double> version, versionMB, ready;
  double idleMB = -1;
  const double spawnerMB = residentMB(getpid());
  for (auto _ : state) {
    for (int r = 0; r < kRuns; ++r) {
      auto s = spawnProgram(MOVANTRA_PROGRAM, {"-version"}, dbPath, log);
      if (s.pid == 0) return state.SkipWithError("spawn failed");
      int status = 0;
      rusage ru{};
      wait4(s.pid, &status, 0, &ru);
      version.push_back(std::chrono::duration<double, std::milli>(Steady::now() - s.start).count());
      versionMB.push_back(double(ru.ru_maxrss) / 1024.0);
    }
    // The first start creates and migrates the database; its resident
    // memory one second later is the idle figure of an empty database.
    {
      auto s = spawnProgram(MOVANTRA_PROGRAM, {}, dbPath, log);
      if (s.pid == 0 || untilReady(s, log) < 0) return state.SkipWithError("first start not ready");
      std::this_thread::sleep_until(s.start + 1s);
      idleMB = residentMB(s.pid);
      stopProgram(s);
    }
    for (int r = 0; r < kRuns; ++r) {
      auto s = spawnProgram(MOVANTRA_PROGRAM, {}, dbPath, log);
      double ms = s.pid == 0 ? -1 : untilReady(s, log);
      stopProgram(s);
      if (ms < 0) return state.SkipWithError("not ready within 30 s");
      ready.push_back(ms);
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["version_p50_ms"] = median(version);
  state.counters["version_maxrss_mb"] = median(versionMB);
  state.counters["ready_migrated_p50_ms"] = median(ready);
  state.counters["ready_migrated_min_ms"] = *std::min_element(ready.begin(), ready.end());
  state.counters["idle_rss_1s_mb"] = idleMB;
  state.counters["spawner_rss_mb"] = spawnerMB;
}
BENCHMARK(BM_StartUp)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SectionPages)->Arg(kCars)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigJournal)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace movantra
