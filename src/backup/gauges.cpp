// The backup gauges, read from the process's manager at every collection.
#include "backup/replica.hpp"
#include "metrics/metrics.hpp"

namespace movantra::backup {

namespace {

// Turns the backup state of the process into metric samples. RegisterProcessGauges hands a
// BackupCollector to the process-wide registry; describe() gives the names, help texts and label
// names, and collect() builds the matching values. The collector holds no data of its own, so the
// numbers come from ProcessStatus() and ProcessRetentionWindow() at the time of the call. Times
// pass through this helper, which gives 0 for a default-constructed Time and otherwise whole
// seconds, dropping the fraction: 1700000000.9 s becomes 1700000000.
double unixSeconds(Time t) {
  if (t == Time{}) return 0;
  return double(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
}

class BackupCollector final : public metrics::Collector {
 public:
  // The names here and in collect() are separate string literals, so a rename must be made in
  // both. The two lists are in different order; the name is what ties a sample to its description.
  std::vector<Desc> describe() const override {
    // Label name shared by the per-database gauges. Their samples carry exactly one label value,
    // the row's Name, while process-wide gauges use an empty list in both places.
    const std::vector<std::string> replica = {"replica"};
    return {
        {"rur_odo_backup_enabled",
         "1 when continuous replication is configured for this process (a backup bucket is set), else 0. A 0 means "
         "the process keeps no backup off this disk -- alert on it.",
         {}},
        {"rur_odo_backup_replicas", "Number of databases currently attached for continuous replication.", {}},
        {"rur_odo_backup_replica_last_sync_timestamp_seconds",
         "Unix timestamp of the last successful sync for a replicated database (0 if it has not synced since "
         "attach). Alert on now()-value exceeding your expected sync interval.",
         replica},
        {"rur_odo_backup_replica_last_verify_timestamp_seconds",
         "Unix timestamp of the last restore-verification (test-restore + integrity_check) for a replicated "
         "database (0 if never verified). Alert on now()-value exceeding your verify interval -- it means "
         "verification stopped running.",
         replica},
        {"rur_odo_backup_replica_verify_ok",
         "1 if the last restore-verification for a replicated database passed (restored + integrity_check ok), 0 "
         "if it failed or has not run. A 0 on an attached replica means the backup may not be restorable -- alert "
         "on it.",
         replica},
        {"rur_odo_backup_retention_window_seconds",
         "The effective §65 point-in-time recovery window this process enforces (config value or the 30-day "
         "default). Older history is pruned; this IS how far back a §58 restore can reach.",
         {}},
        {"rur_odo_backup_replica_last_snapshot_timestamp_seconds",
         "Unix timestamp of the newest full snapshot for a replicated database as of the last §65 maintenance pass "
         "(0 if none yet). Alert on now()-value far exceeding the snapshot cadence -- it means compaction stopped "
         "writing snapshots and restore time is unbounded.",
         replica},
        {"rur_odo_backup_replica_objects",
         "Number of stored transaction files over all levels of a replica, measured on the last §65 maintenance "
         "pass. It levels off when retention prunes; a steady climb means it does not.",
         replica},
        {"rur_odo_backup_replica_bytes",
         "Total bytes across all levels of a replica, measured on the last §65 maintenance pass. The storage cost "
         "of one database's off-disk history; bounded by the retention window.",
         replica},
    };
  }

  std::vector<Sample> collect() const override {
    // One status result serves the whole pass, so the enabled flag, the replica count and the
    // per-replica rows come from the same call.
    auto st = ProcessStatus();
    std::vector<Sample> out;
    out.push_back({"rur_odo_backup_enabled", {}, st.enabled ? 1.0 : 0.0});
    // Reported even when backup is disabled, since it does not depend on st.
    out.push_back({"rur_odo_backup_retention_window_seconds", {},
                   double(std::chrono::duration_cast<std::chrono::seconds>(ProcessRetentionWindow()).count())});
    out.push_back({"rur_odo_backup_replicas", {}, double(st.rows.size())});
    // Each row adds six samples, so two rows give 3 + 12 = 15 in all. With no rows only the three
    // process-wide samples remain, and per-replica series are absent rather than 0.
    for (const auto& r : st.rows) {
      out.push_back({"rur_odo_backup_replica_last_sync_timestamp_seconds", {r.Name}, unixSeconds(r.LastSyncAt)});
      out.push_back({"rur_odo_backup_replica_last_verify_timestamp_seconds", {r.Name}, unixSeconds(r.LastVerifyAt)});
      // A 0 here with a verify timestamp of 0 means no check has run; with a nonzero timestamp,
      // the last one failed.
      out.push_back({"rur_odo_backup_replica_verify_ok", {r.Name}, r.VerifyOK ? 1.0 : 0.0});
      out.push_back(
          {"rur_odo_backup_replica_last_snapshot_timestamp_seconds", {r.Name}, unixSeconds(r.LastSnapshotAt)});
      out.push_back({"rur_odo_backup_replica_objects", {r.Name}, double(r.ReplicaObjects)});
      out.push_back({"rur_odo_backup_replica_bytes", {r.Name}, double(r.ReplicaBytes)});
    }
    return out;
  }
};

}  // namespace

void RegisterProcessGauges() {
  metrics::Registry::process().collector("backup", std::make_shared<BackupCollector>());
}

}  // namespace movantra::backup
