// The release program replicating to a local s3rver while 4 writers post
// journal entries over HTTP, each its next one as soon as the last is
// answered, for MOVANTRA_BENCH_WRITE_SECONDS (60). Printed:
// - commits_per_s: answered entries per second;
// - wal_max_MB: the largest size of the WAL file, sampled every 50 ms;
// - lag_max_s: the age of the oldest answered entry not yet in the bucket,
//   at its worst. The bucket is read from outside: every stored file is
//   unpacked and searched for the entries' descriptions, so an entry counts
//   as stored once its row's bytes are in the bucket. Taken after each look
//   (about every 200 ms), which can only overstate it;
// - all_stored_after_s: from the last answer until every answered entry
//   is in the bucket;
// - after the last answer the program's own work that the entries set off
//   writes on for a while: program_last_write_after_s is its last write to
//   the WAL before the cut-back, wal_cut_back_after_s when the WAL file is
//   below 64 KB for good (-1: not within 60 s), cut_back_after_last_write_s
//   the difference, and wal_after_KB the size at the end.
// The program runs on MOVANTRA_BENCH_SERVER_CPUS (2-5), the writers, the
// sampler and s3rver on MOVANTRA_BENCH_CLIENT_CPUS (6-7); the core count and
// the load average are printed with the figures. MOVANTRA_BENCH_TRACE_WAL
// prints the WAL size of each sample after the last answer;
// MOVANTRA_BENCH_KEEP keeps the directory with the program's log.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/support/client.hpp"
#include "bench/support/fleet.hpp"
#include "bench/support/program.hpp"
#include "bench/support/s3rver.hpp"
#include "log/log.hpp"

namespace movantra {
namespace {

using namespace std::chrono_literals;
using namespace benchprogram;
using namespace benchclient;
using Steady = std::chrono::steady_clock;

constexpr int kWriters = 4;


// The description of writer w's n-th entry: what the bucket is searched for.
std::string marker(int w, int64_t n) { return fmt::format("Messpunkt {}-{:08}", w, n); }

std::string addEntry(int w, int64_t n) {
  std::string body = fmt::format(
      R"({{"date":"2025-06-{:02}","description":"{}","km":{},"amount":{},"art":"werkstatt"}})", 1 + n % 28,
      marker(w, n), 160000 + n, 60 + n % 20);
  return fmt::format(
      "POST /api/cars/car{:02}/entries HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: {}\r\n\r\n{}",
      w * 5, body.size(), body);
}

// The whole of a zstd frame; nothing when it is incomplete (a file still
// being written).
std::optional<std::string> unpack(std::string_view z) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> d(ZSTD_createDCtx(), ZSTD_freeDCtx);
  std::string out, buf(ZSTD_DStreamOutSize(), '\0');
  ZSTD_inBuffer in{z.data(), z.size(), 0};
  size_t rc = 1;
  while (in.pos < in.size) {
    ZSTD_outBuffer o{buf.data(), buf.size(), 0};
    rc = ZSTD_decompressStream(d.get(), &o, &in);
    if (ZSTD_isError(rc)) return std::nullopt;
    out.append(buf.data(), o.pos);
  }
  if (rc != 0) return std::nullopt;
  return out;
}

// The highest entry number of each writer whose row is in the bucket, read
// from s3rver's files (the objects under the replica name), which keeps the
// search off s3rver itself.
class Bucket {
 public:
  explicit Bucket(std::string root) : root_(std::move(root)) {}
  void refresh(std::array<int64_t, kWriters>& stored) {
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string p = it->path().string();
      if (!p.ends_with(".mvr._S3rver_object") || seen_.contains(p)) continue;
      auto raw = unpack(readFile(p));
      if (!raw) continue;
      seen_.insert(p);
      for (size_t at = raw->find("Messpunkt "); at != std::string::npos; at = raw->find("Messpunkt ", at + 1)) {
        if (at + 20 > raw->size()) break;
        int w = (*raw)[at + 10] - '0';
        if (w < 0 || w >= kWriters) continue;
        stored[size_t(w)] = std::max(stored[size_t(w)], int64_t(std::atoll(raw->c_str() + at + 12)));
      }
    }
  }

 private:
  std::string root_;
  std::set<std::string> seen_;
};

int64_t walBytes(const std::string& dbPath) {
  std::error_code ec;
  auto n = std::filesystem::file_size(dbPath + "-wal", ec);
  return ec ? 0 : int64_t(n);
}

int run() {
  log::setDefault(log::makeHandler(log::Format::Text, log::Level::Warn));
  const int seconds = std::max(1, std::atoi(env("MOVANTRA_BENCH_WRITE_SECONDS", "60").c_str()));
  const std::string clientCPUs = env("MOVANTRA_BENCH_CLIENT_CPUS", "6-7");
  pinSelf(clientCPUs);
  std::string tmpl = (std::filesystem::temp_directory_path() / "movantra-backup-http-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const std::string dir = tmpl, dbPath = dir + "/movantra.db";
  benchs3::S3rver s3(MOVANTRA_SOURCE_DIR, dir + "/s3", "bench", clientCPUs);

  benchfleet::buildFleet(dbPath, benchfleet::kCars);
  {
    auto pool = db::Open(dbPath);
    benchfleet::must(pool, "open");
    for (auto [k, v] : std::vector<std::pair<std::string, std::string>>{{"backup_bucket", s3.bucket},
                                                                         {"backup_endpoint", s3.endpoint()},
                                                                         {"backup_region", "us-east-1"},
                                                                         {"backup_access_key_id", "S3RVER"},
                                                                         {"backup_secret_access_key", "S3RVER"},
                                                                         {"backup_force_path_style", "true"},
                                                                         {"update_check_enabled", "false"}})
      benchfleet::must((*pool)->exec("INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES ('default', ?, ?)",
                                     k, v),
                       "configure");
    benchfleet::must((*pool)->close(), "close");
  }

  const std::string log = dir + "/program.log";
  auto program = spawnProgram("/usr/bin/taskset", {"-c", env("MOVANTRA_BENCH_SERVER_CPUS", "2-5"), MOVANTRA_PROGRAM},
                              dbPath, log);
  if (program.pid == 0 || untilReady(program, log) < 0) {
    fmt::print(stderr, "the program did not start\n{}", readFile(log));
    return 1;
  }
  auto out = readFile(log);
  if (out.find("backup: replicating local database to S3") == std::string::npos) {
    fmt::print(stderr, "the program does not replicate\n{}", out);
    stopProgram(program);
    return 1;
  }
  const int port = std::atoi(out.c_str() + out.find("addr=127.0.0.1:") + 15);

  // Answer times of each writer's entries, by number.
  std::array<std::vector<Steady::time_point>, kWriters> answered;
  std::array<std::mutex, kWriters> answeredMu;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> errors{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      Conn c(port);
      for (int64_t n = 0; !stop; ++n) {
        int status = c.roundTrip(addEntry(w, n));
        if (status / 100 != 2) {
          ++errors;
          --n;  // the number is written again
          continue;
        }
        std::lock_guard l(answeredMu[size_t(w)]);
        answered[size_t(w)].push_back(Steady::now());
      }
    });

  std::atomic<int64_t> walMax{0};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      int64_t n = walBytes(dbPath);
      int64_t m = walMax.load();
      while (n > m && !walMax.compare_exchange_weak(m, n)) {
      }
      std::this_thread::sleep_for(50ms);
    }
  });

  Bucket bucket(dir + "/s3/" + s3.bucket + "/movantra-local");
  std::array<int64_t, kWriters> stored;
  stored.fill(-1);
  double lagMax = 0;
  auto lagNow = [&] {
    // The oldest answered entry of each writer after its highest stored one.
    const auto now = Steady::now();
    double worst = 0;
    for (int w = 0; w < kWriters; ++w) {
      std::lock_guard l(answeredMu[size_t(w)]);
      size_t next = size_t(stored[size_t(w)] + 1);
      if (next < answered[size_t(w)].size())
        worst = std::max(worst, std::chrono::duration<double>(now - answered[size_t(w)][next]).count());
    }
    return worst;
  };
  const auto start = Steady::now();
  while (Steady::now() - start < std::chrono::seconds(seconds)) {
    auto t0 = Steady::now();
    bucket.refresh(stored);
    lagMax = std::max(lagMax, lagNow());
    std::this_thread::sleep_until(t0 + 200ms);
  }
  stop = true;
  for (auto& t : writers) t.join();
  const auto stopped = Steady::now();
  int64_t commits = 0;
  for (auto& a : answered) commits += int64_t(a.size());

  // The rest of the entries reach the bucket too.
  double allStoredAfter = -1;
  while (Steady::now() - stopped < 30s) {
    bucket.refresh(stored);
    lagMax = std::max(lagMax, lagNow());
    bool all = true;
    for (int w = 0; w < kWriters; ++w) all = all && stored[size_t(w)] + 1 == int64_t(answered[size_t(w)].size());
    if (all) {
      allStoredAfter = std::chrono::duration<double>(Steady::now() - stopped).count();
      break;
    }
    std::this_thread::sleep_for(200ms);
  }
  // The program's own work after the entries (the recomputations each one
  // set off) writes on for a while. Watched for up to 60 s, every 50 ms:
  // when the WAL is below 64 KB for good (from the sample after its last
  // one above), and when the program last wrote to it while it was larger
  // (a change of its modification time): its last commit before the cut.
  double cutBack = 0, lastWrite = 0, quietSince = 0;
  struct stat prev {};
  ::stat((dbPath + "-wal").c_str(), &prev);
  while (Steady::now() - stopped < 60s) {
    const double at = std::chrono::duration<double>(Steady::now() - stopped).count();
    struct stat st {};
    const bool there = ::stat((dbPath + "-wal").c_str(), &st) == 0;
    const bool written = there && (st.st_mtim.tv_sec != prev.st_mtim.tv_sec || st.st_mtim.tv_nsec != prev.st_mtim.tv_nsec);
    const int64_t size = there ? int64_t(st.st_size) : 0;
    prev = st;
    if (written) quietSince = at;
    if (size > (int64_t(64) << 10)) {
      cutBack = -1;
      if (written) lastWrite = at;
    } else if (cutBack < 0) {
      cutBack = at;
    }
    if (std::getenv("MOVANTRA_BENCH_TRACE_WAL")) fmt::print("{:.2f}s wal_KB={:.1f}\n", at, double(size) / 1e3);
    if (cutBack >= 0 && at - quietSince > 5) break;
    std::this_thread::sleep_for(50ms);
  }
  sampling = false;
  sampler.join();
  const int64_t walAfter = walBytes(dbPath);
  fmt::print("writers={} seconds={} commits={} commits_per_s={:.0f} errors={} wal_max_MB={:.1f} lag_max_s={:.2f} "
             "all_stored_after_s={:.2f} program_last_write_after_s={:.2f} wal_cut_back_after_s={:.2f} "
             "cut_back_after_last_write_s={:.2f} wal_after_KB={:.1f} cores={} load_avg={}\n",
             kWriters, seconds, commits, double(commits) / seconds, errors.load(), double(walMax.load()) / 1e6, lagMax,
             allStoredAfter, lastWrite, cutBack, cutBack < 0 ? -1.0 : cutBack - lastWrite, double(walAfter) / 1e3,
             std::thread::hardware_concurrency(), loadAverage());
  std::fflush(stdout);
  stopProgram(program);
  std::error_code ec;
  if (std::getenv("MOVANTRA_BENCH_KEEP")) fmt::print("kept {}\n", dir);
  else std::filesystem::remove_all(dir, ec);
  return 0;
}

}  // namespace
}  // namespace movantra

int main() { return movantra::run(); }
