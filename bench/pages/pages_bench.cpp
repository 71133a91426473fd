// Builds a fleet of 20 vehicles with ten years of weekly fuel entries each
// (about 10,400 rows) in a temporary database through the real schema,
// assembles the application on it and times GET "/uebersicht",
// "/fahrzeuge", "/vergleich", each "/auswertungen" tab and "/fahrzeug/{id}" (its overview tab with every tile: a
// valuation, an upgrade and a repair per car) over loopback HTTP on one kept-alive
// connection; a second run times "/uebersicht" over one such vehicle. Prints per page the median and the 90th percentile of the
// time inside the handler (server_ms: wall clock; cpu_ms: the serving
// thread's CPU time, which a busy machine inflates less) and the median of
// the whole round trip seen by the client (client_ms).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/setup.hpp"
#include "config/config.hpp"
#include "core/context.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "http/server.hpp"
#include "log/log.hpp"

namespace movantra {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr int kCars = 20;
constexpr int kWeeks = 52 * 10;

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

template <class T>
void must(const Result<T>& r, std::string_view what) {
  if (!r) {
    fmt::print(stderr, "{}: {}\n", what, r.error().message);
    std::exit(1);
  }
}

// cars cars of the profile "default", each bought ten years ago and then
// refuelled every week.
void buildFleet(const std::string& path, int cars) {
  auto opened = db::Open(path);
  if (!opened) {
    fmt::print(stderr, "open: {}\n", opened.error().message);
    std::exit(1);
  }
  auto w = *opened;
  {
  auto began = w->begin();
  if (!began) must(Result<void>(std::unexpected(began.error())), "begin");
  db::Tx& tx = *began;
  for (int c = 0; c < cars; ++c) {
    std::string id = fmt::format("car{:02}", c);
    must(tx.exec("INSERT INTO cars (id, name, make, model, model_year, owner_profile_id, current_km, created_at) "
                 "VALUES (?, ?, 'Make', 'Model', 2015, 'default', ?, ?)",
                 id, fmt::format("Car {}", c), int64_t{15000 * 10}, fmt::format("2015-01-{:02} 10:00:00", c + 1)),
         "insert car");
    must(tx.exec("INSERT INTO entries (id, car_id, date, description, amount, km, category) "
                 "VALUES (?, ?, date('2015-01-05', ?), 'Kauf', ?, 0, 'buy')",
                 id + "-buy", id, fmt::format("+{} days", c), 20000.0 + 500 * c),
         "insert buy");
    for (int wk = 0; wk < kWeeks; ++wk)
      must(tx.exec("INSERT INTO entries (id, car_id, date, description, amount, km, category, quantity, unit) "
                   "VALUES (?, ?, date('2015-01-12', ?), 'Tanken', ?, ?, 'fuel', ?, 'L')",
                   fmt::format("{}-f{:04}", id, wk), id, fmt::format("+{} days", wk * 7 + c), 70.0 + (wk % 13),
                   int64_t{300} * (wk + 1), 38.0 + (wk % 7)),
           "insert fuel");
  }
  // Every car's overview tab shows every tile: a new price for the value
  // curve, a market valuation, an upgrade and a workshop repair.
  for (int c = 0; c < cars; ++c) {
    std::string id = fmt::format("car{:02}", c);
    must(tx.exec("UPDATE cars SET new_price = 32000 WHERE id = ?", id), "set new price");
    must(tx.exec("INSERT INTO valuations (id, car_id, date, value, source) VALUES (?, ?, '2023-06-01', 9000, "
                 "'appraisal')",
                 id + "-val", id),
         "insert valuation");
    must(tx.exec("INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES "
                 "(?, ?, '2019-04-02', 'Anhängerkupplung', 1400, 64000, 'upgrade'), "
                 "(?, ?, '2021-09-14', 'Bremsen', 900, 98000, 'werkstatt')",
                 id + "-upg", id, id + "-rep", id),
         "insert upgrade");
  }
  must(tx.commit(), "commit");
  }
  must(w->close(), "close");
}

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
};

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
    if (cars == kCars) pages.insert(pages.end(), {{"fahrzeuge", "/fahrzeuge"}, {"fahrzeug", "/fahrzeug/car07"}});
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
    auto get = [&](const std::string& path) {
      body.clear();
      std::string url = fmt::format("http://127.0.0.1:{}{}", port, path);
      curl_easy_setopt(c, CURLOPT_URL, url.c_str());
      long status = 0;
      auto start = Steady::now();
      if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
      double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
      return std::pair{status, ms};
    };

    constexpr int kRuns = 30;
    std::vector<std::vector<double>> server_(pages.size()), cpu_(pages.size()), client_(pages.size());
    bool failed = false;
    for (auto _ : state) {
      for (auto& p : pages) (void)get(p.path);  // warm the caches and the connection
      for (int r = 0; r < kRuns && !failed; ++r)
        for (size_t i = 0; i < pages.size(); ++i) {
          auto [status, ms] = get(pages[i].path);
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
    auto pct = [](std::vector<double> s, double p) {
      std::sort(s.begin(), s.end());
      return s[std::min(s.size() - 1, static_cast<size_t>(p * double(s.size())))];
    };
    for (size_t i = 0; i < pages.size() && !failed; ++i) {
      const char* n = pages[i].name;
      state.counters[fmt::format("{}_server_p50_ms", n)] = pct(server_[i], 0.5);
      state.counters[fmt::format("{}_server_p90_ms", n)] = pct(server_[i], 0.9);
      state.counters[fmt::format("{}_cpu_p50_ms", n)] = pct(cpu_[i], 0.5);
      state.counters[fmt::format("{}_client_p50_ms", n)] = pct(client_[i], 0.5);
    }
    state.counters["cars"] = cars;
    state.counters["entries"] = cars * (kWeeks + 1);
    server.shutdown(2s);
    serving.join();
  }
  ctx.cancel();
  (void)app->close();
}
BENCHMARK(BM_SectionPages)->Arg(kCars)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace movantra
