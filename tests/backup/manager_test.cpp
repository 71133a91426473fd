// The backup manager: its no-ops without a bucket, retention and snapshot
// cadence by an injected clock, test restores, status, purge, timeline and
// gauges, against s3rver.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "backup/replica.hpp"
#include "backup/replicator.hpp"
#include "fixtures.hpp"
#include "metrics/metrics.hpp"
#include "s3peer.hpp"
#include "support.hpp"

namespace movantra::backup {
namespace {

using std::chrono::hours;
using testing::ManualClock;
using testing::S3rver;
using testing::Writer;
using testing::dumpOf;

// An empty config names no bucket, so the manager is disabled. Calls that act succeed without
// doing anything; the two that read history, the window and the timeline, fail with
// kNothingToRestore, as there is no empty value they could give.
TEST(BackupDisabled, EveryOperationIsItsNoOp) {
  auto m = NewManager({});
  auto ctx = Context::Background();
  movantra::testing::TempDir dir;
  EXPECT_FALSE(m->Enabled());
  EXPECT_EQ(m->RetentionWindow(), hours(24 * 30));

  auto detach = m->Attach(ctx, "movantra-local", dir.file("live.db"));
  ASSERT_TRUE(detach);
  EXPECT_TRUE((*detach)(ctx));
  EXPECT_TRUE(m->Status().empty());
  EXPECT_TRUE(m->RestoreAt(ctx, "movantra-local", dir.file("a.db"), Time{}));
  EXPECT_TRUE(m->RestoreIfMissing(ctx, "movantra-local", dir.file("b.db")));
  EXPECT_TRUE(m->PurgeReplica(ctx, "movantra-local"));
  EXPECT_TRUE(m->VerifyRestore(ctx, "movantra-local"));
  // Covers the calls above in one check: neither the attached path nor a restore target has been
  // created.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  auto window = m->RestoreWindow(ctx, "movantra-local");
  ASSERT_FALSE(window);
  EXPECT_TRUE(window.error().is(kNothingToRestore));
  EXPECT_EQ(window.error().message, "backup: nothing to restore under this replica");
  auto timeline = m->RestoreTimeline(ctx, "movantra-local");
  ASSERT_FALSE(timeline);
  EXPECT_TRUE(timeline.error().is(kNothingToRestore));
  EXPECT_TRUE(m->MaintainAll(ctx, m->Now()).empty());
  // Both loops return at once although their context goes on.
  RunVerifyLoop(ctx, m, hours(24));
  RunMaintenanceLoop(ctx, m, hours(1));

  // The gauges and the Process functions take no manager; they answer from the one set here for
  // the whole process. It is set back to null at the end so that later tests in the same binary
  // don't see it.
  SetProcessManager(m);
  RegisterProcessGauges();
  std::string text = metrics::Registry::process().text();
  EXPECT_NE(text.find("\nrur_odo_backup_enabled 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nrur_odo_backup_replicas 0\n"), std::string::npos) << text;
  // Thirty days in seconds: 30 * 24 * 3600 = 2592000.
  EXPECT_NE(text.find("\nrur_odo_backup_retention_window_seconds 2592000\n"), std::string::npos) << text;
  EXPECT_EQ(ProcessRetentionWindow(), hours(24 * 30));
  EXPECT_FALSE(ProcessStatus().enabled);
  SetProcessManager(nullptr);
}

TEST(BackupVerifyLoop, FirstPassAfterTenMinutesOrTheShorterInterval) {
  struct Case {
    Duration interval, first;
  } cases[] = {{hours(24), std::chrono::minutes(10)},
               {std::chrono::minutes(10), std::chrono::minutes(10)},
               {std::chrono::minutes(3), std::chrono::minutes(3)}};
  // The expected delay is the smaller of ten minutes and the interval: 24 hours gives 10 minutes,
  // 3 minutes gives 3. The middle row sits on the boundary, where both are equal.
  for (const auto& c : cases) EXPECT_EQ(FirstVerifyDelay(c.interval), c.first) << formatDuration(c.interval);
}

// One s3rver serves the whole suite, so objects outlive the test that wrote them and the tests use
// replica names of their own. The directory, context and clock are new for each test.
struct Backup : ::testing::Test {
  static inline std::unique_ptr<S3rver> peer;
  static void SetUpTestSuite() { peer = std::make_unique<S3rver>(); }
  static void TearDownTestSuite() { peer.reset(); }
  movantra::testing::TempDir dir;
  Context ctx = Context::Background();
  ManualClock clock;

  std::shared_ptr<Manager> manager(Duration retention = Duration::zero(), Duration interval = Duration::zero()) {
    auto cfg = peer->config();
    cfg.RetentionWindow = retention;
    cfg.SnapshotInterval = interval;
    // The manager reads the fixture's clock through this function, so moving the clock later also
    // moves time for managers already made.
    return NewManager(cfg, clock.clock());
  }
  // Reads the bucket with a client of its own, so the tests check what is stored and not what the
  // manager reports. A failed listing gives an empty list, just like a level without files.
  std::vector<FileInfo> files(const std::string& name, int level) {
    auto cfg = peer->config();
    ReplicaClient c(std::make_shared<S3Client>(
                        S3Config{cfg.Bucket, cfg.Endpoint, cfg.Region, cfg.AccessKeyID, cfg.SecretAccessKey, true}),
                    name);
    auto f = c.listLevel(ctx, level);
    return f ? *f : std::vector<FileInfo>{};
  }
};

// Snapshots at the given ages (hours before now, oldest first) with commits
// between them, then one maintenance pass at now.
TEST_F(Backup, RetentionAndSnapshotCadence) {
  // In the first case the window reaches back 30 days. The 35-day snapshot stays because a restore
  // to the window's start needs one older than that point; the 40-day one is no longer needed. The
  // newest is 10 days old, under the 11-day interval, so none is added. The last two cases check
  // the edge of the cadence: at 24 hours old with a 24-hour interval a new one is due, at 23 hours
  // it is not.
  struct Case {
    const char* name;
    std::vector<int> snapshotAges;  // hours before now
    int intervalHours;
    std::set<int> keptAges;  // snapshots after the pass (0 = written by it)
    int cutAge;              // level-0 files up to this snapshot's TXID go; -1: none
  } cases[] = {
      {"40/35/10 days, 30-day window", {40 * 24, 35 * 24, 10 * 24}, 11 * 24, {35 * 24, 10 * 24}, 35 * 24},
      {"every snapshot younger than the window", {20 * 24, 10 * 24}, 11 * 24, {20 * 24, 10 * 24}, -1},
      {"newest exactly one interval old", {5 * 24, 24}, 24, {5 * 24, 24, 0}, -1},
      {"newest younger than the interval", {5 * 24, 23}, 24, {5 * 24, 23}, -1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = "retention-" + std::to_string(n++);
    std::string db = dir.file(name + ".db");
    Time now = std::chrono::system_clock::now();
    // Must come before Attach, which writes the first snapshot and stamps it with this clock.
    clock.set(now - hours(c.snapshotAges.front()));
    Writer w(db);
    w.insert(0, 5);
    auto m = manager(hours(24 * 30), hours(c.intervalHours));
    auto detach = m->Attach(ctx, name, db);  // the first snapshot
    ASSERT_TRUE(detach) << detach.error().message;
    auto live = m->attachedHandle(name);
    std::map<int, uint64_t> txidAt;
    txidAt[c.snapshotAges.front()] = live->txid();
    for (size_t i = 0; i < c.snapshotAges.size(); ++i) {
      int age = c.snapshotAges[i];
      clock.set(now - hours(age));
      // The snapshot for the first age was already written by Attach, so that round only adds a
      // commit after it.
      if (i > 0) {
        auto s = live->snapshot(ctx);
        // The call can succeed without giving a file, so both the result and its content are
        // checked.
        ASSERT_TRUE(s && *s);
        txidAt[age] = (*s)->maxTXID;
      }
      // Puts the commit a minute after its snapshot, so that a point in time can be chosen that
      // includes both.
      clock.advance(std::chrono::minutes(1));
      // The ids are 100 to 102, then 200 to 202 and so on, clear of the first rows 0 to 4.
      w.insert(100 * (int(i) + 1), 3);
      ASSERT_TRUE(live->sync(ctx));
    }
    auto l0Before = files(name, 0);
    clock.set(now);
    auto results = m->MaintainAll(ctx, now);
    ASSERT_EQ(results.size(), 1u);
    // The size is checked first because operator[] would add an entry for a missing name.
    ASSERT_TRUE(results[name]) << results[name].error().message;

    std::set<int> kept;
    // Adding half an hour before the cast cuts to whole hours rounds to the nearest hour, so a
    // snapshot stamped slightly off its age still counts as that age: 839 h 59 min becomes 840,
    // not 839.
    for (const auto& f : files(name, kSnapshotLevel))
      kept.insert(int(std::chrono::duration_cast<hours>(now - f.createdAt + std::chrono::minutes(30)).count()));
    EXPECT_EQ(kept, c.keptAges);
    auto l0After = files(name, 0);
    // With no cut the bound is 0, so no file counts as pruned and the check below only asks for
    // TXIDs above 0.
    uint64_t cut = c.cutAge < 0 ? 0 : txidAt[c.cutAge];
    size_t pruned = 0;
    for (const auto& f : l0Before) pruned += f.maxTXID <= cut;
    EXPECT_EQ(l0After.size(), l0Before.size() - pruned);
    // Without this, a case meant to prune would also pass if no level-0 file lay under the cut.
    if (c.cutAge >= 0) {
      EXPECT_GT(pruned, 0u);
    }
    for (const auto& f : l0After) EXPECT_GT(f.maxTXID, cut);

    auto rows = m->Status();
    ASSERT_EQ(rows.size(), 1u);
    // Adds up only the snapshots and level 0, so this also expects no objects at the levels
    // between.
    EXPECT_EQ(rows[0].ReplicaObjects, int64_t(kept.size() + l0After.size()));
    EXPECT_GT(rows[0].ReplicaBytes, 0);
    EXPECT_NE(rows[0].LastSnapshotAt, Time{});
    // The oldest point kept still restores.
    std::string out = dir.file(name + "-restored.db");
    // The set is sorted, so rbegin is the greatest age kept. In the first case the target is 840
    // hours ago plus two minutes, just after the commit made at plus one minute; the restore
    // therefore needs the snapshot and the level-0 file that follows it.
    auto inWindow = m->RestoreAt(ctx, name, out, now - hours(*kept.rbegin()) + std::chrono::minutes(2));
    ASSERT_TRUE(inWindow) << inWindow.error().message;
    // Restores the latest state to the same path, replacing the older one, so the dump can be
    // compared with the live database.
    ASSERT_TRUE(m->Restore(ctx, name, out));
    EXPECT_EQ(dumpOf(out), dumpOf(db));
    ASSERT_TRUE((*detach)(ctx));
  }
}

TEST_F(Backup, TestRestoresAreRecordedAndNothingStoredFails) {
  std::string db = dir.file("v.db");
  Writer w(db);
  w.insert(1, 10);
  auto m = manager();
  auto detach = m->Attach(ctx, "verified", db);
  ASSERT_TRUE(detach) << detach.error().message;
  ASSERT_TRUE(m->VerifyRestore(ctx, "verified"));
  auto rows = m->Status();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].VerifyOK);
  // Exact equality holds because the clock stands still and counts whole microseconds.
  EXPECT_EQ(rows[0].LastVerifyAt, clock.now());

  auto ghost = m->VerifyRestore(ctx, "ghost");
  ASSERT_FALSE(ghost);
  EXPECT_TRUE(ghost.error().is(kNothingToRestore));
  // The error gains a prefix with the replica's name, yet still matches kNothingToRestore, so
  // callers can test the kind without reading the text.
  EXPECT_EQ(ghost.error().message, "verify ghost: backup: nothing to restore under this replica");

  // The replica loses its files: the next test restore fails and says so.
  for (int level : {0, kSnapshotLevel}) {
    auto cfg = peer->config();
    ReplicaClient c(std::make_shared<S3Client>(
                        S3Config{cfg.Bucket, cfg.Endpoint, cfg.Region, cfg.AccessKeyID, cfg.SecretAccessKey, true}),
                    "verified");
    // Deletes behind the manager's back while the replica stays attached, so only a real read of
    // the bucket can notice the loss.
    for (const auto& f : files("verified", level)) ASSERT_TRUE(c.deleteFile(ctx, f));
  }
  auto all = m->VerifyAll(ctx);
  ASSERT_EQ(all.size(), 1u);
  // The failure is reported under the replica's own name in the result, and the status row then
  // turns from the earlier success to false.
  EXPECT_FALSE(all["verified"]);
  EXPECT_FALSE(m->Status()[0].VerifyOK);
  // No test-restore directory is left behind.
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
    EXPECT_EQ(e.path().filename().string().rfind("movantra-verify-", 0), std::string::npos) << e.path();
  ASSERT_TRUE((*detach)(ctx));
}

TEST_F(Backup, StatusRowsPurgeAndRestoreIfMissing) {
  std::string a = dir.file("a.db"), b = dir.file("b.db");
  { sqlite3* raw = nullptr; sqlite3_open(a.c_str(), &raw); sqlite3_close(raw); }  // nothing written yet
  Writer w(b);
  w.insert(1, 3);
  auto m = manager();
  // Attached in reverse order, so the rows below show sorting by name and not by time of
  // attachment.
  auto db = m->Attach(ctx, "status-b", b);
  auto da = m->Attach(ctx, "status-a", a);
  ASSERT_TRUE(db && da);
  auto rows = m->Status();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Name, "status-a");
  EXPECT_EQ(rows[1].Name, "status-b");
  // Nothing has been written to this database, so it has no position yet and the text is empty; a
  // real TXID is 16 lower-case hex digits.
  EXPECT_EQ(rows[0].TXID, "");
  EXPECT_EQ(rows[1].TXID.size(), 16u);
  EXPECT_EQ(rows[1].TXID.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(rows[1].Path, b);
  EXPECT_NE(rows[1].LastSyncAt, Time{});

  auto refused = m->PurgeReplica(ctx, "status-b");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "purge replica \"status-b\": still attached -- detach it first");
  // The refusal must come before anything is deleted.
  EXPECT_FALSE(files("status-b", kSnapshotLevel).empty());

  // RestoreIfMissing leaves a file that is there alone.
  std::string there = dir.file("there.db");
  // The temporary stream closes at the end of the statement, so the four bytes are on disk before
  // the next call. They are no database, which shows that only the file's presence counts.
  std::ofstream(there) << "keep";
  ASSERT_TRUE(m->RestoreIfMissing(ctx, "status-b", there));
  EXPECT_EQ(std::filesystem::file_size(there), 4u);
  std::string missing = dir.file("missing.db");
  ASSERT_TRUE(m->RestoreIfMissing(ctx, "status-b", missing));
  EXPECT_EQ(dumpOf(missing), dumpOf(b));
  // A replica without history is no error here: the call succeeds and creates no file, leaving the
  // path free for a new database.
  ASSERT_TRUE(m->RestoreIfMissing(ctx, "nothing-here", dir.file("fresh.db")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("fresh.db")));

  ASSERT_TRUE((*db)(ctx));
  ASSERT_TRUE((*da)(ctx));
  EXPECT_TRUE((*db)(ctx)) << "a second detach does nothing";
  ASSERT_TRUE(m->PurgeReplica(ctx, "status-b"));
  for (int level = 0; level < kLevels; ++level) EXPECT_TRUE(files("status-b", level).empty());
  auto window = m->RestoreWindow(ctx, "status-b");
  ASSERT_FALSE(window);
  EXPECT_TRUE(window.error().is(kNothingToRestore));
}

// Two installations on one bucket: each writes its own generation and
// leaves the other's alone; both, and the history written before
// generations existed, are listed and restorable.
TEST_F(Backup, GenerationsKeepInstallationsApartAndTheOldLayoutRestorable) {
  const std::string name = "gens";
  // Builds a manager for one installation; "aaaa" and "1111" give the generation gen-aaaa-1111. An
  // empty installation leaves the generation empty too, which selects the old layout.
  auto configured = [&](const std::string& installation, const std::string& lineage) {
    auto cfg = peer->config();
    cfg.Installation = installation;
    cfg.Generation = installation.empty() ? "" : GenerationName(installation, lineage);
    return NewManager(cfg, clock.clock());
  };
  // Lists the raw keys under a prefix, so that comparing two lists shows an added as well as a
  // removed object.
  auto keysUnder = [&](const std::string& prefix) {
    auto cfg = peer->config();
    S3Client s3(S3Config{cfg.Bucket, cfg.Endpoint, cfg.Region, cfg.AccessKeyID, cfg.SecretAccessKey, true});
    auto objs = s3.list(ctx, prefix);
    std::vector<std::string> keys;
    if (objs)
      for (const auto& o : *objs) keys.push_back(o.key);
    return keys;
  };
  std::string old = dir.file("old.db"), a = dir.file("a.db"), b = dir.file("b.db");
  {
    // Before generations: the keys lie right under the name.
    Writer w(old);
    w.insert(1, 3);
    auto m = configured("", "");
    auto d = m->Attach(ctx, name, old);
    ASSERT_TRUE(d) << d.error().message;
    ASSERT_TRUE((*d)(ctx));
  }
  const auto legacyKeys = keysUnder(name + "/9/");
  ASSERT_EQ(legacyKeys.size(), 1u);

  Writer wa(a);
  // The three sources end with different contents: three rows in the old one, nine in A, none in
  // B. A restore from the wrong generation would show in the dump.
  wa.insert(100, 7);
  auto ma = configured("aaaa", "1111");
  auto da = ma->Attach(ctx, name, a);
  ASSERT_TRUE(da) << da.error().message;
  wa.insert(200, 2);
  // A's last commit must be in the bucket before its keys are recorded, or a later upload by A
  // would look like a write by B.
  ASSERT_TRUE(ma->attachedHandle(name)->sync(ctx));
  const auto aKeys = keysUnder(name + "/gen-aaaa-1111/");
  ASSERT_FALSE(aKeys.empty());

  // Gives B's files later times than A's.
  clock.advance(std::chrono::minutes(1));
  Writer wb(b);  // a fresh installation: an empty table
  auto mb = configured("bbbb", "2222");
  auto db = mb->Attach(ctx, name, b);
  ASSERT_TRUE(db) << db.error().message;
  ASSERT_TRUE(mb->attachedHandle(name)->sync(ctx));
  EXPECT_EQ(keysUnder(name + "/gen-aaaa-1111/"), aKeys) << "B wrote into A's generation";
  EXPECT_EQ(keysUnder(name + "/9/"), legacyKeys);
  EXPECT_EQ(mb->Status().at(0).Generation, "gen-bbbb-2222");

  auto gens = mb->Generations(ctx, name);
  ASSERT_TRUE(gens) << gens.error().message;
  struct Want {
    std::string name, installation;
    bool own, legacy;
  } want[] = {{"gen-bbbb-2222", "bbbb", true, false},
              {"gen-aaaa-1111", "aaaa", false, false},
              {std::string(kLegacyGeneration), "", false, true}};
  // Stops the test on a mismatch, since the loop indexes want by the size of gens. Comparing by
  // index also fixes the order: B, then A, then the old layout.
  ASSERT_EQ(gens->size(), std::size(want));
  for (size_t i = 0; i < gens->size(); ++i) {
    EXPECT_EQ((*gens)[i].Name, want[i].name) << i;
    EXPECT_EQ((*gens)[i].Installation, want[i].installation) << i;
    EXPECT_EQ((*gens)[i].Own, want[i].own) << i;
    EXPECT_EQ((*gens)[i].Legacy, want[i].legacy) << i;
    EXPECT_GT((*gens)[i].Files, 0) << i;
  }
  EXPECT_EQ(mb->KnownGenerations().size(), std::size(want));

  struct Restore {
    std::string generation, source;
  } restores[] = {{"gen-aaaa-1111", a}, {"gen-bbbb-2222", b}, {std::string(kLegacyGeneration), old}};
  for (const auto& r : restores) {
    std::string to = dir.file("restored-" + r.generation + ".db");
    // B's manager restores all three, its own and the others'. The empty Time asks for the newest
    // state, so A's copy must hold rows 200 and 201, committed after its snapshot.
    auto done = mb->RestoreGenerationAt(ctx, name, r.generation, to, Time{});
    ASSERT_TRUE(done) << r.generation << ": " << done.error().message;
    EXPECT_EQ(dumpOf(to), dumpOf(r.source)) << r.generation;
  }
  // An unknown generation fails and does not fall back to another one under the same name.
  auto none = mb->RestoreGenerationAt(ctx, name, "gen-cccc-3333", dir.file("none.db"), Time{});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(kNothingToRestore));

  // Purging the old layout leaves the generations beside it.
  ASSERT_TRUE((*da)(ctx));
  ASSERT_TRUE((*db)(ctx));
  // Both layouts share the prefix "gens/", so a purge by that prefix alone would take the
  // generations as well.
  ASSERT_TRUE(configured("", "")->PurgeReplica(ctx, name));
  EXPECT_TRUE(keysUnder(name + "/9/").empty());
  EXPECT_EQ(keysUnder(name + "/gen-aaaa-1111/"), aKeys);
}

TEST_F(Backup, TimelineStopsAtTwentyThousandPoints) {
  // Seeded straight into s3rver's store (one empty object file per key):
  // twenty thousand PUTs would take minutes. The listing goes through S3.
  std::string base = peer->dataDir() + "/" + peer->bucket() + "/big/0";
  std::filesystem::create_directories(base);
  Time t0 = std::chrono::system_clock::now() - hours(1);
  // Goes five past the limit, so that the listing has to be cut.
  for (int i = 1; i <= kTimelineLimit + 5; ++i) {
    // The name holds the first and last TXID, here the same, as 16 hex digits, then the time in
    // microseconds as 17 digits. The points lie one millisecond apart.
    std::string name = fmt::format("{:016x}-{:016x}-{:017d}.mvr", i, i,
                                   std::chrono::duration_cast<std::chrono::microseconds>(
                                       (t0 + std::chrono::milliseconds(i)).time_since_epoch())
                                       .count());
    std::ofstream(base + "/" + name + "._S3rver_object");
    std::ofstream(base + "/" + name + "._S3rver_object.md5") << "d41d8cd98f00b204e9800998ecf8427e";
  }
  auto m = manager();
  auto tl = m->RestoreTimeline(ctx, "big");
  ASSERT_TRUE(tl) << tl.error().message;
  EXPECT_EQ(tl->Points.size(), size_t(kTimelineLimit));
  EXPECT_TRUE(tl->Truncated);
  EXPECT_EQ(tl->Earliest, tl->Points.front().At);
  EXPECT_LE(tl->Points.front().At, tl->Points.back().At);
  // The cut keeps the oldest points and drops the newest five, so the first is still TXID 1.
  EXPECT_EQ(tl->Points.front().TXID, "0000000000000001");
  // This file lies at level 0 but its range starts at TXID 1, and it counts as a snapshot; the
  // last point, which starts later, does not.
  EXPECT_TRUE(tl->Points.front().Snapshot);
  EXPECT_FALSE(tl->Points.back().Snapshot);

  // The store is shared by the suite, so the seeded files are removed once they have been checked.
  std::filesystem::remove_all(base);
  std::string db = dir.file("t.db");
  Writer w(db);
  w.insert(1, 2);
  auto detach = m->Attach(ctx, "small", db);
  ASSERT_TRUE(detach);
  w.insert(10, 2);
  ASSERT_TRUE(m->attachedHandle("small")->sync(ctx));
  auto small = m->RestoreTimeline(ctx, "small");
  ASSERT_TRUE(small);
  EXPECT_FALSE(small->Truncated);
  // One point is the snapshot written by Attach with rows 1 and 2, the other the synced commit of
  // rows 10 and 11.
  ASSERT_EQ(small->Points.size(), 2u);
  EXPECT_EQ(small->Points[0].Level, kSnapshotLevel);
  EXPECT_EQ(small->Points[1].Level, 0);
  auto window = m->RestoreWindow(ctx, "small");
  ASSERT_TRUE(window);
  // The window is a pair of earliest and latest time, and must agree with the ends of the
  // timeline.
  EXPECT_EQ(window->first, small->Earliest);
  EXPECT_EQ(window->second, small->Latest);
  ASSERT_TRUE((*detach)(ctx));
}

}  // namespace
}  // namespace movantra::backup
