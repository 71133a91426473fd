// Builds one car for sale (bought ten years ago, a fuel fill every month, 150
// service visits, three car badges, photos and every section of the listing
// shown) in a temporary database through the real schema, assembles the
// application on it and times GET "/verkauf/bench-listing-token" over
// loopback HTTP on one kept-alive connection. Prints the median and the
// 99th percentile of the time inside the handler (server_ms, wall clock)
// and the median of the whole round trip (client_ms). Each request is given
// its own client address, so the per-address limit of the public pages does
// not stop the run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>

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

// Visits lie 24 days apart from day 20 on, so the last of the 150 falls on day 3,596, still inside
// the ten years.
constexpr int kVisits = 150;
// The number of timed requests per page, and so the number of samples behind each percentile.
constexpr int kRuns = 200;

// Owns the temporary folder. It is declared before the application in the benchmark, so it is
// destroyed after it and the files go last.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "movantra-listing-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

template <class T>
void must(const Result<T>& r, std::string_view what) {
  // Any failed step ends the process with its label and the error text, as a partly built listing
  // would give meaningless times.
  if (!r) {
    fmt::print(stderr, "{}: {}\n", what, r.error().message);
    std::exit(1);
  }
}

// Writes all the rows in one transaction and closes the pool, so the application later opens a
// finished database file by itself.
void buildListing(const std::string& path) {
  auto opened = db::Open(path);
  must(opened, "open");
  auto w = *opened;
  {
    auto began = w->begin();
    // The error is wrapped in a Result<void> so that must() can print it and exit; the dereference
    // below is reached only with a transaction.
    if (!began) must(Result<void>(std::unexpected(began.error())), "begin");
    db::Tx& tx = *began;
    // These settings turn the update check off and point the mail host at this machine.
    must(tx.exec("INSERT INTO settings (profile_id, key, value) VALUES ('default', 'update_check_enabled', 'false'), "
                 "('default', 'smtp_host', '127.0.0.1')"),
         "insert settings");
    must(tx.exec("INSERT INTO cars (id, name, make, model, model_year, owner_profile_id, current_km, power_kw, "
                 "drivetrain, color, seats, first_registration, mfk_next_due, showcase_review) VALUES ('car', 'Car', "
                 "'Make', 'Model', 2015, 'default', 160000, 110, 'benzin', 'Blau', 5, '2015-04-01', '2027-03-31', "
                 "'Gepflegt, *immer* in der Garage.')"),
         "insert car");
    must(tx.exec("INSERT INTO entries (id, car_id, date, description, amount, km, category) "
                 "VALUES ('buy', 'car', date('now', '-10 years'), 'Kauf', 32000, 0, 'buy')"),
         "insert buy");
    // 119 fills, one for each month after the purchase. The last stands at 154,700 km, below the
    // car's current 160,000.
    for (int m = 1; m < 120; ++m)
      must(tx.exec("INSERT INTO entries (id, car_id, date, description, amount, km, category, quantity, unit) "
                   "VALUES (?, 'car', date('now', '-10 years', ?), 'Tanken', 95, ?, 'fuel', 48, 'L')",
                   fmt::format("f{}", m), fmt::format("+{} months", m), int64_t{1300} * m),
           "insert fill");
    // Visit 0 is 20 days after the purchase at 1,000 km, visit 149 at 150,000 km, so dates and
    // mileage rise together.
    for (int v = 0; v < kVisits; ++v)
      must(tx.exec("INSERT INTO entries (id, car_id, date, description, amount, km, category) "
                   "VALUES (?, 'car', date('now', '-10 years', ?), 'Service', 480, ?, 'werkstatt')",
                   fmt::format("s{}", v), fmt::format("+{} days", 20 + v * 24), int64_t{1000} * (v + 1)),
           "insert service");
    for (const char* b : {"car_odo_100k", "car_km_100k", "car_odo_200k"})
      must(tx.exec("INSERT INTO achievements (profile_id, achievement_id, subject_kind, subject_id) "
                   "VALUES ('default', ?, 'car', 'car')",
                   std::string(b)),
           "insert badge");
    // Each photo takes two rows, the document and its link to the car. No image files are written.
    for (int p = 0; p < 6; ++p) {
      must(tx.exec("INSERT INTO documents (id, profile_id, kind, title, asset_key, sort_order) "
                   "VALUES (?, 'default', 'photo', 'Foto', ?, ?)",
                   fmt::format("p{}", p), fmt::format("document/p{}.jpg", p), int64_t{p}),
           "insert photo");
      must(tx.exec("INSERT INTO document_cars (document_id, car_id) VALUES (?, 'car')", fmt::format("p{}", p)),
           "link photo");
    }
    // The disclosure JSON switches on the sections the page is to show. The token must equal the
    // last part of the path requested below.
    must(tx.exec("INSERT INTO car_listings (id, car_id, status, price_mode, price_amount, disclosure, contact_mode, "
                 "public_token) VALUES ('L', 'car', 'active', 'fixed', 18500, '{\"photos\":true,\"specs\":true,"
                 "\"mfk\":true,\"location\":true,\"service_history\":\"full\",\"spec_sheet\":true,"
                 "\"provenance\":true,\"value_curve\":true,\"badges\":true,\"swiss_markers\":true,"
                 "\"condition_tags\":true,\"location_text\":\"Bern\",\"tags\":[\"top gepflegt\"],"
                 "\"contact_value\":\"seller@example.ch\"}', 'inapp', 'bench-listing-token')"),
         "insert listing");
    must(tx.commit(), "commit");
  }
  // Closing here ends this pool's use of the file before setupApp opens it.
  must(w->close(), "close");
}

// libcurl may deliver a body in several pieces, so each is appended. Returning less than the size
// given would make it abort the transfer.
size_t collect(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

// The application's handler is wrapped to take the server time, served from a second thread and
// called by a single curl handle. The requests run one after another, so each client time can be
// paired with the server time of the same request.
void BM_ListingPage(benchmark::State& state) {
  log::setDefault(log::makeHandler(log::Format::Text, log::Level::Warn));
  TempDir dir;
  config::Config cfg;
  cfg.DBPath = (dir.path / "movantra.db").string();
  // The address is on the loopback interface, so the benchmark needs no outside host for it.
  cfg.UpdateManifestURL = "http://127.0.0.1:9/version.json";
  cfg.OpenBrowser = false;
  buildListing(cfg.DBPath);

  Context ctx = Context::WithCancel();
  auto app = app::setupApp(ctx, "bench", cfg);
  if (!app) {
    state.SkipWithError(app.error().message.c_str());
    return;
  }
  {
    // Holds only the latest request's time; the measuring loop copies it after each answer.
    double serverMs = 0;
    unsigned seq = 0;
    http::Handler timed = [&, inner = app->handler](http::Request& req, http::ResponseWriter& w) {
      ++seq;
      req.remoteAddr = fmt::format("10.{}.{}.{}:40000", (seq >> 16) & 0xff, (seq >> 8) & 0xff, seq & 0xff);
      // The clock starts after the address has been written, so that work is not counted as the
      // application's.
      auto start = Steady::now();
      inner(req, w);
      serverMs = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    };
    http::Server server(timed);
    // The port is chosen by the system and must be known before the first URL is built.
    int port = *server.listen("127.0.0.1", 0);
    std::thread serving([&] { (void)server.serve(); });

    struct Page {
      const char* name;
      std::string path;
    };
    const std::vector<Page> pages = {{"listing", "/verkauf/bench-listing-token"}};
    // One handle serves all requests, which lets libcurl keep the connection open between them.
    CURL* c = curl_easy_init();
    std::string body;
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // The asterisk rules out a proxy for every host, so proxy settings in the environment cannot
    // divert the loopback requests.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    // Returns the status and the round-trip time, and leaves the page text in body for the caller
    // to look at.
    auto get = [&](const std::string& path) {
      // The callback only appends, so the previous page has to be cleared first.
      body.clear();
      std::string url = fmt::format("http://127.0.0.1:{}{}", port, path);
      curl_easy_setopt(c, CURLOPT_URL, url.c_str());
      // Stays 0 when the transfer itself fails, which the check for 200 then catches like any
      // wrong answer.
      long status = 0;
      auto start = Steady::now();
      if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
      double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
      return std::pair{status, ms};
    };

    std::vector<std::vector<double>> server_(pages.size()), client_(pages.size());
    bool failed = false;
    for (auto _ : state) {
      for (auto& p : pages) (void)get(p.path);  // fonts, caches and the connection
      (void)get("/verkauf/bench-listing-token");
      // The page is searched for the markup of its timeline and chart before timing, since a page
      // without them would be quicker to build and give false figures.
      if (body.find("lst-tl__more") == std::string::npos || body.find("lst-value__chart") == std::string::npos) {
        state.SkipWithError("the listing page does not show its service timeline and value curve");
        failed = true;
      }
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
        }
    }
    curl_easy_cleanup(c);
    // Takes its samples by value, so sorting leaves the caller's order alone. With 200 samples,
    // 0.5 picks element 100 and 0.99 element 198; the upper bound keeps a share of 1 inside the
    // vector. The vector must not be empty.
    auto pct = [](std::vector<double> s, double p) {
      std::sort(s.begin(), s.end());
      return s[std::min(s.size() - 1, static_cast<size_t>(p * double(s.size())))];
    };
    // Skipped after a failure, when the sample vectors may be empty and pct would have nothing to
    // index.
    for (size_t i = 0; i < pages.size() && !failed; ++i) {
      const char* n = pages[i].name;
      state.counters[fmt::format("{}_server_p50_ms", n)] = pct(server_[i], 0.5);
      state.counters[fmt::format("{}_server_p99_ms", n)] = pct(server_[i], 0.99);
      state.counters[fmt::format("{}_client_p50_ms", n)] = pct(client_[i], 0.5);
    }
    state.counters["visits"] = kVisits;
    // The client's connection is already closed here. The shutdown lets serve() return so that the
    // join can finish, and both come before the handler's captured variables go out of scope.
    server.shutdown(2s);
    serving.join();
  }
  // The context is cancelled only after the server has stopped, and before the application is
  // closed.
  ctx.cancel();
  (void)app->close();
}
// One iteration already contains the warm-up and all 200 requests, so the time the library prints
// is for the whole batch; the counters hold the figures per request.
BENCHMARK(BM_ListingPage)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace movantra
