// How long a new database takes to get the whole schema: all 85 migrations
// on an empty file, each in its own transaction.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "db/open.hpp"
#include "log/log.hpp"

namespace {

using namespace movantra;

void removeDatabase(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
}

void BM_MigrateFreshDatabase(benchmark::State& state) {
  // "running migration" records would measure the terminal, not the migrations.
  log::setDefault(log::makeHandler(log::Format::Text, log::Level::Warn, [](std::string_view) {}));
  char dir[] = "/tmp/movantra-bench-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  std::string path = std::string(dir) + "/movantra.db";
  for (auto _ : state) {
    auto w = db::Open(path);
    if (!w) {
      state.SkipWithError(w.error().message.c_str());
      break;
    }
    (void)(*w)->close();
    state.PauseTiming();
    removeDatabase(path);
    state.ResumeTiming();
  }
  removeDatabase(path);
  rmdir(dir);
}
BENCHMARK(BM_MigrateFreshDatabase)->Unit(benchmark::kMillisecond);

}  // namespace
