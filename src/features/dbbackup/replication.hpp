#pragma once
// The replication of the live database to storage as replica
// "movantra-local": the process's backup manager from the settings of the
// profile "default", the attach at start-up with its verification and
// maintenance loops, a new generation after a restore, and the restore
// from storage.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/duration.hpp"
#include "core/error.hpp"
#include "features/dbbackup/dbbackup.hpp"
#include "settings/settings.hpp"

namespace movantra::db {
class Conn;
class Pool;
}  // namespace movantra::db

namespace movantra::features::dbbackup {

// The backup settings of the profile "default", already checked.
struct BackupSettings {
  std::string Bucket, Endpoint, Region, AccessKeyID, SecretAccessKey;
  bool ForcePathStyle = false;
  Duration Retention = std::chrono::hours(24 * 30);
  Duration SnapshotInterval = std::chrono::hours(24);
  // The installation's name and the generation it writes
  // (backup::GenerationName); for a restore, Generation is the one to read
  // (empty: the installation's own, the one it writes when stored, else its
  // newest; none of its own is nothing to restore).
  std::string Installation, Generation;
  // The name this process puts into the files it stores, its own.
  std::string Writer;
  // For a restore: the generation this installation writes (may be empty).
  std::string OwnGeneration;
};
// Detaches the replication; the error is logged.
using DetachFunc = std::function<Result<void>()>;

// Registers the backup manager and, when enabled, attaches the database
// (waiting for the first synchronisation) and starts the verification and
// maintenance loops; returns the detach operation, or none.
using BackupAttach = std::function<Result<DetachFunc>(const Context& ctx, std::shared_ptr<db::Pool> writer,
                                                      const std::string& dbPath, const BackupSettings&)>;

inline constexpr const char* kLocalReplica = "movantra-local";

// Publishes a disabled manager and registers the backup gauges; the start-up
// replaces the manager with the configured one.
void installBackup();

// The program's replication, the start-up's BackupAttach: returns the detach
// operation, or none when no bucket is set.
Result<DetachFunc> attachLocalBackup(const Context& ctx, const std::shared_ptr<db::Pool>& writer,
                                     const std::string& dbPath, const BackupSettings& settings);

// Restores the newest state of one generation of replica "movantra-local"
// from the storage in settings (a one-off manager; retention and snapshot
// interval are not used) into target: storage.Generation, else this
// installation's own (storage.OwnGeneration when stored, else the newest of
// storage.Installation); kNoOwnHistory when it holds none of its own.
// Error kind backup::kNothingToRestore when the generation holds nothing,
// backup::kForeignWriter when two copies wrote into it at once.
Result<void> restoreLocalReplica(const BackupSettings& storage, const std::string& target);

// A whole number setting inside [lo, hi] as days or hours; zero otherwise.
Duration settingDaysDuration(const settings::Store& s, std::string_view key);
Duration settingHoursDuration(const settings::Store& s, std::string_view key);

// Reads the backup settings of the profile "default" and attaches the
// replication when a bucket is set. The attach waits for the first
// synchronisation, for at most a minute; none when it fails or times out
// (logged).
DetachFunc startLocalBackup(const Context& ctx, const std::shared_ptr<db::Pool>& writer, const std::string& dbPath,
                            const BackupAttach& attach);

// The storage restore of the backup routes: the replica "movantra-local"
// in the storage the form names. Its nothing-to-restore error is the one the
// routes answer 404 to.
Result<void> restoreFromReplica(db::Conn& writer, const std::string& dbPath, const StorageSource& from,
                                const std::string& target);

// The running replication.
struct Replication {
  std::mutex mu;
  DetachFunc detach;
  // Attaches the replication from the stored settings (none without a
  // bucket); empty until the start-up sets it.
  std::function<DetachFunc()> start;
  // Sets start to startLocalBackup through attach and attaches once now.
  void begin(const Context& ctx, std::shared_ptr<db::Pool> writer, const std::string& dbPath, BackupAttach attach);
  Result<void> stop();
  // Ends the running replication, gives the database a new lineage and
  // attaches again: the replication writes a new generation of its own,
  // under a new writer name.
  Result<void> newGeneration(db::Pool& writer);
};

// What the backup routes do with the program's replication: the storage
// restore of replica "movantra-local" into the database at dbPath, the
// replication's stop (a failure is logged) and its new generation. The rest
// of the deps (the restart, the commands) are the caller's.
Deps ReplicationDeps(const std::shared_ptr<db::Pool>& writer, const std::string& dbPath,
                     const std::shared_ptr<Replication>& replicating);

// r->stop() on a task of its own (which holds r), waited for at most limit;
// a failure or a time-out is logged. Also without a replication at start: a
// new generation may have attached one since.
void StopWithin(const std::shared_ptr<Replication>& r, Duration limit);

}  // namespace movantra::features::dbbackup
