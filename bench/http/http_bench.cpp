// Load on the HTTP edge over loopback: "/health" and a 20 KB page that is
// brotli-compressed per request, each from several keep-alive connections;
// then the resident memory with 100 open keep-alive connections.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "http/compress.hpp"
#include "log/log.hpp"
#include "metrics/metrics.hpp"
#include "edge/edge.hpp"
#include "testclient.hpp"

using namespace movantra;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The line looks like "VmRSS:   12345 kB". Cutting the six characters of the label leaves the
// number, and stol skips the blanks before it and stops at the unit. The result is -1 if no such
// line is found.
long rssKiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

std::string page() {
  std::string s = "<!doctype html><html lang=\"de\"><body><main><table>";
  // Rows are added until the text reaches 20,480 bytes, so the finished page is slightly larger.
  // The numbers differ from row to row, which keeps the page from being one repeated string for
  // the compressor.
  for (int i = 0; s.size() < 20 * 1024; ++i)
    s += "<tr><td>" + std::to_string(i) + "</td><td>Service " + std::to_string(i * 1500) +
         " km</td><td>CHF " + std::to_string(100 + i * 7) + ".40</td></tr>\n";
  return s + "</table></main></body></html>";
}

// Latencies are in microseconds. The size is that of the body as received, still compressed where
// the server compressed it.
struct Figures {
  double rps, p50, p99;
  std::size_t bytes;
};

// Runs one thread per connection, each sending its next request as soon as the last answer is in,
// then merges the samples. A single answer other than 200 turns the whole result into zeros, which
// main takes as a failure.
Figures load(int port, const std::string& path, const std::vector<std::pair<std::string, std::string>>& headers,
             int connections, Duration length) {
  // Both vectors get their full size before the threads start. Each thread touches only its own
  // element, so no lock is needed.
  std::vector<std::vector<double>> lat(connections);
  std::vector<std::size_t> bytes(connections);
  std::atomic<bool> failed{false};
  auto until = Clock::now() + length;
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i)
    threads.emplace_back([&, i] {
      testing::Conn c(port);
      // The deadline is checked only between requests, so the last one on each connection may
      // finish a little after it.
      while (Clock::now() < until) {
        auto t0 = Clock::now();
        auto r = c.request("GET", path, headers);
        if (r.status != 200) {
          failed = true;
          return;
        }
        lat[i].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        bytes[i] = r.body.size();
      }
    });
  // The samples may be read only after every thread has ended.
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  // The check for no samples also protects the indexing and bytes[0] below.
  if (failed || all.empty()) return {0, 0, 0, 0};
  std::sort(all.begin(), all.end());
  double secs = std::chrono::duration<double>(length).count();
  // The percentiles are picked by position in the sorted samples: with 200 of them, p50 is element
  // 100 and p99 element 198. The rate divides by the planned length, not by the measured one.
  return {double(all.size()) / secs, all[all.size() / 2], all[std::min(all.size() - 1, all.size() * 99 / 100)],
          bytes[0]};
}

}  // namespace

int main() {
  // Access-log records are formatted as usual and then dropped.
  log::setDefault(log::contextHandler(log::makeHandler(log::Format::Text, log::Level::Info, [](std::string_view) {})));
  // The router options keep a pointer to the registry, so it is declared before the routes and the
  // server and outlives them.
  metrics::Registry registry;
  edge::RouterOptions opts;
  opts.version = "bench";
  opts.ready = [](Duration) { return ok(); };
  opts.registry = &registry;
  auto routes = edge::SetupRouter(opts);
  // The page handler captures this string by reference; it must live until the server has stopped.
  std::string body = page();
  routes.app->get("/page", [&body](http::Request&, http::ResponseWriter& w) {
    w.header().set("Content-Type", "text/html; charset=utf-8");
    w.write(body);
  });
  long rssBefore = rssKiB();
  testing::TestServer server(edge::OuterChain(routes.root->handler(), {}));
  int port = server.port();

  // Before any timing, one answer is decompressed and compared with the page, so the brotli
  // figures cannot come from an uncompressed or damaged response.
  auto check = testing::fetch(port, "GET", "/page", {{"Accept-Encoding", "br"}});
  if (check.headers.get("Content-Encoding") != "br" || http::decompress("br", check.body).value_or("") != body) {
    std::fprintf(stderr, "bench_http: the page did not come back brotli-compressed\n");
    return 1;
  }

  const int conns = 8;
  const Duration length = 3s;
  std::printf("HTTP edge over loopback, %d keep-alive connections, %.0f s each\n", conns,
              std::chrono::duration<double>(length).count());
  auto health = load(port, "/health", {}, conns, length);
  std::printf("  GET /health                 %9.0f req/s   p50 %7.1f us   p99 %7.1f us\n", health.rps, health.p50,
              health.p99);
  auto br = load(port, "/page", {{"Accept-Encoding", "br"}}, conns, length);
  std::printf("  GET /page (20 KB, br)       %9.0f req/s   p50 %7.1f us   p99 %7.1f us   %zu -> %zu bytes\n", br.rps,
              br.p50, br.p99, body.size(), br.bytes);
  // Without an Accept-Encoding header the same page goes out uncompressed, which shows by
  // comparison what the compression costs.
  auto plain = load(port, "/page", {}, conns, length);
  std::printf("  GET /page (20 KB, identity) %9.0f req/s   p50 %7.1f us   p99 %7.1f us\n", plain.rps, plain.p50,
              plain.p99);

  // Taken after all three loads, so memory the process kept from them counts towards the baseline
  // and not towards the open connections.
  long rssIdle = rssKiB();
  {
    // Holding the clients here keeps all 100 connections open at once; they close at the end of
    // the block, before the server is stopped.
    std::vector<std::unique_ptr<testing::Conn>> open;
    for (int i = 0; i < 100; ++i) {
      open.push_back(std::make_unique<testing::Conn>(port));
      // A full request on each connection makes sure the server has accepted and served it, not
      // merely queued it.
      if (open.back()->request("GET", "/health").status != 200) {
        std::fprintf(stderr, "bench_http: connection %d failed\n", i);
        return 1;
      }
    }
    std::this_thread::sleep_for(200ms);
    long rssHealth = rssKiB();
    // The same connections are used again. Both increases printed below are measured from rssIdle,
    // so the second one includes the first.
    for (auto& c : open)
      if (c->request("GET", "/page", {{"Accept-Encoding", "br"}}).status != 200) return 1;
    std::this_thread::sleep_for(200ms);
    long rssPage = rssKiB();
    std::printf("  resident memory: %ld KiB before the server, %ld KiB after the load\n", rssBefore, rssIdle);
    std::printf("  100 keep-alive connections open: %ld KiB (+%ld KiB) after /health on each, %ld KiB (+%ld KiB) after "
                "the brotli page on each\n",
                rssHealth, rssHealth - rssIdle, rssPage, rssPage - rssIdle);
  }
  server.stop();
  return (health.rps > 0 && br.rps > 0) ? 0 : 1;
}
