#pragma once
// Off-site, point-in-time history of SQLite databases in S3-compatible
// storage: the backup manager.
//
//   auto m = backup::NewManager(cfg);
//   auto detach = m->Attach(ctx, "movantra-local", "/path/movantra.db");   // ships every commit
//   m->RestoreAt(ctx, "movantra-local", "/tmp/restored.db", someTime);     // Time{} = latest
//
// Generations: a replica name holds one history per installation and
// database lineage, each under "<name>/gen-<installation>-<lineage>/". A
// manager writes only into cfg.Generation (files named by cfg.Writer, the
// process's own) and reads any generation; the history written before generations existed
// lies directly under the name and is the generation kLegacyGeneration. An
// empty cfg.Generation writes that old layout.
//
// A manager without a bucket is disabled: every operation is a no-op that
// reports success, except the window and timeline look-ups, which report
// nothing to restore. Errors a caller tests: err.is(backup::kNothingToRestore).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/duration.hpp"
#include "core/error.hpp"

namespace movantra::backup {

using Time = std::chrono::system_clock::time_point;
// The source of "now" for creation times and ages; tests inject their own.
using Clock = std::function<Time()>;

// The error kind and text of "the replica holds no snapshot, or not the
// transaction needed".
inline constexpr std::string_view kNothingToRestore = "nothing_to_restore";
inline constexpr std::string_view kNothingToRestoreMessage = "backup: nothing to restore under this replica";
Error ErrNothingToRestore();
// The error kind of a replica path that holds files of another writer that
// is no predecessor of this one: two running copies of one installation
// wrote into it (replication stops; a restore of it is refused).
inline constexpr std::string_view kForeignWriter = "foreign_writer";

inline constexpr Duration kDefaultRetentionWindow = std::chrono::hours(24 * 30);
inline constexpr Duration kDefaultSnapshotInterval = std::chrono::hours(24);
inline constexpr int kTimelineLimit = 20000;

struct Config {
  std::string Bucket;    // replication is enabled exactly when non-empty
  std::string Endpoint;  // empty: the client's default
  std::string Region;
  std::string AccessKeyID;
  std::string SecretAccessKey;  // never logged, shown or put into an error
  bool ForcePathStyle = false;
  Duration RetentionWindow{0};   // <= 0: kDefaultRetentionWindow
  Duration SnapshotInterval{0};  // <= 0: kDefaultSnapshotInterval
  // The writer's name (lower-case letters and digits) and the generation it
  // writes (GenerationName); an empty Generation writes the old layout.
  std::string Installation;
  std::string Generation;
  // The name put into every file this process stores (lower-case letters
  // and digits), made afresh at each start so that two running copies of one
  // installation never share one; empty: the installation's name.
  std::string Writer;
};

// The generation of the history written before generations existed.
inline constexpr std::string_view kLegacyGeneration = "legacy";
// "gen-<installation>-<lineage>"
std::string GenerationName(std::string_view installation, std::string_view lineage);
// The installation part of a generation name; empty for anything else.
std::string GenerationInstallation(std::string_view generation);

// One history stored under a replica name.
struct GenerationInfo {
  std::string Name;          // a GenerationName, or kLegacyGeneration
  std::string Installation;  // empty for the legacy generation
  Time Latest{};             // creation time of its newest file
  int64_t Files = 0;
  bool Own = false;  // the generation this manager writes
  bool Legacy = false;
};

// One row per attached replica.
struct ReplicaStatus {
  std::string Name;
  std::string Path;
  Time LastSyncAt{};  // zero before the first sync
  std::string TXID;   // 16 lower-case hex digits; empty while there is no position
  Time LastVerifyAt{};
  bool VerifyOK = false;
  Time LastSnapshotAt{};
  int64_t ReplicaObjects = 0;
  int64_t ReplicaBytes = 0;
  std::string Generation;
  // Why replication stopped writing (another writer's file in the
  // generation); empty while it writes.
  std::string Conflict;
};

struct RestorePoint {
  Time At{};
  std::string TXID;  // highest transaction id, 16 hex digits
  int Level = 0;
  bool Snapshot = false;
  int64_t Size = 0;
};

struct RestoreTimeline {
  Time Earliest{}, Latest{};
  std::vector<RestorePoint> Points;
  bool Truncated = false;
};

// Ends the replication of one attached database.
using DetachFunc = std::function<Result<void>(const Context&)>;

// Runs a step that takes the database's write lock in the turn of the
// process's own queue of writes (between two of them), so that the step
// need not win SQLite's lock against commits that follow each other closely.
using WriteTurn = std::function<Result<void>(const std::function<Result<void>()>& step)>;

class ReplicaClient;  // storage of one replica (s3.hpp)
class LiveDB;         // replication of one open database (replicator.hpp)

class Manager {
 public:
  // Makes the storage client of a replica.
  using ClientFactory = std::function<std::shared_ptr<ReplicaClient>(const std::string& name)>;

  explicit Manager(Config cfg, Clock clock = {});
  ~Manager();

  bool Enabled() const { return enabled_; }
  Duration RetentionWindow() const { return retentionWindow_; }
  Duration SnapshotInterval() const { return snapshotInterval_; }
  // The manager's clock (creation times of stored files, ages).
  Time Now() const { return clock_(); }

  // turn: how the replicator's steps that take the write lock get their
  // turn among the process's writes (empty: they ask SQLite like any other).
  Result<DetachFunc> Attach(const Context& ctx, const std::string& name, const std::string& path,
                            WriteTurn turn = {});
  std::vector<ReplicaStatus> Status() const;
  Result<void> VerifyRestore(const Context& ctx, const std::string& name);
  std::map<std::string, Result<void>> VerifyAll(const Context& ctx);
  std::map<std::string, Result<void>> MaintainAll(const Context& ctx, Time now);
  Result<void> Restore(const Context& ctx, const std::string& name, const std::string& output);
  // Restores the state at t (Time{} = the latest) into output, replacing it.
  Result<void> RestoreAt(const Context& ctx, const std::string& name, const std::string& output, Time t);
  Result<void> RestoreIfMissing(const Context& ctx, const std::string& name, const std::string& output);
  Result<backup::RestoreTimeline> RestoreTimeline(const Context& ctx, const std::string& name);
  Result<std::pair<Time, Time>> RestoreWindow(const Context& ctx, const std::string& name);
  Result<void> PurgeReplica(const Context& ctx, const std::string& name);
  const std::string& Generation() const { return cfg_.Generation; }
  // The generations stored under name, newest first (those without files
  // left out); the answer is also kept for KnownGenerations.
  Result<std::vector<GenerationInfo>> Generations(const Context& ctx, const std::string& name);
  // The last answer of Generations (empty before the first).
  std::vector<GenerationInfo> KnownGenerations() const;
  // RestoreAt of one generation (kLegacyGeneration for the old layout).
  Result<void> RestoreGenerationAt(const Context& ctx, const std::string& name, const std::string& generation,
                                   const std::string& output, Time t);

  // Tests and tools: another storage client factory (the default is S3 from
  // the config), and the live handle of an attached replica.
  void setClientFactory(ClientFactory f) { newClient_ = std::move(f); }
  std::shared_ptr<LiveDB> attachedHandle(const std::string& name) const;

 private:
  struct AttachedDB;
  struct VerifyResult {
    Time at{};
    Result<void> err;
  };
  struct MaintResult {
    Time lastSnapshotAt{};
    int64_t objects = 0, bytes = 0;
    Time at{};
  };
  Result<void> restoreAndCheck(const Context& ctx, const std::shared_ptr<ReplicaClient>& client,
                               const std::string& name);
  Result<void> maintainOnce(const Context& ctx, const std::string& name, LiveDB& db, Time now);
  std::shared_ptr<ReplicaClient> clientFor(const std::string& name, const std::string& generation) const;

  Config cfg_;
  bool enabled_;
  ClientFactory newClient_;
  Duration retentionWindow_;
  Duration snapshotInterval_;
  Clock clock_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<AttachedDB>> attached_;
  std::map<std::string, VerifyResult> verify_;
  std::map<std::string, MaintResult> maintenance_;
  std::vector<GenerationInfo> generations_;
};

std::shared_ptr<Manager> NewManager(Config cfg, Clock clock = {});

// The verification loop: first pass after min(interval, 10 min), then every
// interval; onFail (optional) hears each failed replica.
void RunVerifyLoop(const Context& ctx, const std::shared_ptr<Manager>& m, Duration interval,
                   std::function<void(const std::string& name, const Error& err)> onFail = {});
// When the verification loop runs its first pass.
Duration FirstVerifyDelay(Duration interval);
// The maintenance loop: a pass every interval, the first one interval after the start.
void RunMaintenanceLoop(const Context& ctx, const std::shared_ptr<Manager>& m, Duration interval);

// The process's manager (none until set).
void SetProcessManager(std::shared_ptr<Manager> m);
std::shared_ptr<Manager> ProcessManager();
struct ProcessStatusResult {
  bool enabled = false;
  std::vector<ReplicaStatus> rows;
};
ProcessStatusResult ProcessStatus();
Duration ProcessRetentionWindow();
// Registers the backup gauges in metrics::Registry::process(); they read the
// process's manager at every collection.
void RegisterProcessGauges();

// The TXID text form: 16 lower-case hex digits.
std::string FormatTXID(uint64_t txid);

}  // namespace movantra::backup
