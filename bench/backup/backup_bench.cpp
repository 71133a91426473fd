// Replication against s3rver on loopback: MB/s of a full snapshot and of a
// restore of a 100 MB database, the median delay from a commit to its
// stored level-0 file with the manager's one-second sync, and 60 s of four
// writers committing entries back to back through one writer pool: the
// largest WAL, the oldest commit not yet stored, and how soon the WAL is cut
// back once they stop (MOVANTRA_BENCH_WRITE_SECONDS shortens the 60 s; the
// same over HTTP with the program is bench_backup_http).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "backup/replica.hpp"
#include "bench/support/s3rver.hpp"
#include "backup/replicator.hpp"
#include "db/db.hpp"
#include "db/turn.hpp"


namespace {

using namespace movantra;
using namespace movantra::backup;

void exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error(sql + ": " + msg);
  }
}

// One s3rver, one 100 MB database in WAL mode, for all benchmarks.
struct Env {
  std::string dir, dbPath;
  std::unique_ptr<benchs3::S3rver> s3;
  sqlite3* writer = nullptr;
  int64_t dbBytes = 0;

  Env() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "movantra-backup-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    dir = tmpl;
    s3 = std::make_unique<benchs3::S3rver>(MOVANTRA_SOURCE_DIR, dir + "/s3", "bench");

    dbPath = dir + "/bench.db";
    sqlite3_open(dbPath.c_str(), &writer);
    exec(writer, "PRAGMA journal_mode = WAL");
    exec(writer, "PRAGMA wal_autocheckpoint = 0");
    exec(writer, "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT, b BLOB)");
    // Rows of text that compresses like a ledger's, and some random blobs.
    for (int batch = 0; batch < 100; ++batch) {
      exec(writer, "BEGIN");
      exec(writer, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
                   "INSERT INTO t (v, b) SELECT printf('entry %d fuel %d.%02d CHF station %d', i, i % 90, i % 100, i % 37), "
                   "CASE WHEN i % 4 = 0 THEN randomblob(3000) ELSE zeroblob(3000) END FROM n");
      exec(writer, "COMMIT");
    }
    exec(writer, "PRAGMA wal_checkpoint(TRUNCATE)");
    dbBytes = int64_t(std::filesystem::file_size(dbPath));
  }
  ~Env() {
    sqlite3_close(writer);
    s3.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::shared_ptr<ReplicaClient> client(const std::string& name) {
    S3Config c{"bench", s3->endpoint(), "us-east-1", "S3RVER", "S3RVER", true};
    return std::make_shared<ReplicaClient>(std::make_shared<S3Client>(c), name);
  }
};

Env& env() {
  static Env e;
  return e;
}

void BM_Snapshot100MB(benchmark::State& state) {
  auto& e = env();
  ReplicaSettings s;
  s.monitor = false;
  LiveDB live(e.dbPath, e.client("snapshots"), s);
  if (!live.open(Context::Background())) {
    state.SkipWithError("open");
    return;
  }
  for (auto _ : state) {
    auto r = live.snapshot(Context::Background());
    if (!r || !*r) {
      state.SkipWithError("snapshot failed");
      break;
    }
  }
  (void)live.close(Context::Background());
  state.SetBytesProcessed(int64_t(state.iterations()) * e.dbBytes);
  state.counters["db_MB"] = double(e.dbBytes) / 1e6;
}
BENCHMARK(BM_Snapshot100MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Restore100MB(benchmark::State& state) {
  auto& e = env();
  auto client = e.client("restores");
  {
    ReplicaSettings s;
    s.monitor = false;
    LiveDB live(e.dbPath, client, s);
    if (!live.open(Context::Background()) || !live.sync(Context::Background())) {
      state.SkipWithError("prepare");
      return;
    }
    (void)live.close(Context::Background());
  }
  std::string out = e.dir + "/restored.db";
  for (auto _ : state) {
    auto r = RestoreReplica(Context::Background(), *client, out, Time{});
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * e.dbBytes);
}
BENCHMARK(BM_Restore100MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One commit per iteration; the time until the replicator reports its TXID
// stored. The sync interval is the manager's one second.
void BM_CommitToStoredObject(benchmark::State& state) {
  auto& e = env();
  ReplicaSettings s;  // 1 s sync, monitoring on
  LiveDB live(e.dbPath, e.client("latency"), s);
  if (!live.open(Context::Background()) || !live.sync(Context::Background())) {
    state.SkipWithError("open");
    return;
  }
  std::vector<double> delays;
  int id = 0;
  for (auto _ : state) {
    // Commits come at spread-out points of the sync period, not right
    // after a sync.
    std::this_thread::sleep_for(std::chrono::milliseconds(137 * id % 1000));
    uint64_t before = live.txid();
    exec(e.writer, "INSERT INTO t (v) VALUES ('latency " + std::to_string(++id) + "')");
    auto t0 = std::chrono::steady_clock::now();
    while (live.txid() == before) std::this_thread::sleep_for(std::chrono::microseconds(200));
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    delays.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
  (void)live.close(Context::Background());
  std::sort(delays.begin(), delays.end());
  state.counters["median_ms"] = delays.empty() ? 0 : delays[delays.size() / 2];
}
BENCHMARK(BM_CommitToStoredObject)->Unit(benchmark::kMillisecond)->Iterations(15)->UseManualTime();

// Four writers commit one entry after the other through one writer pool, as
// the program's requests do, as fast as it lets them, while the replicator
// runs as the program runs it (its checkpoints in the pool's turn). Sampled
// every 50 ms: the WAL file's size and the age of the newest commit that may
// not be stored yet (every commit made before storedUpTo() is).
void BM_SustainedWritesKeepTheWALBounded(benchmark::State& state) {
  auto& e = env();
  int seconds = 60;
  if (const char* v = std::getenv("MOVANTRA_BENCH_WRITE_SECONDS"); v && std::atoi(v) > 0) seconds = std::atoi(v);
  exec(e.writer, "CREATE TABLE IF NOT EXISTS entries (id INTEGER PRIMARY KEY, car TEXT, date TEXT, description TEXT, "
                 "amount REAL, km INTEGER)");
  exec(e.writer, "CREATE INDEX IF NOT EXISTS entries_car_date ON entries (car, date)");
  // The program's writer: one connection, its requests take turns, and so
  // do the replicator's steps that take the write lock.
  db::SetWriterAutoCheckpoint(false);
  db::Pool program(e.dbPath, db::PoolKind::Writer, 1);
  ReplicaSettings s;  // the manager's: 1 s sync, monitoring on
  s.writeTurn = [&](const std::function<Result<void>()>& step) {
    return db::RunInTurn(program, step, std::chrono::seconds(10));
  };
  LiveDB live(e.dbPath, e.client("sustained"), s);
  if (!live.open(Context::Background()) || !live.sync(Context::Background())) {
    state.SkipWithError("open");
    return;
  }
  auto walBytes = [&] {
    std::error_code ec;
    auto n = std::filesystem::file_size(e.dbPath + "-wal", ec);
    return ec ? int64_t(0) : int64_t(n);
  };
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::atomic<int64_t> commits{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
      writers.emplace_back([&, w] {
        for (int64_t n = 0; !stop; ++n) {
          auto r = program.exec("INSERT INTO entries (car, date, description, amount, km) VALUES (?, date('2026-01-01', "
                                "?), ?, ?, ?)",
                                "car-" + std::to_string(w), "+" + std::to_string(n % 3650) + " days",
                                "Tankfüllung " + std::to_string(n) + " Station Muster", 40.5 + double(n % 60), n * 13);
          if (!r) throw std::runtime_error(r.error().message);
          ++commits;
        }
      });
    int64_t walMax = 0;
    double lagMax = 0;
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      walMax = std::max(walMax, walBytes());
      auto stored = live.storedUpTo();
      double lag = std::chrono::duration<double>(std::chrono::system_clock::now() - stored).count();
      lagMax = std::max(lagMax, lag);
    }
    stop = true;
    for (auto& t : writers) t.join();
    auto stopped = std::chrono::steady_clock::now();
    double cutBack = -1;
    while (std::chrono::steady_clock::now() - stopped < std::chrono::seconds(30)) {
      if (walBytes() < (int64_t(1) << 20)) {
        cutBack = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    state.counters["commits_per_s"] = double(commits) / seconds;
    state.counters["wal_max_MB"] = double(walMax) / 1e6;
    state.counters["stored_lag_max_s"] = lagMax;
    state.counters["wal_cut_back_after_s"] = cutBack;
    state.counters["wal_after_KB"] = double(walBytes()) / 1e3;
  }
  (void)live.close(Context::Background());
  (void)program.close();
  db::SetWriterAutoCheckpoint(true);
}
BENCHMARK(BM_SustainedWritesKeepTheWALBounded)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
