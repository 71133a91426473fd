// Single-row insert and point-read throughput on the writer and on the
// read-only pool, against a real database file in WAL mode.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "db/db.hpp"
#include "db/open.hpp"

namespace {

using namespace movantra;

constexpr int64_t kRows = 10000;

struct Fixture {
  std::string dir;
  std::shared_ptr<db::Pool> writer, reader;

  Fixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "movantra-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    std::vector<db::Migration> schema = {
        {1, "bench", "CREATE TABLE entries (id INTEGER PRIMARY KEY, car_id TEXT NOT NULL, amount REAL, note TEXT);",
         {}}};
    writer = db::Open(dir + "/bench.db", schema).value();
    (void)writer->transact([](db::Tx& tx) -> Result<void> {
      for (int64_t i = 1; i <= kRows; ++i)
        if (auto r = tx.exec("INSERT INTO entries (id, car_id, amount, note) VALUES (?, ?, ?, ?)", i, "car-1",
                             12.5 * double(i), "fuel");
            !r)
          return std::unexpected(r.error());
      return ok();
    });
    reader = db::OpenReader(dir + "/bench.db").value();
  }
  ~Fixture() {
    reader.reset();
    writer.reset();
    std::filesystem::remove_all(dir);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_WriterInsert(benchmark::State& state) {
  auto& f = fixture();
  int64_t i = 0;
  for (auto _ : state) {
    auto r = f.writer->exec("INSERT INTO entries (car_id, amount, note) VALUES (?, ?, ?)", "car-2", 9.75 + double(i++),
                            "bench");
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriterInsert);

void pointRead(benchmark::State& state, db::Pool& pool) {
  int64_t id = 1 + state.thread_index();
  for (auto _ : state) {
    auto r = pool.queryValue<double>("SELECT amount FROM entries WHERE id = ?", id);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
    id = id % kRows + 1;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_WriterPointRead(benchmark::State& state) { pointRead(state, *fixture().writer); }
BENCHMARK(BM_WriterPointRead)->Threads(1)->Threads(4)->UseRealTime();

void BM_PoolPointRead(benchmark::State& state) { pointRead(state, *fixture().reader); }
BENCHMARK(BM_PoolPointRead)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
