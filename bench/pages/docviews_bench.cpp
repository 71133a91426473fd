// Server time of "/dokumente" for 20 vehicles and 500 documents: 300 user
// documents (personal, on one car and shared by three, a third of them with
// a validity end), 100 vehicle photos and 100 invoice scans of workshop
// entries, in a temporary database through the real schema and the
// assembled application over loopback HTTP on one kept-alive connection.
// Prints the median and 90th percentile of the handler's wall-clock time
// (server_ms), the serving thread's CPU time (cpu_ms) and the median round
// trip (client_ms).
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

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "movantra-docviews-XXXXXX").string();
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

std::string car(int c) { return fmt::format("car{:02}", c % kCars); }

void buildDocuments(const std::string& path) {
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
    for (int c = 0; c < kCars; ++c)
      must(tx.exec("INSERT INTO cars (id, name, make, model, model_year, owner_profile_id, current_km, created_at) "
                   "VALUES (?, ?, 'Make', 'Model', 2015, 'default', 100000, '2015-01-01 10:00:00')",
                   car(c), fmt::format("Car {}", c)),
           "insert car");
    static const char* kinds[] = {"insurance", "licence", "contract", "warranty", "vignette", "other"};
    for (int i = 0; i < 300; ++i) {
      std::string id = fmt::format("u{:03}", i);
      must(tx.exec("INSERT INTO documents (id, profile_id, kind, title, asset_key, valid_to, created_at) VALUES "
                   "(?, 'default', ?, ?, ?, CASE WHEN ? THEN date('now', ?) END, date('2020-01-01', ?))",
                   id, kinds[i % 6], fmt::format("Dokument {}", i), "document/" + id + ".pdf", int64_t(i % 3 == 0),
                   fmt::format("{:+} days", i - 150), fmt::format("+{} days", i)),
           "insert document");
      int links = i % 4 == 0 ? 0 : i % 4 == 3 ? 3 : 1;
      for (int l = 0; l < links; ++l)
        must(tx.exec("INSERT INTO document_cars VALUES (?, ?)", id, car(i + l)), "insert link");
    }
    for (int i = 0; i < 100; ++i) {
      std::string id = fmt::format("p{:03}", i), key = "photo/" + id + "-full.jpg";
      must(tx.exec("INSERT INTO car_assets (key, data, content_type) VALUES (?, x'ff', 'image/jpeg')", key),
           "insert asset");
      must(tx.exec("INSERT INTO documents (id, profile_id, kind, title, asset_key, created_at) VALUES "
                   "(?, 'default', 'photo', '', ?, date('2021-01-01', ?))",
                   id, key, fmt::format("+{} days", i)),
           "insert photo");
      must(tx.exec("INSERT INTO document_cars VALUES (?, ?)", id, car(i)), "insert photo link");
      std::string e = fmt::format("e{:03}", i), inv = fmt::format("i{:03}", i);
      must(tx.exec("INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES "
                   "(?, ?, date('2022-01-01', ?), 'Service', 480.5, 50000, 'werkstatt')",
                   e, car(i), fmt::format("+{} days", i)),
           "insert entry");
      must(tx.exec("INSERT INTO documents (id, profile_id, kind, title, asset_key, entry_id, created_at) VALUES "
                   "(?, 'default', 'invoice', 'Rechnung', ?, ?, date('2022-01-02', ?))",
                   inv, "invoice/" + e + ".pdf", e, fmt::format("+{} days", i)),
           "insert invoice");
      must(tx.exec("INSERT INTO document_cars VALUES (?, ?)", inv, car(i)), "insert invoice link");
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

void BM_DocumentsSection(benchmark::State& state) {
  log::setDefault(log::makeHandler(log::Format::Text, log::Level::Warn));
  TempDir dir;
  config::Config cfg;
  cfg.DBPath = (dir.path / "movantra.db").string();
  cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
  cfg.OpenBrowser = false;
  buildDocuments(cfg.DBPath);
  Context ctx = Context::WithCancel();
  auto app = app::setupApp(ctx, "bench", cfg);
  if (!app) {
    state.SkipWithError(app.error().message.c_str());
    return;
  }
  {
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
    CURL* c = curl_easy_init();
    std::string body;
    std::string url = fmt::format("http://127.0.0.1:{}/dokumente", port);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    auto get = [&] {
      body.clear();
      long status = 0;
      auto start = Steady::now();
      if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
      return std::pair{status, std::chrono::duration<double, std::milli>(Steady::now() - start).count()};
    };
    constexpr int kRuns = 30;
    std::vector<double> server_, cpu_, client_;
    bool failed = false;
    for (auto _ : state) {
      (void)get();  // warm the caches and the connection
      for (int r = 0; r < kRuns; ++r) {
        auto [status, ms] = get();
        if (status != 200) {
          state.SkipWithError(fmt::format("GET /dokumente answered {}", status).c_str());
          failed = true;
          break;
        }
        client_.push_back(ms);
        server_.push_back(serverMs);
        cpu_.push_back(cpuMs);
      }
    }
    curl_easy_cleanup(c);
    auto pct = [](std::vector<double> s, double p) {
      std::sort(s.begin(), s.end());
      return s[std::min(s.size() - 1, static_cast<size_t>(p * double(s.size())))];
    };
    if (!failed) {
      state.counters["dokumente_server_p50_ms"] = pct(server_, 0.5);
      state.counters["dokumente_server_p90_ms"] = pct(server_, 0.9);
      state.counters["dokumente_cpu_p50_ms"] = pct(cpu_, 0.5);
      state.counters["dokumente_client_p50_ms"] = pct(client_, 0.5);
      state.counters["body_kb"] = double(body.size()) / 1024.0;
    }
    state.counters["cars"] = kCars;
    state.counters["documents"] = 500;
    server.shutdown(2s);
    serving.join();
  }
  ctx.cancel();
  (void)app->close();
}
BENCHMARK(BM_DocumentsSection)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace movantra
