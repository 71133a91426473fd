// Megabytes per second of GET "/api/backup" for a database of 100 MB over
// loopback, while another task writes one row at a time; the counter
// "writer_max_wait_ms" is the longest any of those writes took during the
// downloads, "writes" how many went through.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "db/open.hpp"
#include "features/dbbackup/dbbackup.hpp"
#include "http/server.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"

namespace {

using namespace movantra;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The database and server are set up once and shared by every download. The server gets the bare
// backup handler instead of a router, so it answers whatever path a request names. The serving
// thread holds a pointer to this object, which must stay at its address until the destructor has
// joined the thread.
struct Fixture {
  std::string dir;
  std::shared_ptr<db::Pool> db;
  std::shared_ptr<features::dbbackup::Handlers> handlers;
  std::unique_ptr<http::Server> server;
  std::thread serving;
  int port = 0;

  Fixture() {
    dir = (fs::temp_directory_path() / fmt::format("movantra-backup-bench-{}", ::getpid())).string();
    fs::create_directories(dir);
    db = *db::Open(dir + "/movantra.db");
    (void)db->execScript(
        "CREATE TABLE filler (b BLOB);"
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 100) "
        "INSERT INTO filler SELECT randomblob(1048576) FROM n;"
        "CREATE TABLE bench_writes (at INTEGER);");
    handlers = features::dbbackup::Handlers::Create({.cmds = {.writer = db}, .dbPath = dir + "/movantra.db"});
    movantra::features::ledger::Registry hs({});
    handlers->addTo(hs);
    // The handler is registered without the "/api" prefix, so the lookup uses "/backup" although
    // the client asks for "/api/backup".
    auto download = hs.handlerOf("GET", "/backup");
    server = std::make_unique<http::Server>([download](http::Request& req, http::ResponseWriter& w) {
      // The localizer is attached to the request before the handler runs, since no middleware does
      // it here.
      i18n::WithLocalizer(req, i18n::Localizer("en"));
      download(req, w);
    });
    // Port 0 lets the system pick a free port. Listening before the thread starts means the port
    // is known and connections can queue by the time the constructor returns.
    port = *server->listen("127.0.0.1", 0);
    serving = std::thread([this] { (void)server->serve(); });
  }
  ~Fixture() {
    // The shutdown has to come before the join, which waits for serve() to return. The pool is
    // closed and the folder removed only after that.
    server->shutdown(std::chrono::seconds(1));
    serving.join();
    (void)db->close();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // The bytes of one download's body (head included), or -1.
  int64_t download() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    // "Connection: close" matters: the receive loop below has no length to go by and ends when the
    // server closes the connection.
    std::string req = "GET /api/backup HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    (void)::send(fd, req.data(), req.size(), 0);
    std::vector<char> buf(1 << 20);
    int64_t total = 0;
    for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), 0)) > 0;) total += n;
    ::close(fd);
    return total;
  }
};

void BM_DownloadBackup(benchmark::State& state) {
  log::setDefault(log::makeHandler(log::Format::Text, log::Level::Error));
  i18n::ensureBundle();
  // Static, so the 100 MB database is built once even if the library calls this function again.
  static Fixture fx;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> worstMicros{0}, writes{0};
  std::thread writer([&] {
    while (!stop) {
      auto t0 = Clock::now();
      (void)fx.db->exec("INSERT INTO bench_writes (at) VALUES (?)", int64_t(t0.time_since_epoch().count()));
      auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
      // Only the writer thread stores this value, so comparing first and storing afterwards cannot
      // lose a larger one.
      if (us > worstMicros) worstMicros = us;
      ++writes;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  int64_t bytes = 0;
  for (auto _ : state) {
    int64_t n = fx.download();
    // The shift binds tighter than the comparison: the limit is 100 × 1,048,576 = 104,857,600
    // bytes, the size of the blobs alone. A download cut short falls below it.
    if (n < 100 << 20) {
      state.SkipWithError("download failed");
      // Leaving by break rather than return still reaches the join below; destroying a running
      // std::thread would terminate the program.
      break;
    }
    bytes += n;
  }
  stop = true;
  writer.join();
  state.SetBytesProcessed(bytes);
  state.counters["writer_max_wait_ms"] = double(worstMicros.load()) / 1000.0;
  state.counters["writes"] = double(writes.load());
}
// Wall-clock time is used because the server does its work on other threads, which this thread's
// CPU time would not include.
BENCHMARK(BM_DownloadBackup)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
