// The program under many visitors at once, measured from outside: the
// release program on the 20-car fleet, pinned to its own cores, and a load
// client of its own on other cores (ApacheBench is not needed).
//
// Readers: 1, 10 and 50 clients, each on one kept-alive connection asking
// for br as a browser does, over the page mix car pages (all 20 in turn),
// "/uebersicht", "/" and "/vergleich", while 4 writers each add a journal
// entry every MOVANTRA_LOAD_WRITE_MS (250). Each run is preceded by a
// warm-up; it prints pages per second, p50 and p99 of the whole round trip,
// and the program's resident memory (before, highest, at the end).
// The counts run in MOVANTRA_LOAD_ROUNDS (3) rounds, one after the other in
// each, and the ratio of each count's pages to the count's before it is
// printed for every round and as their median: a shared machine moves the
// figures by a third from minute to minute, less within one round.
// MOVANTRA_LOAD_READERS (numbers with commas, "10,50") runs those counts
// alone, so that two builds can be measured turn about.
//
// Soak (MOVANTRA_LOAD_SOAK_S seconds, 0 to skip; 180 by default when
// MOVANTRA_LOAD_FULL=1): 50 readers and 4 writers, the highest resident
// memory, and how long after the load the resident memory takes to come back
// within 50 MB of its level before the load (sampled for 60 s).
//
// Streams: MOVANTRA_LOAD_STREAMS (200) live streams of the overview open at
// once (br), then 20 entry writes one after another: the time of each POST,
// the time from the POST to the first bytes on each stream (p50, p99, max),
// and the resident memory before the streams opened, once they had their
// first render, after the writes and once they have closed.
//
// Cores: the program on MOVANTRA_LOAD_SERVER_CPUS (0-3), the client on
// MOVANTRA_LOAD_CLIENT_CPUS (4-5); the load average is printed with every
// figure, since a shared machine moves them. MOVANTRA_LOAD_SECONDS (10) is
// the length of each measured run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/support/fleet.hpp"
#include "bench/support/client.hpp"
#include "bench/support/program.hpp"
#include "log/log.hpp"

namespace movantra {
namespace {

using namespace std::chrono_literals;
using namespace benchprogram;
using namespace benchfleet;
using namespace benchclient;
using Steady = std::chrono::steady_clock;

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}


std::string get(const std::string& path) {
  return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\nAccept-Encoding: br, gzip\r\n\r\n",
                     path);
}

std::string addEntry(int car, int n) {
  std::string body = fmt::format(
      R"({{"date":"2025-06-{:02}","description":"Service","km":{},"amount":{},"art":"werkstatt"}})",
      1 + n % 28, 160000 + n, 60 + n % 20);
  return fmt::format(
      "POST /api/cars/car{:02}/entries HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: {}\r\n\r\n{}",
      car, body.size(), body);
}

struct Program {
  Spawned s;
  int port = 0;
};

Program start(const std::string& dir, const std::string& dbPath) {
  const std::string log = dir + "/program.log";
  Program p;
  p.s = spawnProgram("/usr/bin/taskset", {"-c", env("MOVANTRA_LOAD_SERVER_CPUS", "0-3"), MOVANTRA_PROGRAM}, dbPath,
                     log);
  if (p.s.pid == 0 || untilReady(p.s, log) < 0) {
    fmt::print(stderr, "the program did not start\n");
    std::exit(1);
  }
  auto out = readFile(log);
  p.port = std::atoi(out.c_str() + out.find("addr=127.0.0.1:") + 15);
  return p;
}

// Writers that each add an entry every period until stop.
struct Writers {
  std::atomic<bool> stop{false};
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  Writers(int port, int n, std::chrono::milliseconds period) {
    for (int w = 0; w < n; ++w)
      threads.emplace_back([this, port, w, period] {
        Conn c(port);
        for (int i = 0; !stop; ++i) {
          auto next = Steady::now() + period;
          if (c.roundTrip(addEntry(w * 5 % kCars, w * 100000 + i)) / 100 == 2) ++done;
          std::this_thread::sleep_until(next);
        }
      });
  }
  ~Writers() {
    stop = true;
    for (auto& t : threads) t.join();
  }
};

struct RunResult {
  double pagesPerSecond = 0, p50 = 0, p99 = 0, rssMax = 0, rssEnd = 0;
  int errors = 0;
};

// readers clients over the page mix for the given time; the resident memory
// sampled every 250 ms.
RunResult readLoad(const Program& p, int readers, std::chrono::seconds length) {
  std::vector<std::string> mix;
  for (int c = 0; c < kCars; ++c) {
    mix.push_back(get(fmt::format("/fahrzeug/car{:02}", c)));
    mix.push_back(get("/uebersicht"));
    mix.push_back(get("/"));
    mix.push_back(get("/vergleich"));
  }
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::vector<double> latencies;
  std::atomic<int> errors{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < readers; ++r)
    threads.emplace_back([&, r] {
      Conn c(p.port);
      std::vector<double> mine;
      for (size_t i = size_t(r) * 7; !stop; ++i) {
        auto t0 = Steady::now();
        int status = c.roundTrip(mix[i % mix.size()]);
        if (stop) break;
        if (status != 200) ++errors;
        else mine.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
      }
      std::lock_guard lock(mu);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  RunResult out;
  auto t0 = Steady::now();
  while (Steady::now() - t0 < length) {
    std::this_thread::sleep_for(250ms);
    out.rssMax = std::max(out.rssMax, residentMB(p.s.pid));
  }
  stop = true;
  for (auto& t : threads) t.join();
  double secs = std::chrono::duration<double>(Steady::now() - t0).count();
  out.pagesPerSecond = double(latencies.size()) / secs;
  out.p50 = pct(latencies, 0.5);
  out.p99 = pct(latencies, 0.99);
  out.rssEnd = residentMB(p.s.pid);
  out.errors = errors;
  return out;
}

void readers(const Program& p) {
  const auto length = std::chrono::seconds(envInt("MOVANTRA_LOAD_SECONDS", 10));
  const auto writePeriod = std::chrono::milliseconds(envInt("MOVANTRA_LOAD_WRITE_MS", 250));
  std::vector<int> counts{1, 10, 50};
  if (const std::string only = env("MOVANTRA_LOAD_READERS", ""); !only.empty()) {
    counts.clear();
    for (size_t at = 0; at <= only.size();) {
      const size_t comma = std::min(only.find(',', at), only.size());
      if (int n = std::atoi(only.substr(at, comma - at).c_str()); n > 0) counts.push_back(n);
      at = comma + 1;
    }
  }
  const int rounds = std::max(1, envInt("MOVANTRA_LOAD_ROUNDS", 3));
  // pages per second of each count, one figure a round
  std::map<int, std::vector<double>> pages;
  for (int round = 1; round <= rounds; ++round) {
    for (int n : counts) {
      Writers w(p.port, 4, writePeriod);
      double before = residentMB(p.s.pid);
      (void)readLoad(p, n, 3s);  // warm-up
      auto r = readLoad(p, n, length);
      pages[n].push_back(r.pagesPerSecond);
      fmt::print(
          "round={} readers={:<3} writers=4 pages_per_s={:.0f} p50_ms={:.1f} p99_ms={:.1f} errors={} "
          "rss_before_mb={:.0f} rss_max_mb={:.0f} rss_end_mb={:.0f} writes={} load_avg={}\n",
          round, n, r.pagesPerSecond, r.p50, r.p99, r.errors, before, r.rssMax, r.rssEnd, w.done.load(), loadAverage());
      std::fflush(stdout);
    }
  }
  if (counts.size() < 2) return;
  // A round's counts run one after the other, so they share what else the
  // machine was doing: the ratios are taken within a round.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  for (size_t i = 1; i < counts.size(); ++i) {
    const auto& lo = pages[counts[i - 1]];
    const auto& hi = pages[counts[i]];
    std::vector<double> ratios;
    std::string each;
    for (size_t r = 0; r < hi.size(); ++r) {
      ratios.push_back(lo[r] > 0 ? hi[r] / lo[r] : 0);
      each += fmt::format("{}{:.2f}", each.empty() ? "" : ",", ratios.back());
    }
    fmt::print("readers={} over readers={}: median_ratio={:.2f} rounds={} median_pages_per_s={:.0f}/{:.0f}\n",
               counts[i], counts[i - 1], median(ratios), each, median(hi), median(lo));
  }
  std::fflush(stdout);
}

void soak(const Program& p, int seconds) {
  double before = residentMB(p.s.pid);
  RunResult r;
  {
    Writers w(p.port, 4, std::chrono::milliseconds(envInt("MOVANTRA_LOAD_WRITE_MS", 250)));
    r = readLoad(p, 50, std::chrono::seconds(seconds));
  }
  auto end = Steady::now();
  double back = -1, last = 0;
  while (Steady::now() - end < 60s) {
    std::this_thread::sleep_for(1s);
    last = residentMB(p.s.pid);
    if (back < 0 && last <= before + 50) back = std::chrono::duration<double>(Steady::now() - end).count();
  }
  fmt::print("soak readers=50 writers=4 seconds={} pages_per_s={:.0f} p50_ms={:.1f} p99_ms={:.1f} rss_before_mb={:.0f} "
             "rss_max_mb={:.0f} rss_end_mb={:.0f} back_within_50mb_after_s={:.0f} rss_60s_after_mb={:.0f} load_avg={}\n",
             seconds, r.pagesPerSecond, r.p50, r.p99, before, r.rssMax, r.rssEnd, back, last, loadAverage());
  std::fflush(stdout);
}

// One open stream: the arrival time of every read.
class Stream {
 public:
  Stream(int port, int index) {
    fd_ = connectTo(port);
    if (fd_ < 0) return;
    std::string tab = fmt::format("LOADTAB{:05}", index);
    std::string req = fmt::format(
        "GET /api/sse?region=carlist&datastar=%7B%22tabId%22%3A%22{}%22%2C%22view%22%3A%22uebersicht%22%7D HTTP/1.1\r\n"
        "Host: 127.0.0.1\r\nAccept: text/event-stream\r\nAccept-Encoding: br\r\n\r\n",
        tab);
    ::send(fd_, req.data(), req.size(), MSG_NOSIGNAL);
    reader_ = std::thread([this] {
      char buf[65536];
      while (true) {
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) break;
        std::lock_guard lock(mu_);
        arrivals_.push_back(Steady::now());
      }
    });
  }
  ~Stream() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  // The first arrival at or after t, if any.
  std::optional<Steady::time_point> after(Steady::time_point t) {
    std::lock_guard lock(mu_);
    for (auto a : arrivals_)
      if (a >= t) return a;
    return std::nullopt;
  }
  size_t reads() {
    std::lock_guard lock(mu_);
    return arrivals_.size();
  }

 private:
  int fd_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::vector<Steady::time_point> arrivals_;
};

void streams(const Program& p, int n) {
  double before = residentMB(p.s.pid);
  std::vector<std::unique_ptr<Stream>> open;
  for (int i = 0; i < n; ++i) open.push_back(std::make_unique<Stream>(p.port, i));
  // Every stream has had its first render.
  auto deadline = Steady::now() + 60s;
  while (Steady::now() < deadline &&
         std::any_of(open.begin(), open.end(), [](const auto& s) { return s->reads() == 0; }))
    std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(1s);
  double opened = residentMB(p.s.pid);
  Conn writer(p.port);
  std::vector<double> post, event;
  int missing = 0;
  for (int w = 0; w < 20; ++w) {
    auto t0 = Steady::now();
    int status = writer.roundTrip(addEntry(w % kCars, 900000 + w));
    post.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
    if (status / 100 != 2) fmt::print(stderr, "write {} answered {}\n", w, status);
    auto until = t0 + 15s;
    for (auto& s : open) {
      std::optional<Steady::time_point> at;
      while (!(at = s->after(t0)) && Steady::now() < until) std::this_thread::sleep_for(2ms);
      if (at) event.push_back(std::chrono::duration<double, std::milli>(*at - t0).count());
      else ++missing;
    }
    std::this_thread::sleep_for(200ms);
  }
  double written = residentMB(p.s.pid);
  open.clear();
  std::this_thread::sleep_for(std::chrono::seconds(envInt("MOVANTRA_LOAD_CLOSED_S", 10)));
  double closed = residentMB(p.s.pid);
  fmt::print("streams={} writes=20 post_p50_ms={:.0f} post_max_ms={:.0f} event_p50_ms={:.0f} event_p99_ms={:.0f} "
             "event_max_ms={:.0f} missing={} rss_before_mb={:.0f} rss_open_mb={:.0f} rss_after_writes_mb={:.0f} "
             "rss_closed_mb={:.0f} growth_after_writes_mb={:.0f} load_avg={}\n",
             n, pct(post, 0.5), pct(post, 1), pct(event, 0.5), pct(event, 0.99), pct(event, 1), missing, before, opened,
             written, closed, written - before, loadAverage());
  std::fflush(stdout);
}

}  // namespace
}  // namespace movantra

int main() {
  using namespace movantra;
  pinSelf(env("MOVANTRA_LOAD_CLIENT_CPUS", "4-5"));
  log::setDefault(log::makeHandler(log::Format::Text, log::Level::Warn));
  std::string tmpl = (std::filesystem::temp_directory_path() / "movantra-load-XXXXXX").string();
  const std::string dir = ::mkdtemp(tmpl.data());
  const std::string dbPath = dir + "/movantra.db";
  buildFleet(dbPath, kCars);
  fmt::print("cores={} server_cpus={} client_cpus={}\n", std::thread::hardware_concurrency(),
             env("MOVANTRA_LOAD_SERVER_CPUS", "0-3"), env("MOVANTRA_LOAD_CLIENT_CPUS", "4-5"));
  {
    auto p = start(dir, dbPath);
    const std::string only = env("MOVANTRA_LOAD_ONLY", "");
    if (only.empty() || only == "readers") readers(p);
    int soakS = envInt("MOVANTRA_LOAD_SOAK_S", env("MOVANTRA_LOAD_FULL", "") == "1" ? 180 : 0);
    if (soakS > 0 && (only.empty() || only == "soak")) soak(p, soakS);
    stopProgram(p.s);
  }
  {
    // A fresh program for the streams, so that the readers' memory is not
    // counted.
    auto p = start(dir, dbPath);
    if (const std::string only = env("MOVANTRA_LOAD_ONLY", ""); only.empty() || only == "streams")
      streams(p, envInt("MOVANTRA_LOAD_STREAMS", 200));
    stopProgram(p.s);
  }
  std::filesystem::remove_all(dir);
}
