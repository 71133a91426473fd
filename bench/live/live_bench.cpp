// Time from publishing an event to its patch arriving at every connected
// stream client over loopback, with 1, 10 and 50 open tabs. The batch
// window (33 ms) is part of the figure: it is what a user waits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "http/routematcher.hpp"
#include "http/server.hpp"
#include "live/live.hpp"

namespace movantra::live {
namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Shared between the client reader threads, which fill it, and the benchmark loop, which waits on
// cv until the clients have caught up. mu guards both vectors once the readers run.
struct Arrivals {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<Steady::time_point>> at;  // [client][seq]
  std::vector<int> seen;                              // per client: highest seq seen
};

// One simulated tab: the constructor connects and sends the request, then a thread of its own
// timestamps what arrives.
class Client {
 public:
  Client(int port, int index, const std::string& tab, Arrivals& arr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    // The query value is URL-encoded JSON: for bench0 it reads {"tabId":"bench0"}.
    std::string req = "GET /api/sse?datastar=%7B%22tabId%22%3A%22" + tab + "%22%7D HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd_, req.data(), req.size(), MSG_NOSIGNAL);
    reader_ = std::thread([this, index, &arr] {
      char buf[16384];
      std::string pending;
      while (true) {
        auto n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) break;
        // Taken before parsing and locking, so neither adds to the latency; markers that came in
        // one read share this time.
        auto now = Steady::now();
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t pos;
        while ((pos = pending.find("seq:")) != std::string::npos) {
          // Without the semicolon the number may be cut off (seq:1 of seq:12;), so the text stays
          // in pending for the next read.
          auto end = pending.find(';', pos);
          if (end == std::string::npos) break;
          int seq = std::stoi(pending.substr(pos + 4, end - pos - 4));
          pending.erase(0, end + 1);
          std::lock_guard lock(arr.mu);
          if (seq < static_cast<int>(arr.at[static_cast<std::size_t>(index)].size()))
            arr.at[static_cast<std::size_t>(index)][static_cast<std::size_t>(seq)] = now;
          // The maximum keeps seen from going back, as the waiting loop tests for seq or higher.
          arr.seen[static_cast<std::size_t>(index)] = std::max(arr.seen[static_cast<std::size_t>(index)], seq);
          arr.cv.notify_all();
        }
        // The kept tail lets a marker split over two reads still be found, while pending stays
        // small.
        if (pending.size() > 64) pending.erase(0, pending.size() - 64);
      }
    });
  }
  // The shutdown ends a blocked recv, so the reader can be joined; the descriptor is closed only
  // after that.
  ~Client() {
    ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
  }

 private:
  int fd_ = -1;
  std::thread reader_;
};

// One event is under way at a time: the next is published once all tabs have the current one or 5
// s have passed.
void BM_PublishToPatch(benchmark::State& state) {
  log::setDefault(log::makeHandler(log::Format::Text, log::Level::Warn));
  const int tabs = static_cast<int>(state.range(0));
  constexpr int kEvents = 60;
  auto bus = EventBus::Create();
  Context drain = Context::WithCancel();
  auto live = Handlers::Create({.bus = bus, .drainCtx = drain});
  live->catalogue().add("ui.bench", [](Stream& s, const model::Event& e) { (void)s.script("seq:" + e.Message + ";"); });
  auto root = std::make_shared<http::Router>();
  root->get("/api/sse", live->sseHandler());
  http::Server server(root->handler());
  int port = *server.listen("127.0.0.1", 0);
  std::thread serving([&] { (void)server.serve(); });

  std::vector<double> samples;
  for (auto _ : state) {
    Arrivals arr;
    arr.at.assign(static_cast<std::size_t>(tabs), std::vector<Steady::time_point>(kEvents));
    // Starts at -1 so that event 0 does not count as seen before it arrives.
    arr.seen.assign(static_cast<std::size_t>(tabs), -1);
    std::vector<std::unique_ptr<Client>> clients;
    // A connected client need not be subscribed yet, hence the wait on the bus count before the
    // first event.
    for (int i = 0; i < tabs; ++i) clients.push_back(std::make_unique<Client>(port, i, "bench" + std::to_string(i), arr));
    while (bus->subscriberCount() < static_cast<std::size_t>(tabs)) std::this_thread::sleep_for(1ms);
    for (int seq = 0; seq < kEvents; ++seq) {
      model::Event e;
      e.Type = "ui.bench";
      e.Broadcast = true;
      e.Message = std::to_string(seq);
      auto sent = Steady::now();
      bus->Publish(e);
      std::unique_lock lock(arr.mu);
      // After a timeout the run goes on; the lock is still held for reading the times below.
      arr.cv.wait_for(lock, 5s, [&] {
        return std::all_of(arr.seen.begin(), arr.seen.end(), [&](int s) { return s >= seq; });
      });
      for (int c = 0; c < tabs; ++c) {
        auto got = arr.at[static_cast<std::size_t>(c)][static_cast<std::size_t>(seq)];
        // A default time_point means nothing arrived, so a missed patch adds no sample.
        if (got != Steady::time_point{})
          samples.push_back(std::chrono::duration<double, std::milli>(got - sent).count());
      }
    }
    // Joins the readers while arr, which they refer to, still exists.
    clients.clear();
  }
  std::sort(samples.begin(), samples.end());
  // Needs sorted samples: with 60 of them p50 is index 30 and p99 index 59.
  auto pct = [&](double p) {
    return samples.empty() ? 0.0 : samples[std::min(samples.size() - 1, static_cast<std::size_t>(p * samples.size()))];
  };
  state.counters["tabs"] = tabs;
  state.counters["p50_ms"] = pct(0.50);
  state.counters["p99_ms"] = pct(0.99);
  state.counters["samples"] = static_cast<double>(samples.size());
  drain.cancel();
  server.shutdown(2s);
  serving.join();
}
// The single iteration gives up to 60 samples per tab, so 3000 for 50 tabs.
BENCHMARK(BM_PublishToPatch)->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace movantra::live
