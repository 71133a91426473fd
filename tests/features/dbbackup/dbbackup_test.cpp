// The backup routes over loopback HTTP on a real database file: the copy,
// the checks a file must pass before it is staged, the staging itself with
// its progress, the restart, the reset, the storage restore and who may
// use them.
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "db/open.hpp"
#include "features/dbbackup/dbbackup.hpp"
#include "i18n/i18n.hpp"
#include "settings/secrets.hpp"
#include "settings/settings.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::features::dbbackup {
namespace {

namespace fs = std::filesystem;
using movantra::testing::Response;
using movantra::testing::TempDir;

// Reads the whole file as bytes, zeros and line ends included. A file that does not exist gives an
// empty string, so comparing it with real content fails instead of throwing.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void spit(const std::string& path, std::string_view data) { std::ofstream(path, std::ios::binary) << data; }

std::string en(std::string_view key) { return i18n::Localizer("en").T(key) + "\n"; }

// Row counts of every table but SQLite's own.
std::map<std::string, int64_t> counts(db::Conn& c) {
  std::map<std::string, int64_t> out;
  auto rows = c.query("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
  std::vector<std::string> names;
  while (rows && *rows->next()) names.push_back(rows->get<std::string>(0));
  // The names are collected first and the cursor closed, so no read is left open while the counts
  // run on the same connection. The names go through quoteIdent because SQL takes no parameter in
  // place of a table name.
  if (rows) rows->close();
  for (const auto& n : names) out[n] = *c.queryValue<int64_t>("SELECT COUNT(*) FROM " + db::quoteIdent(n));
  return out;
}

// Builds a form with one file field. The empty line ends the part's headers, and the line break
// before the closing boundary belongs to the boundary, not to the file: a parser that kept it
// would stage two bytes too many, which the byte-for-byte comparisons would show. The data must
// not contain the boundary itself.
std::string multipart(const std::string& field, const std::string& data, const std::string& boundary = "XyZ") {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field +
         "\"; filename=\"backup.db\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n--" + boundary +
         "--\r\n";
}

// Runs the real handlers behind a real server on a database in a temporary directory. The outside
// effects, restart, storage and the end of replication, are replaced by members that a test sets
// and reads. Members are initialised in the order written, which path and writer depend on, and
// destroyed in reverse, so the directory goes last.
struct Backups : ::testing::Test {
  TempDir dir;
  std::string path = dir.file("movantra.db");
  std::shared_ptr<db::Pool> writer = *db::Open(path);
  std::shared_ptr<bus::BasicEventBus<model::Event>> bus = bus::NewEventBus();
  int restarts = 0;
  Result<void> restartResult = ok();
  std::function<void()> stopReplication;
  std::function<Result<void>(const StorageSource&, const std::string&)> storage;
  std::shared_ptr<Handlers> handlers;
  std::unique_ptr<movantra::testing::TestServer> server;

  void SetUp() override {
    i18n::ensureBundle();
    // Two cars and one entry make the data recognisable: a count of 2 later means the live
    // database was left alone, 0 that the reset ran, and a copy that lost rows cannot pass for a
    // full one.
    for (const char* sql : {"INSERT INTO cars (id, name) VALUES ('c1', 'Alpha'), ('c2', 'Beta')",
                            "INSERT INTO entries (id, car_id, date, description, category, amount, km) "
                            "VALUES ('e1', 'c1', '2024-01-02', 'Kauf', 'buy', 12000, 100)"}) {
      auto r = writer->exec(sql);
      ASSERT_TRUE(r) << r.error().message;
    }
    start();
  }
  void TearDown() override {
    // The order matters: the server's routes call into the handlers, and the handlers use the
    // database, so each goes before what it relies on.
    server.reset();
    handlers.reset();
    (void)writer->close();
  }

  // May be called again within a test to change a setting or to act out a new start of the
  // program. The database stays as it is; the server and the handlers are new.
  void start(bool demo = false, std::uint64_t bodyCap = std::uint64_t(256) << 20,
             Duration writeTimeout = std::chrono::seconds(15)) {
    server.reset();
    // The profile comes from a request header, so a test can act as another user by sending
    // X-Profile. A request without it counts as the default profile's, which is what the other
    // tests rely on.
    handlers = Handlers::Create({.cmds = {writer, bus, [](const http::Request& r) { return r.headers.get("X-Profile"); }},
                                 .dbPath = path,
                                 .demoMode = demo,
                                 .restart =
                                     [this] {
                                       ++restarts;
                                       return restartResult;
                                     },
                                 .restoreFromStorage =
                                     [this](const StorageSource& s, const std::string& target) {
                                       return storage ? storage(s, target) : Result<void>(fail("no storage"));
                                     },
                                 .stopReplication = [this] {
                                   if (stopReplication) stopReplication();
                                 }});
    auto hs = std::make_shared<ledger::Registry>(ledger::Registry::PublishUI{});
    handlers->addTo(*hs);
    http::ServerOptions opts;
    opts.maxBodyBytes = bodyCap;
    opts.writeTimeout = writeTimeout;
    opts.streamBody = [](const http::Request& r) { return r.path == "/api/restore" || r.path == "/api/other"; };
    opts.streamBodyLimit = [](const http::Request& r) -> std::uint64_t {
      // The restore route is freed from maxBodyBytes, since a backup can be larger than that. For
      // the other streamed route 0 sets no limit of its own and the general cap applies, as its
      // 413 in the upload test shows.
      return r.path == "/api/restore" ? std::numeric_limits<std::uint64_t>::max() : 0;
    };
    server = std::make_unique<movantra::testing::TestServer>(
        [hs, this](http::Request& req, http::ResponseWriter& w) {
          i18n::WithLocalizer(req, i18n::Localizer("en"));
          // Cuts off /api and keeps the slash after it, so /api/backup is looked up as /backup. A
          // route that is not found is answered with 404 and not counted in answered.
          auto h = req.path.starts_with("/api/") ? hs->handlerOf(req.method, req.path.substr(4)) : http::Handler{};
          if (!h) return http::plainText(w, 404, "no route\n");
          h(req, w);
          // Counted after the handler has returned, when its local objects are gone and their
          // clean-up is done. Tests wait for this number before they look for leftovers on disk.
          ++answered;
        },
        opts);
  }

  Response call(const std::string& method, const std::string& target, const std::string& body = "",
                std::vector<std::pair<std::string, std::string>> headers = {}) {
    return movantra::testing::fetch(server->port(), method, target, headers, body);
  }
  Response upload(const std::string& data, const std::string& target = "/api/restore") {
    return call("POST", target, multipart("backup", data), {{"Content-Type", "multipart/form-data; boundary=XyZ"}});
  }
  // A valid copy of the live database, optionally changed by sql.
  std::string copyOfLive(const std::string& sql = "") {
    // Each copy gets a name of its own, because VACUUM INTO refuses a file that already has
    // content. The result is one complete file without a log beside it.
    std::string out = dir.file("copy-" + std::to_string(copies++) + ".db");
    EXPECT_TRUE(writer->exec("VACUUM INTO ?", out));
    if (!sql.empty()) {
      db::Pool p(out, db::PoolKind::Writer, 1);
      auto changed = p.execScript(sql);
      EXPECT_TRUE(changed) << changed.error().message;
      // Leaves WAL mode so that the changes are in the main file and not in a -wal file beside it;
      // slurp reads just the main file and would miss them.
      EXPECT_TRUE(p.execScript("PRAGMA journal_mode = DELETE"));
      (void)p.close();
    }
    return slurp(out);
  }
  bool exists(const std::string& p) const { return fs::exists(p); }
  // The download copies beside the database.
  int scratchDirs() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) n += e.path().filename().string().starts_with(".backup-");
    return n;
  }
  int copies = 0;
  std::atomic<int> answered{0};  // requests whose handler has returned
  // A client may read the last byte before the handler has returned and
  // removed its copy: waits until n handlers have returned, at most 30 s.
  bool handlersReturned(int n) const {
    // n counts from the beginning of the test, not from the last call: after a second download a
    // test has to ask for 2. Reaching the time limit returns false instead of blocking the run.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (answered.load() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return answered.load() >= n;
  }
};

// A copy that does not fit says so in the user's language, and leaves nothing.
TEST_F(Backups, ACopyWithoutRoomSaysSo) {
  // Files may not grow past a few pages: the copy's writes come up short,
  // as on a full disk.
  auto ignored = ::signal(SIGXFSZ, SIG_IGN);
  // With the signal ignored, a write past the limit fails with an error; by default the signal
  // would end the whole test process.
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  rlimit small = was;
  // The limit is 12388 bytes, three pages of 4096 and 100 bytes more, so the fourth page is cut
  // off in the middle. Just the soft limit is lowered: the hard one stays, and the process may
  // raise the soft one again afterwards.
  small.rlim_cur = 3 * 4096 + 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto got = call("GET", "/api/backup");
  ::setrlimit(RLIMIT_FSIZE, &was);
  ::signal(SIGXFSZ, ignored);
  EXPECT_EQ(got.status, 500);
  EXPECT_EQ(got.body, en("backup.download.no_space"));
  ASSERT_TRUE(handlersReturned(1));
  EXPECT_EQ(scratchDirs(), 0);
  EXPECT_EQ(call("GET", "/api/backup").status, 200);
}

// A client that stops reading a download is cut off once the send buffer
// stays full for the write timeout: its handler returns and the copy goes.
TEST_F(Backups, AStalledDownloadGivesBackItsThreadAndItsCopy) {
  // A copy far larger than both sockets buffer.
  ASSERT_TRUE(
      writer->execScript("CREATE TABLE ballast (b BLOB);"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 32) "
                         "INSERT INTO ballast SELECT randomblob(1 << 20) FROM n;"));
  // 32 blobs of 1 MiB make the copy larger than 32 MiB. The write timeout drops to 300 ms so that
  // the stall is noticed quickly.
  start(false, std::uint64_t(256) << 20, std::chrono::milliseconds(300));
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  int small = 4096;
  // Set before connect, because the receive window is negotiated when the connection opens. A
  // small buffer makes the server's send buffer fill up early.
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(server->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string head = "GET /api/backup HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
  // Nothing is read until the handler has given up.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (answered.load() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(answered.load(), 1) << "the stalled download still holds its thread";
  EXPECT_EQ(scratchDirs(), 0) << "the copy of a stalled download stays";
  // What the client gets is what was buffered: short of the copy, then the end.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::size_t got = 0;
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Ends on the server's close, on an error or after ten seconds without data, so a connection
    // left open cannot hang the test.
    if (n <= 0) break;
    got += std::size_t(n);
  }
  ::close(fd);
  EXPECT_LT(got, std::size_t(32) << 20);
  // The server goes on serving downloads to clients that read.
  auto next = call("GET", "/api/backup");
  EXPECT_EQ(next.status, 200);
  EXPECT_GT(next.body.size(), std::size_t(32) << 20);
  ASSERT_TRUE(handlersReturned(2));
  EXPECT_EQ(scratchDirs(), 0);
}

TEST_F(Backups, DownloadIsAConsistentNamedCopyAndStampsUTC) {
  auto got = call("GET", "/api/backup");
  ASSERT_EQ(got.status, 200) << got.body;
  ASSERT_TRUE(handlersReturned(1));
  EXPECT_TRUE(std::regex_match(got.headers.get("Content-Disposition"),
                               std::regex(R"(attachment; filename="movantra-backup-\d{8}-\d{6}\.db")")));
  EXPECT_EQ(got.headers.get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(got.headers.get("Content-Description"), "File Transfer");
  EXPECT_EQ(got.headers.get("Content-Length"), std::to_string(got.body.size()));
  spit(dir.file("got.db"), got.body);
  {
    db::Pool copy(dir.file("got.db"), db::PoolKind::Reference, 1);
    EXPECT_EQ(*copy.queryValue<std::string>("PRAGMA integrity_check"), "ok");
    auto live = counts(*writer);
    live.erase("settings");  // the stamp came after the copy
    auto copied = counts(copy);
    copied.erase("settings");
    EXPECT_EQ(copied, live);
    EXPECT_EQ(copied["cars"], 2);
  }
  auto stamp = settings::Store(*writer, "default").Get("backup_last_download_at");
  ASSERT_TRUE(stamp);
  EXPECT_TRUE(std::regex_match(*stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << *stamp;
  // The copy's directory is gone once the answer is out.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".backup-")) << e.path();

  // A resumed download gets the rest, a stale If-Range the whole file.
  auto part = call("GET", "/api/backup", "", {{"Range", "bytes=0-15"}});
  EXPECT_EQ(part.status, 206);
  // The first 16 bytes of an SQLite file are a fixed text with a zero at the end. The length is
  // given because a C string would stop at the zero.
  EXPECT_EQ(part.body, std::string("SQLite format 3\0", 16));
  auto stale = call("GET", "/api/backup", "", {{"Range", "bytes=0-15"}, {"If-Range", "Mon, 01 Jan 2001 00:00:00 GMT"}});
  // The date in If-Range is older than the copy, so the part the client has cannot be continued
  // and the range is ignored: 200, not 206.
  EXPECT_EQ(stale.status, 200);
}

TEST_F(Backups, FilesThatAreNoBackupOfOursAreRefusedAndLeaveNothing) {
  const std::string staged = stagedPath(path);
  ASSERT_EQ(upload(copyOfLive()).status, 200);
  const std::string first = slurp(staged);
  // The damage begins at byte 4096 and leaves the file header at the start intact. The file still
  // looks like SQLite, so a glance at its header is not enough to refuse it.
  std::string damaged = copyOfLive();
  // The first bytes of the second page: a b-tree page no longer.
  for (std::size_t i = 4096; i < 4096 + 64 && i < damaged.size(); ++i) damaged[i] = char(0xA5);
  std::string foreign = [&] {
    std::string p = dir.file("foreign.db");
    db::Pool f(p, db::PoolKind::Writer, 1);
    EXPECT_TRUE(f.execScript("CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY);"
                             "INSERT INTO schema_migrations VALUES (3); CREATE TABLE notes (body TEXT);"
                             "PRAGMA journal_mode = DELETE;"));
    (void)f.close();
    return slurp(p);
  }();
  // Another program's file with the four names and a ledger like ours.
  std::string lookalike = [&] {
    // The table names and the recorded versions match ours but the columns do not: entries, for
    // one, has just an id. Names and ledger are therefore not sufficient; the columns have to be
    // compared too.
    std::string p = dir.file("lookalike.db");
    db::Pool f(p, db::PoolKind::Writer, 1);
    EXPECT_TRUE(f.execScript("CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at DATETIME);"
                             "CREATE TABLE profiles (id TEXT); CREATE TABLE cars (id TEXT, name TEXT);"
                             "CREATE TABLE entries (id TEXT); CREATE TABLE settings (key TEXT, value TEXT);"
                             "PRAGMA journal_mode = DELETE;"));
    EXPECT_TRUE(f.exec("ATTACH ? AS live", path));
    EXPECT_TRUE(f.execScript("INSERT INTO schema_migrations (version) SELECT version FROM live.schema_migrations;"
                             "DETACH live;"));
    (void)f.close();
    return slurp(p);
  }();
  // The same four tables, and a ledger that records only the newest version.
  std::string newestOnly = [&] {
    std::string p = dir.file("newest-only.db");
    db::Pool f(p, db::PoolKind::Writer, 1);
    EXPECT_TRUE(
        f.execScript("CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at DATETIME);"
                     "CREATE TABLE profiles (id TEXT); CREATE TABLE cars (id TEXT, name TEXT);"
                     "CREATE TABLE entries (id TEXT); CREATE TABLE settings (key TEXT, value TEXT);"
                     "PRAGMA journal_mode = DELETE;"));
    EXPECT_TRUE(f.exec("ATTACH ? AS live", path));
    EXPECT_TRUE(
        f.execScript("INSERT INTO schema_migrations (version) SELECT MAX(version) FROM live.schema_migrations;"
                     "DETACH live;"));
    (void)f.close();
    return slurp(p);
  }();
  // The answers separate two situations. Version 99999 lies above the known ones, so a newer
  // program made the file, and it gets its own text; the other cases are plain invalid, including
  // version 0, which is unknown without being newer. The endless view shows why the ledger cannot
  // simply be read to its end: its rows never stop. The trigger would leave the tables as expected
  // and act on a later insert.
  struct Case {
    const char* name;
    std::string data;
    int status;
    const char* key;
  } cases[] = {
      {"text", "just some text, not a database at all\n", 400, "restore.invalid"},
      {"ten bytes", "SQLite for", 400, "restore.invalid"},
      {"damaged", damaged, 400, "restore.invalid"},
      {"foreign", foreign, 400, "restore.invalid"},
      {"no ledger", copyOfLive("DROP TABLE schema_migrations;"), 400, "restore.invalid"},
      {"newer schema", copyOfLive("INSERT INTO schema_migrations (version) VALUES (99999);"), 400,
       "restore.schema_too_new"},
      {"lookalike", lookalike, 400, "restore.invalid"},
      {"endless ledger view",
       copyOfLive("ALTER TABLE schema_migrations RENAME TO kept_migrations;"
                  "CREATE VIEW schema_migrations AS WITH RECURSIVE r(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM r) "
                  "SELECT v AS version FROM r;"),
       400, "restore.invalid"},
      {"trigger",
       copyOfLive("CREATE TRIGGER wipe AFTER INSERT ON entries BEGIN DELETE FROM entries WHERE id <> NEW.id; "
                  "UPDATE cars SET name = 'gone'; END;"),
       400, "restore.invalid"},
      {"extra table", copyOfLive("CREATE TABLE notes (body TEXT);"), 400, "restore.invalid"},
      {"extra column", copyOfLive("ALTER TABLE cars ADD COLUMN secret TEXT;"), 400, "restore.invalid"},
      {"unknown version", copyOfLive("INSERT INTO schema_migrations (version) VALUES (0);"), 400, "restore.invalid"},
      // Recorded migrations that cannot build a schema: the file's fault, which no retry mends.
      {"gap in the ledger", copyOfLive("DELETE FROM schema_migrations WHERE version = 43;"), 400, "restore.invalid"},
      {"newest version only", newestOnly, 400, "restore.invalid"},
  };
  const auto before = counts(*writer);
  for (const auto& c : cases) {
    auto got = upload(c.data);
    EXPECT_EQ(got.status, c.status) << c.name;
    EXPECT_EQ(got.body, en(c.key)) << c.name;
    EXPECT_FALSE(exists(workingPath(path))) << c.name;
    EXPECT_FALSE(exists(workingPath(path) + "-wal")) << c.name;
    EXPECT_FALSE(exists(checkCopyPath(workingPath(path)))) << c.name;
    EXPECT_TRUE(slurp(staged) == first) << c.name << ": the earlier staging stays";
  }
  EXPECT_EQ(counts(*writer), before);
  // No file field at all, and a body that is no form.
  EXPECT_EQ(upload("x", "/api/restore").status, 400);
  auto noFile = call("POST", "/api/restore", "--XyZ\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\nv\r\n--XyZ--\r\n",
                     {{"Content-Type", "multipart/form-data; boundary=XyZ"}});
  EXPECT_EQ(noFile.status, 400);
  EXPECT_EQ(noFile.body, en("restore.upload_failed"));
  auto broken = call("POST", "/api/restore", "garbage", {{"Content-Type", "multipart/form-data; boundary=XyZ"}});
  EXPECT_EQ(broken.status, 400);
}

TEST_F(Backups, StagingReplacesTheEarlierOneAndReportsProgressToItsTab) {
  Context ctx = Context::WithCancel();
  // Subscribed before the upload, so the events wait in the queue and can be read after the
  // answer.
  auto tab = bus->Subscribe(ctx, "T1");
  const std::string older = copyOfLive("DELETE FROM cars WHERE id = 'c2';");
  auto got = upload(older, "/api/restore?tab=T1");
  ASSERT_EQ(got.status, 200) << got.body;
  EXPECT_EQ(got.body, en("restore.staged_ok"));
  int last = -1;
  while (auto ev = tab->tryPop()) {
    EXPECT_EQ(ev->Type, "ui.restore.progress");
    // Each percentage must be larger than the one before, with no repeats; starting from -1 lets 0
    // pass as the first.
    EXPECT_GT(ev->Pct, last);
    last = int(ev->Pct);
  }
  EXPECT_EQ(last, 100);
  const std::string newer = copyOfLive();
  ASSERT_EQ(upload(newer).status, 200);
  EXPECT_TRUE(slurp(stagedPath(path)) == newer);
  EXPECT_FALSE(exists(workingPath(path)));
  struct stat st {};
  ASSERT_EQ(::stat(stagedPath(path).c_str(), &st), 0);
  // The backup holds the data and settings of the whole installation, so no other user of the
  // machine may read it. The mask removes the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Start-up swaps it in and keeps the database it replaces.
  EXPECT_EQ(counts(*writer)["cars"], 2);
  ctx.cancel();
}

TEST_F(Backups, AnUploadPastTheBodyCapIsStagedWhereOtherRoutesRefuseIt) {
  start(false, 64 << 10);
  std::string big = copyOfLive("INSERT INTO car_assets (key, data) VALUES ('c1/filler', randomblob(300000));");
  ASSERT_GT(big.size(), std::size_t(64 << 10));
  movantra::testing::Conn other(server->port());
  // Sends the header alone: the announced length is enough for the 413, before a byte of the body
  // has been sent.
  ASSERT_TRUE(other.sendRaw("POST /api/other HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                            std::to_string(big.size()) + "\r\n\r\n"));
  EXPECT_EQ(other.read().status, 413);
  auto got = upload(big);
  EXPECT_EQ(got.status, 200) << got.body;
  EXPECT_TRUE(slurp(stagedPath(path)) == big);
}

TEST_F(Backups, ASecondStagingWhileOneRunsIsRefused) {
  Context ctx = Context::WithCancel();
  auto tab = bus->Subscribe(ctx, "T2");
  const std::string body = multipart("backup", copyOfLive());
  const std::string head = "POST /api/restore?tab=T2 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                           "boundary=XyZ\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  // Half of the first upload: its handler holds the staging once it reports
  // progress to its tab, and then the second one is asked for.
  const std::size_t half = body.size() / 2;
  // Content-Length announces the whole body, so after the first half the handler waits for the
  // rest and keeps its hold on the staging. The second request is then certain to meet a running
  // one.
  movantra::testing::Conn slow(server->port());
  ASSERT_TRUE(slow.sendRaw(head + body.substr(0, half)));
  bool reading = false;
  for (int i = 0; i < 3000 && !reading; ++i) {
    while (auto ev = tab->tryPop()) reading = reading || ev->Type == "ui.restore.progress";
    if (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(reading);
  // This body would be refused with 400 if it were checked. The 409 shows that the running staging
  // is looked at first.
  Response second = upload("not a database");
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(second.body, en("restore.upload_failed"));
  ASSERT_TRUE(slow.sendRaw(body.substr(half)));
  Response first = slow.read();
  EXPECT_EQ(first.status, 200) << first.body;
}

TEST_F(Backups, RestartNeedsAStagedFile) {
  auto none = call("POST", "/api/restart");
  EXPECT_EQ(none.status, 409);
  EXPECT_EQ(none.body, en("restart.nothing_pending"));
  EXPECT_EQ(restarts, 0);
  ASSERT_EQ(upload(copyOfLive()).status, 200);
  // A failed restart leaves the staged file pending, so the next request can try again without
  // another upload. Both attempts are in the final count of 2, while the request before the upload
  // did not reach the callback.
  restartResult = fail("fork failed");
  auto failed = call("POST", "/api/restart");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, en("restart.failed"));
  restartResult = ok();
  auto done = call("POST", "/api/restart");
  EXPECT_EQ(done.status, 200);
  EXPECT_EQ(done.body, en("restart.restarting"));
  EXPECT_EQ(restarts, 2);
}

TEST_F(Backups, IntegrityCheckStampsItsResult) {
  auto got = call("POST", "/api/backup/integrity-check");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, en("backup.integrity.ok"));
  settings::Store s(*writer, "default");
  EXPECT_EQ(*s.Get("backup_last_integrity_ok"), "true");
  EXPECT_TRUE(std::regex_match(*s.Get("backup_last_integrity_at"), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

TEST_F(Backups, FactoryResetOnlyForTheExactWord) {
  // Wrong case, nothing at all, a space after the word once decoded, and the right word in another
  // field: the value is neither trimmed nor folded to upper case before it is compared.
  for (std::string body : {"confirm=reset", "", "confirm=RESET%20", "other=RESET"}) {
    auto got = call("POST", "/api/factory-reset", body, {{"Content-Type", "application/x-www-form-urlencoded"}});
    EXPECT_EQ(got.status, 400) << body;
    EXPECT_EQ(got.body, en("factory_reset.failed")) << body;
  }
  EXPECT_EQ(counts(*writer)["cars"], 2);
  auto done = call("POST", "/api/factory-reset", "--XyZ\r\nContent-Disposition: form-data; name=\"confirm\"\r\n\r\nRESET\r\n--XyZ--\r\n",
                   {{"Content-Type", "multipart/form-data; boundary=XyZ"}});
  EXPECT_EQ(done.status, 204);
  EXPECT_EQ(counts(*writer)["cars"], 0);
  EXPECT_EQ(*writer->queryValue<std::string>("SELECT id FROM profiles"), "default");
}

// The reset promises that nothing of the data stays on this device: the
// copies the program keeps beside the database go with it (the key file
// and other files stay), and replication ends before the reset is written.
TEST_F(Backups, FactoryResetRemovesTheKeptCopiesAndNothingElse) {
  const std::vector<std::string> gone = {path + ".20260101-101010.bak", path + ".pre-seed-20260101-101010.bak",
                                         path + ".pre-seed-20260101-101010-2.bak", stagedPath(path),
                                         stagedPath(path) + "-wal", stagedPath(path) + "-shm"};
  // These names come close on purpose: a time of four digits, a counter without pre-seed, another
  // database's name, something after .bak. A pattern looser than the names in gone would delete
  // them.
  const std::vector<std::string> kept = {path + ".key",           path + ".20260101-1010.bak",
                                         path + ".notes.bak",     path + ".20260101-101010-2.bak",
                                         dir.file("other.db.20260101-101010.bak"), path + "-replica",
                                         dir.file("movantra.db.20260101-101010.bak.txt")};
  for (const auto& p : gone) spit(p, copyOfLive());
  for (const auto& p : kept) spit(p, "keep");
  // -1 stands for a callback that was not called. Counting the cars inside it records the moment:
  // 2 means the data was still there when replication ended.
  int64_t carsWhenStopped = -1;
  stopReplication = [&] { carsWhenStopped = counts(*writer)["cars"]; };
  auto done = call("POST", "/api/factory-reset", "confirm=RESET", {{"Content-Type", "application/x-www-form-urlencoded"}});
  EXPECT_EQ(done.status, 204) << done.body;
  EXPECT_EQ(carsWhenStopped, 2) << "replication must end before the reset";
  for (const auto& p : gone) EXPECT_FALSE(exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(exists(p)) << p;
  EXPECT_EQ(counts(*writer)["cars"], 0);
  // No file beside the database holds a car any more.
  for (const auto& e : fs::directory_iterator(dir.path())) {
    // Skips the live database, the copies this test made itself, and what is not an SQLite file,
    // such as the kept files with their short text. What remains is opened and must hold no car.
    if (e.path().string() == path || e.path().filename().string().starts_with("copy-") || !e.is_regular_file() ||
        slurp(e.path().string()).rfind("SQLite format 3", 0) != 0)
      continue;
    db::Pool p(e.path().string(), db::PoolKind::Reference, 1);
    auto n = p.queryValue<int64_t>("SELECT COUNT(*) FROM cars");
    EXPECT_FALSE(n && *n > 0) << e.path();
  }
}

// A staged file leaves its lineage behind (the next start makes a new one)
// and the answer names the secrets this installation cannot open.
TEST_F(Backups, StagingDropsTheLineageAndNamesUnreadableSecrets) {
  ASSERT_TRUE(movantra::settings::ConfigureSecrets(path));
  auto here = movantra::settings::CurrentSecretBox();
  // A second box with another key seals values as a different installation would, so the box of
  // this one cannot open them.
  movantra::settings::SecretBox elsewhere(std::string(32, 'x'));
  const std::string mine = *here->Seal("smtp-pass", "smtp_password");
  const std::string theirs = *elsewhere.Seal("s3-secret", "backup_secret_access_key");
  const std::string theirsToo = *elsewhere.Seal("routing", "routing_key");
  // Five settings of four kinds: the lineage that must go, a secret sealed here, two sealed
  // elsewhere, and one stored as plain text. The answer has to name just the two sealed elsewhere,
  // by their labels.
  std::string file = copyOfLive(
      "INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES ('default', 'replica_lineage', '0123456789abcdef'), "
      "('default', 'smtp_password', '" + mine + "'), ('default', 'backup_secret_access_key', '" + theirs + "'), "
      "('default', 'routing_key', '" + theirsToo + "'), ('default', 'ocr_api_key', 'plain-old-value');");
  auto staged = upload(file);
  EXPECT_EQ(staged.status, 200) << staged.body;
  const std::string names = "S3 secret access key, Routing key";
  EXPECT_EQ(staged.body, i18n::Localizer("en").T("restore.staged_ok") + " " +
                             i18n::Localizer("en").Tf("restore.secrets_unreadable", {{"Secrets", names}}) + "\n");
  db::Pool p(stagedPath(path), db::PoolKind::Reference, 1);
  EXPECT_EQ(*p.queryValue<int64_t>("SELECT COUNT(*) FROM settings WHERE key = 'replica_lineage'"), 0);
  // An unreadable secret is reported but not deleted: the row stays in the staged file.
  EXPECT_EQ(*p.queryValue<int64_t>("SELECT COUNT(*) FROM settings WHERE key = 'routing_key'"), 1);
  (void)p.close();
  // A file whose secrets all open here gets the plain answer, byte for byte staged.
  std::string plain = copyOfLive();
  auto again = upload(plain);
  EXPECT_EQ(again.body, en("restore.staged_ok"));
  EXPECT_TRUE(slurp(stagedPath(path)) == plain);
}

TEST_F(Backups, StorageRestoreTakesTheFormValuesAndMapsItsFailures) {
  // In a urlencoded form + is a space, so the bucket arrives with a space on either side and must
  // be trimmed to b1. The region is empty and yet accepted, whereas an empty secret is not.
  const auto form = [](std::string secret) {
    return "bucket=+b1+&endpoint=http%3A%2F%2F127.0.0.1%3A9&region=&access_key_id=AK&secret_access_key=" + secret +
           "&force_path_style=true";
  };
  const std::vector<std::pair<std::string, std::string>> urlencoded = {
      {"Content-Type", "application/x-www-form-urlencoded"}};
  int calls = 0;
  StorageSource seen;
  std::string valid = copyOfLive();
  Result<void> outcome = ok();
  // Plays the storage: it notes what it was given and then fails, or writes valid to the target.
  // Both outcome and valid are read at the time of the call, so the test changes them between
  // requests.
  storage = [&](const StorageSource& s, const std::string& target) -> Result<void> {
    ++calls;
    seen = s;
    if (!outcome) return outcome;
    spit(target, valid);
    return ok();
  };
  auto incomplete = call("POST", "/api/backup/restore-from-s3", form(""), urlencoded);
  EXPECT_EQ(incomplete.status, 400);
  EXPECT_EQ(incomplete.body, en("restore.s3.incomplete"));
  EXPECT_EQ(calls, 0);

  outcome = failKind(std::string(kNothingToRestore), "no snapshots");
  auto empty = call("POST", "/api/backup/restore-from-s3", form("S%20K"), urlencoded);
  EXPECT_EQ(empty.status, 404);
  EXPECT_EQ(empty.body, en("restore.s3.empty"));
  EXPECT_EQ(seen.Bucket, "b1");
  EXPECT_EQ(seen.SecretAccessKey, "S K");
  EXPECT_TRUE(seen.ForcePathStyle);

  // No history of this installation, and one two copies wrote into at once: said as such.
  outcome = failKind(std::string(kNoOwnHistory), "none of its own");
  auto foreign = call("POST", "/api/backup/restore-from-s3", form("SK"), urlencoded);
  EXPECT_EQ(foreign.status, 404);
  EXPECT_EQ(foreign.body, en("restore.s3.no_own_history"));
  outcome = failKind(std::string(kWriterConflict), "two writers");
  auto twice = call("POST", "/api/backup/restore-from-s3", form("SK"), urlencoded);
  EXPECT_EQ(twice.status, 409);
  EXPECT_EQ(twice.body, en("restore.s3.writer_conflict"));
  EXPECT_FALSE(exists(workingPath(path)));

  // A failure without a kind of its own is taken as trouble at the storage's end and becomes 502,
  // unlike the named kinds above with 404 and 409. No working file may remain after it.
  outcome = fail("connection refused");
  auto broken = call("POST", "/api/backup/restore-from-s3", form("SK"), urlencoded);
  EXPECT_EQ(broken.status, 502);
  EXPECT_EQ(broken.body, en("restore.s3.failed"));
  EXPECT_FALSE(exists(workingPath(path)));

  outcome = ok();
  auto staged = call("POST", "/api/backup/restore-from-s3", form("SK"), urlencoded);
  EXPECT_EQ(staged.status, 200);
  EXPECT_TRUE(slurp(stagedPath(path)) == valid);
  // The download succeeds this time but brings just 15 bytes of a header. A file from storage is
  // checked as an uploaded one is, and gets the same answer when it fails.
  valid = "SQLite format 3";
  auto refused = call("POST", "/api/backup/restore-from-s3", form("SK"), urlencoded);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, en("restore.invalid"));
}

TEST_F(Backups, OnlyTheDefaultProfileOutsideDemoModeMayUseThem) {
  const std::vector<std::pair<std::string, std::string>> routes = {{"GET", "/api/backup"},
                                                                   {"POST", "/api/restore"},
                                                                   {"POST", "/api/backup/integrity-check"},
                                                                   {"POST", "/api/restart"},
                                                                   {"POST", "/api/backup/restore-from-s3"},
                                                                   {"POST", "/api/factory-reset"},
                                                                   {"POST", "/api/backup/new-generation"}};
  // With a file staged, a restart would go through if the profile were not checked, so the 403
  // cannot be mistaken for a missing file. The file also shows afterwards whether a refused route
  // changed it.
  ASSERT_EQ(upload(copyOfLive()).status, 200);
  const std::string staged = slurp(stagedPath(path));
  for (const auto& [method, target] : routes) {
    // The confirmation is sent to each route, so that the reset would succeed if the profile were
    // not checked.
    auto other = call(method, target, "confirm=RESET", {{"X-Profile", "p2"}, {"Content-Type", "application/x-www-form-urlencoded"}});
    EXPECT_EQ(other.status, 403) << target;
    EXPECT_EQ(other.body, en("backup.unavailable")) << target;
  }
  start(true);
  for (const auto& [method, target] : routes) {
    auto demo = call(method, target, "confirm=RESET", {{"Content-Type", "application/x-www-form-urlencoded"}});
    EXPECT_EQ(demo.status, 403) << target;
  }
  // The status alone does not show that nothing was done, so the effects are checked too: no
  // restart, both cars, the same staged file, no stamp.
  EXPECT_EQ(restarts, 0);
  EXPECT_EQ(counts(*writer)["cars"], 2);
  EXPECT_TRUE(slurp(stagedPath(path)) == staged);
  EXPECT_FALSE(settings::Store(*writer, "default").Get("backup_last_integrity_at"));
}

TEST_F(Backups, StartUpRemovesWhatAKilledProcessLeft) {
  fs::create_directory(dir.file(".backup-abc123"));
  spit(dir.file(".backup-abc123/movantra-backup.db"), "half");
  spit(workingPath(path), "half");
  spit(workingPath(path) + "-wal", "x");
  spit(checkCopyPath(workingPath(path)), "half");
  // An upload must work although a killed process left its files in the way. It clears the working
  // file, so that is put back before the new start.
  ASSERT_EQ(upload(copyOfLive()).status, 200);
  spit(workingPath(path), "half");
  start();
  EXPECT_FALSE(exists(dir.file(".backup-abc123")));
  EXPECT_FALSE(exists(workingPath(path)));
  EXPECT_FALSE(exists(workingPath(path) + "-wal"));
  EXPECT_FALSE(exists(checkCopyPath(workingPath(path))));
  // The staged file is not a leftover: it waits for the restart and has to survive the clean-up.
  EXPECT_TRUE(exists(stagedPath(path)));
}

// An older backup of this program is staged as it is; the migrations it
// lacks run on a copy first, and a file they fail on is refused.
TEST_F(Backups, AnOlderBackupIsMigratedOnACopyBeforeItIsStaged) {
  auto all = db::AllMigrations();
  // The last five migrations are left off, so the file is a real older backup whose ledger is a
  // proper beginning of ours, without gaps.
  const std::vector<db::Migration> older(all.begin(), all.end() - 5);
  const std::string olderPath = dir.file("older.db");
  {
    auto w = db::Open(olderPath, older);
    ASSERT_TRUE(w) << w.error().message;
    ASSERT_TRUE((*w)->exec("INSERT INTO cars (id, name) VALUES ('o1', 'Old')"));
    ASSERT_TRUE((*w)->execScript("PRAGMA journal_mode = DELETE"));
    (void)(*w)->close();
  }
  const std::string data = slurp(olderPath);
  auto got = upload(data);
  ASSERT_EQ(got.status, 200) << got.body;
  EXPECT_TRUE(slurp(stagedPath(path)) == data) << "staged as uploaded";
  EXPECT_FALSE(exists(checkCopyPath(workingPath(path))));

  // Two small lists of migrations: the second adds a rule the data breaks.
  const std::vector<db::Migration> ours = {
      {1, "core",
       "CREATE TABLE profiles (id TEXT PRIMARY KEY); CREATE TABLE cars (id TEXT PRIMARY KEY, name TEXT);"
       "CREATE TABLE entries (id TEXT PRIMARY KEY); CREATE TABLE settings (key TEXT, value TEXT);",
       {}},
      {2, "unique names", "CREATE UNIQUE INDEX cars_by_name ON cars (name);", {}},
  };
  auto live = db::Open(dir.file("live2.db"), ours);
  ASSERT_TRUE(live) << live.error().message;
  // Opens the file with the first migration alone, so its ledger stands at version 1 and the
  // second is still to run.
  auto fileWith = [&](const std::string& name, const std::string& rows) {
    const std::string p = dir.file(name);
    auto w = db::Open(p, {ours[0]});
    EXPECT_TRUE(w && (*w)->execScript(rows + "PRAGMA journal_mode = DELETE;"));
    if (w) (void)(*w)->close();
    return p;
  };
  const std::string fine = fileWith("fine.db", "INSERT INTO cars VALUES ('a', 'Alpha'), ('b', 'Beta');");
  const std::string before = slurp(fine);
  // An empty result means accepted; otherwise it holds the key, the status and the reason of the
  // refusal.
  EXPECT_FALSE(validateBackupUpload(fine, **live, ours));
  EXPECT_TRUE(slurp(fine) == before) << "the check migrated a copy, not the file";
  EXPECT_FALSE(exists(checkCopyPath(fine)));
  // Two cars called Alpha are fine in version 1 and break the unique index of version 2. The
  // conflict appears when the migration is run, not when the file's tables are compared with
  // version 1.
  const std::string twins = fileWith("twins.db", "INSERT INTO cars VALUES ('a', 'Alpha'), ('b', 'Alpha');");
  auto refused = validateBackupUpload(twins, **live, ours);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->key, "restore.invalid");
  EXPECT_EQ(refused->status, 400);
  EXPECT_NE(refused->reason.find("migrate a copy from v1"), std::string::npos) << refused->reason;
  EXPECT_FALSE(exists(checkCopyPath(twins)));
  (void)(*live)->close();
}

}  // namespace
}  // namespace movantra::features::dbbackup
