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
// Floor (MOVANTRA_LOAD_ONLY=floor, and only then): five pages (overview,
// car page, its energy and journal tabs, "/auswertungen") captured as the
// program sends them for br, headers included, are served as precompressed
// files by Debian's nginx (brotli_static; 4 workers pinned to the program's
// cores, keep-alive and access log on; its prefix is the build's "floor"
// folder), and the same bytes are checked to come back. Ours and nginx then
// run in turn (ours, nginx, ours, nginx; 1 s warm-up, MOVANTRA_FLOOR_SECONDS
// (5) each) at 1, 10 and 50 clients, each client asking for the five pages
// in turn: pages per second, p50 and p99 per page and for the mix, and ours
// as a share of the floor. Then the server time (the program's access log)
// of repeat views of the overview and a car page with a browser's
// Accept-Encoding, and the repeat views of a car with 290,000 entries
// (MOVANTRA_BENCH_FILLS). Without nginx it says "floor skipped: nginx not
// found" and measures ours alone.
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
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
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
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <brotli/decode.h>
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

// ---- the floor: the same pages as files from nginx

// The five pages the floor serves, by the names nginx serves them under.
struct FloorPage {
  const char* name;
  std::string path;
};
std::vector<FloorPage> floorPages() {
  return {{"overview", "/uebersicht"},
          {"car", "/fahrzeug/car07"},
          {"energy", "/fahrzeug/car07?tab=energie"},
          {"journal", "/fahrzeug/car07?tab=journal"},
          {"auswertungen", "/auswertungen"}};
}

std::string getWith(const std::string& path, std::string_view encoding) {
  return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\nAccept-Encoding: {}\r\n\r\n", path,
                     encoding);
}

// A page as the program sent it: its content type, the headers nginx is to
// send alike and the compressed body.
struct Captured {
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string br;
};

std::string lowerCase(std::string s) {
  for (auto& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

std::optional<Captured> capture(int port, const std::string& path) {
  Conn c(port);
  std::string head, body;
  if (c.roundTrip(getWith(path, "br"), &head, &body) != 200) return std::nullopt;
  Captured out;
  bool br = false;
  for (size_t at = head.find("\r\n"); at != std::string::npos;) {
    const size_t start = at + 2;
    const size_t next = head.find("\r\n", start);
    const std::string line = head.substr(start, next == std::string::npos ? std::string::npos : next - start);
    at = next;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    const std::string lower = lowerCase(name);
    if (lower == "content-encoding") br = lowerCase(value) == "br";
    if (lower == "content-type") out.contentType = value;
    // What nginx writes itself.
    if (lower == "content-type" || lower == "content-encoding" || lower == "content-length" || lower == "date" ||
        lower == "connection" || lower == "keep-alive" || lower == "transfer-encoding" || lower == "server")
      continue;
    out.headers.emplace_back(name, value);
  }
  if (!br) return std::nullopt;
  out.br = std::move(body);
  return out;
}

std::string unbrotli(const std::string& in) {
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::string out;
  size_t availIn = in.size();
  const auto* next = reinterpret_cast<const uint8_t*>(in.data());
  BrotliDecoderResult r;
  do {
    uint8_t buf[65536];
    size_t availOut = sizeof buf;
    uint8_t* o = buf;
    r = BrotliDecoderDecompressStream(s, &availIn, &next, &availOut, &o, nullptr);
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - availOut);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(s);
  return r == BROTLI_DECODER_RESULT_SUCCESS ? out : std::string();
}

// The CPUs of a list such as "10-13" or "0,2-3".
std::vector<int> cpuList(const std::string& cpus) {
  std::vector<int> out;
  for (size_t at = 0; at < cpus.size();) {
    const size_t comma = std::min(cpus.find(',', at), cpus.size());
    const std::string part = cpus.substr(at, comma - at);
    const size_t dash = part.find('-');
    const int lo = std::atoi(part.c_str()), hi = dash == std::string::npos ? lo : std::atoi(part.c_str() + dash + 1);
    for (int c = lo; c <= hi; ++c) out.push_back(c);
    at = comma + 1;
  }
  return out;
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// A quoted value for nginx's configuration; nullopt for one it would read
// as a variable.
std::optional<std::string> nginxQuoted(const std::string& v) {
  if (v.find('$') != std::string::npos) return std::nullopt;
  std::string out = "\"";
  for (char ch : v) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + '"';
}

struct Nginx {
  Spawned s;
  int port = 0;
};

// Stops the nginx that startNginx spawned, by its pid.
void stopNginx(const Nginx& n) {
  ::kill(n.s.pid, SIGTERM);
  int status = 0;
  ::waitpid(n.s.pid, &status, 0);
}

// Debian's nginx serving the captured pages from precompressed files in dir
// (its prefix), 4 workers pinned to cpus; nullopt with the reason printed
// when it is not there or does not start.
std::optional<Nginx> startNginx(const std::string& dir, const std::string& cpus, const std::vector<FloorPage>& pages,
                                const std::vector<Captured>& captured) {
  const std::string binary = env("MOVANTRA_NGINX", "/usr/sbin/nginx");
  const std::string module = env("MOVANTRA_NGINX_BROTLI", "/usr/lib/nginx/modules/ngx_http_brotli_static_module.so");
  if (::access(binary.c_str(), X_OK) != 0) {
    fmt::print("floor skipped: nginx not found\n");
    return std::nullopt;
  }
  if (::access(module.c_str(), R_OK) != 0) {
    fmt::print("floor skipped: nginx's brotli_static module not found ({})\n", module);
    return std::nullopt;
  }
  std::filesystem::remove_all(dir);
  for (const char* sub : {"html", "logs", "tmp"}) std::filesystem::create_directories(dir + "/" + sub);
  std::string locations;
  for (size_t i = 0; i < pages.size(); ++i) {
    const std::string file = dir + "/html/" + pages[i].name;
    std::ofstream(file + ".br", std::ios::binary) << captured[i].br;
    std::ofstream(file, std::ios::binary) << unbrotli(captured[i].br);
    std::string headers;
    for (const auto& [name, value] : captured[i].headers) {
      if (auto q = nginxQuoted(value)) headers += fmt::format("      add_header {} {} always;\n", name, *q);
      else fmt::print("floor: {} header {} left out (nginx would read it as a variable)\n", pages[i].name, name);
    }
    locations += fmt::format("    location = /{} {{\n      default_type {};\n{}    }}\n", pages[i].name,
                             nginxQuoted(captured[i].contentType).value_or("text/html"), headers);
  }
  const std::vector<int> cores = cpuList(cpus);
  std::string affinity;
  for (int w = 0; w < 4; ++w) {
    const int core = cores.empty() ? w : cores[size_t(w) % cores.size()];
    affinity += ' ' + ('1' + std::string(size_t(core), '0'));
  }
  Nginx n;
  n.port = freePort();
  const std::string conf = dir + "/nginx.conf";
  std::ofstream(conf) << fmt::format(
      "load_module {module};\n"
      "worker_processes 4;\n"
      "worker_cpu_affinity{affinity};\n"
      "pid {dir}/nginx.pid;\n"
      "error_log {dir}/logs/error.log warn;\n"
      "events {{\n  worker_connections 4096;\n}}\n"
      "http {{\n"
      "  access_log {dir}/logs/access.log;\n"
      "  client_body_temp_path {dir}/tmp/body;\n  proxy_temp_path {dir}/tmp/proxy;\n"
      "  fastcgi_temp_path {dir}/tmp/fastcgi;\n  uwsgi_temp_path {dir}/tmp/uwsgi;\n  scgi_temp_path {dir}/tmp/scgi;\n"
      "  sendfile on;\n  tcp_nodelay on;\n"
      "  keepalive_timeout 75s;\n  keepalive_requests 100000000;\n"
      "  server {{\n"
      "    listen 127.0.0.1:{port};\n"
      "    root {dir}/html;\n"
      "    brotli_static on;\n"
      "{locations}"
      "  }}\n"
      "}}\n",
      fmt::arg("module", module), fmt::arg("affinity", affinity), fmt::arg("dir", dir), fmt::arg("port", n.port),
      fmt::arg("locations", locations));
  n.s = spawnProgram("/usr/bin/taskset",
                     {"-c", cpus, binary, "-p", dir, "-e", dir + "/logs/error.log", "-c", conf, "-g", "daemon off;"},
                     dir + "/unused.db", dir + "/logs/stdout.log");
  if (n.s.pid == 0) {
    fmt::print("floor skipped: nginx did not start\n");
    return std::nullopt;
  }
  const std::string probe = fmt::format("http://127.0.0.1:{}/{}", n.port, pages.front().name);
  while (httpStatus(probe) != 200) {
    int status = 0;
    if (::waitpid(n.s.pid, &status, WNOHANG) == n.s.pid || Steady::now() - n.s.start > 10s) {
      fmt::print("floor skipped: nginx did not answer (see {}/logs/error.log)\n", dir);
      if (::kill(n.s.pid, 0) == 0) stopNginx(n);
      return std::nullopt;
    }
    std::this_thread::sleep_for(10ms);
  }
  return n;
}

// Each page's round trips of one run, in ms, and how long it ran.
struct PageRun {
  std::vector<std::vector<double>> latencies;
  double seconds = 0;
  int errors = 0;
};

// clients kept-alive connections, each asking for the pages in turn, for a
// warm-up of 1 s and then length; a round trip counts when it started and
// ended within length.
PageRun pageLoad(int port, const std::vector<std::string>& requests, int clients, std::chrono::seconds length) {
  std::atomic<int> phase{0};  // 0 warm-up, 1 measured, 2 over
  std::mutex mu;
  PageRun out;
  out.latencies.resize(requests.size());
  std::atomic<int> errors{0};
  std::vector<std::thread> threads;
  threads.reserve(size_t(clients));
  for (int r = 0; r < clients; ++r)
    threads.emplace_back([&, r] {
      Conn c(port);
      std::vector<std::vector<double>> mine(requests.size());
      for (size_t i = size_t(r); phase != 2; ++i) {
        const size_t page = i % requests.size();
        const bool counted = phase == 1;
        auto t0 = Steady::now();
        int status = c.roundTrip(requests[page]);
        if (!counted || phase != 1) continue;
        if (status != 200) ++errors;
        else mine[page].push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
      }
      std::lock_guard lock(mu);
      for (size_t p = 0; p < requests.size(); ++p)
        out.latencies[p].insert(out.latencies[p].end(), mine[p].begin(), mine[p].end());
    });
  std::this_thread::sleep_for(1s);
  auto t0 = Steady::now();
  phase = 1;
  std::this_thread::sleep_for(length);
  phase = 2;
  out.seconds = std::chrono::duration<double>(Steady::now() - t0).count();
  for (auto& t : threads) t.join();
  out.errors = errors;
  return out;
}

// The durations the program's access log holds from offset on (ms).
std::vector<double> loggedDurations(const std::string& log, size_t offset) {
  std::vector<double> out;
  const std::string text = readFile(log);
  for (size_t at = text.find("duration_ms=", offset); at != std::string::npos; at = text.find("duration_ms=", at + 1))
    out.push_back(std::atof(text.c_str() + at + 12));
  return out;
}

struct ViewTimes {
  double serverP50 = 0, clientP50 = 0;
  size_t bytes = 0;
};

// A first view of path and then runs repeat views with the given
// Accept-Encoding: the median server time (the access log) and round trip.
ViewTimes repeatViews(const Program& p, const std::string& log, const std::string& path, std::string_view encoding,
                      int runs) {
  Conn c(p.port);
  std::string head, body;
  c.roundTrip(getWith(path, encoding), &head, &body);
  std::this_thread::sleep_for(50ms);
  const size_t offset = readFile(log).size();
  std::vector<double> client;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Steady::now();
    c.roundTrip(getWith(path, encoding), &head, &body);
    client.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
  }
  std::vector<double> server;
  for (auto until = Steady::now() + 2s; Steady::now() < until; std::this_thread::sleep_for(20ms)) {
    server = loggedDurations(log, offset);
    if (server.size() >= size_t(runs)) break;
  }
  return {pct(server, 0.5), pct(client, 0.5), body.size()};
}

constexpr std::string_view kBrowserEncoding = "gzip, deflate, br, zstd";

// Ours against nginx serving the same pages as files, in turn at 1, 10 and
// 50 clients; the repeat views' server time; the 290,000-entry car.
void floorBench(const std::string& dir, const std::string& dbPath) {
  const std::string serverCpus = env("MOVANTRA_LOAD_SERVER_CPUS", "0-3");
  const auto length = std::chrono::seconds(envInt("MOVANTRA_FLOOR_SECONDS", 5));
  const auto pages = floorPages();
  std::optional<Nginx> nginx;
  {
    auto p = start(dir, dbPath);
    const std::string log = dir + "/program.log";
    std::vector<Captured> captured;
    for (const auto& page : pages) {
      (void)capture(p.port, page.path);  // the first view reads and renders
      auto c = capture(p.port, page.path);
      if (!c) {
        fmt::print(stderr, "floor: {} did not answer 200 with br\n", page.path);
        std::exit(1);
      }
      fmt::print("floor page={} path={} br_bytes={} headers={}\n", page.name, page.path, c->br.size(),
                 c->headers.size());
      captured.push_back(std::move(*c));
    }
    nginx = startNginx(MOVANTRA_FLOOR_DIR, serverCpus, pages, captured);
    if (nginx) {
      // nginx sends the bytes the program sent.
      Conn c(nginx->port);
      for (size_t i = 0; i < pages.size(); ++i) {
        std::string head, body;
        const int status = c.roundTrip(getWith(fmt::format("/{}", pages[i].name), "br"), &head, &body);
        if (status != 200 || body != captured[i].br ||
            lowerCase(head).find("content-encoding: br") == std::string::npos) {
          fmt::print(stderr, "floor: nginx sent other bytes for {} (status {})\n", pages[i].name, status);
          stopNginx(*nginx);
          std::exit(1);
        }
      }
      fmt::print("floor: nginx {} port={} sends the same bytes for all {} pages\n", MOVANTRA_FLOOR_DIR, nginx->port,
                 pages.size());
    }
    std::vector<std::string> ours, files;
    for (const auto& page : pages) {
      ours.push_back(getWith(page.path, "br"));
      files.push_back(getWith(fmt::format("/{}", page.name), "br"));
    }
    for (int clients : {1, 10, 50}) {
      // ours, nginx, ours, nginx: each pair shares what else the machine did.
      std::vector<PageRun> a, b;
      for (int turn = 0; turn < 2; ++turn) {
        a.push_back(pageLoad(p.port, ours, clients, length));
        if (nginx) b.push_back(pageLoad(nginx->port, files, clients, length));
      }
      auto sum = [&](const std::vector<PageRun>& runs, size_t page, std::vector<double>& all) {
        double secs = 0;
        size_t n = 0;
        for (const auto& r : runs) {
          secs += r.seconds;
          for (size_t q = 0; q < pages.size(); ++q)
            if (page == pages.size() || q == page) {
              n += r.latencies[q].size();
              all.insert(all.end(), r.latencies[q].begin(), r.latencies[q].end());
            }
        }
        return secs > 0 ? double(n) / secs : 0;
      };
      int errors = 0;
      for (const auto& r : a) errors += r.errors;
      for (const auto& r : b) errors += r.errors;
      for (size_t page = 0; page <= pages.size(); ++page) {
        std::vector<double> ol, fl;
        const double o = sum(a, page, ol), f = sum(b, page, fl);
        const char* name = page == pages.size() ? "mix" : pages[page].name;
        if (nginx)
          fmt::print(
              "floor clients={:<2} page={:<12} ours_pages_per_s={:.0f} ours_p50_ms={:.2f} ours_p99_ms={:.2f} "
              "floor_pages_per_s={:.0f} floor_p50_ms={:.3f} floor_p99_ms={:.3f} ours_over_floor_pct={:.1f}\n",
              clients, name, o, pct(ol, 0.5), pct(ol, 0.99), f, pct(fl, 0.5), pct(fl, 0.99), f > 0 ? 100 * o / f : 0);
        else
          fmt::print("floor clients={:<2} page={:<12} ours_pages_per_s={:.0f} ours_p50_ms={:.2f} ours_p99_ms={:.2f}\n",
                     clients, name, o, pct(ol, 0.5), pct(ol, 0.99));
      }
      fmt::print("floor clients={} errors={} load_avg={}\n", clients, errors, loadAverage());
      std::fflush(stdout);
    }
    if (nginx) stopNginx(*nginx);
    for (const auto& [name, path] : {std::pair{"overview", "/uebersicht"}, std::pair{"car", "/fahrzeug/car07"}}) {
      auto t = repeatViews(p, log, path, kBrowserEncoding, 21);
      fmt::print("repeat_view page={} encoding=\"{}\" server_p50_ms={:.3f} client_p50_ms={:.3f} bytes={} load_avg={}\n",
                 name, kBrowserEncoding, t.serverP50, t.clientP50, t.bytes, loadAverage());
    }
    stopProgram(p.s);
  }
  // The one car with 290,000 entries (MOVANTRA_BENCH_FILLS): its repeat views.
  const std::string bigPath = dir + "/big.db";
  const int fills = std::max(1, envInt("MOVANTRA_BENCH_FILLS", 290000));
  buildBigJournal(bigPath, fills);
  auto p = start(dir, bigPath);
  for (const auto& [name, path] : {std::pair{"car", "/fahrzeug/big"}, std::pair{"overview", "/uebersicht"}}) {
    auto t = repeatViews(p, dir + "/program.log", path, kBrowserEncoding, 5);
    fmt::print(
        "big_journal fills={} repeat_view page={} server_p50_ms={:.1f} client_p50_ms={:.1f} bytes={} "
        "rss_mb={:.0f} load_avg={}\n",
        fills, name, t.serverP50, t.clientP50, t.bytes, residentMB(p.s.pid), loadAverage());
  }
  stopProgram(p.s);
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
  if (env("MOVANTRA_LOAD_ONLY", "") == "floor") {
    floorBench(dir, dbPath);
    std::filesystem::remove_all(dir);
    return 0;
  }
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
