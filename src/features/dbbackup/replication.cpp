/*
 * Ships the live database to S3 storage and restores it from there. Start-up goes through
 * Replication::begin, which stores a start function and runs it: startLocalBackup reads the
 * settings, works out the generation name and runs the given attach under a time limit. What comes
 * back is a detach function, kept in Replication::detach until stop or newGeneration takes it out;
 * both work under its mutex. Restores take a separate path, from restoreFromReplica to a one-off
 * manager. The key file names the installation and a stored setting holds the lineage; both paths
 * build the generation name from these two.
 */
#include "features/dbbackup/replication.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

#include "backup/replica.hpp"
#include "backup/s3.hpp"
#include "core/ulid.hpp"
#include "core/within.hpp"
#include "db/db.hpp"
#include "db/turn.hpp"
#include "log/log.hpp"
#include "settings/secrets.hpp"

namespace movantra::features::dbbackup {

namespace {

constexpr Duration kBackupAttachLimit = std::chrono::seconds(60);
constexpr Duration kVerifyInterval = std::chrono::hours(24);
constexpr Duration kMaintenanceInterval = std::chrono::hours(1);

// Zero stands for "missing or unusable", which works because both callers pass a lower bound of 1.
// The whole text must be a number: with hours in 1 to 168, "48" gives 48 hours, while "48h", "0"
// and "169" give zero.
Duration settingRange(const settings::Store& s, std::string_view key, int64_t lo, int64_t hi, Duration unit) {
  auto v = s.Get(key);
  if (!v) return Duration::zero();
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || end != v->data() + v->size() || n < lo || n > hi) return Duration::zero();
  return n * unit;
}

bool isLowerHex(std::string_view s, std::size_t n) {
  return s.size() == n &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The name this installation writes its replica files under: a digest of
// its key file, which stays on this device.
Result<std::string> installationName(const std::string& dbPath) {
  std::ifstream in(settings::SecretKeyPath(dbPath), std::ios::binary);
  std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A missing or empty key file must fail here: hashing an empty key would give unrelated
  // installations the same name, and they would write into each other's history.
  if (key.empty()) return fail("read the key file of {}", dbPath);
  return backup::SHA256Hex("movantra replica installation\n" + key).substr(0, 16);
}

// A fresh lineage id of the database: 16 lower-case hex digits.
std::string newLineage() { return backup::SHA256Hex(newULID()).substr(0, 16); }

// The storage a backup reads and writes, from the stored settings.
backup::Config storageOf(const BackupSettings& b) {
  // Copies only the place and the credentials. Retention, interval and names are left to
  // attachLocalBackup, since a restore does not need them.
  backup::Config cfg;
  cfg.Bucket = b.Bucket;
  cfg.Endpoint = b.Endpoint;
  cfg.Region = b.Region;
  cfg.AccessKeyID = b.AccessKeyID;
  cfg.SecretAccessKey = b.SecretAccessKey;
  cfg.ForcePathStyle = b.ForcePathStyle;
  return cfg;
}

}  // namespace

void installBackup() {
  backup::SetProcessManager(backup::NewManager({}));
  backup::RegisterProcessGauges();
}

Result<DetachFunc> attachLocalBackup(const Context& ctx, const std::shared_ptr<db::Pool>& writer,
                                     const std::string& dbPath, const BackupSettings& b) {
  backup::Config cfg = storageOf(b);
  cfg.RetentionWindow = b.Retention;
  cfg.SnapshotInterval = b.SnapshotInterval;
  cfg.Installation = b.Installation;
  cfg.Generation = b.Generation;
  cfg.Writer = b.Writer;
  auto m = backup::NewManager(cfg);
  // Published before the check below, so the process-wide manager follows the stored settings even
  // when nothing gets attached.
  backup::SetProcessManager(m);
  if (!m->Enabled()) return DetachFunc{};

  // The replicator is the only checkpointer while it ships the WAL.
  db::SetWriterAutoCheckpoint(false);
  // Its checkpoints take their turn in the writer's queue, between two writes.
  auto detach = m->Attach(ctx, kLocalReplica, dbPath, [writer](const std::function<Result<void>()>& step) {
    return db::RunInTurn(*writer, step, std::chrono::seconds(10));
  });
  if (!detach) {
    // Without a replicator nobody else checkpoints, so SQLite has to do it again or the WAL would
    // keep growing.
    db::SetWriterAutoCheckpoint(true);
    return std::unexpected(detach.error());
  }
  struct Loops {
    Context ctx;
    std::thread verify, maintain;
  };
  // Shared, because a std::function must be copyable and std::thread is not.
  auto loops = std::make_shared<Loops>(Loops{Context::WithCancel(ctx), {}, {}});
  loops->verify = std::thread([m, c = loops->ctx] { backup::RunVerifyLoop(c, m, kVerifyInterval); });
  loops->maintain = std::thread([m, c = loops->ctx] { backup::RunMaintenanceLoop(c, m, kMaintenanceInterval); });
  // The order matters: both loops end before the replica is detached, so neither works on it
  // meanwhile. The detach gets a background context because ctx may already be cancelled at
  // shutdown. Automatic checkpoints come back on even when the detach fails, and its error is
  // still returned.
  return DetachFunc([m, loops, d = *detach]() -> Result<void> {
    loops->ctx.cancel();
    if (loops->verify.joinable()) loops->verify.join();
    if (loops->maintain.joinable()) loops->maintain.join();
    auto r = d(Context::Background());
    db::SetWriterAutoCheckpoint(true);
    return r;
  });
}

Result<void> restoreLocalReplica(const BackupSettings& b, const std::string& target) {
  backup::Config cfg = storageOf(b);
  if (cfg.Bucket.empty()) return fail("restore from storage: no bucket");
  auto ctx = Context::Background();
  auto m = backup::NewManager(cfg);
  std::string generation = b.Generation;
  if (generation.empty()) {
    // The installation's own history: the generation it writes, else the
    // newest of its name (a restore gave the database a new lineage). Never
    // another installation's, however new.
    auto gens = MOVANTRA_TRY(m->Generations(ctx, kLocalReplica));
    // An empty listing is a different error from a bucket that holds only other installations'
    // generations, which is reported below.
    if (gens.empty()) return std::unexpected(backup::ErrNothingToRestore());
    for (const auto& g : gens) {  // newest first
      if (b.Installation.empty() || g.Installation != b.Installation) continue;
      // The first match is the newest and stays unless the own generation turns up later. With own
      // generations C, B, A (newest first) and OwnGeneration B, the choice goes C, then B, and A
      // no longer changes it. Without a stored B it stays C.
      if (generation.empty() || g.Name == b.OwnGeneration) generation = g.Name;
    }
    if (generation.empty())
      return std::unexpected(
          Error("restore from storage: the bucket holds no history of this installation", std::string(kNoOwnHistory)));
  }
  return m->RestoreGenerationAt(ctx, kLocalReplica, generation, target, backup::Time{});
}

Duration settingDaysDuration(const settings::Store& s, std::string_view key) {
  return settingRange(s, key, 1, 3650, std::chrono::hours(24));
}

Duration settingHoursDuration(const settings::Store& s, std::string_view key) {
  return settingRange(s, key, 1, 168, std::chrono::hours(1));
}

DetachFunc startLocalBackup(const Context& ctx, const std::shared_ptr<db::Pool>& writer, const std::string& dbPath,
                            const BackupAttach& attach) {
  settings::Store s(*writer, settings::kDefaultProfile);
  BackupSettings b;
  b.Bucket = s.GetWithDefault("backup_bucket", "");
  b.Endpoint = s.GetWithDefault("backup_endpoint", "");
  b.Region = s.GetWithDefault("backup_region", "");
  b.AccessKeyID = s.GetWithDefault("backup_access_key_id", "");
  b.SecretAccessKey = s.GetWithDefault("backup_secret_access_key", "");
  b.ForcePathStyle = s.GetWithDefault("backup_force_path_style", "") == "true";
  // Zero keeps the defaults of BackupSettings, 30 days of retention and a snapshot every 24 hours.
  if (auto d = settingDaysDuration(s, "backup_retention_days"); d > Duration::zero()) b.Retention = d;
  if (auto d = settingHoursDuration(s, "backup_snapshot_interval_hours"); d > Duration::zero()) b.SnapshotInterval = d;
  if (b.Bucket.empty()) return nullptr;
  // The generation this installation writes: its name (from its key file,
  // which never travels with the database) and the database's lineage.
  auto installation = installationName(dbPath);
  if (!installation) {
    log::Warn("backup: attach replication failed", {{"error", installation.error()}});
    return nullptr;
  }
  std::string lineage = s.GetWithDefault(settings::kReplicaLineageKey, "");
  // A missing or malformed lineage is replaced and stored before the attach. The next start then
  // finds it and goes on in the same generation; if it cannot be stored, nothing is attached.
  if (!isLowerHex(lineage, 16)) {
    lineage = newLineage();
    if (auto r = s.Set(settings::kReplicaLineageKey, lineage); !r) {
      log::Warn("backup: attach replication failed", {{"error", r.error()}});
      return nullptr;
    }
  }
  b.Installation = *installation;
  b.Generation = backup::GenerationName(b.Installation, lineage);
  // This process's own writer name: a copy of the folder started beside
  // this one shares the key file and the lineage, never this name.
  b.Writer = backup::SHA256Hex("movantra replica writer\n" + newULID()).substr(0, 16);
  // Captures copies, as the attach may still be running when the limit has passed and this
  // function has returned.
  auto r = within<Result<DetachFunc>>(kBackupAttachLimit, [=] { return attach(ctx, writer, dbPath, b); });
  // Two layers: an empty r means the time ran out, while an error inside it comes from the attach.
  // Folding the first into the second leaves one check.
  if (!r) r = Result<DetachFunc>(fail("attach did not finish within {}", formatDuration(kBackupAttachLimit)));
  if (!*r) {
    log::Warn("backup: attach replication failed", {{"error", r->error()}});
    return nullptr;
  }
  log::Info("backup: replicating local database to S3", {{"bucket", b.Bucket}});
  return **r;
}

// The routes answer by these kinds.
static_assert(backup::kNothingToRestore == kNothingToRestore);
static_assert(backup::kForeignWriter == kWriterConflict);
Result<void> restoreFromReplica(db::Conn& writer, const std::string& dbPath, const StorageSource& from,
                                const std::string& target) {
  BackupSettings b;
  // Without a generation named, the restore reads this installation's own.
  if (from.Generation.empty()) {
    // An unreadable key file is no error yet: Installation stays empty, so no generation in the
    // bucket counts as the installation's own and restoreLocalReplica refuses. A generation named
    // in the form needs no key file.
    if (auto installation = installationName(dbPath)) {
      b.Installation = *installation;
      std::string lineage =
          settings::Store(writer, settings::kDefaultProfile).GetWithDefault(settings::kReplicaLineageKey, "");
      if (isLowerHex(lineage, 16)) b.OwnGeneration = backup::GenerationName(b.Installation, lineage);
    }
  }
  b.Bucket = from.Bucket;
  b.Endpoint = from.Endpoint;
  b.Region = from.Region;
  b.AccessKeyID = from.AccessKeyID;
  b.SecretAccessKey = from.SecretAccessKey;
  b.ForcePathStyle = from.ForcePathStyle;
  b.Generation = from.Generation;
  return restoreLocalReplica(b, target);
}

void Replication::begin(const Context& ctx, std::shared_ptr<db::Pool> writer, const std::string& dbPath,
                        BackupAttach attach) {
  // Holds its own copies of the arguments, because newGeneration calls it again long after begin
  // has returned.
  start = [ctx, writer = std::move(writer), dbPath, attach = std::move(attach)] {
    return startLocalBackup(ctx, writer, dbPath, attach);
  };
  detach = start();
}

Result<void> Replication::stop() {
  std::lock_guard l(mu);
  // Taken out before it runs, so a second stop finds nothing and succeeds, even after a failed
  // detach. The lock is held throughout, so a concurrent newGeneration waits for the detach to
  // end.
  auto d = std::exchange(detach, nullptr);
  return d ? d() : ok();
}

Result<void> Replication::newGeneration(db::Pool& writer) {
  std::lock_guard l(mu);
  if (!start) return fail("replication is not set up");
  // The old replication ends before the lineage changes, so it never ships under the new one. A
  // failed detach is only logged and does not hold up the new generation.
  if (auto d = std::exchange(detach, nullptr)) {
    if (auto r = d(); !r) log::Warn("backup: detach replication", {{"error", r.error()}});
  }
  // Must be stored before start(), which reads the lineage back from the settings to build the
  // generation name.
  MOVANTRA_TRY(settings::Store(writer, settings::kDefaultProfile).Set(settings::kReplicaLineageKey, newLineage()));
  detach = start();
  // Also the result when no bucket is set; the new lineage stays stored and serves the next
  // attach.
  if (!detach) return fail("replication did not start");
  log::Info("backup: new generation started");
  return ok();
}

void StopWithin(const std::shared_ptr<Replication>& replication, Duration limit) {
  // The task holds its own reference, so the Replication outlives a wait that timed out.
  auto r = within<Result<void>>(limit, [replication] { return replication->stop(); });
  if (!r) r = Result<void>(fail("detach did not finish within {}", formatDuration(limit)));
  if (!*r) log::Warn("backup: detach replication", {{"error", r->error()}});
}

Deps ReplicationDeps(const std::shared_ptr<db::Pool>& writer, const std::string& dbPath,
                     const std::shared_ptr<Replication>& replicating) {
  Deps d;
  d.dbPath = dbPath;
  // The closures share ownership of the pool and the replication, so the deps stay usable after
  // the caller lets go of its own pointers.
  d.restoreFromStorage = [writer, dbPath](const StorageSource& from, const std::string& target) {
    return restoreFromReplica(*writer, dbPath, from, target);
  };
  d.stopReplication = [replicating] {
    if (auto st = replicating->stop(); !st) log::Warn("backup: detach replication", {{"error", st.error()}});
  };
  // Unlike the stop above, this hands its error back to the caller.
  d.newGeneration = [replicating, writer] { return replicating->newGeneration(*writer); };
  return d;
}

}  // namespace movantra::features::dbbackup
