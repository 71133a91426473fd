// The backup routes on the running program, with a genuine database of
// 300 MB, larger than the server's body cap: a download and a staging cut
// off by kill -9 leave nothing behind, the download is a complete copy, the
// reset wants its word, and an uploaded copy passes every check, is staged
// with progress for its tab and brought up by a restarted successor that
// keeps the replaced database as ".bak".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "db/open.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::features::dbbackup {
namespace {

namespace fs = std::filesystem;
using movantra::testing::Child;
using movantra::testing::programPath;
using movantra::testing::TempDir;
using namespace std::chrono_literals;

constexpr int kFillerMB = 300;  // past the 256 MB body cap

// A raw loopback connection for bodies too large to hold in memory.
class Socket {
 public:
  explicit Socket(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    timeval tv{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Socket() { ::close(fd_); }
  bool send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(std::size_t(n));
    }
    return true;
  }
  bool sendFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string buf(1 << 20, '\0');
    while (in.read(buf.data(), std::streamsize(buf.size())) || in.gcount() > 0)
      if (!send(std::string_view(buf.data(), std::size_t(in.gcount())))) return false;
    return true;
  }
  // Reads until text arrived (false at the end of the stream or time-out).
  bool waitFor(const std::string& text) {
    while (buf.find(text) == std::string::npos)
      if (!fill()) return false;
    return true;
  }
  // The head of the answer, then its body (of Content-Length bytes) into a file.
  std::string headThenBodyTo(const std::string& path) {
    if (!waitFor("\r\n\r\n")) return {};
    const std::string head = buf.substr(0, buf.find("\r\n\r\n") + 4);
    buf.erase(0, head.size());
    std::smatch m;
    std::regex_search(head, m, std::regex("Content-Length: (\\d+)"));
    std::size_t want = m.empty() ? 0 : std::stoull(m[1]);
    std::ofstream out(path, std::ios::binary);
    std::size_t got = 0;
    while (got < want) {
      if (buf.empty() && !fill()) break;
      std::size_t n = std::min(buf.size(), want - got);
      out.write(buf.data(), std::streamsize(n));
      buf.erase(0, n);
      got += n;
    }
    return head;
  }
  std::string buf;

 private:
  bool fill() {
    char tmp[1 << 16];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, std::size_t(n));
    return true;
  }
  int fd_ = -1;
};

int64_t cars(const std::string& path) {
  db::Pool p(path, db::PoolKind::Reference, 1);
  return p.queryValue<int64_t>("SELECT COUNT(*) FROM cars").value_or(-1);
}

std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n.starts_with(".backup-") || n.find(".partial") != std::string::npos) out.push_back(n);
  }
  return out;
}

// The pid of the program serving this database, other than the given ones.
int serverOf(const std::string& dbPath, const std::vector<int>& except) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    int pid = std::stoi(name);
    if (std::find(except.begin(), except.end(), pid) != except.end()) continue;
    std::ifstream env(e.path() / "environ", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(env)), {});
    if (all.find(std::string("DB_PATH=") + dbPath + '\0') != std::string::npos) return pid;
  }
  return -1;
}

struct Program {
  Program(const std::string& dbPath, int port)
      : child({programPath()}, {{"PORT", std::to_string(port)},
                                {"DB_PATH", dbPath},
                                {"OPEN_BROWSER", "false"},
                                {"MOVANTRA_AWAIT_PID", ""},
                                {"MOVANTRA_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/version.json"}}) {}
  bool up() { return child.waitForOutput("server listening", 180s); }
  Child child;
};

TEST(BackupProcess, DownloadResetStagingAndRestartOnADatabasePastTheBodyCap) {
  TempDir data;
  const std::string dbPath = data.file("movantra.db");
  {
    auto writer = db::Open(dbPath);
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->execScript(
        "INSERT INTO cars (id, name) VALUES ('c1', 'Alpha'), ('c2', 'Beta');"
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
        std::to_string(kFillerMB) +
        ") INSERT INTO car_assets (key, data) SELECT 'c1/filler-' || x, zeroblob(1048576) FROM n;"));
    (void)(*writer)->close();
  }
  const int port = movantra::testing::freePort();

  // A download cut off by kill -9 leaves its copy's directory.
  {
    Program p(dbPath, port);
    ASSERT_TRUE(p.up()) << p.child.out() << p.child.err();
    Socket s(port);
    ASSERT_TRUE(s.send("GET /api/backup HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(s.waitFor("\r\n\r\n")) << s.buf.substr(0, 200);
    EXPECT_EQ(leftovers(data.path()).size(), 1u);
    p.child.signal(SIGKILL);
    p.child.wait(20s);
  }
  // ... which the next start removes; a staging cut off the same way.
  {
    Program p(dbPath, port);
    ASSERT_TRUE(p.up()) << p.child.out() << p.child.err();
    EXPECT_TRUE(leftovers(data.path()).empty());
    Socket s(port);
    ASSERT_TRUE(s.send("POST /api/restore HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                       "boundary=XyZ\r\nContent-Length: 400000000\r\n\r\n--XyZ\r\nContent-Disposition: form-data; "
                       "name=\"backup\"; filename=\"b.db\"\r\n\r\n" +
                       std::string(1 << 20, 'x')));
    p.child.signal(SIGKILL);
    p.child.wait(20s);
  }
  EXPECT_EQ(cars(dbPath), 2);

  Program p(dbPath, port);
  ASSERT_TRUE(p.up()) << p.child.out() << p.child.err();
  EXPECT_TRUE(leftovers(data.path()).empty());
  const std::string copy = data.file("download.db");
  {
    Socket s(port);
    ASSERT_TRUE(s.send("GET /api/backup HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const std::string head = s.headThenBodyTo(copy);
    ASSERT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
    EXPECT_TRUE(std::regex_search(head, std::regex(R"(filename="movantra-backup-\d{8}-\d{6}\.db")"))) << head;
  }
  {
    db::Pool c(copy, db::PoolKind::Reference, 1);
    EXPECT_EQ(c.queryValue<std::string>("PRAGMA integrity_check").value_or(""), "ok");
    EXPECT_EQ(c.queryValue<int64_t>("SELECT COUNT(*) FROM cars").value_or(-1), 2);
    EXPECT_EQ(c.queryValue<int64_t>("SELECT COUNT(*) FROM car_assets WHERE key LIKE 'c1/filler-%'").value_or(-1),
              kFillerMB);
  }
  EXPECT_GT(fs::file_size(copy), std::uintmax_t(kFillerMB) << 20);
  // The copy's directory goes once the handler has ended, just after the last byte.
  for (int i = 0; i < 100 && !leftovers(data.path()).empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(leftovers(data.path()).empty());

  // The reset wants its word exactly; then the live database is empty.
  auto refused = movantra::testing::fetch(port, "POST", "/api/factory-reset",
                                          {{"Content-Type", "application/x-www-form-urlencoded"}}, "confirm=reset");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(cars(dbPath), 2);
  auto reset = movantra::testing::fetch(port, "POST", "/api/factory-reset",
                                        {{"Content-Type", "application/x-www-form-urlencoded"}}, "confirm=RESET");
  EXPECT_EQ(reset.status, 204);
  EXPECT_EQ(cars(dbPath), 0);

  // The copy goes back up, its progress reaching the tab that sent it.
  Socket sse(port);
  ASSERT_TRUE(sse.send("GET /api/sse?datastar=%7B%22tabId%22%3A%22R1%22%7D HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                       "Accept: text/event-stream\r\n\r\n"));
  ASSERT_TRUE(sse.waitFor("\r\n\r\n"));
  // The stream subscribes its tab to the bus right after the first render.
  std::this_thread::sleep_for(300ms);
  {
    const std::string before = "--XyZ\r\nContent-Disposition: form-data; name=\"backup\"; filename=\"b.db\"\r\n"
                               "Content-Type: application/octet-stream\r\n\r\n";
    const std::string after = "\r\n--XyZ--\r\n";
    Socket up(port);
    ASSERT_TRUE(up.send("POST /api/restore?tab=R1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                        "boundary=XyZ\r\nContent-Length: " +
                        std::to_string(before.size() + fs::file_size(copy) + after.size()) + "\r\n\r\n" + before));
    ASSERT_TRUE(up.sendFile(copy));
    ASSERT_TRUE(up.send(after));
    ASSERT_TRUE(up.waitFor("\r\n\r\n")) << p.child.out();
    EXPECT_TRUE(up.buf.starts_with("HTTP/1.1 200")) << up.buf;
  }
  EXPECT_TRUE(sse.waitFor("_restorepct")) << sse.buf.substr(0, 500);
  EXPECT_TRUE(sse.waitFor("\"_restorepct\":100")) << sse.buf.substr(0, 2000);
  EXPECT_TRUE(fs::exists(dbPath + ".restore-pending"));
  EXPECT_TRUE(leftovers(data.path()).empty());

  // The restart brings up a successor on the restored data.
  auto restart = movantra::testing::fetch(port, "POST", "/api/restart");
  ASSERT_EQ(restart.status, 200) << restart.body;
  ASSERT_TRUE(p.child.wait(30s).has_value()) << "the predecessor ends";
  int successor = -1;
  for (int i = 0; i < 300 && successor < 0; ++i) {
    successor = serverOf(dbPath, {p.child.pid()});
    if (successor < 0) std::this_thread::sleep_for(100ms);
  }
  ASSERT_GT(successor, 0);
  bool healthy = false;
  for (int i = 0; i < 600 && !healthy; ++i) {
    healthy = movantra::testing::fetch(port, "GET", "/health").status == 200;
    if (!healthy) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(healthy) << p.child.out();
  EXPECT_EQ(cars(dbPath), 2);
  EXPECT_FALSE(fs::exists(dbPath + ".restore-pending"));
  int baks = 0;
  for (const auto& e : fs::directory_iterator(data.path()))
    if (std::regex_match(e.path().filename().string(), std::regex(R"(movantra\.db\.\d{8}-\d{6}\.bak)"))) ++baks;
  EXPECT_EQ(baks, 1);
  ::kill(successor, SIGTERM);
  for (int i = 0; i < 300 && ::kill(successor, 0) == 0; ++i) std::this_thread::sleep_for(100ms);
}

}  // namespace
}  // namespace movantra::features::dbbackup
