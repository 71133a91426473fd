#include "app/localbackup.hpp"

#include <thread>

#include "backup/replica.hpp"
#include "db/db.hpp"
#include "db/turn.hpp"

namespace movantra::app {

namespace {
constexpr Duration kVerifyInterval = std::chrono::hours(24);
constexpr Duration kMaintenanceInterval = std::chrono::hours(1);
}  // namespace

void installBackup() {
  backup::SetProcessManager(backup::NewManager({}));
  backup::RegisterProcessGauges();
}

Result<DetachFunc> attachLocalBackup(const Context& ctx, std::shared_ptr<db::Pool> writer, const std::string& dbPath,
                                     const BackupSettings& b) {
  backup::Config cfg;
  cfg.Bucket = b.Bucket;
  cfg.Endpoint = b.Endpoint;
  cfg.Region = b.Region;
  cfg.AccessKeyID = b.AccessKeyID;
  cfg.SecretAccessKey = b.SecretAccessKey;
  cfg.ForcePathStyle = b.ForcePathStyle;
  cfg.RetentionWindow = b.Retention;
  cfg.SnapshotInterval = b.SnapshotInterval;
  cfg.Installation = b.Installation;
  cfg.Generation = b.Generation;
  cfg.Writer = b.Writer;
  auto m = backup::NewManager(cfg);
  backup::SetProcessManager(m);
  if (!m->Enabled()) return DetachFunc{};

  // The replicator is the only checkpointer while it ships the WAL.
  db::SetWriterAutoCheckpoint(false);
  // Its checkpoints take their turn in the writer's queue, between two writes.
  auto detach = m->Attach(ctx, kLocalReplica, dbPath, [writer](const std::function<Result<void>()>& step) {
    return db::RunInTurn(*writer, step, std::chrono::seconds(10));
  });
  if (!detach) {
    db::SetWriterAutoCheckpoint(true);
    return std::unexpected(detach.error());
  }
  struct Loops {
    Context ctx;
    std::thread verify, maintain;
  };
  auto loops = std::make_shared<Loops>(Loops{Context::WithCancel(ctx), {}, {}});
  loops->verify = std::thread([m, c = loops->ctx] { backup::RunVerifyLoop(c, m, kVerifyInterval); });
  loops->maintain = std::thread([m, c = loops->ctx] { backup::RunMaintenanceLoop(c, m, kMaintenanceInterval); });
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
  backup::Config cfg;
  cfg.Bucket = b.Bucket;
  cfg.Endpoint = b.Endpoint;
  cfg.Region = b.Region;
  cfg.AccessKeyID = b.AccessKeyID;
  cfg.SecretAccessKey = b.SecretAccessKey;
  cfg.ForcePathStyle = b.ForcePathStyle;
  if (cfg.Bucket.empty()) return fail("restore from storage: no bucket");
  auto ctx = Context::Background();
  auto m = backup::NewManager(cfg);
  std::string generation = b.Generation;
  if (generation.empty()) {
    // The installation's own history: the generation it writes, else the
    // newest of its name (a restore gave the database a new lineage). Never
    // another installation's, however new.
    auto gens = MOVANTRA_TRY(m->Generations(ctx, kLocalReplica));
    if (gens.empty()) return std::unexpected(backup::ErrNothingToRestore());
    for (const auto& g : gens) {  // newest first
      if (b.Installation.empty() || g.Installation != b.Installation) continue;
      if (generation.empty() || g.Name == b.OwnGeneration) generation = g.Name;
    }
    if (generation.empty())
      return std::unexpected(
          Error("restore from storage: the bucket holds no history of this installation", std::string(kNoOwnHistory)));
  }
  return m->RestoreGenerationAt(ctx, kLocalReplica, generation, target, backup::Time{});
}

}  // namespace movantra::app
