// A replicating process killed with SIGKILL amid writes: the database comes
// back intact, the replication resumes from its stored position, and the
// replica then holds every commit made before the kill.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "backup/replica.hpp"
#include "backup/replicator.hpp"
#include "fixtures.hpp"
#include "s3peer.hpp"
#include "support.hpp"

namespace movantra::backup {
namespace {

using namespace std::chrono_literals;

int lastCommitted(const std::string& out) {
  int last = 0;
  std::regex re(R"(committed (\d+))");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it)
    last = std::stoi((*it)[1]);
  return last;
}

TEST(BackupCrash, KilledAmidWritesRestartsIntactAndKeepsEveryCommit) {
  testing::S3rver peer;
  movantra::testing::TempDir dir;
  std::string db = dir.file("crash.db");
  std::vector<std::string> args = {BACKUP_WRITER, "write", db, peer.endpoint(), peer.bucket()};
  int committed = 0;
  {
    movantra::testing::Child writer(args);
    ASSERT_TRUE(writer.waitForOutput("committed 400\n", 60s)) << writer.err();
    writer.signal(SIGKILL);
    ASSERT_TRUE(writer.wait(10s).has_value());
    committed = lastCommitted(writer.out());
  }
  ASSERT_GE(committed, 400);
  auto cfg = peer.config();
  ReplicaClient client(std::make_shared<S3Client>(
                           S3Config{cfg.Bucket, cfg.Endpoint, cfg.Region, cfg.AccessKeyID, cfg.SecretAccessKey, true}),
                       "crash");
  auto ctx = Context::Background();
  auto snapshots = client.listLevel(ctx, kSnapshotLevel);
  ASSERT_TRUE(snapshots);
  ASSERT_EQ(snapshots->size(), 1u);

  args[1] = "attach";
  auto again = movantra::testing::run(args, {}, 60s);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(IntegrityCheck(db));
  // Resumed from the stored position in the same WAL: no new snapshot.
  snapshots = client.listLevel(ctx, kSnapshotLevel);
  ASSERT_TRUE(snapshots);
  EXPECT_EQ(snapshots->size(), 1u);

  std::string out = dir.file("restored.db");
  auto m = NewManager(cfg);
  auto r = m->Restore(ctx, "crash", out);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(IntegrityCheck(out));
  EXPECT_GE(testing::rowCount(out), committed);
  EXPECT_EQ(testing::dumpOf(out), testing::dumpOf(db));
}

}  // namespace
}  // namespace movantra::backup
