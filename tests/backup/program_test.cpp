// The program with backup settings in the profile "default": it replicates
// its database to s3rver as "movantra-local", its storage restore stages
// that replica, it serves when the storage cannot be reached, and it never
// logs the secret key.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>

#include "backup/replica.hpp"
#include "backup/replicator.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "fixtures.hpp"
#include "s3peer.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::backup {
namespace {

using namespace std::chrono_literals;

const std::string kSecret = "Zm9vYmFyLXNlY3JldC1rZXktOTk5";

void configure(const std::string& dbPath, const std::string& endpoint, const std::string& bucket) {
  auto pool = db::Open(dbPath);
  ASSERT_TRUE(pool) << pool.error().message;
  for (auto [k, v] : std::vector<std::pair<std::string, std::string>>{{"backup_bucket", bucket},
                                                                       {"backup_endpoint", endpoint},
                                                                       {"backup_region", "eu-central-2"},
                                                                       {"backup_access_key_id", "S3RVER"},
                                                                       {"backup_secret_access_key", kSecret},
                                                                       {"backup_force_path_style", "true"},
                                                                       {"update_check_enabled", "false"}})
    ASSERT_TRUE((*pool)->exec("INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES ('default', ?, ?)", k, v));
  ASSERT_TRUE((*pool)->close());
}

std::map<std::string, std::string> programEnv(const std::string& dbPath) {
  return {{"PORT", "0"},
          {"DB_PATH", dbPath},
          {"OPEN_BROWSER", "false"},
          {"MOVANTRA_AWAIT_PID", ""},
          {"MOVANTRA_UPDATE_MANIFEST_URL", "http://127.0.0.1:9/version.json"}};
}

TEST(BackupProgram, ReplicatesTheLocalDatabaseAndNeverLogsTheSecret) {
  testing::S3rver peer;
  movantra::testing::TempDir dir;
  std::string dbPath = dir.file("movantra.db");
  configure(dbPath, peer.endpoint(), peer.bucket());
  std::string logs;
  {
    movantra::testing::Child server({movantra::testing::programPath()}, programEnv(dbPath));
    ASSERT_TRUE(server.waitForOutput("server listening", 180s)) << server.err();
    logs = server.out() + server.err();
    EXPECT_NE(logs.find("backup: replicating local database to S3"), std::string::npos) << logs;
    std::smatch port;
    ASSERT_TRUE(std::regex_search(logs, port, std::regex(R"(server listening[^\n]*127\.0\.0\.1:(\d+))"))) << logs;

    // The storage restore of the backup routes reads this replica.
    auto restoreFrom = [&](const testing::S3rver& s3) {
      std::string form = "bucket=" + s3.bucket() + "&endpoint=" + URIEncode(s3.endpoint(), false) +
                         "&region=eu-central-2&access_key_id=S3RVER&secret_access_key=" + kSecret +
                         "&force_path_style=true";
      return movantra::testing::fetch(std::stoi(port[1]), "POST", "/api/backup/restore-from-s3",
                                      {{"Content-Type", "application/x-www-form-urlencoded"}}, form);
    };
    testing::S3rver empty("empty");
    auto none = restoreFrom(empty);
    EXPECT_EQ(none.status, 404) << none.body;
    EXPECT_NE(none.body.find("kein Backup gefunden"), std::string::npos) << none.body;
    EXPECT_FALSE(std::filesystem::exists(dbPath + ".restore-pending"));
    auto staged = restoreFrom(peer);
    EXPECT_EQ(staged.status, 200) << staged.body;
    EXPECT_TRUE(std::filesystem::exists(dbPath + ".restore-pending"));
    server.signal(SIGTERM);
    ASSERT_TRUE(server.wait(60s).has_value());
    logs = server.out() + server.err();
  }
  EXPECT_EQ(logs.find(kSecret), std::string::npos);

  auto cfg = peer.config();
  auto m = NewManager(cfg);
  auto ctx = Context::Background();
  std::string out = dir.file("restored.db");
  auto r = m->Restore(ctx, "movantra-local", out);
  ASSERT_TRUE(r) << r.error().message;
  auto restored = db::Open(out);
  ASSERT_TRUE(restored) << restored.error().message;
  auto bucket = (*restored)->queryValue<std::string>(
      "SELECT value FROM settings WHERE profile_id = 'default' AND key = 'backup_bucket'");
  ASSERT_TRUE(bucket);
  EXPECT_EQ(*bucket, peer.bucket());
  ASSERT_TRUE((*restored)->close());
}

TEST(BackupProgram, ServesWhenTheStorageCannotBeReached) {
  movantra::testing::TempDir dir;
  std::string dbPath = dir.file("movantra.db");
  configure(dbPath, "http://127.0.0.1:" + std::to_string(movantra::testing::freePort()), "backups");
  movantra::testing::Child server({movantra::testing::programPath()}, programEnv(dbPath));
  ASSERT_TRUE(server.waitForOutput("server listening", 180s)) << server.err();
  std::string logs = server.out() + server.err();
  EXPECT_NE(logs.find("backup: attach replication failed"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("backup: replicating local database to S3"), std::string::npos);
  EXPECT_EQ(logs.find(kSecret), std::string::npos);
  server.signal(SIGTERM);
  ASSERT_TRUE(server.wait(60s).has_value());
}

}  // namespace
}  // namespace movantra::backup
