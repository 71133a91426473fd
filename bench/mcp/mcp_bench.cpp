// Calls per second of list_cars and get_car through the mcp tool over stdio.
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/open.hpp"
#include "log/log.hpp"

extern char** environ;

namespace {

std::string seed(const std::string& path) {
  auto opened = movantra::db::Open(path);
  if (!opened) throw std::runtime_error(opened.error().message);
  auto& db = **opened;
  std::string sql = "BEGIN;";
  for (int c = 0; c < 20; ++c) {
    sql += fmt::format(
        "INSERT INTO cars (id, name, make, model, model_year, owner_profile_id) VALUES ('car-{0}', 'c{0}', 'Make', "
        "'Model {0}', {1}, 'default');",
        c, 2010 + c % 10);
    sql += fmt::format(
        "INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES ('b-{0}', 'car-{0}', "
        "'2015-01-01', '', 20000, 1000, 'buy');",
        c);
    for (int w = 0; w < 520; ++w)
      sql += fmt::format(
          "INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES ('e-{0}-{1}', "
          "'car-{0}', date('2015-01-05', '+{2} days'), 'fill', 65, {3}, 'fuel');",
          c, w, 7 * w, 1000 + 300 * (w + 1));
  }
  sql += "COMMIT;";
  if (auto r = db.execScript(sql); !r) throw std::runtime_error(r.error().message);
  (void)db.close();
  return path;
}

struct Peer {
  pid_t pid = -1;
  int in = -1, out = -1;
  std::string buf;
  explicit Peer(const std::string& db) {
    int a[2], b[2];
    if (::pipe(a) != 0 || ::pipe(b) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, a[0], 0);
    posix_spawn_file_actions_adddup2(&fa, b[1], 1);
    posix_spawn_file_actions_addclose(&fa, a[1]);
    posix_spawn_file_actions_addclose(&fa, b[0]);
    std::string prog = MOVANTRA_PROGRAM, tool = "mcp", flag = "-db", path = db;
    char* argv[] = {prog.data(), tool.data(), flag.data(), path.data(), nullptr};
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    ::close(a[0]);
    ::close(b[1]);
    in = a[1];
    out = b[0];
  }
  std::string call(const std::string& line) {
    std::string msg = line + "\n";
    if (::write(in, msg.data(), msg.size()) != ssize_t(msg.size())) std::abort();
    for (;;) {
      auto nl = buf.find('\n');
      if (nl != std::string::npos) {
        std::string l = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        return l;
      }
      char b[65536];
      ssize_t n = ::read(out, b, sizeof b);
      if (n <= 0) std::abort();
      buf.append(b, size_t(n));
    }
  }
  ~Peer() {
    ::close(in);
    ::close(out);
    ::waitpid(pid, nullptr, 0);
  }
};

}  // namespace

int main() {
  movantra::log::setDefault(movantra::log::makeHandler(movantra::log::Format::Text, movantra::log::Level::Error));
  auto dir = std::filesystem::temp_directory_path() / fmt::format("movantra-mcp-bench-{}", ::getpid());
  std::filesystem::create_directories(dir);
  std::string db = seed((dir / "movantra.db").string());
  {
    Peer peer(db);
    peer.call(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
              R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
    auto measure = [&](const char* name, const std::string& params, int n) {
      auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < n; ++i)
        peer.call(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{}}})", i + 1, params));
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      fmt::print("{:<10} {:>4} calls  {:8.1f} calls/s  {:8.2f} ms/call\n", name, n, n / s, 1000 * s / n);
    };
    measure("list_cars", R"({"name":"list_cars","arguments":{"include":"all"}})", 20);
    measure("get_car", R"({"name":"get_car","arguments":{"car_id":"car-7"}})", 50);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
