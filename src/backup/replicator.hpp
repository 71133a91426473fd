#pragma once
// Continuous replication of one SQLite database in WAL mode to object
// storage, and restores from it.
//
// Storage layout under the replica's path (the key prefix, which is the
// replica name and the generation, "movantra-local/gen-<installation>-<lineage>"):
//   <path>/<level>/<minTXID>-<maxTXID>-<created µs>-<writer>.mvr
// Level 0 holds the committed transactions as page images (one TXID per
// commit), level 9 full snapshots (TXIDs 1..max). The key alone gives the
// TXID range, the creation time and the installation that wrote the file,
// so a listing is enough to plan a restore. Files written before generations
// existed lie directly under the replica name and name no writer.
//
// Every running replicator writes under a writer name of its own. Writers
// whose files follow one another in TXID order (a restart, an older writer
// name) are one line of succession; a file of another writer that overlaps
// or follows this writer's own first TXID means two copies write into one
// path: it stops the replicator (open fails, a running sync reports the
// conflict), and a restore of such a path is refused (WriterConflict).
//
// While a database is open here, this replicator is its only checkpointer:
// it reads new WAL frames (salts and checksums checked), stores them, and
// checkpoints only what is stored. A WAL it cannot continue from its stored
// position (a salt change, a gap) makes it write a snapshot instead.
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backup/replica.hpp"
#include "backup/s3.hpp"
#include "core/context.hpp"
#include "core/duration.hpp"
#include "core/error.hpp"

namespace movantra::backup {

// Error kinds of a restore that finds nothing to restore from.
inline constexpr std::string_view kNoSnapshot = "no_snapshot";
inline constexpr std::string_view kTXIDUnavailable = "txid_unavailable";

inline constexpr int kSnapshotLevel = 9;
inline constexpr int kLevels = 10;

// One stored file of a replica.
struct FileInfo {
  int level = 0;
  uint64_t minTXID = 0, maxTXID = 0;
  Time createdAt{};
  int64_t size = 0;
  std::string key;
  std::string writer;  // empty for files of the layout without generations
};

// The storage of one replica: an S3 client and the key prefix.
class ReplicaClient {
 public:
  // writer: the name put into every file written (lower-case letters and
  // digits; empty writes the layout without generations).
  ReplicaClient(std::shared_ptr<S3Client> s3, std::string path, std::string writer = {})
      : s3_(std::move(s3)), path_(std::move(path)), writer_(std::move(writer)) {}
  const std::string& path() const { return path_; }
  const std::string& writer() const { return writer_; }
  S3Client& s3() { return *s3_; }

  // The files of one level, by TXID range.
  Result<std::vector<FileInfo>> listLevel(const Context& ctx, int level);
  Result<FileInfo> putFile(const Context& ctx, int level, uint64_t minTXID, uint64_t maxTXID, Time createdAt,
                           std::string_view body);
  Result<std::string> getFile(const Context& ctx, const FileInfo& f);
  Result<void> deleteFile(const Context& ctx, const FileInfo& f);
  // Deletes every key under the path.
  Result<void> deleteAll(const Context& ctx);

 private:
  std::shared_ptr<S3Client> s3_;
  std::string path_;
  std::string writer_;
};

// The file a key names (level, TXID range, creation time, writer), from
// its last path segment; nothing for a key of another form.
std::optional<FileInfo> ParseFileKey(std::string_view key, int level, int64_t size);

// Why the files of one path are not one line of writers, or "" when they
// are. Each writer's TXIDs span from its lowest to its highest (a snapshot
// counts as its highest TXID alone, the state it holds); two writers whose
// spans overlap or interleave are a conflict. With self, also any file of
// another writer at or past self's own first TXID (self began after it, or
// it began after self).
std::string WriterConflict(const std::vector<FileInfo>& files, const std::string& self = {});

struct ReplicaSettings {
  Duration syncInterval = std::chrono::seconds(1);
  int maxFilesPerSync = 256;
  bool monitor = true;  // the background sync task
  // Past this WAL size while storage fails, the WAL is checkpointed anyway
  // (and a snapshot follows once storage is back).
  int64_t walLimitBytes = int64_t(256) << 20;
  // The WAL is checkpointed (and then cut back) once it holds this many
  // frames; the commits not stored yet are stored first.
  int64_t checkpointFrames = 1000;
  // Frames in use past this many bytes are stored and checkpointed under the
  // write lock at once, without waiting for the next interval.
  int64_t walPressureBytes = int64_t(8) << 20;
  // How often the running sync looks for files of another writer in its path.
  Duration writerCheckInterval = std::chrono::seconds(20);
  // Empty: the steps ask SQLite for the lock like any other connection.
  WriteTurn writeTurn;
  Clock clock;
};

// The stored position: which WAL, how far, and the TXID reached.
struct Position {
  uint32_t salt1 = 0, salt2 = 0;
  int64_t offset = 0;  // bytes of the WAL stored (header included)
  uint32_t ck1 = 0, ck2 = 0;
  uint64_t txid = 0;
  bool fresh = false;           // the next WAL generation starts at frame 1
  bool checkpointDone = false;  // everything up to offset is in the database file
};

// Replication of one open database file.
class LiveDB {
 public:
  LiveDB(std::string path, std::shared_ptr<ReplicaClient> client, ReplicaSettings settings);
  ~LiveDB();
  LiveDB(const LiveDB&) = delete;
  LiveDB& operator=(const LiveDB&) = delete;

  // Opens its own connections and starts the background sync.
  Result<void> open(const Context& ctx);
  // Stores every new commit now (or a snapshot when the WAL cannot be continued).
  Result<void> sync(const Context& ctx);
  // Stops the background sync, stores what is left, closes the connections.
  Result<void> close(const Context& ctx);
  // Writes a full snapshot now (after storing the pending commits).
  Result<std::optional<FileInfo>> snapshot(const Context& ctx);

  const std::string& path() const { return path_; }
  ReplicaClient& client() { return *client_; }
  std::shared_ptr<ReplicaClient> clientHandle() { return client_; }
  Time lastSyncAt() const;
  uint64_t txid() const;
  // Every commit made before this time is stored (zero before the first sync).
  Time storedUpTo() const;
  // Why the replicator stopped writing (a file of another writer); empty while it writes.
  std::string conflict() const;
  // The WAL file's current size in bytes (0 when there is none).
  int64_t walBytes() const;

 private:
  struct PendingCommit {
    uint64_t txid = 0;
    uint32_t dbSize = 0;
    std::vector<std::pair<uint32_t, std::string>> pages;
    int64_t endOffset = 0;
    uint32_t ck1 = 0, ck2 = 0;
  };
  struct Scan;
  Result<void> syncLocked(const Context& ctx);
  Result<void> syncOnce(const Context& ctx, int64_t& walSize);
  // The valid commits after the stored position, up to about maxBytes of
  // page images (keepPages false: only where they end).
  Result<Scan> scanWal(int64_t maxBytes, bool keepPages = true);
  Result<void> storeCommits(const Context& ctx, const Scan& scan);
  Result<std::optional<FileInfo>> snapshotLocked(const Context& ctx);
  Result<void> checkpointLocked(bool force);
  // step in the process's write turn, when the settings give one.
  Result<void> inWriteTurn(const std::function<Result<void>()>& step);
  // Stores the commits left under the write lock, checkpoints, and lets the
  // next commit start the WAL over, cut back to its first frames.
  Result<void> checkpointAndTruncate(const Context& ctx);
  // Looks for files of another writer in the path; sets the conflict.
  Result<void> checkWriters(const Context& ctx);
  Result<void> savePosition();
  void loadPosition();
  Time now() const;

  std::string path_;
  std::shared_ptr<ReplicaClient> client_;
  ReplicaSettings settings_;
  std::string positionPath_;
  sqlite3* conn_ = nullptr;  // takes the write lock to freeze the WAL
  sqlite3* pin_ = nullptr;   // reads and checkpoints
  std::mutex syncMu_;        // one sync, snapshot or checkpoint at a time
  Position pos_;
  bool needSnapshot_ = false;
  bool storageDown_ = false;
  mutable std::mutex stateMu_;
  Time lastSyncAt_{};
  Time storedUpTo_{};
  std::string conflict_;
  std::chrono::steady_clock::time_point lastWriterCheck_{};
  // Whether this replicator has stored a file yet: its first snapshot then
  // takes a TXID of its own past the stored ones.
  bool wroteHere_ = false;
  uint64_t txid_ = 0;
  Context stop_;
  std::thread loop_;
  bool open_ = false;
};

// Restores the replica into output at t (Time{} = the latest state): the
// newest snapshot at or before t, then the contiguous level-0 files up to t,
// page by page into a fresh file, checked with integrity_check, then moved
// over output. kNoSnapshot or kTXIDUnavailable when there is nothing to
// restore from; a TXID hole is an error of its own.
Result<void> RestoreReplica(const Context& ctx, ReplicaClient& client, const std::string& output, Time t);
// Earliest and latest restorable time; both zero when nothing is stored.
Result<std::pair<Time, Time>> RestorableWindow(const Context& ctx, ReplicaClient& client);
// Retention: snapshots created before t, level-0 files up to txid.
Result<void> DeleteSnapshotsBefore(const Context& ctx, ReplicaClient& client, Time t);
Result<void> DeleteLevel0UpTo(const Context& ctx, ReplicaClient& client, uint64_t txid);

// The first row of PRAGMA integrity_check of a database file, checked for "ok".
Result<void> IntegrityCheck(const std::string& path);

}  // namespace movantra::backup
