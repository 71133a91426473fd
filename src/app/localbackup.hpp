#pragma once
// The local backup start-up: the process's backup manager from the settings
// of the profile "default" and, with a bucket set, the replication of the
// live database as replica "movantra-local" with its verification and
// maintenance loops.
#include <memory>
#include <string>
#include <string_view>

#include "app/services.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace movantra::app {

inline constexpr const char* kLocalReplica = "movantra-local";

// Publishes a disabled manager and registers the backup gauges; the start-up
// replaces the manager with the configured one.
void installBackup();

// The program's replication (AppOptions::attachBackup): returns the detach operation, or none when no
// bucket is set.
Result<DetachFunc> attachLocalBackup(const Context& ctx, std::shared_ptr<db::Pool> writer, const std::string& dbPath,
                                     const BackupSettings& settings);

// The error kind of a restore without a generation from storage that holds
// no history of this installation.
inline constexpr std::string_view kNoOwnHistory = "no_own_history";

// Restores the newest state of one generation of replica "movantra-local"
// from the storage in settings (a one-off manager; retention and snapshot
// interval are not used) into target: storage.Generation, else this
// installation's own (storage.OwnGeneration when stored, else the newest of
// storage.Installation); kNoOwnHistory when it holds none of its own.
// Error kind backup::kNothingToRestore when the generation holds nothing,
// backup::kForeignWriter when two copies wrote into it at once.
Result<void> restoreLocalReplica(const BackupSettings& storage, const std::string& target);

}  // namespace movantra::app
