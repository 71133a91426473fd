// The program with backup settings in the profile "default": it replicates
// its database to s3rver as "movantra-local", its storage restore stages
// that replica, it serves when the storage cannot be reached, and it never
// logs the secret key.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "backup/replica.hpp"
#include "backup/replicator.hpp"
#include "db/db.hpp"
#include "db/open.hpp"
#include "settings/secrets.hpp"
#include "settings/settings.hpp"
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
  auto gens = m->Generations(ctx, "movantra-local");
  ASSERT_TRUE(gens && gens->size() == 1u);
  EXPECT_FALSE(gens->front().Installation.empty());
  auto r = m->RestoreGenerationAt(ctx, "movantra-local", gens->front().Name, out, Time{});
  ASSERT_TRUE(r) << r.error().message;
  auto restored = db::Open(out);
  ASSERT_TRUE(restored) << restored.error().message;
  auto bucket = (*restored)->queryValue<std::string>(
      "SELECT value FROM settings WHERE profile_id = 'default' AND key = 'backup_bucket'");
  ASSERT_TRUE(bucket);
  EXPECT_EQ(*bucket, peer.bucket());
  ASSERT_TRUE((*restored)->close());
}

// One start of the program on dbPath, serving until it goes.
struct Program {
  movantra::testing::Child child;
  int port = 0;
  explicit Program(const std::string& dbPath) : child({movantra::testing::programPath()}, programEnv(dbPath)) {
    if (!child.waitForOutput("server listening", 180s)) throw std::runtime_error("no start: " + child.err());
    std::smatch m;
    std::string logs = child.out() + child.err();
    if (!std::regex_search(logs, m, std::regex(R"(server listening[^\n]*127\.0\.0\.1:(\d+))")))
      throw std::runtime_error("no port: " + logs);
    port = std::stoi(m[1]);
  }
  std::string logs() { return child.out() + child.err(); }
  movantra::testing::Response restoreFrom(const testing::S3rver& s3, const std::string& generation = {}) {
    std::string form = "bucket=" + s3.bucket() + "&endpoint=" + URIEncode(s3.endpoint(), false) +
                       "&region=eu-central-2&access_key_id=S3RVER&secret_access_key=" + kSecret +
                       "&force_path_style=true&generation=" + generation;
    return movantra::testing::fetch(port, "POST", "/api/backup/restore-from-s3",
                                    {{"Content-Type", "application/x-www-form-urlencoded"}}, form);
  }
  void stop() {
    child.signal(SIGTERM);
    if (!child.wait(60s)) throw std::runtime_error("no stop");
  }
};

int64_t carsIn(const std::string& path) {
  auto pool = db::Open(path);
  if (!pool) return -1;
  auto n = (*pool)->queryValue<int64_t>("SELECT COUNT(*) FROM cars");
  (void)(*pool)->close();
  return n ? *n : -1;
}

// A writes its history; a fresh installation B on the same bucket leaves it
// alone and offers it on its server tab; A's storage restore still gives
// A's cars; a restore of A into a third installation C goes on in a
// generation of C's own.
TEST(BackupProgram, InstallationsOnOneBucketKeepTheirHistoriesApart) {
  testing::S3rver peer;
  auto ctx = Context::Background();
  auto lister = NewManager(peer.config());
  auto generations = [&] {
    auto g = lister->Generations(ctx, "movantra-local");
    return g ? *g : std::vector<GenerationInfo>{};
  };
  auto keysOf = [&](const std::string& generation) {
    auto cfg = peer.config();
    S3Client s3(S3Config{cfg.Bucket, cfg.Endpoint, cfg.Region, cfg.AccessKeyID, cfg.SecretAccessKey, true});
    std::vector<std::string> keys;
    if (auto objs = s3.list(ctx, "movantra-local/" + generation + "/"))
      for (const auto& o : *objs) keys.push_back(o.key);
    return keys;
  };
  movantra::testing::TempDir dirA, dirB, dirC;
  const std::string a = dirA.file("movantra.db"), b = dirB.file("movantra.db"), c = dirC.file("movantra.db");
  configure(a, peer.endpoint(), peer.bucket());
  {
    auto pool = db::Open(a);
    ASSERT_TRUE(pool);
    // The storage key sealed with A's key file, as A's server tab stores it.
    ASSERT_TRUE(settings::ConfigureSecrets(a));
    ASSERT_TRUE(settings::Store(**pool, settings::kDefaultProfile).Set("backup_secret_access_key", kSecret));
    ASSERT_TRUE((*pool)->exec("INSERT INTO cars (id, name) VALUES ('c1', 'Golf'), ('c2', 'Vespa'), ('c3', 'Zoe')"));
    ASSERT_TRUE((*pool)->close());
  }
  {
    Program pa(a);
    pa.stop();
  }
  auto gens = generations();
  ASSERT_EQ(gens.size(), 1u);
  const std::string genA = gens[0].Name, installationA = gens[0].Installation;
  const auto keysA = keysOf(genA);
  ASSERT_FALSE(keysA.empty());

  configure(b, peer.endpoint(), peer.bucket());
  {
    Program pb(b);
    auto tab = movantra::testing::fetch(pb.port, "GET", "/settings?tab=server", {}, "");
    EXPECT_EQ(tab.status, 200);
    EXPECT_NE(tab.body.find("id=\"backup-other-generation\""), std::string::npos);
    EXPECT_NE(tab.body.find("value=\"" + genA + "\""), std::string::npos) << "the restore card does not offer A's history";
    pb.stop();
  }
  EXPECT_EQ(keysOf(genA), keysA) << "B wrote into A's generation";
  gens = generations();
  ASSERT_EQ(gens.size(), 2u);
  const std::string genB = gens[0].Name == genA ? gens[1].Name : gens[0].Name;

  {
    Program pa(a);
    auto staged = pa.restoreFrom(peer);  // the own generation by default, although B's is newer
    EXPECT_EQ(staged.status, 200) << staged.body;
    EXPECT_EQ(staged.body.find("Geheimnisse"), std::string::npos) << staged.body;
    pa.stop();
  }
  EXPECT_EQ(carsIn(a + ".restore-pending"), 3);

  {
    auto pool = db::Open(c);  // a third installation, no storage set up
    ASSERT_TRUE(pool);
    ASSERT_TRUE((*pool)->close());
  }
  {
    Program pc(c);
    // Without a generation named, C's own history, which the bucket lacks:
    // never A's or B's, however new.
    auto none = pc.restoreFrom(peer);
    EXPECT_EQ(none.status, 404) << none.body;
    EXPECT_NE(none.body.find("kein Backup dieser Installation"), std::string::npos) << none.body;
    EXPECT_FALSE(std::filesystem::exists(c + ".restore-pending"));
    auto staged = pc.restoreFrom(peer, genA);
    EXPECT_EQ(staged.status, 200) << staged.body;
    // A's storage key was sealed with A's key file: the notice names it.
    EXPECT_NE(staged.body.find("Geheimer Zugriffsschlüssel"), std::string::npos) << staged.body;
    pc.stop();
  }
  {
    Program pc(c);  // applies the staged file; its storage settings came with it
    EXPECT_NE(pc.logs().find("backup: replicating local database to S3"), std::string::npos) << pc.logs();
    pc.stop();
  }
  EXPECT_EQ(carsIn(c), 3);
  gens = generations();
  ASSERT_EQ(gens.size(), 3u);
  std::string genC;
  for (const auto& g : gens)
    if (g.Name != genA && g.Name != genB) genC = g.Name;
  ASSERT_FALSE(genC.empty());
  EXPECT_NE(GenerationInstallation(genC), installationA);
  EXPECT_NE(GenerationInstallation(genC), GenerationInstallation(genB));
  std::string out = dirC.file("check.db");
  ASSERT_TRUE(lister->RestoreGenerationAt(ctx, "movantra-local", genC, out, Time{}));
  EXPECT_EQ(carsIn(out), 3);
  // Each start of A wrote under a writer name of its own, never the one of its key file.
  for (const auto& k : keysOf(genA)) {
    auto f = ParseFileKey(k, 0, 0);
    EXPECT_TRUE(f && !f->writer.empty() && f->writer != installationA) << k;
  }
  // One after the other: a line of succession, which restores whole.
  std::string outA = dirA.file("check.db");
  ASSERT_TRUE(lister->RestoreGenerationAt(ctx, "movantra-local", genA, outA, Time{}));
  EXPECT_EQ(carsIn(outA), 3);
}

// Inserts a car into the database of a running program beside its own writer.
void addCar(const std::string& dbPath, const std::string& id) {
  db::Pool p(dbPath, db::PoolKind::Writer, 1);
  ASSERT_TRUE(p.exec("INSERT INTO cars (id, name) VALUES (?, ?)", id, id));
  ASSERT_TRUE(p.close());
}

// A copy of an installation's folder (the database and its key file, copied
// while the program runs) started beside it writes into the same generation
// under a writer name of its own. Once both have written, both stop and say
// so on their server tabs, and a restore of that generation is refused
// rather than giving one copy's cars without the other's.
TEST(BackupProgram, ACopyOfTheFolderWritingBesideItStopsBoth) {
  testing::S3rver peer;
  movantra::testing::TempDir dirA, dirB;
  const std::string a = dirA.file("movantra.db"), b = dirB.file("movantra.db");
  configure(a, peer.endpoint(), peer.bucket());
  {
    auto pool = db::Open(a);
    ASSERT_TRUE(pool);
    ASSERT_TRUE(settings::ConfigureSecrets(a));
    ASSERT_TRUE((*pool)->close());
  }
  Program pa(a);
  ASSERT_TRUE(pa.child.waitForOutput("backup: replicating local database to S3", 60s)) << pa.logs();
  for (const auto& e : std::filesystem::directory_iterator(dirA.path())) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && !name.ends_with("-shm")) std::filesystem::copy_file(e.path(), dirB.file(name));
  }
  Program pb(b);
  ASSERT_TRUE(pb.child.waitForOutput("backup: replicating local database to S3", 60s)) << pb.logs();
  addCar(a, "only-in-a");
  addCar(b, "only-in-b");
  const std::string shown = "Eine andere Kopie dieser Installation schreibt in dieses Backup";
  auto stopped = [&](Program& p) {
    auto tab = movantra::testing::fetch(p.port, "GET", "/settings?tab=server", {}, "");
    return tab.body.find(shown) != std::string::npos;
  };
  const auto until = std::chrono::steady_clock::now() + 120s;
  bool both = false;
  while (!both && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(500ms);
    both = stopped(pa) && stopped(pb);
  }
  EXPECT_TRUE(both) << pa.logs() << pb.logs();
  pa.stop();
  pb.stop();

  auto lister = NewManager(peer.config());
  auto ctx = Context::Background();
  auto gens = lister->Generations(ctx, "movantra-local");
  ASSERT_TRUE(gens && gens->size() == 1u);
  std::string out = dirA.file("check.db");
  auto r = lister->RestoreGenerationAt(ctx, "movantra-local", gens->front().Name, out, Time{});
  ASSERT_FALSE(r) << "restored " << carsIn(out) << " cars from a history two copies wrote";
  EXPECT_TRUE(r.error().is(kForeignWriter)) << r.error().message;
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
