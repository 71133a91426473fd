// Opens the change history of one car while the event log holds 100,000
// rows (2,000 of them the car's; the others spread over 49 more cars). Each
// open verifies the whole hash chain and renders the dialog, so the figure
// is what a user waits for on a log of some years. Prints ms per open.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/db.hpp"
#include "db/open.hpp"
#include "features/ledger/audit.hpp"
#include "features/ledger/history.hpp"
#include "features/vehicles/history_dialog.hpp"
#include "http/http.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"

namespace movantra {
namespace {

constexpr int kRows = 100'000;
constexpr int kCars = 50;

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "movantra-history-XXXXXX").string();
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

class Discard : public http::ResponseWriter {
 public:
  http::Headers& header() override { return headers_; }
  void writeHeader(int s) override {
    if (status_ == 0) status_ = s;
  }
  std::size_t write(std::string_view d) override {
    if (status_ == 0) status_ = 200;
    bytes += d.size();
    return d.size();
  }
  void flush() override {}
  int status() const override { return status_; }
  size_t bytes = 0;

 private:
  http::Headers headers_;
  int status_ = 0;
};

void BM_OpenHistory(benchmark::State& state) {
  log::setDefault(log::makeHandler(log::Format::Text, log::Level::Error));
  TempDir dir;
  auto opened = db::Open((dir.path / "movantra.db").string());
  must(opened, "open");
  auto w = *opened;
  for (int c = 0; c < kCars; ++c)
    must(w->exec("INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES (?, ?, 'Make', 'Model', "
                 "'default')",
                 fmt::format("car{:02}", c), fmt::format("Car {}", c)),
         "insert car");
  for (int i = 0; i < kRows; ++i) {
    std::string car = fmt::format("car{:02}", i % kCars);
    auto r = features::ledger::writeEvent(*w, {.Kind = "mutation",
                                               .Actor = "default",
                                               .CarID = car,
                                               .Entity = "entry",
                                               .EntityID = fmt::format("e{}", i),
                                               .Verb = "update",
                                               .Before = fmt::format(R"({{"amount":{},"note":"old"}})", i),
                                               .After = fmt::format(R"({{"amount":{},"note":"new"}})", i + 1)});
    must(r, "write event");
  }
  auto handler = features::vehicles::ViewCarHistoryHandler(*w,
                                                           [](const http::Request&) { return std::string("default"); });
  size_t bytes = 0;
  for (auto _ : state) {
    http::Request req;
    req.method = "POST";
    req.path = "/api/cars/car00/history";
    req.pathParams = {{"id", "car00"}};
    i18n::WithLocalizer(req, i18n::NewLocalizer("de"));
    Discard out;
    handler(req, out);
    if (out.status() != 200) {
      fmt::print(stderr, "history answered {}\n", out.status());
      std::exit(1);
    }
    bytes = out.bytes;
  }
  state.counters["log_rows"] = kRows;
  state.counters["dialog_bytes"] = double(bytes);
  (void)w->close();
}
BENCHMARK(BM_OpenHistory)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace movantra

BENCHMARK_MAIN();
