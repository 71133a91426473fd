// Rows per second of the CSV cost import for a pasted table of 100,000 rows:
// reading and validation alone, and the whole import command (reading,
// validation and the inserts in one transaction) on a database file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "db/open.hpp"
#include "features/journal/commands.hpp"
#include "features/journal/csvimport.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"

namespace {

using namespace movantra;
using namespace movantra::features::journal;

// Both benchmarks use this number twice: to work out the rate and to check that no row was lost.
constexpr int kRows = 100000;

// A header and kRows rows as a spreadsheet pastes them: tab-separated, Swiss
// thousands marks, dotted dates, a few kinds.
const std::string& table() {
  // Built on the first call and then shared, so both benchmarks read the same text.
  static const std::string t = [] {
    const char* kinds[] = {"Service", "Treibstoff", "Reinigung", "", "Kauf Reifen", "Gebühr"};
    std::string s = "Datum\tBeschreibung\tTyp\tBetrag\tkm\n";
    // Row 1234 becomes 03.11.2009, "Pos 1234", "Kauf Reifen", 2'234.34 and 11'234 km. Days stay
    // within 1 to 28, so every date exists in its month. One kind in six is empty.
    for (int i = 0; i < kRows; ++i)
      s += fmt::format("{:02d}.{:02d}.{}\tPos {}\t{}\t{}'{:03d}.{:02d}\t{}'{:03d}\n", 1 + i % 28, 1 + i % 12,
                       2000 + i % 25, i, kinds[i % 6], 1 + i % 9, i % 1000, i % 100, 10 + i / 1000, i % 1000);
    return s;
  }();
  return t;
}

// Repeats the import's reading steps without a database: split the text, guess the column mapping,
// then validate every row against it.
void BM_ParseAndValidate(benchmark::State& state) {
  auto loc = i18n::NewLocalizer("de");
  const std::string& text = table();
  size_t valid = 0;
  for (auto _ : state) {
    auto records = ParseCSV(text);
    if (!records) state.SkipWithError(records.error().message.c_str());
    // The first record, here the header, supplies the column count for the mapping.
    auto m = genericMapping(*records, (*records)[0].size());
    // Whether the first record is a header is decided from the date column, so the mapping has to
    // be known first.
    auto mapped = MapAndValidate(loc, *records, headerPresentByDateCol(*records, m.DateCol), m);
    valid = mapped.rows.size();
    // Keeps the compiler from dropping the work because most of its result is unused.
    benchmark::DoNotOptimize(mapped);
  }
  // Rejected rows would make the rate look better than it is, so the run counts only if all
  // 100,000 were valid.
  if (valid != kRows) state.SkipWithError("not every row was valid");
  state.counters["rows/s"] = benchmark::Counter(double(kRows) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseAndValidate)->Unit(benchmark::kMillisecond);

// A response writer that keeps only the status.
struct Status : http::ResponseWriter {
  http::Headers h;
  int code = 0;
  http::Headers& header() override { return h; }
  void writeHeader(int s) override {
    if (!code) code = s;
  }
  std::size_t write(std::string_view d) override {
    if (!code) code = 200;
    return d.size();
  }
  void flush() override {}
  int status() const override { return code; }
};

// Each iteration imports the whole table into an empty entries table; checking and clearing it are
// kept out of the timing.
void BM_ImportEntries(benchmark::State& state) {
  log::setDefault(log::makeHandler(log::Format::Text, log::Level::Error));
  char tmpl[] = "/tmp/movantra-csvimport-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return state.SkipWithError("mkdtemp");
  std::string dir = tmpl;
  auto opened = db::Open(dir + "/movantra.db");
  if (!opened) return state.SkipWithError(opened.error().message.c_str());
  std::shared_ptr<db::Pool> writer = *opened;
  (void)writer->exec("INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES ('C1', 'Car', 'M', 'M', 'default')");
  JournalCommands cmds{.cmds = {writer, nullptr, [](const http::Request&) { return std::string("default"); }}};
  // Built once, outside the timing. JSON escapes each tab and line break as two characters, so the
  // body is larger than the table itself.
  std::string body = nlohmann::json{{"tabId", "T1"}, {"csv_data", table()}}.dump();
  // The table must stay below the import's body limit of 5 MiB.
  if (body.size() > (size_t(5) << 20)) return state.SkipWithError("table too large for one import");
  for (auto _ : state) {
    http::Request req;
    req.method = "POST";
    // The id must be that of the car inserted above, as the imported rows belong to it.
    req.pathParams = {{"id", "C1"}};
    req.body = body;
    Status w;
    cmds.ImportEntries(req, w);
    // The clock stands still while the rows are counted and deleted.
    state.PauseTiming();
    auto n = writer->queryValue<int64_t>("SELECT count(*) FROM entries");
    // The count is read only if the query succeeded. Because both tables are emptied afterwards,
    // it must be exactly kRows each time; leftover rows would give 200,000 on the second pass.
    bool wrote = w.code == 204 && n && *n == kRows;
    (void)writer->exec("DELETE FROM entries");
    (void)writer->exec("DELETE FROM event_log");
    // Timing resumes before a possible break, so each pause is matched.
    state.ResumeTiming();
    if (!wrote) {
      state.SkipWithError("the import did not write every row");
      break;
    }
  }
  state.counters["rows/s"] = benchmark::Counter(double(kRows) * double(state.iterations()), benchmark::Counter::kIsRate);
  (void)writer->close();
  std::filesystem::remove_all(dir);
}
// Three iterations are fixed, so the library does not search for a count by repeating this long
// import.
BENCHMARK(BM_ImportEntries)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
