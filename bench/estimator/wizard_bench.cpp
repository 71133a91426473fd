// The cost estimator's estimate over a profile of 20 vehicles with ten years
// of weekly fuel entries each (about 10,400 rows): every estimate analyses
// the whole fleet for its comparison. Prints estimates per second
// (items_per_second) for a full estimate and for the comparison-only redraw.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/db.hpp"
#include "db/open.hpp"
#include "features/estimator/estimate.hpp"
#include "http/http.hpp"
#include "log/log.hpp"

namespace movantra {
namespace {

// 20 cars with 520 weeks each give the 10,400 fuel rows; one purchase per car comes on top.
constexpr int kCars = 20;
constexpr int kWeeks = 52 * 10;

template <class T>
void must(const Result<T>& r, std::string_view what) {
  // A failed setup step ends the process, so no estimate is timed over a half-filled database.
  if (!r) {
    fmt::print(stderr, "{}: {}\n", what, r.error().message);
    std::exit(1);
  }
}

// Stands in for a connection: it counts the body bytes and drops them, so the timing covers the
// handler and not a socket. As in a real response, the first status wins, and a write without one
// implies 200.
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

// Fills a temporary database through a writing pool, closes that pool and then opens the file
// again for reading, which is all the estimates get.
struct Fleet {
  std::filesystem::path dir;
  std::shared_ptr<db::Pool> reader;
  Fleet() {
    // mkdtemp replaces the six X characters in place, so the template has to be a modifiable
    // string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "movantra-wizard-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    std::string path = (dir / "movantra.db").string();
    auto w = db::Open(path);
    must(w, "open");
    {
      // All 10,440 inserts share one transaction, which avoids a commit per row. The block ends
      // the transaction object's life before the pool is closed.
      auto tx = (*w)->begin();
      must(tx, "begin");
      for (int c = 0; c < kCars; ++c) {
        std::string id = fmt::format("car{:02}", c);
        must(tx->exec("INSERT INTO cars (id, name, make, model, model_year, owner_profile_id, created_at) "
                      "VALUES (?, ?, 'Make', 'Model', 2015, 'default', '2015-01-01 10:00:00')",
                      id, fmt::format("Car {}", c)),
             "insert car");
        must(tx->exec("INSERT INTO entries (id, car_id, date, description, amount, km, category) "
                      "VALUES (?, ?, '2015-01-05', 'Kauf', ?, 0, 'buy')",
                      id + "-buy", id, 20000.0 + 500 * c),
             "insert buy");
        // Each car's dates are shifted by its number. Week 10 of car 3 falls 73 days after
        // 2015-01-12, on 2015-03-26, with an amount of 80, 3,300 km and 41 litres.
        for (int wk = 0; wk < kWeeks; ++wk)
          must(tx->exec("INSERT INTO entries (id, car_id, date, description, amount, km, category, quantity, unit) "
                        "VALUES (?, ?, date('2015-01-12', ?), 'Tanken', ?, ?, 'fuel', ?, 'L')",
                        fmt::format("{}-f{:04}", id, wk), id, fmt::format("+{} days", wk * 7 + c),
                        70.0 + (wk % 13), int64_t{300} * (wk + 1), 38.0 + (wk % 7)),
               "insert fuel");
      }
      must(tx->commit(), "commit");
    }
    must((*w)->close(), "close");
    auto r = db::OpenReader(path);
    must(r, "open reader");
    reader = *r;
  }
  ~Fleet() {
    (void)reader->close();
    // With an error code, remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fleet& fleet() {
  // The comma expression sets the log level as a side effect of initialising a static. It stands
  // before the fleet so that the level already applies while the database is built.
  static bool quiet = (log::setDefault(log::makeHandler(log::Format::Text, log::Level::Warn)), true);
  (void)quiet;
  static Fleet f;
  return f;
}

void runEstimates(benchmark::State& state, bool comparisonOnly) {
  // The profile returned here must match the owner_profile_id of the inserted cars.
  features::estimator::WizardHandlers h{.db = fleet().reader,
                                        .profileOf = [](const http::Request&) { return std::string("default"); }};
  // Doubled braces are literal ones in fmt; the single pair after "wiz_override" is the only
  // placeholder and receives comparisonOnly as true or false.
  std::string body = fmt::format(
      R"({{"wiz_make":"VW","wiz_model":"Passat","wiz_year":2020,"wiz_new_price":45000,"wiz_fuel_type":"benzin",)"
      R"("wiz_fuel_l100km":7,"wiz_fuel_price":1.95,"wiz_km_year":15000,"wiz_fin_type":"cash",)"
      R"("wiz_purchase_price":35000,"wiz_years_planned":5,"wiz_residual_value":15000,"wiz_tax_year":400,)"
      R"("wiz_insurance_year":2400,"wiz_parking_month":120,"wiz_current_km":80000,"wiz_override":{},)"
      R"("wiz_total_yearly":14000}})",
      comparisonOnly ? "true" : "false");
  size_t bytes = 0;
  for (auto _ : state) {
    http::Request req;
    req.method = "QUERY";
    req.body = body;
    // A new writer per estimate is needed because the status sticks once set and the byte count
    // only grows.
    Discard w;
    h.WizardEstimate(req, w);
    if (w.status() != 200) state.SkipWithError("estimate failed");
    // Overwritten each time, so the counter shows the size of the last response, not a sum.
    bytes = w.bytes;
  }
  // One item is one estimate, which makes the library print items_per_second.
  state.SetItemsProcessed(state.iterations());
  state.counters["response_bytes"] = double(bytes);
}

void BM_WizardEstimate(benchmark::State& state) { runEstimates(state, false); }
void BM_WizardCompareOnly(benchmark::State& state) { runEstimates(state, true); }
BENCHMARK(BM_WizardEstimate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WizardCompareOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace movantra

BENCHMARK_MAIN();
