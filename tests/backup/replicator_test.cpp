// WAL shipping, snapshots and restores of one database against s3rver.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "backup/replicator.hpp"
#include "db/db.hpp"
#include "db/turn.hpp"
#include "fixtures.hpp"
#include "s3peer.hpp"
#include "support.hpp"

namespace movantra::backup {
namespace {

using testing::ManualClock;
using testing::S3rver;
using testing::Writer;
using testing::dumpOf;

std::shared_ptr<ReplicaClient> clientFor(const S3rver& peer, const std::string& name, const std::string& writer = {}) {
  auto c = peer.config();
  return std::make_shared<ReplicaClient>(
      std::make_shared<S3Client>(S3Config{c.Bucket, c.Endpoint, c.Region, c.AccessKeyID, c.SecretAccessKey, true}),
      name, writer);
}

int64_t walSize(const std::string& dbPath) {
  struct stat st {};
  return ::stat((dbPath + "-wal").c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
}

size_t filesOn(ReplicaClient& c, int level) {
  auto f = c.listLevel(Context::Background(), level);
  return f ? f->size() : 0;
}

struct Replication : ::testing::Test {
  S3rver peer;
  movantra::testing::TempDir dir;
  std::string dbPath = dir.file("live.db");
  std::string out = dir.file("restored.db");
  Context ctx = Context::Background();
  ManualClock clock;

  ReplicaSettings settings(bool monitor = false) {
    ReplicaSettings s;
    s.monitor = monitor;
    s.syncInterval = std::chrono::milliseconds(20);
    s.clock = clock.clock();
    return s;
  }
};

TEST_F(Replication, RestoresEqualRowForRowUnderWritesAcrossCheckpoints) {
  Writer w(dbPath);
  auto client = clientFor(peer, "live");
  auto s = settings(true);
  s.checkpointFrames = 30;  // checkpoints, and new WAL generations, many times over
  LiveDB live(dbPath, client, s);
  ASSERT_TRUE(live.open(ctx));
  ASSERT_TRUE(live.sync(ctx));
  // Commits while the background sync runs, and syncs of its own between
  // them, so that commits land on both sides of every checkpoint.
  std::thread writes([&] {
    for (int i = 0; i < 120; ++i) {
      w.insert(i * 10, 1 + i % 10, 200 + 37 * (i % 20));
      if (i % 7 == 0) w.exec("UPDATE t SET v = v || '+' WHERE id % 3 = 0");
      if (i % 11 == 0) w.exec("DELETE FROM t WHERE id % 13 = 1");
      clock.advance(std::chrono::milliseconds(5));
      if (i % 3 == 0) {
        EXPECT_TRUE(live.sync(ctx));
      }
    }
  });
  writes.join();
  ASSERT_TRUE(live.close(ctx));

  auto r = RestoreReplica(ctx, *client, out, Time{});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(dumpOf(out), dumpOf(dbPath));
  EXPECT_TRUE(IntegrityCheck(out));
  // The WAL was continued through every checkpoint: the one snapshot is the
  // one of the start, the rest is level 0.
  EXPECT_EQ(filesOn(*client, kSnapshotLevel), 1u);
  EXPECT_GT(filesOn(*client, 0), 1u);
  struct stat st {};
  ASSERT_EQ(::stat((dbPath + "-wal").c_str(), &st), 0);
  EXPECT_LT(st.st_size, 200 * (4096 + 24)) << "the WAL was never checkpointed";
}

TEST_F(Replication, RestoreAtTimeGivesTheStateOfThatTime) {
  Writer w(dbPath);
  auto client = clientFor(peer, "pit");
  LiveDB live(dbPath, client, settings());
  ASSERT_TRUE(live.open(ctx));
  ASSERT_TRUE(live.sync(ctx));
  Time beforeAll = clock.now() - std::chrono::seconds(1);
  clock.advance(std::chrono::seconds(10));
  w.insert(1, 5);
  ASSERT_TRUE(live.sync(ctx));
  Time afterFirst = clock.now();
  std::string first = dumpOf(dbPath);
  clock.advance(std::chrono::seconds(10));
  Time between = clock.now();
  clock.advance(std::chrono::seconds(10));
  w.insert(100, 5);
  ASSERT_TRUE(live.sync(ctx));
  std::string second = dumpOf(dbPath);
  ASSERT_NE(first, second);

  struct Case {
    const char* name;
    Time at;
    std::string want;
  } cases[] = {{"at the first commit", afterFirst, first},
               {"between the two commits", between, first},
               {"latest", Time{}, second},
               {"after everything", clock.now() + std::chrono::hours(1), second}};
  for (const auto& c : cases) {
    auto r = RestoreReplica(ctx, *client, out, c.at);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    EXPECT_EQ(dumpOf(out), c.want) << c.name;
  }
  auto none = RestoreReplica(ctx, *client, dir.file("none.db"), beforeAll);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(kNoSnapshot)) << none.error().message;
  EXPECT_FALSE(std::filesystem::exists(dir.file("none.db")));
  ASSERT_TRUE(live.close(ctx));
}

TEST_F(Replication, AHoleInTheTransactionsIsAnErrorNotAnOlderState) {
  Writer w(dbPath);
  auto client = clientFor(peer, "hole");
  LiveDB live(dbPath, client, settings());
  ASSERT_TRUE(live.open(ctx));
  ASSERT_TRUE(live.sync(ctx));
  for (int i = 0; i < 3; ++i) {
    clock.advance(std::chrono::seconds(1));
    w.insert(i * 10, 2);
    ASSERT_TRUE(live.sync(ctx));
  }
  ASSERT_TRUE(live.close(ctx));
  auto l0 = client->listLevel(ctx, 0);
  ASSERT_TRUE(l0);
  ASSERT_EQ(l0->size(), 3u);
  ASSERT_TRUE(client->deleteFile(ctx, (*l0)[1]));
  {
    Writer keep(out);  // a file already there stays as it was
    keep.insert(7, 1);
  }
  std::string before = dumpOf(out);
  auto r = RestoreReplica(ctx, *client, out, Time{});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("missing"), std::string::npos) << r.error().message;
  EXPECT_FALSE(r.error().is(kNoSnapshot) || r.error().is(kTXIDUnavailable));
  EXPECT_EQ(dumpOf(out), before);
}

TEST_F(Replication, AChangedWALAfterARestartMeansASnapshot) {
  auto client = clientFor(peer, "restart");
  {
    Writer w(dbPath);
    w.insert(1, 20);
    LiveDB live(dbPath, client, settings());
    ASSERT_TRUE(live.open(ctx));
    ASSERT_TRUE(live.sync(ctx));
    w.insert(100, 20);
    ASSERT_TRUE(live.close(ctx));
  }  // the writer closes last: the WAL is folded in and removed
  EXPECT_EQ(filesOn(*client, kSnapshotLevel), 1u);
  Writer w(dbPath);
  w.insert(200, 20);
  LiveDB live(dbPath, client, settings());
  ASSERT_TRUE(live.open(ctx));
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(live.sync(ctx));
  EXPECT_EQ(filesOn(*client, kSnapshotLevel), 2u);
  w.insert(300, 20);
  ASSERT_TRUE(live.sync(ctx));
  ASSERT_TRUE(live.close(ctx));
  auto r = RestoreReplica(ctx, *client, out, Time{});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(dumpOf(out), dumpOf(dbPath));
  EXPECT_EQ(testing::rowCount(out), 80);
}

TEST_F(Replication, StorageAwayPastTheWALBoundCheckpointsAndSnapshotsOnReturn) {
  Writer w(dbPath);
  auto client = clientFor(peer, "away");
  auto s = settings();
  s.walLimitBytes = 64 << 10;
  LiveDB live(dbPath, client, s);
  ASSERT_TRUE(live.open(ctx));
  w.insert(1, 10);
  ASSERT_TRUE(live.sync(ctx));
  ASSERT_EQ(filesOn(*client, kSnapshotLevel), 1u);

  peer.stop();
  for (int i = 0; i < 20; ++i) {
    w.insert(1000 + i * 10, 10, 1000);
    EXPECT_FALSE(live.sync(ctx));
  }
  struct stat st {};
  ASSERT_EQ(::stat((dbPath + "-wal").c_str(), &st), 0);
  EXPECT_LT(st.st_size, 4 * (64 << 10)) << "the WAL kept growing while storage was away";

  peer.start();
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(live.sync(ctx));
  EXPECT_EQ(filesOn(*client, kSnapshotLevel), 2u);
  w.insert(5000, 3);
  ASSERT_TRUE(live.sync(ctx));
  ASSERT_TRUE(live.close(ctx));
  auto r = RestoreReplica(ctx, *client, out, Time{});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(dumpOf(out), dumpOf(dbPath));
  EXPECT_EQ(testing::rowCount(out), 213);
}

// A replicator writes only where every file is its own: a file of another
// writer stops it at open, and stops a running sync at its next check.
TEST_F(Replication, AFileOfAnotherWriterStopsTheWrites) {
  Writer w(dbPath);
  w.insert(1, 5);
  auto own = clientFor(peer, "movantra-local/gen-aaaa-1111", "aaaa");
  auto intruder = clientFor(peer, "movantra-local/gen-aaaa-1111", "bbbb");
  auto s = settings();
  s.writerCheckInterval = Duration::zero();
  {
    LiveDB live(dbPath, own, s);
    ASSERT_TRUE(live.open(ctx));
    ASSERT_TRUE(live.sync(ctx));
    EXPECT_EQ(live.conflict(), "");
    auto stored = own->listLevel(ctx, kSnapshotLevel);
    ASSERT_TRUE(stored && stored->size() == 1u);
    EXPECT_EQ(stored->front().writer, "aaaa");
    EXPECT_TRUE(stored->front().key.ends_with("-aaaa.mvr")) << stored->front().key;

    ASSERT_TRUE(intruder->putFile(ctx, kSnapshotLevel, 1, 99, clock.now(), "x"));
    w.insert(100, 5);
    auto r = live.sync(ctx);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(kForeignWriter)) << r.error().message;
    EXPECT_NE(live.conflict().find("bbbb"), std::string::npos) << live.conflict();
    EXPECT_FALSE(live.snapshot(ctx));
    EXPECT_EQ(filesOn(*own, 0), 0u) << "a commit was stored beside another writer's file";
    (void)live.close(ctx);
  }
  LiveDB again(dbPath, own, s);
  auto opened = again.open(ctx);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().is(kForeignWriter)) << opened.error().message;
  EXPECT_EQ(filesOn(*own, kSnapshotLevel), 2u);
}

// Writers of one path one after the other (a name of the layout before
// writer names, then two starts under names of their own, one with a
// snapshot before its first commit) are one line: each goes on where the
// last stopped, and the path restores whole. Two copies of one folder (its
// database and replica position copied while the first ran) that both write
// stop each other at their next check, and the path is refused by a restore
// rather than restored without one copy's commits.
TEST_F(Replication, OneWriterAtATimeInAPath) {
  auto s = settings();
  s.writerCheckInterval = Duration::zero();
  const std::string line = "movantra-local/gen-inst-1111";
  {
    Writer w(dbPath);
    w.insert(1, 5);
    int next = 10;
    for (const char* name : {"inst", "aaaa", "bbbb"}) {
      LiveDB live(dbPath, clientFor(peer, line, name), s);
      ASSERT_TRUE(live.open(ctx)) << name;
      ASSERT_TRUE(live.sync(ctx)) << name;
      if (std::string(name) == "bbbb") {
        ASSERT_TRUE(live.snapshot(ctx));
      }
      w.insert(next, 5);
      next += 10;
      auto r = live.sync(ctx);
      ASSERT_TRUE(r) << name << ": " << r.error().message;
      EXPECT_EQ(live.conflict(), "") << name;
      ASSERT_TRUE(live.close(ctx));
    }
  }
  auto whole = RestoreReplica(ctx, *clientFor(peer, line), out, Time{});
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(dumpOf(out), dumpOf(dbPath));
  EXPECT_EQ(testing::rowCount(out), 20);

  const std::string twice = "movantra-local/gen-inst-2222";
  const std::string copyPath = dir.file("copy.db");
  Writer wa(dbPath);
  LiveDB a(dbPath, clientFor(peer, twice, "cccc"), s);
  ASSERT_TRUE(a.open(ctx));
  ASSERT_TRUE(a.sync(ctx));
  wa.insert(100, 3);
  ASSERT_TRUE(a.sync(ctx));
  for (const char* suffix : {"", "-wal", "-replica"}) std::filesystem::copy_file(dbPath + suffix, copyPath + suffix);
  Writer wb(copyPath);
  LiveDB b(copyPath, clientFor(peer, twice, "dddd"), s);
  ASSERT_TRUE(b.open(ctx)) << "the copy starts as a successor";
  wa.insert(200, 3);
  wb.insert(300, 3);
  ASSERT_TRUE(a.sync(ctx));
  ASSERT_TRUE(b.sync(ctx));  // the same transaction again, from the copy
  wa.insert(210, 3);
  wb.insert(310, 3);
  auto ra = a.sync(ctx), rb = b.sync(ctx);
  ASSERT_FALSE(ra);
  ASSERT_FALSE(rb);
  EXPECT_TRUE(ra.error().is(kForeignWriter)) << ra.error().message;
  EXPECT_TRUE(rb.error().is(kForeignWriter)) << rb.error().message;
  EXPECT_NE(a.conflict().find("dddd"), std::string::npos) << a.conflict();
  EXPECT_NE(b.conflict().find("cccc"), std::string::npos) << b.conflict();
  auto refused = RestoreReplica(ctx, *clientFor(peer, twice), dir.file("twice.db"), Time{});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(kForeignWriter)) << refused.error().message;
  EXPECT_FALSE(std::filesystem::exists(dir.file("twice.db")));
  (void)a.close(ctx);
  (void)b.close(ctx);
}

// Syncs until the WAL is cut back below 64 KB, for at most 30 s; true once it is.
bool syncUntilCutBack(LiveDB& live, const Context& ctx, const std::string& dbPath) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    if (!live.sync(ctx)) return false;
    if (walSize(dbPath) < (int64_t(64) << 10)) return true;
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

// With commits coming all the time the replicator still checkpoints (it
// stores what is left under the write lock first), and once the writes stop
// the WAL is cut back; nothing committed is lost on the way.
TEST_F(Replication, SustainedWritesAreCheckpointedAndTheWALCutBack) {
  Writer w(dbPath);
  w.insert(1, 1);
  auto client = clientFor(peer, "busy");
  auto s = settings();
  s.checkpointFrames = 200;
  LiveDB live(dbPath, client, s);
  ASSERT_TRUE(live.open(ctx));
  ASSERT_TRUE(live.sync(ctx));

  std::atomic<bool> stop{false};
  std::atomic<int> rows{1};
  std::thread writer([&] {
    // The program's writer: write transactions begin immediate, at most
    // kAhead of them not stored yet. A loop that takes SQLite's write lock
    // again the moment it lets go of it shuts the replicator out of that lock
    // (SQLite keeps no queue; the replicator tries every millisecond) for as
    // long as a loaded machine lets the loop run, and the WAL grows meanwhile;
    // the program's writes leave the replicator its turn between two of them.
    constexpr int64_t kAhead = 100;
    Writer mine(dbPath);
    const auto stored = [&, from = live.txid()] { return int64_t(live.txid() - from); };
    int64_t commits = 0;
    for (int id = 1000; !stop; id += 5) {
      while (!stop && commits - stored() >= kAhead) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (stop) break;
      mine.exec("BEGIN IMMEDIATE");
      for (int i = id; i < id + 5; ++i)
        mine.exec("INSERT INTO t (id, v, b) VALUES (" + std::to_string(i) + ", 'row', randomblob(2000))");
      mine.exec("COMMIT");
      rows += 5;
      ++commits;
    }
  });
  int64_t largest = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  while (std::chrono::steady_clock::now() < until) {
    auto r = live.sync(ctx);
    ASSERT_TRUE(r) << r.error().message;
    largest = std::max(largest, walSize(dbPath));
  }
  stop = true;
  writer.join();
  // Once the writes stop, the next syncs cut the WAL back; a loaded machine
  // may need more than one round for it.
  ASSERT_TRUE(syncUntilCutBack(live, ctx, dbPath)) << "the WAL was not cut back once the writes stopped";
  // Roughly ten rows of 2 KB a frame bound of 200 pages: far below 16 MB
  // when the checkpoints keep up.
  EXPECT_LT(largest, int64_t(16) << 20) << "the WAL grew while commits kept coming";
  EXPECT_NE(live.storedUpTo(), Time{});
  ASSERT_TRUE(live.close(ctx));
  auto r = RestoreReplica(ctx, *client, out, Time{});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(testing::rowCount(out), rows.load());
  EXPECT_EQ(dumpOf(out), dumpOf(dbPath));
}

// With a turn in the program's queue of writes, the checkpoints wait for it:
// a turn refused leaves the WAL as it is, and four writers committing back
// to back through the program's writer still get it checkpointed and cut
// back, every commit restorable.
TEST_F(Replication, CheckpointsTakeTheirTurnAmongTheProgramsWrites) {
  Writer w(dbPath);
  db::SetWriterAutoCheckpoint(false);
  struct Back {
    ~Back() { db::SetWriterAutoCheckpoint(true); }
  } back;
  db::Pool program(dbPath, db::PoolKind::Writer, 1);
  std::atomic<bool> refuse{false};
  std::atomic<int> turns{0};
  auto client = clientFor(peer, "turns");
  auto s = settings();
  s.checkpointFrames = 100;
  s.writeTurn = [&](const std::function<Result<void>()>& step) -> Result<void> {
    ++turns;
    if (refuse) return failKind(std::string(db::kBusy), "no turn");
    return db::RunInTurn(program, step, std::chrono::seconds(10));
  };
  LiveDB live(dbPath, client, s);
  ASSERT_TRUE(live.open(ctx));
  ASSERT_TRUE(live.sync(ctx));  // the first snapshot, in a turn too
  refuse = true;
  for (int i = 0; i < 40; ++i) w.insert(i * 10, 10, 3000);
  const int64_t grown = walSize(dbPath);
  EXPECT_FALSE(live.sync(ctx)) << "the checkpoint ran without its turn";
  EXPECT_GT(turns, 0);
  EXPECT_GE(walSize(dbPath), grown);

  refuse = false;
  std::atomic<int> rows{400};
  std::vector<std::thread> writers;
  for (int k = 0; k < 4; ++k)
    writers.emplace_back([&, k] {
      for (int j = 0; j < 150; ++j) {
        auto r = program.exec("INSERT INTO t (id, v, b) VALUES (?, 'queued', randomblob(1500))", 10000 + k * 1000 + j);
        ASSERT_TRUE(r) << r.error().message;
        ++rows;
      }
    });
  const int before = turns;
  std::atomic<bool> done{false};
  std::thread syncs([&] {
    while (!done) {
      auto r = live.sync(ctx);
      ASSERT_TRUE(r) << r.error().message;
    }
  });
  for (auto& t : writers) t.join();
  done = true;
  syncs.join();
  // Past the frame bound once more: the checkpoint after it cuts the WAL back.
  ASSERT_TRUE(program.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
                           "INSERT INTO t (id, v, b) SELECT 20000 + i, 'last', randomblob(3000) FROM n"));
  rows += 120;
  ASSERT_TRUE(syncUntilCutBack(live, ctx, dbPath)) << "the WAL was not cut back";
  EXPECT_GT(turns, before);
  ASSERT_TRUE(program.close());
  ASSERT_TRUE(live.close(ctx));
  auto r = RestoreReplica(ctx, *client, out, Time{});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(testing::rowCount(out), rows.load());
  EXPECT_EQ(dumpOf(out), dumpOf(dbPath));
}

}  // namespace
}  // namespace movantra::backup
