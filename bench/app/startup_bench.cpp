// Starts the program on a fresh database with PORT=0, waits for the bound
// port in its log and polls "/ready" until it answers 200; prints the time
// from spawn to ready for several runs.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "bench/support/program.hpp"

namespace {

using namespace movantra::benchprogram;

// One run: milliseconds from spawn to the first 200 on "/ready", or -1.
double runOnce(const std::filesystem::path& dir) {
  const std::string log = (dir / "out.log").string();
  auto s = spawnProgram(MOVANTRA_PROGRAM, {}, (dir / "movantra.db").string(), log);
  if (s.pid == 0) return -1;
  double ms = untilReady(s, log);
  stopProgram(s);
  return ms;
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  constexpr int kRuns = 7;
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    auto dir = std::filesystem::temp_directory_path() / fmt::format("movantra-startup-{}-{}", getpid(), i);
    std::filesystem::create_directories(dir);
    double ms = runOnce(dir);
    std::filesystem::remove_all(dir);
    if (ms < 0) {
      std::printf("run %d: not ready within 30 s\n", i + 1);
      return 1;
    }
    times.push_back(ms);
  }
  std::sort(times.begin(), times.end());
  std::printf("start-up to ready \"/ready\" on a fresh database (%d runs): min %.1f ms, median %.1f ms, max %.1f ms\n",
              kRuns, times.front(), times[times.size() / 2], times.back());
  return 0;
}
