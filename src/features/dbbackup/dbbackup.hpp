#pragma once
// The six routes that keep the one database safe by hand: the download of a
// consistent copy, the integrity check, the staged restore from an upload or
// from the replica in S3-compatible storage, the restart that applies a
// staged restore, and the factory reset. They reach every profile's data, so
// they serve the profile "default" only (403 "backup.unavailable" for the
// others and in demo mode).
//
//   auto safe = dbbackup::Handlers::Create({.cmds = {writer, bus, profileOf}, .dbPath = cfg.DBPath, ...});
//   safe->addTo(handlers);  // DownloadBackup, RestoreBackup, CheckBackupIntegrity, ...
//
// Files beside the database: "<db>.restore-pending.partial" while one
// staging writes and checks its file ("<db>.restore-pending.partial.check"
// while a copy of it is migrated), "<db>.restore-pending" once it passed
// (applied by the next start), and ".backup-XXXXXX/" for one download. The
// factory reset removes the staged file and the copies the program keeps
// ("<db>.<stamp>.bak" of a restore, "<db>.pre-seed-<stamp>.bak" of a seed).
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "features/ledger/commands.hpp"
#include "features/ledger/registry.hpp"
#include "bus/bus.hpp"
#include "core/error.hpp"
#include "db/db.hpp"
#include "db/migrate.hpp"
#include "http/http.hpp"
#include "model/event.hpp"

namespace movantra::features::dbbackup {

// The storage a restore reads, as the form names it; used for one restore.
struct StorageSource {
  std::string Bucket, Endpoint, Region, AccessKeyID, SecretAccessKey;
  bool ForcePathStyle = false;
  // The generation to restore; empty: this installation's own.
  std::string Generation;
};

// The error kind of a storage restore that found nothing to restore.
inline constexpr std::string_view kNothingToRestore = "nothing_to_restore";
// The error kind of a storage restore without a generation when the bucket
// holds no history of this installation.
inline constexpr std::string_view kNoOwnHistory = "no_own_history";
// The error kind of a storage restore of a history two running copies of
// one installation wrote into at once.
inline constexpr std::string_view kWriterConflict = "foreign_writer";

// Restores the newest state of the replica into the file at target; an
// error of kind kNothingToRestore when the storage holds none.
using StorageRestore = std::function<Result<void>(const StorageSource& from, const std::string& target)>;

struct Deps {
  ledger::Commands cmds;  // the writer; profileOf empty when nobody is signed in
  std::string dbPath;
  bool demoMode = false;
  // Starts the successor process (platform::Restart in the program).
  std::function<Result<void>()> restart;
  // Empty: the storage restore answers 502 "restore.s3.failed".
  StorageRestore restoreFromStorage;
  // Ends the replication of the live database (the factory reset runs it
  // first, so the reset never reaches the off-site history).
  std::function<void()> stopReplication;
  // Ends the replication and starts it again in a new generation of this
  // installation (the way out of a writer conflict); empty: 404.
  std::function<Result<void>()> newGeneration;
};

// Why a file may not be staged: the message key, the status and the cause
// for the log (never for the browser).
struct Rejection {
  std::string key;
  int status = 0;
  std::string reason;
};

// Checks a file for staging against the live database: a SQLite file with
// this program's migration ledger and its four core tables, not newer than
// the live schema, whose schema is exactly what the program's migrations
// make for the versions it records (so no view and no trigger), read under
// a step budget; then the full integrity check, and the missing migrations
// run on a copy (checkCopyPath of path, removed again).
std::optional<Rejection> validateBackupUpload(const std::string& path, db::Conn& live);
// The same against another list of migrations.
std::optional<Rejection> validateBackupUpload(const std::string& path, db::Conn& live,
                                              const std::vector<db::Migration>& migrations);

// The names beside the database.
std::string workingPath(const std::string& dbPath);  // dbPath + ".restore-pending.partial"
std::string stagedPath(const std::string& dbPath);   // dbPath + ".restore-pending"
std::string checkCopyPath(const std::string& file);  // file + ".check"
// The copies of the database the program keeps beside it: "<db>.<stamp>.bak"
// and "<db>.pre-seed-<stamp>[-n].bak" with stamp YYYYMMDD-HHMMSS.
std::vector<std::string> keptCopies(const std::string& dbPath);
// The secrets of the file at path that the key of this installation cannot
// open (their setting keys, in SecretKeys order).
std::vector<std::string> unreadableSecrets(const std::string& path);
// "movantra-backup-YYYYMMDD-HHMMSS.db" in local time.
std::string backupFileName(std::chrono::system_clock::time_point now);

class Handlers : public std::enable_shared_from_this<Handlers> {
 public:
  // Removes what an earlier process left behind (download directories and
  // a working file with its companions).
  static std::shared_ptr<Handlers> Create(Deps deps);

  void DownloadBackup(http::Request& req, http::ResponseWriter& w);
  void RestoreBackup(http::Request& req, http::ResponseWriter& w);
  void CheckBackupIntegrity(http::Request& req, http::ResponseWriter& w);
  void RestartToApplyRestore(http::Request& req, http::ResponseWriter& w);
  void RestoreFromS3(http::Request& req, http::ResponseWriter& w);
  void FactoryReset(http::Request& req, http::ResponseWriter& w);
  // POST /api/backup/new-generation: 200 with the notice once the
  // replication writes a new generation, 500 when it could not start.
  void StartNewGeneration(http::Request& req, http::ResponseWriter& w);

  void addTo(ledger::Registry& handlers);

 private:
  explicit Handlers(Deps deps) : deps_(std::move(deps)) {}
  // True (with the 403 written) in demo mode and for any profile but "default".
  bool refused(const http::Request& req, http::ResponseWriter& w) const;
  void removeWorkingFiles() const;
  // Checks the working file and renames it to the staged file; writes the
  // answer. rejectedLog, stageLog and stagedLog are the route's log messages
  // of a refused file, a failed rename and a staged one.
  void stageWorkingFile(http::Request& req, http::ResponseWriter& w, std::string_view rejectedLog,
                        std::string_view stageLog, std::string_view failKey, std::string_view stagedLog,
                        const std::string& bucket);

  Deps deps_;
  std::mutex staging_;  // one staging at a time: the working file has one name
};

}  // namespace movantra::features::dbbackup
