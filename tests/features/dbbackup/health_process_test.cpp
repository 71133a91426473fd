// The server tab of the running program shows the state of its replication:
// active right after the first sync to a reachable s3rver, the danger strip
// when the configured storage cannot be reached.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "db/open.hpp"
#include "s3peer.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::features::dbbackup {
namespace {

using namespace std::chrono_literals;

// Runs the whole program once against a fresh database and returns the HTML of its server tab.
// Settings go straight into the file before the start, so the program finds the storage already
// configured. The checks are EXPECT, not ASSERT, because gtest's ASSERT macros need a function
// returning void.
std::string serverTabWith(const std::string& endpoint, const std::string& bucket) {
  movantra::testing::TempDir dir;
  const std::string dbPath = dir.file("movantra.db");
  {
    auto pool = db::Open(dbPath);
    EXPECT_TRUE(pool);
    // OR REPLACE lets a value here win over a row that already holds the same key. The pool is
    // closed before the program opens the same file.
    for (auto [k, v] : std::vector<std::pair<std::string, std::string>>{{"backup_bucket", bucket},
                                                                         {"backup_endpoint", endpoint},
                                                                         {"backup_region", "eu-central-2"},
                                                                         {"backup_access_key_id", "S3RVER"},
                                                                         {"backup_secret_access_key", "c2VjcmV0"},
                                                                         {"backup_force_path_style", "true"},
                                                                         {"update_check_enabled", "false"},
                                                                         {"locale", "en"}})
      EXPECT_TRUE((*pool)->exec("INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES ('default', ?, ?)", k, v));
    (void)(*pool)->close();
  }
  // Port 0 lets the kernel pick a free port, so the real number has to be read back from the log
  // below.
  movantra::testing::Child server({movantra::testing::programPath()}, {{"PORT", "0"},
                                                                       {"DB_PATH", dbPath},
                                                                       {"OPEN_BROWSER", "false"},
                                                                       {"MOVANTRA_AWAIT_PID", ""},
                                                                       {"MOVANTRA_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/v.json"}});
  EXPECT_TRUE(server.waitForOutput("server listening", 180s)) << server.err();
  std::smatch port;
  // The match results point into this string, so it must be a named copy that outlives them.
  const std::string out = server.out();
  // Without a port there is no page to fetch. The log is returned instead, and the caller's failed
  // searches then print its beginning.
  if (!std::regex_search(out, port, std::regex(R"(server listening[^\n]*127\.0\.0\.1:(\d+))"))) return out;
  auto page = movantra::testing::fetch(std::stoi(port[1]), "GET", "/settings?tab=server",
                                       {{"Cookie", "movantra_locale=en"}});
  server.signal(SIGTERM);
  EXPECT_TRUE(server.wait(60s).has_value());
  return page.body;
}

// Each call starts its own program on its own database, so the failing case inherits nothing from
// the working one.
TEST(BackupHealthProcess, TheServerTabShowsTheReplicationAsItIs) {
  backup::testing::S3rver peer;
  const std::string active = serverTabWith(peer.endpoint(), peer.bucket());
  EXPECT_NE(active.find("callout callout--row callout--success"), std::string::npos) << active.substr(0, 300);
  EXPECT_NE(active.find("Replicating – last synced"), std::string::npos);
  // The helper writes no retention setting, so the 30 days come from the program itself.
  EXPECT_NE(active.find("Retention 30 days"), std::string::npos);

  // The port was just found free, so a connection to it should be refused.
  const std::string down = serverTabWith("http://127.0.0.1:" + std::to_string(movantra::testing::freePort()), "backups");
  EXPECT_NE(down.find("callout callout--row callout--danger"), std::string::npos);
  EXPECT_NE(down.find("Replication is configured but not running"), std::string::npos);
}

}  // namespace
}  // namespace movantra::features::dbbackup
